/*
 * Test helpers for the backup engine, all aimed at test database 1. Sql pipes statements into the
 * mysql client and returns its output. TestSchema creates a uniquely named schema and drops it
 * again on destruction. MakeClientRoot links the installed mysqldump and mysql under
 * root/mariadb/bin, the directory EngineFixture then gives its engine, along with a fixed clock
 * and a log collector that Logged and LineStartingWith search.
 */
#include "tests/backup_tool/BackupTestSupport.h"

#include "platform/uChildProcess.h"

#include <gtest/gtest.h>

#include <atomic>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace velmar::test {

namespace fs = std::filesystem;

std::string Sql(const std::string& sql, const std::string& schema) {
    const TestDb db = GetTestDb(1);
    platform::TProcessOptions options;
    // The password reaches mysql through MYSQL_PWD instead of the argument list.
    options.Environment = {"MYSQL_PWD=" + db.Password};
    options.Input = sql;
    // -N drops column headers and -B gives tab-separated rows, so the returned text holds only
    // data.
    std::vector<std::string> argv = {"mysql", "--no-defaults",         "-u", db.User, "-h", db.Host, "--protocol=TCP",
                                     "-P",    std::to_string(db.Port), "-N", "-B"};
    // With an empty schema the statements run with no default database, as the CREATE and DROP in
    // TestSchema need.
    if (!schema.empty()) argv.push_back(schema);
    const auto result = platform::RunProcess(argv, options);
    // EXPECT rather than ASSERT: a failed statement is reported, yet its output is still returned.
    EXPECT_EQ(result.ExitCode, 0) << sql << "\n" << result.ErrorOutput;
    return result.Output;
}

TestSchema::TestSchema() {
    static std::atomic<int> counter{0};
    // The pid plus a process-wide counter keeps names apart within one run and across parallel
    // processes, e.g. vb_test_4242_1, then vb_test_4242_2.
    FName = "vb_test_" + std::to_string(::getpid()) + "_" + std::to_string(++counter);
    Sql("DROP DATABASE IF EXISTS `" + FName + "`; CREATE DATABASE `" + FName + "`;");
}

TestSchema::~TestSchema() {
    Sql("DROP DATABASE IF EXISTS `" + FName + "`;");
}

void MakeClientRoot(const fs::path& root) {
    fs::create_directories(root / "mariadb" / "bin");
    for (const char* program : {"mysqldump", "mysql"}) {
        const std::string target = platform::FindProgram(program);
        // ASSERT in a void function returns early, so a missing program leaves the remaining links
        // uncreated.
        ASSERT_FALSE(target.empty()) << program << " is not installed";
        fs::create_symlink(target, root / "mariadb" / "bin" / program);
    }
}

EngineFixture::EngineFixture(const fs::path& root, const std::string& schema, const std::string& backupDir)
    : Clock(At(2025, 3, 1, 9, 5)), Engine(Clock) {
    const TestDb db = GetTestDb(1);
    Engine.SetVelmarRoot(root.string());
    Engine.SetMySQLBin((root / "mariadb" / "bin").string());
    Engine.SetDBName(schema);
    Engine.SetPort(db.Port);
    Engine.SetPassword(db.Password);
    Engine.SetBackupDir(backupDir);
    // Logged matches both text and error flag exactly.
    Engine.SetOnLog([this](const std::string& msg, bool isError) { Log.emplace_back(msg, isError); });
}

bool EngineFixture::Logged(const std::string& line, bool isError) const {
    for (const auto& [msg, err] : Log)
        if (msg == line && err == isError) return true;
    return false;
}

std::string EngineFixture::LineStartingWith(const std::string& prefix) const {
    for (const auto& entry : Log)
        if (entry.first.starts_with(prefix)) return entry.first;
    return {};
}

TDateTime At(int year, int month, int day, int hour, int minute) {
    return EncodeDateTime({year, month, day, hour, minute, 0, 0});
}

SilentServer::SilentServer() : FSocket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The zeroed address keeps port 0, so the kernel picks a free port, which getsockname reads
    // back into FPort.
    socklen_t length = sizeof address;
    EXPECT_EQ(::bind(FSocket, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::listen(FSocket, 8), 0);
    ::getsockname(FSocket, reinterpret_cast<sockaddr*>(&address), &length);
    FPort = ntohs(address.sin_port);
}

SilentServer::~SilentServer() {
    ::close(FSocket);
}

std::string DumpText(const std::string& body) {
    return "-- MariaDB dump 10.19  Distrib 10.11.6-MariaDB, for debian-linux-gnu (x86_64)\n--\n\n" + body +
           "\n-- Dump completed on 2025-03-01  9:05:00\n";
}

} // namespace velmar::test

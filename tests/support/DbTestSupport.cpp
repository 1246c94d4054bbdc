/*
 * Gives each test a database of its own on a test server and removes it afterwards. The
 * constructor connects to the server without a database, drops any database of the same name,
 * creates it with utf8mb4 and the Turkish collation, then opens the admin connection on it. The
 * destructor closes that connection before dropping the database. ClosedPort supplies a loopback
 * port where nothing listens.
 */
#include "tests/support/DbTestSupport.h"

#include "tools/uSqlScript.h"

#include <atomic>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace velmar::test {

namespace {

// Leaves empty the third field, which Config fills with the database name. This connects to the
// server itself, where CREATE and DROP DATABASE can run.
TDbConnectionSettings ServerSettings(const TestDb& server) {
    TDbConfig config{server.Host, server.Port, "", server.User, server.Password, "", 0};
    return TDbConnectionSettings::FromConfig(config);
}

} // namespace

TTestSchema::TTestSchema(int which) : FServer(GetTestDb(which)) {
    static std::atomic<int> counter{0};
    // The process id separates parallel test programs, and the atomic counter separates fixtures
    // within one program, e.g. velmar_t_4242_1 then velmar_t_4242_2.
    FName = "velmar_t_" + std::to_string(getpid()) + "_" + std::to_string(++counter);
    TDbConnection server(ServerSettings(FServer));
    // Drops first, so a database left by an earlier process with the same id cannot make CREATE
    // fail.
    server.ExecSQL("DROP DATABASE IF EXISTS " + FName);
    server.ExecSQL("CREATE DATABASE " + FName + " CHARACTER SET utf8mb4 COLLATE utf8mb4_turkish_ci");
    FAdmin.SetSettings(Settings());
    FAdmin.Open();
}

TTestSchema::~TTestSchema() {
    try {
        // Closes the admin connection first, so that session no longer uses the database when it
        // is dropped.
        FAdmin.Close();
        TDbConnection server(ServerSettings(FServer));
        server.ExecSQL("DROP DATABASE IF EXISTS " + FName);
    } catch (const std::exception&) {
        // a database left behind on a throwaway test server harms nobody
    }
}

TDbConfig TTestSchema::Config() const {
    return TDbConfig{FServer.Host, FServer.Port, FName, FServer.User, FServer.Password, "", 0};
}

void TTestSchema::LoadPosSchema() {
    ExecuteSqlScript(FAdmin, ReadFileBytes(std::string(VELMAR_FIXTURES_DIR) + "/schema.sql"));
}

int ClosedPort() {
    // Bind an ephemeral port and let it go again: nothing listens there afterwards.
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);
    return ntohs(address.sin_port);
}

} // namespace velmar::test

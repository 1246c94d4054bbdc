#pragma once
// Fixtures of the backup tool's tests: a schema of its own on the test database, the SQL client to set it up
// and read it back, and an installation root whose mariadb/bin links to the real client programs.
#include "backup_tool/uBackupEngine.h"
#include "shared/uClock.h"
#include "tests/support/TestSupport.h"

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace velmar::test {

// Runs `sql` with the mysql client on the test database (in `schema` when given); returns standard output
// in batch form (tab-separated, no column names). Fails the test on an error.
std::string Sql(const std::string& sql, const std::string& schema = "");

// A uniquely named schema, created empty and dropped on destruction.
class TestSchema {
public:
    TestSchema();
    ~TestSchema();
    TestSchema(const TestSchema&) = delete;
    TestSchema& operator=(const TestSchema&) = delete;
    const std::string& Name() const { return FName; }
    std::string Query(const std::string& sql) const { return Sql(sql, FName); }

private:
    std::string FName;
};

// `root`/mariadb/bin with links to the system's mysqldump and mysql.
void MakeClientRoot(const std::filesystem::path& root);

// An engine on the test database: root `root`, backups in `backupDir`, clock at 2025-03-01 09:05, log kept.
struct EngineFixture {
    TManualClock Clock;
    backuptool::TBackupEngine Engine;
    std::vector<std::pair<std::string, bool>> Log;

    EngineFixture(const std::filesystem::path& root, const std::string& schema, const std::string& backupDir);
    // True when a line equal to `line` (with the given error mark) was logged.
    bool Logged(const std::string& line, bool isError) const;
    // The first logged line starting with `prefix`, or empty.
    std::string LineStartingWith(const std::string& prefix) const;
};

TDateTime At(int year, int month, int day, int hour, int minute);

// A server on 127.0.0.1 that accepts connections and never answers; closed on destruction.
class SilentServer {
public:
    SilentServer();
    ~SilentServer();
    SilentServer(const SilentServer&) = delete;
    SilentServer& operator=(const SilentServer&) = delete;
    int Port() const { return FPort; }

private:
    int FSocket = -1;
    int FPort = 0;
};

// `body` between the heading and the completion line of a dump, as the dump program writes them.
std::string DumpText(const std::string& body);

} // namespace velmar::test

#pragma once
// Database fixtures for the tests: a database of its own on a private test server, so tests that run
// in parallel never meet, and the point-of-sale schema loaded into it.
#include "db/uDbConnection.h"
#include "shared/uConfig.h"
#include "tests/support/TestSupport.h"

#include <string>

namespace velmar::test {

class TTestSchema {
public:
    // Creates the database "velmar_t_<pid>_<n>" on test server `which` (1 local, 2 central).
    explicit TTestSchema(int which = 1);
    // Drops the database.
    ~TTestSchema();
    TTestSchema(const TTestSchema&) = delete;
    TTestSchema& operator=(const TTestSchema&) = delete;

    const std::string& Name() const { return FName; }
    // The settings of a connection to this database, as the server configures its own.
    TDbConfig Config() const;
    TDbConnectionSettings Settings() const { return TDbConnectionSettings::FromConfig(Config()); }
    // An open connection to this database for setting up and checking data.
    TDbConnection& Admin() { return FAdmin; }
    // Creates the point-of-sale tables (tests/fixtures/schema.sql).
    void LoadPosSchema();

private:
    TestDb FServer;
    std::string FName;
    TDbConnection FAdmin;
};

// A TCP port on 127.0.0.1 where nothing listens.
int ClosedPort();

} // namespace velmar::test

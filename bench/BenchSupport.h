#pragma once
// What the benchmarks share: a scratch database with the point-of-sale schema on a running server.
#include "db/uDbConnection.h"
#include "shared/uConfig.h"

#include <memory>
#include <string>

namespace velmar::bench {

// Root on 127.0.0.1 at `Port`.
struct TServer {
    int Port = 0;
    std::string Password;
};

// A database named `name` created afresh with the point-of-sale tables (tests/fixtures/schema.sql),
// dropped on destruction.
class TScratch {
public:
    TScratch(const TServer& server, const std::string& name);
    ~TScratch();
    TScratch(const TScratch&) = delete;
    TScratch& operator=(const TScratch&) = delete;

    const TDbConfig& Config() const { return FConfig; }
    TDbConnection& Connection() { return *FConnection; }
    // Fills the tables with the demo shop's data (tools/velmar-demodata's generator).
    void LoadDemoData(int products, int customers, int sales);

private:
    std::string FName;
    TDbConfig FConfig;
    std::unique_ptr<TDbConnection> FConnection;
};

std::string ReadAll(const std::string& path);

} // namespace velmar::bench

/*
 * Sets up and tears down benchmark databases: TScratch connects as root without a database,
 * recreates the named one, then reconnects to it and runs the schema script; destruction drops it
 * again.
 */
#include "bench/BenchSupport.h"

#include "tools/uDemoData.h"
#include "tools/uSqlScript.h"

#include <fstream>
#include <sstream>

namespace velmar::bench {

TScratch::TScratch(const TServer& server, const std::string& name) : FName(name) {
    // The database field stays empty here so the admin connection can drop and create; it is set
    // only afterwards, so Config() names the scratch database.
    FConfig = TDbConfig{"127.0.0.1", server.Port, "", "root", server.Password, "", 0};
    TDbConnection admin(TDbConnectionSettings::FromConfig(FConfig));
    admin.ExecSQL("DROP DATABASE IF EXISTS " + name);
    admin.ExecSQL("CREATE DATABASE " + name + " CHARACTER SET utf8mb4 COLLATE utf8mb4_turkish_ci");
    FConfig.Database = name;
    FConnection = std::make_unique<TDbConnection>(TDbConnectionSettings::FromConfig(FConfig));
    ExecuteSqlScript(*FConnection, ReadAll(VELMAR_FIXTURES_DIR "/schema.sql"));
}

TScratch::~TScratch() {
    // Errors are swallowed because a destructor must not throw.
    try {
        FConnection->ExecSQL("DROP DATABASE IF EXISTS " + FName);
    } catch (...) {
    }
}

void TScratch::LoadDemoData(int products, int customers, int sales) {
    TDemoDataOptions options;
    options.Products = products;
    options.Customers = customers;
    options.Sales = sales;
    // Each generated statement runs as it comes, on the scratch connection.
    GenerateDemoData(options, [&](const std::string& statement) { FConnection->ExecSQL(statement); });
}

std::string ReadAll(const std::string& path) {
    // Binary mode keeps the file's bytes as stored.
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

} // namespace velmar::bench

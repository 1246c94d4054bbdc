#include "tests/support/TestSupport.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace velmar::test {

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "velmar-test-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot create a temporary folder");
    FPath = pattern;
}

TempDir::~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(FPath, ec);
}

std::string ReadFileBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteFileBytes(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

TestDb GetTestDb(int which) {
    const std::string portVar = which == 1 ? "VELMAR_TEST_DB_PORT" : "VELMAR_TEST_DB2_PORT";
    const char* port = std::getenv(portVar.c_str());
    if (!port || !*port)
        throw std::runtime_error(portVar +
                                 " is not set: run the tests through scripts/test, which starts the databases");
    const char* host = std::getenv("VELMAR_TEST_DB_HOST");
    const char* password = std::getenv("VELMAR_TEST_DB_PASSWORD");
    TestDb db;
    db.Host = host && *host ? host : "127.0.0.1";
    db.Port = std::atoi(port);
    db.User = "root";
    db.Password = password ? password : "";
    return db;
}

} // namespace velmar::test

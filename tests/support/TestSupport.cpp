/*
 * Implements the shared test helpers on POSIX calls. It provides a uniquely named scratch folder
 * removed on destruction, whole-file reads and writes in binary mode, the test server's connection
 * data read from environment variables, and a port number chosen by the kernel.
 */
#include "tests/support/TestSupport.h"

#include <arpa/inet.h>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <netinet/in.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace velmar::test {

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "velmar-test-XXXXXX").string();
    // mkdtemp replaces the trailing XXXXXX in place with a unique suffix and creates the folder,
    // so the buffer must be writable, as data() of a non-const string is.
    if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot create a temporary folder");
    FPath = pattern;
}

TempDir::~TempDir() {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(FPath, ec);
}

std::string ReadFileBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    // When the file cannot be opened, the stream is in a failed state and the iterator range
    // yields an empty string.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteFileBytes(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    // Checking the stream after writing catches both a failed open and a failed write.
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
    // An empty host variable counts as unset and falls back to 127.0.0.1. An unset password
    // becomes an empty one.
    db.Host = host && *host ? host : "127.0.0.1";
    db.Port = std::atoi(port);
    db.User = "root";
    db.Password = password ? password : "";
    return db;
}

std::uint16_t FreeTcpPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("no free port");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    socklen_t len = sizeof addr;
    // Binding to port 0 makes the kernel assign a free port, and getsockname reports which one.
    // The socket is closed before returning, so the port is only known to have been free.
    const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
                    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0;
    ::close(fd);
    if (!ok) throw std::runtime_error("no free port");
    return ntohs(addr.sin_port);
}

} // namespace velmar::test

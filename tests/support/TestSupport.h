#pragma once
// Helpers shared by every test program: scratch folders and the private test databases
// that scripts/test starts and announces through the environment.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace velmar::test {

// A fresh folder under the system's temporary folder, removed with everything in it on destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return FPath; }
    // The folder as the programs name folders: with a trailing separator.
    std::string folder() const { return FPath.string() + "/"; }

private:
    std::filesystem::path FPath;
};

// Reads a whole file as bytes; empty when it cannot be read.
std::string ReadFileBytes(const std::filesystem::path& path);
void WriteFileBytes(const std::filesystem::path& path, const std::string& bytes);

// Connection of a private MariaDB server started for the tests. `which` is 1 for the local
// database (VELMAR_TEST_DB_PORT) and 2 for the central one (VELMAR_TEST_DB2_PORT). Throws
// std::runtime_error when the variables are missing, so database tests fail instead of skipping.
struct TestDb {
    std::string Host;
    int Port = 0;
    std::string User;
    std::string Password;
};
TestDb GetTestDb(int which = 1);

// A port that was free a moment ago (the kernel's pick for a socket bound to port 0).
std::uint16_t FreeTcpPort();

// Lines recorded by one thread (events, log lines) and awaited by another.
class LineRecorder {
public:
    void Add(std::string line) {
        std::lock_guard lock(FMutex);
        FLines.push_back(std::move(line));
        FChanged.notify_all();
    }
    std::vector<std::string> Lines() {
        std::lock_guard lock(FMutex);
        return FLines;
    }
    bool Contains(const std::string& line) {
        const auto lines = Lines();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
    // Waits until `count` lines are there; returns all of them.
    std::vector<std::string> WaitFor(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
        std::unique_lock lock(FMutex);
        FChanged.wait_for(lock, timeout, [&] { return FLines.size() >= count; });
        return FLines;
    }
    // Waits for a line that starts with `prefix`; returns it, or "" after the timeout.
    std::string WaitForPrefix(const std::string& prefix, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
        std::unique_lock lock(FMutex);
        std::string found;
        FChanged.wait_for(lock, timeout, [&] {
            const auto it = std::find_if(FLines.begin(), FLines.end(),
                                         [&](const std::string& line) { return line.rfind(prefix, 0) == 0; });
            if (it != FLines.end()) found = *it;
            return it != FLines.end();
        });
        return found;
    }

private:
    std::mutex FMutex;
    std::condition_variable FChanged;
    std::vector<std::string> FLines;
};

} // namespace velmar::test

// The log writer against real files: line format, the size limit, concurrent writers.
#include "shared/uLogger.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <thread>

using namespace velmar;
using velmar::test::ReadFileBytes;
using velmar::test::TempDir;
using velmar::test::WriteFileBytes;

namespace {

// Splits the file at each CR LF and drops the terminators. The check after the loop fails the test
// when bytes follow the last CR LF, which catches a line without an ending as well as LF-only
// endings. Empty input gives no lines.
std::vector<std::string> Lines(const std::string& bytes) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t pos; (pos = bytes.find("\r\n", start)) != std::string::npos; start = pos + 2)
        lines.push_back(bytes.substr(start, pos - start));
    EXPECT_EQ(start, bytes.size()) << "every line ends with CR LF";
    return lines;
}

} // namespace

TEST(Logger, CreatesTheFolderAndWritesLinesWithLevelNames) {
    TempDir dir;
    TLogger log(dir.folder() + "a/b/");
    // Given a folder, the logger writes to logs/sync.log below it.
    EXPECT_EQ(log.LogPath(), dir.folder() + "a/b/logs/sync.log");
    log.Debug("d");
    log.Info("Türkçe: ş ı ğ ü ö ç İ");
    log.Warning("w");
    log.Error("e");
    log.Success("s");
    log.Log("odd", TLogLevel(17));
    // An empty message still produces a line, which ends in "[INFO] " with its trailing blank.
    log.Info("");
    const auto lines = Lines(ReadFileBytes(log.LogPath()));
    ASSERT_EQ(lines.size(), 7u);
    const std::regex stamp(R"(^\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\] )");
    const char* expected[] = {
        "[DEBUG] d", "[INFO] Türkçe: ş ı ğ ü ö ç İ", "[WARN] w", "[ERROR] e", "[OK] s", "[???] odd", "[INFO] "};
    for (size_t i = 0; i < lines.size(); ++i) {
        EXPECT_TRUE(std::regex_search(lines[i], stamp)) << lines[i];
        // The stamp "[YYYY-MM-DD HH:MM:SS]" takes 21 characters and the blank after it one more,
        // so substr(22) starts at the level tag.
        EXPECT_EQ(lines[i].substr(22), expected[i]);
    }
}

TEST(Logger, DiscardsTheFileOnlyWhenLargerThanTheLimit) {
    TempDir dir;
    TLogger log(dir.folder());
    const std::int64_t limit = log.MaxFileSize();
    // 5242880 is 5 × 1024 × 1024 bytes.
    EXPECT_EQ(limit, 5242880);
    // Exactly at the limit: kept, the next line appended.
    WriteFileBytes(log.LogPath(), std::string(size_t(limit), 'x'));
    log.Info("appended");
    std::string bytes = ReadFileBytes(log.LogPath());
    EXPECT_GT(bytes.size(), size_t(limit));
    EXPECT_TRUE(bytes.ends_with("[INFO] appended\r\n"));
    // One byte over: the next write deletes it and the new file holds only that line.
    log.Info("fresh");
    bytes = ReadFileBytes(log.LogPath());
    EXPECT_EQ(Lines(bytes).size(), 1u);
    EXPECT_TRUE(bytes.ends_with("[INFO] fresh\r\n"));
}

TEST(Logger, WriteFailuresAndCallbackErrorsNeverReachTheCaller) {
    TempDir dir;
    TLogger log(dir.folder());
    std::vector<std::string> heard;
    // The listener receives each message with its level, whether or not the file write succeeds.
    // The exception it throws must be caught inside the logger.
    log.SetOnLog([&](const std::string& message, TLogLevel level, TDateTime) {
        heard.push_back(message + "/" + TLogger::LevelToStr(level));
        throw std::runtime_error("listener failed");
    });
    EXPECT_NO_THROW(log.Success("one"));
    // The log path becomes a folder: nothing can be written, and nothing is reported.
    std::filesystem::remove(log.LogPath());
    // A folder under the log file's name makes every later open for writing fail.
    std::filesystem::create_directory(log.LogPath());
    EXPECT_NO_THROW(log.Error("lost"));
    // "lost" reaches the listener even though it never reached the file. The listener's own throw
    // in the first call did not stop the second call from being reported.
    EXPECT_EQ(heard, (std::vector<std::string>{"one/OK", "lost/ERROR"}));
}

TEST(Logger, ConcurrentWritersNeverInterleaveWithinALine) {
    TempDir dir;
    TLogger log(dir.folder());
    // 8 threads of 400 lines give 3200 lines, each with a 200-character body made of its thread's
    // letter, 'a' through 'h'.
    constexpr int kThreads = 8, kLines = 400;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            const std::string body(200, char('a' + t));
            for (int i = 0; i < kLines; ++i)
                log.Info(std::to_string(t) + ":" + std::to_string(i) + ":" + body);
        });
    for (auto& th : threads)
        th.join();
    const auto lines = Lines(ReadFileBytes(log.LogPath()));
    ASSERT_EQ(lines.size(), size_t(kThreads * kLines));
    // The backreference \3{199} needs the first body letter repeated to a full 200. A line with
    // bytes from another thread, or a cut line, fails the match.
    const std::regex shape(R"(^\[[^\]]+\] \[INFO\] (\d):(\d+):([a-h])\3{199}$)");
    std::vector<int> next(kThreads, 0);
    for (const auto& line : lines) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, shape)) << line;
        const int t = std::stoi(m[1]);
        EXPECT_EQ(m[3].str()[0], char('a' + t));
        // next[t] counts the lines seen so far from thread t. Lines of different threads may
        // alternate, but each thread's numbers must appear as 0, 1, 2 and so on.
        EXPECT_EQ(std::stoi(m[2]), next[size_t(t)]++) << "lines of one thread keep their order";
    }
}

TEST(Logger, ConcurrentFirstCallsGiveOneLogger) {
    std::set<const TLogger*> seen;
    std::mutex m;
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&] {
            // All eight threads may call GetLogger for the first time at once. A single address in
            // the set shows that one instance was created and shared.
            const TLogger* p = &GetLogger();
            std::lock_guard lock(m);
            seen.insert(p);
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(seen.size(), 1u);
}

/*
 * Reads a log file piece by piece with POSIX calls. Each read opens the file afresh and uses
 * device, inode and size to tell whether it is the same file as before and whether it shrank. It
 * then reads only the bytes after the stored offset with pread and splits them into complete
 * lines. The stored device, inode, offset and line count carry the position from call to call;
 * Tail resets them and keeps only the last lines, while ReadNew continues from them.
 */
#include "manager/uLogTail.h"

#include "shared/uUtf8.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velmar::manager {

namespace {

// The descriptor of one read, closed on every path.
class TReadFd {
public:
    // A failed open leaves FFd at -1, which ReadLines checks before using it.
    explicit TReadFd(const std::filesystem::path& path) : FFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
    ~TReadFd() {
        if (FFd >= 0) ::close(FFd);
    }
    TReadFd(const TReadFd&) = delete;
    TReadFd& operator=(const TReadFd&) = delete;
    int Get() const { return FFd; }

private:
    int FFd;
};

} // namespace

// Example: a file of 120 complete lines with count 50 reads all 120, drops the first 70 and leaves
// the position at the end. A count of 0 returns nothing but still moves to the end.
std::vector<std::string> TLogTail::Tail(std::size_t count) {
    Restart();
    std::vector<std::string> lines;
    if (!ReadLines(lines)) return {};
    if (lines.size() > count) lines.erase(lines.begin(), lines.end() - std::ptrdiff_t(count));
    return lines;
}

std::vector<std::string> TLogTail::ReadNew() {
    std::vector<std::string> lines;
    if (!ReadLines(lines)) return {};
    return lines;
}

void TLogTail::Restart() {
    FDevice = FInode = FOffset = 0;
    FLineCount = 0;
}

bool TLogTail::ReadLines(std::vector<std::string>& lines) {
    const TReadFd fd(FPath);
    struct stat st {};
    if (fd.Get() < 0 || ::fstat(fd.Get(), &st) != 0) return false;
    // Another file under the same name, or the same one cut: from its first line again.
    std::uint64_t offset = FOffset;
    std::int64_t lineCount = FLineCount;
    // Only the local copies are reset here. The members change only when a read succeeds, so a
    // failing call keeps the old position.
    if (std::uint64_t(st.st_dev) != FDevice || std::uint64_t(st.st_ino) != FInode ||
        std::uint64_t(st.st_size) < offset) {
        offset = 0;
        lineCount = 0;
    }
    // With no new bytes, the identity is still stored. A replaced or cut file that is now empty is
    // adopted, and its growth is later read from its start.
    if (std::uint64_t(st.st_size) == offset) {
        FDevice = st.st_dev;
        FInode = st.st_ino;
        FOffset = offset;
        FLineCount = lineCount;
        return true;
    }

    std::string bytes;
    // The fstat size fixes how much is read; bytes appended after that wait for the next call.
    bytes.resize(std::size_t(st.st_size) - std::size_t(offset));
    std::size_t got = 0;
    while (got < bytes.size()) {
        const ssize_t n = ::pread(fd.Get(), bytes.data() + got, bytes.size() - got, off_t(offset + got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) break; // cut while reading: what was read counts
        got += std::size_t(n);
    }
    bytes.resize(got);

    // Only complete lines; the unfinished rest waits for its line break.
    std::size_t start = 0;
    // Example: the bytes "a\nb\r\nc" give "a" and "b". start ends at 5, so "c" is read again next
    // time together with what follows it.
    for (std::size_t lf = bytes.find('\n'); lf != std::string::npos; lf = bytes.find('\n', start)) {
        std::string_view line(bytes.data() + start, lf - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(DecodeUtf8(line));
        start = lf + 1;
    }
    FDevice = st.st_dev;
    FInode = st.st_ino;
    FOffset = offset + start;
    // Both callers pass an empty vector, so its size is this call's lines. In Tail, the count
    // includes the lines that are later dropped.
    FLineCount = lineCount + std::int64_t(lines.size());
    return true;
}

} // namespace velmar::manager

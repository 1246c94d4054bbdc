#pragma once
// Follows a log file that another program appends to: the last lines at first, then only what was
// added. Only new bytes are read on each call; a last line without its line break waits for it. A file
// that became shorter than what was read, or was replaced by another file (the log writer drops its file
// at 5 MiB), is read again from its first line. Lines come without CR and LF; invalid UTF-8 reads as
// U+FFFD.
//
// Thread safety: one thread at a time.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace velmar::manager {

class TLogTail {
public:
    explicit TLogTail(std::filesystem::path path) : FPath(std::move(path)) {}

    const std::filesystem::path& Path() const { return FPath; }

    // The last `count` complete lines of the file, and from then on it follows the file; empty when the
    // file does not exist or cannot be read.
    std::vector<std::string> Tail(std::size_t count);
    // The complete lines added since the last call (all of them after Restart, or when the file was
    // replaced or cut); empty when there are none or the file cannot be read (then nothing is lost: the
    // next call tries again from the same place).
    std::vector<std::string> ReadNew();
    // The next ReadNew starts at the file's first line.
    void Restart();
    // How many complete lines of the current file have been read.
    std::int64_t LineCount() const { return FLineCount; }

private:
    std::filesystem::path FPath;
    std::uint64_t FDevice = 0;
    std::uint64_t FInode = 0;
    std::uint64_t FOffset = 0; // bytes read: the end of the last complete line
    std::int64_t FLineCount = 0;

    // Reads the complete lines after FOffset (from 0 when the file is another one or was cut).
    bool ReadLines(std::vector<std::string>& lines);
};

} // namespace velmar::manager

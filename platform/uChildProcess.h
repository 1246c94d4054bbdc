#pragma once
// Child programs, started from an argument vector (never through a shell), with their output captured
// and a time-out after which they are killed.
#include <chrono>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace velmar::platform {

class TProcessError : public std::runtime_error {
public:
    explicit TProcessError(const std::string& what, int code = 0) : std::runtime_error(what), FCode(code) {}
    // The system's error number behind the failure (ENOENT, ENOEXEC …), 0 when there is none.
    int Code() const noexcept { return FCode; }

private:
    int FCode;
};

struct TProcessOptions {
    // Extra environment entries ("NAME=value"), added to (or replacing those of) the parent's.
    std::vector<std::string> Environment;
    // Working folder of the child; the parent's when empty.
    std::string WorkingDirectory;
    // Bytes written to the child's standard input, which is then closed. Without it (and without
    // InputSource), stdin is /dev/null.
    std::optional<std::string> Input;
    // Instead of Input: called for the next piece of standard input whenever the previous one has been
    // written; an empty piece ends the input. For inputs too large to hold in memory (a backup file).
    std::function<std::string()> InputSource;
    // Called at least every 100 ms while the child runs, from the calling thread; when it returns false
    // the child's process group is killed (TProcessResult::Cancelled).
    std::function<bool()> KeepRunning;
    // Standard output goes to this file (created or truncated) instead of being captured.
    std::string StdoutFile;
    // Killed (SIGKILL to its process group) when it runs longer; no limit when empty.
    std::optional<std::chrono::milliseconds> Timeout;
    // False: at the time-out the call stops waiting and leaves the child running (TimedOut set, ExitCode
    // -1); a background thread keeps draining its output, so it never meets a closed pipe, and reaps it.
    bool KillOnTimeout = true;
    // Called with each chunk of captured output as it arrives (standard error, and standard output
    // unless it goes to a file), from the calling thread.
    std::function<void(const std::string&)> OnOutput;
};

struct TProcessResult {
    int ExitCode = -1;       // exit status, or 128 + signal when killed by a signal
    bool TimedOut = false;   // killed because the time-out passed
    bool Cancelled = false;  // killed because KeepRunning returned false
    std::string Output;      // standard output (unless redirected to a file)
    std::string ErrorOutput; // standard error
};

// Runs `argv[0]` (searched in PATH when it holds no "/") with `argv` and waits for it. The child gets
// standard input, output and error and no other descriptor of this process.
// Throws TProcessError when the program cannot be started at all (missing, not executable).
TProcessResult RunProcess(const std::vector<std::string>& argv, const TProcessOptions& options = {});

// Starts `argv[0]` (searched in PATH) in a session of its own, with stdin, stdout and stderr on /dev/null
// and "/" as its folder, and returns at once without waiting for it (it is reaped in the background and
// outlives this process). Throws TProcessError when it cannot be started.
void StartDetached(const std::vector<std::string>& argv);

// Full path of `program` found in PATH (or itself when it holds a "/" and is executable); empty if none.
std::string FindProgram(const std::string& program);

} // namespace velmar::platform

/*
 * Starts child programs on POSIX with posix_spawn. It either waits for them while moving data
 * through pipes, or leaves them running on their own. RunProcess resolves the program with
 * FindProgram and connects stdin, stdout and stderr to pipes, a file or /dev/null, each held by a
 * TFd owner. It then spawns the child in a process group of its own and runs one poll loop. The
 * loop reads both outputs, feeds input in non-blocking pieces and checks the time-out and the
 * cancel callback before the child is reaped. LeaveRunning and StartDetached both reap children on
 * detached threads, LeaveRunning also draining their output.
 */
#include "platform/uChildProcess.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>

// This is the parent's environment: MergedEnvironment reads it, and StartDetached passes it on
// unchanged.
extern char** environ;

namespace velmar::platform {

namespace {

// A file descriptor closed on scope exit.
class TFd {
public:
    // Owns one descriptor, with -1 meaning none. A move hands the descriptor over and leaves the
    // source empty; declaring the moves makes the copies unavailable.
    TFd() = default;
    explicit TFd(int fd) : FFd(fd) {}
    TFd(TFd&& other) noexcept : FFd(other.Release()) {}
    TFd& operator=(TFd&& other) noexcept {
        Reset(other.Release());
        return *this;
    }
    ~TFd() { Reset(); }
    int Get() const { return FFd; }
    int Release() { return std::exchange(FFd, -1); }
    // Closes the held descriptor, if there is one, before taking fd; a plain Reset() only closes.
    void Reset(int fd = -1) {
        if (FFd >= 0) ::close(FFd);
        FFd = fd;
    }

private:
    int FFd = -1;
};

void MakePipe(TFd& readEnd, TFd& writeEnd) {
    int fds[2];
    // O_CLOEXEC on both ends keeps them out of other programs exec'd meanwhile. The child still
    // gets its ends, because dup2 in the spawn actions makes copies that do not carry the flag.
    if (::pipe2(fds, O_CLOEXEC) != 0) throw TProcessError(std::string("pipe: ") + std::strerror(errno), errno);
    readEnd.Reset(fds[0]);
    writeEnd.Reset(fds[1]);
}

// Keeps every parent entry that no extra entry overrides, then appends all the extras. For
// example, PATH=/x in extra drops the parent's PATH entry and adds PATH=/x at the end.
std::vector<std::string> MergedEnvironment(const std::vector<std::string>& extra) {
    std::vector<std::string> env;
    for (char** e = environ; e && *e; ++e) {
        const std::string entry = *e;
        // The name keeps its '=', so HOME=... does not override HOMEDIR=.... An entry without '='
        // gives npos + 1 = 0, an empty name that any extra entry starts with.
        const auto name = entry.substr(0, entry.find('=') + 1);
        bool replaced = false;
        for (const auto& x : extra)
            replaced = replaced || x.starts_with(name);
        if (!replaced) env.push_back(entry);
    }
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
}

// Builds pointers into items, ended by nullptr as exec argument lists require. They stay valid
// only while items lives and is not resized.
std::vector<char*> CStrings(std::vector<std::string>& items) {
    std::vector<char*> out;
    for (auto& s : items)
        out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

// write() that reports a closed pipe as EPIPE instead of raising SIGPIPE in this process.
ssize_t WriteNoSigpipe(int fd, const char* data, size_t size) {
    sigset_t pipeSet, old;
    sigemptyset(&pipeSet);
    sigaddset(&pipeSet, SIGPIPE);
    // SIGPIPE is blocked for this thread only. A write to a pipe whose reader is gone then fails
    // with EPIPE, and the signal stays pending instead of being delivered.
    pthread_sigmask(SIG_BLOCK, &pipeSet, &old);
    const ssize_t put = ::write(fd, data, size);
    const int savedErrno = errno;
    if (put < 0 && errno == EPIPE) {
        const timespec zero{0, 0};
        // Taking the pending signal with a zero wait keeps it from being delivered once the old
        // mask is restored.
        sigtimedwait(&pipeSet, nullptr, &zero); // consume the pending signal
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    // sigtimedwait can overwrite errno, so the write's errno is put back for the caller.
    errno = savedErrno;
    return put;
}

// A child left running past its time-out: its output is read and dropped until it closes, then the
// child is reaped, on a thread of its own.
void LeaveRunning(pid_t pid, TFd out, TFd err) {
    // The thread takes ownership of both descriptors and keeps them open until it sees end of file
    // on each.
    std::thread([pid, out = std::move(out), err = std::move(err)]() mutable {
        char buf[4096];
        while (out.Get() >= 0 || err.Get() >= 0) {
            pollfd fds[2] = {{out.Get(), POLLIN, 0}, {err.Get(), POLLIN, 0}}; // a negative fd is skipped
            // poll waits without limit. EINTR just retries; any other poll failure stops the
            // draining and goes on to the reap.
            if (::poll(fds, 2, -1) < 0 && errno != EINTR) break;
            for (int i = 0; i < 2; ++i) {
                TFd& fd = i == 0 ? out : err;
                if (fd.Get() < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
                const ssize_t got = ::read(fd.Get(), buf, sizeof buf);
                // End of file or a read error closes that side, and the loop ends once both sides
                // are closed. Whatever is read is thrown away.
                if (got == 0 || (got < 0 && errno != EINTR)) fd.Reset();
            }
        }
        int status = 0;
        // Blocks until the child exits so that it does not remain a zombie; EINTR retries the
        // wait.
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
}

} // namespace

std::string FindProgram(const std::string& program) {
    // Only a regular file that this process may execute counts; a directory with execute
    // permission does not.
    auto executable = [](const std::string& p) {
        struct stat st {};
        return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0;
    };
    // A name containing a slash is taken as a path, relative or absolute, and is never searched
    // for.
    if (program.find('/') != std::string::npos) return executable(program) ? program : std::string();
    const char* path = std::getenv("PATH");
    // An unset or empty PATH falls back to a fixed list, and the two sbin folders are always
    // searched last. For example, PATH=/opt/bin searches /opt/bin, then /usr/sbin, then /sbin.
    std::string dirs = path && *path ? path : "/usr/local/bin:/usr/bin:/bin";
    dirs += ":/usr/sbin:/sbin";
    size_t start = 0;
    // The loop splits at colons. Empty pieces, such as those from "::" or a trailing colon, are
    // skipped rather than read as the current folder.
    while (start <= dirs.size()) {
        const size_t end = dirs.find(':', start);
        const std::string dir = dirs.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!dir.empty() && executable(dir + "/" + program)) return dir + "/" + program;
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return {};
}

TProcessResult RunProcess(const std::vector<std::string>& argv, const TProcessOptions& options) {
    // argv[0] is resolved first, so a missing program throws with ENOENT before any descriptor is
    // opened.
    if (argv.empty()) throw TProcessError("no program given");
    const std::string program = FindProgram(argv[0]);
    if (program.empty()) throw TProcessError("program not found: " + argv[0], ENOENT);

    TFd outRead, outWrite, errRead, errWrite, inRead, inWrite;
    if (options.StdoutFile.empty())
        MakePipe(outRead, outWrite);
    else {
        // With StdoutFile set, standard output goes straight into that file, created with mode
        // 0600, and result.Output stays empty.
        outWrite.Reset(::open(options.StdoutFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
        if (outWrite.Get() < 0)
            throw TProcessError("cannot create " + options.StdoutFile + ": " + std::strerror(errno), errno);
    }
    MakePipe(errRead, errWrite);
    // stdin is a pipe only when there is input to give. Otherwise it is /dev/null, so a child that
    // reads stdin sees end of file at once.
    if (options.Input || options.InputSource)
        MakePipe(inRead, inWrite);
    else
        inRead.Reset(::open("/dev/null", O_RDONLY | O_CLOEXEC));

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The dup2 copies are made only in the child; the parent's descriptors are unchanged.
    posix_spawn_file_actions_adddup2(&actions, inRead.Get(), 0);
    posix_spawn_file_actions_adddup2(&actions, outWrite.Get(), 1);
    posix_spawn_file_actions_adddup2(&actions, errWrite.Get(), 2);
    // Nothing else of ours reaches the child, whether marked close-on-exec or not: a listener or a
    // client connection it held would outlive our close of it (no FIN for the peer, no bind on restart).
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    if (!options.WorkingDirectory.empty())
        posix_spawn_file_actions_addchdir_np(&actions, options.WorkingDirectory.c_str());
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // Own process group, so a time-out kills the child's own children too; default signal handling.
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGTERM);
    sigaddset(&defaults, SIGINT);
    sigset_t none;
    sigemptyset(&none);
    // These three signals go back to their default handling, since a signal ignored in this
    // process would otherwise stay ignored across exec. The empty mask clears any signals blocked
    // in the calling thread.
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setsigmask(&attr, &none);
    // Group 0 means a new group whose ID is the child's PID, so kill(-pid) reaches the child and
    // every descendant that stays in that group.
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    // These are copies, because CStrings needs mutable strings and both vectors must outlive
    // posix_spawn.
    std::vector<std::string> args = argv;
    std::vector<std::string> env = MergedEnvironment(options.Environment);
    auto cargs = CStrings(args);
    auto cenv = CStrings(env);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, program.c_str(), &actions, &attr, cargs.data(), cenv.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    // posix_spawn returns the error number itself rather than setting errno.
    if (rc != 0) throw TProcessError("cannot start " + argv[0] + ": " + std::strerror(rc), rc);
    // The child holds its own copies. Closing these lets end of file on the read pipes mean that
    // every writer has closed them.
    outWrite.Reset();
    errWrite.Reset();
    inRead.Reset();

    TProcessResult result;
    // The first piece comes from InputSource when it is set, otherwise from Input. Empty input
    // closes stdin at once.
    std::string input = options.InputSource ? options.InputSource() : options.Input.value_or("");
    size_t written = 0;
    if (input.empty()) inWrite.Reset();
    // Non-blocking writes put only what the pipe has room for, so the loop keeps reading output.
    // Without this, a child blocked on full output pipes and this process blocked on a full input
    // pipe would wait on each other.
    if (inWrite.Get() >= 0) ::fcntl(inWrite.Get(), F_SETFL, O_NONBLOCK);

    // time_point::max() marks the absence of a time-out; the deadline is only compared, never used
    // in arithmetic.
    const auto deadline = options.Timeout ? std::chrono::steady_clock::now() + *options.Timeout
                                          : std::chrono::steady_clock::time_point::max();
    char buf[65536];
    // The loop runs until both outputs reach end of file; open input alone does not keep it going.
    while (outRead.Get() >= 0 || errRead.Get() >= 0) {
        pollfd fds[3];
        int n = 0;
        // A descriptor's place in fds depends on which others are still open. Each index is -1
        // when its descriptor is not in the array.
        int outIdx = -1, errIdx = -1, inIdx = -1;
        if (outRead.Get() >= 0) {
            fds[n] = {outRead.Get(), POLLIN, 0};
            outIdx = n++;
        }
        if (errRead.Get() >= 0) {
            fds[n] = {errRead.Get(), POLLIN, 0};
            errIdx = n++;
        }
        if (inWrite.Get() >= 0) {
            fds[n] = {inWrite.Get(), POLLOUT, 0};
            inIdx = n++;
        }
        // With KeepRunning, poll waits at most 100 ms so the callback is asked at least that
        // often; without it, poll may block indefinitely.
        int wait = options.KeepRunning ? 100 : -1;
        // A false answer kills the whole group and leaves the loop at once; any output still
        // unread is never read.
        if (options.KeepRunning && !options.KeepRunning()) {
            ::kill(-pid, SIGKILL);
            result.Cancelled = true;
            break;
        }
        if (options.Timeout) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                result.TimedOut = true;
                // Without a kill the function returns at once and hands the read ends to the
                // background drain. ExitCode stays -1.
                if (!options.KillOnTimeout) {
                    LeaveRunning(pid, std::move(outRead), std::move(errRead));
                    return result;
                }
                ::kill(-pid, SIGKILL);
                break;
            }
            // With 250 ms left and KeepRunning set, this gives min(250, 100) = 100. Without
            // KeepRunning it gives min(250, 1000) = 250. The deadline is therefore checked at
            // least once a second.
            wait = int(std::min<long long>(left.count(), wait < 0 ? 1000 : wait));
        }
        const int ready = ::poll(fds, nfds_t(n), wait);
        // A poll failure other than EINTR ends the loop; the child is still waited for below.
        if (ready < 0 && errno != EINTR) break;
        auto drain = [&](int idx, TFd& fd, std::string& sink) {
            if (idx < 0 || !(fds[idx].revents & (POLLIN | POLLHUP | POLLERR))) return;
            const ssize_t got = ::read(fd.Get(), buf, sizeof buf);
            // A read of 0 (end of file) or a real error closes that side; EINTR keeps it open for
            // the next round.
            if (got <= 0) {
                if (got < 0 && errno == EINTR) return;
                fd.Reset();
                return;
            }
            const std::string chunk(buf, size_t(got));
            sink += chunk;
            // OnOutput receives chunks in the order they arrive, each at most 64 KiB.
            if (options.OnOutput) options.OnOutput(chunk);
        };
        drain(outIdx, outRead, result.Output);
        drain(errIdx, errRead, result.ErrorOutput);
        if (inIdx >= 0 && (fds[inIdx].revents & (POLLOUT | POLLERR | POLLHUP))) {
            const ssize_t put = WriteNoSigpipe(inWrite.Get(), input.data() + written, input.size() - written);
            if (put > 0) written += size_t(put);
            // EAGAIN means the pipe is full, and the rest of the piece waits for the next POLLOUT.
            // Any other error closes stdin.
            if (put < 0 && errno != EAGAIN && errno != EINTR)
                inWrite.Reset(); // the child closed its input (EPIPE)
            else if (written == input.size()) {
                // Each finished piece asks InputSource for the next one. With plain Input the next
                // piece is empty, which closes stdin.
                input = options.InputSource ? options.InputSource() : std::string();
                written = 0;
                if (input.empty()) inWrite.Reset();
            }
        }
    }
    // Closes stdin if the output loop ended first, so a child still reading it sees end of file.
    inWrite.Reset();
    int status = 0;
    // The child may close its output and still run: the time-out and the cancel hold until it has ended.
    for (;;) {
        // waitpid uses WNOHANG only while a time-out or a cancel can still act; otherwise it
        // blocks until the child ends.
        const bool watch = (options.Timeout && !result.TimedOut) || (options.KeepRunning && !result.Cancelled);
        const pid_t done = ::waitpid(pid, &status, watch ? WNOHANG : 0);
        if (done == pid || (done < 0 && errno != EINTR)) break;
        if (done == 0) {
            // Without a Timeout the deadline is max(), so this branch is never taken.
            if (std::chrono::steady_clock::now() >= deadline) {
                result.TimedOut = true;
                if (!options.KillOnTimeout) {
                    LeaveRunning(pid, TFd(), TFd());
                    return result;
                }
                ::kill(-pid, SIGKILL);
            } else if (options.KeepRunning && !options.KeepRunning()) {
                ::kill(-pid, SIGKILL);
                result.Cancelled = true;
            } else {
                ::usleep(10000);
            }
        }
    }
    // A child killed by SIGKILL (9), for example, reports 128 + 9 = 137.
    if (WIFEXITED(status))
        result.ExitCode = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        result.ExitCode = 128 + WTERMSIG(status);
    return result;
}

void StartDetached(const std::vector<std::string>& argv) {
    if (argv.empty()) throw TProcessError("no program given");
    const std::string program = FindProgram(argv[0]);
    if (program.empty()) throw TProcessError("cannot start " + argv[0] + ": " + std::strerror(ENOENT), ENOENT);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The standard streams are opened on /dev/null in the child, so it writes into neither the
    // caller's terminal nor its pipes.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // Working folder "/" means the child keeps none of the caller's folders in use.
    posix_spawn_file_actions_addchdir_np(&actions, "/");
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    // Every signal goes back to its default handling with none blocked, whatever the caller had
    // set.
    posix_spawnattr_setsigdefault(&attr, &all);
    // A session of its own: the terminal's hang-up and the caller's process group do not reach it.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    std::vector<std::string> args = argv;
    auto cargs = CStrings(args);
    pid_t pid = -1;
    // Unlike RunProcess, this passes the parent's environment unchanged.
    const int rc = posix_spawn(&pid, program.c_str(), &actions, &attr, cargs.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) throw TProcessError("cannot start " + argv[0] + ": " + std::strerror(rc), rc);
    std::thread([pid] {
        int status = 0;
        // A detached thread waits for the child so it is reaped when it exits; if this process
        // ends first, the child keeps running.
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
}

} // namespace velmar::platform

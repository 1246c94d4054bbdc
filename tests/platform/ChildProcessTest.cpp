// Child programs run from argument vectors, with real processes.
#include "platform/uChildProcess.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <netinet/in.h>
#include <sstream>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace velmar::platform;

// Runs sh with a script that copies stdin, prints its first positional parameter and an
// environment variable, writes to stderr and exits with 3; the "sh" after the script fills $0, so
// the quoted word becomes $1.
TEST(ChildProcess, CapturesBothStreamsExitCodeInputAndEnvironment) {
    TProcessOptions options;
    options.Input = "from stdin";
    options.Environment = {"VELMAR_PROBE=değer"};
    std::string streamed;
    // OnOutput is fed chunks of both stdout and stderr, so its total length is compared with the
    // two captured strings together.
    options.OnOutput = [&](const std::string& chunk) { streamed += chunk; };
    // The argument with blanks and quotes arrives as one argument: no shell is involved.
    const auto r = RunProcess({"sh", "-c", "cat; printf ' %s|%s' \"$1\" \"$VELMAR_PROBE\"; echo err >&2; exit 3", "sh",
                               "a 'b' \"c\"; rm -rf /"},
                              options);
    EXPECT_EQ(r.ExitCode, 3);
    EXPECT_FALSE(r.TimedOut);
    // cat copies "from stdin" with no newline, then printf adds a blank, $1 unchanged and the
    // non-ASCII environment value after a bar.
    EXPECT_EQ(r.Output, "from stdin a 'b' \"c\"; rm -rf /|değer");
    // Only the echo to stderr lands here, kept apart from Output.
    EXPECT_EQ(r.ErrorOutput, "err\n");
    EXPECT_EQ(streamed.size(), r.Output.size() + r.ErrorOutput.size());
}

// A bound listening socket and a plain descriptor stay open in the test process while the child
// lists its own open descriptors through /proc/self/fd.
TEST(ChildProcess, ChildInheritsNoDescriptorBeyondItsThreeStreams) {
    // A listening socket and a file opened without close-on-exec, as a library might leave them.
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 1), 0);
    const int file = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(file, 0);

    // The glob expands after cd, so the list reflects the descriptors of the child shell.
    const auto r = RunProcess({"sh", "-c", "cd /proc/self/fd && echo *"});
    ::close(listener);
    ::close(file);
    EXPECT_EQ(r.Output, "0 1 2 3\n") << "the shell's own directory handle is 3; nothing of the parent's";
}

TEST(ChildProcess, TimeOutKillsTheChildAndItsChildren) {
    TProcessOptions options;
    options.Timeout = std::chrono::milliseconds(300);
    // One sleep runs in the background and the shell waits on another; RunProcess returning long
    // before 30 s shows the whole group was killed.
    const auto r = RunProcess({"sh", "-c", "sleep 30 & sleep 30"}, options);
    EXPECT_TRUE(r.TimedOut);
    // 128 + 9 is the shell convention for a process ended by signal 9.
    EXPECT_EQ(r.ExitCode, 128 + 9);
}

TEST(ChildProcess, TimeOutWithoutKillLeavesTheChildRunningAndDrained) {
    // The pid in the folder name keeps concurrent runs apart.
    const auto dir = std::filesystem::temp_directory_path() / ("velmar-leave-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const auto done = dir / "done";
    TProcessOptions options;
    options.Timeout = std::chrono::milliseconds(200);
    options.KillOnTimeout = false;
    const auto started = std::chrono::steady_clock::now();
    // After the wait it writes far more than a pipe holds: it ends only if someone still reads.
    const auto r = RunProcess({"sh", "-c",
                               "echo begun; sleep 0.5; head -c 300000 /dev/zero; head -c 300000 /dev/zero >&2; "
                               "touch '" +
                                   done.string() + "'"},
                              options);
    // RunProcess must return at the 200 ms timeout, not after the 0.5 s sleep; 450 ms leaves room
    // for scheduling.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(450));
    EXPECT_TRUE(r.TimedOut);
    // No exit status exists yet, since the child is still running.
    EXPECT_EQ(r.ExitCode, -1);
    // Polls up to 100 × 50 ms = 5 s; the marker appears only after both 300000-byte writes were
    // read by someone.
    for (int i = 0; i < 100 && !std::filesystem::exists(done); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(std::filesystem::exists(done)) << "left running, never killed";
    std::filesystem::remove_all(dir);
}

TEST(ChildProcess, MissingProgramThrowsAndClosedInputIsSurvived) {
    // Returns the code of the thrown TProcessError, or -1 when RunProcess returned without
    // throwing.
    const auto codeOf = [](const std::vector<std::string>& argv) {
        try {
            RunProcess(argv);
        } catch (const TProcessError& e) {
            return e.Code();
        }
        return -1;
    };
    EXPECT_EQ(codeOf({"velmar-no-such-program"}), ENOENT);
    const velmar::test::TempDir dir;
    const auto notAProgram = dir.path() / "broken";
    // Four bytes that form no program, made executable by the owner, so the start fails with
    // ENOEXEC instead of ENOENT.
    velmar::test::WriteFileBytes(notAProgram, std::string("\x01\x02\x03\x04", 4));
    std::filesystem::permissions(notAProgram, std::filesystem::perms::owner_all);
    EXPECT_EQ(codeOf({notAProgram.string()}), ENOEXEC) << "a file that is no program carries the system's reason";
    // An empty argument vector throws with code 0, which differs from the -1 that means no throw.
    EXPECT_EQ(codeOf({}), 0);
    TProcessOptions options;
    options.Input = std::string(1 << 20, 'x'); // more than a pipe holds, to a child that never reads
    // true exits without reading its input; the run must still end normally with exit code 0.
    const auto r = RunProcess({"true"}, options);
    EXPECT_EQ(r.ExitCode, 0);
}

// A detached start returns at once; the child runs in a session of its own, in "/", with stdio on /dev/null.
TEST(ChildProcess, StartDetachedLeavesTheChildOnItsOwn) {
    velmar::test::TempDir dir;
    const auto report = dir.path() / "report";
    const auto begun = std::chrono::steady_clock::now();
    // After 0.3 s the script writes field 6 of /proc/$$/stat (the session id), its pid, its
    // working folder and the targets of descriptors 0 to 2 to a temp file, then renames it so the
    // reader never sees a partial file.
    StartDetached({"sh", "-c",
                   "sleep 0.3; fds=$(readlink /proc/$$/fd/0 /proc/$$/fd/1 /proc/$$/fd/2); "
                   "{ cut -d' ' -f6 /proc/$$/stat; echo $$; pwd; echo \"$fds\"; } > \"$1.tmp\" && mv \"$1.tmp\" \"$1\"",
                   "sh", report.string()});
    // Returning in under 250 ms, before the child's 0.3 s sleep ends, shows StartDetached does not
    // wait for it.
    EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::milliseconds(250));
    // Polls up to 200 × 25 ms = 5 s for the report.
    for (int i = 0; i < 200 && !std::filesystem::exists(report); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    std::istringstream lines(velmar::test::ReadFileBytes(report));
    std::string session, pid, folder, in, out, err;
    lines >> session >> pid >> folder >> in >> out >> err;
    EXPECT_EQ(session, pid) << "a session leader";
    EXPECT_EQ(folder, "/");
    EXPECT_EQ(in, "/dev/null");
    EXPECT_EQ(out, "/dev/null");
    EXPECT_EQ(err, "/dev/null");
    // A missing program still raises TProcessError even though the start is detached.
    EXPECT_THROW(StartDetached({"velmar-no-such-program"}), TProcessError);
}

// Child programs run from argument vectors, with real processes.
#include "platform/uChildProcess.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <thread>

using namespace velmar::platform;

TEST(ChildProcess, CapturesBothStreamsExitCodeInputAndEnvironment) {
    TProcessOptions options;
    options.Input = "from stdin";
    options.Environment = {"VELMAR_PROBE=değer"};
    std::string streamed;
    options.OnOutput = [&](const std::string& chunk) { streamed += chunk; };
    // The argument with blanks and quotes arrives as one argument: no shell is involved.
    const auto r = RunProcess({"sh", "-c", "cat; printf ' %s|%s' \"$1\" \"$VELMAR_PROBE\"; echo err >&2; exit 3", "sh",
                               "a 'b' \"c\"; rm -rf /"},
                              options);
    EXPECT_EQ(r.ExitCode, 3);
    EXPECT_FALSE(r.TimedOut);
    EXPECT_EQ(r.Output, "from stdin a 'b' \"c\"; rm -rf /|değer");
    EXPECT_EQ(r.ErrorOutput, "err\n");
    EXPECT_EQ(streamed.size(), r.Output.size() + r.ErrorOutput.size());
}

TEST(ChildProcess, TimeOutKillsTheChildAndItsChildren) {
    TProcessOptions options;
    options.Timeout = std::chrono::milliseconds(300);
    const auto r = RunProcess({"sh", "-c", "sleep 30 & sleep 30"}, options);
    EXPECT_TRUE(r.TimedOut);
    EXPECT_EQ(r.ExitCode, 128 + 9);
}

TEST(ChildProcess, MissingProgramThrowsAndClosedInputIsSurvived) {
    EXPECT_THROW(RunProcess({"velmar-no-such-program"}), TProcessError);
    EXPECT_THROW(RunProcess({}), TProcessError);
    TProcessOptions options;
    options.Input = std::string(1 << 20, 'x'); // more than a pipe holds, to a child that never reads
    const auto r = RunProcess({"true"}, options);
    EXPECT_EQ(r.ExitCode, 0);
}

// A detached start returns at once; the child runs in a session of its own, in "/", with stdio on /dev/null.
TEST(ChildProcess, StartDetachedLeavesTheChildOnItsOwn) {
    velmar::test::TempDir dir;
    const auto report = dir.path() / "report";
    const auto begun = std::chrono::steady_clock::now();
    StartDetached({"sh", "-c",
                   "sleep 0.3; fds=$(readlink /proc/$$/fd/0 /proc/$$/fd/1 /proc/$$/fd/2); "
                   "{ cut -d' ' -f6 /proc/$$/stat; echo $$; pwd; echo \"$fds\"; } > \"$1.tmp\" && mv \"$1.tmp\" \"$1\"",
                   "sh", report.string()});
    EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::milliseconds(250));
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
    EXPECT_THROW(StartDetached({"velmar-no-such-program"}), TProcessError);
}

// Child programs run from argument vectors, with real processes.
#include "platform/uChildProcess.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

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

    const auto r = RunProcess({"sh", "-c", "cd /proc/self/fd && echo *"});
    ::close(listener);
    ::close(file);
    EXPECT_EQ(r.Output, "0 1 2 3\n") << "the shell's own directory handle is 3; nothing of the parent's";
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

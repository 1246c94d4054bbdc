// Running as administrator: the pkexec command line of the re-run with the kept environment, its exit
// codes, and programs run for "/install" that are waited for but never killed.
#include "manager/uElevation.h"
#include "platform/uChildProcess.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

using namespace velmar::manager;
using velmar::test::ReadFileBytes;
using velmar::test::TempDir;
using velmar::test::WriteFileBytes;
namespace fs = std::filesystem;

namespace {

// A stand-in for pkexec first in PATH: notes its arguments, then runs the program or ends with `code`.
class FakePkexec {
public:
    // Writes an executable shell script named pkexec into a private bin folder. It prints each
    // argument it gets on its own line into the args file and then runs `body`, so a test can read
    // back exactly what the code passed.
    explicit FakePkexec(const std::string& body) {
        fs::create_directories(FDir.path() / "bin");
        WriteFileBytes(FDir.path() / "bin" / "pkexec",
                       "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + Args().string() + "'\n" + body);
        fs::permissions(FDir.path() / "bin" / "pkexec", fs::perms::owner_all);
        // Keeps the old PATH, or a default when none is set, so the destructor can restore it. The
        // new PATH puts the private bin folder first, so a lookup of "pkexec" by name finds this
        // script.
        FPath = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
        ::setenv("PATH", ((FDir.path() / "bin").string() + ":" + FPath).c_str(), 1);
    }
    // Restores PATH on every exit from the test, so the next loop case or test never finds this
    // script.
    ~FakePkexec() { ::setenv("PATH", FPath.c_str(), 1); }
    fs::path Args() const { return FDir.path() / "args"; }

private:
    TempDir FDir;
    std::string FPath;
};

} // namespace

TEST(ElevationTest, RerunKeepsDisplayAndVelmarVariablesOnly) {
    ::setenv("DISPLAY", ":7", 1);
    ::setenv("VELMAR_SERVICE_DIR", "/tmp/kayit dizini", 1);
    ::setenv("VELMAR_", "nothing after the prefix", 1);
    ::setenv("HOME_NOT_KEPT", "x", 1);
    // KeptEnvironment is expected to keep DISPLAY and any VELMAR_ name with at least one character
    // after the prefix; the bare prefix and all other names are dropped.
    const auto kept = KeptEnvironment();
    auto has = [&](const std::string& entry) { return std::find(kept.begin(), kept.end(), entry) != kept.end(); };
    EXPECT_TRUE(has("DISPLAY=:7"));
    EXPECT_TRUE(has("VELMAR_SERVICE_DIR=/tmp/kayit dizini"));
    EXPECT_FALSE(has("VELMAR_=nothing after the prefix"));
    EXPECT_FALSE(has("HOME_NOT_KEPT=x"));

    // Each kept entry becomes a "--velmar-env" and entry pair placed between the program and its
    // own arguments. A value with a space, such as "VELMAR_X=a b", stays a single argv element.
    const auto argv = PkexecCommand("/usr/bin/pkexec", "/opt/VelmarPay/VelmarServis/VelmarManager",
                                    {"DISPLAY=:7", "VELMAR_X=a b"}, {"-style", "fusion"});
    EXPECT_EQ(argv,
              (std::vector<std::string>{"/usr/bin/pkexec", "/opt/VelmarPay/VelmarServis/VelmarManager", "--velmar-env",
                                        "DISPLAY=:7", "--velmar-env", "VELMAR_X=a b", "-style", "fusion"}));

    // The re-run applies kept names only, and only when pkexec started it.
    std::vector<std::string> args{"--velmar-env",     "VELMAR_T1=bir", "--velmar-env",
                                  "LD_PRELOAD=/x.so", "-style",        "fusion"};
    ::unsetenv("PKEXEC_UID");
    // Without PKEXEC_UID, the --velmar-env pairs are still removed from the arguments, but no
    // variable is set.
    auto copy = args;
    ApplyKeptEnvironment(copy);
    EXPECT_EQ(copy, (std::vector<std::string>{"-style", "fusion"}));
    EXPECT_EQ(std::getenv("VELMAR_T1"), nullptr);
    // Only as root: with PKEXEC_UID set, the VELMAR_ entry is applied, while LD_PRELOAD is ignored
    // because it is not a kept name. It is unset first, so the check tests only what
    // ApplyKeptEnvironment did.
    if (IsAdministrator()) {
        ::setenv("PKEXEC_UID", "1000", 1);
        ::unsetenv("LD_PRELOAD");
        ApplyKeptEnvironment(args);
        EXPECT_STREQ(std::getenv("VELMAR_T1"), "bir");
        EXPECT_EQ(std::getenv("LD_PRELOAD"), nullptr);
        ::unsetenv("PKEXEC_UID");
    }
}

TEST(ElevationTest, RerunEndsWithTheRunsExitCodeOrOneWhenRefused) {
    struct TCase {
        int PkexecExit;
        int Expected;
    };
    // Exit codes 0 and 3 pass through unchanged, while 126 and 127 both become 1.
    for (const TCase c : {TCase{0, 0}, TCase{3, 3}, TCase{126, 1}, TCase{127, 1}}) {
        FakePkexec pkexec("exit " + std::to_string(c.PkexecExit) + "\n");
        ::setenv("VELMAR_SERVICE_DIR", "/tmp/kayit", 1);
        EXPECT_EQ(RerunElevated("/opt/VelmarManager", {"a"}), c.Expected) << c.PkexecExit;
        const std::string args = ReadFileBytes(pkexec.Args());
        // rfind with position 0 is a prefix test: the first argument pkexec got is the program
        // path.
        EXPECT_EQ(args.rfind("/opt/VelmarManager\n", 0), 0u) << args;
        EXPECT_NE(args.find("--velmar-env\nVELMAR_SERVICE_DIR=/tmp/kayit\n"), std::string::npos) << args;
        // The caller's own argument "a" comes last, after every environment pair.
        EXPECT_TRUE(args.ends_with("\na\n")) << args;
    }
}

TEST(ElevationTest, AdministratorRunDirectlyAsRoot) {
    if (!IsAdministrator()) GTEST_SKIP() << "runs the program directly only as root";
    // The 200 ms limit ends before the one-second sleep, so the run is reported as started and
    // timed out.
    const TAdminRun slow = RunAsAdministrator({"/bin/sh", "-c", "sleep 1"}, std::chrono::milliseconds(200));
    EXPECT_TRUE(slow.Started);
    EXPECT_TRUE(slow.TimedOut);

    // Standard error is collected into ErrorOutput, and the shell's exit code 2 is returned.
    const TAdminRun quick = RunAsAdministrator({"/bin/sh", "-c", "echo hata >&2; exit 2"}, std::chrono::seconds(10));
    EXPECT_TRUE(quick.Started);
    EXPECT_FALSE(quick.TimedOut);
    EXPECT_EQ(quick.ExitCode, 2);
    EXPECT_EQ(quick.ErrorOutput, "hata\n");
    // A program that cannot be run is reported with Started false, not as an exception.
    EXPECT_FALSE(RunAsAdministrator({"/nonexistent/VelmarServer", "/install"}, std::chrono::seconds(1)).Started);
}

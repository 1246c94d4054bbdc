// The service layer: the built-in registry and launcher with real processes through velmarsc, and
// the systemd form as the text it writes and the commands it runs.
#include "platform/uChildProcess.h"
#include "platform/uServiceControl.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>

using namespace velmar::platform;
using velmar::test::TempDir;

namespace {

struct TScResult {
    int ExitCode;
    std::string Output;
};

TScResult Sc(const TempDir& dir, std::vector<std::string> args) {
    args.insert(args.begin(), VELMAR_SC_EXE);
    TProcessOptions options;
    options.Environment = {"VELMAR_SERVICE_BACKEND=builtin", "VELMAR_SERVICE_DIR=" + dir.path().string()};
    options.Timeout = std::chrono::seconds(90);
    const auto r = RunProcess(args, options);
    return {r.ExitCode, r.Output + r.ErrorOutput};
}

} // namespace

TEST(BuiltinServiceControl, RegistryErrorsCarryTheServiceManagerNumbers) {
    TempDir dir;
    TBuiltinServiceControl sc(dir.path());
    EXPECT_EQ(sc.Query("Demo"), TServiceState::NotInstalled);
    auto code = [](auto&& f) {
        try {
            f();
        } catch (const TServiceError& e) {
            return e.Code();
        }
        return 0;
    };
    EXPECT_EQ(code([&] { sc.Start("Demo"); }), 1060);
    EXPECT_EQ(code([&] { sc.Stop("Demo"); }), 1060);
    EXPECT_EQ(code([&] { sc.Remove("Demo"); }), 1060);
    EXPECT_EQ(code([&] { sc.Remove("../etc"); }), 1060) << "a name never leaves the registry folder";

    TServiceRegistration r{"Demo", "Demo Service", "/bin/true", true, "LocalSystem", true, false};
    sc.Install(r);
    EXPECT_EQ(code([&] { sc.Install(r); }), 1073);
    EXPECT_EQ(sc.Query("Demo"), TServiceState::Stopped);
    const auto back = sc.Registration("Demo");
    ASSERT_TRUE(back);
    EXPECT_EQ(back->DisplayName, "Demo Service");
    EXPECT_EQ(back->BinaryPath, "/bin/true");
    EXPECT_TRUE(back->AutoStart);
    EXPECT_FALSE(back->AcceptPauseContinue);
    EXPECT_EQ(code([&] { sc.Stop("Demo"); }), 1062);
    sc.Remove("Demo");
    EXPECT_EQ(sc.Query("Demo"), TServiceState::NotInstalled);
}

TEST(BuiltinServiceControl, VelmarscStartsAndStopsADetachedProcess) {
    TempDir dir;
    // A program that never reports its state: it stays "start pending" while it lives.
    const auto program = dir.path() / "svc.sh";
    {
        std::ofstream out(program);
        out << "#!/bin/sh\necho \"$VELMAR_SERVICE_NAME\"\nexec sleep 600\n";
    }
    chmod(program.c_str(), 0755);
    TBuiltinServiceControl sc(dir.path());
    sc.Install({"Sleeper", "Sleeper", program.string()});

    EXPECT_EQ(Sc(dir, {"query", "Nope"}).ExitCode, 2);
    auto r = Sc(dir, {"start", "Sleeper", "--no-wait"});
    EXPECT_EQ(r.ExitCode, 0) << r.Output;
    EXPECT_NE(r.Output.find("STATE              : 2  START_PENDING"), std::string::npos) << r.Output;
    EXPECT_EQ(Sc(dir, {"start", "Sleeper", "--no-wait"}).ExitCode, 4);
    r = Sc(dir, {"stop", "Sleeper"});
    EXPECT_EQ(r.ExitCode, 0) << r.Output;
    EXPECT_NE(r.Output.find("1  STOPPED"), std::string::npos) << r.Output;
    r = Sc(dir, {"stop", "Sleeper"});
    EXPECT_EQ(r.ExitCode, 3);
    EXPECT_NE(r.Output.find("FAILED 1062"), std::string::npos) << r.Output;
    EXPECT_EQ(velmar::test::ReadFileBytes(dir.path() / "Sleeper.out"), "Sleeper\n");
    EXPECT_EQ(Sc(dir, {"delete", "Sleeper"}).ExitCode, 0);
    EXPECT_EQ(Sc(dir, {"delete", "Sleeper"}).ExitCode, 2);
    EXPECT_EQ(Sc(dir, {"frobnicate", "Sleeper"}).ExitCode, 1);
}

TEST(SystemdServiceControl, WritesTheUnitAndRunsSystemctl) {
    TempDir dir;
    std::vector<std::string> calls;
    std::string active = "inactive";
    TSystemdServiceControl sc(dir.path(), [&](const std::vector<std::string>& argv, std::string& out) {
        std::string line;
        for (const auto& a : argv)
            line += (line.empty() ? "" : " ") + a;
        calls.push_back(line);
        if (argv.size() > 1 && argv[1] == "show")
            out = std::string("LoadState=") +
                  (std::filesystem::exists(dir.path() / "VelmarService.service") ? "loaded" : "not-found") +
                  "\nActiveState=" + active + "\n";
        return 0;
    });
    EXPECT_EQ(sc.Query("VelmarService"), TServiceState::NotInstalled);
    sc.Install({"VelmarService", "Velmar Server", "/opt/VelmarPay/VelmarServis/VelmarServer"});
    EXPECT_EQ(velmar::test::ReadFileBytes(dir.path() / "VelmarService.service"),
              "[Unit]\nDescription=Velmar Server\nAfter=network-online.target mariadb.service\n"
              "Wants=network-online.target\n\n[Service]\nType=notify\nNotifyAccess=main\n"
              "ExecStart=\"/opt/VelmarPay/VelmarServis/VelmarServer\"\nEnvironment=VELMAR_SERVICE_NAME=VelmarService\n"
              "User=root\nKillMode=mixed\nTimeoutStopSec=180\nX-VelmarDisplayName=Velmar Server\n\n"
              "[Install]\nWantedBy=multi-user.target\n");
    EXPECT_EQ(sc.Registration("VelmarService")->BinaryPath, "/opt/VelmarPay/VelmarServis/VelmarServer");
    EXPECT_EQ(sc.Query("VelmarService"), TServiceState::Stopped);
    sc.Start("VelmarService");
    active = "activating";
    EXPECT_EQ(sc.Query("VelmarService"), TServiceState::StartPending);
    active = "active";
    EXPECT_THROW(sc.Start("VelmarService"), TServiceError);
    sc.Stop("VelmarService");
    active = "deactivating";
    EXPECT_EQ(sc.Query("VelmarService"), TServiceState::StopPending);
    active = "failed";
    EXPECT_EQ(sc.Query("VelmarService"), TServiceState::Stopped);
    sc.Remove("VelmarService");
    const std::vector<std::string> mutating = [&] {
        std::vector<std::string> v;
        for (const auto& c : calls)
            if (c.find(" show ") == std::string::npos) v.push_back(c);
        return v;
    }();
    EXPECT_EQ(mutating,
              (std::vector<std::string>{"systemctl daemon-reload", "systemctl enable VelmarService.service",
                                        "systemctl start --no-block VelmarService.service",
                                        "systemctl stop --no-block VelmarService.service",
                                        "systemctl disable VelmarService.service", "systemctl daemon-reload"}));
}

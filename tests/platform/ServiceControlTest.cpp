// The service layer: the built-in registry and launcher with real processes through velmarsc, and
// the systemd form as the text it writes and the commands it runs.
#include "platform/uChildProcess.h"
#include "platform/uServiceControl.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>
#include <thread>

using namespace velmar::platform;
using velmar::test::TempDir;

namespace {

// Exit code and merged stdout and stderr of one run of the service tool.
struct TScResult {
    int ExitCode;
    std::string Output;
};

// Prepends the tool built as VELMAR_SC_EXE and points it at the builtin backend and this test's
// registry folder through the environment; the 90 s timeout bounds a start or stop that hangs.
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
    // Turns a thrown TServiceError into its code and returns 0 when nothing is thrown.
    auto code = [](auto&& f) {
        try {
            f();
        } catch (const TServiceError& e) {
            return e.Code();
        }
        return 0;
    };
    // Start, Stop and Remove on an unknown name all give 1060.
    EXPECT_EQ(code([&] { sc.Start("Demo"); }), 1060);
    EXPECT_EQ(code([&] { sc.Stop("Demo"); }), 1060);
    EXPECT_EQ(code([&] { sc.Remove("Demo"); }), 1060);
    EXPECT_EQ(code([&] { sc.Remove("../etc"); }), 1060) << "a name never leaves the registry folder";

    TServiceRegistration r{"Demo", "Demo Service", "/bin/true", true, "LocalSystem", true, false};
    sc.Install(r);
    // A second Install of the same name gives 1073.
    EXPECT_EQ(code([&] { sc.Install(r); }), 1073);
    // A freshly installed service reports Stopped until it is started.
    EXPECT_EQ(sc.Query("Demo"), TServiceState::Stopped);
    const auto back = sc.Registration("Demo");
    ASSERT_TRUE(back);
    EXPECT_EQ(back->DisplayName, "Demo Service");
    EXPECT_EQ(back->BinaryPath, "/bin/true");
    EXPECT_TRUE(back->AutoStart);
    EXPECT_FALSE(back->AcceptPauseContinue);
    // Stopping a service that is not running gives 1062.
    EXPECT_EQ(code([&] { sc.Stop("Demo"); }), 1062);
    sc.Remove("Demo");
    EXPECT_EQ(sc.Query("Demo"), TServiceState::NotInstalled);
}

// The locale of a started service is the machine's, whatever the caller's environment holds.
TEST(BuiltinServiceControl, AServiceGetsTheMachinesLocaleNotTheCallers) {
    TempDir dir;
    const auto localeFile = dir.path() / "locale";
    // The file mixes a comment, a double-quoted value, an indented export with single quotes, a
    // PATH line and a line without '='; only LANG and LC_TIME should reach the service, without
    // their quotes.
    velmar::test::WriteFileBytes(localeFile, "# set by the installer\nLANG=\"tr_TR.UTF-8\"\n"
                                             "  export LC_TIME='tr_TR.UTF-8'\nPATH=/nowhere\nLC_BOGUS\n");
    ::setenv("VELMAR_LOCALE_FILE", localeFile.c_str(), 1);
    ::setenv("LANG", "en_US.UTF-8", 1);
    ::setenv("LC_ALL", "C", 1);
    ::setenv("LC_NUMERIC", "C", 1);

    // The service writes its environment to a temp file and renames it, so the poll below never
    // reads a partial file.
    const auto seen = dir.path() / "env.txt";
    const auto program = dir.path() / "svc.sh";
    velmar::test::WriteFileBytes(program, "#!/bin/sh\nenv > '" + seen.string() + ".tmp' && mv '" + seen.string() +
                                              ".tmp' '" + seen.string() + "'\n");
    chmod(program.c_str(), 0755);
    TBuiltinServiceControl sc(dir.path());
    sc.Install({"Env", "Env", program.string()});
    sc.Start("Env");
    // Waits up to 200 × 50 ms = 10 s for the service to report.
    for (int i = 0; i < 200 && !std::filesystem::exists(seen); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // The leading newline lets each search anchor a variable at a line start, the first line
    // included.
    const std::string env = "\n" + velmar::test::ReadFileBytes(seen);
    EXPECT_NE(env.find("\nLANG=tr_TR.UTF-8\n"), std::string::npos) << env;
    EXPECT_NE(env.find("\nLC_TIME=tr_TR.UTF-8\n"), std::string::npos) << env;
    // The caller's LC_ALL and LC_NUMERIC must not be passed through.
    EXPECT_EQ(env.find("\nLC_ALL="), std::string::npos) << env;
    EXPECT_EQ(env.find("\nLC_NUMERIC="), std::string::npos) << env;
    EXPECT_EQ(env.find("\nPATH=/nowhere\n"), std::string::npos) << "only locale settings are taken";
}

TEST(BuiltinServiceControl, VelmarscStartsAndStopsADetachedProcess) {
    TempDir dir;
    // A program that never reports its state: it stays "start pending" while it lives.
    const auto program = dir.path() / "svc.sh";
    {
        std::ofstream out(program);
        // The script prints its service name from the environment, then exec replaces the shell
        // with the sleep, so the started process is the one the stop must end.
        out << "#!/bin/sh\necho \"$VELMAR_SERVICE_NAME\"\nexec sleep 600\n";
    }
    chmod(program.c_str(), 0755);
    TBuiltinServiceControl sc(dir.path());
    sc.Install({"Sleeper", "Sleeper", program.string()});

    // The tool's exit codes here: 2 for an unknown service, 4 for starting one already started, 3
    // with FAILED 1062 for stopping one already stopped, 1 for an unknown command, 0 on success.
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
    // The service's stdout goes to a file named after the service in the registry folder.
    EXPECT_EQ(velmar::test::ReadFileBytes(dir.path() / "Sleeper.out"), "Sleeper\n");
    EXPECT_EQ(Sc(dir, {"delete", "Sleeper"}).ExitCode, 0);
    EXPECT_EQ(Sc(dir, {"delete", "Sleeper"}).ExitCode, 2);
    EXPECT_EQ(Sc(dir, {"frobnicate", "Sleeper"}).ExitCode, 1);
}

TEST(SystemdServiceControl, WritesTheUnitAndRunsSystemctl) {
    TempDir dir;
    std::vector<std::string> calls;
    std::string active = "inactive";
    // The runner records each command line and answers the show query with LoadState from whether
    // the unit file exists and ActiveState from the variable active, so the test steers what Query
    // sees.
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
    // The binary is double-quoted in ExecStart, the service name is passed in the environment, and
    // the display name is kept in an X- key for Registration to read back.
    EXPECT_EQ(velmar::test::ReadFileBytes(dir.path() / "VelmarService.service"),
              "[Unit]\nDescription=Velmar Server\nAfter=network-online.target mariadb.service\n"
              "Wants=network-online.target\n\n[Service]\nType=notify\nNotifyAccess=main\n"
              "ExecStart=\"/opt/VelmarPay/VelmarServis/VelmarServer\"\nEnvironment=VELMAR_SERVICE_NAME=VelmarService\n"
              "EnvironmentFile=-/etc/default/locale\n"
              "User=root\nKillMode=mixed\nTimeoutStopSec=180\nX-VelmarDisplayName=Velmar Server\n\n"
              "[Install]\nWantedBy=multi-user.target\n");
    EXPECT_EQ(sc.Registration("VelmarService")->BinaryPath, "/opt/VelmarPay/VelmarServis/VelmarServer");
    EXPECT_EQ(sc.Query("VelmarService"), TServiceState::Stopped);
    sc.Start("VelmarService");
    // activating maps to StartPending, deactivating to StopPending and failed to Stopped.
    active = "activating";
    EXPECT_EQ(sc.Query("VelmarService"), TServiceState::StartPending);
    active = "active";
    // Starting a service whose state is already active throws.
    EXPECT_THROW(sc.Start("VelmarService"), TServiceError);
    sc.Stop("VelmarService");
    active = "deactivating";
    EXPECT_EQ(sc.Query("VelmarService"), TServiceState::StopPending);
    active = "failed";
    EXPECT_EQ(sc.Query("VelmarService"), TServiceState::Stopped);
    sc.Remove("VelmarService");
    // Drops the show queries so that only state-changing commands are compared, in order: reload
    // and enable on install, non-blocking start and stop, then disable and reload on remove.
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

// A program that needs options and knows nothing of the launcher (mariadbd): its arguments arrive word
// for word, and it counts as running once started.
TEST(BuiltinServiceControl, ArgumentsArriveAsWordsAndASilentProgramRuns) {
    TempDir dir;
    const auto seen = dir.path() / "args.txt";
    const auto program = dir.path() / "svc.sh";
    // The script writes each argument followed by '|', then sleeps; shell-looking words such as
    // $(id) must arrive unexpanded.
    velmar::test::WriteFileBytes(program, "#!/bin/sh\nprintf '%s|' \"$@\" > '" + seen.string() + ".tmp' && mv '" +
                                              seen.string() + ".tmp' '" + seen.string() + "'\nexec sleep 600\n");
    chmod(program.c_str(), 0755);
    TBuiltinServiceControl sc(dir.path());
    TServiceRegistration r{"Db", "Db", program.string()};
    r.Arguments = {"--defaults-file=/opt/Velmar Pay/mariadb/my.cnf", "$(id)", "-x"};
    // With ReportsState false, Query gives Running as soon as the program has started, not
    // StartPending.
    r.ReportsState = false;
    r.StartAfter = {"Other"};
    sc.Install(r);
    const auto back = sc.Registration("Db");
    ASSERT_TRUE(back);
    // Arguments, ReportsState and StartAfter survive the round trip through the registry record.
    EXPECT_EQ(back->Arguments, r.Arguments);
    EXPECT_FALSE(back->ReportsState);
    EXPECT_EQ(back->StartAfter, r.StartAfter);

    sc.Start("Db");
    EXPECT_EQ(sc.Query("Db"), TServiceState::Running);
    for (int i = 0; i < 200 && !std::filesystem::exists(seen); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(velmar::test::ReadFileBytes(seen), "--defaults-file=/opt/Velmar Pay/mariadb/my.cnf|$(id)|-x|");
    sc.Stop("Db");
    // Waits up to 20 s for the state to reach Stopped.
    EXPECT_EQ(sc.WaitFor("Db", {TServiceState::Stopped}, std::chrono::seconds(20)), TServiceState::Stopped);

    TServiceRegistration broken{"Broken", "Broken", program.string()};
    // A newline inside an argument is refused at Install, and nothing is registered.
    broken.Arguments = {"a\nName=Other"};
    EXPECT_THROW(sc.Install(broken), TServiceError) << "a line break would forge a key of the record";
    EXPECT_FALSE(sc.Registration("Broken"));
}

TEST(SystemdServiceControl, QuotesEachWordAndOrdersAfterOtherServices) {
    TempDir dir;
    // A runner that accepts every command, so only the unit text is examined.
    TSystemdServiceControl sc(dir.path(), [](const std::vector<std::string>&, std::string&) { return 0; });
    // The fifth field becomes the User= line of the unit.
    TServiceRegistration r{"VelmarDB", "VelmarPay Database", "/usr/sbin/mariadbd", true, "mysql"};
    // The argument holds a blank, %, $, double quotes and a backslash.
    r.Arguments = {"--defaults-file=/opt/Velmar Pay %h/$HOME/\"q\"\\my.cnf"};
    r.StartAfter = {"First", "Second"};
    sc.Install(r);
    const std::string unit = velmar::test::ReadFileBytes(dir.path() / "VelmarDB.service");
    // Each StartAfter name is appended to After= with .service added.
    EXPECT_NE(unit.find("\nAfter=network-online.target mariadb.service First.service Second.service\n"),
              std::string::npos)
        << unit;
    // Each word is double-quoted, with % doubled to %%, $ doubled to $$, and each quote and
    // backslash escaped with a backslash.
    EXPECT_NE(unit.find("\nExecStart=\"/usr/sbin/mariadbd\" "
                        "\"--defaults-file=/opt/Velmar Pay %%h/$$HOME/\\\"q\\\"\\\\my.cnf\"\n"),
              std::string::npos)
        << unit;
    EXPECT_NE(unit.find("\nUser=mysql\n"), std::string::npos) << unit;
    // Reading the unit back restores the binary and the arguments word for word.
    const auto back = sc.Registration("VelmarDB");
    ASSERT_TRUE(back);
    EXPECT_EQ(back->BinaryPath, r.BinaryPath);
    EXPECT_EQ(back->Arguments, r.Arguments);
}

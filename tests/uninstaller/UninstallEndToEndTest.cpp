// The procedure for real, in each deletion mode, on an installation in a temporary prefix (a blank in its
// name): the built-in service registry with VelmarDB (Debian's mariadbd on the installation's my.cnf) and
// VelmarService running, `sleep` copied as VelmarPay inside the folder and as VelmarPay outside it, a
// mariadbd of a sibling folder, recording ufw and firewall-cmd stubs on PATH, menu entries, the record and a desktop in
// redirected folders. The real command runner, files and clean-up script; a clock that sleeps a tenth.
#include "platform/uChildProcess.h"
#include "platform/uClientOptions.h"
#include "platform/uServiceControl.h"
#include "shared/uConfig.h"
#include "tests/support/TestSupport.h"
#include "uninstaller/uUninstallEngine.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <csignal>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace velmar;
using namespace velmar::uninstaller;
using velmar::test::ReadFileBytes;
using velmar::test::TempDir;
using velmar::test::WriteFileBytes;
namespace fs = std::filesystem;

namespace {

// Sleeps a tenth of every pause on the machine's clock.
class TTenthClock final : public TClock {
public:
    // Time itself comes from the machine clock. Only pauses shrink, to a tenth of the timeout (a
    // 3000 ms wait lasts at most 300 ms), and the machine clock's result is returned unchanged.
    TDateTime Now() const override { return SystemClock().Now(); }
    bool WaitFor(TEvent& event, std::chrono::milliseconds timeout) override {
        return SystemClock().WaitFor(event, timeout / 10);
    }
};

// A loopback connect succeeds only when something listens on the port. The socket is closed in
// both cases.
bool PortAnswers(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(std::uint16_t(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool open = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return open;
}

bool Alive(int pid) {
    // Signal 0 sends nothing and only checks that the process exists and may be signalled. Pids of
    // 0 or below are excluded because kill reads them as process groups.
    return pid > 0 && ::kill(pid, 0) == 0;
}

// The pid of the process whose program is `exe`, or 0.
int PidOf(const fs::path& exe) {
    // Walks /proc and compares each entry's exe link with the exact path. Entries that are not
    // processes, or whose link cannot be read, set linkError and are skipped. The first match's
    // folder name is the pid.
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        std::error_code linkError;
        if (fs::read_symlink(entry.path() / "exe", linkError) == exe && !linkError)
            return std::atoi(entry.path().filename().c_str());
    }
    return 0;
}

// Polls every 50 ms and returns false only once the deadline has passed with done() still false.
template <class F> bool WaitUntil(F done, std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

// Runs once for each deletion mode. The members are initialised in declaration order, so Temp
// exists before the paths built from it. The prefix "Velmar Pay" contains a blank.
class UninstallEndToEndTest : public ::testing::TestWithParam<TDeleteMode> {
protected:
    TempDir Temp;
    fs::path Prefix = Temp.path() / "Velmar Pay";
    fs::path Sc = Prefix / "VelmarServis" / "velmarsc";
    fs::path Outside = Temp.path() / "outside";
    // Pids of the processes started by Start, killed in TearDown in case the run left them alive.
    std::vector<int> Started;

    platform::TProcessResult Run(const std::vector<std::string>& argv) {
        platform::TProcessOptions options;
        options.Timeout = std::chrono::seconds(120);
        return platform::RunProcess(argv, options);
    }

    // Starts the program detached, then waits up to 10 seconds for a process running that file to
    // appear. The result is 0 when none appears, and the test asserts against that.
    int Start(const fs::path& program, const std::vector<std::string>& args) {
        std::vector<std::string> argv{program.string()};
        argv.insert(argv.end(), args.begin(), args.end());
        platform::StartDetached(argv);
        int pid = 0;
        WaitUntil([&] { return (pid = PidOf(program)) != 0; }, std::chrono::seconds(10));
        Started.push_back(pid);
        return pid;
    }

    void SetUp() override {
        // Points the service registry, machine key, menu folder, installation records and home
        // into the scratch folder, so the run touches nothing of the machine's own.
        for (const auto& [name, value] :
             std::vector<std::pair<std::string, fs::path>>{{"VELMAR_SERVICE_DIR", Temp.path() / "services"},
                                                           {"VELMAR_MACHINE_KEY", Temp.path() / "machine.key"},
                                                           {"VELMAR_APPLICATIONS_DIR", Temp.path() / "applications"},
                                                           {"VELMAR_INSTALLATIONS_DIR", Temp.path() / "installations"},
                                                           {"HOME", Temp.path() / "home"}})
            ::setenv(name.c_str(), value.c_str(), 1);
        ::setenv("VELMAR_SERVICE_BACKEND", "builtin", 1);
        ::unsetenv("SUDO_UID");
        ::unsetenv("PKEXEC_UID");
        const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
        ::setenv("PATH", ((Temp.path() / "stubs").string() + ":" + path + ":/usr/sbin:/sbin").c_str(), 1);
        for (const char* folder : {"services", "applications", "installations", "home/Desktop", "tmp", "stubs",
                                   "outside", "Velmar Pay/VelmarServis", "Velmar Pay/mariadb/run",
                                   "Velmar Pay/DB_Backups/velmardb", "Velmar Pay/Rapor/etiket"})
            fs::create_directories(Temp.path() / folder);

        // Recording firewall stubs: ufw active with both rules (and their v6 twins), firewalld running.
        const std::string log = (Temp.path() / "firewall.log").string();
        // The stub appends each call's arguments to firewall.log. For "status" it prints four
        // numbered rules, the two VelmarDB and VelmarSync rules with their v6 twins.
        WriteFileBytes(Temp.path() / "stubs" / "ufw",
                       "#!/bin/sh\necho \"ufw $*\" >>'" + log +
                           "'\n"
                           "if [ \"$1\" = status ]; then\n"
                           "  printf 'Status: active\\n\\n     To      Action      From\\n'\n"
                           "  printf '[ 1] 3307/tcp      ALLOW IN    Anywhere      # VelmarDB\\n'\n"
                           "  printf '[ 2] 3001,3002/tcp ALLOW IN    Anywhere      # VelmarSync\\n'\n"
                           "  printf '[ 3] 3307/tcp (v6) ALLOW IN    Anywhere (v6) # VelmarDB\\n'\n"
                           "  printf '[ 4] 3001,3002/tcp (v6) ALLOW IN Anywhere (v6) # VelmarSync\\n'\n"
                           "fi\nexit 0\n");
        // Answers "--state" with running and lists the permanent services, which include velmardb
        // and velmarsync among others.
        WriteFileBytes(Temp.path() / "stubs" / "firewall-cmd",
                       "#!/bin/sh\necho \"firewall-cmd $*\" >>'" + log +
                           "'\n"
                           "case \"$*\" in\n"
                           "  --state) echo running ;;\n"
                           "  '--permanent --get-services') echo 'ssh velmardb dhcp velmarsync' ;;\n"
                           "esac\nexit 0\n");
        // Owner execute permission is what lets PATH lookup run the stubs as programs.
        for (const char* stub : {"ufw", "firewall-cmd"})
            fs::permissions(Temp.path() / "stubs" / stub, fs::perms::owner_all | fs::perms::group_read);

        // The programs of the installation and its settings (HTTP on a free port, no hub, no backups).
        fs::copy_file(VELMAR_SERVER_EXE, Prefix / "VelmarServis" / "VelmarServer");
        fs::copy_file(VELMAR_SC_EXE, Sc);
        fs::copy_file(VELMAR_UNINSTALL_EXE, Prefix / "VelmarUninstall");
        // The two sleep copies share a file name. Only the one inside the prefix must be ended, so
        // process matching has to go by folder and not by name.
        fs::copy_file("/bin/sleep", Prefix / "VelmarPay");
        fs::copy_file("/bin/sleep", Outside / "VelmarPay");
        // Later run through -c with "mariadbd" and a --datadir of a sibling folder as its
        // arguments, so its command line looks like a database of another installation.
        fs::copy_file("/bin/sh", Outside / "mariadbd"); // carries options as Debian's mariadbd would
        WriteFileBytes(Prefix / "DB_Backups" / "velmardb" / "velmardb_full_20250301_0905.sql", "-- yedek\n");
        DbPort = velmar::test::FreeTcpPort();
        // Writes the installation's configuration with its own HTTP port and the database port
        // that my.cnf and the install record also use.
        TConfigManager store(cfServer, (Prefix / "VelmarServis").string() + "/");
        TAppConfig config = TConfigManager::GetDefaultConfig();
        config.Server.Port = velmar::test::FreeTcpPort();
        config.Server.TcpAktif = false;
        config.Backup.Aktif = false;
        config.Local.Port = DbPort;
        store.SetConfig(config);
        store.SaveConfig();

        // VelmarDB: Debian's mariadbd on the installation's data folder.
        // mariadb-install-db splits a path at its blanks: it gets the folder through a plain-named link.
        const fs::path data = Prefix / "Data";
        fs::create_directories(data);
        fs::create_directory_symlink(data, Temp.path() / "data");
        auto r = Run({"mariadb-install-db", "--no-defaults", "--datadir=" + (Temp.path() / "data").string(),
                      "--user=root", "--auth-root-authentication-method=socket", "--skip-test-db"});
        ASSERT_EQ(r.ExitCode, 0) << r.Output << r.ErrorOutput;
        using platform::OptionFileValue;
        WriteFileBytes(Prefix / "mariadb" / "my.cnf",
                       "[mariadbd]\nuser=root\ndatadir=" + OptionFileValue(data.string()) +
                           "\nport=" + std::to_string(DbPort) + "\nbind-address=127.0.0.1\nsocket=" +
                           OptionFileValue((Prefix / "mariadb" / "run" / "mariadbd.sock").string()) +
                           "\npid-file=" + OptionFileValue((Prefix / "mariadb" / "run" / "mariadbd.pid").string()) +
                           "\nlog-error=" + OptionFileValue((data / "mariadbd.err").string()) +
                           "\nskip-name-resolve\nskip-log-bin\n");
        // The database service is registered directly in the built-in registry, pointing at the
        // system's mariadbd with the installation's option file.
        platform::TServiceRegistration db;
        db.Name = "VelmarDB";
        db.DisplayName = "VelmarPay Database";
        db.BinaryPath = "/usr/sbin/mariadbd";
        db.Arguments = {"--defaults-file=" + (Prefix / "mariadb" / "my.cnf").string()};
        db.ReportsState = false;
        platform::TBuiltinServiceControl(Temp.path() / "services").Install(db);
        // The database is started through the installation's own velmarsc. The wait then allows up
        // to 60 seconds for the port, and the server's error log is printed on failure.
        r = Run({Sc.string(), "start", "VelmarDB"});
        ASSERT_EQ(r.ExitCode, 0) << r.Output << r.ErrorOutput;
        ASSERT_TRUE(WaitUntil([&] { return PortAnswers(DbPort); }, std::chrono::seconds(60)))
            << ReadFileBytes(data / "mariadbd.err");

        // VelmarService through its own switch.
        r = Run({(Prefix / "VelmarServis" / "VelmarServer").string(), "/install", "/SILENT"});
        ASSERT_EQ(r.ExitCode, 0) << r.Output << r.ErrorOutput;
        r = Run({Sc.string(), "start", "VelmarService"});
        ASSERT_EQ(r.ExitCode, 0) << r.Output << r.ErrorOutput;

        // Menu entries, the record, a desktop file.
        for (const char* entry : {"VelmarManager.desktop", "VelmarBackup.desktop", "Dedidu.desktop",
                                  "VelmarUninstall.desktop", "VelmarPay.desktop", "Diger.desktop"})
            WriteFileBytes(Temp.path() / "applications" / entry, "[Desktop Entry]\n");
        // The record names four menu entries. VelmarPay.desktop and Diger.desktop are not among
        // them, and the test later expects the first removed and the second kept.
        WriteFileBytes(Temp.path() / "installations" / "VelmarPay",
                       "Name=VelmarPay\nVersion=1.0.0\nPrefix=" + Prefix.string() +
                           "\nDbPort=" + std::to_string(DbPort) +
                           "\nFirewall=ufw\nMenuEntries=VelmarManager.desktop;VelmarBackup.desktop;"
                           "Dedidu.desktop;VelmarUninstall.desktop;\n");
        WriteFileBytes(Temp.path() / "home" / "Desktop" / "VelmarPay.desktop", "[Desktop Entry]\n");
    }

    void TearDown() override {
        // Uses the built velmarsc, because the copy under the prefix may have been deleted by the
        // run.
        for (const char* service : {"VelmarService", "VelmarDB"})
            Run({VELMAR_SC_EXE, "stop", service});
        for (const int pid : Started)
            if (pid > 0) ::kill(pid, SIGKILL);
    }

    int DbPort = 0;
};

} // namespace

TEST_P(UninstallEndToEndTest, RemovesTheInstallationAndLeavesEverythingElse) {
    const TDeleteMode mode = GetParam();
    // "300" keeps both sleep copies alive for five minutes, well past the run.
    const int inside = Start(Prefix / "VelmarPay", {"300"});
    const int outside = Start(Outside / "VelmarPay", {"300"});
    // A database of a sibling folder ("Velmar Pay2"): its name is no installation's.
    const int otherDb = Start(Outside / "mariadbd", {"-c", "while :; do sleep 1; done", "mariadbd",
                                                     "--datadir=" + (Temp.path() / "Velmar Pay2" / "Data").string()});
    ASSERT_GT(inside, 0);
    ASSERT_GT(outside, 0);
    ASSERT_GT(otherDb, 0);
    // The test databases of scripts/test are Debian's mariadbd outside the installation: they stay.
    std::vector<int> testDbPorts;
    // Only servers that answer now are recorded, so the later check covers just the live ones.
    for (const char* variable : {"VELMAR_TEST_DB_PORT", "VELMAR_TEST_DB2_PORT"})
        if (const char* port = std::getenv(variable); port && PortAnswers(std::atoi(port)))
            testDbPorts.push_back(std::atoi(port));

    // The program's dry run names what the run will do, and changes nothing.
    auto r = Run({(Prefix / "VelmarUninstall").string(), "--dry-run"});
    ASSERT_EQ(r.ExitCode, 0) << r.ErrorOutput;
    EXPECT_NE(r.Output.find("servis: VelmarService\nservis: VelmarDB\n"), std::string::npos) << r.Output;
    EXPECT_NE(r.Output.find("süreç: " + std::to_string(inside) + " " + (Prefix / "VelmarPay").string() + "\n"),
              std::string::npos)
        << r.Output;
    EXPECT_EQ(r.Output.find("süreç: " + std::to_string(outside) + " "), std::string::npos) << r.Output;
    EXPECT_EQ(r.Output.find("süreç: " + std::to_string(otherDb) + " "), std::string::npos) << r.Output;
    EXPECT_TRUE(PortAnswers(DbPort));

    // Uses the machine's real seams except two: the clock sleeps a tenth, and TMPDIR resolves to
    // the scratch tmp folder.
    TTenthClock clock;
    TUninstallSeams seams = MachineSeams();
    seams.Clock = &clock;
    const std::string tmp = (Temp.path() / "tmp").string();
    seams.GetEnv = [tmp](const std::string& name) {
        const char* value = std::getenv(name.c_str());
        return name == "TMPDIR" ? tmp : std::string(value ? value : "");
    };
    TUninstallEngine engine(seams);
    std::vector<std::string> log;
    engine.SetOnLog([&](const std::string& text) { log.push_back(text); });
    // The flags follow the mode: Program gives false, false, true; Database gives true, false,
    // true; All gives true, true, false.
    const TUninstallInput input{Prefix.string(), mode != TDeleteMode::Program, mode == TDeleteMode::All,
                                mode != TDeleteMode::All};
    const auto result = engine.RunUninstall(input);
    std::string logText;
    for (const auto& line : log)
        logText += line + "\n";
    ASSERT_EQ(result.Outcome, TOutcome::Success) << logText;

    // Both services are gone; the database's port is closed; the installation's process ended.
    EXPECT_EQ(Run({VELMAR_SC_EXE, "query", "VelmarService"}).ExitCode, 2);
    EXPECT_EQ(Run({VELMAR_SC_EXE, "query", "VelmarDB"}).ExitCode, 2);
    EXPECT_FALSE(PortAnswers(DbPort));
    // The inside process must end within 10 seconds. The outside copy, the sibling database and
    // the test servers must all still be running.
    EXPECT_TRUE(WaitUntil([&] { return !Alive(inside); }, std::chrono::seconds(10)));
    EXPECT_TRUE(Alive(outside));
    EXPECT_TRUE(Alive(otherDb));
    for (const int port : testDbPorts)
        EXPECT_TRUE(PortAnswers(port)) << port;
    EXPECT_NE(std::find(log.begin(), log.end(), "  VelmarSync OK"), log.end()) << logText;
    EXPECT_NE(std::find(log.begin(), log.end(), "  VelmarDB OK"), log.end()) << logText;

    // Menu entries, record and desktop file gone; the firewall stubs were asked for both rules.
    for (const char* gone :
         {"applications/VelmarManager.desktop", "applications/VelmarBackup.desktop", "applications/Dedidu.desktop",
          "applications/VelmarUninstall.desktop", "applications/VelmarPay.desktop", "installations/VelmarPay",
          "home/Desktop/VelmarPay.desktop"})
        EXPECT_FALSE(fs::exists(Temp.path() / gone)) << gone;
    EXPECT_TRUE(fs::exists(Temp.path() / "applications" / "Diger.desktop"));
    const std::string firewall = ReadFileBytes(Temp.path() / "firewall.log");
    // The ufw deletes must appear as one block from rule 4 down to rule 1. ufw renumbers the
    // remaining rules after each delete, so deleting from the top keeps the lower numbers valid.
    // Each firewalld service is removed, then deleted, and a reload follows.
    for (const char* call : {"ufw --force delete 4\nufw --force delete 3\nufw --force delete 2\nufw --force delete 1\n",
                             "firewall-cmd --permanent --remove-service=velmardb\n",
                             "firewall-cmd --permanent --delete-service=velmardb\n",
                             "firewall-cmd --permanent --remove-service=velmarsync\n",
                             "firewall-cmd --permanent --delete-service=velmarsync\n", "firewall-cmd --reload\n"})
        EXPECT_NE(firewall.find(call), std::string::npos) << call << "\n" << firewall;

    // The clean-up script runs after about three seconds, deletes, and removes itself.
    ASSERT_FALSE(result.ScriptPath.empty());
    // The script must delete itself within 30 seconds, and only after that are the prefix's
    // remains compared.
    EXPECT_TRUE(WaitUntil([&] { return !fs::exists(result.ScriptPath); }, std::chrono::seconds(30)));
    std::vector<std::string> left;
    if (fs::exists(Prefix))
        for (const auto& entry : fs::directory_iterator(Prefix))
            left.push_back(entry.path().filename().string());
    std::sort(left.begin(), left.end());
    // Program mode keeps the backups and Data. Database mode keeps the backups, Rapor and the
    // programs but not Data or mariadb. All mode removes the whole prefix.
    switch (mode) {
    case TDeleteMode::Program:
        EXPECT_EQ(left, (std::vector<std::string>{"DB_Backups", "Data"}));
        break;
    case TDeleteMode::Database:
        EXPECT_EQ(left,
                  (std::vector<std::string>{"DB_Backups", "Rapor", "VelmarPay", "VelmarServis", "VelmarUninstall"}));
        break;
    case TDeleteMode::All:
        EXPECT_FALSE(fs::exists(Prefix));
        break;
    }
    // In every mode the file outside the prefix remains.
    EXPECT_TRUE(fs::exists(Outside / "VelmarPay"));
}

// Gives the runs readable names. A value outside the three cases also gets "All", because the
// switch falls through to the final return.
INSTANTIATE_TEST_SUITE_P(Modes, UninstallEndToEndTest,
                         ::testing::Values(TDeleteMode::Program, TDeleteMode::Database, TDeleteMode::All),
                         [](const auto& info) {
                             switch (info.param) {
                             case TDeleteMode::Program:
                                 return std::string("ProgramOnly");
                             case TDeleteMode::Database:
                                 return std::string("Database");
                             case TDeleteMode::All:
                                 break;
                             }
                             return std::string("All");
                         });

// VelmarServer as a real service through the built-in service layer: "/install", start, stop and
// "/uninstall", with the registration, the states and the log lines in their order.
#include "platform/uChildProcess.h"
#include "platform/uServiceControl.h"
#include "shared/uConfig.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace velmar;
using velmar::test::ReadFileBytes;
using velmar::test::TempDir;

namespace {

// An installation folder holding a copy of the server, with its own registry and machine key.
class ServiceHostTest : public ::testing::Test {
protected:
    // Members are initialized in declaration order, so `dir` must stay first, because the three
    // paths below are built from it.
    TempDir dir;
    std::filesystem::path app = dir.path() / "VelmarServis";
    std::filesystem::path services = dir.path() / "services";
    std::string server = (app / "VelmarServer").string();

    void SetUp() override {
        std::filesystem::create_directories(app);
        // The server runs from the copy, so its config and logs land under `app`.
        std::filesystem::copy_file(VELMAR_SERVER_EXE, server);
        // The test process gets the same machine key file that Run passes to the child processes.
        setenv("VELMAR_MACHINE_KEY", (dir.path() / "machine.key").c_str(), 1);
    }

    // Every child uses the built-in service layer with its registry under `services`. Unless
    // withServiceEnv is set, VELMAR_SERVICE_NAME is passed empty.
    platform::TProcessResult Run(std::vector<std::string> argv, bool withServiceEnv = false) {
        platform::TProcessOptions options;
        options.Environment = {"VELMAR_SERVICE_BACKEND=builtin", "VELMAR_SERVICE_DIR=" + services.string(),
                               "VELMAR_MACHINE_KEY=" + (dir.path() / "machine.key").string()};
        if (!withServiceEnv) options.Environment.push_back("VELMAR_SERVICE_NAME=");
        options.Timeout = std::chrono::seconds(120);
        return platform::RunProcess(argv, options);
    }

    std::string Log() const { return ReadFileBytes(app / "logs" / "sync.log"); }
    std::string ServiceOutput() const { return ReadFileBytes(services / "VelmarService.out"); }

    // True when `expected` appear in the log in this order (other lines may stand between them).
    ::testing::AssertionResult LogHasInOrder(const std::vector<std::string>& expected) const {
        const std::string log = Log();
        size_t pos = 0;
        for (const auto& line : expected) {
            const size_t found = log.find("] " + line + "\r\n", pos);
            if (found == std::string::npos)
                return ::testing::AssertionFailure() << "missing after offset " << pos << ": \"" << line << "\"\n"
                                                     << log;
            // pos lands inside the matched line, which is already past its start, so the next
            // search cannot match the same occurrence again.
            pos = found + line.size();
        }
        return ::testing::AssertionSuccess();
    }
};

} // namespace

// Goes through the whole lifecycle on the built-in registry and then checks the log lines of all
// four steps in order.
TEST_F(ServiceHostTest, InstallStartStopUninstallRoundTrip) {
    platform::TBuiltinServiceControl registry(services);

    auto r = Run({server, "/install"});
    ASSERT_EQ(r.ExitCode, 0) << r.ErrorOutput;
    EXPECT_EQ(r.Output, "Service installed successfully\n");
    // /install writes the default config file when the server starts up for the install.
    ASSERT_TRUE(std::filesystem::exists(app / "sync-config.json")) << "defaults written at creation";
    const auto reg = registry.Registration("VelmarService");
    ASSERT_TRUE(reg);
    EXPECT_EQ(reg->DisplayName, "Velmar Server");
    EXPECT_EQ(reg->BinaryPath, server);
    EXPECT_TRUE(reg->AutoStart);
    EXPECT_EQ(reg->Account, "LocalSystem");
    EXPECT_TRUE(reg->AcceptStop);
    EXPECT_FALSE(reg->AcceptPauseContinue);
    EXPECT_EQ(registry.Query("VelmarService"), platform::TServiceState::Stopped);
    // "-INSTALL" is taken as the install switch too, and it fails with exit code 1 because the
    // service is already registered.
    EXPECT_EQ(Run({server, "-INSTALL", "silent"}).ExitCode, 1) << "already installed";

    // Free ports, so a running demo never collides; no sync, no backups.
    TConfigManager store(cfServer, app.string() + "/");
    // Loads the defaults /install wrote, so only the ports and backup setting change from them.
    ASSERT_TRUE(store.LoadConfig());
    TAppConfig config = store.Config();
    config.Server.Port = velmar::test::FreeTcpPort();
    config.Server.TcpPort = velmar::test::FreeTcpPort();
    config.Backup.Aktif = false;
    store.SetConfig(config);
    store.SaveConfig();

    r = Run({VELMAR_SC_EXE, "start", "VelmarService"});
    ASSERT_EQ(r.ExitCode, 0) << r.Output << r.ErrorOutput << ServiceOutput() << Log();
    // The start tool prints the state as "4  RUNNING".
    EXPECT_NE(r.Output.find("4  RUNNING"), std::string::npos);
    EXPECT_EQ(registry.Query("VelmarService"), platform::TServiceState::Running);
    // Starting a service that is already running exits with code 4.
    EXPECT_EQ(Run({VELMAR_SC_EXE, "start", "VelmarService"}).ExitCode, 4);

    r = Run({VELMAR_SC_EXE, "stop", "VelmarService"});
    ASSERT_EQ(r.ExitCode, 0) << r.Output << r.ErrorOutput << ServiceOutput();
    EXPECT_EQ(registry.Query("VelmarService"), platform::TServiceState::Stopped);

    // Mixed-case switches are accepted, and /SILENT leaves standard output empty.
    r = Run({server, "/Uninstall", "/SILENT"});
    EXPECT_EQ(r.ExitCode, 0) << r.ErrorOutput;
    EXPECT_EQ(r.Output, "");
    EXPECT_EQ(registry.Query("VelmarService"), platform::TServiceState::NotInstalled);
    // Querying a service that is not installed exits with code 2.
    EXPECT_EQ(Run({VELMAR_SC_EXE, "query", "VelmarService"}).ExitCode, 2);

    const std::string http = std::to_string(config.Server.Port), tcp = std::to_string(config.Server.TcpPort);
    // "olusturuldu" is logged on each launch of the server binary: the install, the service run
    // and the uninstall.
    EXPECT_TRUE(LogHasInOrder({"VelmarService olusturuldu", // /install
                               "VelmarService olusturuldu", // the service's own launch
                               "VelmarService baslatiliyor...", "TCP Socket Server baslatildi - Port: " + tcp,
                               "VelmarService baslatildi", "  HTTP API Port: " + http, "  TCP Socket Port: " + tcp,
                               "VelmarService durduruluyor...", "VelmarService durduruldu",
                               "VelmarService olusturuldu"})); // /uninstall
    // The service's own sanitizer reports land in its output file, not in this test's.
    EXPECT_EQ(ServiceOutput().find("ERROR: AddressSanitizer"), std::string::npos) << ServiceOutput();
    // A sanitized build of the service would write its reports to VelmarService.out, so that file
    // is checked here.
    EXPECT_EQ(ServiceOutput().find("WARNING: ThreadSanitizer"), std::string::npos) << ServiceOutput();
}

// Even a failing /uninstall starts up far enough to write the default config and log its creation
// line.
TEST_F(ServiceHostTest, UninstallWithoutConfigWritesDefaultsAndReportsFailure) {
    const auto r = Run({server, "/uninstall"});
    EXPECT_EQ(r.ExitCode, 1);
    EXPECT_NE(r.ErrorOutput.find("Velmar Server: The specified service does not exist as an installed service."),
              std::string::npos)
        << r.ErrorOutput;
    EXPECT_TRUE(std::filesystem::exists(app / "sync-config.json"));
    EXPECT_TRUE(LogHasInOrder({"VelmarService olusturuldu"}));
}

TEST_F(ServiceHostTest, PlainLaunchOutsideTheServiceLayerFails) {
    const auto r = Run({server});
    EXPECT_NE(r.ExitCode, 0);
    EXPECT_NE(r.ErrorOutput.find("could not connect to the service controller"), std::string::npos) << r.ErrorOutput;
    // No start line in the log shows the service never got past connecting to the controller.
    EXPECT_EQ(Log().find("baslatiliyor"), std::string::npos) << "never started";
}

// With the HTTP API and the TCP hub both off, the service still starts and stops, and nothing
// about the hub is logged.
TEST_F(ServiceHostTest, DisabledHubWritesNoTcpLines) {
    TConfigManager store(cfServer, app.string() + "/");
    TAppConfig config = TConfigManager::GetDefaultConfig();
    config.Server.Aktif = false;
    config.Server.Port = 1; // not opened: the HTTP API is off, but its port is still logged
    config.Server.TcpAktif = false;
    config.Backup.Aktif = false;
    store.SetConfig(config);
    store.SaveConfig();
    ASSERT_EQ(Run({server, "/install", "SILENT"}).ExitCode, 0);
    auto r = Run({VELMAR_SC_EXE, "start", "VelmarService"});
    ASSERT_EQ(r.ExitCode, 0) << r.Output << ServiceOutput();
    ASSERT_EQ(Run({VELMAR_SC_EXE, "stop", "VelmarService"}).ExitCode, 0);
    // The uninstall result is not checked, because only the log written before it matters here.
    Run({server, "/uninstall", "SILENT"});
    EXPECT_TRUE(LogHasInOrder({"VelmarService baslatildi", "  HTTP API Port: 1", "VelmarService durduruldu"}));
    // No line at all mentions the TCP socket, including "baslatildi" lines.
    EXPECT_EQ(Log().find("TCP Socket"), std::string::npos) << Log();
}

// The process running `exe`, or 0.
pid_t PidOf(const std::filesystem::path& exe) {
    // Unreadable /proc entries only set `ec` and are skipped; if /proc cannot be listed at all,
    // the loop does not run and 0 is returned.
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        const auto target = std::filesystem::read_symlink(entry.path() / "exe", ec);
        // The path must match exactly, so it finds the copy under `app` and not the original
        // server binary; the first match wins.
        if (!ec && target == exe) return pid_t(std::stoi(entry.path().filename().string()));
    }
    return 0;
}

// A hang-up or quit signal ends the service through its stop sequence, never by the signal's default.
TEST_F(ServiceHostTest, HangUpAndQuitRunTheStopSequence) {
    TConfigManager store(cfServer, app.string() + "/");
    TAppConfig config = TConfigManager::GetDefaultConfig();
    config.Server.Port = velmar::test::FreeTcpPort();
    config.Server.TcpAktif = false;
    config.Backup.Aktif = false;
    store.SetConfig(config);
    store.SaveConfig();
    ASSERT_EQ(Run({server, "/install", "/SILENT"}).ExitCode, 0);
    platform::TBuiltinServiceControl registry(services);
    // The same installed service is started and signalled once with SIGHUP, then once with
    // SIGQUIT.
    for (const int sig : {SIGHUP, SIGQUIT}) {
        SCOPED_TRACE(sig);
        auto r = Run({VELMAR_SC_EXE, "start", "VelmarService"});
        ASSERT_EQ(r.ExitCode, 0) << r.Output << ServiceOutput();
        const pid_t pid = PidOf(server);
        ASSERT_GT(pid, 0);
        ASSERT_EQ(kill(pid, sig), 0);
        // The registry must report Stopped within 60 seconds of the signal.
        EXPECT_EQ(registry.WaitFor("VelmarService", {platform::TServiceState::Stopped}, std::chrono::seconds(60)),
                  platform::TServiceState::Stopped);
    }
    Run({server, "/uninstall", "/SILENT"});
    // Each signal must produce the full stop sequence, so the log holds two complete start and
    // stop pairs.
    EXPECT_TRUE(
        LogHasInOrder({"VelmarService baslatildi", "VelmarService durduruluyor...", "VelmarService durduruldu",
                       "VelmarService baslatildi", "VelmarService durduruluyor...", "VelmarService durduruldu"}));
}

// The TCP hub failing to bind only gets logged, while the HTTP server failing to bind aborts the
// start.
TEST_F(ServiceHostTest, TakenPortsFailTheStartForHttpButNotForTheHub) {
    // Something else already listens on both ports.
    const int httpListener = socket(AF_INET, SOCK_STREAM, 0);
    const int tcpListener = socket(AF_INET, SOCK_STREAM, 0);
    // Binding to port 0 lets the kernel pick a free port, which getsockname then reads back.
    auto listenOn = [](int fd) {
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_ANY);
        bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        listen(fd, 1);
        socklen_t len = sizeof addr;
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
        return int(ntohs(addr.sin_port));
    };
    const int httpPort = listenOn(httpListener), tcpPort = listenOn(tcpListener);

    TConfigManager store(cfServer, app.string() + "/");
    TAppConfig config = TConfigManager::GetDefaultConfig();
    config.Server.Port = velmar::test::FreeTcpPort();
    // Only the hub gets the taken port; HTTP gets a free one.
    config.Server.TcpPort = tcpPort;
    config.Backup.Aktif = false;
    store.SetConfig(config);
    store.SaveConfig();
    ASSERT_EQ(Run({server, "/install", "/SILENT"}).ExitCode, 0);

    // The hub's port is taken: the service runs all the same.
    auto r = Run({VELMAR_SC_EXE, "start", "VelmarService"});
    ASSERT_EQ(r.ExitCode, 0) << r.Output << ServiceOutput();
    ASSERT_EQ(Run({VELMAR_SC_EXE, "stop", "VelmarService"}).ExitCode, 0);
    // The hub's error line is logged, yet the start still succeeds.
    const size_t hubError = Log().find("Bağlantı noktası zaten kullanımda");
    EXPECT_NE(hubError, std::string::npos) << Log();
    // The hub's start line and the service's start line are logged despite the error.
    EXPECT_TRUE(
        LogHasInOrder({"TCP Socket Server baslatildi - Port: " + std::to_string(tcpPort), "VelmarService baslatildi"}));

    // The HTTP port is taken: the start fails with both lines, and the service is not running.
    config.Server.Port = httpPort;
    // With the hub off, only the HTTP port conflict can fail this start.
    config.Server.TcpAktif = false;
    store.SetConfig(config);
    store.SaveConfig();
    r = Run({VELMAR_SC_EXE, "start", "VelmarService"});
    EXPECT_NE(r.ExitCode, 0);
    // A new registry object reads the state, and it must show the failed start left the service
    // stopped.
    EXPECT_EQ(platform::TBuiltinServiceControl(services).Query("VelmarService"), platform::TServiceState::Stopped);
    EXPECT_TRUE(LogHasInOrder(
        {"HTTP Server baslatilamadi: Address already in use", "VelmarService baslatilamadi: Address already in use"}));
    Run({server, "/uninstall", "/SILENT"});
    // The listeners are kept open until after the uninstall, so both ports stay taken for every
    // start above.
    close(httpListener);
    close(tcpListener);
}

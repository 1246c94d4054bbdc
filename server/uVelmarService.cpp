#include "server/uVelmarService.h"

#include "platform/uProgramPath.h"
#include "shared/uAscii.h"

#include "server/http/uHttpServer.h"
#include "server/hub/uTcpSocket.h"
#include "server/sync/uSyncEngine.h"
#include "server/uDatabase.h"
#include "shared/uConfig.h"
#include "shared/uLogger.h"

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <iostream>
#include <pthread.h>
#include <sys/resource.h>
#include <syslog.h>

namespace velmar {

TVelmarService::TVelmarService() = default;

TVelmarService::~TVelmarService() = default;

platform::TServiceRegistration TVelmarService::Registration(const std::string& binaryPath) {
    platform::TServiceRegistration r;
    r.Name = kServiceName;
    r.DisplayName = kDisplayName;
    r.BinaryPath = binaryPath;
    r.AutoStart = true;
    r.Account = "LocalSystem";
    r.AcceptStop = true;
    r.AcceptPauseContinue = false;
    // The shop database's service, when this machine has one: the service's first requests need it.
    r.StartAfter = {"VelmarDB"};
    return r;
}

void TVelmarService::ServiceCreate() {
    TConfigManager& config = GetConfigManager();
    config.SetOnWarning([](const std::string& message) { GetLogger().Warning(message); });
    config.SetOnReadError(
        [](const std::string& reason) { GetLogger().Error(std::string("sync-config.json okunamadi: ") + reason); });
    try {
        config.LoadConfig(); // a missing file is written with the defaults here
    } catch (const std::exception& e) {
        GetLogger().Error(std::string("sync-config.json yazilamadi: ") + e.what());
    }
    config.LoadState();
    GetLogger().Info("VelmarService olusturuldu");
}

void TVelmarService::ServiceStart(bool& Started) {
    TLogger& log = GetLogger();
    log.Info("VelmarService baslatiliyor...");
    try {
        // The settings loaded at creation; the file is not read again here.
        const TAppConfig config = GetConfigManager().Config();

        // Local database gateway: configured here, connected on first use.
        FDatabase = std::make_unique<TSyncDatabase>();
        FDatabase->Configure(config.Local);

        // HTTP API when Server.Aktif: a port that cannot be opened fails the start.
        if (config.Server.Aktif) {
            FHttpServer = std::make_unique<TVelmarHttpServer>();
            FHttpServer->Configure(FDatabase.get(), config.Server.Port);
            FHttpServer->Start();
        }

        // TCP hub when Server.TcpAktif: a port that cannot be opened is logged by the hub only.
        if (config.Server.TcpAktif) {
            GetTcpServer().Start(config.Server.TcpPort);
            log.Success("TCP Socket Server baslatildi - Port: " + std::to_string(config.Server.TcpPort));
        }

        // Sync engine thread, created last.
        FSyncEngine = std::make_unique<TSyncEngine>();
        FSyncEngine->Start();

        Started = true;
        log.Success("VelmarService baslatildi");
        log.Info("  HTTP API Port: " + std::to_string(config.Server.Port));
        if (config.Server.TcpAktif) log.Info("  TCP Socket Port: " + std::to_string(config.Server.TcpPort));
    } catch (const std::exception& e) {
        log.Error(std::string("VelmarService baslatilamadi: ") + e.what());
        Started = false;
    }
}

void TVelmarService::ServiceStop(bool& Stopped) {
    TLogger& log = GetLogger();
    log.Info("VelmarService durduruluyor...");
    try {
        // Threads come down first: sync engine (awaited), then the hub, the HTTP API, and last the
        // gateway that the HTTP workers use.
        if (FSyncEngine) {
            FSyncEngine->StopSync();
            FSyncEngine.reset(); // waits for its thread to end
        }
        if (GetTcpServer().Running()) GetTcpServer().Stop(); // the hub itself lives until the process ends
        if (FHttpServer) {
            FHttpServer->Stop();
            FHttpServer.reset();
        }
        if (FDatabase) {
            FDatabase->Disconnect();
            FDatabase.reset();
        }
    } catch (const std::exception& e) {
        log.Error(std::string("VelmarService durdurma hatasi: ") + e.what());
    } catch (...) {
        log.Error("VelmarService durdurma hatasi: bilinmeyen hata"); // the stop lines are written all the same
    }
    Stopped = true;
    log.Info("VelmarService durduruldu");
}

namespace {

struct TSwitches {
    bool Install = false;
    bool Uninstall = false;
    bool Silent = false;
};

// "INSTALL", "UNINSTALL" and "SILENT", each with a leading "/" or "-", in any letter case.
TSwitches ParseSwitches(int argc, char** argv) {
    TSwitches s;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg.size() < 2 || (arg[0] != '/' && arg[0] != '-')) continue;
        const std::string word = AsciiLower(arg.substr(1));
        if (word == "install")
            s.Install = true;
        else if (word == "uninstall")
            s.Uninstall = true;
        else if (word == "silent")
            s.Silent = true;
    }
    return s;
}

int Install(bool install, bool silent) {
    const auto control = platform::OpenServiceControl();
    try {
        if (install)
            control->Install(TVelmarService::Registration(platform::ProgramPath().string()));
        else
            control->Remove(TVelmarService::kServiceName);
    } catch (const platform::TServiceError& e) {
        std::cerr << "Service failed on " << (install ? "install" : "uninstall") << ": " << TVelmarService::kDisplayName
                  << ": " << e.what() << std::endl;
        return 1;
    }
    if (!silent)
        std::cout << (install ? "Service installed successfully" : "Service uninstalled successfully") << std::endl;
    return 0;
}

// Runs the started module until the service layer asks it to stop (SIGTERM; SIGINT too, for a
// console run under a debugger; SIGHUP and SIGQUIT, whose default would end the process without its
// stop sequence).
int RunService(TVelmarService& service, platform::TServiceStatusReporter& reporter, const sigset_t& stopSignals) {
    reporter.Report(platform::TServiceState::StartPending);
    bool started = false;
    service.ServiceStart(started);
    if (!started) {
        reporter.Report(platform::TServiceState::Stopped);
        return 1;
    }
    reporter.Report(platform::TServiceState::Running);
    int sig = 0;
    while (sigwait(&stopSignals, &sig) != 0) {
    }
    reporter.Report(platform::TServiceState::StopPending);
    bool stopped = false;
    service.ServiceStop(stopped);
    reporter.Report(platform::TServiceState::Stopped);
    return 0;
}

} // namespace

int VelmarServerMain(int argc, char** argv) {
    // Stop signals are taken by sigwait on this thread only: every thread created later inherits the
    // blocked mask. A peer closing a socket must not kill the process either.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGHUP);
    sigaddset(&stopSignals, SIGQUIT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
    // Memory freed after a burst of large requests must go back to the system (see the function).
    LimitHeapRetention();
    // Thousands of hub clients and idle keep-alive connections need more descriptors than the usual
    // soft limit of 1024: take what the hard limit allows.
    rlimit files{};
    if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        setrlimit(RLIMIT_NOFILE, &files);
    }

    const TSwitches switches = ParseSwitches(argc, argv);
    TVelmarService service;
    service.ServiceCreate(); // in every launch mode

    if (switches.Install || switches.Uninstall) return Install(switches.Install, switches.Silent);

    const auto reporter = platform::TServiceStatusReporter::Attach(TVelmarService::kServiceName);
    if (!reporter) {
        const char* text = "The service process could not connect to the service controller.";
        openlog("VelmarServer", LOG_PID, LOG_DAEMON);
        syslog(LOG_ERR, "%s: %s", TVelmarService::kServiceName, text);
        closelog();
        std::cerr << "VelmarServer: " << text << " (1063)\n"
                  << "Install it with \"/install\" and start it with: velmarsc start " << TVelmarService::kServiceName
                  << std::endl;
        return 1;
    }
    return RunService(service, *reporter, stopSignals);
}

} // namespace velmar

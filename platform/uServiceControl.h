#pragma once
// Service control: registration, removal, start, stop and state of a background service.
//
// Two forms behind one interface. With systemd running, a unit file and `systemctl`. Otherwise our own
// registry and launcher: one registration file per service in a state folder; start spawns the
// registered program detached, with the service name and the folder in its environment; the service
// reports its own state (start pending, running, stop pending, stopped) and pid there; stop sends SIGTERM.
//
// Errors carry the numbers that Windows' service control manager uses, so tools and windows can show
// the familiar codes.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace velmar::platform {

// The service's current state, numbered as Windows numbers it; NotInstalled also stands for a state
// that cannot be read.
enum class TServiceState : int {
    NotInstalled = -1,
    Stopped = 1,
    StartPending = 2,
    StopPending = 3,
    Running = 4,
    ContinuePending = 5,
    PausePending = 6,
    Paused = 7,
};

// "STOPPED", "RUNNING", ... as `sc query` prints them.
const char* ServiceStateName(TServiceState state);

// Windows error numbers of the service control manager.
enum TServiceErrorCode : int {
    secAccessDenied = 5,
    secInvalidParameter = 87,
    secNoTimelyResponse = 1053,
    secAlreadyRunning = 1056,
    secDoesNotExist = 1060,
    secNotActive = 1062,
    secAlreadyExists = 1073,
};

class TServiceError : public std::runtime_error {
public:
    TServiceError(int code, const std::string& message) : std::runtime_error(message), FCode(code) {}
    int Code() const { return FCode; }
    // Windows' own text for the error number ("The specified service does not exist as an installed service.").
    static std::string SystemText(int code);

private:
    int FCode;
};

struct TServiceRegistration {
    std::string Name;
    std::string DisplayName;
    std::string BinaryPath;
    bool AutoStart = true;
    std::string Account = "LocalSystem";
    bool AcceptStop = true;
    bool AcceptPauseContinue = false;
    // Arguments after the program (a program that needs options to run as a service, like mariadbd).
    std::vector<std::string> Arguments{};
    // Whether the program tells the service manager its state (TServiceStatusReporter, or sd_notify under
    // systemd). The built-in launcher counts one that does not as running once it has started.
    bool ReportsState = true;
    // Services this one starts after when both start together (boot); an ordering, not a dependency.
    std::vector<std::string> StartAfter{};
};

class TServiceControl {
public:
    virtual ~TServiceControl() = default;
    // Throws TServiceError(1073) when the name is taken.
    virtual void Install(const TServiceRegistration& registration) = 0;
    // Throws TServiceError(1060) when it is not installed.
    virtual void Remove(const std::string& name) = 0;
    // Asks for a start and returns while it is pending. 1060 not installed, 1056 already running.
    virtual void Start(const std::string& name) = 0;
    // Asks for a stop and returns while it is pending. 1060 not installed, 1062 not running.
    virtual void Stop(const std::string& name) = 0;
    virtual TServiceState Query(const std::string& name) = 0;
    virtual std::optional<TServiceRegistration> Registration(const std::string& name) = 0;

    // Polls Query until it gives one of `states` or `timeout` passes; returns the last state read.
    TServiceState WaitFor(const std::string& name, const std::vector<TServiceState>& states,
                          std::chrono::milliseconds timeout);
};

// True when systemd manages this machine (/run/systemd/system exists) and VELMAR_SERVICE_BACKEND does
// not ask for "builtin".
bool SystemdRunning();

// The form that fits this machine.
std::unique_ptr<TServiceControl> OpenServiceControl();

// Folder of the built-in registry: $VELMAR_SERVICE_DIR, else /var/lib/velmar/services for root, else
// $XDG_STATE_HOME/velmar/services (~/.local/state/...).
std::filesystem::path DefaultServiceStateDir();

// The machine's locale settings as a service gets them: the LANG, LANGUAGE and LC_* assignments of
// /etc/default/locale (or $VELMAR_LOCALE_FILE), "NAME=value" each; none when the file is missing.
std::vector<std::string> SystemLocaleEnvironment();

class TBuiltinServiceControl final : public TServiceControl {
public:
    explicit TBuiltinServiceControl(std::filesystem::path stateDir = DefaultServiceStateDir());
    void Install(const TServiceRegistration& registration) override;
    void Remove(const std::string& name) override;
    void Start(const std::string& name) override;
    void Stop(const std::string& name) override;
    TServiceState Query(const std::string& name) override;
    std::optional<TServiceRegistration> Registration(const std::string& name) override;

private:
    std::filesystem::path FStateDir;
    std::filesystem::path RegistrationPath(const std::string& name) const;
};

// Runs a command and gives its exit code; standard output into `output`. Injected in tests.
using TCommandRunner = std::function<int(const std::vector<std::string>& argv, std::string& output)>;

class TSystemdServiceControl final : public TServiceControl {
public:
    explicit TSystemdServiceControl(std::filesystem::path unitDir = "/etc/systemd/system",
                                    TCommandRunner runner = nullptr);
    void Install(const TServiceRegistration& registration) override;
    void Remove(const std::string& name) override;
    void Start(const std::string& name) override;
    void Stop(const std::string& name) override;
    TServiceState Query(const std::string& name) override;
    std::optional<TServiceRegistration> Registration(const std::string& name) override;

    // The unit file written for a registration.
    static std::string UnitFileText(const TServiceRegistration& registration);

private:
    std::filesystem::path FUnitDir;
    TCommandRunner FRunner;
    int Run(const std::vector<std::string>& argv, std::string& output);
    void Systemctl(const std::vector<std::string>& args);
};

// The running service's side of the built-in launcher or systemd: tells the service manager its state.
class TServiceStatusReporter {
public:
    virtual ~TServiceStatusReporter() = default;
    virtual void Report(TServiceState state) = 0;

    // The reporter for service `name` when this process was launched by a service manager as that
    // service; nullptr for a plain launch.
    static std::unique_ptr<TServiceStatusReporter> Attach(const std::string& name);
};

} // namespace velmar::platform

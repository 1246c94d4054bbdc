#pragma once
// VelmarUninstall's procedure without a window: ends the installation's programs, removes the services
// VelmarService and VelmarDB, the firewall rules, the menu entries and desktop files, the installation
// record, and leaves a clean-up script that deletes the installation's files once the program has ended.
//
// Everything that reaches the machine goes through a seam, so tests run the whole procedure on a scratch
// tree: commands (argument vectors, never a shell) through the command runner, pauses and the time through
// the clock, every absolute path (/proc too) below the file-system root, environment and home folders
// through their lookups, and the clean-up script's start through the detached starter.
//
// Thread safety: one RunUninstall at a time per engine; the callbacks are called on the thread that runs it.
#include "shared/uClock.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace velmar::uninstaller {

class EUninstallError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// How one command ended.
struct TCommandResult {
    enum class TKind { Exited, NotStarted, TimedOut };
    TKind Kind = TKind::Exited;
    int ExitCode = 0;   // when Exited
    std::string Reason; // when NotStarted: why
    std::string Output; // standard output, for the read-only queries that need it (ufw's rule list)
};

// Runs `argv` in `workingDirectory` (the current one when empty) for at most `timeout`; a program still
// running then is ended with its process group.
using TCommandRunner = std::function<TCommandResult(
    const std::vector<std::string>& argv, std::chrono::milliseconds timeout, const std::string& workingDirectory)>;
// Starts `argv` detached (a new session, no terminal, folder "/") and returns at once; throws when it
// cannot start.
using TDetachedStarter = std::function<void(const std::vector<std::string>& argv)>;

struct TUninstallSeams {
    TCommandRunner Runner;
    TClock* Clock = nullptr;
    // Every absolute path the engine reads or deletes is taken below this folder ("/" on the machine).
    std::filesystem::path Root = "/";
    TDetachedStarter StartDetached;
    // The environment ($TMPDIR, $HOME, $SUDO_UID, $PKEXEC_UID, $VELMAR_APPLICATIONS_DIR, ...); "" when unset.
    std::function<std::string(const std::string& name)> GetEnv;
    // The home folder of a user id; "" when unknown.
    std::function<std::string(unsigned uid)> HomeOf;
};

// The seams of this machine: RunProcess, the system clock, "/", a detached /bin/sh, the real environment.
TUninstallSeams MachineSeams();

// Deletion mode: all when LDeleteAll; else database when LDeleteData; else program only.
enum class TDeleteMode { Program, Database, All };

struct TUninstallInput {
    std::string LInstallDir; // without a trailing "/"
    bool LDeleteData = false;
    bool LDeleteAll = false;
    bool KeepBackups = true; // DB_Backups stays in every mode
};

TDeleteMode DeleteModeOf(const TUninstallInput& input);

enum class TOutcome { Success, Warnings, Failure };

struct TUninstallResult {
    TOutcome Outcome = TOutcome::Failure;
    std::vector<std::string> Warnings; // what is left: a service, a running process
    std::string Error;                 // the message of the failure
    std::string ScriptPath;            // the clean-up script written in step 6
    bool KeptBackups = false;          // a DB_Backups folder stays that the mode would have deleted
};

// A running process of the installation.
struct TProcessInfo {
    int Pid = 0;
    std::string Path; // its program, " (deleted)" cut
    bool operator==(const TProcessInfo&) const = default;
};

// Names and places the uninstaller removes, as the installer writes them.
inline constexpr const char* kServerServiceName = "VelmarService";
inline constexpr const char* kDbServiceName = "VelmarDB";
inline constexpr const char* kRecordName = "VelmarPay";

// Whether `path` is `folder` or lies below it; both normalised, "/opt/VelmarPay2" is not inside
// "/opt/VelmarPay".
bool IsInside(const std::string& path, const std::string& folder);

// A text as one word of the shell: in single quotes, each quote written as '\''.
std::string ShellQuote(const std::string& text);

class TUninstallEngine {
public:
    explicit TUninstallEngine(TUninstallSeams seams);

    void SetOnLog(std::function<void(const std::string& text)> onLog) { FOnLog = std::move(onLog); }
    void SetOnStep(std::function<void(int step, const std::string& text)> onStep) { FOnStep = std::move(onStep); }

    // The installation folder: the folder of /proc/self/exe below the root.
    std::string InstallDirOfProgram() const;
    // Why `installDir` cannot be removed ("" when it can): it must hold VelmarServis/ and be neither "/",
    // a system folder nor a home folder.
    std::string InstallDirProblem(const std::string& installDir) const;

    // The six steps. Never throws: an error that escapes a step ends the run as a failure, logged.
    TUninstallResult RunUninstall(const TUninstallInput& input);

    // What a run would do, read-only: services, processes, files and the fate of each top-level entry.
    std::vector<std::string> DryRun(const TUninstallInput& input);

    // The processes of the installation whose program is named `name` (for mariadbd: whose options name
    // the installation's my.cnf or Data folder).
    std::vector<TProcessInfo> ProcessesOf(const std::string& installDir, const std::string& name) const;
    // The clean-up script's lines for a mode, without the file. With `keepServiceTool` (a service could
    // not be deleted), VelmarServis/velmarsc stays, so the command the warning names can still be run.
    std::vector<std::string> CleanupLines(const TUninstallInput& input, bool keepServiceTool = false) const;
    // Writes the script (0700, never through a link, a fresh name); returns its path.
    std::string WriteCleanupScript(const std::vector<std::string>& lines) const;
    // Menu entries and desktop files that the run removes (paths as the machine sees them).
    std::vector<std::string> FilesToRemove() const;

private:
    TUninstallSeams FSeams;
    std::function<void(const std::string&)> FOnLog;
    std::function<void(int, const std::string&)> FOnStep;
    std::vector<std::string> FWarnings;
    bool FServiceLeft = false; // a service could not be deleted in this run

    std::filesystem::path Real(const std::string& path) const; // a machine path below the root
    std::string Env(const std::string& name) const;
    std::string HomeOfUid(const std::string& uid) const;
    void Log(const std::string& text);
    void Step(int step, const std::string& text);
    int RunCmd(const std::vector<std::string>& argv, int timeoutMs);
    int RunExe(const std::string& path, const std::vector<std::string>& arguments, int timeoutMs);
    std::optional<TCommandResult> Query(const std::vector<std::string>& argv, int timeoutMs);
    void Sleep(int ms);
    bool IsProcessRunning(const std::string& installDir, const std::string& name) const;
    bool KillProcesses(const std::string& installDir, const std::string& name);
    std::string Velmarsc(const std::string& installDir) const;
    void RemoveService(const std::string& installDir, const std::string& service, const std::string& shownAs,
                       const std::string& process);
    void RemoveFirewallRules();
    std::vector<std::string> DesktopFiles() const;
    std::string ApplicationsDir() const;
    std::string PolkitActionsDir() const;
    std::string InstallationsDir() const;
    std::string UserDesktopDir() const;
    void NoteRunning(const std::string& installDir, const std::string& name);
};

} // namespace velmar::uninstaller

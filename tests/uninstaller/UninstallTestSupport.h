#pragma once
// A machine in a scratch folder for the uninstaller: an installation under /opt/VelmarPay, a /proc whose
// processes the test places, menu entries, a record and a desktop, and seams that record every command,
// pause and detached start instead of doing them.
#include "tests/support/TestSupport.h"
#include "uninstaller/uUninstallEngine.h"

#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace velmar::test {

// A clock that never waits: each pause is recorded and moves the time on.
class TRecordingClock final : public TClock {
public:
    explicit TRecordingClock(TDateTime now) : FNow(now) {}
    TDateTime Now() const override;
    bool WaitFor(TEvent& event, std::chrono::milliseconds timeout) override;
    std::vector<int> Sleeps() const;
    int TotalSleep() const;

private:
    mutable std::mutex FLock;
    TDateTime FNow;
    std::vector<int> FSleeps;
};

struct TRecordedCommand {
    std::vector<std::string> Argv;
    int TimeoutMs = 0;
    std::string WorkingDirectory;
};

class TFakeMachine {
public:
    TFakeMachine();

    TempDir Temp;
    std::filesystem::path Root;
    const std::string Dir = "/opt/VelmarPay";
    TRecordingClock Clock;
    std::map<std::string, std::string> Env;
    std::map<unsigned, std::string> Homes;
    // Answers a command before the defaults do; nullopt leaves it to them. Defaults: velmarsc query exits 2
    // (not installed), every other velmarsc and VelmarServer exit 0, kill exits 0 and ends the processes
    // named (unless KillEnds is false), ufw and firewall-cmd are not installed.
    std::function<std::optional<uninstaller::TCommandResult>(const std::vector<std::string>& argv)> Answer;
    bool KillEnds = true;
    // Makes StartDetached fail.
    bool StartFails = false;

    // The scratch path of a machine path.
    std::filesystem::path Path(const std::string& machinePath) const;
    void MakeFolder(const std::string& machinePath) const;
    void MakeFile(const std::string& machinePath, const std::string& text = "x") const;
    void MakeLink(const std::string& machinePath, const std::string& target) const;
    bool Exists(const std::string& machinePath) const;

    // The installation: VelmarServis (velmarsc, VelmarServer unless told), the programs, Data, mariadb,
    // DB_Backups; the uninstaller as /proc/self/exe; menu entries, record and a desktop for user 1000.
    void MakeInstallation(bool withServer = true);
    void AddProcess(int pid, const std::string& exe, const std::vector<std::string>& args = {}, int parent = 1);
    void RemoveProcess(int pid);

    uninstaller::TUninstallSeams Seams();

    std::vector<TRecordedCommand> Commands() const;
    // The commands as "timeout: argv..." lines.
    std::vector<std::string> CommandLines() const;
    std::vector<std::vector<std::string>> Started() const;

private:
    mutable std::mutex FLock;
    std::vector<TRecordedCommand> FCommands;
    std::vector<std::vector<std::string>> FStarted;

    uninstaller::TCommandResult Run(const std::vector<std::string>& argv, int timeoutMs, const std::string& folder);
};

// Collects the engine's log lines and steps.
struct TEngineLog {
    std::vector<std::string> Lines;
    std::vector<std::pair<int, std::string>> Steps;
    void Attach(uninstaller::TUninstallEngine& engine);
    bool Has(const std::string& line) const;
    int Count(const std::string& line) const;
};

} // namespace velmar::test

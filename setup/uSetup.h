#pragma once
// velmar-setup's work: installs VelmarPay on this PC step by step (programs, machine key, group and
// permissions, settings, the shop database as the service VelmarDB, VelmarService, firewall, menu
// entries, the installation record) and tells the state of an installation. Every step logs a Turkish
// line; a failed step stops the run and the log lists what was already done.
#include "setup/uSetupTexts.h"

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace velmar {
class TLogger;
}

namespace velmar::setup {

struct TSetupOptions {
    std::filesystem::path Prefix;
    // The unpacked setup file whose programs are laid into Prefix; none for a run inside an installation.
    std::optional<std::filesystem::path> Source;
    // The shop database's port; the local port of sync-config.json when not given.
    std::optional<int> DbPort;
    std::string Version;
};

class TSetup {
public:
    TSetup(TSetupOptions options, TLogger& log);

    // Exit status: 0 installed, 1 a step failed (its reason and the steps done are logged).
    int Install();

private:
    TSetupOptions FOptions;
    TInstallLayout FLayout;
    TLogger& FLog;
    std::vector<std::string> FDone;
    bool FProgramsUpdated = false;
    bool FMyCnfChanged = false;
    unsigned FGroupId = 0;
    int FDbPort = 0;
    int FHttpPort = 0;
    int FTcpPort = 0;
    std::string FDbUser;
    std::string FDbPassword;
    std::string FDbName;
    std::vector<std::string> FFirewalls;
    std::vector<std::string> FMenuEntries;

    void CheckRecord();
    void CopyPrograms();
    void EnsureMachineKey();
    void EnsureGroup();
    void SetPermissions();
    void LoadSettings();
    void PrepareDatabase();
    void StartDatabase();
    void SetUpDatabaseAccounts();
    void InstallServerService();
    void OpenFirewall();
    void WritePolkitActions();
    void WriteMenuEntries();
    void WriteRecord();
};

// Prints the installation (the record's, else the one at `prefix`), both services' states, the ports and
// the firewall. 0 when both services run, else 1.
int PrintStatus(const std::filesystem::path& prefix, std::ostream& out);

// The firewalls that guard this machine now: ufw when active, firewalld when running.
std::vector<TFirewall> ActiveFirewalls();

} // namespace velmar::setup

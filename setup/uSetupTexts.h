#pragma once
// What the installer writes and runs, as plain texts and argument vectors without side effects: the
// installation's layout, the shop database's option file, the menu entries, the firewall commands and the
// installation record.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmar::setup {

// The installation's folders and files below its prefix (the cmake --install tree).
struct TInstallLayout {
    std::filesystem::path Prefix;

    std::filesystem::path ServerDir() const { return Prefix / "VelmarServis"; }
    std::filesystem::path DataDir() const { return Prefix / "Data"; }
    std::filesystem::path MariadbDir() const { return Prefix / "mariadb"; }
    std::filesystem::path MyCnf() const { return MariadbDir() / "my.cnf"; }
    // Socket and pid file of the shop database, in a folder its user (mysql) owns.
    std::filesystem::path RunDir() const { return MariadbDir() / "run"; }
    std::filesystem::path Socket() const { return RunDir() / "mariadbd.sock"; }
    std::filesystem::path PidFile() const { return RunDir() / "mariadbd.pid"; }
    std::filesystem::path ErrorLog() const { return DataDir() / "mariadbd.err"; }
    std::filesystem::path LogDir() const { return ServerDir() / "logs"; }
    // Hashes of the label templates as installed, so an update can tell a shop's edits from ours.
    std::filesystem::path TemplateManifest() const { return ServerDir() / "etiket-sablonlari.sha256"; }
};

// Why a prefix cannot hold an installation (relative, a system folder, control characters); empty when
// it can. The uninstaller empties the folder later: it must never be "/", "/usr" or a home.
std::string PrefixProblem(const std::filesystem::path& prefix);

// mariadb/my.cnf: the shop database on 127.0.0.1:`port` with its data in Data/, run as mysql.
std::string MyCnfText(const TInstallLayout& layout, int port);

// The service of the shop database as registered: Debian's mariadbd with the installation's option file.
inline constexpr const char* kDbServiceName = "VelmarDB";
inline constexpr const char* kDbServiceDisplayName = "VelmarPay Database";
std::vector<std::string> DbServiceArguments(const TInstallLayout& layout);

// A menu entry of /usr/share/applications and the program it starts (relative to the prefix).
struct TMenuEntry {
    std::string FileName;
    std::string Program;
    std::string Name;
    std::string Comment;
    std::string Categories;
    bool Elevated = false; // started through pkexec
};
const std::vector<TMenuEntry>& MenuEntries();
std::string DesktopEntryText(const TMenuEntry& entry, const TInstallLayout& layout);

// The polkit action that lets pkexec run one installed program with the desktop's display (allow_gui),
// for the menu entries started through pkexec.
struct TPolkitAction {
    std::string FileName; // in polkit's actions folder
    std::string Id;
    std::string Program; // relative to the prefix
    std::string Description;
    std::string Message;
};
const std::vector<TPolkitAction>& PolkitActions();
std::string PolkitActionText(const TPolkitAction& action, const TInstallLayout& layout);

// The firewall rules: "VelmarDB" for the database port, "VelmarSync" for the HTTP API and the hub.
enum class TFirewall { None, Ufw, Firewalld };
struct TFirewallRule {
    std::string Name;    // ufw comment
    std::string Service; // firewalld service
    std::vector<int> Ports;
};
std::vector<TFirewallRule> FirewallRules(int dbPort, int httpPort, int tcpPort);
// What a firewall already holds: for firewalld, each service that exists with its ports ("3307/tcp"); for
// ufw, its `ufw status numbered` listing.
struct TFirewallState {
    std::map<std::string, std::vector<std::string>> FirewalldServicePorts;
    std::string UfwNumbered;
};
// The commands that make the firewall open `rules` and nothing else under their names: rules and ports
// left by an earlier setup with other ports are removed, services that exist are not created again.
std::vector<std::vector<std::string>> FirewallCommands(TFirewall firewall, const std::vector<TFirewallRule>& rules,
                                                       const TFirewallState& state = {});
const char* FirewallName(TFirewall firewall);

// The record of the installation (/var/lib/velmar/installations/VelmarPay): "Key=value" lines.
struct TInstallRecord {
    std::string Version;
    std::filesystem::path Prefix;
    int DbPort = 0;
    std::string Firewall;                 // "ufw", "firewalld" or "yok"
    std::vector<std::string> MenuEntries; // file names in the applications folder
    bool operator==(const TInstallRecord&) const = default;
};
std::string RecordText(const TInstallRecord& record);
std::optional<TInstallRecord> ParseRecord(std::string_view text);

// Folders the tests redirect: $VELMAR_APPLICATIONS_DIR, else /usr/share/applications;
// $VELMAR_POLKIT_ACTIONS_DIR, else /usr/share/polkit-1/actions; and $VELMAR_INSTALLATIONS_DIR, else
// /var/lib/velmar/installations.
std::filesystem::path ApplicationsDir();
std::filesystem::path PolkitActionsDir();
std::filesystem::path InstallationsDir();
inline constexpr const char* kRecordName = "VelmarPay";

} // namespace velmar::setup

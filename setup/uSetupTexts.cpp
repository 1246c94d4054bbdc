/*
 * Builds, as strings and argument vectors, what the installer writes or runs: the prefix check,
 * the database option file and service arguments, menu entries, polkit actions, firewall commands
 * and the installation record. Each file text takes its paths from a TInstallLayout, so the menu
 * entry's Exec path and the polkit action's exec.path come from the same prefix and program.
 * FirewallRules feeds FirewallCommands together with a snapshot of what the firewall already
 * holds. ParseRecord reads the lines RecordText writes. The only side effect is reading three
 * environment variables for the target folders.
 */
#include "setup/uSetupTexts.h"

#include "platform/uClientOptions.h"
#include "platform/uFirewall.h"
#include "platform/uInstallFolder.h"

#include <algorithm>
#include <cstdlib>
#include <set>
#include <sstream>

namespace velmar::setup {

namespace fs = std::filesystem;

// Checks run in order and the first problem found is returned, so a relative path with control
// characters is reported as relative.
std::string PrefixProblem(const fs::path& prefix) {
    const std::string text = prefix.string();
    if (!prefix.is_absolute()) return "kurulum klasörü tam yol olmalı: " + text;
    for (const char c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return "kurulum klasörünün adında denetim karakteri var";
    // Walks the path's components, so "/opt/./velmar" and "/opt/x/../velmar" are rejected even
    // though they would resolve elsewhere.
    for (const auto& part : prefix)
        if (part == "." || part == "..") return "kurulum klasörü sade bir yol olmalı: " + text;
    // Trailing slashes are stripped so "/usr//" is compared as "/usr"; the size check keeps "/"
    // itself as "/" for IsSystemFolder.
    std::string plain = text;
    while (plain.size() > 1 && plain.back() == '/')
        plain.pop_back();
    // The uninstaller refuses to delete the same folders: whatever is installed can be removed again.
    if (platform::IsSystemFolder(plain)) return "kurulum klasörü bir sistem klasörü olamaz: " + plain;
    // Rejects a home folder itself, such as "/home/shop", while "/home/shop/velmar" passes because
    // its parent is "/home/shop".
    if (fs::path(plain).parent_path() == "/home") return "kurulum klasörü bir ev klasörü olamaz: " + plain;
    return {};
}

std::string MyCnfText(const TInstallLayout& layout, int port) {
    using platform::OptionFileValue;
    std::ostringstream out;
    out << "# The shop database (service VelmarDB), written by velmar-setup; a new setup run writes it again.\n"
        << "[mariadbd]\n"
        << "user=mysql\n"
        << "datadir=" << OptionFileValue(layout.DataDir().string()) << "\n"
        << "port=" << port << "\n"
        << "bind-address=127.0.0.1\n"
        << "socket=" << OptionFileValue(layout.Socket().string()) << "\n"
        << "pid-file=" << OptionFileValue(layout.PidFile().string()) << "\n"
        << "log-error=" << OptionFileValue(layout.ErrorLog().string()) << "\n"
        << "skip-name-resolve\n"
        << "character-set-server=utf8mb4\n"
        << "collation-server=utf8mb4_unicode_ci\n";
    return out.str();
}

// The service gets a single argument, so every setting the database uses comes from the option
// file that MyCnfText writes.
std::vector<std::string> DbServiceArguments(const TInstallLayout& layout) {
    return {"--defaults-file=" + layout.MyCnf().string()};
}

const std::vector<TMenuEntry>& MenuEntries() {
    // Built once on first call. The two Elevated entries name the same programs as the two
    // PolkitActions. The uninstaller's comment ends with ": " so DesktopEntryText appends the
    // prefix.
    static const std::vector<TMenuEntry> entries{
        {"VelmarManager.desktop", "VelmarServis/VelmarManager", "VelmarManager",
         "VelmarPay servisini ve ayarlarını yönetir", "Office;", true},
        {"VelmarBackup.desktop", "VelmarBackup", "VelmarBackup", "VelmarPay veritabanını yedekler ve geri yükler",
         "Office;", false},
        {"Dedidu.desktop", "Dedidu", "Dedidu", "VelmarPay etiketlerini yazdırır", "Office;", false},
        {"VelmarUninstall.desktop", "VelmarUninstall", "VelmarPay Kaldır",
         "VelmarPay'i bu bilgisayardan kaldırır: ", "System;", true},
    };
    return entries;
}

namespace {

// A value of a desktop entry's string type: a backslash is escaped.
std::string DesktopString(std::string_view text) {
    // Only the backslash is escaped: a\b becomes a\\b.
    std::string out;
    for (const char c : text) {
        if (c == '\\') out += '\\';
        out += c;
    }
    return out;
}

// One argument of an Exec key: quoted, with the characters the key reserves escaped, then escaped again as
// a string value; a per cent sign is doubled so it is no field code.
std::string DesktopExecWord(std::string_view word) {
    // Traced for /opt/a$b: quoting gives "/opt/a\$b", and DesktopString then doubles the backslash
    // to "/opt/a\\$b". A per cent sign turns into %% and is never preceded by a backslash.
    std::string quoted = "\"";
    for (const char c : word) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        if (c == '%') quoted += '%';
        quoted += c;
    }
    return DesktopString(quoted + "\"");
}

} // namespace

std::string DesktopEntryText(const TMenuEntry& entry, const TInstallLayout& layout) {
    // The absolute program path; the Path key below is its folder, so each program starts in its
    // own directory.
    const std::string program = (layout.Prefix / entry.Program).string();
    std::string comment = entry.Comment;
    // Only a comment ending in ": " is extended, for example "… kaldırır: /opt/velmar".
    if (comment.ends_with(": ")) comment += layout.Prefix.string(); // the uninstaller names its folder
    std::ostringstream out;
    out << "[Desktop Entry]\n"
        << "Type=Application\n"
        << "Version=1.0\n"
        << "Name=" << DesktopString(entry.Name) << "\n"
        << "Comment=" << DesktopString(comment) << "\n"
        << "Exec=" << (entry.Elevated ? "pkexec " : "") << DesktopExecWord(program) << "\n"
        << "Path=" << DesktopString(fs::path(program).parent_path().string()) << "\n"
        << "Terminal=false\n"
        << "Categories=" << entry.Categories << "\n";
    return out.str();
}

const std::vector<TPolkitAction>& PolkitActions() {
    static const std::vector<TPolkitAction> actions{
        {"org.velmarpay.manager.policy", "org.velmarpay.manager", "VelmarServis/VelmarManager",
         "VelmarServer Manager'ı çalıştır", "VelmarServer'ı yönetmek için yönetici doğrulaması gerekiyor"},
        {"org.velmarpay.uninstall.policy", "org.velmarpay.uninstall", "VelmarUninstall", "VelmarPay'i kaldır",
         "VelmarPay'i kaldırmak için yönetici doğrulaması gerekiyor"},
    };
    return actions;
}

namespace {

// Only four characters are replaced; the apostrophe is left as it is, and the attribute values
// this file writes are all in double quotes.
std::string XmlText(std::string_view text) {
    std::string out;
    for (const char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

} // namespace

// Every action asks for an administrator password; auth_admin_keep lets an active session reuse it
// for a short while.
std::string PolkitActionText(const TPolkitAction& action, const TInstallLayout& layout) {
    std::ostringstream out;
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        << "<!DOCTYPE policyconfig PUBLIC \"-//freedesktop//DTD PolicyKit Policy Configuration 1.0//EN\"\n"
        << "  \"http://www.freedesktop.org/standards/PolicyKit/1/policyconfig.dtd\">\n"
        << "<policyconfig>\n"
        << "  <vendor>VelmarPay</vendor>\n"
        << "  <action id=\"" << XmlText(action.Id) << "\">\n"
        << "    <description>" << XmlText(action.Description) << "</description>\n"
        << "    <message>" << XmlText(action.Message) << "</message>\n"
        << "    <defaults>\n"
        << "      <allow_any>auth_admin</allow_any>\n"
        << "      <allow_inactive>auth_admin</allow_inactive>\n"
        << "      <allow_active>auth_admin_keep</allow_active>\n"
        << "    </defaults>\n"
        << "    <annotate key=\"org.freedesktop.policykit.exec.path\">"
        << XmlText((layout.Prefix / action.Program).string()) << "</annotate>\n"
        << "    <annotate key=\"org.freedesktop.policykit.exec.allow_gui\">true</annotate>\n"
        << "  </action>\n"
        << "</policyconfig>\n";
    return out.str();
}

// Example: httpPort 8080 and tcpPort 9000 give VelmarSync ports {8080, 9000}; with both at 8080
// the port is listed once. VelmarDB is always the first rule.
std::vector<TFirewallRule> FirewallRules(int dbPort, int httpPort, int tcpPort) {
    std::vector<int> sync{httpPort};
    if (tcpPort != httpPort) sync.push_back(tcpPort);
    return {{"VelmarDB", "velmardb", {dbPort}}, {"VelmarSync", "velmarsync", sync}};
}

std::vector<std::vector<std::string>> FirewallCommands(TFirewall firewall, const std::vector<TFirewallRule>& rules,
                                                       const TFirewallState& state) {
    std::vector<std::vector<std::string>> commands;
    if (firewall == TFirewall::Ufw) {
        // The earlier rules go first, highest number first: ports no longer used are closed again.
        std::set<std::string> names;
        for (const auto& rule : rules)
            names.insert(rule.Name);
        // ufw renumbers the remaining rules after each delete, so numbers must be removed from the
        // highest down to stay valid.
        for (const int number : platform::UfwRulesCommented(state.UfwNumbered, names))
            commands.push_back({"ufw", "--force", "delete", std::to_string(number)});
    }
    for (const auto& rule : rules) {
        // Ports are joined with commas, such as "8080,9000", which ufw takes as a single port
        // list.
        std::string ports;
        for (const int port : rule.Ports)
            ports += (ports.empty() ? "" : ",") + std::to_string(port);
        if (firewall == TFirewall::Ufw) {
            commands.push_back(
                {"ufw", "allow", "proto", "tcp", "from", "any", "to", "any", "port", ports, "comment", rule.Name});
        } else if (firewall == TFirewall::Firewalld) {
            const std::string service = "--service=" + rule.Service;
            // A service missing from the snapshot is created first; one that exists keeps its
            // ports and is only corrected by the remove and add steps below.
            const auto existing = state.FirewalldServicePorts.find(rule.Service);
            const std::vector<std::string> had =
                existing == state.FirewalldServicePorts.end() ? std::vector<std::string>{} : existing->second;
            std::vector<std::string> wanted;
            for (const int port : rule.Ports)
                wanted.push_back(std::to_string(port) + "/tcp");
            if (existing == state.FirewalldServicePorts.end())
                commands.push_back({"firewall-cmd", "--permanent", "--new-service=" + rule.Service});
            commands.push_back({"firewall-cmd", "--permanent", service, "--set-short=" + rule.Name});
            // Example: had {"3306/tcp"}, wanted {"3307/tcp"} gives --remove-port=3306/tcp followed
            // by --add-port=3307/tcp; ports present on both sides are left untouched.
            for (const auto& port : had)
                if (std::find(wanted.begin(), wanted.end(), port) == wanted.end())
                    commands.push_back({"firewall-cmd", "--permanent", service, "--remove-port=" + port});
            for (const auto& port : wanted)
                if (std::find(had.begin(), had.end(), port) == had.end())
                    commands.push_back({"firewall-cmd", "--permanent", service, "--add-port=" + port});
            commands.push_back({"firewall-cmd", "--permanent", "--add-service=" + rule.Service});
        }
    }
    // Every firewalld command is --permanent, so a reload is needed for the running firewall to
    // use them. For TFirewall::None no command is produced.
    if (firewall == TFirewall::Firewalld && !rules.empty()) commands.push_back({"firewall-cmd", "--reload"});
    return commands;
}

// Writes the name that the record's Firewall key holds; None and any other value give "yok".
const char* FirewallName(TFirewall firewall) {
    switch (firewall) {
    case TFirewall::Ufw:
        return "ufw";
    case TFirewall::Firewalld:
        return "firewalld";
    case TFirewall::None:
        break;
    }
    return "yok";
}

std::string RecordText(const TInstallRecord& record) {
    std::ostringstream out;
    out << "Name=VelmarPay\n"
        << "Version=" << record.Version << "\n"
        << "Prefix=" << record.Prefix.string() << "\n"
        << "DbPort=" << record.DbPort << "\n"
        << "Firewall=" << record.Firewall << "\n"
        << "MenuEntries=";
    // Each name is followed by ';', for example "a.desktop;b.desktop;", which ParseRecord splits
    // again, skipping the empty piece.
    for (const auto& entry : record.MenuEntries)
        out << entry << ";";
    out << "\n";
    return out.str();
}

// Splits each line at its first '=', so a value may contain '='. Lines without '=' and unknown
// keys such as Name are skipped. A repeated key overwrites the earlier value, except MenuEntries,
// which appends.
std::optional<TInstallRecord> ParseRecord(std::string_view text) {
    TInstallRecord record;
    std::istringstream in{std::string(text)};
    std::string line;
    while (std::getline(in, line)) {
        const auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
        if (key == "Version")
            record.Version = value;
        else if (key == "Prefix")
            record.Prefix = value;
        else if (key == "DbPort")
            record.DbPort = std::atoi(value.c_str());
        else if (key == "Firewall")
            record.Firewall = value;
        else if (key == "MenuEntries") {
            std::istringstream names(value);
            std::string name;
            while (std::getline(names, name, ';'))
                if (!name.empty()) record.MenuEntries.push_back(name);
        }
    }
    // A record without a Prefix gives nothing, because no installation can be found without its
    // folder.
    if (record.Prefix.empty()) return std::nullopt;
    return record;
}

namespace {

fs::path EnvPath(const char* variable, const char* fallback) {
    const char* value = std::getenv(variable);
    // A variable set to an empty string counts as unset and the fallback is used.
    return value && *value ? fs::path(value) : fs::path(fallback);
}

} // namespace

fs::path ApplicationsDir() {
    return EnvPath("VELMAR_APPLICATIONS_DIR", "/usr/share/applications");
}

fs::path PolkitActionsDir() {
    return EnvPath("VELMAR_POLKIT_ACTIONS_DIR", "/usr/share/polkit-1/actions");
}

fs::path InstallationsDir() {
    return EnvPath("VELMAR_INSTALLATIONS_DIR", "/var/lib/velmar/installations");
}

} // namespace velmar::setup

/*
 * Removes an installation in six logged steps: it ends the programs, removes the two services,
 * clears the firewall rules, deletes the shortcuts and the record files, and finally deletes the
 * installation's files. Every outside effect goes through TUninstallSeams (commands, clock,
 * detached start, environment, home lookup, and a Root that Real puts in front of system paths),
 * so the same code can run against a prepared tree. Processes are found by scanning /proc and are
 * matched to the installation by their executable or their options. The file deletion itself is
 * not done in process: a generated shell script is started detached. RunUninstall resets FWarnings
 * and FServiceLeft; RemoveService and NoteRunning fill them, and FServiceLeft later keeps velmarsc
 * out of the script.
 */
#include "uninstaller/uUninstallEngine.h"

#include "platform/uChildProcess.h"
#include "platform/uFirewall.h"
#include "platform/uInstallFolder.h"
#include "shared/uAscii.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <pwd.h>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace velmar::uninstaller {

namespace fs = std::filesystem;

namespace {

// The exit code Windows reports for a program still running at its time-out; the log keeps it.
constexpr int kStillActive = 259;

// The names step 1 ends, each only where its program lies in the installation.
const char* const kAppNames[] = {"VelmarPay", "Dedidu", "electron", "node"};
const char* const kServerProcess = "VelmarServer";
const char* const kDbProcess = "mariadbd";

// Menu entries the installer writes into the applications folder, and the two that step 4 removes from
// the desktops.
const char* const kMenuEntries[] = {"VelmarManager.desktop", "VelmarBackup.desktop", "Dedidu.desktop",
                                    "VelmarUninstall.desktop"};
// The polkit actions the setup writes for the programs started through pkexec.
const char* const kPolkitActions[] = {"org.velmarpay.manager.policy", "org.velmarpay.uninstall.policy"};
const char* const kShortcuts[] = {"VelmarPay.desktop", "Dedidu.desktop"};

// firewalld services the installer creates for its two rules.
const std::pair<const char*, const char*> kFirewallRules[] = {{"VelmarDB", "velmardb"}, {"VelmarSync", "velmarsync"}};

// Normalises lexically, without touching the disk or resolving links, and drops trailing slashes
// except for the root. For example, "/opt/v/./x/" becomes "/opt/v/x", and "/" stays "/".
std::string Plain(const std::string& path) {
    std::string text = fs::path(path).lexically_normal().string();
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    return text;
}

// The kernel adds " (deleted)" to an exe link whose file was removed or replaced. Cutting it off
// lets such a running program still match its folder.
std::string CutDeleted(std::string path) {
    constexpr std::string_view kDeleted = " (deleted)";
    if (path.ends_with(kDeleted)) path.resize(path.size() - kDeleted.size());
    return path;
}

std::string Joined(const std::vector<std::string>& words) {
    std::string out;
    for (const auto& word : words)
        out += (out.empty() ? "" : " ") + word;
    return out;
}

// An empty string does not count as all digits, so an unset uid is rejected like a non-numeric
// /proc entry.
bool AllDigits(const std::string& text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A file that cannot be opened yields an empty string instead of an error, and callers read that
// as no content.
std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A plain entry (a file or a link, never a folder) is removed; errors are ignored.
void RemovePlainFile(const fs::path& path) {
    std::error_code ec;
    const auto status = fs::symlink_status(path, ec);
    // symlink_status examines the entry itself. A link to a folder is therefore removed as a link,
    // while a real folder is left alone.
    if (ec || status.type() == fs::file_type::directory || status.type() == fs::file_type::not_found) return;
    fs::remove(path, ec);
}

// True for files, for links (even dangling ones) and for other entries that are not folders; false
// on any error.
bool IsPlainFile(const fs::path& path) {
    std::error_code ec;
    const auto type = fs::symlink_status(path, ec).type();
    return !ec && type != fs::file_type::directory && type != fs::file_type::not_found;
}

// A link pointing to a folder does not count, because the link itself is examined.
bool IsRealFolder(const fs::path& path) {
    std::error_code ec;
    return fs::symlink_status(path, ec).type() == fs::file_type::directory;
}

// A file descriptor closed on scope exit.
class TFile {
public:
    explicit TFile(int fd) : FFd(fd) {}
    ~TFile() {
        if (FFd >= 0) ::close(FFd);
    }
    TFile(const TFile&) = delete;
    TFile& operator=(const TFile&) = delete;
    int Get() const { return FFd; }
    // Sets the descriptor to -1 after closing it, so the destructor does not close it a second
    // time; the close result is returned for checking.
    int Close() {
        const int rc = ::close(FFd);
        FFd = -1;
        return rc;
    }

private:
    int FFd;
};

// Pads to two digits: 7 becomes "07", and 42 stays "42".
std::string Two(int value) {
    return (value < 10 ? "0" : "") + std::to_string(value);
}

} // namespace

// Compares normalised paths by whole components. The folder gets a trailing slash before the
// prefix test, so "/opt/velmar/x" is inside "/opt/velmar" but "/opt/velmar2" is not. For the
// folder "/", every absolute path is inside.
bool IsInside(const std::string& path, const std::string& folder) {
    const std::string p = Plain(path), f = Plain(folder);
    if (p == f) return true;
    return (p + "/").starts_with(f == "/" ? f : f + "/");
}

// Wraps the text in single quotes and turns each quote inside it into '\'', which closes the
// quoting, adds an escaped quote and reopens it. For example, a'b becomes 'a'\''b', which sh reads
// as the literal text.
std::string ShellQuote(const std::string& text) {
    std::string out = "'";
    for (const char c : text) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

// LDeleteAll wins over LDeleteData, and neither flag means program only.
TDeleteMode DeleteModeOf(const TUninstallInput& input) {
    if (input.LDeleteAll) return TDeleteMode::All;
    if (input.LDeleteData) return TDeleteMode::Database;
    return TDeleteMode::Program;
}

// Binds the engine to the real system. Root is not set here, so Real passes paths through
// unchanged.
TUninstallSeams MachineSeams() {
    TUninstallSeams seams;
    seams.Runner = [](const std::vector<std::string>& argv, std::chrono::milliseconds timeout,
                      const std::string& workingDirectory) {
        TCommandResult result;
        platform::TProcessOptions options;
        options.Timeout = timeout;
        options.WorkingDirectory = workingDirectory;
        try {
            const auto r = platform::RunProcess(argv, options);
            // A timeout still counts as a started command; the callers choose what exit code to
            // report for it.
            result.Kind = r.TimedOut ? TCommandResult::TKind::TimedOut : TCommandResult::TKind::Exited;
            result.ExitCode = r.ExitCode;
            result.Output = r.Output;
        } catch (const platform::TProcessError& e) {
            result.Kind = TCommandResult::TKind::NotStarted;
            // As the log shows it: the system's own text for the error, else the whole message.
            result.Reason = e.Code() != 0 ? std::strerror(e.Code()) : e.what();
        }
        return result;
    };
    seams.Clock = &SystemClock();
    seams.StartDetached = [](const std::vector<std::string>& argv) { platform::StartDetached(argv); };
    seams.GetEnv = [](const std::string& name) {
        const char* value = std::getenv(name.c_str());
        return std::string(value ? value : "");
    };
    seams.HomeOf = [](unsigned uid) {
        passwd entry{};
        passwd* found = nullptr;
        // getpwuid_r fills the given buffer. A failing call or an unknown uid gives an empty home,
        // which callers treat as none.
        std::vector<char> buffer(16384);
        if (::getpwuid_r(uid_t(uid), &entry, buffer.data(), buffer.size(), &found) != 0 || !found) return std::string();
        return std::string(found->pw_dir ? found->pw_dir : "");
    };
    return seams;
}

TUninstallEngine::TUninstallEngine(TUninstallSeams seams) : FSeams(std::move(seams)) {
    // Seams without a clock fall back to the system clock, so Sleep and WriteCleanupScript can
    // always dereference it.
    if (!FSeams.Clock) FSeams.Clock = &SystemClock();
}

// Places an absolute system path under Root. For example, with Root "/tmp/r", "/proc/self/exe"
// becomes "/tmp/r/proc/self/exe". Paths written to the log and the script stay unmapped.
fs::path TUninstallEngine::Real(const std::string& path) const {
    if (FSeams.Root.empty() || FSeams.Root == "/") return fs::path(path);
    return FSeams.Root / fs::path(path).relative_path();
}

std::string TUninstallEngine::Env(const std::string& name) const {
    return FSeams.GetEnv ? FSeams.GetEnv(name) : std::string();
}

// A uid that is empty or not all digits, such as an unset SUDO_UID, gives an empty home without
// calling HomeOf.
std::string TUninstallEngine::HomeOfUid(const std::string& uid) const {
    if (!AllDigits(uid) || !FSeams.HomeOf) return {};
    return FSeams.HomeOf(unsigned(std::strtoul(uid.c_str(), nullptr, 10)));
}

void TUninstallEngine::Log(const std::string& text) {
    if (FOnLog) FOnLog(text);
}

// Every step text also goes into the log.
void TUninstallEngine::Step(int step, const std::string& text) {
    if (FOnStep) FOnStep(step, text);
    Log(text);
}

void TUninstallEngine::Sleep(int ms) {
    FSeams.Clock->Sleep(std::chrono::milliseconds(ms));
}

// Logs the command with its program shown by file name only and runs it with no working folder.
// Returns -1 when the command could not start, kStillActive on a timeout, and otherwise the exit
// code.
int TUninstallEngine::RunCmd(const std::vector<std::string>& argv, int timeoutMs) {
    std::vector<std::string> shown = argv;
    shown.front() = fs::path(argv.front()).filename().string();
    Log("  > " + Joined(shown));
    const auto r = FSeams.Runner(argv, std::chrono::milliseconds(timeoutMs), {});
    if (r.Kind == TCommandResult::TKind::NotStarted) {
        Log("    ! Çalıştırılamadı");
        return -1;
    }
    const int code = r.Kind == TCommandResult::TKind::TimedOut ? kStillActive : r.ExitCode;
    // A negative code is logged as its unsigned 32-bit value, for example -1 as 4294967295.
    if (code != 0) Log("    (çıkış: " + std::to_string(std::uint32_t(code)) + ")");
    return code;
}

// Unlike RunCmd, this runs the program from its own folder and logs the reason when it could not
// start.
int TUninstallEngine::RunExe(const std::string& path, const std::vector<std::string>& arguments, int timeoutMs) {
    std::vector<std::string> argv{path};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    Log("  > " + fs::path(path).filename().string() + " " + Joined(arguments));
    const auto r = FSeams.Runner(argv, std::chrono::milliseconds(timeoutMs), fs::path(path).parent_path().string());
    if (r.Kind == TCommandResult::TKind::NotStarted) {
        Log("    ! Çalıştırılamadı: " + r.Reason);
        return -1;
    }
    const int code = r.Kind == TCommandResult::TKind::TimedOut ? kStillActive : r.ExitCode;
    if (code != 0) Log("    (çıkış: " + std::to_string(std::uint32_t(code)) + ")");
    return code;
}

// Nothing is logged here. Only a command that exited is returned; one that did not start or timed
// out gives nothing, so callers never read its output as an answer.
std::optional<TCommandResult> TUninstallEngine::Query(const std::vector<std::string>& argv, int timeoutMs) {
    auto r = FSeams.Runner(argv, std::chrono::milliseconds(timeoutMs), {});
    if (r.Kind != TCommandResult::TKind::Exited) return std::nullopt;
    return r;
}

// The folder of the running program, taken from the /proc link to its own executable. Empty when
// the link cannot be read.
std::string TUninstallEngine::InstallDirOfProgram() const {
    std::error_code ec;
    const fs::path exe = fs::read_symlink(Real("/proc/self/exe"), ec);
    if (ec) return {};
    return Plain(fs::path(CutDeleted(exe.string())).parent_path().string());
}

// Returns the first reason the folder may not be removed, or an empty string when it may. The
// folder must be absolute and not a system folder. It must not sit directly under /home, nor be
// the home of the caller, of the sudo user or of the pkexec user. It must contain a real
// VelmarServis folder.
std::string TUninstallEngine::InstallDirProblem(const std::string& installDir) const {
    const fs::path dir(installDir);
    if (installDir.empty() || !dir.is_absolute()) return "kurulum klasörü bilinmiyor: " + installDir;
    const std::string plain = Plain(installDir);
    if (platform::IsSystemFolder(plain)) return "bir sistem klasörü kaldırılamaz: " + plain;
    bool home = fs::path(plain).parent_path() == "/home";
    for (const std::string& other : {Env("HOME"), HomeOfUid(Env("SUDO_UID")), HomeOfUid(Env("PKEXEC_UID"))})
        home = home || (!other.empty() && Plain(other) == plain);
    if (home) return "bir ev klasörü kaldırılamaz: " + plain;
    if (!IsRealFolder(Real(plain + "/VelmarServis")))
        return "bu klasör bir VelmarPay kurulumu değil (VelmarServis yok): " + plain;
    return {};
}

// Scans the numeric /proc entries and keeps those whose executable's file name equals `name`
// exactly, then decides whether each belongs to the installation. The result is sorted by pid, so
// the logs and dry runs list processes in a stable order.
std::vector<TProcessInfo> TUninstallEngine::ProcessesOf(const std::string& installDir, const std::string& name) const {
    std::vector<TProcessInfo> found;
    std::error_code ec;
    for (fs::directory_iterator it(Real("/proc"), ec), end; !ec && it != end; it.increment(ec)) {
        const std::string pid = it->path().filename().string();
        if (!AllDigits(pid)) continue;
        std::error_code linkError;
        const fs::path exe = fs::read_symlink(it->path() / "exe", linkError);
        if (linkError) continue; // kernel threads, or gone meanwhile
        const std::string path = CutDeleted(exe.string());
        if (fs::path(path).filename() != name) continue;
        bool ours = false;
        if (name == kDbProcess) {
            // Debian's own mariadbd lives outside the folder: it counts by its options.
            std::istringstream args(ReadFile(it->path() / "cmdline"));
            // cmdline holds arguments separated by NUL bytes. A mariadbd counts when any
            // --defaults-file= or --datadir= value lies in the folder, for example
            // --datadir=/opt/velmar/Data for /opt/velmar.
            for (std::string arg; std::getline(args, arg, '\0');)
                for (const std::string_view option : {"--defaults-file=", "--datadir="})
                    if (arg.starts_with(option)) ours = ours || IsInside(arg.substr(option.size()), installDir);
        } else {
            ours = IsInside(path, installDir);
        }
        if (ours) found.push_back({std::atoi(pid.c_str()), path});
    }
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.Pid < b.Pid; });
    return found;
}

bool TUninstallEngine::IsProcessRunning(const std::string& installDir, const std::string& name) const {
    return !ProcessesOf(installDir, name).empty();
}

// Returns false when nothing matched, and true once the kill has been issued, whatever its result.
bool TUninstallEngine::KillProcesses(const std::string& installDir, const std::string& name) {
    const auto processes = ProcessesOf(installDir, name);
    if (processes.empty()) return false;
    // The tree below each one goes too: the parent of every process from /proc/PID/stat.
    std::multimap<int, int> children;
    std::error_code ec;
    for (fs::directory_iterator it(Real("/proc"), ec), end; !ec && it != end; it.increment(ec)) {
        const std::string pid = it->path().filename().string();
        if (!AllDigits(pid)) continue;
        // The process name in stat may contain spaces or parentheses, so parsing starts after the
        // last ')'. The state and the parent pid come next.
        const std::string stat = ReadFile(it->path() / "stat");
        const auto close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(stat.substr(close + 1));
        std::string state;
        int parent = 0;
        if (rest >> state >> parent) children.emplace(parent, std::atoi(pid.c_str()));
    }
    std::set<int> pids;
    std::vector<int> pending;
    for (const auto& process : processes)
        pending.push_back(process.Pid);
    // Walks depth-first from the matched pids through the parent map. The set skips any pid
    // already seen, so a process that was matched and is also another's child is killed only once.
    while (!pending.empty()) {
        const int pid = pending.back();
        pending.pop_back();
        if (!pids.insert(pid).second) continue;
        const auto [from, to] = children.equal_range(pid);
        for (auto child = from; child != to; ++child)
            pending.push_back(child->second);
    }
    // A single kill call gets every pid. The "--" keeps the pid list from being read as options.
    std::vector<std::string> argv{"kill", "-KILL", "--"};
    for (const int pid : pids)
        argv.push_back(std::to_string(pid));
    RunCmd(argv, 5000);
    return true;
}

void TUninstallEngine::NoteRunning(const std::string& installDir, const std::string& name) {
    for (const auto& process : ProcessesOf(installDir, name))
        FWarnings.push_back("Süreç hala çalışıyor: " + std::to_string(process.Pid) + " " + process.Path);
}

std::string TUninstallEngine::Velmarsc(const std::string& installDir) const {
    return installDir + "/VelmarServis/velmarsc";
}

// Stops the service without waiting, then gives its process up to six 3-second waits (one before
// the loop, five inside it) before killing it. For the server service, VelmarServer is also
// unregistered. Deletion is then tried up to three times, each try checked by a query. A service
// that remains becomes a warning and sets FServiceLeft.
void TUninstallEngine::RemoveService(const std::string& installDir, const std::string& service,
                                     const std::string& shownAs, const std::string& process) {
    const std::string sc = Velmarsc(installDir);
    const bool isServer = service == kServerServiceName;
    Log("  --- " + shownAs + " ---");
    Log("  sc stop " + service + "...");
    RunCmd({sc, "stop", service, "--no-wait"}, 15000);
    Sleep(3000);
    for (int i = 1; i <= 5; ++i) {
        if (!IsProcessRunning(installDir, process)) break;
        Log("  " + process + " bekleniyor (" + std::to_string(i) + "/5)...");
        Sleep(3000);
    }
    if (IsProcessRunning(installDir, process)) {
        Log("  " + process + " zorla kapatiliyor...");
        KillProcesses(installDir, process);
        Sleep(3000);
    }
    const std::string server = installDir + "/VelmarServis/" + kServerProcess;
    if (isServer && IsPlainFile(Real(server))) {
        Log(std::string("  ") + kServerProcess + " uninstall...");
        RunExe(server, {"/uninstall"}, 15000);
        Sleep(3000);
    }
    bool deleted = false;
    for (int n = 1; n <= 3 && !deleted; ++n) {
        Log("  sc delete " + service + "... (deneme " + std::to_string(n) + "/3)");
        RunCmd({sc, "delete", service}, 10000);
        Sleep(2000);
        // Only "not installed" (1060) means gone; a query that failed or timed out proves nothing.
        if (RunCmd({sc, "query", service}, 3000) == 2) {
            deleted = true;
            break;
        }
        // Between attempts, the server service also kills any server process still running from
        // the folder; the database service only logs and tries again.
        if (isServer) {
            if (KillProcesses(installDir, process)) Sleep(2000);
        } else {
            Log("  ! Servis hala mevcut - tekrar deneniyor...");
        }
        Sleep(3000);
    }
    if (deleted) {
        Log("  " + shownAs + " OK");
    } else {
        Log("  ! UYARI: " + shownAs + " silinemedi - silmek için: " + sc + " delete " + service);
        FWarnings.push_back(shownAs + " servisi (" + service + ") silinemedi: " + sc + " delete " + service);
        FServiceLeft = true;
    }
}

void TUninstallEngine::RemoveFirewallRules() {
    // ufw: the rules whose comment names the rule, highest number first so the others keep theirs.
    if (const auto ufw = Query({"ufw", "status", "numbered"}, 3000);
        ufw && ufw->ExitCode == 0 && ufw->Output.find("Status: active") != std::string::npos) {
        std::set<std::string> names;
        for (const auto& [rule, service] : kFirewallRules)
            names.insert(rule);
        // --force skips the confirmation prompt of ufw delete.
        for (const int number : platform::UfwRulesCommented(ufw->Output, names))
            RunCmd({"ufw", "--force", "delete", std::to_string(number)}, 3000);
    }
    // firewalld: the services the installer created, when they are there.
    if (const auto state = Query({"firewall-cmd", "--state"}, 3000); state && state->ExitCode == 0) {
        // A failed service listing leaves `known` empty, so nothing is removed. The reload runs
        // only when at least one service was.
        const auto services = Query({"firewall-cmd", "--permanent", "--get-services"}, 3000);
        std::set<std::string> known;
        std::istringstream words(services ? services->Output : std::string());
        for (std::string word; words >> word;)
            known.insert(word);
        bool changed = false;
        for (const auto& [rule, service] : kFirewallRules) {
            if (!known.contains(service)) continue;
            // The service is removed from the permanent configuration before its definition is
            // deleted.
            RunCmd({"firewall-cmd", "--permanent", std::string("--remove-service=") + service}, 3000);
            RunCmd({"firewall-cmd", "--permanent", std::string("--delete-service=") + service}, 3000);
            changed = true;
        }
        if (changed) RunCmd({"firewall-cmd", "--reload"}, 3000);
    }
}

// Each of these folders can be redirected by an environment variable; an empty variable means the
// system default.
std::string TUninstallEngine::ApplicationsDir() const {
    const std::string dir = Env("VELMAR_APPLICATIONS_DIR");
    return dir.empty() ? "/usr/share/applications" : dir;
}

std::string TUninstallEngine::PolkitActionsDir() const {
    const std::string dir = Env("VELMAR_POLKIT_ACTIONS_DIR");
    return dir.empty() ? "/usr/share/polkit-1/actions" : dir;
}

std::string TUninstallEngine::InstallationsDir() const {
    const std::string dir = Env("VELMAR_INSTALLATIONS_DIR");
    return dir.empty() ? "/var/lib/velmar/installations" : dir;
}

std::string TUninstallEngine::UserDesktopDir() const {
    // The desktop of the user who asked for the removal (through pkexec or sudo), else of whoever runs it.
    std::string home = HomeOfUid(Env("PKEXEC_UID"));
    if (home.empty()) home = HomeOfUid(Env("SUDO_UID"));
    if (home.empty()) home = Env("HOME");
    if (home.empty() || !fs::path(home).is_absolute()) return {};
    std::string desktop = home + "/Desktop";
    // user-dirs.dirs may set XDG_DESKTOP_DIR; for example, "$HOME/Masaüstü" becomes the home
    // folder followed by "/Masaüstü". A relative value is ignored, the last valid line wins, and a
    // missing file keeps home/Desktop.
    std::istringstream dirs(ReadFile(Real(home + "/.config/user-dirs.dirs")));
    for (std::string line; std::getline(dirs, line);) {
        constexpr std::string_view kKey = "XDG_DESKTOP_DIR=\"";
        if (!line.starts_with(kKey) || !line.ends_with("\"")) continue;
        std::string value = line.substr(kKey.size(), line.size() - kKey.size() - 1);
        if (value.starts_with("$HOME")) value = home + value.substr(5);
        if (fs::path(value).is_absolute()) desktop = value;
    }
    return Plain(desktop);
}

// Both shortcut names are listed in the applications folder and on the user's desktop. A desktop
// that could not be found adds nothing.
std::vector<std::string> TUninstallEngine::DesktopFiles() const {
    std::vector<std::string> files;
    for (const std::string& folder : {ApplicationsDir(), UserDesktopDir()})
        if (!folder.empty())
            for (const char* name : kShortcuts)
                files.push_back(folder + "/" + name);
    return files;
}

// Lists the shortcuts, the installation record, the fixed and recorded menu entries, and the
// polkit actions, dropping duplicates but keeping the order in which they first appear. The record
// is read here, before step 5 deletes it as part of this same list.
std::vector<std::string> TUninstallEngine::FilesToRemove() const {
    std::vector<std::string> files = DesktopFiles();
    const std::string record = InstallationsDir() + "/" + kRecordName;
    std::vector<std::string> entries(std::begin(kMenuEntries), std::end(kMenuEntries));
    // The record lists the menu entries written; only plain names of the applications folder count.
    std::istringstream lines(ReadFile(Real(record)));
    for (std::string line; std::getline(lines, line);) {
        if (!line.starts_with("MenuEntries=")) continue;
        std::istringstream names(line.substr(12));
        // A recorded name is kept only when it ends in .desktop, contains no slash and does not
        // start with a dot, so a name such as "../x.desktop" is skipped.
        for (std::string name; std::getline(names, name, ';');)
            if (name.ends_with(".desktop") && name.find('/') == std::string::npos && !name.starts_with("."))
                entries.push_back(name);
    }
    files.push_back(record);
    for (const auto& entry : entries)
        files.push_back(ApplicationsDir() + "/" + entry);
    for (const char* action : kPolkitActions)
        files.push_back(PolkitActionsDir() + "/" + action);
    std::vector<std::string> unique;
    for (const auto& file : files)
        if (std::find(unique.begin(), unique.end(), file) == unique.end()) unique.push_back(file);
    return unique;
}

namespace {

// Path is the path under LInstallDir, not mapped by Real. Delete says whether the entry goes, and
// Folder whether it needs rm -rf.
struct TEntryFate {
    std::string Path;
    bool Delete = false;
    bool Folder = false;
};

// The names in a folder, sorted; none when it cannot be read.
std::vector<std::string> SortedNames(const fs::path& realDir) {
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(realDir, ec), end; !ec && it != end; it.increment(ec))
        names.push_back(it->path().filename().string());
    // Sorting makes the script and the dry-run output independent of the order in which the folder
    // is read.
    std::sort(names.begin(), names.end());
    return names;
}

// The top-level entries of the folder and what the mode does with each. With `keepServiceTool`, a
// VelmarServis folder that would go is taken entry by entry instead, all but velmarsc.
std::vector<TEntryFate> EntryFates(const fs::path& realDir, const TUninstallInput& input, bool keepServiceTool) {
    const std::vector<std::string> names = SortedNames(realDir);
    const TDeleteMode mode = DeleteModeOf(input);
    std::vector<TEntryFate> fates;
    for (const auto& name : names) {
        bool remove = true;
        // Database mode removes only Data and mariadb, in any case. Program mode removes
        // everything but Data, and all mode removes everything. When KeepBackups is set,
        // DB_Backups is then kept in every mode.
        if (mode == TDeleteMode::Database)
            remove = AsciiEqualsNoCase(name, "Data") || AsciiEqualsNoCase(name, "mariadb");
        else if (mode == TDeleteMode::Program && AsciiEqualsNoCase(name, "Data"))
            remove = false;
        if (input.KeepBackups && AsciiEqualsNoCase(name, "DB_Backups")) remove = false;
        const bool folder = IsRealFolder(realDir / name);
        // Matched case-sensitively, unlike the names above. The VelmarServis folder itself is
        // marked as kept, so it is never removed whole and velmarsc stays in place for the delete
        // command the warning shows.
        if (remove && folder && keepServiceTool && name == "VelmarServis") {
            fates.push_back({input.LInstallDir + "/" + name, false, true});
            for (const auto& inner : SortedNames(realDir / name))
                if (inner != "velmarsc")
                    fates.push_back(
                        {input.LInstallDir + "/" + name + "/" + inner, true, IsRealFolder(realDir / name / inner)});
            continue;
        }
        fates.push_back({input.LInstallDir + "/" + name, remove, folder});
    }
    return fates;
}

} // namespace

// Builds the cleanup script: it first sleeps 3 seconds, then runs the removals, and finally
// deletes itself.
std::vector<std::string> TUninstallEngine::CleanupLines(const TUninstallInput& input, bool keepServiceTool) const {
    const auto fates = EntryFates(Real(input.LInstallDir), input, keepServiceTool);
    const auto line = [](const std::string& path, bool folder) {
        return std::string(folder ? "rm -rf -- " : "rm -f -- ") + ShellQuote(path);
    };
    std::vector<std::string> lines{"#!/bin/sh", "sleep 3"};
    const TDeleteMode mode = DeleteModeOf(input);
    const bool keepsSome = std::any_of(fates.begin(), fates.end(), [](const auto& f) { return !f.Delete; });
    // All mode removes the whole folder in one line only when no entry is kept, that is, no kept
    // DB_Backups and no held-back service tool. Otherwise the entries go one by one.
    if (mode == TDeleteMode::All && !keepsSome) {
        lines.push_back(line(input.LInstallDir, true));
    } else if (mode == TDeleteMode::Database) {
        // Data and mariadb by their names on the disk (any case), or as named when they are missing.
        for (const char* name : {"Data", "mariadb"}) {
            const auto it = std::find_if(fates.begin(), fates.end(), [&](const TEntryFate& f) {
                return AsciiEqualsNoCase(fs::path(f.Path).filename().string(), name);
            });
            // A name that is missing still gets an rm -rf line, and rm -rf of a path that does not
            // exist does nothing.
            lines.push_back(it == fates.end() ? line(input.LInstallDir + "/" + name, true)
                                              : line(it->Path, it->Folder));
        }
    } else {
        for (const auto& fate : fates)
            if (fate.Delete) lines.push_back(line(fate.Path, fate.Folder));
    }
    // "$0" is double-quoted so the shell expands it to the script's own path as a single word.
    lines.push_back("rm -f -- \"$0\"");
    return lines;
}

// Names the script velmar_cleanup_HHMMSS.sh in TMPDIR, or in /tmp when TMPDIR is unset or
// relative. When a name is taken, the suffixes _1 to _999 are tried; for example, at 09:05:07 it
// tries velmar_cleanup_090507.sh, then velmar_cleanup_090507_1.sh.
std::string TUninstallEngine::WriteCleanupScript(const std::vector<std::string>& lines) const {
    std::string folder = Env("TMPDIR");
    if (folder.empty() || !fs::path(folder).is_absolute()) folder = "/tmp";
    folder = Plain(folder);
    const auto now = DecodeDateTime(FSeams.Clock->Now());
    const std::string stem = "velmar_cleanup_" + Two(now.Hour) + Two(now.Minute) + Two(now.Second);
    std::string text;
    for (const auto& line : lines)
        text += line + "\n";
    for (int n = 0; n < 1000; ++n) {
        const std::string path = folder + "/" + stem + (n ? "_" + std::to_string(n) : "") + ".sh";
        // A fresh file only: a name that exists, also as a planted link, is never opened.
        TFile file(::open(Real(path).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700));
        if (file.Get() < 0) {
            // Only a taken name moves on to the next one; any other open error stops the run.
            if (errno == EEXIST) continue;
            throw EUninstallError("temizleme dosyası yazılamadı: " + path + ": " + std::strerror(errno));
        }
        std::size_t written = 0;
        // Loops because write may write less than asked, and retries when a signal interrupts it.
        while (written < text.size()) {
            const ssize_t put = ::write(file.Get(), text.data() + written, text.size() - written);
            if (put < 0 && errno == EINTR) continue;
            if (put <= 0) throw EUninstallError("temizleme dosyası yazılamadı: " + path + ": " + std::strerror(errno));
            written += std::size_t(put);
        }
        // The mode is set again with fchmod because open applies the umask to 0700. A failing
        // close is reported too, since close can report a write error.
        if (::fchmod(file.Get(), 0700) != 0 || file.Close() != 0)
            throw EUninstallError("temizleme dosyası yazılamadı: " + path + ": " + std::strerror(errno));
        return path;
    }
    // Once 1000 names are all taken, the run fails.
    throw EUninstallError("temizleme dosyası için boş bir ad bulunamadı: " + folder + "/" + stem + ".sh");
}

// Runs the six steps in order and does not let exceptions escape. Any exception becomes a Failure
// result carrying its message and the warnings gathered so far. The folder is checked again here
// even when the caller has already checked it.
TUninstallResult TUninstallEngine::RunUninstall(const TUninstallInput& given) {
    TUninstallResult result;
    FWarnings.clear();
    FServiceLeft = false;
    TUninstallInput input = given;
    // Plain gives the folder one spelling for the checks, the process matching and the script.
    input.LInstallDir = Plain(input.LInstallDir);
    const std::string& dir = input.LInstallDir;
    try {
        if (const std::string problem = InstallDirProblem(dir); !problem.empty()) throw EUninstallError(problem);

        Step(1, "[1/6] Uygulamalar kapatılıyor...");
        // Kills first, waits, then records any survivors as warnings instead of failing.
        for (const char* name : kAppNames)
            KillProcesses(dir, name);
        Sleep(2000);
        for (const char* name : kAppNames)
            NoteRunning(dir, name);
        Log("  OK");

        Step(2, "[2/6] Servisler kaldırılıyor...");
        // The server service goes before the database service. Each call may set FServiceLeft,
        // which later keeps velmarsc on disk.
        RemoveService(dir, kServerServiceName, "VelmarSync", kServerProcess);
        RemoveService(dir, kDbServiceName, "VelmarDB", kDbProcess);
        NoteRunning(dir, kServerProcess);
        NoteRunning(dir, kDbProcess);

        Step(3, "[3/6] Firewall kuralları siliniyor...");
        RemoveFirewallRules();
        Log("  OK");

        Step(4, "[4/6] Kısayollar siliniyor...");
        // Desktop files are removed here and skipped in step 5, so no file is removed twice.
        const auto desktopFiles = DesktopFiles();
        for (const auto& file : desktopFiles)
            RemovePlainFile(Real(file));
        Log("  OK");

        Step(5, "[5/6] Registry temizleniyor...");
        for (const auto& file : FilesToRemove())
            if (std::find(desktopFiles.begin(), desktopFiles.end(), file) == desktopFiles.end())
                RemovePlainFile(Real(file));
        Log("  OK");

        Step(6, "[6/6] Dosyalar siliniyor...");
        switch (DeleteModeOf(input)) {
        case TDeleteMode::All:
            Log("  Tum dosyalar siliniyor...");
            break;
        case TDeleteMode::Database:
            Log("  Data dahil siliniyor (program dosyaları korunuyor)...");
            break;
        case TDeleteMode::Program:
            Log("  Sadece program dosyaları siliniyor (Data korunuyor)...");
            break;
        }
        // Kept backups are reported only when DB_Backups exists and the mode is not Database.
        if (input.KeepBackups && DeleteModeOf(input) != TDeleteMode::Database &&
            fs::exists(fs::symlink_status(Real(dir + "/DB_Backups")))) {
            Log("  Yedekler korunuyor (DB_Backups)");
            result.KeptBackups = true;
        }
        if (FServiceLeft && DeleteModeOf(input) != TDeleteMode::Database)
            Log("  Servis silinemediği için korunuyor: " + Velmarsc(dir));
        // FServiceLeft is passed as keepServiceTool: a service that could not be deleted keeps
        // velmarsc on disk, so the delete command shown in the warning can still be run.
        result.ScriptPath = WriteCleanupScript(CleanupLines(input, FServiceLeft));
        try {
            FSeams.StartDetached({"/bin/sh", result.ScriptPath});
        } catch (const std::exception& e) {
            throw EUninstallError("temizleme dosyası başlatılamadı: " + result.ScriptPath + ": " + e.what());
        }
        Log("  OK");
        Log("");
        result.Warnings = FWarnings;
        // Any warning, from a surviving process or from a service left behind, turns Success into
        // Warnings.
        if (FWarnings.empty()) {
            Log("VelmarPay başarıyla kaldırıldı!");
            result.Outcome = TOutcome::Success;
        } else {
            Log("VelmarPay kaldırıldı, ancak uyarılar var.");
            result.Outcome = TOutcome::Warnings;
        }
    } catch (const std::exception& e) {
        result.Outcome = TOutcome::Failure;
        result.Error = e.what();
    } catch (...) {
        result.Outcome = TOutcome::Failure;
        result.Error = "bilinmeyen hata";
    }
    // Logging the error is guarded because the log receiver may throw too; the outcome is already
    // set by then.
    if (result.Outcome == TOutcome::Failure) {
        result.Warnings = FWarnings;
        try {
            Log("");
            Log("HATA: " + result.Error);
        } catch (...) {
            // the log's receiver failed too: the result still tells
        }
    }
    return result;
}

// Previews a run: lists the services that are present, the matching processes, the plain files
// that exist, and every top-level entry with its fate. It runs only query commands and never
// kills, writes or deletes.
std::vector<std::string> TUninstallEngine::DryRun(const TUninstallInput& given) {
    TUninstallInput input = given;
    input.LInstallDir = Plain(input.LInstallDir);
    const std::string& dir = input.LInstallDir;
    std::vector<std::string> lines;
    for (const char* service : {kServerServiceName, kDbServiceName})
        if (const auto r = Query({Velmarsc(dir), "query", service}, 3000); r && r->ExitCode != 2)
            lines.push_back(std::string("servis: ") + service);
    std::vector<std::string> names(std::begin(kAppNames), std::end(kAppNames));
    names.push_back(kServerProcess);
    names.push_back(kDbProcess);
    for (const auto& name : names)
        for (const auto& process : ProcessesOf(dir, name))
            lines.push_back("süreç: " + std::to_string(process.Pid) + " " + process.Path);
    for (const auto& file : FilesToRemove())
        if (IsPlainFile(Real(file))) lines.push_back("dosya: " + file);
    // Previewed with keepServiceTool false, so VelmarServis is listed as one whole entry.
    for (const auto& fate : EntryFates(Real(dir), input, false))
        lines.push_back((fate.Delete ? "sil: " : "koru: ") + fate.Path);
    return lines;
}

} // namespace velmar::uninstaller

/*
 * Builds a throwaway machine inside a temporary folder and gives the uninstaller seams that act on
 * it instead of the real system. Path maps every machine path under Root, so the installation, the
 * fake /proc entries, the menu entries, the record and the user's desktop all land in the scratch
 * tree. Commands go from Seams to Run, which records each one under FLock, lets Answer decide
 * first and otherwise applies fixed defaults. Detached starts are only recorded. TRecordingClock
 * turns every pause into a record plus a jump in time, and TEngineLog gathers an engine's log
 * lines and step callbacks for later checks.
 */
#include "tests/uninstaller/UninstallTestSupport.h"

#include <algorithm>
#include <numeric>

namespace velmar::test {

namespace fs = std::filesystem;
using uninstaller::TCommandResult;

TDateTime TRecordingClock::Now() const {
    std::lock_guard lock(FLock);
    return FNow;
}

// Never blocks: it records the requested timeout, moves the time on by it and reports whether the
// event is already set, so three 200 ms pauses finish at once while TotalSleep still returns 600.
bool TRecordingClock::WaitFor(TEvent& event, std::chrono::milliseconds timeout) {
    std::lock_guard lock(FLock);
    FSleeps.push_back(int(timeout.count()));
    FNow += timeout;
    return event.IsSet();
}

// Hands back a copy taken under the lock, so a test may read it while the engine's thread is still
// pausing.
std::vector<int> TRecordingClock::Sleeps() const {
    std::lock_guard lock(FLock);
    return FSleeps;
}

int TRecordingClock::TotalSleep() const {
    const auto sleeps = Sleeps();
    return std::accumulate(sleeps.begin(), sleeps.end(), 0);
}

// The clock starts at a fixed moment so that times written during a run repeat from test to test;
// proc/self must exist before MakeInstallation links its exe.
TFakeMachine::TFakeMachine() : Root(Temp.path() / "root"), Clock(EncodeDateTime({2025, 3, 1, 14, 5, 9, 0})) {
    fs::create_directories(Root / "proc" / "self");
    fs::create_directories(Root / "tmp");
}

// relative_path drops the leading root, so "/opt/VelmarPay/Data" becomes Root/opt/VelmarPay/Data;
// a path given without a root is appended as it is.
fs::path TFakeMachine::Path(const std::string& machinePath) const {
    return Root / fs::path(machinePath).relative_path();
}

void TFakeMachine::MakeFolder(const std::string& machinePath) const {
    fs::create_directories(Path(machinePath));
}

void TFakeMachine::MakeFile(const std::string& machinePath, const std::string& text) const {
    fs::create_directories(Path(machinePath).parent_path());
    WriteFileBytes(Path(machinePath), text);
}

void TFakeMachine::MakeLink(const std::string& machinePath, const std::string& target) const {
    fs::create_directories(Path(machinePath).parent_path());
    fs::create_symlink(target, Path(machinePath));
}

// symlink_status looks at the entry itself, so a link counts as present whatever its target is,
// even when the target is missing.
bool TFakeMachine::Exists(const std::string& machinePath) const {
    std::error_code ec;
    return fs::symlink_status(Path(machinePath), ec).type() != fs::file_type::not_found;
}

void TFakeMachine::MakeInstallation(bool withServer) {
    MakeFile(Dir + "/VelmarServis/velmarsc");
    if (withServer) MakeFile(Dir + "/VelmarServis/VelmarServer");
    MakeFile(Dir + "/VelmarServis/sync-config.json", "{}");
    MakeFile(Dir + "/VelmarUninstall");
    MakeFile(Dir + "/VelmarBackup");
    MakeFile(Dir + "/Dedidu");
    MakeFile(Dir + "/Data/velmardb/urunler.ibd");
    MakeFile(Dir + "/mariadb/my.cnf");
    MakeFile(Dir + "/DB_Backups/velmardb/velmardb_full_20250301_0905.sql");
    MakeFolder(Dir + "/Rapor/etiket");
    // The uninstaller finds itself through this link; its target is the machine path, not the
    // scratch path.
    fs::create_symlink(Dir + "/VelmarUninstall", Root / "proc" / "self" / "exe");
    // Only four of these six names appear in the record's MenuEntries below.
    for (const char* entry : {"VelmarManager.desktop", "VelmarBackup.desktop", "Dedidu.desktop",
                              "VelmarUninstall.desktop", "VelmarPay.desktop", "Diger.desktop"})
        MakeFile(std::string("/usr/share/applications/") + entry, "[Desktop Entry]\n");
    for (const char* action : {"org.velmarpay.manager.policy", "org.velmarpay.uninstall.policy", "org.other.policy"})
        MakeFile(std::string("/usr/share/polkit-1/actions/") + action, "<policyconfig/>\n");
    MakeFile("/var/lib/velmar/installations/VelmarPay",
             "Name=VelmarPay\nVersion=1.0.0\nPrefix=/opt/VelmarPay\nDbPort=3307\nFirewall=yok\n"
             "MenuEntries=VelmarManager.desktop;VelmarBackup.desktop;Dedidu.desktop;VelmarUninstall.desktop;\n");
    // The uninstaller runs as root (HOME is /root) while PKEXEC_UID names user 1000, whose home
    // comes from Homes.
    Homes[1000] = "/home/kasa";
    Env["PKEXEC_UID"] = "1000";
    Env["HOME"] = "/root";
    MakeFile("/home/kasa/.config/user-dirs.dirs",
             "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Masaüstü\"\n");
    MakeFile("/home/kasa/Masaüstü/VelmarPay.desktop");
    // The target is the scratch path of Dedidu, so the link resolves inside the scratch tree.
    MakeLink("/home/kasa/Masaüstü/Dedidu.desktop", Path(Dir + "/Dedidu").string()); // a link: only it goes
    MakeFile("/home/kasa/Masaüstü/Notlar.txt");
}

// Lays out /proc/PID the way the kernel does: an exe link, a cmdline of NUL-ended words and a stat
// line whose name is cut to 15 characters. AddProcess(4242, "/opt/VelmarPay/VelmarManager") writes
// "4242 (VelmarManager) S 1 1 1 0 -1".
void TFakeMachine::AddProcess(int pid, const std::string& exe, const std::vector<std::string>& args, int parent) {
    const fs::path folder = Root / "proc" / std::to_string(pid);
    fs::create_directories(folder);
    fs::create_symlink(exe, folder / "exe");
    std::string cmdline = exe + '\0';
    for (const auto& arg : args)
        cmdline += arg + '\0';
    WriteFileBytes(folder / "cmdline", cmdline);
    WriteFileBytes(folder / "stat", std::to_string(pid) + " (" + fs::path(exe).filename().string().substr(0, 15) +
                                        ") S " + std::to_string(parent) + " 1 1 0 -1\n");
}

void TFakeMachine::RemoveProcess(int pid) {
    fs::remove_all(Root / "proc" / std::to_string(pid));
}

TCommandResult TFakeMachine::Run(const std::vector<std::string>& argv, int timeoutMs, const std::string& folder) {
    {
        // The command is recorded before Answer runs, so even a command that Answer holds up
        // already appears in Commands.
        std::lock_guard lock(FLock);
        FCommands.push_back({argv, timeoutMs, folder});
    }
    if (Answer)
        if (auto answer = Answer(argv)) return *answer;
    // Only the file name of the first word is compared, so a full path and a bare name pick the
    // same default.
    const std::string program = fs::path(argv.front()).filename().string();
    TCommandResult r;
    if (program == "velmarsc") {
        r.ExitCode = argv.at(1) == "query" ? 2 : 0;
    } else if (program == "kill") {
        // The first three words are skipped and each word after them is read as a PID whose /proc
        // folder is removed; std::stoi throws if such a word is not a number.
        if (KillEnds)
            for (std::size_t i = 3; i < argv.size(); ++i)
                RemoveProcess(std::stoi(argv[i]));
    } else if (program == "ufw" || program == "firewall-cmd") {
        r.Kind = TCommandResult::TKind::NotStarted;
        r.Reason = "cannot start " + program + ": No such file or directory";
    }
    return r;
}

// Each seam captures this, so the machine must outlive the seams and any window or engine that
// holds them.
uninstaller::TUninstallSeams TFakeMachine::Seams() {
    uninstaller::TUninstallSeams seams;
    seams.Root = Root;
    seams.Clock = &Clock;
    seams.Runner = [this](const std::vector<std::string>& argv, std::chrono::milliseconds timeout,
                          const std::string& folder) { return Run(argv, int(timeout.count()), folder); };
    seams.StartDetached = [this](const std::vector<std::string>& argv) {
        // Throws before anything is recorded, so a failed start leaves Started empty.
        if (StartFails) throw std::runtime_error("cannot start /bin/sh: Permission denied");
        std::lock_guard lock(FLock);
        FStarted.push_back(argv);
    };
    // A missing name or uid gives an empty string, never an error.
    seams.GetEnv = [this](const std::string& name) {
        const auto it = Env.find(name);
        return it == Env.end() ? std::string() : it->second;
    };
    seams.HomeOf = [this](unsigned uid) {
        const auto it = Homes.find(uid);
        return it == Homes.end() ? std::string() : it->second;
    };
    return seams;
}

std::vector<TRecordedCommand> TFakeMachine::Commands() const {
    std::lock_guard lock(FLock);
    return FCommands;
}

// Run({"kill", "-9", "--", "42"}, 3000, "") is shown as "3000: kill -9 -- 42"; " @folder" is added
// only when a working directory was given.
std::vector<std::string> TFakeMachine::CommandLines() const {
    std::vector<std::string> lines;
    for (const auto& command : Commands()) {
        std::string line = std::to_string(command.TimeoutMs) + ":";
        for (const auto& word : command.Argv)
            line += " " + word;
        if (!command.WorkingDirectory.empty()) line += " @" + command.WorkingDirectory;
        lines.push_back(line);
    }
    return lines;
}

std::vector<std::vector<std::string>> TFakeMachine::Started() const {
    std::lock_guard lock(FLock);
    return FStarted;
}

// The callbacks push without a lock and capture this, so the log must outlive the engine's use of
// them.
void TEngineLog::Attach(uninstaller::TUninstallEngine& engine) {
    engine.SetOnLog([this](const std::string& text) { Lines.push_back(text); });
    engine.SetOnStep([this](int step, const std::string& text) { Steps.emplace_back(step, text); });
}

bool TEngineLog::Has(const std::string& line) const {
    return Count(line) > 0;
}

// Counts whole lines that match exactly; a line that only contains the text is not counted.
int TEngineLog::Count(const std::string& line) const {
    return int(std::count(Lines.begin(), Lines.end(), line));
}

} // namespace velmar::test

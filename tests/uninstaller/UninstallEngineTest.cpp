// The uninstall procedure on a scratch machine: every command, log line, pause and file it touches.
#include "platform/uChildProcess.h"
#include "tests/uninstaller/UninstallTestSupport.h"
#include "uninstaller/uUninstallCli.h"

#include <gtest/gtest.h>

#include <sstream>
#include <sys/stat.h>

using namespace velmar;
using namespace velmar::test;
using namespace velmar::uninstaller;
namespace fs = std::filesystem;

namespace {

// Fixture for the uninstall engine tests. Each test gets a fresh fake machine and an engine log;
// tests that need several machines or engines in one body build their own locals instead of using
// these members.
class UninstallEngineTest : public ::testing::Test {
protected:
    // Scratch machine that the engine works on through its seams. It holds the files, processes,
    // environment and clock, and records every command the engine runs and every program it
    // starts.
    TFakeMachine M;
    // Collects the log lines and the numbered step headings of whichever engine it is attached to.
    // Run attaches it, so tests that build their own engine need their own TEngineLog.
    TEngineLog Log;

    // Runs one full uninstall on M with a new engine. The default input leaves the folder empty,
    // and the engine's own program folder is then used.
    TUninstallResult Run(TUninstallInput input = {}) {
        TUninstallEngine engine(M.Seams());
        // Attaching before RunUninstall is required; lines logged before the attach would not
        // reach Log.Lines or Log.Steps.
        Log.Attach(engine);
        // An explicit folder in the input wins. Only an empty LInstallDir is replaced by the
        // folder the engine derives for its own program, which for MakeInstallation is
        // /opt/VelmarPay.
        if (input.LInstallDir.empty()) input.LInstallDir = engine.InstallDirOfProgram();
        return engine.RunUninstall(input);
    }

    // Reads a file the engine wrote on the fake machine and splits it at '\n'. getline drops the
    // newline itself, and a last line without one is still returned, so "a\nb\n" gives {"a", "b"}.
    std::vector<std::string> Script(const std::string& machinePath) const {
        std::vector<std::string> lines;
        std::istringstream in(ReadFileBytes(M.Path(machinePath)));
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }
};

// Fake runner answer for a program that started and ended with the given exit code.
TCommandResult Exit(int code) {
    TCommandResult r;
    r.ExitCode = code;
    return r;
}

// Fake runner answer for a command that did not end within its timeout. The engine logs it as exit
// 259, as the case at 226 expects.
TCommandResult TimedOut() {
    TCommandResult r;
    r.Kind = TCommandResult::TKind::TimedOut;
    return r;
}

// Fake runner answer for a program that could not be started, with the reason the engine should
// print after "Çalıştırılamadı".
TCommandResult NotStarted(const std::string& reason) {
    TCommandResult r;
    r.Kind = TCommandResult::TKind::NotStarted;
    r.Reason = reason;
    return r;
}

// True when argv[0] ends in the file name program, so a full path like
// /opt/VelmarPay/VelmarServis/velmarsc still matches "velmarsc". When first is given, argv[1] must
// equal it as well.
bool Is(const std::vector<std::string>& argv, const std::string& program, const std::string& first = {}) {
    // The size check keeps argv[1] from being read on a one-word command. An empty first matches
    // any arguments, so Is(argv, "kill") matches every kill.
    return fs::path(argv.front()).filename() == program && (first.empty() || (argv.size() > 1 && argv[1] == first));
}

} // namespace

// A full uninstall with no faults. Both services stop and delete on the first try, since the fake
// query exits 2 by default. The run reports no warnings, logs a fixed sequence of lines, runs a
// fixed list of commands and pauses, and writes and starts the cleanup script once.
TEST_F(UninstallEngineTest, CleanRunLogsEveryStepAndCommandWithItsPausesAndRemovesTheEntries) {
    M.MakeInstallation();
    // A folder whose name only starts like a desktop file must survive. The expectation at 141
    // keeps it, while Dedidu.desktop itself is removed.
    M.MakeFolder("/home/kasa/Masaüstü/Dedidu.desktop.d");
    // The regular VelmarPay.desktop is swapped for a folder of the same name, so the cleanup has
    // to tell files from folders when removing shortcuts.
    fs::remove(M.Path("/usr/share/applications/VelmarPay.desktop"));
    M.MakeFolder("/usr/share/applications/VelmarPay.desktop"); // a folder named like a shortcut stays

    const auto result = Run();

    // Success requires an empty warning list. The case loop at 291 checks the same pairing in both
    // directions.
    EXPECT_EQ(result.Outcome, TOutcome::Success);
    EXPECT_TRUE(result.Warnings.empty());
    // Every step logs its heading, then its own indented lines, and ends with "  OK". Each command
    // is echoed with "> " and the program's file name only. A query exit code is shown under it,
    // and exit 2 counts as the service being gone. VelmarDB has no VelmarServer uninstall, so it
    // has one command fewer than VelmarSync.
    const std::vector<std::string> expected{
        "[1/6] Uygulamalar kapatılıyor...",
        "  OK",
        "[2/6] Servisler kaldırılıyor...",
        "  --- VelmarSync ---",
        "  sc stop VelmarService...",
        "  > velmarsc stop VelmarService --no-wait",
        "  VelmarServer uninstall...",
        "  > VelmarServer /uninstall",
        "  sc delete VelmarService... (deneme 1/3)",
        "  > velmarsc delete VelmarService",
        "  > velmarsc query VelmarService",
        "    (çıkış: 2)",
        "  VelmarSync OK",
        "  --- VelmarDB ---",
        "  sc stop VelmarDB...",
        "  > velmarsc stop VelmarDB --no-wait",
        "  sc delete VelmarDB... (deneme 1/3)",
        "  > velmarsc delete VelmarDB",
        "  > velmarsc query VelmarDB",
        "    (çıkış: 2)",
        "  VelmarDB OK",
        "[3/6] Firewall kuralları siliniyor...",
        "  OK",
        "[4/6] Kısayollar siliniyor...",
        "  OK",
        "[5/6] Registry temizleniyor...",
        "  OK",
        "[6/6] Dosyalar siliniyor...",
        "  Sadece program dosyaları siliniyor (Data korunuyor)...",
        "  Yedekler korunuyor (DB_Backups)",
        "  OK",
        "",
        "VelmarPay başarıyla kaldırıldı!",
    };
    // The whole log must match exactly, so an extra, missing or reordered line fails the test.
    EXPECT_EQ(Log.Lines, expected);
    // Steps carry their number alongside the heading text, so a progress display can use the
    // number without parsing the text.
    const std::vector<std::pair<int, std::string>> steps{
        {1, "[1/6] Uygulamalar kapatılıyor..."},      {2, "[2/6] Servisler kaldırılıyor..."},
        {3, "[3/6] Firewall kuralları siliniyor..."}, {4, "[4/6] Kısayollar siliniyor..."},
        {5, "[5/6] Registry temizleniyor..."},        {6, "[6/6] Dosyalar siliniyor..."}};
    EXPECT_EQ(Log.Steps, steps);

    // Commands are recorded with the full path of velmarsc inside the installation, while the log
    // echoes only its file name.
    const std::string sc = "/opt/VelmarPay/VelmarServis/velmarsc";
    // Each entry is the timeout in milliseconds the command ran with, then its argv. Stop and
    // uninstall get 15000, delete gets 10000, and query and the firewall probes get 3000. Firewall
    // step 3 only probes here: ufw and firewall-cmd get no further commands because the fake's
    // default answers report no rules or services.
    const std::vector<std::string> commands{
        "15000: " + sc + " stop VelmarService --no-wait",
        "15000: /opt/VelmarPay/VelmarServis/VelmarServer /uninstall @/opt/VelmarPay/VelmarServis",
        "10000: " + sc + " delete VelmarService",
        "3000: " + sc + " query VelmarService",
        "15000: " + sc + " stop VelmarDB --no-wait",
        "10000: " + sc + " delete VelmarDB",
        "3000: " + sc + " query VelmarDB",
        "3000: ufw status numbered",
        "3000: firewall-cmd --state",
    };
    EXPECT_EQ(M.CommandLines(), commands);
    // The pauses in order add up to 2000+3000+3000+2000+3000+2000 = 15000 ms. The test at 167
    // shows one 3000 pause disappears when there is no VelmarServer to uninstall.
    EXPECT_EQ(M.Clock.Sleeps(), (std::vector<int>{2000, 3000, 3000, 2000, 3000, 2000}));
    // The fake clock advances only through these sleeps. That is why the script name written at
    // step 6 shows 14:05:24, fifteen seconds after the start.
    EXPECT_EQ(M.Clock.TotalSleep(), 15000);

    // Menu entries, polkit actions, the record and the desktop files are gone; a link went, not what it names.
    for (const char* gone :
         {"/usr/share/applications/VelmarManager.desktop", "/usr/share/applications/VelmarBackup.desktop",
          "/usr/share/applications/Dedidu.desktop", "/usr/share/applications/VelmarUninstall.desktop",
          "/usr/share/polkit-1/actions/org.velmarpay.manager.policy",
          "/usr/share/polkit-1/actions/org.velmarpay.uninstall.policy", "/var/lib/velmar/installations/VelmarPay",
          "/home/kasa/Masaüstü/VelmarPay.desktop", "/home/kasa/Masaüstü/Dedidu.desktop"})
        EXPECT_FALSE(M.Exists(gone)) << gone;
    // Entries that belong to other programs, the data of the database, and the program folder
    // itself stay in place. Program files are removed later by the detached script, not during the
    // run.
    for (const char* kept :
         {"/usr/share/applications/VelmarPay.desktop", "/usr/share/applications/Diger.desktop",
          "/usr/share/polkit-1/actions/org.other.policy", "/home/kasa/Masaüstü/Notlar.txt",
          "/home/kasa/Masaüstü/Dedidu.desktop.d", "/opt/VelmarPay/Dedidu", "/opt/VelmarPay/Data/velmardb/urunler.ibd"})
        EXPECT_TRUE(M.Exists(kept)) << kept;

    // The script: named by the clock at step 6 (15 s of pauses after 14:05:09), started detached through /bin/sh.
    EXPECT_EQ(result.ScriptPath, "/tmp/velmar_cleanup_140524.sh");
    // Exactly one program is started detached, and nothing else is started during a clean run.
    ASSERT_EQ(M.Started().size(), 1u);
    EXPECT_EQ(M.Started()[0], (std::vector<std::string>{"/bin/sh", "/tmp/velmar_cleanup_140524.sh"}));
    // In program-only mode the script pauses, then removes each top-level entry except Data and
    // DB_Backups in name order. Folders use rm -rf and files use rm -f, and every path is
    // single-quoted after "--". The last line deletes the script itself through "$0".
    const std::vector<std::string> script{"#!/bin/sh",
                                          "sleep 3",
                                          "rm -f -- '/opt/VelmarPay/Dedidu'",
                                          "rm -rf -- '/opt/VelmarPay/Rapor'",
                                          "rm -f -- '/opt/VelmarPay/VelmarBackup'",
                                          "rm -rf -- '/opt/VelmarPay/VelmarServis'",
                                          "rm -f -- '/opt/VelmarPay/VelmarUninstall'",
                                          "rm -rf -- '/opt/VelmarPay/mariadb'",
                                          "rm -f -- \"$0\""};
    EXPECT_EQ(Script(result.ScriptPath), script);
    // The script's permissions are read from the real file behind the machine path.
    struct stat info {};
    ASSERT_EQ(::stat(M.Path(result.ScriptPath).c_str(), &info), 0);
    // Only the owner may read, write and run the script. Masking with 07777 also checks that no
    // setuid, setgid or sticky bit is set.
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    // The script must use plain '\n' line ends; a '\r' would become part of the last word of each
    // line when /bin/sh runs it.
    EXPECT_EQ(ReadFileBytes(M.Path(result.ScriptPath)).find('\r'), std::string::npos);
}

// With no VelmarServer program in the installation, its uninstall command and log line are
// skipped. The total pause drops from 15000 to 12000 ms, 3000 ms less.
TEST_F(UninstallEngineTest, WithoutTheServerProgramThePausesAddUpToTwelveSeconds) {
    M.MakeInstallation(/*withServer=*/false);
    EXPECT_EQ(Run().Outcome, TOutcome::Success);
    EXPECT_EQ(M.Clock.TotalSleep(), 12000);
    EXPECT_FALSE(Log.Has("  VelmarServer uninstall..."));
    // No recorded command may even mention VelmarServer as a program followed by arguments.
    for (const auto& line : M.CommandLines())
        EXPECT_EQ(line.find("VelmarServer "), std::string::npos) << line;
}

// What goes wrong on the way, and what the log, the pauses and the outcome then show.
TEST_F(UninstallEngineTest, CasesOfProcessesAndServices) {
    // One scenario for the run. Prepare changes the fresh machine, Lines must appear in the log in
    // the given order though not next to each other, and Missing must not appear at all. Outcome
    // and TotalSleep are compared exactly.
    struct TCase {
        const char* Name;
        std::function<void(TFakeMachine&)> Prepare;
        std::vector<std::string> Lines;   // present, in this order
        std::vector<std::string> Missing; // absent
        TOutcome Outcome;
        int TotalSleep;
    };
    const std::string sc = "/opt/VelmarPay/VelmarServis/velmarsc";
    // Each TotalSleep starts from the clean run's 15000 ms. A process that stays adds five waits
    // of 3000 ms plus one more 3000 after the forced kill, and each further delete try adds 5000.
    // A service that is never confirmed gone leaves out one 2000 pause.
    const std::vector<TCase> cases{
        {"a server process that stays through every kill",
         [](TFakeMachine& m) {
             // Processes no longer disappear when killed, so the engine must wait, force the kill
             // and still report a warning.
             m.KillEnds = false;
             m.AddProcess(4242, "/opt/VelmarPay/VelmarServis/VelmarServer");
         },
         {"  VelmarServer bekleniyor (1/5)...", "  VelmarServer bekleniyor (5/5)...",
          "  VelmarServer zorla kapatiliyor...", "  > kill -KILL -- 4242", "  VelmarSync OK",
          "VelmarPay kaldırıldı, ancak uyarılar var."},
         {"VelmarPay başarıyla kaldırıldı!"},
         TOutcome::Warnings,
         15000 + 5 * 3000 + 3000},
        {"a service that stays: the query exits 0 every time",
         [](TFakeMachine& m) {
             // Only the VelmarService query is changed to exit 0, meaning the service still
             // exists. All other commands keep the fake's default answer.
             m.Answer = [](const auto& argv) -> std::optional<TCommandResult> {
                 if (Is(argv, "velmarsc", "query") && argv[2] == "VelmarService") return Exit(0);
                 return std::nullopt;
             };
         },
         {"  sc delete VelmarService... (deneme 1/3)", "  sc delete VelmarService... (deneme 3/3)",
          "  ! UYARI: VelmarSync silinemedi - silmek için: " + sc + " delete VelmarService", "  VelmarDB OK",
          "  Servis silinemediği için korunuyor: " + sc, "VelmarPay kaldırıldı, ancak uyarılar var."},
         {"  VelmarSync OK", "VelmarPay başarıyla kaldırıldı!"},
         TOutcome::Warnings,
         15000 - 2000 + 3 * 5000},
        {"a query that fails (1) is no proof: the database service is tried again",
         [](TFakeMachine& m) {
             // The counter lives inside the mutable lambda, so each call of this Answer sees the
             // count left by the previous call.
             int queries = 0;
             m.Answer = [queries](const auto& argv) mutable -> std::optional<TCommandResult> {
                 // The VelmarDB queries exit 1, 1 and then 2, since ++queries < 3 holds for counts
                 // 1 and 2 only. Exit 1 is not taken as proof of removal, so the third try is the
                 // one that succeeds. That gives two extra tries and 2 × 5000 ms.
                 if (Is(argv, "velmarsc", "query") && argv[2] == "VelmarDB") return Exit(++queries < 3 ? 1 : 2);
                 return std::nullopt;
             };
         },
         {"  sc delete VelmarDB... (deneme 1/3)", "    (çıkış: 1)", "  ! Servis hala mevcut - tekrar deneniyor...",
          "  sc delete VelmarDB... (deneme 3/3)", "  VelmarDB OK", "VelmarPay başarıyla kaldırıldı!"},
         {"  sc delete VelmarDB... (deneme 4/3)", "  Servis silinemediği için korunuyor: " + sc},
         TOutcome::Success,
         15000 + 2 * 5000},
        {"a query that times out (259) three times leaves VelmarDB with a warning",
         [](TFakeMachine& m) {
             m.Answer = [](const auto& argv) -> std::optional<TCommandResult> {
                 // A query that never ends leaves VelmarDB unconfirmed after all three tries:
                 // three pauses of 5000 ms, and one 2000 pause fewer.
                 if (Is(argv, "velmarsc", "query") && argv[2] == "VelmarDB") return TimedOut();
                 return std::nullopt;
             };
         },
         {"    (çıkış: 259)", "  ! Servis hala mevcut - tekrar deneniyor...",
          "  ! UYARI: VelmarDB silinemedi - silmek için: " + sc + " delete VelmarDB",
          "VelmarPay kaldırıldı, ancak uyarılar var."},
         {"  VelmarDB OK", "VelmarPay başarıyla kaldırıldı!"},
         TOutcome::Warnings,
         15000 - 2000 + 3 * 5000},
        {"programs that cannot start are logged and the run goes on",
         [](TFakeMachine& m) {
             m.Answer = [](const auto& argv) -> std::optional<TCommandResult> {
                 // When velmarsc never starts, both services fail all three tries, giving 6 × 5000
                 // ms and two 2000 pauses fewer. The run still reaches step 6. A reason of "No
                 // such file or directory" prints as bare "Çalıştırılamadı" in this case's Lines,
                 // while other reasons are appended after a colon.
                 if (Is(argv, "velmarsc")) return NotStarted("No such file or directory");
                 if (Is(argv, "VelmarServer")) return NotStarted("Exec format error");
                 return std::nullopt;
             };
         },
         {"  > velmarsc stop VelmarService --no-wait", "    ! Çalıştırılamadı", "  > VelmarServer /uninstall",
          "    ! Çalıştırılamadı: Exec format error",
          "  ! UYARI: VelmarSync silinemedi - silmek için: " + sc + " delete VelmarService",
          "  ! UYARI: VelmarDB silinemedi - silmek için: " + sc + " delete VelmarDB", "[6/6] Dosyalar siliniyor..."},
         {"VelmarPay başarıyla kaldırıldı!"},
         TOutcome::Warnings,
         15000 - 4000 + 6 * 5000},
        {"same-named processes outside the installation or in a sibling folder are left alone",
         [](TFakeMachine& m) {
             // Processes 100 to 104 share names or options with the installation but live
             // elsewhere. /opt/VelmarPay2 shares the prefix but not the whole folder name. The
             // check after the loop makes sure none of these pids is ever passed to kill.
             m.AddProcess(100, "/usr/bin/node");
             m.AddProcess(101, "/opt/VelmarPay2/VelmarPay");
             m.AddProcess(102, "/usr/sbin/mariadbd", {"--defaults-file=/etc/mysql/my.cnf"});
             m.AddProcess(103, "/usr/sbin/mariadbd", {"--datadir=/opt/VelmarPay2/Data"});
             m.AddProcess(104, "/opt/VelmarPay2/VelmarServis/VelmarServer");
             // Even with kills failing, nothing is waited on here, because no process of the
             // installation exists.
             m.KillEnds = false;
         },
         {"  VelmarSync OK", "  VelmarDB OK", "VelmarPay başarıyla kaldırıldı!"},
         {"  VelmarServer bekleniyor (1/5)...", "  mariadbd bekleniyor (1/5)..."},
         TOutcome::Success,
         15000},
        {"the installation's programs end with their trees; its mariadbd counts by its options",
         [](TFakeMachine& m) {
             // Pid 200 is a program of the installation with a child 201 and grandchild 202
             // outside it. The expected line kills all three in one command, parent first.
             m.AddProcess(200, "/opt/VelmarPay/Dedidu");
             m.AddProcess(201, "/usr/bin/lp", {}, 200);
             m.AddProcess(202, "/usr/bin/cat", {}, 201);
             // A program file deleted while running still counts as the installation's through its
             // path with the " (deleted)" suffix.
             m.AddProcess(210, "/opt/VelmarPay/node_modules/.bin/node (deleted)");
             // This mariadbd binary is outside the folder, but its --defaults-file option points
             // inside, so it is waited on and then killed.
             m.AddProcess(300, "/usr/sbin/mariadbd", {"--defaults-file=/opt/VelmarPay/mariadb/my.cnf"});
         },
         {"  > kill -KILL -- 200 201 202", "  > kill -KILL -- 210", "  mariadbd bekleniyor (1/5)...",
          "  mariadbd bekleniyor (5/5)...", "  mariadbd zorla kapatiliyor...", "  > kill -KILL -- 300",
          "VelmarPay başarıyla kaldırıldı!"},
         {},
         TOutcome::Success,
         15000 + 5 * 3000 + 3000},
    };
    // Each case uses its own machine, engine and log rather than the fixture's members, so no
    // state leaks from one case into the next.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TFakeMachine machine;
        machine.MakeInstallation();
        c.Prepare(machine);
        TUninstallEngine engine(machine.Seams());
        TEngineLog log;
        log.Attach(engine);
        // By the case names at 348, this input is program-only mode with DB_Backups kept.
        const auto result = engine.RunUninstall({"/opt/VelmarPay", false, false, true});
        EXPECT_EQ(result.Outcome, c.Outcome);
        // Warnings are present exactly when the outcome is not Success.
        EXPECT_EQ(result.Warnings.empty(), c.Outcome == TOutcome::Success);
        // from moves past each found line, so the expected lines must appear in this order. A
        // missing line leaves from in place, letting the lines after it still be checked.
        auto from = log.Lines.begin();
        for (const auto& line : c.Lines) {
            const auto found = std::find(from, log.Lines.end(), line);
            EXPECT_NE(found, log.Lines.end()) << "missing in order: " << line;
            if (found != log.Lines.end()) from = found + 1;
        }
        for (const auto& line : c.Missing)
            EXPECT_FALSE(log.Has(line)) << line;
        EXPECT_EQ(machine.Clock.TotalSleep(), c.TotalSleep);
        // The final line is always one of the two closing messages, matching the outcome.
        EXPECT_EQ(log.Lines.back(), c.Outcome == TOutcome::Success ? "VelmarPay başarıyla kaldırıldı!"
                                                                   : "VelmarPay kaldırıldı, ancak uyarılar var.");
        // No signal ever reaches a process outside the installation.
        for (const auto& command : machine.Commands())
            if (Is(command.Argv, "kill"))
                for (std::size_t i = 3; i < command.Argv.size(); ++i) {
                    // kill commands look like "kill -KILL -- pid...", so the pids start at
                    // argv[3].
                    const int pid = std::stoi(command.Argv[i]);
                    EXPECT_FALSE(pid >= 100 && pid <= 104) << pid;
                }
    }
}

// CleanupLines turns a mode into script lines without running anything. The tree is built to test
// several things: a Data folder in another case, a link to a folder outside, and names with
// quotes, $( ), a leading dash and a newline.
TEST_F(UninstallEngineTest, ScriptLinesPerMode) {
    M.MakeInstallation();
    // Renaming Data to DATA checks that the Data folder is matched regardless of letter case.
    fs::rename(M.Path(M.Dir + "/Data"), M.Path(M.Dir + "/DATA"));
    // Rapor2 is a link to a folder outside the tree. The expectation removes it with rm -f, which
    // deletes the link alone and leaves the folder it points to.
    M.MakeLink(M.Dir + "/Rapor2", (M.Temp.path() / "outside").string()); // a link to a folder out of the tree
    fs::create_directories(M.Temp.path() / "outside");
    // A single quote inside a name is written as '\'' so that the whole name stays one quoted
    // word, and $( ) inside single quotes is never run.
    M.MakeFile(M.Dir + "/it's $(touch x) a b");
    // The "--" before each path keeps a name like -rf from being read as options by rm.
    M.MakeFile(M.Dir + "/-rf");
    M.MakeFile(M.Dir + "/new\nline");
    const std::string d = "/opt/VelmarPay";
    // Program-only entries in byte order of their names, with uppercase before lowercase, so "-rf"
    // comes first and "it's…" comes after "VelmarUninstall".
    const std::vector<std::string> programEntries{
        "rm -f -- '" + d + "/-rf'",
        "rm -f -- '" + d + "/Dedidu'",
        "rm -rf -- '" + d + "/Rapor'",
        "rm -f -- '" + d + "/Rapor2'",
        "rm -f -- '" + d + "/VelmarBackup'",
        "rm -rf -- '" + d + "/VelmarServis'",
        "rm -f -- '" + d + "/VelmarUninstall'",
        "rm -f -- '" + d + "/it'\\''s $(touch x) a b'",
        "rm -rf -- '" + d + "/mariadb'",
        "rm -f -- '" + d + "/new\nline'",
    };
    // Wraps the mode-specific lines between the shebang with the 3-second pause and the
    // self-removal line, the same frame the clean run's script has.
    const auto with = [](std::vector<std::string> middle) {
        middle.insert(middle.begin(), {"#!/bin/sh", "sleep 3"});
        middle.push_back("rm -f -- \"$0\"");
        return middle;
    };
    auto allButBackups = programEntries;
    // Inserting at index 1 places DATA right after "-rf", where it falls in name order.
    allButBackups.insert(allButBackups.begin() + 1, "rm -rf -- '" + d + "/DATA'");
    auto programAndBackups = programEntries;
    programAndBackups.insert(programAndBackups.begin() + 1, "rm -rf -- '" + d + "/DB_Backups'");
    struct TCase {
        const char* Name;
        TUninstallInput Input;
        std::vector<std::string> Lines;
    };
    // Deleting everything including backups removes the folder itself in one line. Database mode
    // removes only DATA and mariadb, whatever the last flag says, giving 5 lines with the frame.
    const std::vector<TCase> cases{
        {"all, backups too: the folder (4 lines)", {d, true, true, false}, with({"rm -rf -- '" + d + "'"})},
        {"all keeping DB_Backups: every other entry", {d, true, true, true}, with(allButBackups)},
        {"database: Data (any case) and mariadb (5 lines)",
         {d, true, false, true},
         with({"rm -rf -- '" + d + "/DATA'", "rm -rf -- '" + d + "/mariadb'"})},
        {"program only: all but Data and DB_Backups", {d, false, false, true}, with(programEntries)},
        {"program only, backups too", {d, false, false, false}, with(programAndBackups)},
    };
    // One engine serves every case, since CleanupLines only reads the tree on M.
    TUninstallEngine engine(M.Seams());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(engine.CleanupLines(c.Input), c.Lines);
    }
    // The 4-line and 5-line counts are the ones the case names mention for "all" and "database".
    EXPECT_EQ(engine.CleanupLines({d, true, true, false}).size(), 4u);
    EXPECT_EQ(engine.CleanupLines({d, true, false, false}).size(), 5u);

    // A service that could not be deleted: velmarsc stays for the command its warning names.
    auto keepingTool = [&](std::vector<std::string> lines) {
        const auto at = std::find(lines.begin(), lines.end(), "rm -rf -- '" + d + "/VelmarServis'");
        EXPECT_NE(at, lines.end());
        // erase returns the position the removed line had, so the two file lines are inserted
        // exactly where the folder line was.
        lines.insert(lines.erase(at), {"rm -f -- '" + d + "/VelmarServis/VelmarServer'",
                                       "rm -f -- '" + d + "/VelmarServis/sync-config.json'"});
        return lines;
    };
    auto allKeepingTool = programEntries;
    // In "all" mode with a service left, the folder can no longer go in one line. The script falls
    // back to per-entry removal, with DATA and DB_Backups included.
    allKeepingTool.insert(allKeepingTool.begin() + 1,
                          {"rm -rf -- '" + d + "/DATA'", "rm -rf -- '" + d + "/DB_Backups'"});
    // Database mode never touches VelmarServis, so a service left behind does not change its
    // lines.
    const std::vector<TCase> toolCases{
        {"all, a service left", {d, true, true, false}, with(keepingTool(allKeepingTool))},
        {"program only, a service left", {d, false, false, true}, with(keepingTool(programEntries))},
        {"database, a service left: as without", {d, true, false, true}, cases[2].Lines},
    };
    for (const auto& c : toolCases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(engine.CleanupLines(c.Input, true), c.Lines);
    }
}

// Script names carry the clock time as hhmmss under TMPDIR, and a trailing slash in TMPDIR adds no
// extra slash. A taken name gets _1, _2 and so on. A name that already exists as a link is skipped
// rather than written through, so the link's target keeps "keep".
TEST_F(UninstallEngineTest, ScriptNameComesFromTheClockAndNeverReusesATakenNameOrFollowsALink) {
    M.Env["TMPDIR"] = "/var/tmp/kasa/";
    M.MakeFolder("/var/tmp/kasa");
    TUninstallEngine engine(M.Seams());
    // Each line of the given list is written followed by '\n', as the file contents at 398 show.
    EXPECT_EQ(engine.WriteCleanupScript({"a"}), "/var/tmp/kasa/velmar_cleanup_140509.sh");
    EXPECT_EQ(engine.WriteCleanupScript({"b"}), "/var/tmp/kasa/velmar_cleanup_140509_1.sh");
    const fs::path target = M.Temp.path() / "target";
    WriteFileBytes(target, "keep");
    M.MakeLink("/var/tmp/kasa/velmar_cleanup_140509_2.sh", target.string());
    EXPECT_EQ(engine.WriteCleanupScript({"c"}), "/var/tmp/kasa/velmar_cleanup_140509_3.sh");
    EXPECT_EQ(ReadFileBytes(target), "keep");
    EXPECT_EQ(ReadFileBytes(M.Path("/var/tmp/kasa/velmar_cleanup_140509.sh")), "a\n");
    EXPECT_EQ(ReadFileBytes(M.Path("/var/tmp/kasa/velmar_cleanup_140509_3.sh")), "c\n");
    // After 61 s the clock reads 14:06:10, and the count of suffixes starts over for the new name.
    M.Clock.Sleep(std::chrono::seconds(61));
    EXPECT_EQ(engine.WriteCleanupScript({"d"}), "/var/tmp/kasa/velmar_cleanup_140610.sh");
}

// InstallDirProblem returns an empty string for an acceptable folder and a message otherwise.
// System folders are refused even when they contain VelmarServis. So are a folder without
// VelmarServis, a folder whose VelmarServis is only a link to the real one, a relative path and an
// empty path.
TEST_F(UninstallEngineTest, FoldersThatAreNoInstallationAreRefusedAndNothingIsTouched) {
    M.MakeInstallation();
    for (const char* folder :
         {"/", "/opt", "/usr", "/usr/bin", "/usr/local/bin", "/etc/velmar", "/home/kasa", "/root", "/var", "/tmp"})
        M.MakeFolder(std::string(folder) + "/VelmarServis");
    M.MakeFolder("/srv/Kopya");
    M.MakeFolder("/srv/Bagli");
    M.MakeLink("/srv/Bagli/VelmarServis", M.Path(M.Dir + "/VelmarServis").string());
    TUninstallEngine engine(M.Seams());
    for (const char* folder : {"/", "/opt", "/usr", "/usr/bin", "/usr/local/bin", "/etc/velmar", "/home/kasa", "/root",
                               "/var", "/tmp", "/srv/Kopya", "/srv/Bagli", "relative/VelmarPay", ""}) {
        SCOPED_TRACE(folder);
        EXPECT_NE(engine.InstallDirProblem(folder), "");
    }
    // A trailing slash on an accepted folder is accepted as well.
    EXPECT_EQ(engine.InstallDirProblem("/opt/VelmarPay"), "");
    EXPECT_EQ(engine.InstallDirProblem("/opt/VelmarPay/"), "");
    // Prefixes the setup takes can be removed again.
    for (const char* folder : {"/usr/local/VelmarPay", "/var/VelmarPay"}) {
        // These folders are accepted only once they contain VelmarServis, the same rule the other
        // candidates failed.
        M.MakeFolder(std::string(folder) + "/VelmarServis");
        EXPECT_EQ(engine.InstallDirProblem(folder), "") << folder;
    }

    TEngineLog log;
    log.Attach(engine);
    // A refused folder ends the run before step 1. No command runs, no program starts, no step
    // heading is logged, and the shortcuts stay.
    const auto result = engine.RunUninstall({"/usr/bin", true, true, false});
    EXPECT_EQ(result.Outcome, TOutcome::Failure);
    EXPECT_TRUE(M.Commands().empty());
    EXPECT_TRUE(M.Started().empty());
    EXPECT_TRUE(log.Steps.empty());
    ASSERT_EQ(log.Lines.size(), 2u);
    // The failure text is preceded by an empty line, the same shape as the failures at 553.
    EXPECT_EQ(log.Lines[0], "");
    EXPECT_EQ(log.Lines[1], "HATA: bir sistem klasörü kaldırılamaz: /usr/bin");
    EXPECT_TRUE(M.Exists("/usr/share/applications/VelmarManager.desktop"));
}

// IsInside compares whole path components after removing "." and "..". The second argument's
// trailing slash does not matter, and a folder counts as inside itself.
TEST_F(UninstallEngineTest, InsideComparesWholeFolderNames) {
    EXPECT_TRUE(IsInside("/opt/VelmarPay/VelmarServis/VelmarServer", "/opt/VelmarPay"));
    EXPECT_TRUE(IsInside("/opt/VelmarPay", "/opt/VelmarPay/"));
    EXPECT_TRUE(IsInside("/opt/VelmarPay/./Data/../mariadb/my.cnf", "/opt/VelmarPay"));
    // /opt/VelmarPay2 shares a text prefix with /opt/VelmarPay but is a different folder, so it is
    // outside.
    EXPECT_FALSE(IsInside("/opt/VelmarPay2/VelmarPay", "/opt/VelmarPay"));
    EXPECT_FALSE(IsInside("/opt/VelmarPay/../VelmarPay2/x", "/opt/VelmarPay"));
    EXPECT_FALSE(IsInside("/opt", "/opt/VelmarPay"));
}

// Step 3 removes only the rules or services named VelmarDB or VelmarSync, in whichever firewall is
// active, and logs one line per command.
TEST_F(UninstallEngineTest, FirewallRulesAsTheInstallerCreatedThem) {
    // Rule 1 has no name and rule 4's comment is VelmarDB2, so only rules 2, 3, 5 and 10 match.
    // The "(v6)" rules match too, and rule 10 checks that two-digit numbers in "[10]" are read.
    const std::string numbered =
        "Status: active\n\n"
        "     To                         Action      From\n"
        "     --                         ------      ----\n"
        "[ 1] 22/tcp                     ALLOW IN    Anywhere\n"
        "[ 2] 3307/tcp                   ALLOW IN    Anywhere                   # VelmarDB\n"
        "[ 3] 3001,3002/tcp              ALLOW IN    Anywhere                   # VelmarSync\n"
        "[ 4] 8080/tcp                   ALLOW IN    Anywhere                   # VelmarDB2\n"
        "[ 5] 3307/tcp (v6)              ALLOW IN    Anywhere (v6)              # VelmarDB\n"
        "[10] 3001,3002/tcp (v6)         ALLOW IN    Anywhere (v6)              # VelmarSync\n";
    struct TCase {
        const char* Name;
        std::function<std::optional<TCommandResult>(const std::vector<std::string>&)> Answer;
        std::vector<std::string> Deletions;
    };
    // Builds an answer with an exit code and output text, as the firewall probes need.
    const auto output = [](int code, std::string text) {
        TCommandResult r;
        r.ExitCode = code;
        r.Output = std::move(text);
        return r;
    };
    const std::vector<TCase> cases{
        {"ufw active: its numbered rules of both names, highest first",
         [&](const auto& argv) -> std::optional<TCommandResult> {
             // Rules are deleted from the highest number down, 10, 5, 3 and 2, so removing one
             // does not shift the numbers of those still to go. Exit 252 from firewall-cmd --state
             // stands for firewalld not running here.
             if (Is(argv, "ufw", "status")) return output(0, numbered);
             if (Is(argv, "firewall-cmd", "--state")) return output(252, "not running\n");
             // velmarsc keeps the fake's default answer so the services still finish as in the
             // clean run. Every other command succeeds with no output.
             return Is(argv, "velmarsc") ? std::nullopt : std::optional(output(0, ""));
         },
         {"  > ufw --force delete 10", "  > ufw --force delete 5", "  > ufw --force delete 3",
          "  > ufw --force delete 2"}},
        {"ufw inactive, firewalld running with both services",
         [&](const auto& argv) -> std::optional<TCommandResult> {
             if (Is(argv, "ufw", "status")) return output(0, "Status: inactive\n");
             if (Is(argv, "firewall-cmd", "--state")) return output(0, "running\n");
             // Only the two services that appear in --get-services are removed, each with
             // remove-service then delete-service. A single reload follows after both.
             if (Is(argv, "firewall-cmd", "--permanent") && argv[2] == "--get-services")
                 return output(0, "ssh velmardb dhcp velmarsync\n");
             return Is(argv, "velmarsc") ? std::nullopt : std::optional(output(0, ""));
         },
         {"  > firewall-cmd --permanent --remove-service=velmardb",
          "  > firewall-cmd --permanent --delete-service=velmardb",
          "  > firewall-cmd --permanent --remove-service=velmarsync",
          "  > firewall-cmd --permanent --delete-service=velmarsync", "  > firewall-cmd --reload"}},
        {"firewalld running without our services: nothing",
         [&](const auto& argv) -> std::optional<TCommandResult> {
             if (Is(argv, "firewall-cmd", "--state")) return output(0, "running\n");
             // Without velmardb or velmarsync in the service list, no remove, delete or reload is
             // logged.
             if (Is(argv, "firewall-cmd", "--permanent")) return output(0, "ssh dhcp\n");
             return std::nullopt;
         },
         {}},
        {"neither firewall: nothing to do", nullptr, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TFakeMachine machine;
        machine.MakeInstallation();
        machine.Answer = c.Answer;
        TUninstallEngine engine(machine.Seams());
        TEngineLog log;
        log.Attach(engine);
        ASSERT_EQ(engine.RunUninstall({"/opt/VelmarPay", false, false, true}).Outcome, TOutcome::Success);
        const auto step3 = std::find(log.Lines.begin(), log.Lines.end(), "[3/6] Firewall kuralları siliniyor...");
        const auto step4 = std::find(log.Lines.begin(), log.Lines.end(), "[4/6] Kısayollar siliniyor...");
        ASSERT_LT(step3, step4);
        auto expected = c.Deletions;
        expected.push_back("  OK");
        // Exactly the deletion lines and "  OK" must appear between the headings of steps 3 and 4.
        // Probe commands such as ufw status are never echoed in the log.
        EXPECT_EQ(std::vector<std::string>(step3 + 1, step4), expected);
        for (const auto& command : machine.Commands())
            if (Is(command.Argv, "ufw") || Is(command.Argv, "firewall-cmd")) EXPECT_EQ(command.TimeoutMs, 3000);
    }
}

// The desktop shortcut is removed from the desktop of the user who invoked the program. With
// PKEXEC_UID or SUDO_UID set, that is uid 1000's Masaüstü folder, even though HOME is /root.
// Without either variable, it is HOME's own Desktop.
TEST_F(UninstallEngineTest, DesktopOfTheInvokingUser) {
    struct TCase {
        const char* Name;
        std::map<std::string, std::string> Env;
        std::string Removed;
    };
    const std::vector<TCase> cases{
        {"pkexec: the user's Masaüstü from user-dirs.dirs",
         {{"PKEXEC_UID", "1000"}, {"HOME", "/root"}},
         "/home/kasa/Masaüstü/VelmarPay.desktop"},
        {"sudo", {{"SUDO_UID", "1000"}, {"HOME", "/root"}}, "/home/kasa/Masaüstü/VelmarPay.desktop"},
        {"root itself: its own Desktop", {{"HOME", "/root"}}, "/root/Desktop/VelmarPay.desktop"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TFakeMachine machine;
        machine.MakeInstallation();
        // Replacing the whole environment leaves only the variables of the case, so a TMPDIR or
        // UID from another case cannot affect this one.
        machine.Env = c.Env;
        machine.MakeFile("/root/Desktop/VelmarPay.desktop");
        TUninstallEngine engine(machine.Seams());
        ASSERT_EQ(engine.RunUninstall({"/opt/VelmarPay", false, false, true}).Outcome, TOutcome::Success);
        EXPECT_FALSE(machine.Exists(c.Removed));
        for (const char* other : {"/home/kasa/Masaüstü/VelmarPay.desktop", "/root/Desktop/VelmarPay.desktop"})
            if (other != c.Removed) EXPECT_TRUE(machine.Exists(other)) << other;
    }
}

// A failure outside a single step's own handling ends the run with Failure. The last log line is
// "HATA: " with the message and an empty line before it, and the success message never appears.
TEST_F(UninstallEngineTest, AFailureThatEscapesAStepEndsTheRunWithItsMessage) {
    M.MakeInstallation();
    // Starting the detached script fails, so the run gets through all six steps and fails only at
    // the very end.
    M.StartFails = true;
    auto result = Run();
    EXPECT_EQ(result.Outcome, TOutcome::Failure);
    ASSERT_GE(Log.Lines.size(), 2u);
    EXPECT_EQ(Log.Lines[Log.Lines.size() - 2], "");
    EXPECT_EQ(Log.Lines.back(), "HATA: temizleme dosyası başlatılamadı: /tmp/velmar_cleanup_140524.sh: cannot start "
                                "/bin/sh: Permission denied");
    EXPECT_FALSE(Log.Has("VelmarPay başarıyla kaldırıldı!"));

    // A temporary folder that does not exist: the script cannot be written.
    TFakeMachine machine;
    machine.MakeInstallation();
    // TMPDIR names a folder that does not exist, so writing the script fails and nothing is
    // started.
    machine.Env["TMPDIR"] = "/yok";
    TUninstallEngine engine(machine.Seams());
    TEngineLog log;
    log.Attach(engine);
    result = engine.RunUninstall({"/opt/VelmarPay", false, false, true});
    EXPECT_EQ(result.Outcome, TOutcome::Failure);
    EXPECT_TRUE(log.Lines.back().starts_with("HATA: temizleme dosyası yazılamadı: /yok/velmar_cleanup_140524.sh: "))
        << log.Lines.back();
    EXPECT_TRUE(machine.Started().empty());

    // A runner that throws: the run ends as a failure, nothing escapes.
    TFakeMachine throwing;
    throwing.MakeInstallation();
    // Every command throws. The exception's message becomes the last log line, and RunUninstall
    // still returns a result rather than throwing.
    throwing.Answer = [](const auto&) -> std::optional<TCommandResult> { throw std::runtime_error("runner bozuk"); };
    TUninstallEngine broken(throwing.Seams());
    TEngineLog brokenLog;
    brokenLog.Attach(broken);
    EXPECT_EQ(broken.RunUninstall({"/opt/VelmarPay", false, false, true}).Outcome, TOutcome::Failure);
    EXPECT_EQ(brokenLog.Lines.back(), "HATA: runner bozuk");
}

// RunCommandLine returns the process exit code, or nullopt when no arguments were given. A dry run
// prints what would happen and changes nothing: a "servis:" line for each service still present,
// then the installation's processes, the files to remove, and "koru" (kept) or "sil" (removed) for
// each top-level entry.
TEST_F(UninstallEngineTest, DryRunAndCommandLine) {
    M.MakeInstallation();
    M.AddProcess(4242, "/opt/VelmarPay/VelmarServis/VelmarServer");
    M.AddProcess(300, "/usr/sbin/mariadbd", {"--datadir=/opt/VelmarPay/Data"});
    M.AddProcess(100, "/usr/bin/node");
    M.Answer = [](const auto& argv) -> std::optional<TCommandResult> {
        // VelmarService's query exits 2, meaning gone, and VelmarDB's exits 0, so only VelmarDB is
        // listed as a service in the dry-run output.
        if (Is(argv, "velmarsc", "query")) return Exit(argv[2] == "VelmarDB" ? 0 : 2);
        return std::nullopt;
    };
    TUninstallEngine engine(M.Seams());
    std::ostringstream out, err;
    // In database mode only Data and mariadb are marked "sil". Process 100 is outside the
    // installation and is not listed.
    EXPECT_EQ(RunCommandLine({"--dry-run", "--mode", "database"}, engine, false, out, err), 0);
    EXPECT_EQ(out.str(), "servis: VelmarDB\n"
                         "süreç: 4242 /opt/VelmarPay/VelmarServis/VelmarServer\n"
                         "süreç: 300 /usr/sbin/mariadbd\n"
                         "dosya: /usr/share/applications/VelmarPay.desktop\n"
                         "dosya: /usr/share/applications/Dedidu.desktop\n"
                         "dosya: /home/kasa/Masaüstü/VelmarPay.desktop\n"
                         "dosya: /home/kasa/Masaüstü/Dedidu.desktop\n"
                         "dosya: /var/lib/velmar/installations/VelmarPay\n"
                         "dosya: /usr/share/applications/VelmarManager.desktop\n"
                         "dosya: /usr/share/applications/VelmarBackup.desktop\n"
                         "dosya: /usr/share/applications/VelmarUninstall.desktop\n"
                         "dosya: /usr/share/polkit-1/actions/org.velmarpay.manager.policy\n"
                         "dosya: /usr/share/polkit-1/actions/org.velmarpay.uninstall.policy\n"
                         "koru: /opt/VelmarPay/DB_Backups\n"
                         "sil: /opt/VelmarPay/Data\n"
                         "koru: /opt/VelmarPay/Dedidu\n"
                         "koru: /opt/VelmarPay/Rapor\n"
                         "koru: /opt/VelmarPay/VelmarBackup\n"
                         "koru: /opt/VelmarPay/VelmarServis\n"
                         "koru: /opt/VelmarPay/VelmarUninstall\n"
                         "sil: /opt/VelmarPay/mariadb\n");
    // Read-only: only queries ran, nothing was removed or written.
    for (const auto& command : M.Commands())
        EXPECT_EQ(command.Argv.at(1), "query");
    // The record of the installation and an empty /tmp show the dry run removed nothing and wrote
    // no script.
    EXPECT_TRUE(M.Exists("/var/lib/velmar/installations/VelmarPay"));
    EXPECT_TRUE(fs::is_empty(M.Path("/tmp")));

    out.str("");
    // In all mode with --delete-backups, every entry is marked "sil" and none "koru".
    EXPECT_EQ(RunCommandLine({"--dry-run", "--mode", "all", "--delete-backups"}, engine, false, out, err), 0);
    EXPECT_NE(out.str().find("sil: /opt/VelmarPay/DB_Backups\n"), std::string::npos);
    EXPECT_EQ(out.str().find("koru: "), std::string::npos);

    // --yes needs root and a mode; wrong words are refused; no words ask for the window.
    EXPECT_EQ(RunCommandLine({"--yes", "--mode", "all"}, engine, false, out, err), 1);
    EXPECT_EQ(RunCommandLine({"--yes"}, engine, true, out, err), 1);
    EXPECT_EQ(RunCommandLine({"--dry-run", "--mode", "hepsi"}, engine, true, out, err), 1);
    EXPECT_EQ(RunCommandLine({"--dry-run", "--yes", "--mode", "all"}, engine, true, out, err), 1);
    // With no words, RunCommandLine returns nullopt and does nothing itself, leaving the caller to
    // open the window.
    EXPECT_EQ(RunCommandLine({}, engine, true, out, err), std::nullopt);
    // None of the refused calls above started a script or removed a file.
    EXPECT_TRUE(M.Started().empty());
    EXPECT_TRUE(M.Exists("/usr/share/applications/VelmarUninstall.desktop"));

    // As root: the removal with its log on stdout; the server process that stays makes it 2.
    M.KillEnds = false;
    out.str("");
    // "--mode=program" is accepted in the joined form. The server process that does not end gives
    // a warning line on stdout and exit code 2, while the script is still started once.
    EXPECT_EQ(RunCommandLine({"--yes", "--mode=program"}, engine, true, out, err), 2);
    EXPECT_NE(out.str().find("[6/6] Dosyalar siliniyor...\n"), std::string::npos);
    EXPECT_NE(out.str().find("uyarı: Süreç hala çalışıyor: 4242 /opt/VelmarPay/VelmarServis/VelmarServer\n"),
              std::string::npos)
        << out.str();
    EXPECT_EQ(M.Started().size(), 1u);
}

// The scripts as /bin/sh runs them, on a real tree whose links lead out of it: what is outside stays.
TEST_F(UninstallEngineTest, ScriptsRunByTheShellDeleteOnlyInsideTheFolder) {
    // Each case writes a real script for a folder with a space in its name, then runs it with the
    // real /bin/sh. Left lists the folder's entries afterwards; an empty Left means the folder
    // itself must be gone.
    struct TCase {
        const char* Name;
        TUninstallInput Input;
        std::vector<std::string> Left; // entries of the folder afterwards; none: the folder is gone
    };
    // In database mode the links disari and dosyaya survive along with everything else but data
    // and mariadb. The link inside mariadb/bin is removed with its folder, and its target outside
    // stays.
    const std::vector<TCase> cases{
        {"all", {"", true, true, false}, {}},
        {"all keeping DB_Backups", {"", true, true, true}, {"DB_Backups"}},
        {"database",
         {"", true, false, true},
         {"-rf", "DB_Backups", "VelmarServis", "a b $(touch x)", "bilgi'", "dosyaya", "new\nline", "disari"}},
        {"program only", {"", false, false, true}, {"DB_Backups", "data"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TempDir temp;
        const fs::path dir = temp.path() / "Velmar Pay";
        const fs::path outside = temp.path() / "outside";
        fs::create_directories(outside / "sub");
        WriteFileBytes(outside / "sub" / "keep.txt", "keep");
        WriteFileBytes(outside / "file.txt", "keep");
        for (const char* folder : {"VelmarServis", "data", "mariadb/bin", "DB_Backups/velmardb"})
            fs::create_directories(dir / folder);
        // Lowercase data counts as the database folder: program-only mode keeps it, and database
        // mode removes it.
        WriteFileBytes(dir / "data" / "ibdata1", "db");
        for (const char* file : {"VelmarServis/velmarsc", "-rf", "a b $(touch x)", "bilgi'", "new\nline"})
            WriteFileBytes(dir / file, "x");
        fs::create_directory_symlink(outside, dir / "disari");
        fs::create_symlink(outside / "file.txt", dir / "dosyaya");
        fs::create_directory_symlink(outside / "sub", dir / "mariadb" / "bin" / "sub");
        fs::create_directories(temp.path() / "tmp");
        fs::create_directories(temp.path() / "stubs");
        // A stub sleep that exits at once, found first through PATH, so "sleep 3" adds no real
        // wait to the test.
        WriteFileBytes(temp.path() / "stubs" / "sleep", "#!/bin/sh\nexit 0\n");
        fs::permissions(temp.path() / "stubs" / "sleep", fs::perms::owner_all);

        TFakeMachine machine;
        machine.Env["TMPDIR"] = (temp.path() / "tmp").string();
        auto seams = machine.Seams();
        // With Root "/", machine paths are real paths, so the script names the real temporary tree
        // instead of a path inside the fake machine.
        seams.Root = "/";
        TUninstallEngine engine(seams);
        TUninstallInput input = c.Input;
        input.LInstallDir = dir.string();
        const std::string script = engine.WriteCleanupScript(engine.CleanupLines(input));

        platform::TProcessOptions options;
        // The environment holds only PATH, with the stubs first, followed by the system folders
        // where rm and the rest are found.
        options.Environment = {"PATH=" + (temp.path() / "stubs").string() + ":/usr/bin:/bin"};
        // The working directory is the temporary root, so a "touch x" run by mistake would create
        // temp/x, which 701 checks for.
        options.WorkingDirectory = temp.path().string();
        options.Timeout = std::chrono::seconds(30);
        const auto r = platform::RunProcess({"/bin/sh", script}, options);
        EXPECT_EQ(r.ExitCode, 0) << r.ErrorOutput;

        // The script's last line removes the script file itself once the other lines have run.
        EXPECT_FALSE(fs::exists(script)) << "the script removes itself";
        EXPECT_EQ(ReadFileBytes(outside / "sub" / "keep.txt"), "keep");
        EXPECT_EQ(ReadFileBytes(outside / "file.txt"), "keep");
        EXPECT_FALSE(fs::exists(temp.path() / "x")) << "a name is never run";
        std::vector<std::string> left;
        if (fs::exists(dir))
            for (const auto& entry : fs::directory_iterator(dir))
                left.push_back(entry.path().filename().string());
        // directory_iterator gives no fixed order, so both lists are sorted before comparing.
        std::sort(left.begin(), left.end());
        auto expected = c.Left;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(left, expected);
        if (c.Left.empty()) EXPECT_FALSE(fs::exists(dir));
    }
}

// The scheduled backup against the real dump program and a real database, and against stand-in dump
// programs for the failures: the archive, the command line, the log lines, retention.
#include "platform/uChildProcess.h"
#include "server/sync/uBackup.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>
#include <zip.h>

#include <atomic>
#include <future>
#include <regex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace velmar;
using velmar::test::ReadFileBytes;
using velmar::test::TempDir;
using velmar::test::WriteFileBytes;
namespace fs = std::filesystem;

namespace {

// Runs SQL on the first test database with the command-line client.
void RunSql(const std::string& sql) {
    const auto db = velmar::test::GetTestDb(1);
    platform::TProcessOptions options;
    // The database credentials come from the shared test support; index 1 selects the first test
    // database.
    options.Input = sql;
    // The password reaches the client through the MYSQL_PWD environment variable, so it never
    // appears in the argument list, and the SQL goes in on standard input so one call can run
    // several statements.
    options.Environment = {"MYSQL_PWD=" + db.Password};
    // No database is named on the command line, so every statement must qualify its tables with
    // the schema. A non-zero exit becomes an exception carrying the client's error output, which
    // fails the calling test.
    const auto result = platform::RunProcess(
        {"mysql", "--no-defaults", "--protocol=TCP", "-h", db.Host, "-P", std::to_string(db.Port), "-u", db.User},
        options);
    if (result.ExitCode != 0) throw std::runtime_error("mysql: " + result.ErrorOutput);
}

// A schema of its own for each test, dropped at the end.
class TestSchema {
public:
    TestSchema() {
        // The process id plus a process-wide counter keep names apart between tests in this run
        // and between test processes sharing one server. For example, pid 4242's third schema is
        // velmar_backup_4242_2. The counter is atomic so concurrent construction cannot hand out a
        // number twice.
        static std::atomic<int> counter{0};
        FName = "velmar_backup_" + std::to_string(::getpid()) + "_" + std::to_string(counter++);
        // Dropping first clears a schema of the same name left behind by an earlier run that died
        // before its destructor ran.
        RunSql("DROP DATABASE IF EXISTS `" + FName + "`; CREATE DATABASE `" + FName + "`;");
    }
    ~TestSchema() {
        // A destructor must not throw, so a failed drop is swallowed and the schema stays on the
        // server.
        try {
            RunSql("DROP DATABASE IF EXISTS `" + FName + "`;");
        } catch (...) {
        }
    }
    const std::string& Name() const { return FName; }

private:
    std::string FName;
};

// One archive entry: Method is libzip's compression method code and Data the uncompressed bytes.
struct TZipEntry {
    std::string Name;
    std::uint16_t Method = 0;
    std::string Data;
};

// Reads every entry, in index order, fully into memory, sizing Data from the stat's uncompressed
// size. zip_discard then closes the archive without writing anything back.
std::vector<TZipEntry> ReadZip(const fs::path& path) {
    int code = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY, &code);
    if (!archive) throw std::runtime_error("cannot open " + path.string());
    std::vector<TZipEntry> entries;
    for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
        zip_stat_t st;
        zip_stat_index(archive, zip_uint64_t(i), 0, &st);
        TZipEntry entry{st.name, st.comp_method, std::string(st.size, '\0')};
        zip_file_t* file = zip_fopen_index(archive, zip_uint64_t(i), 0);
        zip_fread(file, entry.Data.data(), st.size);
        zip_fclose(file);
        entries.push_back(std::move(entry));
    }
    zip_discard(archive);
    return entries;
}

// Only direct children whose extension is exactly ".zip" count; on POSIX the comparison is
// case-sensitive, so ".ZIP" is left out. Sorting makes the result comparable with an expected
// vector whatever the directory order.
std::vector<std::string> ZipFiles(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder))
        if (e.path().extension() == ".zip") names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Each test gets a fresh temporary directory. The app folder is where the engine looks for
// mysqldump and writes logs/yedekleme.log.
class BackupTest : public ::testing::Test {
protected:
    TempDir dir;
    std::string app = dir.folder() + "VelmarServis/";
    // A folder with spaces whose parents do not exist yet.
    fs::path backups = dir.path() / "Yedek Klasörü" / "iç içe";
    // The fixed time produces the name suffix _2024-03-05_11-00 that the tests expect.
    TManualClock clock{EncodeDateTime({2024, 3, 5, 11, 0, 0, 0})};

    // Only the app folder is made here; the backup folder is left for the engine to create.
    void SetUp() override { fs::create_directories(app); }

    // The symlink places the real program where the engine looks for its dump program.
    void LinkRealDump() { fs::create_symlink(VELMAR_MYSQLDUMP, app + "mysqldump"); }
    // A stand-in dump program: a shell script body.
    void FakeDump(const std::string& body) {
        WriteFileBytes(app + "mysqldump", "#!/bin/sh\n" + body + "\n");
        // owner_all gives mode 0700, so the script can run through its shebang line.
        fs::permissions(app + "mysqldump", fs::perms::owner_all);
    }

    TBackupSettings Settings(bool aktif = true) const {
        TBackupSettings s;
        s.Aktif = aktif;
        s.Klasor = backups.string();
        return s;
    }

    // The messages of the backup log, without their time stamps; every line is checked for its frame.
    std::vector<std::string> LogMessages() const {
        const std::string text = ReadFileBytes(app + "logs/yedekleme.log");
        // A line is a "YYYY-MM-DD HH:MM:SS | " stamp, then the message (group 2), ended by CRLF.
        static const std::regex line(R"((\d{4}-\d\d-\d\d \d\d:\d\d:\d\d) \| ([^\r\n]*)\r\n)");
        std::vector<std::string> messages;
        std::size_t consumed = 0;
        for (auto it = std::sregex_iterator(text.begin(), text.end(), line); it != std::sregex_iterator(); ++it) {
            // Matches must follow one another with no gap. In "stamp | a\r\njunk\r\nstamp |
            // b\r\n", the second match starts after consumed, so the stray text is reported.
            EXPECT_EQ(std::size_t(it->position()), consumed) << "malformed log line";
            consumed = std::size_t(it->position() + it->length());
            messages.push_back((*it)[2]);
        }
        // Catches trailing text after the last full match, such as a last line without its CRLF.
        EXPECT_EQ(consumed, text.size()) << "log does not end in a whole line";
        return messages;
    }
};

TEST_F(BackupTest, RealDumpGivesAnArchiveHoldingTheDumpAndLogsEachStep) {
    TestSchema schema;
    // The doubled quote in 'O''Brien' is SQL escaping, and 'Çay' checks that UTF-8 text survives
    // both the dump and the zip.
    RunSql("CREATE TABLE `" + schema.Name() +
           "`.urunler (id INT PRIMARY KEY, ad VARCHAR(50)) CHARSET utf8mb4;"
           "INSERT INTO `" +
           schema.Name() + "`.urunler VALUES (1, 'Çay'), (2, 'O''Brien');");
    LinkRealDump();
    const auto db = velmar::test::GetTestDb(1);
    TBackupEngine engine(app, clock);
    engine.Configure(db.Host, db.Port, db.User, db.Password, schema.Name());
    engine.SetSettings(Settings());

    // The argument is the reason the log shows on its "başlıyor" line.
    ASSERT_TRUE(engine.DoBackup("Zamanlanmış 11:00"));

    // The archive is named after the schema plus the clock's date and hour-minute.
    const std::string base = schema.Name() + "_2024-03-05_11-00";
    EXPECT_EQ(ZipFiles(backups), std::vector<std::string>{base + ".zip"});
    EXPECT_FALSE(fs::exists(backups / (base + ".sql"))) << "the dump stays after packing";
    const auto entries = ReadZip(backups / (base + ".zip"));
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].Name, base + ".sql");
    EXPECT_EQ(entries[0].Method, ZIP_CM_DEFLATE);
    EXPECT_NE(entries[0].Data.find("CREATE TABLE `urunler`"), std::string::npos);
    EXPECT_NE(entries[0].Data.find("(1,'Çay')"), std::string::npos) << entries[0].Data;
    EXPECT_NE(entries[0].Data.find("(2,'O\\'Brien')"), std::string::npos) << entries[0].Data;

    // The exact list also fixes the order, so any extra or reordered log line fails.
    const std::vector<std::string> expected{
        "[INF] mysqldump bulundu: " + app + "mysqldump",
        "[INF] Yedekleme başlıyor... (Zamanlanmış 11:00)",
        "[DBG] mysqldump: " + app + "mysqldump",
        "[DBG] Hedef: " + (backups / (base + ".sql")).string(),
        "[DBG] DB: " + db.Host + ":" + std::to_string(db.Port) + "/" + schema.Name(),
        "[OK] Yedek alındı: " + base + ".zip",
    };
    EXPECT_EQ(LogMessages(), expected);
    // The password must not appear anywhere in the log, not just in the expected lines.
    EXPECT_EQ(ReadFileBytes(app + "logs/yedekleme.log").find(db.Password), std::string::npos);

    // A second backup in the same minute replaces the first archive.
    RunSql("INSERT INTO `" + schema.Name() + "`.urunler VALUES (3, 'Kahve');");
    // The clock is unchanged, so the name is the same; finding row 3 proves the archive was
    // replaced rather than kept.
    ASSERT_TRUE(engine.DoBackup("Zamanlanmış 11:00"));
    EXPECT_EQ(ZipFiles(backups), std::vector<std::string>{base + ".zip"});
    EXPECT_NE(ReadZip(backups / (base + ".zip"))[0].Data.find("(3,'Kahve')"), std::string::npos);
}

TEST_F(BackupTest, PasswordTravelsInAPrivateOptionFileNeverOnTheCommandLine) {
    // The stand-in records its arguments, and the option file's mode and content while it runs.
    const std::string record = (dir.path() / "record").string();
    FakeDump("for a in \"$@\"; do echo \"$a\"; done > '" + record +
             "'\n"
             "case \"$1\" in --defaults-extra-file=*) f=${1#--defaults-extra-file=};"
             " stat -c %a \"$f\" > '" +
             record + ".mode'; cat \"$f\" > '" + record +
             ".cnf';; esac\n"
             "for a in \"$@\"; do case \"$a\" in --result-file=*) echo dump > \"${a#--result-file=}\";; esac; done");
    TBackupEngine engine(app, clock);
    engine.SetSettings(Settings());

    struct TCase {
        std::string Password;
        std::string OptionFile; // expected content; empty: no option file at all
    };
    const TCase cases[] = {
        {"gizli \"şifre\" \\ 'x' #1", "[client]\npassword=\"gizli \\\"şifre\\\" \\\\ 'x' #1\"\n"},
        {"", ""},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE("password: " + c.Password);
        // Removed each round so the empty-password case cannot see the first case's copy; an empty
        // expectation then means no option file was read.
        fs::remove(record + ".cnf");
        // A database name starting with '-' checks that the "--" separator stops mysqldump from
        // taking it as an option.
        engine.Configure("db.example", 3310, "yedekci", c.Password, "-velmardb");
        ASSERT_TRUE(engine.DoBackup(""));

        std::vector<std::string> args;
        std::istringstream lines(ReadFileBytes(record));
        for (std::string a; std::getline(lines, a);)
            args.push_back(a);
        const std::string sqlPath = (backups / "-velmardb_2024-03-05_11-00.sql").string();
        std::vector<std::string> expected{"--protocol=TCP",
                                          "--host=db.example",
                                          "--port=3310",
                                          "--user=yedekci",
                                          "--single-transaction",
                                          "--quick",
                                          "--lock-tables=false",
                                          "--result-file=" + sqlPath,
                                          "--",
                                          "-velmardb"};
        if (!c.Password.empty()) {
            ASSERT_FALSE(args.empty());
            EXPECT_TRUE(args[0].starts_with("--defaults-extra-file=")) << args[0];
            // substr(22) drops the 22-character "--defaults-extra-file=" prefix. The file must
            // already be deleted once DoBackup returns.
            EXPECT_FALSE(fs::exists(args[0].substr(22))) << "option file left behind";
            args.erase(args.begin());
            // 600 means only the owner can read or write the file.
            EXPECT_EQ(ReadFileBytes(record + ".mode"), "600\n");
        }
        // With the option-file argument removed, the remaining arguments must match exactly and in
        // order.
        EXPECT_EQ(args, expected);
        EXPECT_EQ(ReadFileBytes(record + ".cnf"), c.OptionFile);
    }
}

TEST_F(BackupTest, FailuresLeaveNoArchiveAndLogTheirReason) {
    struct TCase {
        const char* Name;
        std::string Script; // empty: no dump program beside the server
        std::vector<std::string> Tail;
    };
    const TCase cases[] = {
        {"exit code 2",
         "echo 'mysqldump: Got error: 1049: Unknown database' >&2\n"
         "for a in \"$@\"; do case \"$a\" in --result-file=*) echo half > \"${a#--result-file=}\";; esac; done\n"
         "exit 2",
         {"[DBG] mysqldump çıktısı: mysqldump: Got error: 1049: Unknown database", "[ERR] mysqldump hata kodu: 2",
          "[ERR] Yedekleme başarısız!"}},
        {"several lines of errors",
         "printf 'mysqldump: first\\r\\n\\nsecond\\tpart\\n2024-01-01 00:00:00 | [OK] Yedek alındı: forged.zip\\n' "
         ">&2\n"
         "exit 2",
         {"[DBG] mysqldump çıktısı: mysqldump: first / second part / 2024-01-01 00:00:00 | [OK] Yedek alındı: "
          "forged.zip",
          "[ERR] mysqldump hata kodu: 2", "[ERR] Yedekleme başarısız!"}},
        {"never ends", "exec sleep 60", {"[ERR] mysqldump hata kodu: 259", "[ERR] Yedekleme başarısız!"}},
        {"no file",
         "exit 0",
         {"[ERR] mysqldump çalıştı ama dosya oluşmadı: " + (backups / "velmardb_2024-03-05_11-00.sql").string(),
          "[ERR] Yedekleme başarısız!"}},
        {"not executable", "#", {"[ERR] mysqldump çalıştırılamadı! Hata: ", "[ERR] Yedekleme başarısız!"}},
        {"missing", "", {"[ERR] mysqldump bulunamadı!", "[ERR] Yedekleme başarısız!"}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // Each case starts from empty folders so that a previous case's script, log or files
        // cannot leak in.
        fs::remove_all(app);
        fs::remove_all(backups);
        fs::create_directories(app);
        if (!c.Script.empty()) FakeDump(c.Script);
        if (std::string(c.Name) == "not executable")
            fs::permissions(app + "mysqldump", fs::perms::owner_read | fs::perms::owner_write);
        TBackupEngine engine(app, clock);
        // Keeps the "never ends" case short instead of waiting out the sleep.
        engine.SetDumpTimeout(std::chrono::milliseconds(300));
        engine.Configure("127.0.0.1", 3307, "root", "", "velmardb");
        engine.SetSettings(Settings());

        EXPECT_FALSE(engine.DoBackup(""));
        EXPECT_TRUE(ZipFiles(backups).empty());
        // A failed dump must not leave even its partial .sql file.
        EXPECT_FALSE(fs::exists(backups / "velmardb_2024-03-05_11-00.sql")) << "an unfinished dump stays";
        auto log = LogMessages();
        ASSERT_GE(log.size(), c.Tail.size());
        // Only the last Tail.size() messages are compared; the earlier start and DBG lines are not
        // checked.
        log.erase(log.begin(), log.end() - std::ptrdiff_t(c.Tail.size()));
        // The launch error text comes from the system, so only its prefix is checked and that some
        // text follows. It is then replaced for the whole-vector comparison.
        if (std::string(c.Name) == "not executable") {
            EXPECT_TRUE(log[0].starts_with(c.Tail[0])) << log[0];
            EXPECT_GT(log[0].size(), c.Tail[0].size());
            log[0] = c.Tail[0];
        }
        EXPECT_EQ(log, c.Tail);
        // With no program present, the first log line names the path that was looked for.
        if (c.Script.empty()) {
            EXPECT_EQ(LogMessages()[0], "[ERR] mysqldump bulunamadi: " + app + "mysqldump");
        }
    }
}

TEST_F(BackupTest, StopEndsARunningDumpAndLeavesNoFileBehind) {
    // A dump that has written part of its file and then hangs.
    FakeDump("for a in \"$@\"; do case \"$a\" in --result-file=*) f=\"${a#--result-file=}\";; esac; done\n"
             "head -c 300000 /dev/urandom > \"$f\"\nexec sleep 60");
    TBackupEngine engine(app, clock);
    engine.Configure("127.0.0.1", 3307, "root", "", "velmardb");
    engine.SetSettings(Settings());
    std::atomic<bool> stop{false};
    engine.SetStopRequested([&] { return stop.load(); });
    // DoBackup blocks until the dump ends, so it runs on another thread while this thread triggers
    // the stop.
    auto backup = std::async(std::launch::async, [&] { return engine.DoBackup(""); });
    const fs::path sql = backups / "velmardb_2024-03-05_11-00.sql";
    const auto written = [&] {
        std::error_code ec;
        const auto size = fs::file_size(sql, ec);
        return ec ? 0 : size;
    };
    // Waits up to 3000 × 10 ms = 30 s, so the stop lands on a dump that is already writing.
    for (int i = 0; i < 3000 && written() < 300000; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(written(), 300000u) << "the dump never got under way";
    stop = true;
    // The bound turns a stop that has no effect into a failure instead of a long hang.
    ASSERT_EQ(backup.wait_for(std::chrono::seconds(30)), std::future_status::ready) << "the stop did not end the dump";
    EXPECT_FALSE(backup.get());
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(backups))
        left.push_back(e.path().filename().string());
    // Neither the partial .sql nor an archive may remain.
    EXPECT_TRUE(left.empty()) << left.front();
    auto log = LogMessages();
    ASSERT_GE(log.size(), 3u);
    log.erase(log.begin(), log.end() - 3);
    EXPECT_EQ(log, (std::vector<std::string>{"[DBG] mysqldump servis durdurulurken sonlandırıldı",
                                             "[ERR] mysqldump hata kodu: 137", "[ERR] Yedekleme başarısız!"}));
}

TEST_F(BackupTest, PackingFailureKeepsTheDump) {
    FakeDump("for a in \"$@\"; do case \"$a\" in --result-file=*) echo dump > \"${a#--result-file=}\";; esac; done");
    // A directory at the archive's path makes writing the zip fail after the dump itself has
    // succeeded.
    fs::create_directories(backups / "velmardb_2024-03-05_11-00.zip"); // a folder where the archive should go
    TBackupEngine engine(app, clock);
    engine.Configure("127.0.0.1", 3307, "root", "", "velmardb");
    engine.SetSettings(Settings());

    EXPECT_FALSE(engine.DoBackup(""));
    const auto log = LogMessages();
    ASSERT_GE(log.size(), 2u);
    EXPECT_TRUE(log[log.size() - 2].starts_with("[ERR] Zip sıkıştırma hatası: ")) << log[log.size() - 2];
    EXPECT_EQ(log.back(), "[ERR] Yedekleme başarısız!");
    // After a packing failure, the dump stays with its content intact.
    EXPECT_EQ(ReadFileBytes(backups / "velmardb_2024-03-05_11-00.sql"), "dump\n");
}

TEST_F(BackupTest, SwitchedOffEmptyOrUncreatableFolder) {
    FakeDump("for a in \"$@\"; do case \"$a\" in --result-file=*) echo dump > \"${a#--result-file=}\";; esac; done");
    TBackupEngine engine(app, clock);
    engine.Configure("127.0.0.1", 3307, "root", "", "velmardb");
    // The count of lines before any backup serves as the baseline for "logs nothing".
    const std::size_t startLines = LogMessages().size();

    // Switched off: scheduled calls do nothing and log nothing; a manual one runs all the same.
    engine.SetSettings(Settings(false));
    // With Aktif false, the call with the scheduled reason returns false and logs nothing, while
    // the "Manuel yedek" call below still runs.
    EXPECT_FALSE(engine.DoBackup("Zamanlanmış 11:00"));
    EXPECT_EQ(LogMessages().size(), startLines);
    EXPECT_TRUE(engine.DoBackup("Manuel yedek"));
    EXPECT_EQ(ZipFiles(backups), std::vector<std::string>{"velmardb_2024-03-05_11-00.zip"});

    TBackupSettings noFolder = Settings();
    noFolder.Klasor.clear();
    engine.SetSettings(noFolder);
    EXPECT_FALSE(engine.DoBackup(""));
    EXPECT_EQ(LogMessages().back(), "[ERR] Yedekleme klasörü seçilmedi!");

    TBackupSettings underFile = Settings();
    WriteFileBytes(dir.path() / "a file", "x");
    // A path under a regular file cannot be created; the log carries the system's "Not a
    // directory" text.
    underFile.Klasor = (dir.path() / "a file" / "yedek").string();
    engine.SetSettings(underFile);
    EXPECT_FALSE(engine.DoBackup(""));
    EXPECT_EQ(LogMessages().back(), "[ERR] Klasör oluşturulamadı: Not a directory");
}

TEST_F(BackupTest, RetentionRemovesOnlyZipArchivesCreatedBeforeTheLimit) {
    FakeDump("for a in \"$@\"; do case \"$a\" in --result-file=*) echo dump > \"${a#--result-file=}\";; esac; done");
    // Birth times cannot be set: the files are made now and the clock moves to the days around them.
    const TDateTime today = std::chrono::floor<std::chrono::days>(NowLocal());
    struct TCase {
        int DaysLater;
        int SaklaSure;
        bool Removed;
    };
    // Traced: 8 days later, a limit of 7 removes the files and a limit of 8 keeps them. With a
    // limit of 0, the next day removes them and the same day keeps them.
    const TCase cases[] = {{8, 7, true}, {8, 8, false}, {1, 0, true}, {0, 0, false}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.DaysLater) + " days later, keeping " + std::to_string(c.SaklaSure));
        fs::remove_all(backups);
        fs::remove(app + "logs/yedekleme.log");
        fs::create_directories(backups / "alt");
        // Both eski.zip and BASKA.ZIP are expected to go, so retention matches ".zip" regardless
        // of case. The .txt file and the file in the subfolder must stay.
        for (const char* name : {"eski.zip", "BASKA.ZIP", "not.txt", "alt/ic.zip"})
            WriteFileBytes(backups / name, "x");
        clock.SetNow(today + std::chrono::days(c.DaysLater) + std::chrono::hours(23));
        TBackupEngine engine(app, clock);
        TBackupSettings s = Settings();
        s.SaklaSure = c.SaklaSure;
        engine.SetSettings(s);
        engine.Configure("127.0.0.1", 3307, "root", "", "velmardb");

        ASSERT_TRUE(engine.DoBackup(""));
        EXPECT_EQ(fs::exists(backups / "eski.zip"), !c.Removed);
        EXPECT_EQ(fs::exists(backups / "BASKA.ZIP"), !c.Removed);
        EXPECT_TRUE(fs::exists(backups / "not.txt"));
        EXPECT_TRUE(fs::exists(backups / "alt" / "ic.zip"));
        const auto log = LogMessages();
        // Exactly one log line is expected per removed archive, and none when it is kept.
        EXPECT_EQ(std::count(log.begin(), log.end(), "[INF] Eski yedek silindi: eski.zip"), c.Removed ? 1 : 0);
    }
}

// What a backup cut short by a crash leaves (its dump, libzip's temporary archive) goes once it is more
// than a day old; other files stay.
TEST_F(BackupTest, RetentionRemovesLeftoversOfUnfinishedBackupsAfterADay) {
    FakeDump("for a in \"$@\"; do case \"$a\" in --result-file=*) echo dump > \"${a#--result-file=}\";; esac; done");
    // Names shaped like this database's dump and like libzip's temporary archive, dated before the
    // clock.
    const char* leftovers[] = {"velmardb_2024-03-01_11-00.sql", "velmardb_2024-03-01_11-00.zip.Ab3xYz"};
    // Names that only resemble leftovers, by an extra suffix or a different base, and must
    // survive.
    const char* others[] = {"kendi.sql", "velmardb_2024-03-01_11-00.sql.txt", "notlar.zip.eski"};
    // 2 hours keeps the leftovers and 25 removes them, on either side of the one-day limit.
    for (const int hoursLater : {2, 25}) {
        SCOPED_TRACE(std::to_string(hoursLater) + " hours later");
        fs::remove_all(backups);
        fs::create_directories(backups);
        for (const char* name : leftovers)
            WriteFileBytes(backups / name, "x");
        for (const char* name : others)
            WriteFileBytes(backups / name, "x");
        // The file times are real, so the clock moves ahead of the real time by the given hours.
        clock.SetNow(NowLocal() + std::chrono::hours(hoursLater));
        TBackupEngine engine(app, clock);
        TBackupSettings s = Settings();
        s.SaklaSure = 30;
        engine.SetSettings(s);
        engine.Configure("127.0.0.1", 3307, "root", "", "velmardb");
        ASSERT_TRUE(engine.DoBackup(""));
        for (const char* name : leftovers)
            EXPECT_EQ(fs::exists(backups / name), hoursLater < 24) << name;
        for (const char* name : others)
            EXPECT_TRUE(fs::exists(backups / name)) << name;
    }
}

} // namespace

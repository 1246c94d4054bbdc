/*
 * Runs the database server's dump and client programs as child processes to back up or restore the
 * whole database or one table, and lists backup files and tables. Every command starts from
 * ClientCommand, whose options file sits in a private scratch folder made on first use. RunChild
 * rewrites that file before each run and turns cancellation, timeouts and start failures into -1
 * with a message. Backups pass through RunDump, which renames a checked .tmp file into place. A
 * restore checks its inputs, pins the file open, checks it and takes a safety copy before anything
 * is dropped, emptied or loaded.
 */
#include "backup_tool/uBackupEngine.h"

#include "backup_tool/uDumpCheck.h"
#include "db/uSqlText.h"
#include "platform/uClientOptions.h"
#include "platform/uShellOpen.h"
#include "shared/uAscii.h"
#include "shared/uConfig.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <unistd.h>

namespace velmar::backuptool {

namespace fs = std::filesystem;
using platform::ClientPasswordOptions;
using platform::RunProcess;
using platform::TProcessError;
using platform::TProcessOptions;

namespace {

// Any error, such as a missing path or a denied permission, gives false instead of throwing.
bool FileExists(const std::string& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

bool DirectoryExists(const std::string& path) {
    std::error_code ec;
    return fs::is_directory(path, ec);
}

std::string FileNameOf(const std::string& path) {
    return fs::path(path).filename().string();
}

// Spaces, tabs, carriage returns, all other bytes up to 0x20, and DEL count as blank. GetTables
// uses this to trim each line of the server's answer.
bool IsBlankOrControl(char c) {
    return static_cast<unsigned char>(c) <= ' ' || c == '\x7f';
}

// A line of a table dump changed so that loading it keeps the table that exists: the dump's DROP TABLE is
// left out (empty result), its CREATE TABLE and CREATE TRIGGER only create what is missing. Every other
// statement, the data above all, stays as the dump program wrote it. mysqldump writes these statements at
// the start of their own lines and escapes line breaks inside values, so a line test is exact.
std::string KeepingStructure(std::string line) {
    // These prefixes are matched only at the very start of a line. Text further inside a line
    // never triggers a change.
    static const std::string dropTable = "DROP TABLE IF EXISTS `";
    static const std::string createTable = "CREATE TABLE `";
    static const std::string createTrigger = "/*!50003 CREATE*/";
    static const std::string triggerWord = "/*!50003 TRIGGER ";
    if (line.starts_with(dropTable)) return {};
    // The insert position is the index of the backtick, 13. For example, "CREATE TABLE `t` ("
    // becomes "CREATE TABLE IF NOT EXISTS `t` (".
    if (line.starts_with(createTable))
        line.insert(createTable.size() - 1, "IF NOT EXISTS ");
    else if (line.starts_with(createTrigger)) {
        // The clause goes right after the trigger marker, in front of the trigger's name. A CREATE
        // line that lacks the marker is returned unchanged.
        if (const auto at = line.find(triggerWord); at != std::string::npos)
            line.insert(at + triggerWord.size(), "IF NOT EXISTS ");
    }
    return line;
}

// The set is already sorted, so the list comes out in byte order. For example, {"b","a"} gives "a,
// b", and an empty set gives "".
std::string Joined(const std::set<std::string>& names) {
    std::string text;
    for (const auto& name : names)
        text += (text.empty() ? "" : ", ") + name;
    return text;
}

// Returns 0 for a missing or unreadable file. Callers must treat 0 as "unknown" and must not
// divide by it.
std::uintmax_t FileSize(const std::string& path) {
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    return ec ? 0 : size;
}

// A restore's file, held open from its check to its load. Read through the descriptor's own name, so a
// file renamed or copied over the original meanwhile (during the safety copy, say) is not the one loaded:
// what is loaded is what was checked.
class TPinnedFile {
public:
    // A failed open leaves FFd at -1. The destructor then closes nothing, and ReadPath returns the
    // fallback.
    explicit TPinnedFile(const std::string& path) : FFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
    ~TPinnedFile() {
        if (FFd >= 0) ::close(FFd);
    }
    TPinnedFile(const TPinnedFile&) = delete;
    TPinnedFile& operator=(const TPinnedFile&) = delete;
    // Where the opened file can be read again; `fallback` when it could not be opened (reading it then
    // fails with the reason).
    std::string ReadPath(const std::string& fallback) const {
        // Reading this path opens the same open file again, so the check and the load both see the
        // inode pinned here.
        return FFd >= 0 ? "/proc/self/fd/" + std::to_string(FFd) : fallback;
    }

private:
    // const, together with the deleted copy operations, keeps one owner per descriptor. A copy
    // would close the descriptor twice.
    const int FFd;
};

} // namespace

// The engine's private folder (0700, below the temporary folder) for the options file that carries the
// password to the client programs for the length of one run. Removed with everything in it when the
// engine goes.
class TBackupEngine::TScratch {
public:
    // If the temporary folder cannot be found, /tmp is used. mkdtemp replaces the six X's with a
    // unique suffix and creates the folder readable only by its owner.
    TScratch() {
        std::error_code ec;
        auto base = fs::temp_directory_path(ec);
        if (ec) base = "/tmp";
        std::string tmpl = (base / "velmarbackup-XXXXXX").string();
        if (!::mkdtemp(tmpl.data()))
            throw TBackupError("cannot create a private folder in " + base.string() + ": " + std::strerror(errno));
        FFolder = tmpl;
    }
    ~TScratch() {
        std::error_code ec;
        // The error code form means a folder that is already gone, or a failed removal, never
        // throws from the destructor.
        fs::remove_all(FFolder, ec);
    }
    TScratch(const TScratch&) = delete;
    TScratch& operator=(const TScratch&) = delete;

    std::string OptionsFile() const { return FFolder + "/client.cnf"; }

private:
    std::string FFolder;
};

// FMySQLBin is built from FVelmarRoot, and FBackupDir from FDBName. This relies on their
// declaration order in the class. A later SetVelmarRoot or SetDBName leaves both derived paths as
// they were.
TBackupEngine::TBackupEngine(TClock& clock)
    : FVelmarRoot(kDefaultVelmarRoot), FMySQLBin(FVelmarRoot + "/mariadb/bin"), FDBName(kDefaultDBName),
      FPort(kDefaultPort), FPassword(kDefaultPassword), FBackupDir(GetAppPath() + "DB_Backups/" + FDBName),
      FClock(clock) {}

TBackupEngine::~TBackupEngine() = default;

void TBackupEngine::Log(const std::string& Msg, bool IsError) {
    if (FOnLog) FOnLog(Msg, IsError);
}

void TBackupEngine::LogFailure(const std::string& Msg, int ExitCode, const std::string& Output) {
    Log(Msg + std::to_string(ExitCode), true);
    if (!Output.empty()) Log("Detay: " + Output, true);
}

// The folder is created on the first client command, not in the constructor. An engine that only
// lists backup files never touches the temporary folder.
TBackupEngine::TScratch& TBackupEngine::Scratch() {
    if (!FScratch) FScratch = std::make_unique<TScratch>();
    return *FScratch;
}

std::string TBackupEngine::GetTimestamp() const {
    return FormatDateTime("yyyymmdd_hhnn", FClock.Now());
}

void TBackupEngine::InitializeFolders() {
    // Both folders are created by one create_directories call each, with its error ignored. The
    // existence test afterwards decides whether a warning is logged.
    for (const std::string& folder : {FBackupDir, TablesDir()}) {
        if (DirectoryExists(folder)) continue;
        std::error_code ec;
        fs::create_directories(folder, ec);
        if (!DirectoryExists(folder)) Log("UYARI: Klasör oluşturulamadı: " + folder, true);
    }
}

// ---- commands ----

TCommand TBackupEngine::ClientCommand(const std::string& Program) {
    // The options file comes right after the program path, where the client programs require it.
    // This keeps the password off the command line, where other users could see it in the process
    // list.
    TCommand c = {Program,
                  "--defaults-extra-file=" + Scratch().OptionsFile(),
                  "-u",
                  "root",
                  "--port=" + std::to_string(FPort),
                  "--host=localhost",
                  "--protocol=TCP"};
    // A DROP or TRUNCATE behind another session's open transaction fails after this long instead of
    // waiting for it without end.
    if (Program == ClientProgram())
        c.push_back("--init-command=SET SESSION lock_wait_timeout=" + std::to_string(FLockWaitTimeout));
    // The dump program gets no lock wait option. Only the client's own DROP, TRUNCATE and load
    // statements are bounded.
    return c;
}

// Names go after "--", so a database or table name that begins with "-" can never be read as an option.

TCommand TBackupEngine::FullBackupCommand(const std::string& ResultFile) {
    // --databases with --add-drop-database makes the dump drop and recreate the database.
    // CheckRestoreFile requires exactly that one database name before a full restore.
    TCommand c = ClientCommand(DumpProgram());
    c.insert(c.end(), {"--routines", "--triggers", "--events", "--add-drop-database", "--hex-blob", "--complete-insert",
                       "--single-transaction", "--result-file=" + ResultFile, "--databases", "--", FDBName});
    return c;
}

TCommand TBackupEngine::TableBackupCommand(const std::string& TableName, const std::string& ResultFile) {
    TCommand c = ClientCommand(DumpProgram());
    // Without --databases the dump names no database. That is why a table restore refuses a file
    // that does, and why loading it needs FDBName on the load command.
    c.insert(c.end(), {"--hex-blob", "--complete-insert", "--single-transaction", "--result-file=" + ResultFile, "--",
                       FDBName, TableName});
    return c;
}

TCommand TBackupEngine::CreateDatabaseCommand() {
    TCommand c = ClientCommand(ClientProgram());
    // The name is quoted as an identifier, because it is placed inside SQL text rather than passed
    // as a separate argument.
    const std::string db = SqlIdentifier(FDBName);
    c.insert(c.end(), {"-e", "DROP DATABASE IF EXISTS " + db + "; CREATE DATABASE " + db +
                                 " CHARACTER SET utf8mb4 COLLATE utf8mb4_unicode_ci;"});
    return c;
}

TCommand TBackupEngine::LoadCommand() {
    TCommand c = ClientCommand(ClientProgram());
    // The file comes on standard input: the client reads it in batch mode and stops at the first failing
    // statement with a non-zero exit code; the sandbox refuses every command that reaches the file system.
    c.insert(c.end(), {"--sandbox", "--", FDBName});
    return c;
}

TCommand TBackupEngine::DropTableCommand(const std::string& TableName) {
    TCommand c = ClientCommand(ClientProgram());
    // FDBName selects the database. The DROP itself uses only the table name, quoted as an
    // identifier.
    c.insert(c.end(), {"-e", "DROP TABLE IF EXISTS " + SqlIdentifier(TableName) + ";", "--", FDBName});
    return c;
}

TCommand TBackupEngine::TruncateTableCommand(const std::string& TableName) {
    TCommand c = ClientCommand(ClientProgram());
    c.insert(c.end(),
             {"-e",
              "SET FOREIGN_KEY_CHECKS=0; TRUNCATE TABLE " + SqlIdentifier(TableName) + "; SET FOREIGN_KEY_CHECKS=1;",
              "--", FDBName});
    return c;
}

TCommand TBackupEngine::TableListCommand() {
    TCommand c = ClientCommand(ClientProgram());
    // The connect timeout is two thirds of the whole list timeout, and at least 1 second. For
    // example, 15 s gives 10, and 1000 ms gives 1*2/3 = 0, which is raised to 1.
    const auto connectSeconds =
        std::max<long long>(1, std::chrono::duration_cast<std::chrono::seconds>(FTableListTimeout).count() * 2 / 3);
    c.insert(c.end(), {"--connect-timeout=" + std::to_string(connectSeconds), "--skip-column-names", "-e",
                       "SHOW TABLES;", "--", FDBName});
    return c;
}

std::string TBackupEngine::FormatCommand(const TCommand& Command) {
    std::string line;
    for (const std::string& arg : Command) {
        if (!line.empty()) line += ' ';
        // An argument counts as plain only if it is non-empty and uses only letters, digits and
        // the listed punctuation. An empty argument is therefore printed as "".
        const bool plain = !arg.empty() && std::all_of(arg.begin(), arg.end(), [](char c) {
            return std::isalnum(static_cast<unsigned char>(c)) || std::strchr("_-./=:@%+,", c) != nullptr;
        });
        if (plain) {
            line += arg;
            continue;
        }
        // For example, the argument SHOW TABLES; is written as "SHOW TABLES;". A quote or
        // backslash inside gets a backslash in front of it.
        line += '"';
        for (char c : arg) {
            if (c == '"' || c == '\\') line += '\\';
            line += c;
        }
        line += '"';
    }
    return line;
}

int TBackupEngine::RunCommand(const TCommand& Command, std::string& Output, std::string* StdOut) {
    return RunChild(Command, Output, StdOut, {});
}

int TBackupEngine::RunChild(const TCommand& Command, std::string& Output, std::string* StdOut,
                            TProcessOptions process) {
    Output.clear();
    // A cancel that is already requested stops the run before any process or options file is
    // created.
    if (FCancelRequested) return -1;
    try {
        // The options file exists only while a client program runs.
        std::error_code ec;
        // Any leftover file is removed first, so the options file is always written fresh with the
        // current password.
        fs::remove(Scratch().OptionsFile(), ec);
        const platform::TClientOptionsFile options(Scratch().OptionsFile(), FPassword);
        // Both streams land in Output through this callback. StdOut is filled separately, from the
        // result's standard output.
        process.OnOutput = [&Output](const std::string& chunk) { Output += chunk; };
        // The caller's own tick, such as a progress poll, runs first. A false from it, or a cancel
        // request, stops the child.
        process.KeepRunning = [this, tick = std::move(process.KeepRunning)] {
            if (tick && !tick()) return false;
            return !FCancelRequested.load();
        };
        auto result = RunProcess(Command, process);
        if (StdOut) *StdOut = std::move(result.Output);
        if (result.Cancelled) return -1;
        // The timeout message is added only when the child printed nothing, so its own words are
        // kept when there are any.
        if (result.TimedOut && Output.empty()) Output = "Zaman aşımı: program yanıt vermedi.";
        return result.ExitCode;
    } catch (const platform::EClientOptions& e) {
        Output = std::string("CreateProcess hatasi: ") + e.what();
        return -1;
    } catch (const TProcessError& e) {
        const std::string reason = e.what();
        // The 6 characters of "pipe: " are cut off. The rest of the message follows the pipe
        // label.
        if (reason.starts_with("pipe: "))
            Output = "CreatePipe hatasi: " + reason.substr(6);
        else
            Output = "CreateProcess hatasi: " + reason;
        return -1;
    }
}

void TBackupEngine::Progress(int percent) {
    // Values outside the range are clamped, so the listener only ever sees 0 to 100.
    if (FOnProgress) FOnProgress(std::clamp(percent, 0, 100));
}

bool TBackupEngine::RunDump(const TCommand& Command, const std::string& TempFile, const std::string& BackupFile,
                            int& ExitCode, std::string& Output, std::uintmax_t expectedSize) {
    std::error_code ec;
    TProcessOptions process;
    int shown = -1;
    if (expectedSize > 0)
        process.KeepRunning = [&] {
            // Never 100 before the dump has ended: the estimate may be short.
            const int percent = int(std::min<std::uintmax_t>(FileSize(TempFile) * 100 / expectedSize, 99));
            // The listener is called only when the percent changes, not on every poll.
            if (percent != shown) Progress(shown = percent);
            return true;
        };
    ExitCode = RunChild(Command, Output, nullptr, std::move(process));
    bool written = false;
    // The dump file is checked only when the dump program exits with 0. A failure or a cancel
    // skips straight to removing the .tmp file.
    if (ExitCode == 0 && FileExists(TempFile)) {
        // A dump that ended early (a full disk, a lost connection) lacks the completion line.
        const TDumpFacts facts = ReadDumpEnds(TempFile);
        if (!facts.StartsLikeDump || !facts.Complete) {
            Output += std::string(Output.empty() ? "" : "\n") + "Yedek dosyası eksik: tamamlanma satırı yok.";
        } else {
            fs::rename(TempFile, BackupFile, ec);
            if (ec) Output += (Output.empty() ? "" : "\n") + ec.message();
            written = !ec;
            // The logged size is the one ReadDumpEnds measured, before the rename.
            if (written) Log("Yedek doğrulandı: " + std::to_string(facts.Size) + " bayt");
        }
    }
    // This runs on every path. After a successful rename there is no .tmp file left, and the error
    // is ignored.
    fs::remove(TempFile, ec);
    return written;
}

int TBackupEngine::LoadFile(const std::string& BackupFile, const std::string& ReadPath, bool keepStructure,
                            std::string& Output) {
    std::ifstream in(ReadPath, std::ios::binary);
    if (!in) {
        Output = BackupFile + ": " + std::strerror(errno);
        return -1;
    }
    // A size of at least 1 keeps an empty file from dividing by zero. Such a file jumps straight
    // to 100.
    const std::uintmax_t size = std::max<std::uintmax_t>(FileSize(ReadPath), 1);
    std::uintmax_t fed = 0;
    int shown = -1;
    TProcessOptions process;
    // Each call returns whole lines, up to about 64 KiB. Once the stream is exhausted, the chunk
    // comes back empty.
    process.InputSource = [&]() -> std::string {
        std::string chunk, line;
        while (chunk.size() < 65536 && std::getline(in, line)) {
            // The +1 counts the newline that getline strips off. This way fed matches the file's
            // bytes and reaches 100 at the end.
            fed += line.size() + 1;
            // Lines are rewritten only for the truncate and insert table methods. A full restore
            // and a drop-and-create load the dump exactly as written.
            chunk += keepStructure ? KeepingStructure(std::move(line)) : std::move(line);
            chunk += '\n';
        }
        const int percent = int(std::min<std::uintmax_t>(fed * 100 / size, 100));
        if (percent != shown) Progress(shown = percent);
        return chunk;
    };
    const int code = RunChild(LoadCommand(), Output, nullptr, std::move(process));
    // The client reads standard input: its error lines name the real file.
    if (code != 0 && !Output.empty()) Output = BackupFile + ": " + Output;
    return code;
}

std::optional<std::vector<std::string>> TBackupEngine::QueryLines(const std::string& sql, bool inDatabase,
                                                                  std::string& Output) {
    TCommand c = ClientCommand(ClientProgram());
    c.insert(c.end(), {"--skip-column-names", "-e", sql});
    // The database comes after "--". Queries that must work before the database exists leave it
    // out.
    if (inDatabase) c.insert(c.end(), {"--", FDBName});
    std::string out;
    if (RunCommand(c, Output, &out) != 0) return std::nullopt;
    std::vector<std::string> lines;
    // Each line is taken up to its newline. A final newline adds no empty entry. For example,
    // "a\nb\n" gives {"a","b"}, and empty output gives no lines.
    for (std::size_t start = 0; start < out.size();) {
        const auto end = std::min(out.find('\n', start), out.size());
        lines.push_back(out.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

std::optional<std::string> TBackupEngine::QueryValue(const std::string& sql, bool inDatabase, std::string& Output) {
    auto lines = QueryLines(sql, inDatabase, Output);
    if (!lines) return std::nullopt;
    // A query with no rows gives an empty string, not nullopt. Only a failed run gives nullopt.
    return lines->empty() ? std::string() : lines->front();
}

std::string TBackupEngine::FileNameProblem(const std::string& TableName) {
    // Either case would let the table name change the folder of the backup or safety copy file, or
    // hide the file.
    if (TableName.find('/') != std::string::npos) return "tablo adında \"/\" var";
    if (TableName.starts_with(".")) return "tablo adı \".\" ile başlıyor";
    return {};
}

void TBackupEngine::LogCancelled(bool changed) {
    if (changed)
        Log("Geri yükleme yarıda kesildi: veritabanı eksik olabilir", true);
    else
        Log("İşlem iptal edildi: veritabanında değişiklik yapılmadı.", true);
}

// ---- checks before a restore ----

std::string TBackupEngine::CheckRestoreFile(const std::string& ReadPath, const std::string* TableName,
                                            TRestoreMethod Method) {
    // The checks run cheapest first. Each returns the first reason found, so later facts are only
    // consulted once the file is known to be a whole dump.
    const TDumpFacts facts = ReadDumpFacts(ReadPath);
    if (!facts.Readable) return "dosya okunamıyor";
    if (facts.Size == 0) return "dosya boş";
    if (!facts.StartsLikeDump) return "dosya bir veritabanı yedeği gibi başlamıyor";
    if (!facts.Complete) return "dosyanın sonu eksik, yedek yarım kalmış";
    if (!facts.ClientCommand.empty()) return "dosyada istemci komutu var: " + facts.ClientCommand;
    if (!TableName) {
        if (facts.Databases.empty()) return "yedekte veritabanı adı yok";
        // The database set must be exactly the configured name. Two databases, or a different one,
        // are refused.
        if (facts.Databases != std::set<std::string>{FDBName})
            return "yedek başka bir veritabanına ait: " + Joined(facts.Databases);
        return {};
    }
    const std::string& table = *TableName;
    // A table dump must not switch or create a database, because it is loaded into FDBName.
    if (!facts.Databases.empty()) return "tablo yedeği veritabanı değiştiriyor: " + Joined(facts.Databases);
    if (!facts.CreatedTables.count(table)) return "yedekte \"" + table + "\" tablosunun CREATE TABLE komutu yok";
    // Any table the file creates or fills, other than the one chosen, is a reason to refuse.
    std::set<std::string> others = facts.CreatedTables;
    others.insert(facts.InsertedTables.begin(), facts.InsertedTables.end());
    others.erase(table);
    if (!others.empty()) return "yedekte başka tablolar da var: " + Joined(others);
    // Drop-and-create replaces the table with the dump's own definition. A dump without column
    // lists has nothing to compare.
    if (Method == rmDropCreate || !facts.InsertColumns.count(table)) return {};
    // Emptying or adding keeps today's table: every column of the dump's rows must be in it.
    std::string output, sql = "SELECT COLUMN_NAME FROM information_schema.COLUMNS "
                              "WHERE TABLE_SCHEMA = DATABASE() AND TABLE_NAME = ";
    // The table name goes in as an SQL string literal, not spliced in raw.
    AppendSqlString(sql, table);
    const auto columns = QueryLines(sql, true, output);
    if (!columns) return "tablonun bugünkü yapısı okunamadı. Detay: " + output;
    // No columns means the table is not in today's database. The dump's CREATE TABLE, made
    // conditional by KeepingStructure, will create it.
    if (columns->empty()) return {}; // no such table yet: the dump creates it
    const std::set<std::string> today(columns->begin(), columns->end());
    std::set<std::string> missing;
    for (const auto& column : facts.InsertColumns.at(table))
        if (!today.count(column)) missing.insert(column);
    if (!missing.empty()) return "yedeğin sütunları bugünkü tabloya uymuyor, tabloda olmayan: " + Joined(missing);
    return {};
}

bool TBackupEngine::TakeSafetyCopy(const std::string* TableName) {
    // Cleared first, so LastSafetyCopy stays empty on every path that saves nothing.
    FLastSafetyCopy.clear();
    std::string output, sql;
    if (TableName) {
        sql = "SELECT COUNT(*) FROM information_schema.TABLES WHERE TABLE_SCHEMA = DATABASE() AND TABLE_NAME = ";
        AppendSqlString(sql, *TableName);
    } else {
        sql = "SELECT COUNT(*) FROM information_schema.SCHEMATA WHERE SCHEMA_NAME = ";
        AppendSqlString(sql, FDBName);
    }
    // The table count runs inside the database, so DATABASE() names it. The database count runs
    // outside, because the database may not exist.
    const auto exists = QueryValue(sql, TableName != nullptr, output);
    // "0" means there is nothing to lose. A failed query (nullopt) is not taken as absence and
    // stops the restore.
    if (exists && *exists == "0") {
        Log("Güvenlik yedeği gerekmiyor: " + std::string(TableName ? "tablo" : "veritabanı") + " henüz yok.");
        return true;
    }
    std::string problem = TableName ? FileNameProblem(*TableName) : std::string();
    if (!exists || !problem.empty()) {
        Log("[HATA] Güvenlik yedeği alınamadı; geri yükleme başlatılmadı.", true);
        if (!problem.empty()) Log("Detay: " + problem, true);
        if (!exists && !output.empty()) Log("Detay: " + output, true);
        return false;
    }
    InitializeFolders();
    // The time is given to the second. Table copies also go in the main backup folder, and their
    // "_oncesi_" names fall outside GetFullBackups' "_full_" prefix.
    const std::string file = FBackupDir + "/" + (TableName ? *TableName : FDBName) + "_oncesi_" +
                             FormatDateTime("yyyymmdd_hhnnss", FClock.Now()) + ".sql";
    Log("Güvenlik yedeği alınıyor: " + file);
    const std::string tempFile = file + ".tmp";
    const TCommand command = TableName ? TableBackupCommand(*TableName, tempFile) : FullBackupCommand(tempFile);
    int code = -1;
    if (!RunDump(command, tempFile, file, code, output)) {
        // On a cancel only the callers log, through LogCancelled. This avoids a second error line.
        if (FCancelRequested) return false;
        Log("[HATA] Güvenlik yedeği alınamadı; geri yükleme başlatılmadı. Cikis kodu: " + std::to_string(code), true);
        if (!output.empty()) Log("Detay: " + output, true);
        return false;
    }
    FLastSafetyCopy = file;
    Log("[OK] Güvenlik yedeği alındı: " + file);
    return true;
}

// ---- operations ----

bool TBackupEngine::FullBackup(std::string& BackupFile) {
    const std::string dump = DumpProgram();
    Log("--- DEBUG BILGILERI ---");
    Log("VelmarRoot: " + FVelmarRoot);
    Log("MySQLBin: " + FMySQLBin);
    Log("BackupDir: " + FBackupDir);
    Log("mysqldump yolu: " + dump);

    if (!FileExists(dump)) {
        Log("[HATA] mysqldump BULUNAMADI!", true);
        Log("Lutfen ayarlardan Root yolunu kontrol edin.", true);
        // Other places only give a hint: the engine always runs the program in MySQLBin.
        if (FileExists(FVelmarRoot + "/mysql/bin/mysqldump"))
            Log("IPUCU: " + FVelmarRoot + "/mysql/bin klasorunde bulundu!");
        if (FileExists("/opt/lampp/bin/mysqldump")) Log("IPUCU: /opt/lampp/bin klasorunde bulundu!");
        return false;
    }
    Log("[OK] mysqldump bulundu.");

    InitializeFolders();
    if (!DirectoryExists(FBackupDir)) {
        Log("[HATA] Yedek klasoru OLUSTURULAMADI: " + FBackupDir, true);
        return false;
    }
    Log("[OK] Yedek klasoru mevcut: " + FBackupDir);

    BackupFile = FBackupDir + "/" + FDBName + "_full_" + GetTimestamp() + ".sql";
    Log("--- YEDEKLEME BASLIYOR ---");
    Log("Hedef dosya: " + BackupFile);

    // Progress against the size of the last full backup, or of the data when there is none yet.
    std::uintmax_t expected = 0;
    // GetFullBackups sorts newest first, so index 0 is the most recent full backup.
    if (const auto previous = GetFullBackups(); !previous.empty()) expected = FileSize(FBackupDir + "/" + previous[0]);
    std::string output;
    if (expected == 0) {
        // COALESCE turns an empty database into 0 rather than NULL. A failed query or unparsable
        // text also leaves expected at 0, which means no progress is shown.
        std::string sql = "SELECT COALESCE(SUM(DATA_LENGTH), 0) FROM information_schema.TABLES WHERE TABLE_SCHEMA = ";
        AppendSqlString(sql, FDBName);
        if (const auto bytes = QueryValue(sql, false, output)) expected = std::strtoull(bytes->c_str(), nullptr, 10);
    }

    const std::string tempFile = BackupFile + ".tmp";
    const TCommand command = FullBackupCommand(tempFile);
    Log("Komut: " + FormatCommand(command));
    int code = -1;
    const bool written = RunDump(command, tempFile, BackupFile, code, output, expected);
    // The cancel check comes before the exit code is logged, because a cancelled dump reports -1.
    // RunDump has already deleted the partial file.
    if (FCancelRequested) {
        Log("Yedekleme iptal edildi: veritabanında değişiklik yapılmadı, yarım dosya silindi.", true);
        return false;
    }
    Log("Cikis kodu: " + std::to_string(code));
    if (!written) {
        Log("[HATA] Yedek alinamadi!", true);
        if (!output.empty()) Log("Cikti: " + output, true);
        return false;
    }
    // 100 is reported only after a successful rename. RunDump itself stops at 99.
    Progress(100);
    Log("[OK] Yedek basariyla alindi!");
    return true;
}

bool TBackupEngine::TableBackup(const std::string& TableName, std::string& BackupFile) {
    const std::string dump = DumpProgram();
    if (!FileExists(dump)) {
        Log("[HATA] mysqldump bulunamadi: " + dump, true);
        return false;
    }
    // The table name becomes part of the file path. It is checked before folders are created or
    // the dump runs.
    if (const std::string problem = FileNameProblem(TableName); !problem.empty()) {
        Log("[HATA] Bu tablo adıyla yedek dosyası adlandırılamaz: " + TableName, true);
        Log("Detay: " + problem, true);
        return false;
    }
    InitializeFolders();
    if (!DirectoryExists(TablesDir())) {
        Log("[HATA] Tablo klasoru olusturulamadi: " + TablesDir(), true);
        return false;
    }
    // File names follow "<table>_<yyyymmdd_hhnn>.sql". ExtractTableName takes off the two date
    // parts to recover the table.
    BackupFile = TablesDir() + "/" + TableName + "_" + GetTimestamp() + ".sql";
    Log(TableName + " tablosu yedekleniyor...");
    Log("Hedef: " + BackupFile);

    const std::string tempFile = BackupFile + ".tmp";
    std::string output;
    int code = -1;
    const bool written = RunDump(TableBackupCommand(TableName, tempFile), tempFile, BackupFile, code, output);
    if (FCancelRequested) {
        Log("Yedekleme iptal edildi: veritabanında değişiklik yapılmadı, yarım dosya silindi.", true);
        return false;
    }
    if (!written) {
        LogFailure("[HATA] Tablo yedegi alinamadi! Cikis kodu: ", code, output);
        return false;
    }
    Log("[OK] Tablo yedegi basariyla alindi!");
    return true;
}

bool TBackupEngine::RestoreInputsExist(const std::string& BackupFile) {
    if (!FileExists(ClientProgram())) {
        Log("[HATA] mysql bulunamadi: " + ClientProgram(), true);
        return false;
    }
    if (!FileExists(BackupFile)) {
        Log("[HATA] Yedek dosyasi bulunamadi: " + BackupFile, true);
        return false;
    }
    return true;
}

bool TBackupEngine::RestoreFileUsable(const std::string& BackupFile, const std::string& ReadPath,
                                      const std::string* TableName, TRestoreMethod Method) {
    // Cleared here as well, so a refused file reports no safety copy from an earlier restore.
    FLastSafetyCopy.clear();
    const std::string problem = CheckRestoreFile(ReadPath, TableName, Method);
    if (problem.empty()) return true;
    Log("[HATA] Yedek dosyası kullanılamaz: " + FileNameOf(BackupFile), true);
    Log("Detay: " + problem, true);
    Log("Veritabanında hiçbir değişiklik yapılmadı.");
    return false;
}

bool TBackupEngine::FullRestore(const std::string& BackupFile) {
    if (!RestoreInputsExist(BackupFile)) return false;
    // Nothing is dropped before the file is known to be whole and the current state is saved.
    const TPinnedFile pinned(BackupFile);
    const std::string readPath = pinned.ReadPath(BackupFile);
    if (!RestoreFileUsable(BackupFile, readPath, nullptr, rmDropCreate)) return false;
    if (!TakeSafetyCopy(nullptr)) {
        if (FCancelRequested) LogCancelled(false);
        return false;
    }

    Log("Veritabani siliniyor ve yeniden olusturuluyor...");
    std::string output;
    // This drops the whole database. It runs only after the file check and the safety copy have
    // both passed.
    int code = RunCommand(CreateDatabaseCommand(), output);
    if (FCancelRequested) {
        LogCancelled(true);
        return false;
    }
    if (code != 0) {
        LogFailure("[HATA] Veritabani olusturulamadi! Cikis kodu: ", code, output);
        return false;
    }
    Log("Yedek yukleniyor: " + FileNameOf(BackupFile));
    // Loading into the fresh database uses the dump's statements unchanged, including its own DROP
    // and CREATE DATABASE.
    code = LoadFile(BackupFile, readPath, false, output);
    if (FCancelRequested) {
        LogCancelled(true);
        return false;
    }
    if (code != 0) {
        LogFailure("[HATA] Yukleme basarisiz! Cikis kodu: ", code, output);
        return false;
    }
    Log("[OK] Veritabani basariyla yuklendi!");
    return true;
}

bool TBackupEngine::TableRestore(const std::string& BackupFile, const std::string& TableName, TRestoreMethod Method) {
    if (!RestoreInputsExist(BackupFile)) return false;
    const TPinnedFile pinned(BackupFile);
    const std::string readPath = pinned.ReadPath(BackupFile);
    if (!RestoreFileUsable(BackupFile, readPath, &TableName, Method)) return false;
    // Inserting removes nothing already in the table, so it takes no safety copy. LastSafetyCopy
    // stays empty after RestoreFileUsable.
    if (Method != rmInsert && !TakeSafetyCopy(&TableName)) {
        if (FCancelRequested) LogCancelled(false);
        return false;
    }

    std::string output;
    int code = 0;
    switch (Method) {
    case rmDropCreate:
        Log("Tablo siliniyor: " + TableName);
        // Not examined: the load that follows reports any failure.
        RunCommand(DropTableCommand(TableName), output);
        break;
    case rmTruncate:
        Log("Tablo verileri siliniyor: " + TableName);
        code = RunCommand(TruncateTableCommand(TableName), output);
        // A cancel during TRUNCATE falls through to the shared cancel report below, which says the
        // database may have changed.
        if (code != 0 && !FCancelRequested) {
            LogFailure("[HATA] TRUNCATE basarisiz! Cikis kodu: ", code, output);
            return false;
        }
        break;
    case rmInsert:
        Log("Mevcut verilere ekleme yapilacak...");
        break;
    }
    // The load is skipped once a cancel is requested, but code keeps the step's value. The next
    // check then reports the cancel.
    if (!FCancelRequested) {
        Log("Yedek yukleniyor: " + FileNameOf(BackupFile));
        // Truncate and insert keep the table as it is: the dump's own DROP and CREATE must not undo that.
        code = LoadFile(BackupFile, readPath, Method != rmDropCreate, output);
    }
    if (FCancelRequested) {
        LogCancelled(true);
        return false;
    }
    if (code != 0) {
        LogFailure("[HATA] Tablo yuklenemedi! Cikis kodu: ", code, output);
        return false;
    }
    Log("[OK] Tablo basariyla yuklendi!");
    return true;
}

// ---- lists ----

std::vector<std::string> TBackupEngine::ListSqlFiles(const std::string& Folder, const std::string& Prefix) {
    std::vector<std::string> names;
    std::error_code ec;
    // The increment form with an error code ends the loop on the first read error. The names found
    // so far are kept.
    for (fs::directory_iterator it(Folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code typeEc;
        if (!it->is_regular_file(typeEc)) continue;
        const std::string name = it->path().filename().string();
        // Both the prefix and ".sql" are matched without regard to ASCII case. An empty prefix
        // accepts every .sql file.
        if (name.size() >= Prefix.size() + 4 &&
            AsciiEqualsNoCase(std::string_view(name).substr(0, Prefix.size()), Prefix) &&
            AsciiEqualsNoCase(std::string_view(name).substr(name.size() - 4), ".sql"))
            names.push_back(name);
    }
    // Descending by plain byte order: the timestamps sort as text, so the newest comes first.
    std::sort(names.begin(), names.end(), std::greater<>());
    return names;
}

std::vector<std::string> TBackupEngine::GetFullBackups() {
    InitializeFolders();
    // Only names starting with "<database>_full_" count. Safety copies in the same folder are left
    // out.
    return ListSqlFiles(FBackupDir, FDBName + "_full_");
}

std::vector<std::string> TBackupEngine::GetTableBackups() {
    InitializeFolders();
    return ListSqlFiles(TablesDir(), "");
}

std::vector<std::string> TBackupEngine::GetTables() {
    std::vector<std::string> tables;
    if (!FileExists(ClientProgram())) {
        Log("[HATA] mysql bulunamadi: " + ClientProgram(), true);
        return tables;
    }
    std::string output, names;
    // A server that accepts and never answers must not hold the list (and the window) for ever.
    TProcessOptions process;
    process.Timeout = FTableListTimeout;
    // Any non-zero exit, including the timeout and a failed start, gives an empty list. Only the
    // error output is kept, in output.
    if (RunChild(TableListCommand(), output, &names, std::move(process)) != 0) return tables;
    // Only the standard output names tables: a warning on the error stream is not one.
    size_t start = 0;
    while (start < names.size()) {
        size_t end = names.find('\n', start);
        if (end == std::string::npos) end = names.size();
        size_t first = start, last = end;
        // Blank and control bytes at both ends are cut off, so a trailing carriage return does not
        // become part of a name. Blank lines are skipped.
        while (first < last && IsBlankOrControl(names[first]))
            ++first;
        while (last > first && IsBlankOrControl(names[last - 1]))
            --last;
        if (last > first) tables.push_back(names.substr(first, last - first));
        start = end + 1;
    }
    return tables;
}

std::string TBackupEngine::ExtractTableName(const std::string& FileName) {
    std::string base = FileName;
    // Only the last extension is removed. A name with no dot is kept whole, and a name that is
    // only a dot gives "".
    if (const auto dot = base.rfind('.'); dot != std::string::npos) base.erase(dot);
    if (base.empty()) return {};
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        const size_t at = base.find('_', start);
        parts.push_back(base.substr(start, at == std::string::npos ? std::string::npos : at - start));
        if (at == std::string::npos) break;
        start = at + 1;
    }
    // With fewer than three parts there is no name followed by two date parts, so the first part
    // is returned. For example, "x_1.sql" gives "x".
    if (parts.size() < 3) return parts.front();
    std::string name = parts.front();
    // The last two parts are dropped and the rest are joined again. For example, "x_y_1_2.sql"
    // splits into 4 parts, and only i = 1 is added, giving "x_y".
    for (size_t i = 1; i + 2 < parts.size(); ++i)
        name += "_" + parts[i];
    return name;
}

void TBackupEngine::OpenBackupFolder() {
    // The folders are created first, so the file browser is never pointed at a missing folder.
    InitializeFolders();
    platform::ShellOpen(FBackupDir);
}

} // namespace velmar::backuptool

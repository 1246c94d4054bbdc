#include "backup_tool/uBackupEngine.h"

#include "db/uSqlText.h"
#include "shared/uAscii.h"

#include "platform/uClientOptions.h"

#include "platform/uChildProcess.h"
#include "platform/uShellOpen.h"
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
#include <unistd.h>

namespace velmar::backuptool {

namespace fs = std::filesystem;
using platform::ClientPasswordOptions;
using platform::RunProcess;
using platform::TProcessError;
using platform::TProcessOptions;

namespace {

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

// Runs its function when the scope ends.
template <class F> class TScopeExit {
public:
    explicit TScopeExit(F f) : FF(std::move(f)) {}
    ~TScopeExit() { FF(); }
    TScopeExit(const TScopeExit&) = delete;
    TScopeExit& operator=(const TScopeExit&) = delete;

private:
    F FF;
};

bool IsBlankOrControl(char c) {
    return static_cast<unsigned char>(c) <= ' ' || c == '\x7f';
}

// Writes the table dump `source` to `target` so that loading it keeps the table that exists: the dump's
// DROP TABLE is left out, its CREATE TABLE and CREATE TRIGGER only create what is missing. Every other
// statement, the data above all, stays as the dump program wrote it. mysqldump writes these statements
// at the start of their own lines and escapes line breaks inside values, so a line test is exact.
void CopyKeepingStructure(const std::string& source, const std::string& target) {
    std::ifstream in(source, std::ios::binary);
    if (!in) throw TBackupError("cannot read " + source + ": " + std::strerror(errno));
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    if (!out) throw TBackupError("cannot write " + target + ": " + std::strerror(errno));
    const std::string dropTable = "DROP TABLE IF EXISTS `";
    const std::string createTable = "CREATE TABLE `";
    const std::string createTrigger = "/*!50003 CREATE*/";
    const std::string triggerWord = "/*!50003 TRIGGER ";
    std::string line;
    while (std::getline(in, line)) {
        if (line.starts_with(dropTable)) continue;
        if (line.starts_with(createTable))
            line.insert(createTable.size() - 1, "IF NOT EXISTS ");
        else if (line.starts_with(createTrigger)) {
            if (const auto at = line.find(triggerWord); at != std::string::npos)
                line.insert(at + triggerWord.size(), "IF NOT EXISTS ");
        }
        out << line;
        if (!in.eof()) out << '\n';
    }
    if (in.bad() || !out.flush()) throw TBackupError("cannot copy " + source + " to " + target);
}

} // namespace

// The engine's private folder (0700, below the temporary folder): the options file that carries the
// password to the client programs for the length of one run, and the file the client's source command
// reads. Removed with everything in it when the engine goes.
class TBackupEngine::TScratch {
public:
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
        fs::remove_all(FFolder, ec);
    }
    TScratch(const TScratch&) = delete;
    TScratch& operator=(const TScratch&) = delete;

    std::string OptionsFile() const { return FFolder + "/client.cnf"; }
    // Fixed, harmless name: the client's source command takes the rest of its line as the file name, and
    // ";" or a backslash command in a backup's own name would otherwise run as statements of their own.
    std::string SourceFile() const { return FFolder + "/yedek.sql"; }

    // Puts the backup file under SourceFile(): a link to it, or a copy that keeps the existing table.
    void PrepareSource(const std::string& backupFile, bool keepStructure) const {
        RemoveSource();
        std::error_code ec;
        if (keepStructure)
            CopyKeepingStructure(backupFile, SourceFile());
        else if (fs::create_symlink(fs::absolute(backupFile, ec), SourceFile(), ec); ec)
            throw TBackupError("cannot link " + backupFile + ": " + ec.message());
    }
    void RemoveSource() const { ::unlink(SourceFile().c_str()); }

private:
    std::string FFolder;
};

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

TBackupEngine::TScratch& TBackupEngine::Scratch() {
    if (!FScratch) FScratch = std::make_unique<TScratch>();
    return *FScratch;
}

std::string TBackupEngine::GetTimestamp() const {
    return FormatDateTime("yyyymmdd_hhnn", FClock.Now());
}

void TBackupEngine::InitializeFolders() {
    for (const std::string& folder : {FBackupDir, TablesDir()}) {
        if (DirectoryExists(folder)) continue;
        std::error_code ec;
        fs::create_directories(folder, ec);
        if (!DirectoryExists(folder)) Log("UYARI: Klasör oluşturulamadı: " + folder, true);
    }
}

// ---- commands ----

TCommand TBackupEngine::ClientCommand(const std::string& Program) {
    return {Program,
            "--defaults-extra-file=" + Scratch().OptionsFile(),
            "-u",
            "root",
            "--port=" + std::to_string(FPort),
            "--host=localhost",
            "--protocol=TCP"};
}

// Names go after "--", so a database or table name that begins with "-" can never be read as an option.

TCommand TBackupEngine::FullBackupCommand(const std::string& ResultFile) {
    TCommand c = ClientCommand(DumpProgram());
    c.insert(c.end(), {"--routines", "--triggers", "--events", "--add-drop-database", "--hex-blob", "--complete-insert",
                       "--single-transaction", "--result-file=" + ResultFile, "--databases", "--", FDBName});
    return c;
}

TCommand TBackupEngine::TableBackupCommand(const std::string& TableName, const std::string& ResultFile) {
    TCommand c = ClientCommand(DumpProgram());
    c.insert(c.end(), {"--hex-blob", "--complete-insert", "--single-transaction", "--result-file=" + ResultFile, "--",
                       FDBName, TableName});
    return c;
}

TCommand TBackupEngine::CreateDatabaseCommand() {
    TCommand c = ClientCommand(ClientProgram());
    const std::string db = SqlIdentifier(FDBName);
    c.insert(c.end(), {"-e", "DROP DATABASE IF EXISTS " + db + "; CREATE DATABASE " + db +
                                 " CHARACTER SET utf8mb4 COLLATE utf8mb4_unicode_ci;"});
    return c;
}

TCommand TBackupEngine::LoadCommand(const std::string& SourceFile) {
    TCommand c = ClientCommand(ClientProgram());
    // Without --abort-source-on-error the client goes on after a failed statement and still ends with 0.
    c.insert(c.end(), {"--abort-source-on-error", "-e", "source " + SourceFile, "--", FDBName});
    return c;
}

TCommand TBackupEngine::DropTableCommand(const std::string& TableName) {
    TCommand c = ClientCommand(ClientProgram());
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
    c.insert(c.end(), {"--skip-column-names", "-e", "SHOW TABLES;", "--", FDBName});
    return c;
}

std::string TBackupEngine::FormatCommand(const TCommand& Command) {
    std::string line;
    for (const std::string& arg : Command) {
        if (!line.empty()) line += ' ';
        const bool plain = !arg.empty() && std::all_of(arg.begin(), arg.end(), [](char c) {
            return std::isalnum(static_cast<unsigned char>(c)) || std::strchr("_-./=:@%+,", c) != nullptr;
        });
        if (plain) {
            line += arg;
            continue;
        }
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
    Output.clear();
    try {
        // The options file exists only while a client program runs.
        std::error_code ec;
        fs::remove(Scratch().OptionsFile(), ec);
        const platform::TClientOptionsFile options(Scratch().OptionsFile(), FPassword);
        TProcessOptions process;
        process.OnOutput = [&Output](const std::string& chunk) { Output += chunk; };
        auto result = RunProcess(Command, process);
        if (StdOut) *StdOut = std::move(result.Output);
        return result.ExitCode;
    } catch (const platform::EClientOptions& e) {
        Output = std::string("CreateProcess hatasi: ") + e.what();
        return -1;
    } catch (const TProcessError& e) {
        const std::string reason = e.what();
        if (reason.starts_with("pipe: "))
            Output = "CreatePipe hatasi: " + reason.substr(6);
        else
            Output = "CreateProcess hatasi: " + reason;
        return -1;
    }
}

bool TBackupEngine::RunDump(const TCommand& Command, const std::string& TempFile, const std::string& BackupFile,
                            int& ExitCode, std::string& Output) {
    std::error_code ec;
    ExitCode = RunCommand(Command, Output);
    bool written = false;
    if (ExitCode == 0 && FileExists(TempFile)) {
        fs::rename(TempFile, BackupFile, ec);
        if (ec) Output += (Output.empty() ? "" : "\n") + ec.message();
        written = !ec;
    }
    fs::remove(TempFile, ec);
    return written;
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

    const std::string tempFile = BackupFile + ".tmp";
    const TCommand command = FullBackupCommand(tempFile);
    Log("Komut: " + FormatCommand(command));
    std::string output;
    int code = -1;
    const bool written = RunDump(command, tempFile, BackupFile, code, output);
    Log("Cikis kodu: " + std::to_string(code));
    if (!written) {
        Log("[HATA] Yedek alinamadi!", true);
        if (!output.empty()) Log("Cikti: " + output, true);
        return false;
    }
    Log("[OK] Yedek basariyla alindi!");
    return true;
}

bool TBackupEngine::TableBackup(const std::string& TableName, std::string& BackupFile) {
    const std::string dump = DumpProgram();
    if (!FileExists(dump)) {
        Log("[HATA] mysqldump bulunamadi: " + dump, true);
        return false;
    }
    InitializeFolders();
    if (!DirectoryExists(TablesDir())) {
        Log("[HATA] Tablo klasoru olusturulamadi: " + TablesDir(), true);
        return false;
    }
    BackupFile = TablesDir() + "/" + TableName + "_" + GetTimestamp() + ".sql";
    Log(TableName + " tablosu yedekleniyor...");
    Log("Hedef: " + BackupFile);

    const std::string tempFile = BackupFile + ".tmp";
    std::string output;
    int code = -1;
    if (!RunDump(TableBackupCommand(TableName, tempFile), tempFile, BackupFile, code, output)) {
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

bool TBackupEngine::FullRestore(const std::string& BackupFile) {
    if (!RestoreInputsExist(BackupFile)) return false;
    // Everything the load needs is ready before the database is dropped.
    Scratch().PrepareSource(BackupFile, false);
    const TScopeExit removeSource([this] { FScratch->RemoveSource(); });

    Log("Veritabani siliniyor ve yeniden olusturuluyor...");
    std::string output;
    int code = RunCommand(CreateDatabaseCommand(), output);
    if (code != 0) {
        LogFailure("[HATA] Veritabani olusturulamadi! Cikis kodu: ", code, output);
        return false;
    }
    Log("Yedek yukleniyor: " + FileNameOf(BackupFile));
    code = RunCommand(LoadCommand(Scratch().SourceFile()), output);
    if (code != 0) {
        LogFailure("[HATA] Yukleme basarisiz! Cikis kodu: ", code, output);
        return false;
    }
    Log("[OK] Veritabani basariyla yuklendi!");
    return true;
}

bool TBackupEngine::TableRestore(const std::string& BackupFile, const std::string& TableName, TRestoreMethod Method) {
    if (!RestoreInputsExist(BackupFile)) return false;
    // Truncate and insert keep the table as it is: the dump's own DROP and CREATE must not undo that.
    Scratch().PrepareSource(BackupFile, Method != rmDropCreate);
    const TScopeExit removeSource([this] { FScratch->RemoveSource(); });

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
        if (code != 0) {
            LogFailure("[HATA] TRUNCATE basarisiz! Cikis kodu: ", code, output);
            return false;
        }
        break;
    case rmInsert:
        Log("Mevcut verilere ekleme yapilacak...");
        break;
    }
    Log("Yedek yukleniyor: " + FileNameOf(BackupFile));
    code = RunCommand(LoadCommand(Scratch().SourceFile()), output);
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
    for (fs::directory_iterator it(Folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code typeEc;
        if (!it->is_regular_file(typeEc)) continue;
        const std::string name = it->path().filename().string();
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
    if (RunCommand(TableListCommand(), output, &names) != 0) return tables;
    // Only the standard output names tables: a warning on the error stream is not one.
    size_t start = 0;
    while (start < names.size()) {
        size_t end = names.find('\n', start);
        if (end == std::string::npos) end = names.size();
        size_t first = start, last = end;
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
    if (parts.size() < 3) return parts.front();
    std::string name = parts.front();
    for (size_t i = 1; i + 2 < parts.size(); ++i)
        name += "_" + parts[i];
    return name;
}

void TBackupEngine::OpenBackupFolder() {
    InitializeFolders();
    platform::ShellOpen(FBackupDir);
}

} // namespace velmar::backuptool

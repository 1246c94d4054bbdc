#pragma once
// The backup tool's engine: full and per-table backups and restores of the shop database through the
// database server's own programs (mysqldump writes the backups, mysql restores them and lists the tables),
// the names and lists of the backup files, and a log of every step. No user interface: the window owns one
// engine, sets its values from the settings and shows its log.
//
// Thread safety: one operation at a time. The window runs the long operations on a worker thread while its
// own thread keeps drawing; OnLog is then called on that worker thread. OpenBackupFolder only reads the
// settings and may run meanwhile.
#include "shared/uClock.h"
#include "shared/uDateTime.h"

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace velmar::backuptool {

// The three ways of restoring one table; they differ in what happens to the table before the load.
enum TRestoreMethod { rmDropCreate, rmTruncate, rmInsert };

// The log sink: the message and whether it reports an error.
using TLogEvent = std::function<void(const std::string& Msg, bool IsError)>;

// A client program's command: the program's full path and its arguments, started without a shell.
using TCommand = std::vector<std::string>;

// Errors of the engine's own preparations (its private scratch folder), as opposed to the failures of the
// client programs, which the operations log and report through their results.
class TBackupError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

inline constexpr const char* kDefaultVelmarRoot = "/opt/VelmarPay";
inline constexpr const char* kDefaultDBName = "velmardb";
inline constexpr int kDefaultPort = 3307;
inline constexpr const char* kDefaultPassword = "tawnel482";

class TBackupEngine {
public:
    // Root /opt/VelmarPay, its mariadb/bin, database velmardb on port 3307, the installation's default
    // password, and the backup folder "DB_Backups/velmardb" beside the executable. New backups are dated
    // by `clock`, which must outlive the engine.
    explicit TBackupEngine(TClock& clock = SystemClock());
    ~TBackupEngine();
    TBackupEngine(const TBackupEngine&) = delete;
    TBackupEngine& operator=(const TBackupEngine&) = delete;

    const std::string& VelmarRoot() const { return FVelmarRoot; }
    void SetVelmarRoot(std::string value) { FVelmarRoot = std::move(value); }
    const std::string& MySQLBin() const { return FMySQLBin; }
    void SetMySQLBin(std::string value) { FMySQLBin = std::move(value); }
    const std::string& DBName() const { return FDBName; }
    void SetDBName(std::string value) { FDBName = std::move(value); }
    int Port() const { return FPort; }
    void SetPort(int value) { FPort = value; }
    const std::string& Password() const { return FPassword; }
    void SetPassword(std::string value) { FPassword = std::move(value); }
    const std::string& BackupDir() const { return FBackupDir; }
    void SetBackupDir(std::string value) { FBackupDir = std::move(value); }
    void SetOnLog(TLogEvent value) { FOnLog = std::move(value); }

    std::string DumpProgram() const { return FMySQLBin + "/mysqldump"; }
    std::string ClientProgram() const { return FMySQLBin + "/mysql"; }
    std::string TablesDir() const { return FBackupDir + "/tables"; }

    // Creates the backup folder and its "tables" subfolder when missing; failures are only logged.
    void InitializeFolders();
    // Each returns true on success and logs every step; BackupFile receives the new file's full path
    // as soon as it is named.
    bool FullBackup(std::string& BackupFile);
    bool TableBackup(const std::string& TableName, std::string& BackupFile);
    bool FullRestore(const std::string& BackupFile);
    bool TableRestore(const std::string& BackupFile, const std::string& TableName, TRestoreMethod Method);
    // File names (no folder), newest first.
    std::vector<std::string> GetFullBackups();
    std::vector<std::string> GetTableBackups();
    // The database's tables as the server lists them; empty when the server cannot be asked.
    std::vector<std::string> GetTables();
    // "stok_hareket_20250301_0915.sql" gives "stok_hareket".
    static std::string ExtractTableName(const std::string& FileName);
    // Shows the backup folder in the desktop's file browser, without waiting.
    void OpenBackupFolder();

    // The commands the operations run (argument vectors; the password is never among the arguments).
    TCommand FullBackupCommand(const std::string& ResultFile);
    TCommand TableBackupCommand(const std::string& TableName, const std::string& ResultFile);
    TCommand CreateDatabaseCommand();
    TCommand LoadCommand(const std::string& SourceFile);
    TCommand DropTableCommand(const std::string& TableName);
    TCommand TruncateTableCommand(const std::string& TableName);
    TCommand TableListCommand();

    // Runs `Command` and waits for it. Output receives both of its streams in the order they came;
    // StdOut (when given) its standard output alone. Returns the exit code, or -1 with the reason in
    // Output when the program cannot be started.
    int RunCommand(const TCommand& Command, std::string& Output, std::string* StdOut = nullptr);
    // "yyyymmdd_hhnn" of the engine's clock.
    std::string GetTimestamp() const;
    // The command as one line for the log, arguments with blanks or quotes quoted.
    static std::string FormatCommand(const TCommand& Command);

private:
    class TScratch;

    std::string FVelmarRoot;
    std::string FMySQLBin;
    std::string FDBName;
    int FPort = kDefaultPort;
    std::string FPassword;
    std::string FBackupDir;
    TLogEvent FOnLog;
    TClock& FClock;
    std::unique_ptr<TScratch> FScratch;

    void Log(const std::string& Msg, bool IsError = false);
    // Logs the step's error line with the exit code and the captured output, if any.
    void LogFailure(const std::string& Msg, int ExitCode, const std::string& Output);
    TScratch& Scratch();
    // The client program and the backup file are there (each failure logged): checked before any change.
    bool RestoreInputsExist(const std::string& BackupFile);
    // The client options every command starts with: options file, user, port, host over TCP.
    TCommand ClientCommand(const std::string& Program);
    // Runs a dump into a temporary file beside `BackupFile` and moves it into place only when it succeeded,
    // so a failed dump never leaves a broken backup nor destroys one of the same name.
    // Returns whether the backup was written; ExitCode and Output tell what the dump program did.
    bool RunDump(const TCommand& Command, const std::string& TempFile, const std::string& BackupFile, int& ExitCode,
                 std::string& Output);
    std::vector<std::string> ListSqlFiles(const std::string& Folder, const std::string& Prefix);
};

} // namespace velmar::backuptool

#pragma once
// The backup tool's engine: full and per-table backups and restores of the shop database through the
// database server's own programs (mysqldump writes the backups, mysql restores them and lists the tables),
// the names and lists of the backup files, and a log of every step. No user interface: the window owns one
// engine, sets its values from the settings and shows its log.
//
// Nothing of the database is dropped, emptied or overwritten before the backup file has been read through
// and found to be a whole dump of the right database or table (uDumpCheck), and before the current state
// has been saved in a safety copy of its own. Backup files are fed to the client on its standard input in
// its sandbox, so no client command inside a file can reach the file system.
//
// Thread safety: one operation at a time. The window runs the long operations on a worker thread while its
// own thread keeps drawing; OnLog and OnProgress are then called on that worker thread. Cancel may be
// called from any thread. OpenBackupFolder only reads the settings and may run meanwhile.
#include "platform/uChildProcess.h"
#include "shared/uClock.h"
#include "shared/uDateTime.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace velmar::backuptool {

// The three ways of restoring one table; they differ in what happens to the table before the load.
enum TRestoreMethod { rmDropCreate, rmTruncate, rmInsert };

// The log sink: the message and whether it reports an error.
using TLogEvent = std::function<void(const std::string& Msg, bool IsError)>;
// Progress of a full backup or a restore, 0 to 100.
using TProgressEvent = std::function<void(int Percent)>;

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
// How long a statement of the client may wait for a lock (an open transaction of another session on a
// table being dropped or emptied) before it fails with the server's message.
inline constexpr int kLockWaitTimeoutSeconds = 60;
// How long the table list may take before it is given up (a server that accepts and never answers).
inline constexpr std::chrono::seconds kTableListTimeout{15};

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
    void SetOnProgress(TProgressEvent value) { FOnProgress = std::move(value); }
    void SetLockWaitTimeout(int seconds) { FLockWaitTimeout = seconds; }
    void SetTableListTimeout(std::chrono::milliseconds value) { FTableListTimeout = value; }

    // Asks the running operation to stop: its child program (with the child's own children) is killed.
    // Stays requested until ClearCancel, so a run of several operations stops too. Any thread.
    void Cancel() { FCancelRequested = true; }
    void ClearCancel() { FCancelRequested = false; }
    bool CancelRequested() const { return FCancelRequested; }
    // The safety copy taken by the last restore, empty when it took none.
    const std::string& LastSafetyCopy() const { return FLastSafetyCopy; }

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
    TCommand LoadCommand();
    TCommand DropTableCommand(const std::string& TableName);
    TCommand TruncateTableCommand(const std::string& TableName);
    TCommand TableListCommand();

    // Runs `Command` and waits for it. Output receives both of its streams in the order they came;
    // StdOut (when given) its standard output alone. Returns the exit code, or -1 with the reason in
    // Output when the program cannot be started. A cancelled run ends with -1 and CancelRequested().
    int RunCommand(const TCommand& Command, std::string& Output, std::string* StdOut = nullptr);
    // "yyyymmdd_hhnn" of the engine's clock.
    std::string GetTimestamp() const;
    // Why a table name cannot name a backup file ("/" in it, or a leading "."), empty when it can.
    static std::string FileNameProblem(const std::string& TableName);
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
    TProgressEvent FOnProgress;
    int FLockWaitTimeout = kLockWaitTimeoutSeconds;
    std::chrono::milliseconds FTableListTimeout = kTableListTimeout;
    std::atomic<bool> FCancelRequested{false};
    std::string FLastSafetyCopy;
    std::unique_ptr<TScratch> FScratch;

    void Log(const std::string& Msg, bool IsError = false);
    // Logs the step's error line with the exit code and the captured output, if any.
    void LogFailure(const std::string& Msg, int ExitCode, const std::string& Output);
    TScratch& Scratch();
    // The client program and the backup file are there (each failure logged): checked before any change.
    bool RestoreInputsExist(const std::string& BackupFile);
    // The client options every command starts with: options file, user, port, host over TCP; for the
    // client program also the bounded lock wait.
    TCommand ClientCommand(const std::string& Program);
    int RunChild(const TCommand& Command, std::string& Output, std::string* StdOut, platform::TProcessOptions process);
    // Runs a dump into a temporary file beside `BackupFile` and moves it into place only when it succeeded
    // and the file is a whole dump, so a failed dump never leaves a broken backup nor destroys one of the
    // same name. `expectedSize` (when not 0) turns the bytes written into progress.
    // Returns whether the backup was written; ExitCode and Output tell what the dump program did.
    bool RunDump(const TCommand& Command, const std::string& TempFile, const std::string& BackupFile, int& ExitCode,
                 std::string& Output, std::uintmax_t expectedSize = 0);
    // Feeds `BackupFile`, read at `ReadPath`, to the client on its standard input (optionally keeping the
    // existing table's structure), with progress against the file's size. Returns the client's exit code.
    int LoadFile(const std::string& BackupFile, const std::string& ReadPath, bool keepStructure, std::string& Output);
    // The first line of the client's answer to `sql` (run in the database when `inDatabase`), or nullopt
    // with the reason in Output.
    std::optional<std::string> QueryValue(const std::string& sql, bool inDatabase, std::string& Output);
    std::optional<std::vector<std::string>> QueryLines(const std::string& sql, bool inDatabase, std::string& Output);
    // Checks `BackupFile`, read at `ReadPath`, before anything is touched; a refusal is logged. TableName
    // is null for a full restore.
    bool RestoreFileUsable(const std::string& BackupFile, const std::string& ReadPath, const std::string* TableName,
                           TRestoreMethod Method);
    // Why the file at `ReadPath` must not be restored (a Turkish reason), or empty when it may.
    std::string CheckRestoreFile(const std::string& ReadPath, const std::string* TableName, TRestoreMethod Method);
    // Saves the current database (or table) under a name of its own before it is overwritten.
    bool TakeSafetyCopy(const std::string* TableName);
    // Logs the end of a cancelled operation: `changed` tells whether the database was already touched.
    void LogCancelled(bool changed);
    void Progress(int percent);
    std::vector<std::string> ListSqlFiles(const std::string& Folder, const std::string& Prefix);
};

} // namespace velmar::backuptool

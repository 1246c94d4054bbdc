#pragma once
// Scheduled backups of the shop's local database: a logical dump made by the server's own `mysqldump`
// (the link beside the program), packed into a ZIP archive named after the database and the start time,
// and removal of archives older than the retention. The engine has no timer: the sync engine's thread
// decides when a backup is due. It keeps its own log, "logs/yedekleme.log" beside the program.
//
// Thread safety: Configure, SetSettings and DoBackup are used from one thread at a time (the sync
// engine's); Log may be called from any thread.
#include "shared/uClock.h"
#include "shared/uConfig.h"

#include <chrono>
#include <functional>
#include <mutex>
#include <string>

namespace velmar {

class TDumpArchiver;

class TBackupEngine {
public:
    // `appFolder` is the program's folder with its trailing "/": the dump program is looked for there
    // (once, now) and the log lives in its "logs" folder. Times come from `clock`.
    explicit TBackupEngine(std::string appFolder, TClock& clock = SystemClock());
    TBackupEngine(const TBackupEngine&) = delete;
    TBackupEngine& operator=(const TBackupEngine&) = delete;

    void Configure(const std::string& AHost, int APort, const std::string& AUser, const std::string& APass,
                   const std::string& ADbName);
    void SetSettings(const TBackupSettings& ASettings);

    // Dumps and compresses the database into Klasor/DBNAME_yyyy-mm-dd_hh-nn.zip, then removes old
    // archives, and dumps and temporary archives that a backup cut short left more than a day ago. True when the
    // archive was made. A reason containing "Manuel" runs even when backups are switched off. Never throws: every
    // failure is an "[ERR] " line in the backup log and false.
    bool DoBackup(const std::string& AReason);

    // Appends "yyyy-mm-dd hh:nn:ss | message" and CR LF to the backup log. Never fails its caller.
    void Log(const std::string& AMessage);

    const std::string& MySQLDumpPath() const { return FMySQLDumpPath; }
    const std::string& LogPath() const { return FLogPath; }
    // How long a dump may run before it is ended (five minutes).
    void SetDumpTimeout(std::chrono::milliseconds timeout) { FDumpTimeout = timeout; }
    // Asked while a dump runs: when it says yes (the service is stopping) the dump is ended at once and
    // the backup fails, leaving no file behind. Empty: never.
    void SetStopRequested(std::function<bool()> stopRequested) { FStopRequested = std::move(stopRequested); }

    // The exit code reported for a dump that did not end within the time-out.
    static constexpr int kStillActive = 259;

private:
    TClock& FClock;
    std::string FAppFolder;
    std::string FLogPath;
    TBackupSettings FSettings;
    std::string FDbHost;
    int FDbPort = 0;
    std::string FDbUser;
    std::string FDbPass;
    std::string FDbName;
    std::string FMySQLDumpPath;
    std::chrono::milliseconds FDumpTimeout{300000};
    std::function<bool()> FStopRequested;
    std::mutex FLogLock;

    void LocateMysqldump();
    bool RunMysqldump(const std::string& sqlPath);
    // Completes the archive that `archiver` has been writing while the dump ran.
    bool CompressBackup(const std::string& sqlPath, const std::string& zipPath, TDumpArchiver& archiver);
    void DeleteOldBackups();
};

// The single backup engine of the process, created on the first call (thread-safe) for the running
// program's folder.
TBackupEngine& GetBackupEngine();

} // namespace velmar

#pragma once
// The sync engine: one background thread of VelmarServer that periodically exchanges products
// (`urunler`) and sales (`satislar`) between the shop's local database and the central ("merkez") one,
// each table in the direction its setting chooses, and after every pass runs a scheduled backup when
// one is due.
//
// Rows move by their change time against a watermark (the central server's clock at the start of the
// last successful cycle, kept in sync-state.json) with the batched row copy; sales sent to the centre
// are marked locally (sync_durumu = 1) so that each goes once. No failure ends the thread, only
// StopSync does.
//
// Thread safety: the service thread creates, starts, stops and destroys the engine; Status and
// LastError may be read from any thread. UpdateConfig, TestConnection and the manual operations run on
// the caller's thread and share the engine's connections: call them only while the thread is not
// running (before Start, or after StopSync and the end of the thread).
#include "db/uDbConnection.h"
#include "db/uDbQuery.h"
#include "server/sync/uBackup.h"
#include "shared/uClock.h"
#include "shared/uConfig.h"
#include "shared/uLogger.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace velmar {

enum TSyncStatus : std::uint8_t { ssIdle, ssConnecting, ssSyncing, ssError, ssStopped };

// Rows are read again from this long before the watermark: change times have whole seconds, and a
// transaction that commits after a cycle has read may carry a time before that cycle's start. REPLACE
// makes the rows read twice harmless, and copies keep their change time, so nothing travels for ever.
inline constexpr std::chrono::seconds kWatermarkOverlap{10};
// Unsent sales are read, sent and marked in chunks of this many rows (by id), so memory and the marking
// statement stay small however long the backlog.
inline constexpr int kSalesChunk = 1000;

using TSyncStatusEvent = std::function<void(TSyncStatus AStatus, const std::string& AMessage)>;

// What the engine works with. An empty member means the process's own: GetConfigManager, GetLogger,
// GetBackupEngine (taken on first use, from the engine's thread), SystemClock.
struct TSyncEnvironment {
    TConfigManager* ConfigManager = nullptr;
    TLogger* Logger = nullptr;
    TBackupEngine* BackupEngine = nullptr;
    TClock* Clock = nullptr;
    // How long the destructor lets a statement under way finish before it cuts the connections (real
    // time).
    std::chrono::milliseconds StopGrace{10000};
};

class TSyncEngine {
public:
    // Created suspended: loads the configuration file and keeps a copy; no thread runs yet.
    explicit TSyncEngine(const TSyncEnvironment& environment = {});
    // StopSync, waits for the thread to end, then closes both connections. A statement that has not
    // ended within the environment's StopGrace (a server that stopped answering) is cut off then, so the
    // wait is bounded; its rows count as not sent.
    ~TSyncEngine();
    TSyncEngine(const TSyncEngine&) = delete;
    TSyncEngine& operator=(const TSyncEngine&) = delete;

    // Starts the thread (once).
    void Start();
    // Asks the thread to end and cuts its wait short, and a backup's dump with it; the statement under
    // way is finished first. Safe from any thread.
    void StopSync();

    // Takes `AConfig` and drops both connections, so the next cycle connects with the new settings.
    void UpdateConfig(const TAppConfig& AConfig);
    // Opens a connection of its own with `ADbConfig` and reads the server's version into `AVersion`
    // (empty when no row comes back). Throws the database layer's EDbError when the server cannot be
    // reached or refuses.
    bool TestConnection(const TDbConfig& ADbConfig, std::string& AVersion);

    // One-off copies that ignore the sync settings and the watermark and leave the state alone. False
    // when connecting or copying fails (logged).
    bool ManualSyncUrunlerFromMerkez();
    bool ManualSyncUrunlerToMerkez();
    bool ManualSyncSatislarFromMerkez(); // the last 7 days of sales
    bool ManualSyncSatislarToMerkez();   // unsent sales, marked as sent afterwards

    TSyncStatus Status() const { return FStatus.load(); }
    // The last non-empty status message.
    std::string LastError() const;
    // Told of every status change, on the thread that makes it (the engine's own for the cycles).
    // Set it before Start. A failure it raises is ignored.
    void SetOnStatusChange(TSyncStatusEvent handler) { FOnStatusChange = std::move(handler); }

private:
    TConfigManager& FConfigManager;
    TLogger& FLog;
    TBackupEngine* FBackupEngine;
    TClock& FClock;
    TMySQLProvider FProvider;

    TAppConfig FConfig;
    std::unique_ptr<TDbConnection> FLocalConn;
    std::unique_ptr<TDbConnection> FMerkezConn;
    std::mutex FConnLock; // held while the two connections are made or dropped, and by the cut-off
    std::chrono::milliseconds FStopGrace;
    TEvent FEnded; // set by the thread as its last step
    TEvent FStopEvent;
    std::atomic<bool> FTerminated{false};
    std::atomic<TSyncStatus> FStatus{ssIdle};
    mutable std::mutex FLastErrorLock;
    std::string FLastError;
    TSyncStatusEvent FOnStatusChange;
    TDateTime FLastBackup1Date{}; // the day on which each daily backup slot last succeeded
    TDateTime FLastBackup2Date{};
    // The central clock minus the PC's, as measured by this cycle's clock check, and by the check of
    // the cycle whose start became the watermark (FWatermark; unknown after a restart).
    std::chrono::milliseconds FClockOffset{0};
    std::chrono::milliseconds FWatermarkOffset{0};
    TDateTime FWatermark{};
    std::thread FThread;

    void Execute() noexcept;
    bool Terminated() const { return FTerminated.load(); }
    void ReloadConfig();
    void SetStatus(TSyncStatus AStatus, const std::string& AMessage);
    std::unique_ptr<TDbConnection> CreateConnection(const TDbConfig& ADbConfig) const;
    bool ConnectDatabases();
    void DisconnectDatabases() noexcept;
    void DoSync();
    void CheckClock(TDateTime serverTime, TDateTime pcTime);
    void SyncUrunler();
    void SyncSatislar();
    // The watermark as a change time of the central side (pulls) or of the local side (pushes), moved
    // back by any clock difference, so that no change after it is missed.
    TDateTime CentralWatermark(const TSyncState& state) const;
    TDateTime LocalWatermark(const TSyncState& state) const;
    // Copies `table` from `from` to `to`: the rows changed after the watermark, and those changed
    // shortly before it or within the span of a clock difference (CopyNewer); with `bothWays` all of
    // them through CopyNewer. The whole table when the watermark is unset or the target table (counted
    // on `to`) is empty. Returns the rows copied.
    std::int64_t CopyChangedRows(TDbConnection& from, TDbConnection& to, const std::string& table,
                                 const std::string& emptyTargetMessage, bool pull, bool bothWays);
    // The rows changed after `since` (up to `upTo`), each copied only where the target's row of the same
    // primary key is missing or older (every row, for a table without a one-column primary key).
    std::int64_t CopyNewer(TDbConnection& from, TDbConnection& to, const std::string& table, TDateTime since,
                           std::optional<TDateTime> upTo);
    // Sends the unsent local sales to the centre and marks those that arrived. None: nullopt.
    std::optional<std::int64_t> PushUnsentSales();
    // Marks the first `count` of `rows` (key literal, change time as read) as sent.
    void MarkSent(const std::vector<std::pair<std::string, std::optional<std::string>>>& rows, std::size_t count);
    // Copies the rows of `table` on `from` that `where` selects (or all) to `to`.
    std::int64_t CopyAll(TDbConnection& from, TDbConnection& to, const std::string& table, const std::string& where);
    bool RunManual(const std::function<void()>& body);
    TBackupEngine& BackupEngine();
    void ConfigureBackup();
    void CheckScheduledBackup();
};

} // namespace velmar

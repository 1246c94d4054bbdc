/*
 * Runs the sync engine's background loop: each pass reloads the settings, runs one sync cycle when
 * sync is on, then checks the backup schedule and waits on the stop event. A cycle connects both
 * databases, measures the central clock against the PC's, copies products and then sales in their
 * configured directions, and saves the central time as the new watermark only on success. Table
 * copies read rows by change time against that watermark, narrowed per key by CopyNewer and
 * written by CopyRows. Local sales go by their unsent mark instead and are marked by MarkSent.
 * FTerminated is checked between steps, so a stop ends the cycle after the statement under way.
 */
#include "server/sync/uSyncEngine.h"

#include "db/uSqlText.h"
#include "server/sync/uRowCopy.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <vector>

namespace velmar {

namespace {

// Rows per REPLACE statement handed to CopyRows.
constexpr int kBatchSize = 100;
// The wait before the next pass when sync is off or a pass threw; a cycle that returns normally
// waits the configured interval instead.
constexpr std::chrono::milliseconds kIdlePoll{5000};

} // namespace

// Each collaborator not given falls back to the process's own. The backup engine may stay null
// here and is then taken lazily by BackupEngine(). ReloadConfig runs on the constructing thread,
// so FConfig is filled before Start.
TSyncEngine::TSyncEngine(const TSyncEnvironment& environment)
    : FConfigManager(environment.ConfigManager ? *environment.ConfigManager : GetConfigManager()),
      FLog(environment.Logger ? *environment.Logger : GetLogger()), FBackupEngine(environment.BackupEngine),
      FClock(environment.Clock ? *environment.Clock : SystemClock()), FStopGrace(environment.StopGrace) {
    ReloadConfig();
}

TSyncEngine::~TSyncEngine() {
    // The stop comes first, so the thread leaves its wait and ends after the statement it is
    // running.
    StopSync();
    if (FThread.joinable()) {
        // The grace is timed on the real clock, not the injected one. If the thread has not set
        // FEnded by then, both connections are cancelled under FConnLock, which keeps
        // ConnectDatabases and DisconnectDatabases from swapping a connection out during the
        // cancel.
        if (!SystemClock().WaitFor(FEnded, FStopGrace)) {
            std::lock_guard lock(FConnLock);
            for (auto* conn : {&FLocalConn, &FMerkezConn})
                if (*conn) (*conn)->Cancel();
        }
        // After the cancel, the cut-off statement throws on the thread, DoSync sees Terminated and
        // returns, and Execute ends.
        FThread.join();
    }
    // Execute already disconnects on its way out; this call also covers an engine that was never
    // started, or whose manual operations opened connections.
    DisconnectDatabases();
}

void TSyncEngine::Start() {
    // A second call while the thread object is joinable does nothing.
    if (!FThread.joinable()) FThread = std::thread([this] { Execute(); });
}

void TSyncEngine::StopSync() {
    // The exchange lets only the first call set the event; later calls find the flag already true.
    if (!FTerminated.exchange(true)) FStopEvent.Set();
}

std::string TSyncEngine::LastError() const {
    std::lock_guard lock(FLastErrorLock);
    return FLastError;
}

void TSyncEngine::UpdateConfig(const TAppConfig& AConfig) {
    // Dropping the connections makes the next ConnectDatabases create them from the new settings.
    FConfig = AConfig;
    DisconnectDatabases();
}

void TSyncEngine::ReloadConfig() {
    try {
        FConfigManager.LoadConfig(); // a file that does not load leaves the settings as they were
    } catch (const std::exception& e) {
        FLog.Error(std::string("sync-config.json yazilamadi: ") + e.what());
    }
    // Runs after a failed load too, so FConfig takes whatever the manager holds then.
    FConfig = FConfigManager.Config();
}

void TSyncEngine::SetStatus(TSyncStatus AStatus, const std::string& AMessage) {
    FStatus.store(AStatus);
    // An empty message changes the status but keeps the message LastError reports.
    if (!AMessage.empty()) {
        std::lock_guard lock(FLastErrorLock);
        FLastError = AMessage;
    }
    if (FOnStatusChange) {
        try {
            // Called on whatever thread changes the status; any exception from it is swallowed, so
            // a status change never fails a cycle.
            FOnStatusChange(AStatus, AMessage);
        } catch (...) {
            // a failing observer changes nothing here
        }
    }
}

std::unique_ptr<TDbConnection> TSyncEngine::CreateConnection(const TDbConfig& ADbConfig) const {
    TDbConnectionSettings settings = TDbConnectionSettings::FromConfig(ADbConfig); // UseUnicode, utf8mb4
    // The settings from the configuration, with pooling turned on.
    settings.Pooling = true;
    return std::make_unique<TDbConnection>(settings);
}

bool TSyncEngine::ConnectDatabases() {
    SetStatus(ssConnecting, "Veritabanlarina baglaniliyor...");
    try {
        if (!FLocalConn) {
            auto conn = CreateConnection(FConfig.Local);
            // The connection is built outside the lock and only the swap is guarded, so the
            // destructor's cut-off never sees a half-made member.
            std::lock_guard lock(FConnLock);
            FLocalConn = std::move(conn);
        }
        // A link that died while idle (a server restart) counts as closed and is opened again.
        if (!FLocalConn->Ping()) {
            // Reached when Ping fails, on a new connection or on one whose link dropped.
            FLog.Info("Local DB bağlantısı açılıyor: " + FConfig.Local.ToString());
            FLocalConn->Open();
        }
        if (!FMerkezConn) {
            auto conn = CreateConnection(FConfig.Merkez);
            std::lock_guard lock(FConnLock);
            FMerkezConn = std::move(conn);
        }
        if (!FMerkezConn->Ping()) {
            FLog.Info("Merkez DB bağlantısı açılıyor: " + FConfig.Merkez.ToString());
            FMerkezConn->Open();
        }
        FLog.Success("Veritabanı bağlantıları hazır");
        return true;
    } catch (const std::exception& e) {
        const std::string message = std::string("Bağlantı hatası: ") + e.what();
        SetStatus(ssError, message);
        FLog.Error(message);
        return false;
    }
}

void TSyncEngine::DisconnectDatabases() noexcept {
    // Closes only what is connected, then resets each pointer, so both are null afterwards and
    // ConnectDatabases builds new ones.
    std::lock_guard lock(FConnLock);
    for (auto* conn : {&FLocalConn, &FMerkezConn}) {
        if (*conn && (*conn)->Connected()) (*conn)->Close();
        conn->reset();
    }
}

void TSyncEngine::Execute() noexcept {
    FLog.Info("=== VelmarServis Sync Engine Başlatıldı ===");
    while (!Terminated()) {
        // Stays at kIdlePoll unless DoSync returns normally with sync on.
        std::chrono::milliseconds wait = kIdlePoll;
        try {
            ReloadConfig();
            if (FConfig.Sync.Aktif) {
                DoSync();
                // DoSync handles the failures of connecting and copying itself, so a failed cycle
                // also waits the configured interval.
                wait = std::chrono::milliseconds(FConfig.Sync.GetIntervalMS());
                FLog.Info("Sonraki sync: " + std::to_string(wait.count() / 1000) + " saniye sonra");
            } else {
                SetStatus(ssIdle, "Sync devre dışı");
            }
            // Runs on every pass, whether sync is on or not.
            CheckScheduledBackup();
        } catch (const std::exception& e) {
            FLog.Error(std::string("Sync hatası: ") + e.what());
        } catch (...) {
            FLog.Error("Sync hatası: bilinmeyen hata");
        }
        // WaitFor returning true means the stop event fired during the wait, which ends the loop
        // at once.
        if (Terminated() || FClock.WaitFor(FStopEvent, wait)) break;
    }
    DisconnectDatabases();
    SetStatus(ssStopped, "Sync durduruldu");
    FLog.Info("=== VelmarServis Sync Engine Durduruldu ===");
    // The last step, so once the destructor's wait on FEnded succeeds, Execute has finished all
    // its work.
    FEnded.Set();
}

void TSyncEngine::DoSync() {
    ReloadConfig();
    if (!FConfig.Sync.Aktif) {
        FLog.Debug("Sync devre dışı");
        return;
    }
    SetStatus(ssSyncing, "Senkronizasyon basliyor...");
    FLog.Info("--- Sync başlıyor ---");
    // A connection failure has already set ssError and been logged; the state and watermark stay
    // as they were.
    if (!ConnectDatabases()) return;

    try {
        // The PC time is read before the query, so the query's latency adds to the measured
        // offset.
        const TDateTime pcTime = FClock.Now();
        TDateTime serverTime = pcTime;
        {
            TDbQuery query(*FMerkezConn, "SELECT NOW() as serverTime");
            query.Open();
            // Without a row the server time stays the PC time, making the offset zero.
            if (!query.Eof()) serverTime = query.FieldByName("serverTime").AsDateTime();
        }
        CheckClock(serverTime, pcTime);
        // The offset is central minus PC, positive when the central clock is ahead: a server at
        // 12:00:05 and a PC at 12:00:02 give +3000 ms.
        FClockOffset = std::chrono::duration_cast<std::chrono::milliseconds>(serverTime - pcTime);

        SyncUrunler();
        // A stop between the tables skips the rest and leaves the state unsaved, so the next cycle
        // starts from the old watermark.
        if (Terminated()) return;
        SyncSatislar();
        if (Terminated()) return;

        TSyncState state = FConfigManager.State();
        // The watermark is the central time taken at the cycle's start, so rows changed while the
        // cycle ran are read again next time.
        state.LastSyncTime = serverTime;
        state.LastSyncStatus = "Basarili";
        FConfigManager.SetState(state);
        FConfigManager.SaveState();
        // Kept in memory with its offset, so the next cycle's watermark functions can tell this
        // saved time from one loaded after a restart.
        FWatermark = serverTime;
        FWatermarkOffset = FClockOffset;
        SetStatus(ssIdle, "Sync tamamlandı");
        FLog.Info("--- Sync tamamlandı ---");
    } catch (const std::exception& e) {
        if (Terminated()) return; // a statement cut off by the stop: the state stays as it was
        const std::string message = e.what();
        SetStatus(ssError, message);
        FLog.Error("Sync hatası: " + message);
        TSyncState state = FConfigManager.State(); // the watermark stays
        state.LastSyncStatus = "Hata: " + message;
        FConfigManager.SetState(state);
        // A failure to save the error state is only logged, and the thread goes on.
        try {
            FConfigManager.SaveState();
        } catch (const std::exception& saveError) {
            FLog.Error(std::string("Sync hatası: ") + saveError.what());
        }
    }
}

void TSyncEngine::CheckClock(TDateTime serverTime, TDateTime pcTime) {
    // Whole seconds, rounded to the nearest with ties to even.
    const auto difference = std::int64_t(std::nearbyint(double((serverTime - pcTime).count()) / 1000.0));
    // Example: a server 89.5 s ahead gives 89.5, which rounds to 90. Since 90 is not under 60, a
    // warning follows, and the positive difference reports the PC as behind ("GERİ").
    const std::int64_t magnitude = difference < 0 ? -difference : difference;
    if (magnitude < 60) {
        FLog.Debug("Saat farkı: " + std::to_string(magnitude) + " saniye (OK)");
        return;
    }
    // Integer division drops the remainder: 119 seconds reports 1 minute.
    const std::string minutes = std::to_string(magnitude / 60);
    const std::string text =
        difference > 0 ? "PC saati " + minutes + " dakika GERİ!" : "PC saati " + minutes + " dakika İLERİ!";
    FLog.Warning("⚠ SAAT FARKI: " + text);
    FLog.Warning("  Sunucu: " + FormatDateTime("hh:nn:ss", serverTime) +
                 " | PC: " + FormatDateTime("hh:nn:ss", pcTime));
}

// Which clock moved since the watermark's cycle is not known: of the two readings, the one that
// reaches further back is taken (re-sent rows are harmless, missed ones are not).
TDateTime TSyncEngine::CentralWatermark(const TSyncState& state) const {
    // When the state's time is the one this run saved, that cycle's offset is known. Otherwise,
    // after a restart, the current offset stands in, so the shift is zero.
    const auto offsetThen = state.LastSyncTime == FWatermark ? FWatermarkOffset : FClockOffset;
    // Only a fall in the offset moves the central watermark, and only backward. Example: an offset
    // of +2000 ms then and -3000 ms now gives -5000 ms, so the result is the saved time minus 5 s,
    // floored to the second.
    const auto moved = std::min(FClockOffset - offsetThen, std::chrono::milliseconds(0));
    return std::chrono::floor<std::chrono::seconds>(state.LastSyncTime + moved);
}

TDateTime TSyncEngine::LocalWatermark(const TSyncState& state) const {
    // The same choice of the earlier offset as in CentralWatermark.
    const auto offsetThen = state.LastSyncTime == FWatermark ? FWatermarkOffset : FClockOffset;
    // The saved time is central; subtracting the offset turns it into local time, and the larger
    // of the two offsets reaches further back. Example: offsets of +2000 and +5000 ms subtract 5
    // s.
    const auto offset = std::max(FClockOffset, offsetThen);
    return std::chrono::floor<std::chrono::seconds>(state.LastSyncTime - offset);
}

std::int64_t TSyncEngine::CopyNewer(TDbConnection& from, TDbConnection& to, const std::string& table, TDateTime since,
                                    std::optional<TDateTime> upTo) {
    // The table's key: the one column of its primary key.
    std::string key;
    {
        // Exactly one row for PRIMARY means a one-column key. A composite key or none leaves key
        // empty, and every row in the window is then copied as it is.
        TDbQuery keys(from, "SHOW KEYS FROM " + SqlIdentifier(table) + " WHERE Key_name = 'PRIMARY'");
        keys.Open();
        if (keys.RecordCount() == 1) key = keys.FieldByName("Column_name").AsString();
    }
    // With upTo the window is (since, upTo]; without it, it is everything changed after since.
    const std::string window =
        std::string(" WHERE guncelleme_tarihi > :since") + (upTo ? " AND guncelleme_tarihi <= :upTo" : "");
    const auto bind = [&](TDbQuery& q) {
        q.SetDateTime("since", since);
        if (upTo) q.SetDateTime("upTo", *upTo);
    };
    // Built once and reused by the keyless copy and by each chunk below.
    const std::string select = CopySelect(from, table);
    if (key.empty()) {
        TDbQuery source(from, select + window);
        bind(source);
        // Streaming lets CopyRows write rows as they arrive instead of holding the whole window.
        source.SetStreaming(true);
        source.Open();
        return CopyRows(to, table, source, kBatchSize, [this] { return Terminated(); });
    }

    // Key and change time of the candidates, then the target's change times, a batch at a time: a row
    // goes only where the target has none of that key or an older one.
    std::vector<std::pair<std::string, std::string>> candidates;
    {
        TDbQuery changed(from, "SELECT " + SqlIdentifier(key) + ", guncelleme_tarihi FROM " + table + window);
        bind(changed);
        changed.SetStreaming(true);
        changed.Open();
        // Each key is kept as its SQL literal, so it can go straight into the IN lists below and
        // be matched against the target's literals.
        for (; !changed.Eof(); changed.Next())
            candidates.emplace_back(FieldToSqlValue(changed.Field(0)), std::string(changed.Field(1).Text()));
    }
    std::int64_t copied = 0;
    // Candidates are checked kSalesChunk keys at a time, so each IN list holds at most 1000
    // literals; a stop ends the loop before the next chunk.
    for (std::size_t start = 0; start < candidates.size() && !Terminated(); start += kSalesChunk) {
        const std::size_t end = std::min(candidates.size(), start + std::size_t(kSalesChunk));
        std::string keys;
        for (std::size_t i = start; i < end; ++i)
            keys += (i > start ? "," : "") + candidates[i].first;
        std::map<std::string, std::string> there; // key literal -> the target's change time
        {
            TDbQuery target(to, "SELECT " + SqlIdentifier(key) + ", guncelleme_tarihi FROM " + table + " WHERE " +
                                    SqlIdentifier(key) + " IN (" + keys + ")");
            target.Open();
            // A target row with a null change time stays out of the map and so counts as missing:
            // the source row goes.
            for (; !target.Eof(); target.Next())
                if (!target.Field(1).IsSqlNull())
                    there[FieldToSqlValue(target.Field(0))] = std::string(target.Field(1).Text());
        }
        std::string keep;
        for (std::size_t i = start; i < end; ++i) {
            const auto it = there.find(candidates[i].first);
            // Change times are compared as text; an equal time is not copied again, only a
            // strictly greater one.
            if (it == there.end() || it->second < candidates[i].second)
                keep += (keep.empty() ? "" : ",") + candidates[i].first;
        }
        // A chunk whose rows are all current on the target runs no select and no copy.
        if (keep.empty()) continue;
        TDbQuery source(from, select + " WHERE " + SqlIdentifier(key) + " IN (" + keep + ")");
        source.Open();
        copied += CopyRows(to, table, source, kBatchSize, [this] { return Terminated(); });
    }
    return copied;
}

std::int64_t TSyncEngine::CopyChangedRows(TDbConnection& from, TDbConnection& to, const std::string& table,
                                          const std::string& emptyTargetMessage, bool pull, bool bothWays) {
    std::int64_t targetRows = 0;
    {
        // Counted on the target: an empty target table gets the whole source table, whatever the
        // watermark.
        TDbQuery count(to, "SELECT COUNT(*) as cnt FROM " + table);
        count.Open();
        targetRows = count.FieldByName("cnt").AsInteger();
    }
    if (targetRows == 0) FLog.Info(emptyTargetMessage);

    const TSyncState state = FConfigManager.State();
    // When the state was never set or the target is empty, the copy is full and streamed, and
    // CopyNewer is not used.
    if (state.IsNever() || targetRows == 0) {
        TDbQuery source(from, CopySelect(from, table));
        source.SetStreaming(true);
        source.Open();
        return CopyRows(to, table, source, kBatchSize, [this] { return Terminated(); });
    }
    // The watermark, and how far before it rows are read again: by the overlap, and by the span of a
    // clock difference.
    const TDateTime raw = std::chrono::floor<std::chrono::seconds>(state.LastSyncTime);
    // pull picks which side's change times the watermark is expressed in: central ones when
    // reading from the centre, local ones when reading from the shop.
    const TDateTime corrected = pull ? CentralWatermark(state) : LocalWatermark(state);
    // Example: a raw time of 10:00:00 and a corrected one of 09:59:55 give a watermark of 10:00:00
    // and a since of 09:59:45 (the lower one less the 10 s overlap).
    const TDateTime watermark = std::max(raw, corrected);
    const TDateTime since = std::min(raw, corrected) - kWatermarkOverlap;
    // Both ways, each side changes the rows: nothing may undo a newer change of the target's (a row
    // that came from there carries the other clock's time). One way, rows after the watermark travel
    // as they are, and only those read again are held to that.
    if (bothWays) return CopyNewer(from, to, table, since, std::nullopt);
    // One way, every row after the watermark goes unconditionally; then the band (since,
    // watermark] goes only where the target's row is missing or older.
    std::int64_t copied = 0;
    {
        TDbQuery source(from, CopySelect(from, table) + " WHERE guncelleme_tarihi > :lastSync");
        source.SetDateTime("lastSync", watermark);
        source.SetStreaming(true);
        source.Open();
        copied = CopyRows(to, table, source, kBatchSize, [this] { return Terminated(); });
    }
    // Skipped after a stop, returning only what the first copy placed.
    if (!Terminated()) copied += CopyNewer(from, to, table, since, watermark);
    return copied;
}

void TSyncEngine::SyncUrunler() {
    const TSyncMode mode = FConfig.Sync.UrunlerMode;
    // A disabled table is skipped without any log line.
    if (mode == smDisabled) return;
    FLog.Info("Ürünler sync başlıyor...");
    // With smBoth the pull runs first and then the push, both through CopyNewer.
    if (mode == smFromMerkez || mode == smBoth) {
        const auto copied = CopyChangedRows(*FMerkezConn, *FLocalConn, "urunler",
                                            "Local tablo bos, tum veriler aliniyor...", true, mode == smBoth);
        FLog.Success("Ürünler alındı: " + std::to_string(copied) + " kayıt");
    }
    // A stop after the pull skips the push.
    if (Terminated()) return;
    if (mode == smToMerkez || mode == smBoth) {
        const auto copied = CopyChangedRows(*FLocalConn, *FMerkezConn, "urunler",
                                            "Merkez tablo bos, tum veriler gonderiliyor...", false, mode == smBoth);
        FLog.Success("Ürünler gönderildi: " + std::to_string(copied) + " kayıt");
    }
}

void TSyncEngine::SyncSatislar() {
    const TSyncMode mode = FConfig.Sync.SatislarMode;
    if (mode == smDisabled) return;
    FLog.Info("Satışlar sync başlıyor...");
    if (mode == smFromMerkez || mode == smBoth) {
        const auto copied =
            CopyChangedRows(*FMerkezConn, *FLocalConn, "satislar",
                            "Local satislar tablosu bos, tum veriler aliniyor...", true, mode == smBoth);
        FLog.Success("Satışlar alındı: " + std::to_string(copied) + " kayıt");
    }
    if (Terminated()) return;
    if (mode == smToMerkez || mode == smBoth) {
        // Sales go to the centre by their unsent mark, not by watermark; a nullopt (nothing to
        // send) logs no count here.
        if (const auto sent = PushUnsentSales())
            FLog.Success("Satışlar gönderildi: " + std::to_string(*sent) + " kayıt");
    }
}

std::optional<std::int64_t> TSyncEngine::PushUnsentSales() {
    // Chunks by id: each is read, sent and marked before the next, so a backlog of any length takes
    // the memory of one chunk and is marked as it goes.
    const std::string select = CopySelect(*FLocalConn, "satislar") + " WHERE (sync_durumu IS NULL OR sync_durumu = 0)";
    std::int64_t sent = 0;
    std::string lastId;
    for (;;) {
        // Keyset paging: each chunk starts after the last id of the previous one, ordered by id,
        // with at most kSalesChunk rows.
        TDbQuery source(*FLocalConn, select + (lastId.empty() ? "" : " AND id > " + lastId) + " ORDER BY id LIMIT " +
                                         std::to_string(kSalesChunk));
        source.Open();
        // An empty first chunk leaves lastId empty, which the end of the function reads as nothing
        // to send.
        if (source.Eof()) break;
        // Key and change time of each row, in row order: the copy sends rows in that order, so the
        // first `copied` of them are exactly the rows that reached the centre, as they were read.
        std::vector<std::pair<std::string, std::optional<std::string>>> rows;
        // Both fields are looked up once; reading them after each Next gives that row's values.
        const TDbField& id = source.FieldByName("id");
        const TDbField& changed = source.FieldByName("guncelleme_tarihi");
        for (; !source.Eof(); source.Next())
            rows.emplace_back(FieldToSqlValue(id),
                              changed.IsSqlNull() ? std::nullopt : std::optional<std::string>(changed.Text()));
        // The key literal of the last row becomes the next chunk's lower bound.
        lastId = rows.back().first;

        // The query is not streaming, so CopyRows reads it from its first row, even though the
        // loop above has reached its end.
        const std::int64_t copied =
            CopyRows(*FMerkezConn, "satislar", source, kBatchSize, [this] { return Terminated(); });
        // Only as many rows as CopyRows placed are marked; a throw from CopyRows skips the marking
        // and leaves the chunk unsent.
        if (copied > 0) MarkSent(rows, std::size_t(copied));
        sent += copied;
        // Ends when a stop cut the chunk short, when the chunk was shorter than kSalesChunk (the
        // last one), or when a stop came after it.
        if (copied < std::int64_t(rows.size()) || rows.size() < std::size_t(kSalesChunk) || Terminated()) break;
    }
    // If rows were read but none were placed, the result is 0, not nullopt.
    if (sent == 0 && lastId.empty()) {
        FLog.Info("Gönderilecek satış yok");
        return std::nullopt;
    }
    return sent;
}

void TSyncEngine::MarkSent(const std::vector<std::pair<std::string, std::optional<std::string>>>& rows,
                           std::size_t count) {
    // Only the version that was sent is marked: a sale edited since it was read keeps its mark and goes
    // with the next cycle. Marking is no change of the sale: its change time stays.
    std::string ids, versions, unversioned;
    // Builds three lists: every id, the (id, time) pairs of rows read with a change time, and the
    // ids of rows read with a null one.
    for (std::size_t i = 0; i < count; ++i) {
        const auto& [key, changed] = rows[i];
        if (i > 0) ids += ",";
        ids += key;
        if (changed) {
            if (!versions.empty()) versions += ",";
            versions += "(" + key + ",";
            AppendSqlString(versions, *changed);
            versions += ")";
        } else {
            if (!unversioned.empty()) unversioned += ",";
            unversioned += key;
        }
    }
    std::string sql =
        "UPDATE satislar SET sync_durumu = 1, guncelleme_tarihi = guncelleme_tarihi WHERE id IN (" + ids + ") AND (";
    // A row is marked only while its stored time still equals the one read, or when it was null
    // and is still null. Example: key 5 read with time t and key 7 without give WHERE id IN (5,7)
    // AND ((id, guncelleme_tarihi) IN ((5,t)) OR (id IN (7) AND guncelleme_tarihi IS NULL)).
    if (!versions.empty()) sql += "(id, guncelleme_tarihi) IN (" + versions + ")";
    if (!versions.empty() && !unversioned.empty()) sql += " OR ";
    if (!unversioned.empty()) sql += "(id IN (" + unversioned + ") AND guncelleme_tarihi IS NULL)";
    sql += ")";
    // Puts the local session in the copy's mode, so the time literals are read with backslash
    // escapes and the update commits at once.
    PrepareCopySession(*FLocalConn);
    FLocalConn->ExecSQL(sql);
}

std::int64_t TSyncEngine::CopyAll(TDbConnection& from, TDbConnection& to, const std::string& table,
                                  const std::string& where) {
    // The where text is appended as given, so a non-empty one must start with " WHERE".
    TDbQuery source(from, CopySelect(from, table) + where);
    source.SetStreaming(true);
    source.Open();
    return CopyRows(to, table, source, kBatchSize, [this] { return Terminated(); });
}

bool TSyncEngine::RunManual(const std::function<void()>& body) {
    // A connection failure has already been logged by ConnectDatabases.
    if (!ConnectDatabases()) return false;
    try {
        // Only std::exception is caught; the state and the watermark are never touched here.
        body();
        return true;
    } catch (const std::exception& e) {
        FLog.Error(std::string("Manuel sync hatası: ") + e.what());
        return false;
    }
}

bool TSyncEngine::ManualSyncUrunlerFromMerkez() {
    return RunManual([this] {
        const auto n = CopyAll(*FMerkezConn, *FLocalConn, "urunler", "");
        FLog.Success("Manuel sync: " + std::to_string(n) + " ürün merkezden alındı");
    });
}

bool TSyncEngine::ManualSyncUrunlerToMerkez() {
    return RunManual([this] {
        const auto n = CopyAll(*FLocalConn, *FMerkezConn, "urunler", "");
        FLog.Success("Manuel sync: " + std::to_string(n) + " ürün merkeze gönderildi");
    });
}

bool TSyncEngine::ManualSyncSatislarFromMerkez() {
    return RunManual([this] {
        const auto n =
            CopyAll(*FMerkezConn, *FLocalConn, "satislar", " WHERE tarih >= DATE_SUB(NOW(), INTERVAL 7 DAY)");
        FLog.Success("Manuel sync: " + std::to_string(n) + " satış merkezden alındı");
    });
}

bool TSyncEngine::ManualSyncSatislarToMerkez() {
    return RunManual([this] {
        // The same chunked push and marking as in the cycle; nothing to send still counts as
        // success.
        if (const auto sent = PushUnsentSales())
            FLog.Success("Manuel sync: " + std::to_string(*sent) + " satış merkeze gönderildi");
    });
}

bool TSyncEngine::TestConnection(const TDbConfig& ADbConfig, std::string& AVersion) {
    // A connection of its own, closed when it leaves scope; the engine's connections are
    // untouched.
    TDbConnection connection(TDbConnectionSettings::FromConfig(ADbConfig));
    connection.Open();
    TDbQuery query(connection, "SELECT VERSION() as ver");
    query.Open();
    AVersion = query.Eof() ? std::string() : query.FieldByName("ver").AsString();
    // Failures throw rather than return false, so a return always means success.
    return true;
}

TBackupEngine& TSyncEngine::BackupEngine() {
    // Taken on first use, on the calling thread.
    if (!FBackupEngine) FBackupEngine = &GetBackupEngine();
    return *FBackupEngine;
}

void TSyncEngine::ConfigureBackup() {
    TBackupEngine& backup = BackupEngine();
    backup.Configure(FConfig.Local.Host, FConfig.Local.Port, FConfig.Local.User, FConfig.Local.Password,
                     FConfig.Local.Database);
    // Reapplied on every pass, so a changed local database or backup setting reaches the next
    // backup.
    backup.SetSettings(FConfig.Backup);
}

void TSyncEngine::CheckScheduledBackup() {
    const TBackupSettings& settings = FConfig.Backup;
    // Once a stop is asked no backup starts; the slot stays open for the next run.
    if (!settings.Aktif || settings.Klasor.empty() || Terminated()) return;
    const TDateTime now = FClock.Now();
    const int hour = DecodeDateTime(now).Hour;
    // The start of the day, compared with the day each slot last succeeded.
    const TDateTime today = std::chrono::floor<std::chrono::days>(now);
    ConfigureBackup();

    // At most one slot per pass; the second waits while the first is due and keeps failing.
    TDateTime* slotDate = nullptr;
    // Example: with Saat1 at 12 and Saat2 at 18, a pass at 19:00 with neither slot done today runs
    // slot 1 now and slot 2 on a later pass.
    int slotHour = 0;
    if (hour >= settings.Saat1 && FLastBackup1Date < today) {
        slotDate = &FLastBackup1Date;
        slotHour = settings.Saat1;
    } else if (hour >= settings.Saat2 && FLastBackup2Date < today) {
        slotDate = &FLastBackup2Date;
        slotHour = settings.Saat2;
    }
    if (!slotDate) return;
    TBackupEngine& backup = BackupEngine();
    backup.Log("[INF] Zamanlanmış yedek başlıyor (Saat " + std::to_string(slotHour) + ":00)...");
    // The backup engine outlives this one: the stop question is handed over for this backup only.
    backup.SetStopRequested([this] { return Terminated(); });
    // A backup that fails or is stopped leaves the slot date unchanged, so it is tried again on
    // the next pass.
    const bool done = backup.DoBackup("Zamanlanmış " + std::to_string(slotHour) + ":00");
    // Cleared afterwards, so the backup engine keeps no callback into this engine.
    backup.SetStopRequested({});
    if (done) *slotDate = today;
}

} // namespace velmar

// The sync engine's thread between two real servers (local and central), its time driven by a manual
// clock: pulls and pushes by watermark, marking of sent sales, failures that keep the watermark, the
// clock check, the waits, the backup slots, the stop, and the manual operations.
#include "db/uDbQuery.h"
#include "server/sync/uSyncEngine.h"
#include "tests/support/DbTestSupport.h"
#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

#include <future>
#include <regex>
#include <thread>

using namespace velmar;
using velmar::test::TempDir;
using velmar::test::TTestSchema;
namespace fs = std::filesystem;

namespace {

std::int64_t Scalar(TDbConnection& connection, const std::string& sql) {
    TDbQuery q(connection, sql);
    q.Open();
    return q.Field(0).AsInteger();
}

std::string Text(TDbConnection& connection, const std::string& sql) {
    TDbQuery q(connection, sql);
    q.Open();
    return q.Field(0).AsString();
}

// A captured line: "LEVEL message".
std::string Line(TLogLevel level, const std::string& message) {
    return std::string(TLogger::LevelToStr(level)) + " " + message;
}
std::string MessageOf(const std::string& line) {
    return line.substr(line.find(' ') + 1);
}

// A gate on the central server: the insert of one sale waits there for a lock that the test holds, so
// the test acts while that copy statement is under way. The lock is named after the test's own database:
// lock names are server-wide, and tests run side by side on one server.
class TCentralGate {
public:
    TCentralGate(TTestSchema& central, int saleId)
        : FCentral(central), FHolder(central.Settings()), FLock("kapi_" + central.Name()) {
        central.Admin().ExecSQL(
            "CREATE TRIGGER kapi BEFORE INSERT ON satislar FOR EACH ROW IF NEW.id = " + std::to_string(saleId) +
            " THEN DO GET_LOCK('" + FLock + "', 120); DO RELEASE_LOCK('" + FLock + "'); END IF");
        if (Scalar(FHolder, "SELECT GET_LOCK('" + FLock + "', 0)") != 1)
            throw std::runtime_error("the gate's lock is taken");
    }
    // Waits until a statement waits at the gate; false when none comes within half a minute.
    bool AwaitArrival() {
        for (int i = 0; i < 3000; ++i) {
            if (Scalar(FCentral.Admin(), "SELECT COUNT(*) FROM information_schema.PROCESSLIST"
                                         " WHERE STATE = 'User lock' AND INFO LIKE '%" +
                                             FLock + "%'") > 0)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    void Open() { FHolder.ExecSQL("DO RELEASE_LOCK('" + FLock + "')"); }

private:
    TTestSchema& FCentral;
    TDbConnection FHolder;
    const std::string FLock;
};

class SyncEngineTest : public ::testing::Test {
protected:
    TempDir dir;
    TTestSchema local{1};
    TTestSchema central{2};
    TManualClock clock{EncodeDateTime({2024, 3, 5, 9, 0, 0, 0})};
    std::unique_ptr<TConfigManager> store;
    std::unique_ptr<TBackupEngine> backup;
    velmar::test::LogCapture capture; // the process's log writer, which the engine uses
    std::size_t taken = 0;            // captured lines already handed out by TakeLines

    void SetUp() override {
        setenv("VELMAR_MACHINE_KEY", (dir.path() / "machine.key").c_str(), 1);
        local.LoadPosSchema();
        central.LoadPosSchema();
        store = std::make_unique<TConfigManager>(cfServer, dir.folder());
        // A stand-in dump program: the slots are what is tested here, the real dump in BackupTest.
        const std::string dump = dir.folder() + "mysqldump";
        velmar::test::WriteFileBytes(dump, "#!/bin/sh\nfor a in \"$@\"; do case \"$a\" in --result-file=*)"
                                           " echo dump > \"${a#--result-file=}\";; esac; done\n");
        fs::permissions(dump, fs::perms::owner_all);
        backup = std::make_unique<TBackupEngine>(dir.folder(), clock);

        TAppConfig c = TConfigManager::GetDefaultConfig();
        c.Local = local.Config();
        c.Merkez = central.Config();
        c.Sync.Aktif = true;
        c.Sync.Periyot = 10;
        c.Backup.Aktif = false;
        c.Backup.Klasor = (dir.path() / "yedek").string();
        Save(c);
    }

    void Save(const TAppConfig& c) {
        store->SetConfig(c);
        store->SaveConfig();
    }
    TAppConfig Config() const { return store->Config(); }
    void SetModes(TSyncMode urunler, TSyncMode satislar) {
        TAppConfig c = Config();
        c.Sync.UrunlerMode = urunler;
        c.Sync.SatislarMode = satislar;
        Save(c);
    }

    std::unique_ptr<TSyncEngine> MakeEngine(std::chrono::milliseconds stopGrace = std::chrono::seconds(10)) {
        return std::make_unique<TSyncEngine>(TSyncEnvironment{store.get(), nullptr, backup.get(), &clock, stopGrace});
    }
    // A backup slot that is due at every pass (the stand-in dump makes it succeed).
    void BackupDue() {
        TAppConfig c = Config();
        c.Backup.Aktif = true;
        c.Backup.Saat1 = 0;
        c.Backup.Saat2 = 0;
        Save(c);
    }
    std::string BackupLog() const { return velmar::test::ReadFileBytes(dir.folder() + "logs/yedekleme.log"); }
    // Starts the engine and lets it finish its first pass.
    void FirstPass(TSyncEngine& engine) {
        engine.Start();
        ASSERT_TRUE(clock.WaitForWaits(clock.WaitsBegun() + 1));
    }
    // Ends the current wait and lets the engine finish the next pass.
    void NextPass() {
        const int begun = clock.WaitsBegun();
        clock.Advance(clock.LastTimeout());
        ASSERT_TRUE(clock.WaitForWaits(begun + 1));
    }

    // The lines captured since the last call.
    std::vector<std::string> TakeLines() {
        const auto all = capture.Lines();
        std::vector<std::string> fresh(all.begin() + std::ptrdiff_t(std::min(taken, all.size())), all.end());
        taken = all.size();
        return fresh;
    }
    static bool Has(const std::vector<std::string>& log, TLogLevel level, const std::string& message) {
        return std::find(log.begin(), log.end(), Line(level, message)) != log.end();
    }
    static bool HasStarting(const std::vector<std::string>& log, const std::string& prefix) {
        return std::any_of(log.begin(), log.end(),
                           [&](const std::string& l) { return MessageOf(l).starts_with(prefix); });
    }
    static std::string Dump(const std::vector<std::string>& log) {
        std::string out;
        for (const auto& l : log)
            out += l + "\n";
        return out;
    }

    void InsertProducts(TTestSchema& schema, int count, const std::string& changed) {
        schema.Admin().ExecSQL("INSERT INTO urunler (urun_id, barkod, urun_adi, satis_fiyati_1, guncelleme_tarihi)"
                               " SELECT seq, CONCAT('869', LPAD(seq, 10, '0')), CONCAT('Ürün ', seq), seq * 1.25, '" +
                               changed + "' FROM seq_1_to_" + std::to_string(count));
    }
    // Sales 1..count, unsent (0 and NULL alternately), today.
    void InsertUnsentSales(int count) {
        local.Admin().ExecSQL("INSERT INTO satislar (id, satis_id, tarih, saat, toplam_tutar, sync_durumu)"
                              " SELECT seq, seq, CURDATE(), '12:00:00', seq * 1.5, IF(seq % 2, 0, NULL)"
                              " FROM seq_1_to_" +
                              std::to_string(count));
    }
    // Each row that `event` ("AFTER INSERT") touches in satislar leaves its statement's start time in
    // stmt_log (NOW(6) in a trigger): the distinct values count the statements.
    static void LogStatements(TTestSchema& schema, const std::string& event) {
        schema.Admin().ExecSQL("CREATE TABLE stmt_log (t DATETIME(6))");
        schema.Admin().ExecSQL("CREATE TRIGGER say " + event +
                               " ON satislar FOR EACH ROW INSERT INTO stmt_log VALUES (NOW(6))");
    }
    TSyncState State() {
        TConfigManager reader(cfServer, dir.folder());
        reader.LoadState();
        return reader.State();
    }
};

TEST_F(SyncEngineTest, FirstPullCopiesEverythingThenOnlyRowsChangedAfterTheWatermark) {
    InsertProducts(central, 120, "2024-01-01 10:00:00");
    SetModes(smFromMerkez, smDisabled);
    std::vector<std::pair<TSyncStatus, std::string>> statuses;
    auto engine = MakeEngine();
    engine->SetOnStatusChange([&](TSyncStatus s, const std::string& m) { statuses.emplace_back(s, m); });

    FirstPass(*engine);
    auto log = TakeLines();
    EXPECT_TRUE(Has(log, llInfo, "Local tablo bos, tum veriler aliniyor...")) << Dump(log);
    EXPECT_TRUE(Has(log, llSuccess, "Ürünler alındı: 120 kayıt")) << Dump(log);
    EXPECT_TRUE(Has(log, llInfo, "Local DB bağlantısı açılıyor: " + Config().Local.ToString()));
    EXPECT_TRUE(Has(log, llInfo, "Merkez DB bağlantısı açılıyor: " + Config().Merkez.ToString()));
    EXPECT_TRUE(Has(log, llInfo, "Sonraki sync: 10 saniye sonra"));
    EXPECT_EQ(Scalar(local.Admin(), "SELECT COUNT(*) FROM urunler"), 120);
    EXPECT_EQ(engine->Status(), ssIdle);
    EXPECT_EQ(engine->LastError(), "Sync tamamlandı");
    const std::vector<std::pair<TSyncStatus, std::string>> expectedStatuses{
        {ssSyncing, "Senkronizasyon basliyor..."},
        {ssConnecting, "Veritabanlarina baglaniliyor..."},
        {ssIdle, "Sync tamamlandı"}};
    EXPECT_EQ(statuses, expectedStatuses);

    // The watermark is the central server's clock at the start of the cycle.
    const TSyncState first = State();
    EXPECT_EQ(first.LastSyncStatus, "Basarili");
    TDbQuery nowQuery(central.Admin(), "SELECT NOW()");
    nowQuery.Open();
    const TDateTime centralNow = nowQuery.Field(0).AsDateTime();
    EXPECT_LE(first.LastSyncTime, centralNow);
    EXPECT_GT(first.LastSyncTime, centralNow - std::chrono::minutes(1));

    // Product 2 changes after the watermark; product 3's name changes with its old change time, so it
    // must stay behind.
    central.Admin().ExecSQL("UPDATE urunler SET urun_adi = 'Yeni ad', guncelleme_tarihi = NOW() + INTERVAL 1 MINUTE"
                            " WHERE urun_id = 2");
    central.Admin().ExecSQL("UPDATE urunler SET urun_adi = 'Gizli', guncelleme_tarihi = '2024-01-01 10:00:00'"
                            " WHERE urun_id = 3");
    NextPass();
    log = TakeLines();
    EXPECT_TRUE(Has(log, llSuccess, "Ürünler alındı: 1 kayıt")) << Dump(log);
    EXPECT_FALSE(HasStarting(log, "Local tablo bos"));
    EXPECT_FALSE(HasStarting(log, "Local DB bağlantısı açılıyor")) << "the connections stay open between cycles";
    EXPECT_EQ(Text(local.Admin(), "SELECT urun_adi FROM urunler WHERE urun_id = 2"), "Yeni ad");
    EXPECT_EQ(Text(local.Admin(), "SELECT urun_adi FROM urunler WHERE urun_id = 3"), "Ürün 3");
    EXPECT_GE(State().LastSyncTime, first.LastSyncTime);
}

TEST_F(SyncEngineTest, ProductsPushBothWaysRespectsTheCentralCount) {
    InsertProducts(local, 30, "2024-01-01 10:00:00");
    SetModes(smBoth, smDisabled);
    auto engine = MakeEngine();
    FirstPass(*engine);
    const auto log = TakeLines();
    EXPECT_TRUE(Has(log, llSuccess, "Ürünler alındı: 0 kayıt")) << Dump(log);
    EXPECT_TRUE(Has(log, llInfo, "Merkez tablo bos, tum veriler gonderiliyor...")) << Dump(log);
    EXPECT_TRUE(Has(log, llSuccess, "Ürünler gönderildi: 30 kayıt")) << Dump(log);
    EXPECT_EQ(Scalar(central.Admin(), "SELECT COUNT(*) FROM urunler"), 30);
}

TEST_F(SyncEngineTest, UnsentSalesGoInThreeStatementsAndAreMarkedByOneUpdate) {
    InsertUnsentSales(250);
    local.Admin().ExecSQL("INSERT INTO satislar (id, satis_id, tarih, saat, sync_durumu)"
                          " VALUES (900, 900, CURDATE(), '10:00:00', 1)"); // already sent
    LogStatements(central, "AFTER INSERT");
    LogStatements(local, "BEFORE UPDATE");
    SetModes(smDisabled, smToMerkez);

    auto engine = MakeEngine();
    FirstPass(*engine);
    auto log = TakeLines();
    EXPECT_TRUE(Has(log, llSuccess, "Satışlar gönderildi: 250 kayıt")) << Dump(log);
    EXPECT_EQ(Scalar(central.Admin(), "SELECT COUNT(*) FROM satislar"), 250);
    EXPECT_EQ(Scalar(central.Admin(), "SELECT COUNT(DISTINCT t) FROM stmt_log"), 3);
    EXPECT_EQ(Scalar(local.Admin(), "SELECT COUNT(DISTINCT t) FROM stmt_log"), 1);
    EXPECT_EQ(Scalar(local.Admin(), "SELECT COUNT(*) FROM stmt_log"), 250);
    EXPECT_EQ(Scalar(local.Admin(), "SELECT COUNT(*) FROM satislar WHERE sync_durumu = 1"), 251);
    EXPECT_EQ(Scalar(central.Admin(), "SELECT COUNT(*) FROM satislar WHERE id = 900"), 0);

    NextPass();
    log = TakeLines();
    EXPECT_TRUE(Has(log, llInfo, "Gönderilecek satış yok")) << Dump(log);
    EXPECT_FALSE(HasStarting(log, "Satışlar gönderildi"));
    EXPECT_EQ(Scalar(local.Admin(), "SELECT COUNT(*) FROM stmt_log"), 250) << "no UPDATE without rows";
}

// A transaction that commits after a cycle has read its rows may carry a change time before that
// cycle's start (the watermark): such rows still travel, in both directions, and keep their change time,
// so once the watermark has left them behind they travel no more.
TEST_F(SyncEngineTest, ChangesCommittedLateWithTimesBeforeTheWatermarkStillTravel) {
    clock.SetNow(NowLocal()); // the PC's clock agrees with the central server's
    InsertProducts(central, 3, "2024-01-01 10:00:00");
    SetModes(smBoth, smDisabled);
    auto engine = MakeEngine();
    FirstPass(*engine);
    const TDateTime watermark = State().LastSyncTime;
    const std::string late = "'" + FormatDateTime("yyyy-mm-dd hh:nn:ss", watermark - std::chrono::seconds(2)) + "'";
    central.Admin().ExecSQL("UPDATE urunler SET urun_adi = 'Merkezde geç', guncelleme_tarihi = " + late +
                            " WHERE urun_id = 1");
    local.Admin().ExecSQL("UPDATE urunler SET urun_adi = 'Şubede geç', guncelleme_tarihi = " + late +
                          " WHERE urun_id = 2");
    TakeLines();
    NextPass();
    auto log = TakeLines();
    EXPECT_TRUE(Has(log, llSuccess, "Ürünler alındı: 1 kayıt")) << Dump(log);
    EXPECT_EQ(Text(local.Admin(), "SELECT urun_adi FROM urunler WHERE urun_id = 1"), "Merkezde geç");
    EXPECT_EQ(Text(central.Admin(), "SELECT urun_adi FROM urunler WHERE urun_id = 2"), "Şubede geç");
    for (TTestSchema* side : {&local, &central})
        EXPECT_EQ(Scalar(side->Admin(), "SELECT COUNT(*) FROM urunler WHERE guncelleme_tarihi = " + late), 2);

    // The shop changes product 1 again: reading the centre's older copy again must not undo that.
    const std::string newer = "'" + FormatDateTime("yyyy-mm-dd hh:nn:ss", watermark + std::chrono::seconds(1)) + "'";
    local.Admin().ExecSQL("UPDATE urunler SET urun_adi = 'Şubede yeniden', guncelleme_tarihi = " + newer +
                          " WHERE urun_id = 1");
    NextPass();
    for (TTestSchema* side : {&local, &central})
        EXPECT_EQ(Text(side->Admin(), "SELECT urun_adi FROM urunler WHERE urun_id = 1"), "Şubede yeniden");
    TakeLines();

    // Once the watermark is past the overlap, the two changes go nowhere again.
    TSyncState state = store->State();
    state.LastSyncTime = watermark + kWatermarkOverlap + std::chrono::seconds(1);
    store->SetState(state);
    NextPass();
    log = TakeLines();
    EXPECT_TRUE(Has(log, llSuccess, "Ürünler alındı: 0 kayıt")) << Dump(log);
    EXPECT_TRUE(Has(log, llSuccess, "Ürünler gönderildi: 0 kayıt")) << Dump(log);
}

// The push compares times written by the PC's clock: with the PC behind or ahead of the central
// server, a change made on the PC right after a cycle goes with the next one.
TEST_F(SyncEngineTest, LocalChangesTravelWhateverTheClockDifference) {
    for (const int pcOffsetSeconds : {-120, -15, 15, 120}) {
        SCOPED_TRACE(pcOffsetSeconds);
        TTestSchema shop{1};
        TTestSchema centre{2};
        shop.LoadPosSchema();
        centre.LoadPosSchema();
        TAppConfig c = Config();
        c.Local = shop.Config();
        c.Merkez = centre.Config();
        c.Sync.UrunlerMode = smToMerkez;
        c.Sync.SatislarMode = smDisabled;
        Save(c);
        store->SetState({});
        clock.SetNow(NowLocal() + std::chrono::seconds(pcOffsetSeconds));
        InsertProducts(shop, 2, "2024-01-01 10:00:00");
        auto engine = MakeEngine();
        FirstPass(*engine);
        ASSERT_EQ(Scalar(centre.Admin(), "SELECT COUNT(*) FROM urunler"), 2);

        // The till changes a price a second later, stamped by the PC's clock.
        const std::string stamp = FormatDateTime("yyyy-mm-dd hh:nn:ss", clock.Now() + std::chrono::seconds(1));
        shop.Admin().ExecSQL("UPDATE urunler SET satis_fiyati_1 = 99.90, guncelleme_tarihi = '" + stamp +
                             "' WHERE urun_id = 1");
        NextPass();
        EXPECT_EQ(Text(centre.Admin(), "SELECT CAST(satis_fiyati_1 AS CHAR) FROM urunler WHERE urun_id = 1"), "99.90")
            << Dump(TakeLines());
        engine.reset();
        TakeLines();
    }
}

TEST_F(SyncEngineTest, FailingProductsStepSkipsSalesAndKeepsTheWatermark) {
    InsertUnsentSales(5);
    central.Admin().ExecSQL("DROP TABLE urunler");
    SetModes(smFromMerkez, smToMerkez);
    TSyncState before;
    before.LastSyncTime = EncodeDateTime({2024, 3, 1, 8, 0, 0, 0});
    before.LastSyncStatus = "Basarili";
    store->SetState(before);
    store->SaveState();

    auto engine = MakeEngine();
    FirstPass(*engine);
    const auto log = TakeLines();
    const std::string error = "Table '" + central.Name() + ".urunler' doesn't exist";
    EXPECT_TRUE(Has(log, llError, "Sync hatası: " + error)) << Dump(log);
    EXPECT_FALSE(HasStarting(log, "Satışlar sync başlıyor")) << Dump(log);
    EXPECT_EQ(engine->Status(), ssError);
    EXPECT_EQ(engine->LastError(), error);
    const TSyncState after = State();
    EXPECT_EQ(after.LastSyncStatus, "Hata: " + error);
    EXPECT_EQ(after.LastSyncTime, before.LastSyncTime);
    EXPECT_EQ(Scalar(local.Admin(), "SELECT COUNT(*) FROM satislar WHERE sync_durumu = 1"), 0);
}

TEST_F(SyncEngineTest, UnreachableCentralFailsTheCycleAndALostLinkIsOpenedAgain) {
    // Down from the start: every cycle reports the connection error, the state is not touched.
    TAppConfig c = Config();
    c.Merkez.Port = velmar::test::ClosedPort();
    Save(c);
    {
        auto engine = MakeEngine();
        FirstPass(*engine);
        NextPass();
        const auto log = TakeLines();
        EXPECT_EQ(std::count_if(log.begin(), log.end(),
                                [](const std::string& l) {
                                    return l.starts_with(Line(llError, "Bağlantı hatası: ")) &&
                                           l.find("Can't connect") != std::string::npos;
                                }),
                  2)
            << Dump(log);
        EXPECT_EQ(engine->Status(), ssError);
        EXPECT_TRUE(engine->LastError().starts_with("Bağlantı hatası: "));
        EXPECT_FALSE(fs::exists(store->StatePath()));
    }

    // Up, then its session killed between two cycles: the next cycle opens it again and succeeds.
    c.Merkez = central.Config();
    Save(c);
    InsertUnsentSales(3);
    SetModes(smDisabled, smToMerkez);
    auto engine = MakeEngine();
    FirstPass(*engine);
    TakeLines();
    const auto session = Scalar(central.Admin(), "SELECT ID FROM information_schema.PROCESSLIST WHERE DB = '" +
                                                     central.Name() + "' AND ID <> CONNECTION_ID() LIMIT 1");
    central.Admin().ExecSQL("KILL CONNECTION " + std::to_string(session));
    local.Admin().ExecSQL("INSERT INTO satislar (id, satis_id, tarih, saat) VALUES (4, 4, CURDATE(), '13:00:00')");
    NextPass();
    const auto log = TakeLines();
    EXPECT_TRUE(Has(log, llInfo, "Merkez DB bağlantısı açılıyor: " + Config().Merkez.ToString())) << Dump(log);
    EXPECT_TRUE(Has(log, llSuccess, "Satışlar gönderildi: 1 kayıt")) << Dump(log);
    EXPECT_EQ(engine->Status(), ssIdle);
    EXPECT_EQ(Scalar(central.Admin(), "SELECT COUNT(*) FROM satislar"), 4);
}

TEST_F(SyncEngineTest, ClockCheckComparesThePcWithTheCentralServer) {
    struct TCase {
        int PcOffsetSeconds; // the PC's clock against the real time (the central server's)
        TLogLevel Level;
        std::string Pattern;
    };
    const TCase cases[] = {
        {-90, llWarning, "⚠ SAAT FARKI: PC saati 1 dakika GERİ!"},
        {150, llWarning, "⚠ SAAT FARKI: PC saati 2 dakika İLERİ!"},
        {-30, llDebug, "Saat farkı: (29|30|31) saniye \\(OK\\)"},
        {30, llDebug, "Saat farkı: (29|30|31) saniye \\(OK\\)"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.PcOffsetSeconds);
        clock.SetNow(NowLocal() + std::chrono::seconds(c.PcOffsetSeconds));
        auto engine = MakeEngine();
        FirstPass(*engine);
        engine.reset();
        const auto log = TakeLines();
        const std::regex pattern(c.Pattern);
        EXPECT_TRUE(std::any_of(log.begin(), log.end(), [&](const std::string& l) {
            return l.starts_with(Line(c.Level, "")) && std::regex_match(MessageOf(l), pattern);
        })) << Dump(log);
        if (c.Level == llWarning) {
            const std::regex times("  Sunucu: \\d\\d:\\d\\d:\\d\\d \\| PC: " + FormatDateTime("hh:nn:ss", clock.Now()));
            EXPECT_TRUE(std::any_of(log.begin(), log.end(), [&](const std::string& l) {
                return l.starts_with(Line(llWarning, "")) && std::regex_match(MessageOf(l), times);
            })) << Dump(log);
        }
        EXPECT_TRUE(Has(log, llInfo, "--- Sync tamamlandı ---")) << "the cycle goes on";
    }
}

TEST_F(SyncEngineTest, WaitBetweenPassesFollowsThePeriodAndItsUnit) {
    struct TCase {
        bool Aktif;
        int Periyot;
        std::string Birim;
        int WaitMs;
    };
    const TCase cases[] = {{true, 10, "saniye", 10000},
                           {true, 2, "saniye", 5000},
                           {true, 2, "Dakika", 120000},
                           {false, 30, "saniye", 5000}};
    auto engine = MakeEngine();
    FirstPass(*engine);
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.Periyot) + " " + c.Birim);
        TAppConfig config = Config();
        config.Sync.Aktif = c.Aktif;
        config.Sync.Periyot = c.Periyot;
        config.Sync.Birim = c.Birim;
        Save(config);
        TakeLines();
        NextPass();
        EXPECT_EQ(clock.LastTimeout(), std::chrono::milliseconds(c.WaitMs));
        const auto log = TakeLines();
        if (c.Aktif) {
            EXPECT_TRUE(Has(log, llInfo, "Sonraki sync: " + std::to_string(c.WaitMs / 1000) + " saniye sonra"));
        } else {
            EXPECT_EQ(engine->Status(), ssIdle);
            EXPECT_EQ(engine->LastError(), "Sync devre dışı");
            EXPECT_TRUE(log.empty()) << Dump(log);
        }
    }
}

TEST_F(SyncEngineTest, ScheduledBackupSlotsRunOncePerDayEachAndRetryAfterAFailure) {
    TAppConfig c = Config();
    c.Sync.Aktif = false; // backups run all the same
    c.Backup.Aktif = true;
    c.Backup.Saat1 = 11;
    c.Backup.Saat2 = 21;
    Save(c);
    const std::string yedekLog = dir.folder() + "logs/yedekleme.log";
    auto slotLines = [&] {
        std::vector<std::string> found;
        std::istringstream in(velmar::test::ReadFileBytes(yedekLog));
        for (std::string line; std::getline(in, line);)
            if (line.find("Zamanlanmış") != std::string::npos || line.find("[ERR]") != std::string::npos)
                found.push_back(line.substr(line.find(" | ") + 3, line.size() - line.find(" | ") - 4));
        fs::remove(yedekLog);
        return found;
    };

    clock.SetNow(EncodeDateTime({2024, 3, 5, 22, 30, 0, 0}));
    auto engine = MakeEngine();
    FirstPass(*engine);
    EXPECT_EQ(slotLines(), (std::vector<std::string>{"[INF] Zamanlanmış yedek başlıyor (Saat 11:00)...",
                                                     "[INF] Yedekleme başlıyor... (Zamanlanmış 11:00)"}));
    NextPass();
    EXPECT_EQ(slotLines(), (std::vector<std::string>{"[INF] Zamanlanmış yedek başlıyor (Saat 21:00)...",
                                                     "[INF] Yedekleme başlıyor... (Zamanlanmış 21:00)"}));
    NextPass();
    EXPECT_TRUE(slotLines().empty());
    EXPECT_EQ(clock.LastTimeout(), std::chrono::milliseconds(5000));
    EXPECT_EQ(engine->LastError(), "Sync devre dışı");

    // The next day the first slot fails and keeps the second one waiting until it succeeds.
    const std::string dump = dir.folder() + "mysqldump";
    const std::string working = velmar::test::ReadFileBytes(dump);
    velmar::test::WriteFileBytes(dump, "#!/bin/sh\nexit 2\n");
    clock.SetNow(EncodeDateTime({2024, 3, 6, 22, 30, 0, 0}));
    ASSERT_TRUE(clock.WaitForWaits(clock.WaitsBegun() + 1));
    const std::vector<std::string> failed{"[INF] Zamanlanmış yedek başlıyor (Saat 11:00)...",
                                          "[INF] Yedekleme başlıyor... (Zamanlanmış 11:00)",
                                          "[ERR] mysqldump hata kodu: 2", "[ERR] Yedekleme başarısız!"};
    EXPECT_EQ(slotLines(), failed);
    NextPass();
    EXPECT_EQ(slotLines(), failed);
    velmar::test::WriteFileBytes(dump, working);
    NextPass();
    EXPECT_EQ(slotLines().front(), "[INF] Zamanlanmış yedek başlıyor (Saat 11:00)...");
    NextPass();
    EXPECT_EQ(slotLines().front(), "[INF] Zamanlanmış yedek başlıyor (Saat 21:00)...");
    // Both slots of a day run in the same minute here, so the second archive replaces the first.
    const auto archives = std::distance(fs::directory_iterator(c.Backup.Klasor), fs::directory_iterator{});
    EXPECT_EQ(archives, 2);
}

TEST_F(SyncEngineTest, StopDuringTheWaitEndsTheThreadAtOnce) {
    TAppConfig c = Config();
    c.Sync.Periyot = 60;
    c.Sync.Birim = "dakika";
    Save(c);
    std::vector<TSyncStatus> statuses;
    auto engine = MakeEngine();
    engine->SetOnStatusChange([&](TSyncStatus s, const std::string&) { statuses.push_back(s); });
    FirstPass(*engine);
    engine->StopSync();
    engine.reset(); // waits for the thread: the manual clock never reaches the hour
    EXPECT_EQ(statuses.back(), ssStopped);
    const auto log = TakeLines();
    EXPECT_EQ(log.front(), Line(llInfo, "=== VelmarServis Sync Engine Başlatıldı ==="));
    EXPECT_EQ(log.back(), Line(llInfo, "=== VelmarServis Sync Engine Durduruldu ==="));
}

// A long outage's backlog is sent and marked in chunks: memory and the marking statement stay small.
TEST_F(SyncEngineTest, BacklogIsSentAndMarkedInChunks) {
    InsertUnsentSales(2500);
    LogStatements(local, "BEFORE UPDATE");
    SetModes(smDisabled, smToMerkez);
    auto engine = MakeEngine();
    FirstPass(*engine);
    const auto log = TakeLines();
    EXPECT_TRUE(Has(log, llSuccess, "Satışlar gönderildi: 2500 kayıt")) << Dump(log);
    EXPECT_EQ(Scalar(central.Admin(), "SELECT COUNT(*) FROM satislar"), 2500);
    EXPECT_EQ(Scalar(local.Admin(), "SELECT COUNT(*) FROM satislar WHERE sync_durumu = 1"), 2500);
    EXPECT_EQ(Scalar(local.Admin(), "SELECT COUNT(DISTINCT t) FROM stmt_log"), 3) << "one UPDATE per chunk";
}

// A sale edited on the till while the push is under way is not marked as sent: the centre has the
// version before the edit. It goes, edited, with the next cycle. Marking leaves the change time alone.
TEST_F(SyncEngineTest, SaleEditedDuringThePushIsNotMarkedAndGoesNextCycle) {
    InsertUnsentSales(300);
    local.Admin().ExecSQL("UPDATE satislar SET guncelleme_tarihi = '2024-01-01 10:00:00'");
    TCentralGate gate(central, 250); // in the third statement, after sale 10 has arrived
    SetModes(smDisabled, smToMerkez);
    auto engine = MakeEngine();
    engine->Start();
    ASSERT_TRUE(gate.AwaitArrival());
    local.Admin().ExecSQL("UPDATE satislar SET toplam_tutar = 999.99 WHERE id = 10"); // a new change time
    gate.Open();
    ASSERT_TRUE(clock.WaitForWaits(1));

    EXPECT_EQ(Text(central.Admin(), "SELECT CAST(toplam_tutar AS CHAR) FROM satislar WHERE id = 10"), "15.00");
    EXPECT_EQ(Scalar(local.Admin(), "SELECT COUNT(*) FROM satislar WHERE sync_durumu = 1"), 299);
    EXPECT_EQ(Scalar(local.Admin(), "SELECT IFNULL(sync_durumu, 0) FROM satislar WHERE id = 10"), 0);
    EXPECT_EQ(Scalar(local.Admin(), "SELECT COUNT(*) FROM satislar WHERE id <> 10"
                                    " AND guncelleme_tarihi = '2024-01-01 10:00:00'"),
              299)
        << "marking is no change of the sale";
    TakeLines();
    NextPass();
    const auto log = TakeLines();
    EXPECT_TRUE(Has(log, llSuccess, "Satışlar gönderildi: 1 kayıt")) << Dump(log);
    EXPECT_EQ(Text(central.Admin(), "SELECT CAST(toplam_tutar AS CHAR) FROM satislar WHERE id = 10"), "999.99");
    EXPECT_EQ(Scalar(local.Admin(), "SELECT sync_durumu FROM satislar WHERE id = 10"), 1);
}

TEST_F(SyncEngineTest, StopDuringACopyMarksOnlyTheSalesThatWereSent) {
    InsertUnsentSales(1000);
    // The stop is asked while the third statement (rows 201-300) waits at the gate.
    TCentralGate gate(central, 250);
    SetModes(smDisabled, smToMerkez);
    BackupDue();
    auto engine = MakeEngine();
    engine->Start();
    ASSERT_TRUE(gate.AwaitArrival()) << "the third statement never reached the gate";
    engine->StopSync();
    gate.Open();
    engine.reset();

    EXPECT_EQ(Scalar(central.Admin(), "SELECT COUNT(*) FROM satislar"), 300);
    const auto log = TakeLines();
    EXPECT_TRUE(Has(log, llSuccess, "Satışlar gönderildi: 300 kayıt")) << Dump(log);
    EXPECT_EQ(Scalar(local.Admin(), "SELECT COUNT(*) FROM satislar WHERE sync_durumu = 1"), 300);
    EXPECT_EQ(Scalar(local.Admin(), "SELECT COUNT(*) FROM satislar WHERE sync_durumu = 1 AND id <= 300"), 300);
    EXPECT_FALSE(HasStarting(log, "--- Sync tamamlandı")) << "a stopped cycle leaves the state alone";
    EXPECT_FALSE(fs::exists(store->StatePath()));
    EXPECT_EQ(BackupLog().find("Zamanlanmış"), std::string::npos) << "no backup starts once the stop is asked";
}

// A statement that does not end (a server that stopped answering, here a lock that is never given) is
// cut off after the grace, so the stop ends; the cut is no failure of the cycle.
TEST_F(SyncEngineTest, StopCutsOffAStatementThatDoesNotEnd) {
    InsertUnsentSales(300);
    TCentralGate gate(central, 250);
    SetModes(smDisabled, smToMerkez);
    BackupDue();
    std::vector<TSyncStatus> statuses;
    auto engine = MakeEngine(std::chrono::milliseconds(200));
    engine->SetOnStatusChange([&](TSyncStatus s, const std::string&) { statuses.push_back(s); });
    engine->Start();
    ASSERT_TRUE(gate.AwaitArrival());
    auto stopped = std::async(std::launch::async, [&] {
        engine->StopSync();
        engine.reset();
    });
    const bool ended = stopped.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    gate.Open();
    stopped.wait();
    EXPECT_TRUE(ended) << "the stop waited for the statement at the gate";
    EXPECT_EQ(statuses.back(), ssStopped);
    const auto log = TakeLines();
    EXPECT_FALSE(HasStarting(log, "Sync hatası")) << Dump(log);
    EXPECT_EQ(log.back(), Line(llInfo, "=== VelmarServis Sync Engine Durduruldu ==="));
    EXPECT_FALSE(fs::exists(store->StatePath())) << "the state stays as it was";
    EXPECT_EQ(BackupLog().find("Zamanlanmış"), std::string::npos);
    EXPECT_EQ(Scalar(local.Admin(), "SELECT COUNT(*) FROM satislar WHERE sync_durumu = 1"), 0)
        << "nothing of a cut chunk counts as sent";
}

TEST_F(SyncEngineTest, ManualOperationsAndTheConnectionTest) {
    InsertProducts(central, 7, "2024-01-01 10:00:00");
    central.Admin().ExecSQL("INSERT INTO satislar (id, satis_id, tarih, saat) VALUES"
                            " (1, 1, CURDATE(), '09:00:00'), (2, 2, CURDATE() - INTERVAL 10 DAY, '09:00:00')");
    local.Admin().ExecSQL("INSERT INTO satislar (id, satis_id, tarih, saat, sync_durumu) VALUES"
                          " (50, 50, CURDATE(), '10:00:00', 0)");
    TAppConfig c = Config();
    c.Sync.Aktif = false; // the manual operations ignore it
    Save(c);
    auto engine = MakeEngine();

    EXPECT_TRUE(engine->ManualSyncUrunlerFromMerkez());
    EXPECT_TRUE(engine->ManualSyncSatislarFromMerkez());
    local.Admin().ExecSQL("UPDATE urunler SET urun_adi = 'Yerel' WHERE urun_id = 1");
    EXPECT_TRUE(engine->ManualSyncUrunlerToMerkez());
    EXPECT_TRUE(engine->ManualSyncSatislarToMerkez());
    EXPECT_TRUE(engine->ManualSyncSatislarToMerkez());
    const auto log = TakeLines();
    for (const char* line : {"Manuel sync: 7 ürün merkezden alındı", "Manuel sync: 1 satış merkezden alındı",
                             "Manuel sync: 7 ürün merkeze gönderildi", "Manuel sync: 2 satış merkeze gönderildi"})
        EXPECT_TRUE(Has(log, llSuccess, line)) << line << "\n" << Dump(log);
    EXPECT_TRUE(Has(log, llInfo, "Gönderilecek satış yok"));
    EXPECT_EQ(Text(central.Admin(), "SELECT urun_adi FROM urunler WHERE urun_id = 1"), "Yerel");
    EXPECT_FALSE(fs::exists(store->StatePath())) << "manual operations leave the state alone";

    central.Admin().ExecSQL("DROP TABLE urunler");
    EXPECT_FALSE(engine->ManualSyncUrunlerFromMerkez());
    EXPECT_TRUE(HasStarting(TakeLines(), "Manuel sync hatası: Table '" + central.Name() + ".urunler' doesn't exist"));

    std::string version;
    EXPECT_TRUE(engine->TestConnection(central.Config(), version));
    EXPECT_EQ(version, Text(central.Admin(), "SELECT VERSION()"));
    TDbConfig closed = central.Config();
    closed.Port = velmar::test::ClosedPort();
    EXPECT_THROW(engine->TestConnection(closed, version), EDbError);

    // New settings drop the connections: the next operation connects with them.
    c.Merkez.Port = velmar::test::ClosedPort();
    engine->UpdateConfig(c);
    EXPECT_FALSE(engine->ManualSyncUrunlerToMerkez());
    EXPECT_EQ(engine->Status(), ssError);
    EXPECT_TRUE(engine->LastError().starts_with("Bağlantı hatası: "));
}

} // namespace

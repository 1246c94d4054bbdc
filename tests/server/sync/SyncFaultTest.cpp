// The sync engine under faults, between two private MariaDB servers that this test starts itself: the
// till writes sales and changes prices at the shop, the centre changes prices, and meanwhile the central
// server is killed (SIGKILL) and restarted, the engine's sessions are cut in the middle of a statement
// (KILL CONNECTION from a third session), and the central server's clock runs ahead and behind (Debian's
// faketime under its mariadbd). Cycles run back to back on a manual clock. At the end every sale is on
// the centre once with its columns, every sale marked sent is there, every price change has arrived on
// both sides, and no row holds a value that nobody wrote.
//
// VELMAR_SOAK_SECONDS sets how long the faults go on (default 40); the figures are printed as
// "soak: NAME VALUE" lines, which scripts/soak-sync shows.
#include "db/uDbQuery.h"
#include "platform/uChildProcess.h"
#include "server/sync/uSyncEngine.h"
#include "tests/support/DbTestSupport.h"
#include "tools/uSqlScript.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <thread>

using namespace velmar;
using velmar::test::TempDir;
namespace fs = std::filesystem;

namespace {

const std::string kPassword = "tawnel482";

// One private server, started and stopped through scripts/db; the central one runs under faketime with
// its clock offset in a file.
class TPrivateServer {
public:
    TPrivateServer(fs::path dir, int port, std::optional<fs::path> clockFile = std::nullopt)
        : FDir(std::move(dir)), FPort(port), FClockFile(std::move(clockFile)) {}
    ~TPrivateServer() {
        try {
            Db({"stop", FDir.string()});
        } catch (...) {
            // a server left running in a removed folder ends with the machine
        }
    }
    TPrivateServer(const TPrivateServer&) = delete;
    TPrivateServer& operator=(const TPrivateServer&) = delete;

    void Start() { Db({"start", FDir.string(), std::to_string(FPort), kPassword}); }
    // SIGKILL, as a power cut would; waits until the process is gone.
    void Kill() {
        const pid_t pid = std::stoi(velmar::test::ReadFileBytes(FDir / "mysqld.pid"));
        ::kill(pid, SIGKILL);
        for (int i = 0; i < 1000 && ::kill(pid, 0) == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    void SetClockOffset(int seconds) {
        std::ofstream(*FClockFile, std::ios::trunc) << (seconds < 0 ? "" : "+") << seconds << "\n";
    }
    TDbConfig Config() const { return TDbConfig{"127.0.0.1", FPort, "velmardb", "root", kPassword, "", 0}; }

private:
    fs::path FDir;
    int FPort;
    std::optional<fs::path> FClockFile;

    void Db(std::vector<std::string> args) {
        args.insert(args.begin(), std::string(VELMAR_SCRIPTS_DIR) + "/db");
        platform::TProcessOptions options;
        if (FClockFile) options.Environment = {"VELMAR_DB_FAKETIME_FILE=" + FClockFile->string()};
        options.Timeout = std::chrono::seconds(120);
        const auto result = platform::RunProcess(args, options);
        if (result.ExitCode != 0) throw std::runtime_error("scripts/db " + args[1] + ": " + result.ErrorOutput);
    }
};

std::int64_t Scalar(TDbConnection& connection, const std::string& sql) {
    TDbQuery q(connection, sql);
    q.Open();
    return q.Field(0).AsInteger();
}

// Rows of a table as text, by key: every column but those named in `skip`, as the server shows them.
std::map<std::string, std::string> Rows(TDbConnection& connection, const std::string& table, const std::string& key,
                                        const std::vector<std::string>& skip) {
    TDbQuery q(connection, "SELECT * FROM " + table);
    q.Open();
    std::map<std::string, std::string> rows;
    for (; !q.Eof(); q.Next()) {
        std::string row;
        for (const TDbField& f : q.Fields()) {
            if (std::find(skip.begin(), skip.end(), f.Name()) != skip.end()) continue;
            row += f.Name() + "=" + (f.IsSqlNull() ? "NULL" : std::string(f.Text())) + ";";
        }
        rows[std::string(q.FieldByName(key).Text())] = row;
    }
    return rows;
}

int SoakSeconds() {
    const char* text = std::getenv("VELMAR_SOAK_SECONDS");
    return text && *text ? std::atoi(text) : 40;
}

long PeakResidentKiB() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
    return 0;
}

TEST(SyncFaultTest, NothingIsLostDuplicatedOrChangedUnderFaults) {
    TempDir dir;
    setenv("VELMAR_MACHINE_KEY", (dir.path() / "machine.key").c_str(), 1);
    const int localPort = velmar::test::FreeTcpPort();
    int centralPort = velmar::test::FreeTcpPort();
    while (centralPort == localPort)
        centralPort = velmar::test::FreeTcpPort();
    TPrivateServer localServer(dir.path() / "local", localPort);
    TPrivateServer centralServer(dir.path() / "central", centralPort, dir.path() / "saat");
    centralServer.SetClockOffset(0);
    localServer.Start();
    centralServer.Start();

    const std::string schema = velmar::test::ReadFileBytes(std::string(VELMAR_FIXTURES_DIR) + "/schema.sql");
    for (TPrivateServer* server : {&localServer, &centralServer}) {
        TDbConfig c = server->Config();
        c.Database.clear();
        TDbConnection admin(TDbConnectionSettings::FromConfig(c));
        admin.ExecSQL("CREATE DATABASE velmardb CHARACTER SET utf8mb4 COLLATE utf8mb4_turkish_ci");
        admin.ExecSQL("USE velmardb");
        ExecuteSqlScript(admin, schema);
    }
    TDbConnection shop(TDbConnectionSettings::FromConfig(localServer.Config()));
    shop.ExecSQL("INSERT INTO urunler (urun_id, barkod, urun_adi, satis_fiyati_1, guncelleme_tarihi)"
                 " SELECT seq, CONCAT('869', LPAD(seq, 10, '0')), CONCAT('Ürün ', seq), 10, NOW() FROM seq_1_to_200");

    TManualClock clock(NowLocal());
    TConfigManager store(cfServer, dir.folder());
    TAppConfig config = TConfigManager::GetDefaultConfig();
    config.Local = localServer.Config();
    config.Merkez = centralServer.Config();
    config.Sync.Aktif = true;
    config.Sync.Periyot = 5;
    config.Sync.UrunlerMode = smBoth;
    config.Sync.SatislarMode = smToMerkez;
    config.Backup.Aktif = false;
    store.SetConfig(config);
    store.SaveConfig();
    TBackupEngine backup(dir.folder(), clock);
    auto engine =
        std::make_unique<TSyncEngine>(TSyncEnvironment{&store, nullptr, &backup, &clock, std::chrono::seconds(5)});

    std::atomic<bool> faulting{true};
    std::atomic<int> kills{0}, cuts{0}, clockShifts{0}, salesWritten{0}, salesEdited{0}, priceChanges{0};
    // What each sale and price should be: the last value written.
    std::mutex modelLock;
    std::map<int, std::string> saleTotals; // sale id -> toplam_tutar
    std::map<int, std::string> prices;     // product id -> satis_fiyati_1
    std::map<int, TDateTime> lastStamp;    // sale or product (negative id) -> its last change time

    // The till: new sales, edits of sales (an edited sale is queued again), price changes of odd
    // products, each stamped with the PC's clock and never twice in the same second.
    std::thread till([&] {
        std::mt19937 random(1);
        int nextSale = 1;
        const auto stamp = [&](int key) {
            std::lock_guard lock(modelLock);
            TDateTime t = std::chrono::floor<std::chrono::seconds>(clock.Now());
            if (const auto it = lastStamp.find(key); it != lastStamp.end() && t <= it->second)
                t = it->second + std::chrono::seconds(1);
            lastStamp[key] = t;
            return "'" + FormatDateTime("yyyy-mm-dd hh:nn:ss", t) + "'";
        };
        while (faulting) {
            const int choice = int(random() % 10);
            if (choice < 6 || nextSale < 10) {
                const int id = nextSale++;
                const std::string total = std::to_string(random() % 100000) + "." + std::to_string(10 + random() % 90);
                shop.ExecSQL("INSERT INTO satislar (id, satis_id, tarih, saat, toplam_tutar, sync_durumu,"
                             " guncelleme_tarihi) VALUES (" +
                             std::to_string(id) + ", " + std::to_string(id) + ", CURDATE(), '12:00:00', " + total +
                             ", 0, " + stamp(id) + ")");
                std::lock_guard lock(modelLock);
                saleTotals[id] = total;
                ++salesWritten;
            } else if (choice < 8) {
                const int id = 1 + int(random() % unsigned(nextSale - 1));
                const std::string total = std::to_string(random() % 100000) + ".05";
                shop.ExecSQL("UPDATE satislar SET toplam_tutar = " + total + ", sync_durumu = 0, guncelleme_tarihi = " +
                             stamp(id) + " WHERE id = " + std::to_string(id));
                std::lock_guard lock(modelLock);
                saleTotals[id] = total;
                ++salesEdited;
            } else {
                const int id = 1 + 2 * int(random() % 100);
                const std::string price = std::to_string(1 + random() % 500) + ".25";
                shop.ExecSQL("UPDATE urunler SET satis_fiyati_1 = " + price + ", guncelleme_tarihi = " + stamp(-id) +
                             " WHERE urun_id = " + std::to_string(id));
                std::lock_guard lock(modelLock);
                prices[id] = price;
                ++priceChanges;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
        }
    });

    // The centre changes the prices of even products, stamped by its own (faked) clock; a change whose
    // outcome a crash left unknown is read back once the server is up again.
    std::thread centre([&] {
        std::mt19937 random(2);
        TDbConnection office(TDbConnectionSettings::FromConfig(centralServer.Config()));
        while (faulting) {
            const int id = 2 + 2 * int(random() % 100);
            const std::string price = std::to_string(1 + random() % 500) + ".75";
            try {
                office.ExecSQL("UPDATE urunler SET satis_fiyati_1 = " + price +
                               ", guncelleme_tarihi = GREATEST(NOW(), guncelleme_tarihi + INTERVAL 1 SECOND)"
                               " WHERE urun_id = " +
                               std::to_string(id));
                std::lock_guard lock(modelLock);
                prices[id] = price;
                ++priceChanges;
            } catch (const EDbError&) {
                for (bool known = false; !known && faulting;) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(200));
                    try {
                        TDbQuery q(office, "SELECT satis_fiyati_1 FROM urunler WHERE urun_id = " + std::to_string(id));
                        q.Open();
                        std::lock_guard lock(modelLock);
                        prices[id] = std::string(q.Field(0).Text());
                        known = true;
                    } catch (const EDbError&) {
                    }
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });

    // The faults, one every second or two.
    std::thread faults([&] {
        std::mt19937 random(3);
        TDbConnection cutterShop(TDbConnectionSettings::FromConfig(localServer.Config()));
        while (faulting) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1000 + random() % 1000));
            if (!faulting) break;
            const int choice = int(random() % 4);
            try {
                if (choice == 0) {
                    centralServer.Kill();
                    ++kills;
                    std::this_thread::sleep_for(std::chrono::milliseconds(random() % 1500));
                    centralServer.Start();
                } else if (choice == 1) {
                    const int offsets[] = {0, 90, -90, 3600, -3600, 600};
                    centralServer.SetClockOffset(offsets[random() % 6]);
                    ++clockShifts;
                } else {
                    // Cut the engine's sessions on either side while a statement of theirs runs.
                    TDbConnection cutterCentre(TDbConnectionSettings::FromConfig(centralServer.Config()));
                    TDbConnection& cutter = choice == 2 ? cutterShop : cutterCentre;
                    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(3);
                    while (std::chrono::steady_clock::now() < giveUp) {
                        TDbQuery busy(cutter, "SELECT ID FROM information_schema.PROCESSLIST WHERE COMMAND = 'Query'"
                                              " AND ID <> CONNECTION_ID() AND (INFO LIKE 'REPLACE INTO%'"
                                              " OR INFO LIKE 'UPDATE satislar SET sync_durumu%'"
                                              " OR INFO LIKE 'SELECT * FROM %' OR INFO LIKE 'SELECT `%')");
                        busy.Open();
                        if (!busy.Eof()) {
                            cutter.ExecSQL("KILL CONNECTION " + std::string(busy.Field(0).Text()));
                            ++cuts;
                            break;
                        }
                    }
                }
            } catch (const std::exception&) {
                // a fault that could not be made this time (the centre was down): the next one comes
            }
        }
    });

    // Cycles back to back while the faults go on.
    int cycles = 0;
    engine->Start();
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(SoakSeconds());
    while (std::chrono::steady_clock::now() < until) {
        const int begun = clock.WaitsBegun();
        if (begun > 0) clock.Advance(clock.LastTimeout());
        ASSERT_TRUE(clock.WaitForWaits(begun + 1, std::chrono::minutes(3)));
        ++cycles;
    }
    faulting = false;
    till.join();
    centre.join();
    faults.join();
    centralServer.SetClockOffset(0);
    if (::kill(std::stoi(velmar::test::ReadFileBytes(dir.path() / "central" / "mysqld.pid")), 0) != 0)
        centralServer.Start();

    // Quiet cycles until everything has settled: no unsent sale and both product tables alike.
    TDbConnection office(TDbConnectionSettings::FromConfig(centralServer.Config()));
    const std::vector<std::string> stampAndMark{"guncelleme_tarihi", "sync_durumu"};
    for (int i = 0; i < 20; ++i) {
        const int begun = clock.WaitsBegun();
        clock.Advance(clock.LastTimeout());
        ASSERT_TRUE(clock.WaitForWaits(begun + 1, std::chrono::minutes(3)));
        ++cycles;
        if (Scalar(shop, "SELECT COUNT(*) FROM satislar WHERE IFNULL(sync_durumu, 0) = 0") == 0 &&
            Rows(shop, "urunler", "urun_id", {}) == Rows(office, "urunler", "urun_id", {}))
            break;
    }
    engine.reset();

    const auto localSales = Rows(shop, "satislar", "id", {"sync_durumu"});
    const auto centralSales = Rows(office, "satislar", "id", {"sync_durumu"});
    int lost = 0, duplicated = 0, changed = 0, sent = 0;
    for (const auto& [id, row] : localSales) {
        const auto there = centralSales.find(id);
        if (there == centralSales.end())
            ++lost;
        else if (there->second != row)
            ++changed;
        else
            ++sent;
        const std::string total = saleTotals.at(std::stoi(id));
        if (row.find("toplam_tutar=" + total + ";") == std::string::npos) ++changed;
    }
    for (const auto& [id, row] : centralSales)
        if (!localSales.count(id)) ++duplicated;
    EXPECT_EQ(Scalar(shop, "SELECT COUNT(*) FROM satislar WHERE IFNULL(sync_durumu, 0) = 0"), 0);

    const auto localProducts = Rows(shop, "urunler", "urun_id", {});
    const auto centralProducts = Rows(office, "urunler", "urun_id", {});
    int productsDiffering = 0, pricesMissed = 0;
    for (const auto& [id, row] : localProducts)
        if (centralProducts.at(id) != row) ++productsDiffering;
    for (const auto& [id, price] : prices)
        for (const auto* side : {&localProducts, &centralProducts})
            if (side->at(std::to_string(id)).find("satis_fiyati_1=" + price + ";") == std::string::npos) ++pricesMissed;

    std::printf("soak: cycles %d\nsoak: faults %d (central killed %d, sessions cut %d, clock moved %d)\n"
                "soak: sales written %d, edited %d; price changes %d\n"
                "soak: sales sent %d, lost %d, duplicated %d, changed %d\n"
                "soak: products differing %d, price changes missed %d\nsoak: peak resident memory %ld KiB\n",
                cycles, kills + cuts + clockShifts, kills.load(), cuts.load(), clockShifts.load(), salesWritten.load(),
                salesEdited.load(), priceChanges.load(), sent, lost, duplicated, changed, productsDiffering,
                pricesMissed, PeakResidentKiB());
    EXPECT_EQ(std::size_t(sent), localSales.size());
    EXPECT_EQ(lost, 0);
    EXPECT_EQ(duplicated, 0);
    EXPECT_EQ(changed, 0);
    EXPECT_EQ(productsDiffering, 0);
    EXPECT_EQ(pricesMissed, 0);
    EXPECT_GT(kills.load(), 0);
    EXPECT_GT(clockShifts.load(), 0);
}

} // namespace

// The sync engine's row copy and the scheduled backup against their anchors, measured in the same run.
//
//   SyncBench [--port N] [--port2 N] [--password P] [--products N] [--sales N] [--runs N]
//             [--part copy|backup|pull|all]
//
// Needs two MariaDB servers on 127.0.0.1 (root; ports and password default to VELMAR_TEST_DB_PORT,
// VELMAR_TEST_DB2_PORT and VELMAR_TEST_DB_PASSWORD) and the mysqldump, mysql and zip programs. Creates
// a scratch database on both servers and drops them again.
//
// 1. Copy of 100,000 products local -> central, in rows per second (median of the runs), into an
//    empty target and into a target that already holds the rows:
//      ours   CopyRows (the engine's query, 100-row REPLACE statements)
//      peer   mysqldump --no-create-info --extended-insert --replace | mysql
//      limit  a bare Connector/C loop streaming the rows (mysql_use_result) and sending the very same
//             100-row REPLACE statements
//    Target: ours >= 0.9 of the limit.
// 2. DoBackup of the demo shop database against mysqldump | zip -6 of the same database: time ratio
//    (target <= 1.1) and archive sizes (within 5 %).
// 3. The sync engine's first full pull of 1,000,000 central sales into an empty local table, one cycle
//    of the real engine: rows per second and the process's peak resident memory above its idle size
//    (target <= 64 MiB).
#include "bench/BenchSupport.h"
#include "db/uDbQuery.h"
#include "platform/uChildProcess.h"
#include "server/sync/uBackup.h"
#include "server/sync/uRowCopy.h"
#include "server/sync/uSyncEngine.h"
#include "tools/uDemoData.h"

#include <mysql.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <unistd.h>

using namespace velmar;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

using bench::TScratch;
using bench::TServer;

namespace {

// Wall time of one call to work, in seconds, on the steady clock.
double Seconds(const std::function<void()>& work) {
    const auto start = Clock::now();
    work();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Sorts a copy and returns its middle element, the upper middle for an even count. Callers always
// pass at least one value because runs is clamped to 1.
double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// A line of /proc/self/status ("VmRSS", "VmHWM") in KiB.
long StatusKiB(const std::string& name) {
    // Takes the number after the colon, with atol skipping the whitespace: "VmRSS:   123456 kB"
    // gives 123456. A missing line gives 0.
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind(name + ":", 0) == 0) return std::atol(line.c_str() + name.size() + 1);
    return 0;
}

// Runs a pipeline under bash with pipefail, so a failing mysqldump on the left of a pipe fails the
// whole command instead of being masked by mysql or zip. The password travels in MYSQL_PWD rather
// than on the command line, and a nonzero exit throws with the error output.
platform::TProcessResult Shell(const std::string& command, const std::string& password) {
    platform::TProcessOptions options;
    options.Environment = {"MYSQL_PWD=" + password};
    auto result = platform::RunProcess({"bash", "-c", "set -o pipefail; " + command}, options);
    if (result.ExitCode != 0) throw std::runtime_error(command + ": " + result.ErrorOutput);
    return result;
}

// The limit: Connector/C alone, streaming the source rows and writing the same literals as the copy.
class TBareCopy {
public:
    // Opens both connections at once; a failing connect throws from the constructor.
    TBareCopy(const TDbConfig& source, const TDbConfig& target) : FSource(Connect(source)), FTarget(Connect(target)) {}
    ~TBareCopy() {
        mysql_close(FSource);
        mysql_close(FTarget);
    }

    // Returns the rows copied; `first` receives the first statement's text.
    std::int64_t Copy(const std::string& table, std::string* first = nullptr) {
        // AppendValue escapes backslashes by doubling them. The server reads that as one backslash
        // only when NO_BACKSLASH_ESCAPES is off, so the mode is removed from the target session
        // first.
        Run(FTarget, "SET SESSION sql_mode = REPLACE(@@SESSION.sql_mode, 'NO_BACKSLASH_ESCAPES', '')");
        if (mysql_real_query(FSource, ("SELECT * FROM " + table).c_str(), ("SELECT * FROM " + table).size()))
            throw std::runtime_error(mysql_error(FSource));
        // mysql_use_result streams rows from the server one at a time instead of holding the whole
        // result, so the source connection stays busy until mysql_free_result.
        MYSQL_RES* result = mysql_use_result(FSource);
        const unsigned count = mysql_num_fields(result);
        MYSQL_FIELD* fields = mysql_fetch_fields(result);
        // The column list comes from the result's field names in backticks, so it matches the
        // order of the values in each row.
        std::string head = "REPLACE INTO `" + table + "` (";
        for (unsigned i = 0; i < count; ++i)
            head += (i ? ", `" : "`") + std::string(fields[i].name) + "`";
        head += ") VALUES ";
        std::string sql;
        std::int64_t rows = 0;
        int inBatch = 0;
        while (MYSQL_ROW row = mysql_fetch_row(result)) {
            const unsigned long* lengths = mysql_fetch_lengths(result);
            // A new statement starts with the head every hundred rows. For example, 250 rows go
            // out as statements of 100, 100 and 50, the last one sent after the loop.
            if (inBatch == 0) {
                sql.clear();
                sql += head;
            } else {
                sql += ", ";
            }
            sql += '(';
            for (unsigned i = 0; i < count; ++i) {
                if (i) sql += ", ";
                AppendValue(sql, fields[i], row[i], lengths[i]);
            }
            sql += ')';
            ++rows;
            if (++inBatch == 100) {
                Send(sql, first);
                inBatch = 0;
            }
        }
        if (inBatch) Send(sql, first);
        mysql_free_result(result);
        return rows;
    }

private:
    MYSQL* FSource;
    MYSQL* FTarget;

    // Forces TCP even for a local host and sets utf8mb4 as the connection character set.
    static MYSQL* Connect(const TDbConfig& c) {
        MYSQL* h = mysql_init(nullptr);
        const unsigned protocol = MYSQL_PROTOCOL_TCP;
        mysql_optionsv(h, MYSQL_OPT_PROTOCOL, &protocol);
        mysql_optionsv(h, MYSQL_SET_CHARSET_NAME, "utf8mb4");
        if (!mysql_real_connect(h, c.Host.c_str(), c.User.c_str(), c.Password.c_str(), c.Database.c_str(),
                                unsigned(c.Port), nullptr, 0))
            throw std::runtime_error(mysql_error(h));
        return h;
    }
    static void Run(MYSQL* h, const std::string& sql) {
        if (mysql_real_query(h, sql.data(), sql.size())) throw std::runtime_error(mysql_error(h));
    }
    void Send(const std::string& sql, std::string* first) {
        // Only the first statement sent is kept, since first is filled only while it is still
        // empty.
        if (first && first->empty()) *first = sql;
        Run(FTarget, sql);
    }
    // Builds a SQL literal from the text protocol's value. A null pointer becomes SQL NULL,
    // strings and blobs are quoted with each quote and backslash doubled (O'Neil becomes
    // 'O''Neil'), and numbers go in bare.
    static void AppendValue(std::string& out, const MYSQL_FIELD& field, const char* value, unsigned long length) {
        if (!value) {
            out += "NULL";
            return;
        }
        switch (field.type) {
        case MYSQL_TYPE_VAR_STRING:
        case MYSQL_TYPE_STRING:
        case MYSQL_TYPE_BLOB:
            out += '\'';
            for (unsigned long i = 0; i < length; ++i) {
                if (value[i] == '\\' || value[i] == '\'') out += value[i];
                out += value[i];
            }
            out += '\'';
            return;
        case MYSQL_TYPE_DATETIME:
        case MYSQL_TYPE_TIMESTAMP:
            out += '\'';
            // Keeps at most the first 19 characters, YYYY-MM-DD HH:MM:SS, dropping any fractional
            // seconds.
            out.append(value, std::min<unsigned long>(length, 19));
            out += '\'';
            return;
        case MYSQL_TYPE_DATE:
        case MYSQL_TYPE_TIME:
            out += '\'';
            out.append(value, length);
            out += '\'';
            return;
        default:
            out.append(value, length); // numbers
        }
    }
};

} // namespace

int main(int argc, char** argv) {
    // Falls back to the default when the variable is unset or empty.
    auto env = [](const char* name, const char* fallback) {
        const char* v = std::getenv(name);
        return std::string(v && *v ? v : fallback);
    };
    TServer local{std::atoi(env("VELMAR_TEST_DB_PORT", "3307").c_str()), env("VELMAR_TEST_DB_PASSWORD", "tawnel482")};
    // Both servers use one password, the local one.
    TServer central{std::atoi(env("VELMAR_TEST_DB2_PORT", "3306").c_str()), local.Password};
    int products = 100000;
    int runs = 3;
    int sales = 1000000;
    std::string part = "all";
    // Options come in name/value pairs, and an unknown name is ignored. runs is kept at least 1,
    // so Median always gets a value.
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--port"))
            local.Port = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--port2"))
            central.Port = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--password"))
            local.Password = central.Password = argv[i + 1];
        else if (!std::strcmp(argv[i], "--products"))
            products = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--sales"))
            sales = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--runs"))
            runs = std::max(1, std::atoi(argv[i + 1]));
        else if (!std::strcmp(argv[i], "--part"))
            part = argv[i + 1]; // copy, backup or all
    }
    std::cout.setf(std::ios::fixed);
    std::cout.precision(2);

    try {
        // The process id in the name keeps concurrent runs on the same servers apart.
        const std::string name = "velmar_syncbench_" + std::to_string(getpid());
        if (part == "copy" || part == "all") {
            TScratch source(local, name);
            TScratch target(central, name);
            {
                TDemoDataOptions options;
                options.Products = products;
                options.Customers = 0;
                options.Sales = 0;
                // The generated inserts go into one transaction that is committed once. Autocommit
                // is turned back on because the same connection serves the copies below.
                source.Connection().ExecSQL("SET autocommit = 0");
                GenerateDemoData(options, [&](const std::string& sql) { source.Connection().ExecSQL(sql); });
                source.Connection().ExecSQL("COMMIT");
                source.Connection().ExecSQL("SET autocommit = 1");
            }

            // The same statements on both of our sides before anything is timed.
            {
                TDbQuery rows(source.Connection(), "SELECT * FROM urunler");
                rows.Open();
                std::string ours, bare;
                // The callback keeps only the first statement CopyRows produces, and the bare copy
                // fills its counterpart. Any difference in batching or literals therefore throws
                // before anything is timed.
                CopyRows([&](const std::string& sql) { ours.empty() ? void(ours = sql) : void(); }, "urunler", rows,
                         100);
                // This copy also fills the target. Every timed run starts from prepare's TRUNCATE,
                // so it does not skew them.
                TBareCopy(source.Config(), target.Config()).Copy("urunler", &bare);
                if (ours != bare) throw std::runtime_error("the bare loop does not send the copy's statements");
            }

            const auto& s = source.Config();
            const auto& t = target.Config();
            // The target table already exists, so only data is dumped. --replace makes REPLACE
            // statements like ours, --single-transaction with --quick reads one snapshot row by
            // row, and --no-defaults keeps option files out.
            const std::string dumpToMysql =
                "mysqldump --no-defaults --protocol=TCP -h127.0.0.1 -P" + std::to_string(s.Port) +
                " -uroot --no-create-info --extended-insert --replace --single-transaction --quick " + name +
                " urunler | mysql --no-defaults --protocol=TCP -h127.0.0.1 -P" + std::to_string(t.Port) + " -uroot " +
                name;

            {
                // Where our time goes on the client: reading the whole result, then building the statements.
                TDbQuery rows(source.Connection(), "SELECT * FROM urunler");
                // Without streaming, Open reads the whole result, so fetch is the transfer alone.
                // build then times only the building of statements, handed to a callback that
                // drops them.
                const double fetch = Seconds([&] { rows.Open(); });
                const double build = Seconds([&] { CopyRows([](const std::string&) {}, "urunler", rows, 100); });
                std::cout << "Client side of ours: reading the result " << fetch << " s, building the statements "
                          << build << " s\n";
            }
            std::cout << "Row copy of " << products << " products local -> central, rows per second (median of " << runs
                      << " runs)\n";
            // The first pass times copies into an emptied target. The second refills the target,
            // untimed, with a bare copy, so every REPLACE meets an existing row.
            for (const bool full : {false, true}) {
                auto prepare = [&] {
                    target.Connection().ExecSQL("TRUNCATE TABLE urunler");
                    if (full) TBareCopy(source.Config(), target.Config()).Copy("urunler");
                };
                // The three take turns, in a rotating order, so that load from elsewhere on the machine
                // falls on all of them alike.
                std::vector<double> ours, peer, limit;
                const std::function<void()> method[3] = {
                    [&] {
                        prepare();
                        // The target connection is opened before the clock starts, just as the
                        // bare loop connects before its timing.
                        TDbConnection to(TDbConnectionSettings::FromConfig(t));
                        to.Open();
                        ours.push_back(Seconds([&] {
                            // As the engine reads: streaming, so reading overlaps with writing.
                            TDbQuery rows(source.Connection(), CopySelect(source.Connection(), "urunler"));
                            rows.SetStreaming(true);
                            rows.Open();
                            // Each copy must report exactly products rows, or the run throws.
                            if (CopyRows(to, "urunler", rows, 100) != products)
                                throw std::runtime_error("ours copied a different number of rows");
                        }));
                    },
                    [&] {
                        prepare();
                        // The peer's time includes starting both programs and their connections.
                        peer.push_back(Seconds([&] { Shell(dumpToMysql, local.Password); }));
                    },
                    [&] {
                        prepare();
                        TBareCopy bare(s, t);
                        limit.push_back(Seconds([&] {
                            if (bare.Copy("urunler") != products)
                                throw std::runtime_error("the bare loop copied a different number of rows");
                        }));
                    }};
                // Round r runs method (r + m) % 3 for m = 0, 1, 2. The orders are 0,1,2 then 1,2,0
                // then 2,0,1, so each method runs once per round and takes each place in turn.
                for (int r = 0; r < runs; ++r)
                    for (int m = 0; m < 3; ++m)
                        method[(r + m) % 3]();
                // Rows per second come from the median seconds: 100,000 rows in a median of 0.8 s
                // gives 125,000.
                const double o = products / Median(ours), p = products / Median(peer), l = products / Median(limit);
                std::cout << (full ? "  into a target holding the rows:" : "  into an empty target:") << "\n"
                          << "    ours  " << o << "   peer (mysqldump | mysql)  " << p << "   limit (bare loop)  " << l
                          << "\n    ours/peer " << o / p << "   ours/limit " << o / l << " (target >= 0.90)\n";
            }
        }

        // Backup of the demo shop database.
        if (part == "backup" || part == "all") {
            // A separate scratch database, filled with the demo's default sizes and committed as
            // one transaction.
            TScratch shop(local, name + "_shop");
            {
                TDemoDataOptions options; // the demo's own sizes
                shop.Connection().ExecSQL("SET autocommit = 0");
                GenerateDemoData(options, [&](const std::string& sql) { shop.Connection().ExecSQL(sql); });
                shop.Connection().ExecSQL("COMMIT");
            }
            char folderTemplate[] = "/tmp/velmar-syncbench-XXXXXX";
            const fs::path work = mkdtemp(folderTemplate);
            // The engine is given this folder as its program folder; it holds only a link to the
            // system's mysqldump.
            const std::string app = (work / "app").string() + "/";
            fs::create_directories(app);
            fs::create_symlink(platform::FindProgram("mysqldump"), app + "mysqldump");
            TBackupEngine engine(app);
            engine.Configure("127.0.0.1", local.Port, "root", local.Password, shop.Config().Database);
            TBackupSettings settings;
            settings.Aktif = true;
            settings.Klasor = (work / "ours").string();
            settings.SaklaSure = 365;
            engine.SetSettings(settings);
            const std::string peerZip = (work / "peer.zip").string();
            // The same database, dumped the same way and zipped from standard input at level 6.
            const std::string dumpZip = "mysqldump --protocol=TCP -h127.0.0.1 -P" + std::to_string(local.Port) +
                                        " -uroot --single-transaction --quick --lock-tables=false " +
                                        shop.Config().Database + " | zip -6 -q " + peerZip + " -";
            std::vector<double> ours, peer;
            std::uintmax_t oursSize = 0, peerSize = 0;
            for (int r = 0; r < runs; ++r) {
                // The folder is emptied before each run, so the size read afterwards comes from
                // this run's output.
                fs::remove_all(settings.Klasor);
                ours.push_back(Seconds([&] {
                    if (!engine.DoBackup("Manuel"))
                        throw std::runtime_error("DoBackup failed: see " + engine.LogPath());
                }));
                for (const auto& e : fs::directory_iterator(settings.Klasor))
                    oursSize = fs::file_size(e.path());
                // zip would update an existing archive, so the old one is removed first.
                fs::remove(peerZip);
                peer.push_back(Seconds([&] { Shell(dumpZip, local.Password); }));
                peerSize = fs::file_size(peerZip);
            }
            // Times are medians over the runs; sizes are from the last run.
            std::cout << "DoBackup of the demo database (" << TDemoDataOptions{}.Products << " products, "
                      << TDemoDataOptions{}.Customers << " customers, " << TDemoDataOptions{}.Sales << " sales)\n"
                      << "  ours " << Median(ours) << " s   mysqldump | zip -6 " << Median(peer) << " s   time ratio "
                      << Median(ours) / Median(peer) << " (target <= 1.10)\n"
                      << "  archive ours " << oursSize << " bytes   peer " << peerSize << " bytes   size ratio "
                      << double(oursSize) / double(peerSize) << " (target 0.95 .. 1.05)\n";
            fs::remove_all(work);
        }

        // The first full pull of the central sales by the engine itself.
        if (part == "pull" || part == "all") {
            TScratch centre(central, name + "_pull");
            TScratch shop(local, name + "_pull");
            // Fills the central table from MariaDB's seq_1_to_N sequence. For example, seq 15
            // gives a date 15 days back, time 00:00:15 and total 0.15. Because 15 divides by 3 it
            // gets the second payment type, and because it divides by 5 its cari_id is 15; rows
            // not divisible by 5 get NULL there.
            centre.Connection().ExecSQL(
                "INSERT INTO satislar (id, satis_id, tarih, saat, toplam_tutar, odeme_tipi, cari_id, sync_durumu,"
                " guncelleme_tarihi) SELECT seq, seq, CURDATE() - INTERVAL seq % 700 DAY, SEC_TO_TIME(seq % 86400),"
                " (seq % 100000) / 100, IF(seq % 3, 'Nakit', 'Kredi Kartı'), IF(seq % 5, NULL, seq % 2000), 1,"
                " NOW() - INTERVAL seq SECOND FROM seq_1_to_" +
                std::to_string(sales));
            char folderTemplate[] = "/tmp/velmar-syncbench-XXXXXX";
            const fs::path work = mkdtemp(folderTemplate);
            // Points the machine key at a file inside the scratch folder, and sets it before the
            // config store is made.
            setenv("VELMAR_MACHINE_KEY", (work / "machine.key").c_str(), 1);
            TConfigManager store(cfServer, work.string() + "/");
            TAppConfig config = TConfigManager::GetDefaultConfig();
            // The empty shop database is local and the centre holds the sales. The engine is set
            // to take sales from the centre, with backups off.
            config.Local = shop.Config();
            config.Merkez = centre.Config();
            config.Sync.Aktif = true;
            config.Sync.SatislarMode = smFromMerkez;
            config.Backup.Aktif = false;
            store.SetConfig(config);
            store.SaveConfig();
            TLogger logger(work.string() + "/");
            // The engine, its backup engine and the wait below share this manual clock.
            // WaitForWaits(1, ...) returns once something has waited on it, which is taken as the
            // end of the first cycle.
            TManualClock clock;
            TBackupEngine backup(work.string() + "/", clock);

            // Idle: everything set up, the engine made; the peak is measured from here.
            auto engine = std::make_unique<TSyncEngine>(TSyncEnvironment{&store, &logger, &backup, &clock});
            std::ofstream("/proc/self/clear_refs") << "5"; // resets the peak to the current size
            // The idle size is read right after the peak reset, with the engine already built, so
            // the peak below counts only the cycle's growth.
            const long idle = StatusKiB("VmRSS");
            const double seconds = Seconds([&] {
                engine->Start();
                if (!clock.WaitForWaits(1, std::chrono::hours(1))) throw std::runtime_error("the pull never ended");
            });
            // VmHWM is the peak resident size since the reset.
            const long peak = StatusKiB("VmHWM");
            engine.reset();
            TDbQuery count(shop.Connection(), "SELECT COUNT(*) FROM satislar");
            count.Open();
            // Every generated sale must arrive in the local table, or the run throws.
            if (count.Field(0).AsInteger() != sales)
                throw std::runtime_error("the pull copied a different number of rows");
            // For example, 1,000,000 sales in 20 s prints 50,000 rows per second.
            std::cout << "First full pull of " << sales << " sales, central -> empty local, one engine cycle\n"
                      << "  " << seconds << " s, " << sales / seconds << " rows per second\n"
                      << "  peak resident memory " << peak / 1024.0 << " MiB, idle " << idle / 1024.0
                      << " MiB, above idle " << (peak - idle) / 1024.0 << " MiB (target <= 64)\n";
            fs::remove_all(work);
        }
    } catch (const std::exception& e) {
        std::cerr << "SyncBench: " << e.what() << "\n";
        return 1;
    }
    return 0;
}

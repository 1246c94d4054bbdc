// The gateway's JSON answers against the same rows built as JSON by the database itself.
//
//   DatabaseBench [--port N] [--password P] [--runs N]
//
// Connects to 127.0.0.1 (root; port and password default to VELMAR_TEST_DB_PORT and
// VELMAR_TEST_DB_PASSWORD), creates a scratch database with 10,000 demo products and drops it again.
// Prints, for the full product list and for the first page of 50, the median time of our answer, of the
// database-built anchor (JSON_ARRAYAGG(JSON_OBJECT(...)) read as one value) and their ratio; then the
// pages per second of 8 threads (one asking for the full list, seven paging) on a gateway with one
// connection (a lock, in effect) and on one with the pool.
#include "bench/BenchSupport.h"
#include "db/uDbQuery.h"
#include "server/uDatabase.h"

#include <algorithm>
#include <atomic>
#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iostream>
#include <thread>
#include <unistd.h>

using namespace velmar;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* kColumns[] = {"urun_id",         "barkod",         "urun_adi",       "kategori_id",
                                    "birim",           "satis_fiyati_1", "satis_fiyati_2", "alis_fiyati",
                                    "satis_kdv_orani", "giren_miktar",   "cikan_miktar",   "kalan_miktar",
                                    "mevcut_stok",     "min_stok",       "aktif",          "resimler"};

std::string JsonObjectOfColumns(const char* alias) {
    std::string s = "JSON_OBJECT(";
    for (size_t i = 0; i < std::size(kColumns); ++i) {
        s += i ? ", '" : "'";
        s += std::string(kColumns[i]) + "', " + alias + "." + kColumns[i];
    }
    return s + ")";
}

// Median wall time of `runs` calls, after one warm-up call; `sink` keeps the result alive.
double MedianMs(int runs, const std::function<std::size_t()>& work, std::size_t& sink) {
    sink += work();
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        const auto start = Clock::now();
        sink += work();
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

std::size_t RowsOf(const std::string& jsonArray) {
    return boost::json::parse(jsonArray).as_array().size();
}

} // namespace

int main(int argc, char** argv) {
    const char* envPort = std::getenv("VELMAR_TEST_DB_PORT");
    const char* envPassword = std::getenv("VELMAR_TEST_DB_PASSWORD");
    int port = envPort ? std::atoi(envPort) : 3307;
    std::string password = envPassword ? envPassword : "tawnel482";
    int runs = 15;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--port"))
            port = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--password"))
            password = argv[i + 1];
        else if (!std::strcmp(argv[i], "--runs"))
            runs = std::max(1, std::atoi(argv[i + 1]));
    }

    try {
        bench::TScratch scratch({port, password}, "velmar_bench_" + std::to_string(getpid()));
        scratch.LoadDemoData(10000, 0, 0);
        const TDbConfig config = scratch.Config();
        TDbConnection& connection = scratch.Connection();
        // JSON_ARRAYAGG is bounded by group_concat_max_len; the full list needs a few megabytes.
        connection.ExecSQL("SET SESSION group_concat_max_len = 1073741824");

        TSyncDatabase database;
        database.Configure(config);
        std::size_t sink = 0;

        const std::string anchorAll =
            "SELECT JSON_ARRAYAGG(" + JsonObjectOfColumns("u") + " ORDER BY u.urun_adi) AS data FROM urunler u";
        const std::string anchorPage =
            "SELECT JSON_OBJECT('success', true, 'page', 1, 'limit', 50, 'total', "
            "(SELECT COUNT(*) FROM urunler WHERE aktif=1), 'data', (SELECT JSON_ARRAYAGG(" +
            JsonObjectOfColumns("p") +
            " ORDER BY p.urun_adi) FROM (SELECT * FROM urunler WHERE aktif=1 ORDER BY urun_adi LIMIT 50 OFFSET 0) p)) "
            "AS answer";
        auto readValue = [&](const std::string& sql) {
            TDbQuery q(connection, sql);
            q.Open();
            return std::string(q.Field(0).Text());
        };

        // Same rows on both sides before anything is timed.
        const auto ours = boost::json::parse(database.GetUrunlerForMobile()).as_object();
        const std::size_t rows = ours.at("data").as_array().size();
        if (rows != 10000 || RowsOf(readValue(anchorAll)) != rows)
            throw std::runtime_error("the two full lists differ in their rows");
        const auto page = boost::json::parse(database.GetProducts(1, 50)).as_object();
        const auto anchorPageValue = boost::json::parse(readValue(anchorPage)).as_object();
        if (page.at("data").as_array().size() != 50 || anchorPageValue.at("data").as_array().size() != 50 ||
            page.at("total") != anchorPageValue.at("total"))
            throw std::runtime_error("the two first pages differ");

        std::cout << "Gateway JSON against the database's own JSON (median of " << runs << " runs, " << rows
                  << " products)\n";
        const double fullOurs = MedianMs(
            runs, [&] { return database.GetUrunlerForMobile().size(); }, sink);
        const double fullDb = MedianMs(
            runs, [&] { return readValue(anchorAll).size(); }, sink);
        const double pageOurs = MedianMs(
            runs * 20, [&] { return database.GetProducts(1, 50).size(); }, sink);
        const double pageDb = MedianMs(
            runs * 20, [&] { return readValue(anchorPage).size(); }, sink);
        std::cout.setf(std::ios::fixed);
        std::cout.precision(3);
        std::cout << "  GetUrunlerForMobile  ours " << fullOurs << " ms   database-built " << fullDb << " ms   ratio "
                  << fullOurs / fullDb << " (target <= 1.5)\n";
        std::cout << "  GetProducts(1, 50)   ours " << pageOurs << " ms   database-built " << pageDb << " ms   ratio "
                  << pageOurs / pageDb << "\n";

        // 8 threads at once, as the HTTP workers are: one keeps asking for the full list, seven page
        // through the first ten pages. One connection behind a lock against the pool.
        struct TLoad {
            double PagesPerSecond;
            double MedianPageMs;
        };
        auto load = [&](int poolSize) {
            TSyncDatabase shared(TRegionalFormats::Process(), poolSize);
            shared.Configure(config);
            std::atomic<bool> failed{false};
            std::atomic<bool> pagesDone{false};
            std::vector<std::vector<double>> latencies(7);
            const auto start = Clock::now();
            std::vector<std::thread> threads;
            threads.emplace_back([&] {
                while (!pagesDone)
                    try {
                        shared.GetUrunlerForMobile();
                    } catch (...) {
                        failed = true;
                    }
            });
            for (int t = 0; t < 7; ++t)
                threads.emplace_back([&, t] {
                    for (int i = 0; i < 20 * runs; ++i) {
                        const auto begin = Clock::now();
                        try {
                            shared.GetProducts(1 + (t + i) % 10, 50);
                        } catch (...) {
                            failed = true;
                        }
                        latencies[size_t(t)].push_back(
                            std::chrono::duration<double, std::milli>(Clock::now() - begin).count());
                    }
                });
            for (size_t t = 1; t < threads.size(); ++t)
                threads[t].join();
            const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
            pagesDone = true;
            threads[0].join();
            if (failed) throw std::runtime_error("a request failed during the load run");
            std::vector<double> all;
            for (const auto& l : latencies)
                all.insert(all.end(), l.begin(), l.end());
            std::sort(all.begin(), all.end());
            return TLoad{double(all.size()) / seconds, all[all.size() / 2]};
        };
        const TLoad locked = load(1);
        const TLoad pooled = load(TSyncDatabase::kDefaultMaxConnections);
        std::cout << "  8 threads (1 full list, 7 pages): one connection " << locked.PagesPerSecond
                  << " pages/s, median page " << locked.MedianPageMs << " ms;  pool of "
                  << TSyncDatabase::kDefaultMaxConnections << " " << pooled.PagesPerSecond << " pages/s, median page "
                  << pooled.MedianPageMs << " ms;  ratio pool/one " << pooled.PagesPerSecond / locked.PagesPerSecond
                  << "\n";
        return sink ? 0 : 1;
    } catch (const std::exception& e) {
        std::cerr << "DatabaseBench: " << e.what() << "\n";
        return 1;
    }
}

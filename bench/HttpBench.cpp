// The HTTP API under load from wrk, against anchors measured in the same run.
//
//   HttpBench [--port N] [--password P] [--seconds S]
//
// Needs wrk and nginx (Debian's wrk and nginx-light; bench/run-http-bench installs them) and a running
// MariaDB on 127.0.0.1 (root; port and password default to VELMAR_TEST_DB_PORT and
// VELMAR_TEST_DB_PASSWORD). It creates a scratch database with the 10,000 demo products and drops it again.
//
// 1. /status and /test: our server against nginx (one worker process, access log off) serving static
//    files with the same bodies and headers, at 32 and 256 connections: ours / nginx in requests per
//    second (target >= 0.7).
// 2. /sync/products?page=1&limit=50: our server against a C++ loop that runs the same two statements
//    (count, page) on 32 connections, one per thread as our workers, and writes the same JSON
//    (target >= 0.8). p99 latency beside the throughput.
#include "bench/BenchSupport.h"
#include "db/uDbQuery.h"
#include "server/http/uHttpServer.h"
#include "server/uDatabase.h"
#include "tests/server/http/HttpTestClient.h"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <regex>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>

extern char** environ;

using namespace velmar;
using Clock = std::chrono::steady_clock;

namespace {

// A program running beside the benchmark, killed when the holder goes away.
class TBackground {
public:
    explicit TBackground(std::vector<std::string> argv) {
        std::vector<char*> args;
        for (auto& a : argv)
            args.push_back(a.data());
        args.push_back(nullptr);
        if (posix_spawnp(&FPid, args[0], nullptr, nullptr, args.data(), environ) != 0)
            throw std::runtime_error("cannot start " + argv[0]);
    }
    ~TBackground() {
        kill(FPid, SIGTERM);
        waitpid(FPid, nullptr, 0);
    }
    TBackground(const TBackground&) = delete;
    TBackground& operator=(const TBackground&) = delete;

private:
    pid_t FPid = -1;
};

struct TLoad {
    double RequestsPerSecond = 0;
    double P99Ms = 0;
};

double ToMs(const std::string& number, const std::string& unit) {
    const double v = std::stod(number);
    return unit == "us" ? v / 1000 : unit == "s" ? v * 1000 : v;
}

// wrk with 2 threads; requests per second and the 99th percentile latency from its report.
TLoad Wrk(unsigned short port, const std::string& path, int connections, int seconds) {
    const std::string command = "wrk -t2 -c" + std::to_string(connections) + " -d" + std::to_string(seconds) +
                                "s --latency http://127.0.0.1:" + std::to_string(port) + path + " 2>&1";
    std::FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) throw std::runtime_error("cannot run wrk");
    std::string out;
    char buf[4096];
    while (size_t n = std::fread(buf, 1, sizeof buf, pipe))
        out.append(buf, n);
    pclose(pipe);
    TLoad load;
    std::smatch m;
    if (std::regex_search(out, m, std::regex(R"(Requests/sec:\s+([0-9.]+))"))) load.RequestsPerSecond = std::stod(m[1]);
    if (std::regex_search(out, m, std::regex(R"(99%\s+([0-9.]+)(us|ms|s))"))) load.P99Ms = ToMs(m[1], m[2]);
    if (std::regex_search(out, m, std::regex(R"(Non-2xx or 3xx responses: (\d+))")))
        std::cerr << "  warning: " << m[1] << " non-2xx answers for " << path << "\n";
    if (load.RequestsPerSecond == 0) throw std::runtime_error("wrk gave no figures:\n" + out);
    return load;
}

void WriteFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

// The anchor of the paging route: the same two statements and the same JSON text on 32 connections.
TLoad ProductsAnchor(const TDbConfig& config, int threads, int seconds) {
    std::atomic<bool> stop{false};
    std::vector<std::vector<double>> latencies(static_cast<size_t>(threads));
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&, t] {
            TDbConnection connection(TDbConnectionSettings::FromConfig(config));
            connection.Open();
            auto& mine = latencies[size_t(t)];
            while (!stop) {
                const auto start = Clock::now();
                TDbQuery count(connection, "SELECT COUNT(*) FROM urunler WHERE aktif=1");
                count.Open();
                const long long total = count.Field(0).AsInteger();
                const std::string data = TSyncDatabase::QueryToJson(
                    connection, "SELECT urun_id, barkod, urun_adi, kategori_id, birim, satis_fiyati_1, "
                                "satis_fiyati_2, alis_fiyati, satis_kdv_orani, giren_miktar, cikan_miktar, "
                                "kalan_miktar, mevcut_stok, min_stok, aktif, resimler FROM urunler WHERE aktif=1 "
                                "ORDER BY urun_adi LIMIT 50 OFFSET 0");
                const std::string answer =
                    "{\"success\":true,\"page\":1,\"limit\":50,\"total\":" + std::to_string(total) +
                    ",\"totalPages\":" + std::to_string((total + 49) / 50) + ",\"data\":" + data + "}";
                if (answer.empty()) std::abort();
                mine.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
            }
        });
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    stop = true;
    for (auto& w : workers)
        w.join();
    std::vector<double> all;
    for (const auto& l : latencies)
        all.insert(all.end(), l.begin(), l.end());
    std::sort(all.begin(), all.end());
    TLoad load;
    load.RequestsPerSecond = double(all.size()) / seconds;
    load.P99Ms = all.empty() ? 0 : all[std::min(all.size() - 1, size_t(double(all.size()) * 0.99))];
    return load;
}

void Row(const std::string& what, const TLoad& ours, const TLoad& anchor, double target, bool higherIsBetter) {
    const double ratio = ours.RequestsPerSecond / anchor.RequestsPerSecond;
    std::printf("%-34s ours %9.0f req/s p99 %7.2f ms | anchor %9.0f req/s p99 %7.2f ms | ratio %.2f (target %s %.1f)\n",
                what.c_str(), ours.RequestsPerSecond, ours.P99Ms, anchor.RequestsPerSecond, anchor.P99Ms, ratio,
                higherIsBetter ? ">=" : "<=", target);
}

} // namespace

int main(int argc, char** argv) {
    int port = std::atoi(std::getenv("VELMAR_TEST_DB_PORT") ? std::getenv("VELMAR_TEST_DB_PORT") : "3307");
    std::string password = std::getenv("VELMAR_TEST_DB_PASSWORD") ? std::getenv("VELMAR_TEST_DB_PASSWORD") : "";
    int seconds = 10;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--port"))
            port = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--password"))
            password = argv[i + 1];
        else if (!std::strcmp(argv[i], "--seconds"))
            seconds = std::max(1, std::atoi(argv[i + 1]));
    }
    rlimit files{};
    getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);

    try {
        bench::TScratch scratch({port, password}, "velmar_httpbench_" + std::to_string(getpid()));
        scratch.LoadDemoData(10000, 0, 0);
        const TDbConfig config = scratch.Config();

        TSyncDatabase database;
        database.Configure(config);
        TVelmarHttpServer api;
        const unsigned short apiPort = test::FreeLoopbackPort();
        api.Configure(&database, apiPort);
        api.Start();

        // nginx serves the same bodies with the same headers from a private prefix.
        char prefixTemplate[] = "/tmp/velmar-nginx-XXXXXX";
        const std::string prefix = mkdtemp(prefixTemplate);
        const unsigned short nginxPort = test::FreeLoopbackPort();
        {
            test::THttpTestClient client(apiPort);
            WriteFile(prefix + "/status", client.Request("GET", "/status").Body);
            WriteFile(prefix + "/test", client.Request("GET", "/test").Body);
        }
        WriteFile(prefix + "/nginx.conf",
                  "daemon off;\nworker_processes 1;\npid " + prefix + "/nginx.pid;\nerror_log " + prefix +
                      "/error.log;\nevents { worker_connections 4096; }\nhttp {\n  access_log off;\n"
                      "  default_type \"application/json; charset=utf-8\";\n  keepalive_timeout 30s;\n"
                      "  keepalive_requests 1000000;\n  client_body_temp_path " +
                      prefix + ";\n  proxy_temp_path " + prefix + ";\n  fastcgi_temp_path " + prefix +
                      ";\n  uwsgi_temp_path " + prefix + ";\n  scgi_temp_path " + prefix +
                      ";\n  server {\n    listen 127.0.0.1:" + std::to_string(nginxPort) + ";\n    root " + prefix +
                      ";\n    add_header Access-Control-Allow-Origin *;\n"
                      "    add_header Access-Control-Allow-Methods \"GET, POST, OPTIONS\";\n"
                      "    add_header Access-Control-Allow-Headers Content-Type;\n  }\n}\n");
        TBackground nginx({"nginx", "-c", prefix + "/nginx.conf", "-p", prefix});
        std::this_thread::sleep_for(std::chrono::milliseconds(500));

        std::printf("HTTP API benchmark: %d s per run, wrk -t2, on %u cores\n", seconds,
                    std::thread::hardware_concurrency());
        for (const char* path : {"/status", "/test"})
            for (const int connections : {32, 256}) {
                const TLoad ours = Wrk(apiPort, path, connections, seconds);
                const TLoad anchor = Wrk(nginxPort, path, connections, seconds);
                Row(std::string(path) + " c=" + std::to_string(connections) + " vs nginx", ours, anchor, 0.7, true);
            }
        const TLoad ours = Wrk(apiPort, "/sync/products?page=1&limit=50", 32, seconds);
        const TLoad anchor = ProductsAnchor(config, 32, seconds);
        Row("/sync/products c=32 vs C++ loop", ours, anchor, 0.8, true);
        std::error_code ec;
        std::filesystem::remove_all(prefix, ec);
    } catch (const std::exception& e) {
        std::cerr << "HttpBench: " << e.what() << "\n";
        return 1;
    }
    return 0;
}

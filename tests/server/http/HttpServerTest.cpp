// The HTTP API: routing and answers through HandleRequest, and the server over real sockets with
// keep-alive, limits and bad input.
#include "server/http/uHttpServer.h"
#include "shared/uConfig.h"
#include "shared/uLogger.h"
#include "tests/server/http/HttpTestClient.h"
#include "tests/support/TestSupport.h"

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <condition_variable>
#include <sys/resource.h>
#include <thread>

using namespace velmar;
using velmar::test::FreeLoopbackPort;
using velmar::test::RawExchange;
using velmar::test::THttpTestClient;

namespace {

constexpr const char* kCors = "Access-Control-Allow-Origin: *\r\nAccess-Control-Allow-Methods: GET, POST, OPTIONS\r\n"
                              "Access-Control-Allow-Headers: Content-Type";

THttpResponse Call(TVelmarHttpServer& server, const std::string& method, const std::string& url,
                   const std::string& body = {}) {
    THttpResponse r;
    r.Status = server.HandleRequest({url, method, body}, r);
    return r;
}

std::string LogText() {
    return velmar::test::ReadFileBytes(GetLogger().LogPath());
}

} // namespace

TEST(HttpRouting, OptionsAnswersEveryPathWithCorsAndNoBody) {
    TVelmarHttpServer server;
    for (const char* url : {"/test", "/nowhere", "/sync/sales?x"}) {
        const auto r = Call(server, "OPTIONS", url);
        EXPECT_EQ(r.Status, 200) << url;
        EXPECT_EQ(r.Body, "");
        EXPECT_EQ(r.Headers, kCors);
    }
}

TEST(HttpRouting, PathsAreLowerCasedCutAtQueryAndMatchedExactly) {
    TVelmarHttpServer server;
    server.Configure(nullptr, 3999);
    for (const char* url : {"/test", "/TEST", "/test?x=1", "/Sync/Test"}) {
        const auto r = Call(server, "GET", url);
        EXPECT_EQ(r.Status, 200) << url;
        EXPECT_TRUE(r.Body.starts_with("{\"success\":true,\"message\":\"VelmarServer\",\"version\":\"1.0.0\","
                                       "\"http_port\":3999,\"tcp_port\":"))
            << r.Body;
        EXPECT_EQ(r.Headers, kCors);
        EXPECT_EQ(r.ContentType, "application/json; charset=utf-8");
    }
    struct {
        const char* Url;
        const char* Body;
    } const notFound[] = {
        {"/test/", R"({"success":false,"message":"Not Found: /test/"})"},
        {"/A%C4%9F/ÜRÜN?q=1", R"({"success":false,"message":"Not Found: /a%c4%9f/ÜrÜn"})"},
        {"/a\"b\\", R"({"success":false,"message":"Not Found: /a\"b\\"})"},
        {"/sync/productsx", R"({"success":false,"message":"Not Found: /sync/productsx"})"},
    };
    for (const auto& c : notFound) {
        const auto r = Call(server, "GET", c.Url);
        EXPECT_EQ(r.Status, 404) << c.Url;
        EXPECT_EQ(r.Body, c.Body);
        EXPECT_EQ(r.Headers, kCors);
    }
}

TEST(HttpRouting, TestAnswerShape) {
    TVelmarHttpServer server;
    server.Configure(nullptr, 3001);
    const auto r = Call(server, "GET", "/test");
    const auto v = boost::json::parse(r.Body).as_object();
    std::vector<std::string> keys;
    for (const auto& m : v)
        keys.emplace_back(m.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"success", "message", "version", "http_port", "tcp_port", "database",
                                              "tcp_clients", "timestamp"}));
    EXPECT_EQ(v.at("database").as_int64(), 0);
    EXPECT_EQ(v.at("tcp_port").as_int64(), GetConfigManager().Config().Server.TcpPort);
    const std::string stamp(v.at("timestamp").as_string());
    EXPECT_EQ(stamp.size(), 23u) << stamp;
    EXPECT_EQ(stamp[10], 'T');
    EXPECT_EQ(stamp[19], '.');
}

TEST(HttpRouting, StatusAndClientsAnswers) {
    TVelmarHttpServer server;
    server.Configure(nullptr, 3001);
    const std::string tcp = std::to_string(GetConfigManager().Config().Server.TcpPort);
    EXPECT_EQ(Call(server, "GET", "/status").Body,
              "{\"success\":true,\"http\":{\"running\":true,\"port\":3001},\"tcpsocket\":{\"running\":false,\"port\":" +
                  tcp + ",\"clients\":0,\"mobiles\":0,\"pcs\":0,\"webs\":0,\"electrons\":0}}");
    EXPECT_EQ(Call(server, "POST", "/clients").Body, "{\"success\":true,\"clients\":[]}");
}

TEST(HttpRouting, MethodChecksComeFirstAndCountLetterCase) {
    TVelmarHttpServer server;
    auto r = Call(server, "GET", "/broadcast");
    EXPECT_EQ(r.Status, 405);
    EXPECT_EQ(r.Body, R"({"success":false,"message":"Method Not Allowed - Use POST"})");
    for (const char* path : {"/sync/urunler/gonder", "/sync/cariler/gonder", "/sync/satislar/gonder",
                             "/sync/stoksayim/gonder", "/sync/sales", "/sync/stock-count"}) {
        for (const char* method : {"GET", "post", "PUT"}) {
            r = Call(server, method, path);
            EXPECT_EQ(r.Status, 405) << method << " " << path;
            EXPECT_EQ(r.Body, R"({"success":false,"message":"Method Not Allowed"})");
        }
    }
}

TEST(HttpRouting, BroadcastBodies) {
    TVelmarHttpServer server;
    auto r = Call(server, "POST", "/broadcast", "abc");
    EXPECT_EQ(r.Status, 400);
    EXPECT_EQ(r.Body, R"({"success":false,"message":"Invalid JSON"})");
    r = Call(server, "POST", "/broadcast", "[]");
    EXPECT_EQ(r.Status, 500);
    EXPECT_TRUE(boost::json::parse(r.Body).as_object().at("success") == false);
    r = Call(server, "POST", "/broadcast", R"({"type":"duyuru"})");
    EXPECT_EQ(r.Status, 200);
    EXPECT_EQ(r.Body, R"({"success":true,"message":"Broadcast sent","type":"duyuru","clients":0})");
    r = Call(server, "POST", "/broadcast", R"({"data":{"a":1}})");
    EXPECT_EQ(r.Body, R"({"success":true,"message":"Broadcast sent","type":"message","clients":0})");
}

TEST(HttpRouting, GetQueryParamFindsTheFirstNameAnywhere) {
    struct {
        const char* Url;
        const char* Name;
        const char* Value;
    } const cases[] = {
        {"/sync/products?page=2&limit=10", "page", "2"},
        {"/sync/products?page=2&limit=10", "limit", "10"},
        {"/sync/products?xpage=3", "page", "3"},
        {"/sync/products?limit=abc", "limit", "abc"},
        {"/sync/products?page", "page", ""},
        {"/sync/products?Page=4", "page", ""},
        {"/sync/products?page=%31&page=2", "page", "%31"},
        {"/sync/products?limit=", "limit", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TVelmarHttpServer::GetQueryParam(c.Url, c.Name), c.Value) << c.Url << " " << c.Name;
}

// ---- over real sockets ----

class HttpServerLive : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // 2,000 idle connections need more descriptors than the usual soft limit.
        rlimit lim{};
        getrlimit(RLIMIT_NOFILE, &lim);
        lim.rlim_cur = std::min<rlim_t>(lim.rlim_max, 16384);
        setrlimit(RLIMIT_NOFILE, &lim);
    }
    TVelmarHttpServer server;
    unsigned short port = 0;
    void SetUp() override {
        port = FreeLoopbackPort();
        server.Configure(nullptr, port);
        server.Start();
    }
};

TEST_F(HttpServerLive, StartStopAreIdempotentAndLogged) {
    EXPECT_TRUE(server.Running());
    server.Start();
    EXPECT_TRUE(LogText().find("[OK] HTTP Server baslatildi - Port: " + std::to_string(port) + "\r\n") !=
                std::string::npos);
    server.Stop();
    server.Stop();
    EXPECT_FALSE(server.Running());
    EXPECT_TRUE(LogText().find("[INFO] HTTP Server durduruldu\r\n") != std::string::npos);
    EXPECT_THROW(THttpTestClient{port}, boost::system::system_error) << "nothing listens after Stop";
    server.Start();
    EXPECT_EQ(THttpTestClient(port).Request("GET", "/test").Status, 200) << "started again";
}

TEST_F(HttpServerLive, TakenPortFailsTheStartWithItsLogLine) {
    TVelmarHttpServer second;
    second.Configure(nullptr, port);
    EXPECT_THROW(second.Start(), std::runtime_error);
    EXPECT_FALSE(second.Running());
    EXPECT_TRUE(LogText().find("[ERROR] HTTP Server baslatilamadi: Address already in use\r\n") != std::string::npos);
}

TEST_F(HttpServerLive, KeepAliveCarriesManyRequestsWithCorsHeaders) {
    THttpTestClient client(port);
    for (int i = 0; i < 20; ++i) {
        const auto a = client.Request(i % 2 ? "GET" : "OPTIONS", "/status");
        ASSERT_EQ(a.Status, 200);
        EXPECT_EQ(a.Headers["Access-Control-Allow-Origin"], "*");
        EXPECT_EQ(a.Headers["Access-Control-Allow-Methods"], "GET, POST, OPTIONS");
        EXPECT_EQ(a.Headers["Access-Control-Allow-Headers"], "Content-Type");
        EXPECT_EQ(a.Body.empty(), i % 2 == 0);
    }
}

TEST_F(HttpServerLive, BadInputIsAnsweredAndEveryoneElseKeepsBeingServed) {
    THttpTestClient bystander(port);
    ASSERT_EQ(bystander.Request("GET", "/test").Status, 200);

    std::string got = RawExchange(port, "THIS IS NOT HTTP\r\n\r\n");
    EXPECT_TRUE(got.starts_with("HTTP/1.1 400")) << got;
    EXPECT_NE(got.find("{\"success\":false,\"message\":\"Bad Request\"}"), std::string::npos) << got;

    got = RawExchange(port, "GET /test HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(64 * 1024, 'a') + "\r\n\r\n");
    EXPECT_TRUE(got.starts_with("HTTP/1.1 431")) << got.substr(0, 200);

    got = RawExchange(port, "POST /broadcast HTTP/1.1\r\nHost: x\r\nContent-Length: 200000000\r\n\r\n{");
    EXPECT_TRUE(got.starts_with("HTTP/1.1 413")) << got;
    EXPECT_NE(got.find("Access-Control-Allow-Origin: *"), std::string::npos);

    // The peer vanishes in the middle of a body.
    {
        boost::asio::io_context io;
        boost::asio::ip::tcp::socket s(io);
        s.connect({boost::asio::ip::address_v4::loopback(), port});
        const std::string part = "POST /broadcast HTTP/1.1\r\nHost: x\r\nContent-Length: 1000\r\n\r\n{\"type\":";
        boost::asio::write(s, boost::asio::buffer(part));
    }
    EXPECT_EQ(bystander.Request("GET", "/sync/products?limit=-1&page=99999999999").Status, 500);
    EXPECT_EQ(bystander.Request("GET", "/%2e%2e/%C3%BC?noequals").Status, 404);
    EXPECT_EQ(bystander.Request("GET", "/test").Status, 200);
}

TEST_F(HttpServerLive, TwoThousandSilentConnectionsBlockNobody) {
    boost::asio::io_context io;
    std::vector<boost::asio::ip::tcp::socket> idle;
    for (int i = 0; i < 2000; ++i) {
        idle.emplace_back(io);
        idle.back().connect({boost::asio::ip::address_v4::loopback(), port});
    }
    THttpTestClient client(port);
    for (int i = 0; i < 50; ++i)
        ASSERT_EQ(client.Request("GET", "/status").Status, 200);
    idle.clear();
    EXPECT_EQ(THttpTestClient(port).Request("GET", "/test").Status, 200);
}

// The transport runs at most WorkerThreads requests at once, and waiting ones are served afterwards.
TEST(HttpTransport, RunsUpTo32RequestsAtOnce) {
    std::mutex m;
    std::condition_variable cv;
    int inFlight = 0, peak = 0;
    bool release = false;
    THttpTransportSettings settings;
    THttpTransport transport(settings, [&](const THttpRequest&, THttpResponse& r) {
        std::unique_lock lock(m);
        peak = std::max(peak, ++inFlight);
        cv.notify_all();
        cv.wait(lock, [&] { return release; });
        --inFlight;
        r.Body = "ok";
        return 200;
    });
    transport.Start();
    std::vector<std::thread> clients;
    std::atomic<int> answered{0};
    for (int i = 0; i < 40; ++i)
        clients.emplace_back([&] {
            THttpTestClient c(transport.Port());
            if (c.Request("GET", "/").Body == "ok") ++answered;
        });
    {
        std::unique_lock lock(m);
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(60), [&] { return inFlight == 32; }));
        // Give the eight requests beyond the pool a moment to (wrongly) start.
        lock.unlock();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        lock.lock();
        EXPECT_EQ(peak, 32);
        release = true;
        cv.notify_all();
    }
    for (auto& t : clients)
        t.join();
    EXPECT_EQ(answered, 40);
    transport.Stop();
}

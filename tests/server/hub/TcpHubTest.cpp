// The TCP messaging hub over real loopback sockets: the messages it sends byte for byte, registration,
// ping, relay, the client list, broadcasts, dead and slow clients, start and stop, and its log lines.
#include "server/hub/uTcpSocket.h"
#include "shared/uJsonText.h"
#include "shared/uLogger.h"
#include "tests/server/hub/TcpTestClient.h"
#include "tests/support/LogCapture.h"

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <regex>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>

namespace velmar {
namespace {

using namespace std::chrono_literals;
using test::TcpTestClient;

const std::string kTime = R"("\d{4}-\d\d-\d\d \d\d:\d\d:\d\d")";

// The log writer's lines ("LEVEL message"), as the hub wrote them.
class LogCapture : public test::LogCapture {
public:
    std::vector<std::string> Errors() { return OfLevel("ERROR"); }
};

// The hub's clock stands at a known time and moves only when a test moves it.
const TDateTime kStart = EncodeDateTime({2025, 1, 10, 14, 5, 9, 0});

// Each test gets a hub already started on its own port, a clock that moves only when the test
// moves it, and a capture of every log line the hub writes.
class TcpHubTest : public ::testing::Test {
protected:
    LogCapture Log;
    // The hub's clock starts here, so the first connection's id is C1_140509: the connection
    // number, then the hours, minutes and seconds of the start time.
    TManualClock Clock{kStart};
    TVelmarTcpServer Hub{Clock}; // after the capture and the clock, so its Stop is still captured
    std::uint16_t Port = test::FreeTcpPort();

    void SetUp() override {
        // Start does not throw on failure; it logs and leaves the hub stopped, so this check is
        // what stops a test running against no server.
        Hub.Start(Port);
        ASSERT_TRUE(Hub.Running());
    }

    // A connected client whose connect "welcome" has been read; returns its identifier.
    std::unique_ptr<TcpTestClient> Connect(std::string* id = nullptr) {
        // The hub writes a welcome as soon as a client connects, so it is read first; otherwise it
        // would be taken for the answer to the test's first request.
        auto client = std::make_unique<TcpTestClient>(Port);
        // at() throws when a member is missing, so a welcome without data.clientId fails the test
        // here and not later.
        const auto welcome = boost::json::parse(client->ReadJson());
        if (id) *id = welcome.at("data").at("clientId").as_string().c_str();
        return client;
    }
    // Connected, opened and registered; the registered "welcome" has been read.
    std::unique_ptr<TcpTestClient> Registered(const std::string& deviceName, std::string* id = nullptr) {
        auto client = Connect(id);
        // The opening exchange comes before registering: the socket layer drops application frames
        // that arrive before it, and the register message would be lost.
        client->Open();
        // JsonQuote escapes the name, so a name holding quotes (as in the relay test) still makes
        // valid JSON.
        client->SendJson(R"({"type":"register","data":{"deviceName":)" + JsonQuote(deviceName) +
                         R"(,"platform":"android","clientType":"mobile"}})");
        client->ReadJson();
        return client;
    }
    // Waits until the hub has logged the client's departure.
    bool WaitForLeaving(const std::string& id) { return !Log.WaitForPrefix("INFO Client AYRILDI: " + id).empty(); }
};

// as_string throws when the value is not a string, so a member of the wrong kind fails the test.
std::string Str(const boost::json::value& value) {
    return std::string(value.as_string());
}

// regex_match must match the whole text, so patterns escape every brace, bracket and dot, and the
// time is matched through kTime.
void ExpectMatches(const std::string& text, const std::string& pattern) {
    EXPECT_TRUE(std::regex_match(text, std::regex(pattern))) << text << "\n  does not match\n" << pattern;
}

// A client that has not registered is still listed: its name reads Bekliyor..., its platform -,
// its type unknown, and both connectedAt and lastPing are the clock's start time.
TEST_F(TcpHubTest, WelcomeOnConnectAndTheUnregisteredClientInTheList) {
    TcpTestClient client(Port);
    const std::string welcome = client.ReadJson();
    EXPECT_EQ(welcome, R"({"type":"welcome","data":{"clientId":"C1_140509","status":"connected","clients":1},)"
                       R"("time":"2025-01-10 14:05:09"})");
    const std::string id = boost::json::parse(welcome).at("data").at("clientId").as_string().c_str();

    EXPECT_EQ(Hub.GetClientsJson(), R"([{"id":"C1_140509","ip":"127.0.0.1","deviceName":"Bekliyor...","platform":"-",)"
                                    R"("clientType":"unknown","connectedAt":"2025-01-10 14:05:09",)"
                                    R"("lastPing":"2025-01-10 14:05:09"}])");
    EXPECT_EQ(Hub.GetClientList(), Hub.GetClientsJson());
    EXPECT_TRUE(Log.Contains("INFO Client BAGLANDI: " + id + " IP=127.0.0.1"));
    EXPECT_TRUE(Log.Contains("INFO Toplam client: 1"));
}

// The list lowercases a known client type and turns any other into unknown, while the log keeps
// the type as sent. Line breaks in the log are written as the UTF-8 replacement character. Data
// that is not an object, or a name that is not text, is refused: an error is logged and the list
// entry stays unchanged.
TEST_F(TcpHubTest, Registration) {
    const struct {
        const char* name;
        std::string message;
        bool answered;
        std::string deviceName, platform, clientType, logTail;
    } cases[] = {
        {"capital M",
         R"({"type":"register","data":{"deviceName":"Kasa 1","platform":"android","clientType":"Mobile"}})", true,
         "Kasa 1", "android", "mobile", " = Kasa 1 (mobile)"},
        {"without data", R"({"type":"register"})", true, "Unknown", "", "unknown", " = Unknown (unknown)"},
        {"null members", R"({"type":"register","data":{"deviceName":null,"clientType":"ELECTRON"}})", true, "Unknown",
         "", "electron", " = Unknown (electron)"},
        {"unknown type", R"({"type":"register","data":{"deviceName":"X","clientType":"tablet"}})", true, "X", "",
         "unknown", " = X (tablet)"},
        {"line breaks in the name", R"({"type":"register","data":{"deviceName":"K\n[ERROR] x","clientType":"pc\r"}})",
         true, "K\n[ERROR] x", "", "unknown", " = K\xEF\xBF\xBD[ERROR] x (pc\xEF\xBF\xBD)"},
        {"data as a string", R"({"type":"register","data":"Kasa"})", false, "Bekliyor...", "-", "unknown", ""},
        {"name not a text", R"({"type":"register","data":{"deviceName":5}})", false, "Bekliyor...", "-", "unknown", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The log collects lines across iterations, so the count before this case is kept and only
        // new errors are judged.
        const std::size_t errorsBefore = Log.Errors().size();
        std::string id;
        auto client = Connect(&id);
        client->Open();
        client->SendJson(c.message);
        // The ping acts as a barrier: replies come in order, so the first one is the welcome when
        // registration was answered, and the pong when it was not.
        client->SendJson(R"({"type":"ping"})"); // whatever came before is answered before the pong
        const auto reply = boost::json::parse(client->ReadJson());
        if (c.answered) {
            EXPECT_EQ(Str(reply.at("type")), "welcome");
            EXPECT_EQ(boost::json::serialize(reply.at("data")), R"({"clientId":")" + id +
                                                                    R"(","registered":true,"deviceName":)" +
                                                                    JsonQuote(c.deviceName) + R"(,"clients":1})");
            EXPECT_TRUE(Log.Contains("INFO Client KAYIT: " + id + c.logTail));
            client->ReadJson(); // the pong
        } else {
            EXPECT_EQ(Str(reply.at("type")), "pong");
            // Logged before the pong was sent.
            const auto errors = Log.Errors();
            ASSERT_EQ(errors.size(), errorsBefore + 1);
            EXPECT_EQ(errors.back().rfind("ERROR Mesaj isleme hatasi: ", 0), 0u) << errors.back();
        }
        const auto list = boost::json::parse(Hub.GetClientsJson()).as_array();
        ASSERT_EQ(list.size(), 1u);
        EXPECT_EQ(Str(list[0].at("deviceName")), c.deviceName);
        EXPECT_EQ(Str(list[0].at("platform")), c.platform);
        EXPECT_EQ(Str(list[0].at("clientType")), c.clientType);
        // The client is dropped and its departure awaited, so the next case's list holds exactly
        // one entry.
        client.reset();
        ASSERT_TRUE(WaitForLeaving(id));
    }
}

// Mobile is lowercased and counts as mobile, so there are two. other fits no count, and the client
// that never registers counts only in the total. That makes 2 + 1 + 1 + 1 for the typed counts,
// and 7 in all.
TEST_F(TcpHubTest, CountsByClientType) {
    std::vector<std::unique_ptr<TcpTestClient>> clients;
    for (const char* type : {"mobile", "Mobile", "pc", "web", "electron", "other"}) {
        clients.push_back(Connect());
        clients.back()->Open();
        clients.back()->SendJson(std::string(R"({"type":"register","data":{"clientType":")") + type + "\"}}");
        // Reading the welcome proves the registration was handled before the counts are read.
        clients.back()->ReadJson();
    }
    clients.push_back(Connect()); // never registers
    EXPECT_EQ(Hub.GetClientCount(), 7);
    EXPECT_EQ(Hub.GetMobileCount(), 2);
    EXPECT_EQ(Hub.GetPCCount(), 1);
    EXPECT_EQ(Hub.GetWebCount(), 1);
    EXPECT_EQ(Hub.GetElectronCount(), 1);
    // The list names them in connection order.
    const auto list = boost::json::parse(Hub.GetClientsJson()).as_array();
    ASSERT_EQ(list.size(), 7u);
    for (std::size_t i = 0; i < list.size(); ++i)
        EXPECT_EQ(Str(list[i].at("id")).rfind("C" + std::to_string(i + 1) + "_", 0), 0u);
}

// The clock moves 71 seconds, so 14:05:09 becomes 14:06:20 in both the pong's data and its time.
// The hub does not answer Ping, so the first reply read must be the pong.
TEST_F(TcpHubTest, PingIsAnsweredOnlyWhenWrittenExactly) {
    auto client = Connect();
    client->Open();
    Clock.Advance(std::chrono::seconds(71));
    client->SendJson(R"({"type":"Ping"})"); // not a type the hub handles: an answer would come first
    client->SendJson(R"({"type":"ping","data":null})");
    EXPECT_EQ(client->ReadJson(),
              R"({"type":"pong","data":{"time":"2025-01-10 14:06:20"},"time":"2025-01-10 14:06:20"})");
    // An unhandled type logs no error either.
    EXPECT_TRUE(Log.Errors().empty());
}

// Each message sets lastPing at the clock time of its arrival. The Ping at +5 s sets it, then the
// messages at +10 s set it again, so it ends at 14:05:19 while connectedAt stays at the start.
TEST_F(TcpHubTest, AMessageOfAnUnhandledTypeStillUpdatesLastPing) {
    auto client = Connect();
    client->Open();
    Clock.Advance(std::chrono::seconds(5));
    client->SendJson(R"({"type":"Ping"})");
    client->SendJson(R"({"type":"ping"})"); // answered after the first was handled
    client->ReadJson();
    Clock.Advance(std::chrono::seconds(5)); // the ping itself counts as well, at its own time
    client->SendJson(R"({"type":"Ping"})");
    client->SendJson(R"({"type":"ping"})");
    client->ReadJson();
    const auto entry = boost::json::parse(Hub.GetClientsJson()).as_array().at(0);
    EXPECT_EQ(Str(entry.at("connectedAt")), "2025-01-10 14:05:09");
    EXPECT_EQ(Str(entry.at("lastPing")), "2025-01-10 14:05:19");
}

TEST_F(TcpHubTest, MessageIsRelayedToEveryOtherClientWithTurkishLettersEscapedAndNumbersAsSent) {
    std::string senderId;
    auto sender = Registered("Kasa \"Ön\"", &senderId);
    auto other1 = Registered("Tablet");
    auto other2 = Connect(); // not opened, not registered: still receives broadcasts
    sender->SendJson(
        R"({"type":"message","data":{"text":"Çağrı 5 ₺","n":[1,2.50,12.0,12345678901234567890123,true,null]}})");
    for (TcpTestClient* receiver : {other1.get(), other2.get()}) {
        ExpectMatches(receiver->ReadJson(),
                      R"(\{"type":"broadcast","data":\{"from":")" + senderId +
                          R"(","fromDevice":"Kasa \\"Ön\\"","message":\{"text":"\\u00c7a\\u011fr\\u0131 5 \\u20ba",)"
                          R"("n":\[1,2\.50,12\.0,12345678901234567890123,true,null\]\}\},"time":)" +
                          kTime + R"(\})");
    }
    // If the sender got its own message back, it would arrive before the pong and this check would
    // see a broadcast.
    sender->SendJson(R"({"type":"ping"})"); // its own message would arrive before the pong
    EXPECT_EQ(Str(boost::json::parse(sender->ReadJson()).at("type")), "pong") << "the sender got its own message back";
    // The client list stays valid JSON with the quote and escapes the letters.
    const std::string list = Hub.GetClientsJson();
    EXPECT_NE(list.find(R"("deviceName":"Kasa \"\u00d6n\"")"), std::string::npos) << list;
    EXPECT_NO_THROW(boost::json::parse(list));
}

// With no other client, the relay sends nothing and logs no error.
TEST_F(TcpHubTest, MessageFromTheOnlyClientReachesNobodyWithoutError) {
    auto client = Registered("Yalnız");
    client->SendJson(R"({"type":"message","data":{"x":1}})");
    client->SendJson(R"({"type":"ping"})");
    EXPECT_EQ(Str(boost::json::parse(client->ReadJson()).at("type")), "pong");
    EXPECT_TRUE(Log.Errors().empty());
}

TEST_F(TcpHubTest, InvalidMessagesAreLoggedAndTheClientStays) {
    auto client = Registered("Kasa");
    // The logged raw data is its first 50 characters: the brace, the line break (replaced by
    // U+FFFD), then 48 x.
    const std::string invalid = "{\n" + std::string(198, 'x'); // 200 characters, not JSON, a line break
    client->SendJson(invalid);
    client->SendJson("[1,2]");
    client->SendJson(R"({"type":7})");
    client->SendJson(R"({"type":"ping"})");
    EXPECT_EQ(Str(boost::json::parse(client->ReadJson()).at("type")), "pong"); // nothing else answered
    const auto errors = Log.Errors();
    ASSERT_EQ(errors.size(), 3u);
    // The first 50 characters, the line break replaced so the log keeps one line per entry.
    EXPECT_EQ(errors[0], "ERROR JSON parse hatasi - RawData: {\xEF\xBF\xBD" + std::string(48, 'x'));
    // Valid JSON that is not an object, or whose type is not a string, is a processing error, not
    // a parse error.
    EXPECT_EQ(errors[1].rfind("ERROR Mesaj isleme hatasi: ", 0), 0u);
    EXPECT_EQ(errors[2].rfind("ERROR Mesaj isleme hatasi: ", 0), 0u);
    // None of the three invalid messages costs the client its place.
    EXPECT_EQ(Hub.GetClientCount(), 1);
}

// A first byte that does not start a frame is reported through the hub's socket error log with
// code -1.
TEST_F(TcpHubTest, FramingErrorsAreLoggedAsSocketErrors) {
    auto client = Connect();
    client->SendRaw("\x01junk");
    EXPECT_EQ(Log.WaitForPrefix("ERROR Socket hatasi"),
              "ERROR Socket hatasi: Tampon okumada hata (İçerik ident char ile başlamıyor) (Code: -1)");
}

// Every helper reaches both the registered client and the one that only connected, in call order.
// An empty sale text becomes {}, and the product and SendToAll data are embedded as given. The
// sync status has its quotes escaped, but its Turkish letters are left as they are.
TEST_F(TcpHubTest, BroadcastsReachEveryClient) {
    auto a = Registered("A");
    auto b = Connect();
    Hub.BroadcastSale(42, "");
    Hub.BroadcastStockUpdate(7, 12.5);
    Hub.BroadcastSync("urunler", "Başarılı \"tamam\"");
    Hub.BroadcastProduct(9, R"({"ad":"Çay"})");
    Hub.SendToAll("duyuru", R"({"metin":"merhaba"})");
    const std::string expected[] = {
        R"("type":"sale","data":\{"saleId":42,"sale":\{\}\})",
        R"("type":"stock","data":\{"productId":7,"stock":12\.5\})",
        R"("type":"sync","data":\{"syncType":"urunler","status":"Başarılı \\"tamam\\""\})",
        R"("type":"product","data":\{"productId":9,"product":\{"ad":"Çay"\}\})",
        R"("type":"duyuru","data":\{"metin":"merhaba"\})",
    };
    for (TcpTestClient* client : {a.get(), b.get()})
        for (const std::string& body : expected)
            ExpectMatches(client->ReadJson(), R"(\{)" + body + R"(,"time":)" + kTime + R"(\})");
}

// The slow client reads its welcome and then nothing more, while the normal client reads every
// broadcast, so only the slow one's queue can grow until the hub drops it.
TEST_F(TcpHubTest, SlowReaderIsCutOffWhileANormalClientKeepsReceiving) {
    std::string slowId;
    auto slow = std::make_unique<TcpTestClient>(Port, 4096); // reads nothing from here on
    slowId = Str(boost::json::parse(slow->ReadJson()).at("data").at("clientId"));
    auto normal = Connect();
    const std::string data = R"({"blob":")" + std::string(512 * 1024, 'x') + R"("})";
    int sent = 0;
    // The loop ends once the hub holds one client. At most 100 broadcasts of 512 KiB each, about
    // 50 MiB, are sent before the test gives up.
    for (; sent < 100 && Hub.GetClientCount() == 2; ++sent) {
        Hub.SendToAll("yuk", data);
        const auto message = normal->Read(); // the normal client keeps up with every broadcast
        ASSERT_TRUE(message) << "broadcast " << sent << " did not reach the normal client";
        ASSERT_EQ(message->Data.rfind(R"({"type":"yuk","data":{"blob":")", 0), 0u);
    }
    EXPECT_EQ(Hub.GetClientCount(), 1) << "the slow client was never removed after " << sent << " broadcasts";
    EXPECT_TRUE(Log.Contains("INFO Dead client silindi: " + slowId));
    EXPECT_TRUE(slow->WaitClosed(10s));
    // The survivor still receives.
    Hub.SendToAll("son", "{}");
    EXPECT_EQ(Str(boost::json::parse(normal->ReadJson()).at("type")), "son");
}

// Closing the client's side is enough for the hub to remove it and log the remaining count.
TEST_F(TcpHubTest, DisconnectRemovesTheClient) {
    std::string id;
    auto client = Connect(&id);
    client.reset();
    ASSERT_TRUE(WaitForLeaving(id));
    EXPECT_EQ(Hub.GetClientCount(), 0);
    EXPECT_TRUE(Log.Contains("INFO Kalan client: 0"));
}

// Stop closes the clients and empties the list. Later broadcasts and a second Stop do nothing.
// Numbering goes on after a restart: one hour later the next id is C2_150509.
TEST_F(TcpHubTest, StopClosesEverythingAndNumberingGoesOnAfterRestart) {
    std::string id;
    auto client = Connect(&id);
    EXPECT_EQ(id.rfind("C1_", 0), 0u);
    Hub.Stop();
    EXPECT_FALSE(Hub.Running());
    EXPECT_TRUE(Log.Contains("INFO TCP Server DURDURULDU"));
    EXPECT_TRUE(client->WaitClosed());
    EXPECT_EQ(Hub.GetClientCount(), 0);
    EXPECT_EQ(Hub.GetClientsJson(), "[]");
    Hub.SendToAll("duyuru", "{}"); // stopped: nothing, no failure
    Hub.BroadcastSale(1, "{}");
    Hub.Stop(); // a second stop does nothing

    Hub.Start(Port);
    ASSERT_TRUE(Hub.Running());
    Clock.Advance(std::chrono::hours(1));
    auto again = Connect(&id);
    EXPECT_EQ(id, "C2_150509");
    EXPECT_TRUE(Log.Contains("OK TCP Server BASLATILDI! Port: " + std::to_string(Port)));
}

// A program started by the service may still hold a copy of a connection's descriptor; the client must
// see the connection end all the same when the hub drops it.
TEST_F(TcpHubTest, ClientsSeeTheEndWhileAnotherProcessHoldsTheConnection) {
    auto slow = Connect();
    auto kept = Connect();
    // A plain spawn, as any library might do it: every descriptor without close-on-exec goes along.
    pid_t child = 0;
    // posix_spawnp takes non-const char pointers, so the arguments live in writable arrays.
    char sleepName[] = "sleep", seconds[] = "30";
    char* argv[] = {sleepName, seconds, nullptr};
    ASSERT_EQ(::posix_spawnp(&child, "sleep", nullptr, nullptr, argv, environ), 0);
    // The deleter kills and reaps the child even when an assertion returns early, so no sleeping
    // process outlives the test.
    const std::unique_ptr<pid_t, void (*)(pid_t*)> reaper(&child, [](pid_t* pid) {
        ::kill(*pid, SIGKILL);
        ::waitpid(*pid, nullptr, 0);
    });
    Hub.Stop();
    EXPECT_TRUE(slow->WaitClosed()) << "the client saw no end of the connection";
    EXPECT_TRUE(kept->WaitClosed()) << "the client saw no end of the connection";
    // WNOHANG gives 0 only while the child still runs, which shows it was alive, holding its
    // copies, when the clients saw the end.
    EXPECT_EQ(::waitpid(child, nullptr, WNOHANG), 0) << "the other process was gone too soon to hold anything";
}

TEST(TcpHubStart, PortsThatCannotBeOpenedAreLoggedAndLeaveTheHubStopped) {
    LogCapture log;
    // This hub keeps the port busy, so the first case finds it taken.
    TVelmarTcpServer first;
    const std::uint16_t port = test::FreeTcpPort();
    first.Start(port);
    ASSERT_TRUE(first.Running());
    const struct {
        int port;
        std::string error;
    } cases[] = {
        {port, "Bağlantı noktası zaten kullanımda"},
        {0, "Bağlantı noktası belirtilmedi"},
        {70000, "Geçersiz bağlantı noktası: 70000"}, // not silently opened as 70000 mod 65536
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.port);
        TVelmarTcpServer hub;
        hub.Start(c.port);
        EXPECT_FALSE(hub.Running());
        // Port reports the requested value even when Start failed.
        EXPECT_EQ(hub.Port(), c.port);
        EXPECT_TRUE(log.Contains("INFO TCP Server baslatiliyor... Port: " + std::to_string(c.port)));
        EXPECT_TRUE(log.Contains("ERROR TCP Server baslatma hatasi: " + c.error));
        hub.SendToAll("x", "{}"); // stopped: nothing, no failure
    }
}

// Eight threads ask for the shared hub at once; all must get the same address, and it is not
// running until someone starts it.
TEST(TcpHubInstance, OneHubPerProcessEvenUnderConcurrentFirstCalls) {
    std::vector<TVelmarTcpServer*> seen(8);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&seen, i] { seen[i] = &GetTcpServer(); });
    for (auto& t : threads)
        t.join();
    for (auto* hub : seen)
        EXPECT_EQ(hub, seen[0]);
    EXPECT_FALSE(seen[0]->Running());
}

} // namespace
} // namespace velmar

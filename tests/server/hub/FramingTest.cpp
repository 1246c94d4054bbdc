// The socket layer and its framing, over real loopback sockets: how byte streams are cut into frames,
// which failures are reported and how, the opening exchange, and the send queue.
#include "server/hub/uSocketServer.h"
#include "tests/server/hub/TcpTestClient.h"
#include "tests/server/hub/TestWire.h"

#include <gtest/gtest.h>

#include <thread>

namespace velmar {
namespace {

using namespace std::chrono_literals;
using test::TcpTestClient;

class FramingTest : public ::testing::Test {
private:
    std::mutex FLastMutex;
    TSocketHandle FLast;

protected:
    test::LineRecorder Events; // what the server reported, one line per event
    TSocketServer Server;      // after what its handlers use, so it closes first
    std::uint16_t Port = test::FreeTcpPort();

    void SetUp() override {
        Server.OnClientConnect = [this](TSocketServer&, const TSocketHandle& c) {
            std::lock_guard lock(FLastMutex);
            FLast = c;
            Events.Add("connect");
        };
        Server.OnClientDisconnect = [this](TSocketServer&, const TSocketHandle&) { Events.Add("disconnect"); };
        Server.OnClientRead = [this](TSocketServer&, const TSocketHandle&, char32_t command, const std::string& data) {
            std::string line = "read ";
            AppendUtf8(line, command);
            Events.Add(line + " " + data);
        };
        Server.OnClientError = [this](TSocketServer&, const TSocketHandle&, TSocketErrorKind kind, int code,
                                      const std::string& text) {
            Events.Add("error " + std::to_string(kind) + " " + std::to_string(code) + " " + text);
        };
        Server.SetPort(Port);
        Server.Open();
    }

    // A client that has done the opening exchange.
    std::unique_ptr<TcpTestClient> OpenedClient() {
        auto client = std::make_unique<TcpTestClient>(Port);
        client->Open();
        return client;
    }
    TSocketHandle LastConnection() {
        std::lock_guard lock(FLastMutex);
        return FLast;
    }
    // Waits for `count` events after the first `skip` ones.
    std::vector<std::string> EventsAfter(std::size_t skip, std::size_t count) {
        auto lines = Events.WaitFor(skip + count);
        return std::vector<std::string>(lines.begin() + std::ptrdiff_t(std::min(skip, lines.size())), lines.end());
    }
};

std::string Frame(std::string_view data) {
    return test::WireFrame(kKindApplication, U'J', data);
}

std::string Header(std::int32_t length) {
    return test::WireHeader(length);
}

const std::string kErrorPrefix = "error " + std::to_string(ekReceive) + " -1 Tampon okumada hata (";

TEST(FrameBytes, LayoutToTheByte) {
    EXPECT_EQ(BuildFrame(kKindApplication, kCommandJson, "{}"), std::string("\x02\x04\x00\x00\x00\x10J{}", 9));
    EXPECT_EQ(BuildFrame(kKindApplication, U'ş', "çğü"), test::WireFrame(kKindApplication, U'ş', "çğü"));
    // Empty data: the two-byte payload of kind and command.
    EXPECT_EQ(BuildFrame(kKindControl, kCommandAccepted, ""), std::string("\x02\x02\x00\x00\x00\x05"
                                                                          "A",
                                                                          7));
    // The length counts UTF-8 bytes: ğ is two.
    EXPECT_EQ(BuildFrame(kKindApplication, kCommandJson, "ğ"), std::string("\x02\x04\x00\x00\x00\x10Jğ", 9));
    // Little-endian length beyond one byte.
    const std::string big = BuildFrame(kKindApplication, kCommandJson, std::string(300, 'x'));
    EXPECT_EQ(big.substr(0, 5), std::string("\x02\x2E\x01\x00\x00", 5));
}

// The receive algorithm alone, over byte streams cut into chunks: what each stream yields, which failure
// it reports, and what stays buffered for the next chunk.
TEST(FrameReader, CutsByteStreamsIntoPayloads) {
    using test::WireFrame;
    using test::WireHeader;
    const std::string a = WireFrame("\x10J{\"a\":1}"), b = WireFrame("\x10Jçğ"), c = WireFrame("\x05L");
    const struct {
        const char* Name;
        std::vector<std::string> Chunks;
        std::vector<std::string> Payloads; // over all chunks, in order
        std::vector<std::string> Failures; // over all chunks, in order
        std::size_t Buffered;              // after the last chunk
    } cases[] = {
        {"whole frame", {a}, {"\x10J{\"a\":1}"}, {}, 0},
        {"several in one chunk", {a + b + c}, {"\x10J{\"a\":1}", "\x10Jçğ", "\x05L"}, {}, 0},
        {"two and the start of a third", {a + b + c.substr(0, 6)}, {"\x10J{\"a\":1}", "\x10Jçğ"}, {}, 6},
        {"third completed later", {a + b + c.substr(0, 6), c.substr(6)}, {"\x10J{\"a\":1}", "\x10Jçğ", "\x05L"}, {}, 0},
        {"header only", {WireHeader(10)}, {}, {}, 5},
        {"truncated payload", {a.substr(0, a.size() - 1)}, {}, {}, a.size() - 1},
        {"fewer than five bytes", {"\x02\x01"}, {}, {}, 2},
        {"bad start byte", {"\x01" + a}, {}, {kErrNoMarker}, 0},
        {"bad start byte after a frame", {a + "zzzzz" + b}, {"\x10J{\"a\":1}"}, {kErrNoMarker}, 0},
        {"four junk bytes wait, the fifth fails", {a + "zzzz", "z"}, {"\x10J{\"a\":1}"}, {kErrNoMarker}, 0},
        {"length zero", {WireHeader(0) + "\x10J"}, {}, {kErrBadLength}, 0},
        {"negative length", {WireHeader(-1)}, {}, {kErrBadLength}, 0},
        {"length over 16 MiB", {WireHeader(16 * 1024 * 1024 + 1)}, {}, {kErrBadLength}, 0},
        {"16 MiB exactly waits for its bytes", {WireHeader(16 * 1024 * 1024) + "\x10J"}, {}, {}, 7},
        {"a failure after a frame completed across chunks",
         {a.substr(0, 7), a.substr(7) + "zzzzz"},
         {"\x10J{\"a\":1}"},
         {kErrNoMarker},
         0},
        {"the stream goes on after a failure", {"\x01zzzz", b}, {"\x10Jçğ"}, {kErrNoMarker}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TFrameReader reader;
        TFrameReader::TResult result;
        std::vector<std::string> payloads, failures;
        for (const std::string& chunk : c.Chunks) {
            reader.Feed(chunk, result);
            payloads.insert(payloads.end(), result.Payloads.begin(), result.Payloads.end());
            if (!result.Failure.empty()) failures.push_back(result.Failure);
        }
        EXPECT_EQ(payloads, c.Payloads);
        EXPECT_EQ(failures, c.Failures);
        EXPECT_EQ(reader.Buffered(), c.Buffered);
    }

    // The same three frames split at every byte, and fed one byte at a time: always the same payloads.
    const std::string stream = a + b + c;
    const std::vector<std::string> expected{"\x10J{\"a\":1}", "\x10Jçğ", "\x05L"};
    for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
        TFrameReader reader;
        TFrameReader::TResult result;
        std::vector<std::string> payloads;
        for (const std::string_view chunk :
             {std::string_view(stream).substr(0, cut), std::string_view(stream).substr(cut)}) {
            reader.Feed(chunk, result);
            EXPECT_EQ(result.Failure, "") << "cut at " << cut;
            payloads.insert(payloads.end(), result.Payloads.begin(), result.Payloads.end());
        }
        EXPECT_EQ(payloads, expected) << "cut at " << cut;
    }
    TFrameReader reader;
    TFrameReader::TResult result;
    std::vector<std::string> payloads;
    for (std::size_t i = 0; i < stream.size(); ++i) {
        reader.Feed(stream.substr(i, 1), result);
        payloads.insert(payloads.end(), result.Payloads.begin(), result.Payloads.end());
        // Nothing comes out before the last byte of a frame.
        const bool frameEnds = i + 1 == a.size() || i + 1 == a.size() + b.size() || i + 1 == stream.size();
        EXPECT_EQ(result.Payloads.size(), frameEnds ? 1u : 0u) << "byte " << i;
    }
    EXPECT_EQ(payloads, expected);
}

TEST_F(FramingTest, FrameArrivingByteByByteIsDeliveredOnce) {
    auto client = OpenedClient();
    for (const char byte : Frame("{\"a\":1}"))
        client->SendRaw(std::string(1, byte)); // one segment each (no Nagle delay on the test client)
    client->SendRaw(Frame("after"));
    // Delivered once, nothing reported, and the stream in step for the next frame.
    EXPECT_EQ(EventsAfter(1, 2), (std::vector<std::string>{"read J {\"a\":1}", "read J after"}));
    EXPECT_EQ(Events.Lines().size(), 3u);
}

TEST_F(FramingTest, TwoAndAHalfFramesInOneChunk) {
    auto client = OpenedClient();
    const std::string third = Frame("three");
    client->SendRaw(Frame("one") + Frame("two") + third.substr(0, 6));
    EXPECT_EQ(EventsAfter(1, 2), (std::vector<std::string>{"read J one", "read J two"}));
    client->SendRaw(third.substr(6));
    EXPECT_EQ(EventsAfter(1, 3), (std::vector<std::string>{"read J one", "read J two", "read J three"}));
}

TEST_F(FramingTest, JunkAfterAGoodFrame) {
    auto client = OpenedClient();
    // Fewer than five junk bytes: the frame is delivered, the junk waits for more.
    client->SendRaw(Frame("ok") + "zzzz");
    EXPECT_EQ(EventsAfter(1, 1), std::vector<std::string>{"read J ok"});
    // The fifth byte makes a header to judge: reported, buffer emptied, connection still usable. Had the
    // four bytes been judged early, the fifth would be left over and spoil the next frame.
    client->SendRaw("z");
    EXPECT_EQ(EventsAfter(2, 1), std::vector<std::string>{kErrorPrefix + "İçerik ident char ile başlamıyor)"});
    client->SendRaw(Frame("after"));
    EXPECT_EQ(EventsAfter(3, 1), std::vector<std::string>{"read J after"});

    // Five or more junk bytes behind a frame in the same chunk: the error is reported, then the frame
    // completed before it is still handed over.
    client->SendRaw(Frame("good") + "junk-junk");
    EXPECT_EQ(EventsAfter(4, 2),
              (std::vector<std::string>{kErrorPrefix + "İçerik ident char ile başlamıyor)", "read J good"}));
}

TEST_F(FramingTest, BadLengthsDiscardTheBufferAndKeepTheConnection) {
    auto client = OpenedClient();
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"zero", Header(0) + "\x10J"},
        {"negative", Header(-5) + "\x10J"},
        {"past the receive cap", Header(kMaxReceiveFrameLength + 1) + "\x10J"},
    };
    std::size_t seen = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        client->SendRaw(c.bytes);
        EXPECT_EQ(EventsAfter(seen, 1), std::vector<std::string>{kErrorPrefix + "Geçersiz mesaj boyutu)"});
        client->SendRaw(Frame(c.name));
        EXPECT_EQ(EventsAfter(seen + 1, 1), std::vector<std::string>{std::string("read J ") + c.name});
        seen += 2;
    }
}

TEST_F(FramingTest, BadPayloadsAreReportedAndSkipped) {
    auto client = OpenedClient();
    const struct {
        std::string payload;
        std::string failure;
    } cases[] = {
        {"\x10", "Mesaj bölümünün geçersiz boyutu"},
        {"ğ", "Mesaj bölümünün geçersiz boyutu"}, // two bytes, one character
        {"\x07J{}", "Geçersiz dahili komut"},
    };
    std::size_t seen = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.payload);
        client->SendRaw(Header(std::int32_t(c.payload.size())) + c.payload + Frame("next"));
        EXPECT_EQ(EventsAfter(seen, 2), (std::vector<std::string>{kErrorPrefix + c.failure + ")", "read J next"}));
        seen += 2;
    }
}

TEST_F(FramingTest, TurkishDataAndCommandsArriveWhole) {
    auto client = OpenedClient();
    client->SendRaw(test::WireFrame(kKindApplication, U'ş', "çğü"));
    EXPECT_EQ(EventsAfter(1, 1), std::vector<std::string>{"read ş çğü"});
}

TEST_F(FramingTest, ApplicationFramesBeforeTheOpeningAreDropped) {
    TcpTestClient client(Port);
    client.SendRaw(Frame("early"));
    client.SendFrame(kKindControl, U'X', ""); // other control commands are ignored
    client.Open();
    client.SendRaw(Frame("late"));
    EXPECT_EQ(Events.WaitFor(2), (std::vector<std::string>{"connect", "read J late"}));
    // A second "L" is answered again.
    client.Open();
}

TEST_F(FramingTest, SendReachesTheClientWithTheLengthInBytes) {
    TcpTestClient client(Port);
    Events.WaitFor(1);
    const TSocketHandle connection = LastConnection();
    ASSERT_TRUE(connection);
    EXPECT_FALSE(connection->Auth());
    EXPECT_EQ(connection->RemoteAddress(), "127.0.0.1");
    // The server may send before the opening exchange.
    Server.Send(connection, kCommandJson, "ğ");
    const auto payload = client.Read();
    ASSERT_TRUE(payload);
    EXPECT_EQ(payload->Kind, kKindApplication);
    EXPECT_EQ(payload->Data, "ğ");
}

TEST_F(FramingTest, FramesFromManyThreadsNeverInterleave) {
    TcpTestClient client(Port);
    Events.WaitFor(1);
    const TSocketHandle connection = LastConnection();
    constexpr int kThreads = 4, kFrames = 500;
    std::vector<std::thread> senders;
    for (int t = 0; t < kThreads; ++t)
        senders.emplace_back([&, t] {
            // Sizes vary so frames cross the boundaries of the socket's writes.
            for (int i = 0; i < kFrames; ++i)
                Server.Send(connection, kCommandJson,
                            std::to_string(t) + ":" + std::to_string(i) + ":" +
                                std::string(std::size_t(i % 97) * 40, 'x'));
        });
    for (auto& s : senders)
        s.join();
    std::vector<int> next(kThreads, 0);
    for (int n = 0; n < kThreads * kFrames; ++n) {
        const auto payload = client.Read();
        ASSERT_TRUE(payload) << "after " << n << " frames";
        const int t = std::stoi(payload->Data);
        const int i = std::stoi(payload->Data.substr(payload->Data.find(':') + 1));
        ASSERT_EQ(i, next[t]) << "frames of one sender out of order";
        ++next[t];
    }
}

TEST_F(FramingTest, PeerCloseRaisesDisconnectAndLaterSendsFail) {
    auto client = std::make_unique<TcpTestClient>(Port);
    Events.WaitFor(1);
    const TSocketHandle connection = LastConnection();
    client.reset();
    EXPECT_EQ(Events.WaitFor(2), (std::vector<std::string>{"connect", "disconnect"}));
    EXPECT_FALSE(connection->Connected());
    EXPECT_THROW(Server.Send(connection, kCommandJson, "{}"), TSocketError);
}

TEST_F(FramingTest, AClientThatStopsReadingIsCutOffAtTheQueueCap) {
    TcpTestClient client(Port, 4096);
    Events.WaitFor(1);
    const TSocketHandle connection = LastConnection();
    const std::string chunk(256 * 1024, 'x');
    // The kernel buffers take a few MiB; then the queue fills up to its cap and the send that overflows it
    // raises. The bound is generous: queue plus buffers, never unlimited.
    int sent = 0;
    bool raised = false;
    for (; sent < 200 && !raised; ++sent) {
        try {
            Server.Send(connection, kCommandJson, chunk);
        } catch (const TSocketError&) {
            raised = true;
        }
    }
    EXPECT_TRUE(raised) << "sent " << sent << " x 256 KiB without the cap being hit";
    const auto lines = Events.WaitFor(3);
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[1].rfind("error " + std::to_string(ekSend) + " -1 ", 0), 0u) << lines[1];
    EXPECT_EQ(lines[2], "disconnect");
    EXPECT_THROW(Server.Send(connection, kCommandJson, "{}"), TSocketError);
    EXPECT_TRUE(client.WaitClosed());
}

TEST_F(FramingTest, WritingToAPeerThatWentAwayFailsWithoutKillingTheProcess) {
    // No SIGPIPE handler is installed here: a write that raised the signal would end the test program.
    auto client = std::make_unique<TcpTestClient>(Port, 4096);
    Events.WaitFor(1);
    const TSocketHandle connection = LastConnection();
    Server.Send(connection, kCommandJson, std::string(1024 * 1024, 'x')); // a write still in progress
    client.reset();                                                       // unread data: the peer answers with a reset
    // The reset is seen by the read (a disconnect) or by the write (an error, then the disconnect).
    EXPECT_EQ(Events.WaitForPrefix("disconnect"), "disconnect");
    EXPECT_FALSE(connection->Connected());
    EXPECT_THROW(Server.Send(connection, kCommandJson, std::string(64 * 1024, 'y')), TSocketError);
}

TEST(SocketServerBudget, IncompleteFramesOverAllConnectionsAreCapped) {
    test::LineRecorder events;
    TSocketServer server;
    server.OnClientRead = [&](TSocketServer&, const TSocketHandle& c, char32_t, const std::string& data) {
        events.Add(std::to_string(c->Id()) + " read " + std::to_string(data.size()));
    };
    server.OnClientError = [&](TSocketServer&, const TSocketHandle& c, TSocketErrorKind, int, const std::string& text) {
        events.Add(std::to_string(c->Id()) + " error " + text);
    };
    server.SetReceiveBudget(1024 * 1024);
    server.SetPort(test::FreeTcpPort());
    server.Open();
    TcpTestClient first(server.Port()), second(server.Port());
    first.Open();
    second.Open();
    const std::string frame = test::WireFrame(kKindApplication, U'J', std::string(700000, 'x'));
    // Each sends 600 KB of a frame: whichever comes second passes the budget and loses its frame.
    first.SendRaw(frame.substr(0, 600000));
    second.SendRaw(frame.substr(0, 600000));
    const std::string error = events.WaitForPrefix("", std::chrono::seconds(10));
    ASSERT_TRUE(error.ends_with(" error " + ReceiveErrorText(kErrBadLength))) << error;
    const bool firstRefused = error.starts_with("1 ");
    TcpTestClient& kept = firstRefused ? second : first;
    // The kept one completes its frame. The rest of the refused one's bytes no longer make frames (more
    // framing errors); it goes, and a new client's whole frame fits in the budget given back.
    kept.SendRaw(frame.substr(600000));
    EXPECT_EQ(events.WaitForPrefix(firstRefused ? "2 read" : "1 read"),
              (firstRefused ? "2" : "1") + std::string(" read 700000"));
    (firstRefused ? first : second).Close();
    TcpTestClient third(server.Port());
    third.Open();
    third.SendRaw(frame);
    EXPECT_EQ(events.WaitForPrefix("3 read"), "3 read 700000");
}

TEST(SocketServerOpen, FailureTexts) {
    TSocketServer server;
    server.SetPort(0);
    try {
        server.Open();
        ADD_FAILURE() << "port 0 opened";
    } catch (const TSocketError& e) {
        EXPECT_STREQ(e.what(), "Bağlantı noktası belirtilmedi");
    }

    TSocketServer first;
    first.SetPort(test::FreeTcpPort());
    first.Open();
    server.SetPort(first.Port());
    try {
        server.Open();
        ADD_FAILURE() << "a taken port opened";
    } catch (const TSocketError& e) {
        EXPECT_STREQ(e.what(), "Bağlantı noktası zaten kullanımda");
    }
    EXPECT_FALSE(server.Active());
    // Closing and opening again works on the same port.
    first.Close();
    server.Open();
    EXPECT_TRUE(server.Active());
}

TEST_F(FramingTest, CloseEndsEveryConnectionWithoutEvents) {
    auto a = OpenedClient();
    auto b = OpenedClient();
    Events.WaitFor(2);
    Server.Close();
    EXPECT_TRUE(a->WaitClosed());
    EXPECT_TRUE(b->WaitClosed());
    EXPECT_EQ(Events.Lines(), (std::vector<std::string>{"connect", "connect"}));
    EXPECT_THROW(Server.Send(LastConnection(), kCommandJson, "{}"), TSocketError);
}

} // namespace
} // namespace velmar

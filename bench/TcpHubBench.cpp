// Load tool for the TCP hub, run by hand (not by ctest):
//   (a) fan-out latency of one SendToAll to every registered client (call to the last client's receipt),
//   (b) relay throughput of "message" frames from one client to all others,
//   (c) the hub process's resident memory with idle registered clients.
// (a) and (b) are measured against a minimal fan-out written straight on Asio in the same run (one shared
// buffer, no JSON, no lock) and printed as ours / minimal. Targets: latency <= 2x, throughput >= 0.5x,
// resident memory <= 64 MiB at 10,000 clients.
//
//   TcpHubBench [--clients 1000] [--broadcasts 50] [--relay-seconds 10] [--idle 1000,10000]
//   TcpHubBench --serve PORT      (only a hub on PORT until SIGTERM or Ctrl-C; used for (c), handy by hand)
#include "server/hub/uTcpSocket.h"
#include "server/hub/wire/uSocketFraming.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

using namespace velmar;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// CPU time (user + system, in seconds) used so far by this process's threads named `name`.
double ThreadCpuSeconds(const std::string& name) {
    double ticks = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string taskName;
        std::getline(comm, taskName);
        if (taskName != name) continue;
        std::ifstream statFile(task.path() / "stat");
        std::string stat;
        std::getline(statFile, stat);
        std::istringstream fields(stat.substr(stat.rfind(')') + 2)); // from field 3, the state
        std::string field;
        for (int i = 3; i <= 13; ++i)
            fields >> field;
        long utime = 0, stime = 0;
        fields >> utime >> stime;
        ticks += double(utime + stime);
    }
    return ticks / double(sysconf(_SC_CLK_TCK));
}

std::uint16_t FreePort() {
    net::io_context io;
    tcp::acceptor a(io, tcp::endpoint(net::ip::address_v4::any(), 0));
    return a.local_endpoint().port();
}

// ---------------------------------------------------------------------------------------------------------
// The load: many client connections on one thread of their own, counting the frames that arrive.

class TLoadClients {
public:
    // `hubProtocol`: each client sends "L" and a register message after connecting, as real clients do.
    TLoadClients(std::uint16_t port, int count, bool hubProtocol)
        : FPort(port), FCount(count), FHubProtocol(hubProtocol), FWork(net::make_work_guard(FIo)) {
        FThread = std::thread([this] { FIo.run(); });
    }
    ~TLoadClients() {
        net::post(FIo, [this] {
            for (auto& c : FClients) {
                boost::system::error_code ignored;
                c->Socket.close(ignored);
            }
        });
        FWork.reset();
        FThread.join();
    }

    // Connects every client (at most 200 connects in flight) and waits until each has received
    // `framesEach` frames (welcome, opening answer, registered welcome for the hub).
    void ConnectAll(std::uint64_t framesEach) {
        net::post(FIo, [this] {
            for (int i = 0; i < std::min(FCount, 200); ++i)
                ConnectNext();
        });
        const auto deadline = Clock::now() + 120s;
        while (FConnected.load() < FCount && Clock::now() < deadline)
            std::this_thread::sleep_for(1ms);
        WaitTotal(framesEach * std::uint64_t(FCount), 120s);
        if (FConnected.load() != FCount)
            throw std::runtime_error("only " + std::to_string(FConnected.load()) + " clients connected");
    }

    std::uint64_t Total() const { return FTotal.load(std::memory_order_acquire); }
    Clock::time_point LastArrival() const { return Clock::time_point(Clock::duration(FLastArrival.load())); }

    // Waits until `total` frames have arrived in all; false on timeout.
    bool WaitTotal(std::uint64_t total, Clock::duration timeout = 30s) {
        const auto deadline = Clock::now() + timeout;
        while (Total() < total) {
            if (Clock::now() > deadline) return false;
            // Sleeping, not spinning: the hub and the load need the machine's cores. Arrival times are taken
            // by the load thread, so this wait does not blur them.
            std::this_thread::sleep_for(50us);
        }
        return true;
    }

    // Client 0 sends `frame` (with its sequence number patched in) over and over, keeping at most `window`
    // messages not yet delivered to every other client, until StopSending.
    void StartSending(std::string frame, std::size_t seqOffset, int window) {
        net::post(FIo, [this, frame = std::move(frame), seqOffset, window] {
            FSendFrame = frame;
            FSeqOffset = seqOffset;
            FWindow = window;
            FSending = true;
            TopUpSender();
        });
    }
    void StopSending() {
        net::post(FIo, [this] { FSending = false; });
    }
    std::uint64_t Sent() const { return FSent.load(); }

private:
    struct TClient {
        explicit TClient(net::io_context& io) : Socket(io) {}
        tcp::socket Socket;
        std::array<char, 4096> Buffer{};
        unsigned char Header[kFrameHeaderSize]{};
        std::size_t HeaderHave = 0;
        std::size_t PayloadLeft = 0;
        std::deque<std::string> Out; // sender only
        bool Writing = false;
    };

    std::uint16_t FPort;
    int FCount;
    bool FHubProtocol;
    net::io_context FIo;
    net::executor_work_guard<net::io_context::executor_type> FWork;
    std::thread FThread;
    std::vector<std::unique_ptr<TClient>> FClients;
    int FStarted = 0;
    std::atomic<int> FConnected{0};
    std::atomic<std::uint64_t> FTotal{0};
    std::atomic<Clock::rep> FLastArrival{0};
    // Sender state (load thread only).
    std::string FSendFrame;
    std::size_t FSeqOffset = 0;
    int FWindow = 0;
    bool FSending = false;
    std::atomic<std::uint64_t> FSent{0};

    void ConnectNext() {
        if (FStarted >= FCount) return;
        ++FStarted;
        FClients.push_back(std::make_unique<TClient>(FIo));
        TClient* c = FClients.back().get();
        c->Socket.async_connect(tcp::endpoint(net::ip::address_v4::loopback(), FPort),
                                [this, c](boost::system::error_code ec) {
                                    if (ec) {
                                        std::cerr << "connect: " << ec.message() << std::endl;
                                        return;
                                    }
                                    c->Socket.set_option(tcp::no_delay(true));
                                    ++FConnected;
                                    if (FHubProtocol) {
                                        std::string hello = BuildFrame(kKindControl, kCommandOpen, "");
                                        hello += BuildFrame(kKindApplication, kCommandJson,
                                                            R"({"type":"register","data":{"deviceName":"yuk )" +
                                                                std::to_string(FConnected.load()) +
                                                                R"(","platform":"bench","clientType":"mobile"}})");
                                        Queue(*c, std::move(hello));
                                    }
                                    Read(*c);
                                    ConnectNext();
                                });
    }

    void Read(TClient& c) {
        c.Socket.async_read_some(net::buffer(c.Buffer), [this, &c](boost::system::error_code ec, std::size_t n) {
            if (ec) return;
            const auto now = Clock::now();
            std::uint64_t frames = 0;
            for (std::size_t i = 0; i < n;) {
                if (c.PayloadLeft == 0) {
                    c.Header[c.HeaderHave++] = static_cast<unsigned char>(c.Buffer[i++]);
                    if (c.HeaderHave == kFrameHeaderSize) {
                        c.PayloadLeft = std::size_t(c.Header[1]) | std::size_t(c.Header[2]) << 8 |
                                        std::size_t(c.Header[3]) << 16 | std::size_t(c.Header[4]) << 24;
                        c.HeaderHave = 0;
                    }
                    continue;
                }
                const std::size_t take = std::min(c.PayloadLeft, n - i);
                i += take;
                c.PayloadLeft -= take;
                if (c.PayloadLeft == 0) ++frames;
            }
            if (frames) {
                FLastArrival.store(now.time_since_epoch().count(), std::memory_order_relaxed);
                FTotal.fetch_add(frames, std::memory_order_release);
                TopUpSender();
            }
            Read(c);
        });
    }

    void Queue(TClient& c, std::string bytes) {
        c.Out.push_back(std::move(bytes));
        if (!c.Writing) Write(c);
    }
    void Write(TClient& c) {
        if (c.Out.empty()) {
            c.Writing = false;
            return;
        }
        c.Writing = true;
        net::async_write(c.Socket, net::buffer(c.Out.front()), [this, &c](boost::system::error_code ec, std::size_t) {
            if (ec) return;
            c.Out.pop_front();
            Write(c);
        });
    }

    void TopUpSender() {
        if (!FSending || FClients.empty() || FCount < 2) return;
        const std::uint64_t deliveredEach = Total() / std::uint64_t(FCount - 1);
        std::string batch;
        while (FSent.load() < deliveredEach + std::uint64_t(FWindow)) {
            std::string frame = FSendFrame;
            const std::string seq = std::to_string(FSent.load() % 1000000);
            frame.replace(FSeqOffset + 6 - seq.size(), seq.size(), seq); // six digits reserved in the frame
            batch += frame;
            ++FSent;
        }
        if (!batch.empty()) Queue(*FClients[0], std::move(batch));
    }
};

// ---------------------------------------------------------------------------------------------------------
// The anchor: the least a fan-out server can do on Asio. One thread, no lock, no JSON: frames are relayed
// or broadcast as they are, one shared buffer per message, a plain queue per socket.

class TMinimalFanout {
public:
    static constexpr const char* kThreadName = "anchor";

    explicit TMinimalFanout(std::uint16_t port)
        : FAcceptor(FIo, tcp::endpoint(net::ip::address_v4::any(), port)), FWork(net::make_work_guard(FIo)) {
        Accept();
        FThread = std::thread([this] {
            pthread_setname_np(pthread_self(), kThreadName);
            FIo.run();
        });
    }
    ~TMinimalFanout() {
        net::post(FIo, [this] {
            boost::system::error_code ignored;
            FAcceptor.close(ignored);
            for (auto& p : FPeers)
                p->Socket.close(ignored);
        });
        FWork.reset();
        FThread.join();
    }
    int Accepted() const { return FAccepted.load(); }
    void Broadcast(std::shared_ptr<const std::string> frame) {
        net::post(FIo, [this, frame = std::move(frame)] {
            for (auto& p : FPeers)
                Queue(*p, frame);
        });
    }

private:
    struct TPeer {
        explicit TPeer(tcp::socket s) : Socket(std::move(s)) {}
        tcp::socket Socket;
        std::array<char, 65536> In{};
        std::string Pending; // bytes of an incomplete frame
        std::deque<std::shared_ptr<const std::string>> Out;
        std::vector<std::shared_ptr<const std::string>> InFlight;
        bool Writing = false;
    };

    net::io_context FIo;
    tcp::acceptor FAcceptor;
    net::executor_work_guard<net::io_context::executor_type> FWork;
    std::thread FThread;
    std::vector<std::unique_ptr<TPeer>> FPeers;
    std::atomic<int> FAccepted{0};

    void Accept() {
        FAcceptor.async_accept([this](boost::system::error_code ec, tcp::socket s) {
            if (ec) return;
            s.set_option(tcp::no_delay(true));
            FPeers.push_back(std::make_unique<TPeer>(std::move(s)));
            ++FAccepted;
            Read(*FPeers.back());
            Accept();
        });
    }
    void Read(TPeer& p) {
        p.Socket.async_read_some(net::buffer(p.In), [this, &p](boost::system::error_code ec, std::size_t n) {
            if (ec) return;
            p.Pending.append(p.In.data(), n);
            std::size_t pos = 0;
            while (p.Pending.size() - pos >= kFrameHeaderSize) {
                const auto* h = reinterpret_cast<const unsigned char*>(p.Pending.data() + pos);
                const std::size_t length = h[1] | h[2] << 8 | h[3] << 16 | std::size_t(h[4]) << 24;
                if (p.Pending.size() - pos < kFrameHeaderSize + length) break;
                const auto frame =
                    std::make_shared<const std::string>(p.Pending.substr(pos, kFrameHeaderSize + length));
                for (auto& other : FPeers)
                    if (other.get() != &p) Queue(*other, frame);
                pos += kFrameHeaderSize + length;
            }
            p.Pending.erase(0, pos);
            Read(p);
        });
    }
    void Queue(TPeer& p, std::shared_ptr<const std::string> frame) {
        p.Out.push_back(std::move(frame));
        if (!p.Writing) Write(p);
    }
    // Everything queued leaves in one gathered write, as any sensible server does.
    void Write(TPeer& p) {
        if (p.Out.empty()) {
            p.Writing = false;
            return;
        }
        p.Writing = true;
        p.InFlight.assign(p.Out.begin(), p.Out.end());
        p.Out.clear();
        std::vector<net::const_buffer> buffers;
        buffers.reserve(p.InFlight.size());
        for (const auto& frame : p.InFlight)
            buffers.push_back(net::buffer(*frame));
        net::async_write(p.Socket, buffers, [this, &p](boost::system::error_code ec, std::size_t) {
            if (ec) return;
            p.InFlight.clear();
            Write(p);
        });
    }
};

// ---------------------------------------------------------------------------------------------------------

struct TLatency {
    double Median = 0, P99 = 0;
};

TLatency Summarise(std::vector<double> samples) {
    std::sort(samples.begin(), samples.end());
    const auto at = [&](double q) {
        return samples[std::min(samples.size() - 1, std::size_t(q * double(samples.size())))];
    };
    return {at(0.5), at(0.99)};
}

// What a "sale" broadcast looks like on the wire; the anchor sends these bytes as they are.
const std::string kBroadcastData = R"({"saleId":123456,"sale":{"toplam":249.90,"kasa":"Kasa 1"}})";

// The two servers under the same load, set up side by side so that their measurements can alternate: the
// machine is shared, and alternating spreads its noise over both alike.
struct TSetup {
    explicit TSetup(int clients) : HubPort(FreePort()), AnchorPort(FreePort()), Anchor(AnchorPort), Clients(clients) {
        Hub.Start(HubPort);
        if (!Hub.Running()) throw std::runtime_error("hub did not start");
        HubLoad = std::make_unique<TLoadClients>(HubPort, clients, true);
        HubLoad->ConnectAll(3); // welcome, "A", registered welcome
        AnchorLoad = std::make_unique<TLoadClients>(AnchorPort, clients, false);
        AnchorLoad->ConnectAll(0);
        while (Anchor.Accepted() < clients)
            std::this_thread::sleep_for(1ms);
    }
    std::uint16_t HubPort, AnchorPort;
    TVelmarTcpServer Hub;
    TMinimalFanout Anchor;
    int Clients;
    std::unique_ptr<TLoadClients> HubLoad, AnchorLoad; // destroyed first
};

// One broadcast: from the call to the arrival at the last client, in ms.
template <typename TBroadcast> double TimeBroadcast(TLoadClients& load, int clients, TBroadcast broadcast) {
    const std::uint64_t target = load.Total() + std::uint64_t(clients);
    const auto start = Clock::now();
    broadcast();
    if (!load.WaitTotal(target)) throw std::runtime_error("broadcast not delivered");
    return Ms(load.LastArrival() - start);
}

std::pair<TLatency, TLatency> Fanout(TSetup& setup, int rounds) {
    // The anchor sends the bytes the hub would send, built once.
    const auto frame = std::make_shared<const std::string>(
        BuildFrame(kKindApplication, kCommandJson,
                   R"({"type":"sale","data":)" + kBroadcastData + R"(,"time":"2025-01-10 14:10:00"})"));
    std::vector<double> ours, minimal;
    for (int r = 0; r < rounds; ++r) {
        minimal.push_back(TimeBroadcast(*setup.AnchorLoad, setup.Clients, [&] { setup.Anchor.Broadcast(frame); }));
        std::this_thread::sleep_for(10ms);
        ours.push_back(
            TimeBroadcast(*setup.HubLoad, setup.Clients, [&] { setup.Hub.SendToAll("sale", kBroadcastData); }));
        std::this_thread::sleep_for(10ms);
    }
    return {Summarise(ours), Summarise(minimal)};
}

// The sender's message; "000000" is where the load patches in its sequence number.
std::string RelayFrame(std::size_t& seqOffset) {
    const std::string json = R"({"type":"message","data":{"seq":"000000","text":"Fiyat güncellendi"}})";
    const std::string frame = BuildFrame(kKindApplication, kCommandJson, json);
    seqOffset = frame.find("000000");
    return frame;
}

struct TRelayFigures {
    std::uint64_t Deliveries = 0;
    double Seconds = 0;
    double ServerCpu = 0; // seconds of the server's network thread
};

// One slice of relaying: deliveries counted, its length, and the CPU the server's thread spent on it.
void RelaySlice(TLoadClients& load, const std::string& serverThread, std::chrono::milliseconds length,
                TRelayFigures& figures) {
    std::size_t seqOffset = 0;
    const std::string frame = RelayFrame(seqOffset);
    load.StartSending(frame, seqOffset, 64);
    std::this_thread::sleep_for(100ms); // past the start-up
    const std::uint64_t base = load.Total();
    const double cpu = ThreadCpuSeconds(serverThread);
    const auto start = Clock::now();
    std::this_thread::sleep_for(length);
    figures.Deliveries += load.Total() - base;
    figures.ServerCpu += ThreadCpuSeconds(serverThread) - cpu;
    figures.Seconds += std::chrono::duration<double>(Clock::now() - start).count();
    load.StopSending();
    // Let what is in flight arrive before the next slice.
    for (std::uint64_t last = 0; last != load.Total();) {
        last = load.Total();
        std::this_thread::sleep_for(200ms);
    }
}

// Ours and minimal, in alternating slices of one second.
std::pair<TRelayFigures, TRelayFigures> Relay(TSetup& setup, int seconds) {
    TRelayFigures ours, minimal;
    for (int slice = 0; slice < seconds; ++slice) {
        RelaySlice(*setup.AnchorLoad, TMinimalFanout::kThreadName, 1s, minimal);
        RelaySlice(*setup.HubLoad, "velmar-tcp", 1s, ours);
    }
    return {ours, minimal};
}

// ---------------------------------------------------------------------------------------------------------
// (c): the hub in a process of its own, so its memory is measured alone.

long ResidentKiB(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

int Serve(std::uint16_t port) {
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
    GetTcpServer().Start(port);
    if (!GetTcpServer().Running()) return 1;
    std::cout << "hub listening on " << port << "; Ctrl-C ends" << std::endl;
    int sig = 0;
    sigwait(&stop, &sig);
    GetTcpServer().Stop();
    return 0;
}

void RaiseFileLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

void MeasureMemory(const std::vector<int>& counts) {
    for (const int count : counts) {
        const std::uint16_t port = FreePort();
        const std::string self = "/proc/self/exe", portText = std::to_string(port);
        char* argv[] = {const_cast<char*>("TcpHubBench"), const_cast<char*>("--serve"),
                        const_cast<char*>(portText.c_str()), nullptr};
        pid_t pid = 0;
        if (posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv, environ) != 0)
            throw std::runtime_error("cannot start the hub process");
        // Wait until it listens.
        for (int i = 0; i < 500; ++i) {
            net::io_context io;
            tcp::socket probe(io);
            boost::system::error_code ec;
            probe.connect(tcp::endpoint(net::ip::address_v4::loopback(), port), ec);
            if (!ec) break;
            std::this_thread::sleep_for(10ms);
        }
        std::this_thread::sleep_for(100ms);
        const long before = ResidentKiB(pid);
        {
            TLoadClients load(port, count, true);
            load.ConnectAll(3);
            std::this_thread::sleep_for(500ms);
            const long with = ResidentKiB(pid);
            std::printf("(c) resident memory, %5d idle registered clients: %6.1f MiB (%.1f MiB before they came, "
                        "%.2f KiB per client)%s\n",
                        count, with / 1024.0, before / 1024.0, double(with - before) / count,
                        count >= 10000 ? (with <= 64 * 1024 ? "  target <= 64 MiB: met" : "  target <= 64 MiB: MISSED")
                                       : "");
        }
        kill(pid, SIGTERM);
        int status = 0;
        waitpid(pid, &status, 0);
    }
}

} // namespace

int main(int argc, char** argv) {
    try {
        std::signal(SIGPIPE, SIG_IGN);
        RaiseFileLimit();
        int clients = 1000, rounds = 50, seconds = 10;
        std::vector<int> idle = {1000, 10000};
        for (int i = 1; i < argc; ++i) {
            const std::string arg = argv[i];
            const auto next = [&] { return i + 1 < argc ? std::string(argv[++i]) : throw std::invalid_argument(arg); };
            if (arg == "--serve") return Serve(static_cast<std::uint16_t>(std::stoi(next())));
            if (arg == "--clients")
                clients = std::stoi(next());
            else if (arg == "--broadcasts")
                rounds = std::stoi(next());
            else if (arg == "--relay-seconds")
                seconds = std::stoi(next());
            else if (arg == "--idle") {
                idle.clear();
                std::stringstream list(next());
                for (std::string item; std::getline(list, item, ',');)
                    idle.push_back(std::stoi(item));
            } else
                throw std::invalid_argument("unknown option " + arg);
        }

        std::printf("TCP hub load, %d clients on loopback, %u cores\n", clients, std::thread::hardware_concurrency());
        TSetup setup(clients);
        const auto [ours, minimal] = Fanout(setup, rounds);
        std::printf("(a) fan-out latency of one broadcast, %d rounds:\n", rounds);
        std::printf("    minimal Asio  median %7.3f ms  p99 %7.3f ms\n", minimal.Median, minimal.P99);
        std::printf("    hub           median %7.3f ms  p99 %7.3f ms\n", ours.Median, ours.P99);
        std::printf("    ours/minimal  median %5.2fx     p99 %5.2fx   (target <= 2x)\n", ours.Median / minimal.Median,
                    ours.P99 / minimal.P99);

        const auto [relayOurs, relayMinimal] = Relay(setup, seconds);
        const double others = clients - 1;
        const auto perSecond = [&](const TRelayFigures& f) { return double(f.Deliveries) / others / f.Seconds; };
        const auto cpuPerMessage = [&](const TRelayFigures& f) {
            return f.ServerCpu * 1e6 / (double(f.Deliveries) / others);
        };
        std::printf("(b) relay of \"message\" frames from one client to the %d others, %d s each:\n", clients - 1,
                    seconds);
        std::printf("    minimal Asio  %9.0f messages/s  (%10.0f deliveries/s)  server thread %7.1f us CPU/message\n",
                    perSecond(relayMinimal), perSecond(relayMinimal) * others, cpuPerMessage(relayMinimal));
        std::printf("    hub           %9.0f messages/s  (%10.0f deliveries/s)  server thread %7.1f us CPU/message\n",
                    perSecond(relayOurs), perSecond(relayOurs) * others, cpuPerMessage(relayOurs));
        std::printf("    ours/minimal  throughput %5.2fx (target >= 0.5x); CPU per message %5.2fx\n",
                    perSecond(relayOurs) / perSecond(relayMinimal),
                    cpuPerMessage(relayOurs) / cpuPerMessage(relayMinimal));

        MeasureMemory(idle);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "TcpHubBench: %s\n", e.what());
        return 1;
    }
}

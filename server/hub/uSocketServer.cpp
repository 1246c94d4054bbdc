#include "server/hub/uSocketServer.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>

#include <chrono>
#include <future>
#include <optional>
#include <pthread.h>
#include <unordered_map>

namespace velmar {

namespace net = boost::asio;
using tcp = net::ip::tcp;
using boost::system::error_code;

namespace {

constexpr const char* kErrNoPort = "Bağlantı noktası belirtilmedi";
constexpr const char* kErrPortInUse = "Bağlantı noktası zaten kullanımda";
constexpr const char* kErrClosed = "Bağlantı kapalı";
constexpr const char* kErrQueueFull = "Gönderim kuyruğu dolu: istemci okumuyor, bağlantı kapatıldı";

// One readiness event reads at most this many chunks before other connections get their turn.
constexpr int kReadsPerTurn = 4;
constexpr std::size_t kReadChunkSize = 64 * 1024;
// Pause before accepting again after the listening socket failed (for example out of descriptors).
constexpr auto kAcceptBackoff = std::chrono::milliseconds(500);
// How long Close waits for a running handler before it stops the loop.
constexpr auto kCloseDeadline = std::chrono::seconds(10);

} // namespace

struct TSocketConnection::TImpl {
    // The io_context outlives the socket: a connection may be held after its server has closed.
    std::shared_ptr<net::io_context> Io;
    tcp::socket Socket;

    // Network thread only.
    TFrameReader Reader;
    std::size_t Held = 0; // what Reader holds, as counted in TRun::HeldBytes
    bool Closed = false;
    std::vector<TFramePtr> InFlight; // frames of the write in progress

    // Write side, shared with the sending threads.
    std::mutex WriteLock;
    std::vector<TFramePtr> Queue; // frames waiting for the next write
    std::size_t QueuedBytes = 0;  // Queue and InFlight together
    bool Writing = false;         // a write is in progress or about to start
    std::atomic<bool> Broken{false};
    std::string BrokenText; // why Send raises
    int BrokenCode = -1;

    TImpl(std::shared_ptr<net::io_context> io, tcp::socket socket) : Io(std::move(io)), Socket(std::move(socket)) {}

    // Marks the connection unwritable; the first reason is kept. Caller holds WriteLock.
    void MarkBroken(std::string text, int code) {
        if (Broken.load()) return;
        BrokenText = std::move(text);
        BrokenCode = code;
        Broken.store(true);
    }
};

TSocketConnection::TSocketConnection(std::unique_ptr<TImpl> impl, std::uint64_t id) : FImpl(std::move(impl)), FId(id) {}

TSocketConnection::~TSocketConnection() = default;

bool TSocketConnection::Connected() const noexcept {
    return !FImpl->Broken.load();
}

// What exists while the server is open: the loop, its thread, the listening socket and the connections.
struct TSocketServer::TRun {
    std::shared_ptr<net::io_context> Io = std::make_shared<net::io_context>(1);
    std::optional<net::executor_work_guard<net::io_context::executor_type>> Work{Io->get_executor()};
    tcp::acceptor Acceptor{*Io};
    net::steady_timer AcceptBackoff{*Io};
    std::vector<char> ReadBuffer = std::vector<char>(kReadChunkSize); // shared: one thread reads
    TFrameReader::TResult Frames;                                     // reused for every chunk
    std::unordered_map<std::uint64_t, TSocketHandle> Connections;     // network thread only
    bool Closing = false;                                             // network thread only
    std::size_t HeldBytes = 0; // incomplete frames over all connections; network thread only
    std::promise<void> Done;
    std::thread Thread;
};

TSocketServer::TSocketServer() = default;

TSocketServer::~TSocketServer() {
    try {
        Close();
    } catch (...) {
        // Close only throws when misused from a handler; a destructor must not throw.
    }
}

void TSocketServer::Open() {
    std::lock_guard lock(FOpenLock);
    if (FRun) return;
    if (FPort == 0) throw TSocketError(kErrNoPort);

    auto run = std::make_unique<TRun>();
    error_code ec;
    const tcp::endpoint endpoint(net::ip::address_v4::any(), FPort);
    run->Acceptor.open(endpoint.protocol(), ec);
    if (!ec) run->Acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec) run->Acceptor.bind(endpoint, ec);
    if (!ec) run->Acceptor.listen(net::socket_base::max_listen_connections, ec);
    if (ec == net::error::address_in_use) throw TSocketError(kErrPortInUse, ec.value());
    if (ec) throw TSocketError(ec.message(), ec.value());

    FRun = std::move(run);
    StartAccept(); // before the thread exists, so nothing races on the acceptor
    try {
        FRun->Thread = std::thread([this, r = FRun.get()] { RunLoop(*r); });
    } catch (const std::system_error& e) {
        FRun.reset();
        throw TSocketError(e.what(), e.code().value());
    }
    FActive = true;
}

void TSocketServer::RunLoop(TRun& run) {
    pthread_setname_np(pthread_self(), "velmar-tcp"); // so it can be told apart in top -H and /proc
    // Handlers catch what the hub throws; anything else is reported and the loop goes on.
    for (;;) {
        try {
            run.Io->run();
            break;
        } catch (const std::exception& e) {
            RaiseError(nullptr, ekGeneral, -1, e.what());
        } catch (...) {
            RaiseError(nullptr, ekGeneral, -1, "unknown error");
        }
    }
    run.Done.set_value();
}

void TSocketServer::Close() {
    std::lock_guard lock(FOpenLock);
    if (!FRun) return;
    TRun& run = *FRun;
    if (run.Thread.get_id() == std::this_thread::get_id())
        throw std::logic_error("TSocketServer::Close called from its own network thread");
    FActive = false;

    // Stop accepting and close every connection on the network thread, then let the loop run dry.
    net::post(*run.Io, [this, &run] {
        run.Closing = true;
        error_code ignored;
        run.Acceptor.close(ignored);
        run.AcceptBackoff.cancel();
        auto connections = std::move(run.Connections);
        for (auto& [id, connection] : connections)
            Shutdown(connection, false);
    });
    run.Work.reset();
    if (run.Done.get_future().wait_for(kCloseDeadline) == std::future_status::timeout)
        run.Io->stop(); // a handler hung: give up waiting for the loop to drain
    run.Thread.join();
    // After a forced stop, run what is left here so no handler keeps a connection (and with it the loop) alive.
    run.Io->restart();
    run.Io->poll();
    FRun.reset();
}

void TSocketServer::StartAccept() {
    TRun& run = *FRun;
    run.Acceptor.async_accept([this, &run](error_code ec, tcp::socket socket) {
        if (run.Closing || ec == net::error::operation_aborted) return;
        if (ec) {
            RaiseError(nullptr, ekAccept, ec.value(), ec.message());
            // Out of descriptors and the like: back off instead of spinning on the failing accept.
            run.AcceptBackoff.expires_after(kAcceptBackoff);
            run.AcceptBackoff.async_wait([this, &run](error_code waitEc) {
                if (!waitEc && !run.Closing) StartAccept();
            });
            return;
        }
        auto impl = std::make_unique<TSocketConnection::TImpl>(run.Io, std::move(socket));
        TSocketHandle connection(new TSocketConnection(std::move(impl), FNextId++));
        Accepted(connection);
        StartAccept();
    });
}

void TSocketServer::Accepted(const TSocketHandle& connection) {
    TRun& run = *FRun;
    auto& c = *connection->FImpl;
    error_code ec;
    const auto remote = c.Socket.remote_endpoint(ec);
    if (!ec) connection->FRemoteAddress = remote.address().to_string();
    c.Socket.non_blocking(true, ec); // reads are done when the socket is ready and must never block
    c.Socket.set_option(tcp::no_delay(true), ec);
    run.Connections.emplace(connection->Id(), connection);

    if (OnClientConnect) {
        try {
            OnClientConnect(*this, connection);
        } catch (...) {
            // The hub handles its own errors; nothing may break the loop.
        }
    }
    StartWait(connection);
}

void TSocketServer::StartWait(const TSocketHandle& connection) {
    auto& c = *connection->FImpl;
    if (c.Closed) return;
    c.Socket.async_wait(tcp::socket::wait_read, [this, connection](error_code ec) {
        if (connection->FImpl->Closed || ec == net::error::operation_aborted) return;
        if (ec) {
            RaiseError(connection, ekReceive, ec.value(), ec.message());
            Shutdown(connection, true);
            return;
        }
        ReadReady(connection);
    });
}

void TSocketServer::ReadReady(const TSocketHandle& connection) {
    TRun& run = *FRun;
    auto& c = *connection->FImpl;
    for (int turn = 0; turn < kReadsPerTurn; ++turn) {
        if (c.Closed) return;
        error_code ec;
        const std::size_t n = c.Socket.read_some(net::buffer(run.ReadBuffer), ec);
        if (ec == net::error::would_block || ec == net::error::try_again) {
            StartWait(connection);
            return;
        }
        if (ec == net::error::eof) {
            Shutdown(connection, true);
            return;
        }
        if (ec) {
            RaiseError(connection, ekReceive, ec.value(), ec.message());
            Shutdown(connection, true);
            return;
        }
        // Cut the chunk, report a framing failure, then hand over what was complete before it.
        c.Reader.Feed(std::string_view(run.ReadBuffer.data(), n), run.Frames);
        run.HeldBytes = run.HeldBytes - c.Held + c.Reader.Buffered();
        c.Held = c.Reader.Buffered();
        if (run.HeldBytes > FReceiveBudget && c.Held > 0) {
            // Over the budget of all connections: this connection's incomplete frame cannot be kept.
            run.HeldBytes -= c.Held;
            c.Held = 0;
            c.Reader.Discard();
            if (run.Frames.Failure.empty()) run.Frames.Failure = kErrBadLength;
        }
        const std::vector<std::string> payloads = std::move(run.Frames.Payloads);
        if (!run.Frames.Failure.empty()) RaiseError(connection, ekReceive, -1, ReceiveErrorText(run.Frames.Failure));
        for (const std::string& payload : payloads) {
            if (c.Closed) return;
            Dispatch(connection, payload);
        }
    }
    // More is waiting, but other connections get their turn first.
    net::post(*run.Io, [this, connection] {
        if (!connection->FImpl->Closed) ReadReady(connection);
    });
}

void TSocketServer::Dispatch(const TSocketHandle& connection, std::string_view bytes) {
    TPayload payload;
    try {
        payload = SplitPayload(bytes);
    } catch (const TSocketError& e) {
        RaiseError(connection, ekReceive, -1, ReceiveErrorText(e.what()));
        return;
    }
    if (payload.Kind == kKindControl) {
        if (payload.Command != kCommandOpen) return; // other control commands are ignored
        connection->FAuth = true;
        try {
            Enqueue(connection, std::make_shared<const std::string>(BuildFrame(kKindControl, kCommandAccepted, {})));
        } catch (const TSocketError&) {
            // The connection is going away; its own error has been or will be reported.
        }
        return;
    }
    if (payload.Kind != kKindApplication) {
        RaiseError(connection, ekReceive, -1, ReceiveErrorText(kErrBadKind));
        return;
    }
    if (!connection->Auth() || !OnClientRead) return; // before the opening exchange: dropped without a word
    try {
        OnClientRead(*this, connection, payload.Command, payload.Data);
    } catch (...) {
        // The hub handles its own errors; nothing may break the loop.
    }
}

void TSocketServer::Send(const TSocketHandle& connection, char32_t command, std::string_view data) {
    SendFrame(connection, std::make_shared<const std::string>(BuildFrame(kKindApplication, command, data)));
}

void TSocketServer::SendFrame(const TSocketHandle& connection, const TFramePtr& frame) {
    if (!connection) throw TSocketError(kErrClosed);
    Enqueue(connection, frame);
}

void TSocketServer::Enqueue(const TSocketHandle& connection, const TFramePtr& frame) {
    auto& c = *connection->FImpl;
    const bool onNetworkThread = c.Io->get_executor().running_in_this_thread();
    {
        std::lock_guard lock(c.WriteLock);
        if (c.Broken.load()) throw TSocketError(c.BrokenText, c.BrokenCode);
        if (c.QueuedBytes > 0 && c.QueuedBytes + frame->size() > TSocketConnection::kMaxQueuedBytes) {
            // The peer has stopped reading. It is cut off on the network thread; this sender learns it now.
            c.MarkBroken(kErrQueueFull, -1);
            net::post(*c.Io, [this, connection] {
                if (connection->FImpl->Closed) return;
                RaiseError(connection, ekSend, -1, kErrQueueFull);
                Shutdown(connection, true);
            });
            throw TSocketError(kErrQueueFull);
        }
        c.Queue.push_back(frame);
        c.QueuedBytes += frame->size();
        if (c.Writing) return; // the write in progress picks it up
        c.Writing = true;
        // Posted while the lock is held: the loop cannot have finished closing this connection yet, so
        // the handler is sure to run.
        if (!onNetworkThread) {
            net::post(*c.Io, [this, connection] { StartWrite(connection); });
            return;
        }
    }
    StartWrite(connection);
}

void TSocketServer::StartWrite(const TSocketHandle& connection) {
    auto& c = *connection->FImpl;
    if (c.Closed) return;
    {
        std::lock_guard lock(c.WriteLock);
        if (c.Queue.empty()) {
            c.Writing = false;
            return;
        }
        c.InFlight.swap(c.Queue); // everything waiting leaves in one gathered write
    }
    std::vector<net::const_buffer> buffers;
    buffers.reserve(c.InFlight.size());
    for (const TFramePtr& frame : c.InFlight)
        buffers.emplace_back(net::buffer(*frame));
    net::async_write(c.Socket, buffers, [this, connection](error_code ec, std::size_t written) {
        auto& c = *connection->FImpl;
        if (c.Closed) return;
        c.InFlight.clear();
        if (ec) {
            {
                std::lock_guard lock(c.WriteLock);
                c.MarkBroken(ec.message(), ec.value());
            }
            RaiseError(connection, ekSend, ec.value(), ec.message());
            Shutdown(connection, true);
            return;
        }
        {
            std::lock_guard lock(c.WriteLock);
            c.QueuedBytes -= written;
        }
        StartWrite(connection);
    });
}

void TSocketServer::Shutdown(const TSocketHandle& connection, bool raiseEvent) {
    TRun& run = *FRun;
    auto& c = *connection->FImpl;
    if (c.Closed) return;
    c.Closed = true;
    {
        std::lock_guard lock(c.WriteLock);
        c.MarkBroken(kErrClosed, -1);
        c.Queue.clear();
        c.QueuedBytes = 0;
    }
    run.HeldBytes -= c.Held;
    c.Held = 0;
    c.Reader.Discard();
    error_code ignored;
    // Shut down first: a process started meanwhile may hold a copy of the descriptor, and then close
    // alone would send the peer no FIN until that process ends.
    c.Socket.shutdown(tcp::socket::shutdown_both, ignored);
    c.Socket.close(ignored); // pending operations end with operation_aborted and find Closed set
    run.Connections.erase(connection->Id());
    if (raiseEvent && !run.Closing && OnClientDisconnect) {
        try {
            OnClientDisconnect(*this, connection);
        } catch (...) {
            // The hub handles its own errors; nothing may break the loop.
        }
    }
}

void TSocketServer::RaiseError(const TSocketHandle& connection, TSocketErrorKind kind, int code,
                               const std::string& text) {
    if (!OnClientError || (FRun && FRun->Closing)) return;
    try {
        OnClientError(*this, connection, kind, code, text);
    } catch (...) {
        // The error counts as handled whatever the handler did.
    }
}

} // namespace velmar

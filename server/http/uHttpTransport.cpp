#include "server/http/uHttpTransport.h"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <array>
#include <atomic>
#include <condition_variable>
#include <limits>
#include <list>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

#include <malloc.h>
#include <sys/ioctl.h>

namespace velmar {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

// Bytes one connection's read buffer may hold: a whole header (HeaderLimit) and room to read body bytes
// through it. Given back while the connection waits for its next request.
constexpr std::size_t kReadBufferLimit = 64 * 1024;
// Pause before accepting again when the system is out of descriptors or memory, instead of spinning.
constexpr auto kAcceptBackoff = std::chrono::milliseconds(100);
// How long Stop waits for requests in progress before it stops the pool.
constexpr auto kStopDeadline = std::chrono::seconds(10);
constexpr const char* kBusy = "Server busy";
// How long a refused request's remaining bytes are read and dropped before the connection closes.
constexpr auto kLingerTime = std::chrono::seconds(2);

// A string body whose reader grows with the bytes that arrive instead of reserving the announced
// Content-Length up front (Beast's string_body does): a peer that announces 60 MiB and then sends
// nothing holds nothing.
struct TGrowingStringBody : http::string_body {
    class reader {
    public:
        template <bool isRequest, class Fields>
        reader(http::header<isRequest, Fields>&, value_type& body) : FBody(body) {}
        void init(const boost::optional<std::uint64_t>&, beast::error_code& ec) { ec = {}; }
        template <class ConstBufferSequence>
        std::size_t put(const ConstBufferSequence& buffers, beast::error_code& ec) {
            std::size_t n = 0;
            for (const asio::const_buffer b : beast::buffers_range_ref(buffers)) {
                FBody.append(static_cast<const char*>(b.data()), b.size());
                n += b.size();
            }
            ec = {};
            return n;
        }
        void finish(beast::error_code& ec) { ec = {}; }

    private:
        value_type& FBody;
    };
};

using TRequestParser = http::request_parser<TGrowingStringBody>;
using TAnswer = http::response<http::string_body>;

void PrepareParser(TRequestParser& parser, const THttpTransportSettings& settings) {
    parser.header_limit(std::uint32_t(std::min<std::size_t>(settings.HeaderLimit, UINT32_MAX)));
    parser.body_limit(settings.BodyLimit);
}

// The transport's own answer to a request it cannot read: status and text, or status 0 when the
// connection just ends (the peer left, timed out, or sent nothing).
std::pair<int, const char*> RefusalFor(const beast::error_code& ec) {
    if (ec == http::error::body_limit) return {413, "Request body too large"};
    if (ec == http::error::header_limit || ec == http::error::buffer_overflow)
        return {431, "Request header fields too large"};
    if (ec == http::error::end_of_stream || ec == http::error::partial_message) return {0, nullptr};
    if (ec.category() == http::make_error_code(http::error::bad_method).category()) return {400, "Bad Request"};
    return {0, nullptr};
}

THttpResponse ErrorAnswer(const THttpTransportSettings& settings, int status, const std::string& message) {
    if (settings.MakeErrorAnswer) return settings.MakeErrorAnswer(status, message);
    THttpResponse r;
    r.Status = status;
    r.Body = message;
    r.ContentType = "text/plain; charset=utf-8";
    return r;
}

// The handler's answer to one request; whatever it throws becomes a 500 answer.
THttpResponse RunHandler(const THttpTransportSettings& settings, const THttpRequestHandler& handler,
                         const THttpRequest& request) {
    THttpResponse out;
    try {
        out.Status = handler(request, out);
    } catch (const std::exception& e) {
        out = ErrorAnswer(settings, 500, e.what());
    } catch (...) {
        out = ErrorAnswer(settings, 500, "Internal Server Error");
    }
    return out;
}

// The wire form of an answer. An answer to HEAD keeps its Content-Length and carries no body.
TAnswer ToBeast(THttpResponse&& answer, unsigned version, bool keepAlive, bool head) {
    TAnswer res;
    res.version(version);
    res.result(unsigned(answer.Status));
    std::string_view lines = answer.Headers;
    while (!lines.empty()) {
        const size_t end = lines.find("\r\n");
        const std::string_view line = lines.substr(0, end);
        const size_t colon = line.find(':');
        if (colon != std::string_view::npos) {
            std::string_view value = line.substr(colon + 1);
            while (!value.empty() && value.front() == ' ')
                value.remove_prefix(1);
            res.insert(line.substr(0, colon), value);
        }
        if (end == std::string_view::npos) break;
        lines.remove_prefix(end + 2);
    }
    if (!answer.Body.empty() || !answer.ContentType.empty()) res.set(http::field::content_type, answer.ContentType);
    res.body() = std::move(answer.Body);
    res.keep_alive(keepAlive);
    res.prepare_payload();
    if (head) res.body().clear();
    return res;
}

// One parsed request through the handler to its wire answer.
TAnswer Answer(const THttpTransportSettings& settings, const THttpRequestHandler& handler,
               http::request<TGrowingStringBody>&& request) {
    const bool head = request.method() == http::verb::head;
    THttpRequest in{std::string(request.target()), std::string(request.method_string()), std::move(request.body())};
    THttpResponse out = RunHandler(settings, handler, in);
    return ToBeast(std::move(out), request.version(), request.keep_alive(), head);
}

class TSession;

// What the sessions share with the transport; kept alive by the sessions themselves, so a late
// completion never touches a transport that is gone.
struct TShared {
    THttpTransportSettings Settings;
    THttpRequestHandler Handler;
    std::mutex Lock; // Sessions
    std::list<std::weak_ptr<TSession>> Sessions;
    std::atomic<bool> Stopping{false};
    std::atomic<std::size_t> Connections{0};
    std::atomic<std::size_t> BodyBytes{0};   // held for request bodies, over all connections
    std::atomic<std::size_t> AnswerBytes{0}; // held for answers being written, over all connections

    TShared(THttpTransportSettings settings, THttpRequestHandler handler)
        : Settings(std::move(settings)), Handler(std::move(handler)) {}
};

// One connection's share of a byte budget shared by all connections; given back by its destructor.
class TBudgetShare {
public:
    TBudgetShare(std::atomic<std::size_t>& pool, std::size_t cap) : FPool(pool), FCap(cap) {}
    ~TBudgetShare() { Resize(0); }
    TBudgetShare(const TBudgetShare&) = delete;
    TBudgetShare& operator=(const TBudgetShare&) = delete;

    // Sets the share to `bytes`; false (share unchanged) when growing it would pass the cap.
    bool Resize(std::size_t bytes) {
        if (bytes > FBytes) {
            const std::size_t more = bytes - FBytes;
            if (FPool.fetch_add(more) + more > FCap) {
                FPool.fetch_sub(more);
                return false;
            }
        } else {
            FPool.fetch_sub(FBytes - bytes);
        }
        FBytes = bytes;
        return true;
    }

private:
    std::atomic<std::size_t>& FPool;
    std::size_t FCap;
    std::size_t FBytes = 0;
};

// One connection: reads a request, runs the handler on this connection's strand, writes the answer,
// then waits for the next. Every operation runs on the strand of its stream.
class TSession : public std::enable_shared_from_this<TSession> {
public:
    TSession(tcp::socket&& socket, std::shared_ptr<TShared> shared)
        : FStream(std::move(socket)), FBuffer(kReadBufferLimit), FShared(std::move(shared)),
          FWatchdog(FStream.get_executor()), FBodyShare(FShared->BodyBytes, FShared->Settings.MaxBodyBytesInFlight),
          FAnswerShare(FShared->AnswerBytes, FShared->Settings.MaxAnswerBytesInFlight) {
        ++FShared->Connections;
    }
    ~TSession() { --FShared->Connections; }

    void Run() {
        asio::dispatch(FStream.get_executor(), [self = shared_from_this()] { self->DoReadHeader(); });
    }
    // A connection beyond the cap: answered 503 and closed without reading.
    void RunRefused() {
        asio::dispatch(FStream.get_executor(), [self = shared_from_this()] { self->Refuse(503, kBusy); });
    }

    // From any thread: ends the connection at once.
    void Close() {
        asio::post(FStream.get_executor(), [self = shared_from_this()] { self->DoClose(); });
    }

private:
    const THttpTransportSettings& Settings() const { return FShared->Settings; }

    beast::tcp_stream FStream;
    beast::flat_buffer FBuffer;
    std::shared_ptr<TShared> FShared;
    std::optional<TRequestParser> FParser;
    // The answer being written: header bytes, then the body; FWritten counts what has left.
    std::string FAnswerHead;
    std::string FAnswerBody;
    std::size_t FWritten = 0;
    std::size_t FDelivered = 0;   // what the peer had taken at the last watchdog check
    asio::steady_timer FWatchdog; // progress of the answer being written
    TBudgetShare FBodyShare;
    TBudgetShare FAnswerShare;
    bool FCloseAfterWrite = false;
    bool FLinger = false; // after a refusal: read what the peer still sends, so it sees the answer

    // The whole header must come within the idle time (a peer dripping header bytes is cut off).
    void DoReadHeader() {
        if (FShared->Stopping) return DoClose();
        FParser.emplace();
        PrepareParser(*FParser, Settings());
        FStream.expires_after(Settings().KeepAliveTimeout);
        http::async_read_header(FStream, FBuffer, *FParser,
                                [self = shared_from_this()](beast::error_code ec, std::size_t) { self->OnRead(ec); });
    }

    // The body: the idle time is the time without progress, so a slow but steady upload goes through.
    void DoReadBody() {
        FStream.expires_after(Settings().KeepAliveTimeout);
        http::async_read_some(FStream, FBuffer, *FParser,
                              [self = shared_from_this()](beast::error_code ec, std::size_t) { self->OnRead(ec); });
    }

    void OnRead(beast::error_code ec) {
        if (ec) {
            const auto [status, text] = RefusalFor(ec);
            return status ? Refuse(status, text) : DoClose();
        }
        if (!FBodyShare.Resize(FParser->get().body().capacity())) return Refuse(503, kBusy);
        if (!FParser->is_done()) return DoReadBody();

        // The request runs right here, on this connection's strand and on one of the pool's threads: the
        // pool has WorkerThreads threads, so at most that many requests run at once, while connections
        // that wait for their next request hold no thread. No deadline while the handler works.
        FStream.expires_never();
        TAnswer answer = Answer(Settings(), FShared->Handler, FParser->release());
        FParser.reset();
        FBodyShare.Resize(0);
        if (!FAnswerShare.Resize(answer.body().size())) {
            const unsigned version = answer.version();
            answer = ToBeast(ErrorAnswer(Settings(), 503, kBusy), version, false, false);
        }
        Write(std::move(answer));
    }

    // Answers a request the transport cannot take, then closes: the rest of the stream is unusable.
    void Refuse(int status, const char* message) {
        FLinger = true;
        FParser.reset();
        FBodyShare.Resize(0);
        Write(ToBeast(ErrorAnswer(Settings(), status, message), 11, false, false));
    }

    void Write(TAnswer answer) {
        FCloseAfterWrite = !answer.keep_alive();
        std::ostringstream head;
        head << answer.base();
        FAnswerHead = head.str();
        FAnswerBody = std::move(answer.body());
        FWritten = 0;
        FDelivered = 0;
        // A write completes once the kernel took the bytes, and the kernel takes the next ones only when
        // half its buffer is free again: at a slow till that can take longer than the idle time while
        // the peer reads all along. So progress is what the peer acknowledged, checked by a watchdog.
        FStream.expires_never();
        ArmWatchdog();
        DoWrite();
    }

    void DoWrite() {
        const std::size_t headLeft = FWritten < FAnswerHead.size() ? FAnswerHead.size() - FWritten : 0;
        const std::size_t bodyFrom = FWritten - (FAnswerHead.size() - headLeft);
        const std::array<asio::const_buffer, 2> pieces{
            asio::buffer(FAnswerHead.data() + FAnswerHead.size() - headLeft, headLeft),
            asio::buffer(FAnswerBody.data() + bodyFrom, FAnswerBody.size() - bodyFrom)};
        FStream.async_write_some(
            pieces, [self = shared_from_this()](beast::error_code ec, std::size_t n) { self->OnWrite(ec, n); });
    }

    void OnWrite(beast::error_code ec, std::size_t n) {
        if (ec) return DoClose();
        FWritten += n;
        if (FWritten < FAnswerHead.size() + FAnswerBody.size()) return DoWrite();
        FWatchdog.cancel();
        ReleaseAnswer();
        if (FCloseAfterWrite) return FLinger ? DoLinger() : DoClose();
        // Waiting for the next request holds no buffer.
        if (FBuffer.size() == 0) FBuffer.shrink_to_fit();
        DoReadHeader();
    }

    // Every idle time: the bytes the peer has taken (written, less what still waits in the kernel) must
    // have grown, or the connection is closed.
    void ArmWatchdog() {
        FWatchdog.expires_after(Settings().KeepAliveTimeout);
        FWatchdog.async_wait([self = shared_from_this()](beast::error_code ec) {
            if (ec || !self->FStream.socket().is_open()) return;
            int queued = 0;
            if (::ioctl(self->FStream.socket().native_handle(), TIOCOUTQ, &queued) != 0) queued = 0;
            const std::size_t delivered = self->FWritten - std::min<std::size_t>(self->FWritten, std::size_t(queued));
            if (delivered <= self->FDelivered && self->FWritten > 0) return self->DoClose();
            self->FDelivered = delivered;
            self->ArmWatchdog();
        });
    }

    void ReleaseAnswer() {
        std::string().swap(FAnswerHead);
        std::string().swap(FAnswerBody);
        FAnswerShare.Resize(0);
    }

    // After a refusal the peer may still be sending the request. Closing with its bytes unread would make
    // the system reset the connection, and the peer could lose the answer; so the sending side is shut
    // and what comes in is read and dropped for a short while.
    void DoLinger() {
        beast::error_code ec;
        FStream.socket().shutdown(tcp::socket::shutdown_send, ec);
        FStream.expires_after(kLingerTime);
        FBuffer.clear();
        Discard();
    }
    void Discard() {
        FStream.async_read_some(FBuffer.prepare(4096), [self = shared_from_this()](beast::error_code ec, std::size_t) {
            if (ec) return self->DoClose();
            self->Discard();
        });
    }

    // Ends the connection. What it holds goes with the session, once the operations still queued
    // (which find the socket closed) have let go of it.
    void DoClose() {
        beast::error_code ec;
        FStream.socket().shutdown(tcp::socket::shutdown_send, ec);
        FStream.close();
    }
};

// Owns the acceptor and its back-off timer; both live on one strand, so Stop (from the controlling
// thread) and the accept completions (on the pool) never race.
class TListener : public std::enable_shared_from_this<TListener> {
public:
    TListener(asio::io_context& io, std::shared_ptr<TShared> shared)
        : FIo(io), FStrand(asio::make_strand(io)), FAcceptor(FStrand), FBackoff(FStrand), FShared(std::move(shared)) {}

    // Opens, binds and listens; before any thread runs the pool. Returns the bound port. Throws
    // boost::system::system_error.
    unsigned short Listen(unsigned short port) {
        const tcp::endpoint endpoint(asio::ip::address_v4::any(), port);
        FAcceptor.open(endpoint.protocol());
        FAcceptor.set_option(asio::socket_base::reuse_address(true));
        FAcceptor.bind(endpoint);
        FAcceptor.listen(asio::socket_base::max_listen_connections);
        return FAcceptor.local_endpoint().port();
    }

    void Run() {
        asio::dispatch(FStrand, [self = shared_from_this()] { self->DoAccept(); });
    }

    // From any thread: closes the acceptor on its strand.
    void Stop() {
        asio::post(FStrand, [self = shared_from_this()] {
            self->FStopped = true;
            beast::error_code ec;
            self->FAcceptor.close(ec);
            self->FBackoff.cancel();
        });
    }

private:
    asio::io_context& FIo;
    asio::strand<asio::io_context::executor_type> FStrand;
    tcp::acceptor FAcceptor;
    asio::steady_timer FBackoff;
    std::shared_ptr<TShared> FShared;
    bool FStopped = false;

    void DoAccept() {
        if (FStopped) return;
        FAcceptor.async_accept(asio::make_strand(FIo),
                               [self = shared_from_this()](beast::error_code ec, tcp::socket socket) {
                                   self->OnAccept(ec, std::move(socket));
                               });
    }

    void OnAccept(beast::error_code ec, tcp::socket socket) {
        if (FStopped || ec == asio::error::operation_aborted) return;
        if (ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space || ec == asio::error::no_memory) {
            FBackoff.expires_after(kAcceptBackoff);
            FBackoff.async_wait([self = shared_from_this()](beast::error_code waitEc) {
                if (!waitEc) self->DoAccept();
            });
            return;
        }
        if (!ec) {
            auto session = std::make_shared<TSession>(std::move(socket), FShared);
            if (FShared->Connections.load() > FShared->Settings.MaxConnections) {
                session->RunRefused();
            } else {
                {
                    std::lock_guard lock(FShared->Lock);
                    // Forget finished sessions as new ones come, so the list stays the size of the live set.
                    for (auto it = FShared->Sessions.begin(); it != FShared->Sessions.end();)
                        it = it->expired() ? FShared->Sessions.erase(it) : std::next(it);
                    FShared->Sessions.push_back(session);
                }
                session->Run();
            }
        }
        DoAccept();
    }
};

} // namespace

// What exists while the transport runs: the loop, the listener and the pool.
struct THttpTransport::TImpl {
    std::shared_ptr<TShared> Shared;
    std::unique_ptr<asio::io_context> Io;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> Work;
    std::shared_ptr<TListener> Listener;
    std::vector<std::thread> Threads;
    std::mutex ThreadsLock;
    std::condition_variable ThreadsDone;
    int ThreadsRunning = 0;
    unsigned short BoundPort = 0; // set once listen() succeeded
    bool Running = false;

    // One pool thread: an exception escaping a handler is reported and the loop goes on.
    void Worker() {
        for (;;) {
            try {
                Io->run();
                break;
            } catch (const std::exception& e) {
                ReportWorkerError(e.what());
            } catch (...) {
                ReportWorkerError("unknown error");
            }
        }
        std::lock_guard lock(ThreadsLock);
        if (--ThreadsRunning == 0) ThreadsDone.notify_all();
    }

    void ReportWorkerError(const std::string& message) {
        try {
            if (Shared->Settings.OnWorkerError) Shared->Settings.OnWorkerError(message);
        } catch (...) {
            // Reporting must not end the worker.
        }
    }
};

THttpTransport::THttpTransport(THttpTransportSettings settings, THttpRequestHandler handler)
    : FImpl(std::make_unique<TImpl>()) {
    FImpl->Shared = std::make_shared<TShared>(std::move(settings), std::move(handler));
}

THttpTransport::~THttpTransport() {
    try {
        Stop();
    } catch (...) {
    }
}

void THttpTransport::Start() {
    TImpl& s = *FImpl;
    if (s.Running) return;
    s.Shared->Stopping = false;
    s.Io = std::make_unique<asio::io_context>(std::max(1, s.Shared->Settings.WorkerThreads));
    s.Listener = std::make_shared<TListener>(*s.Io, s.Shared);
    try {
        s.BoundPort = s.Listener->Listen(s.Shared->Settings.Port);
    } catch (const boost::system::system_error& e) {
        s.Listener.reset();
        s.Io.reset();
        throw std::runtime_error(e.code().message());
    }
    // Listening is known from here on: connections wait in the backlog until the pool accepts them.
    s.Work.emplace(s.Io->get_executor());
    s.Listener->Run();
    s.ThreadsRunning = std::max(1, s.Shared->Settings.WorkerThreads);
    for (int i = 0; i < s.ThreadsRunning; ++i)
        s.Threads.emplace_back([&s] { s.Worker(); });
    s.Running = true;
}

void THttpTransport::Stop() {
    TImpl& s = *FImpl;
    if (!s.Running) return;
    // Stop accepting and close every connection on their own strands; the threads then run out of
    // work once the requests in progress have been answered. A handler that does not come back in
    // time is left behind: the pool is stopped after the deadline.
    s.Shared->Stopping = true;
    s.Listener->Stop();
    {
        std::lock_guard lock(s.Shared->Lock);
        for (auto& weak : s.Shared->Sessions)
            if (auto session = weak.lock()) session->Close();
        s.Shared->Sessions.clear();
    }
    s.Work.reset();
    {
        std::unique_lock lock(s.ThreadsLock);
        if (!s.ThreadsDone.wait_for(lock, kStopDeadline, [&] { return s.ThreadsRunning == 0; })) s.Io->stop();
    }
    for (auto& t : s.Threads)
        t.join();
    s.Threads.clear();
    s.Listener.reset();
    s.Io.reset(); // destroys what is still queued, and with it the last sessions
    s.BoundPort = 0;
    s.Running = false;
}

unsigned short THttpTransport::Port() const {
    return FImpl->BoundPort;
}

std::size_t THttpTransport::BodyBytesInFlight() const {
    return FImpl->Shared ? FImpl->Shared->BodyBytes.load() : 0;
}

void LimitHeapRetention() {
    mallopt(M_ARENA_MAX, kMallocArenas);
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
}

std::string AnswerRequestBytes(const THttpTransportSettings& settings, const THttpRequestHandler& handler,
                               std::string_view requestBytes) {
    TRequestParser parser;
    PrepareParser(parser, settings);
    parser.eager(true);
    beast::error_code ec;
    std::string_view rest = requestBytes;
    while (!parser.is_done()) {
        const std::size_t used = parser.put(asio::const_buffer(rest.data(), rest.size()), ec);
        rest.remove_prefix(used);
        if (ec == http::error::need_more) ec = {};
        if (ec) break;
        if (used == 0) return {}; // not yet a whole request
    }
    TAnswer answer;
    if (ec) {
        const auto [status, text] = RefusalFor(ec);
        if (!status) return {};
        answer = ToBeast(ErrorAnswer(settings, status, text), 11, false, false);
    } else {
        answer = Answer(settings, handler, parser.release());
    }
    std::ostringstream out;
    out << answer;
    return out.str();
}

} // namespace velmar

#include "server/http/uHttpTransport.h"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <atomic>
#include <condition_variable>
#include <list>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace velmar {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

class TSession;

// What the sessions share with the transport; kept alive by the sessions themselves, so a late
// completion never touches a transport that is gone.
struct TShared {
    THttpTransportSettings Settings;
    THttpRequestHandler Handler;
    std::mutex Lock;
    std::list<std::weak_ptr<TSession>> Sessions;
    std::atomic<bool> Stopping{false};

    TShared(THttpTransportSettings settings, THttpRequestHandler handler)
        : Settings(std::move(settings)), Handler(std::move(handler)) {}
};

http::response<http::string_body> ToBeast(const THttpResponse& answer, unsigned version, bool keepAlive) {
    http::response<http::string_body> res;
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
    res.body() = answer.Body;
    res.keep_alive(keepAlive);
    res.prepare_payload();
    return res;
}

class TSession : public std::enable_shared_from_this<TSession> {
public:
    TSession(tcp::socket&& socket, std::shared_ptr<TShared> shared)
        : FStream(std::move(socket)), FShared(std::move(shared)) {}

    void Run() {
        asio::dispatch(FStream.get_executor(), [self = shared_from_this()] { self->DoRead(); });
    }

    // From any thread: ends the connection at once.
    void Close() {
        asio::post(FStream.get_executor(), [self = shared_from_this()] {
            beast::error_code ec;
            self->FStream.socket().shutdown(tcp::socket::shutdown_both, ec);
            self->FStream.close();
        });
    }

private:
    beast::tcp_stream FStream;
    beast::flat_buffer FBuffer;
    std::shared_ptr<TShared> FShared;
    std::optional<http::request_parser<http::string_body>> FParser;
    std::shared_ptr<http::response<http::string_body>> FAnswer;

    void DoRead() {
        if (FShared->Stopping) return DoClose();
        FParser.emplace();
        FParser->body_limit(FShared->Settings.BodyLimit);
        FStream.expires_after(FShared->Settings.KeepAliveTimeout);
        http::async_read(FStream, FBuffer, *FParser,
                         [self = shared_from_this()](beast::error_code ec, std::size_t) { self->OnRead(ec); });
    }

    void OnRead(beast::error_code ec) {
        if (ec == http::error::end_of_stream || ec == beast::error::timeout || ec == asio::error::operation_aborted ||
            ec == asio::error::connection_reset || ec == asio::error::eof)
            return DoClose();
        if (ec == http::error::body_limit) return Refuse(413, "Request body too large");
        if (ec == http::error::header_limit) return Refuse(431, "Request header fields too large");
        if (ec == http::error::partial_message) return DoClose(); // the peer went away mid-request
        if (ec && ec.category() == http::make_error_code(http::error::bad_method).category())
            return Refuse(400, "Bad Request");
        if (ec) return DoClose();

        // The request runs right here, on this connection's strand and on one of the pool's threads: the
        // pool has WorkerThreads threads, so at most that many requests run at once, while connections
        // that wait for their next request hold no thread. No read deadline while the handler works.
        FStream.expires_never();
        http::request<http::string_body> request = FParser->release();
        THttpRequest in{std::string(request.target()), std::string(request.method_string()), std::move(request.body())};
        THttpResponse out;
        try {
            out.Status = FShared->Handler(in, out);
        } catch (const std::exception& e) {
            out = ErrorAnswer(500, e.what());
        } catch (...) {
            out = ErrorAnswer(500, "Internal Server Error");
        }
        auto res =
            std::make_shared<http::response<http::string_body>>(ToBeast(out, request.version(), request.keep_alive()));
        Write(res, !res->keep_alive());
    }

    THttpResponse ErrorAnswer(int status, const std::string& message) const {
        if (FShared->Settings.MakeErrorAnswer) return FShared->Settings.MakeErrorAnswer(status, message);
        THttpResponse r;
        r.Status = status;
        r.Body = message;
        r.ContentType = "text/plain; charset=utf-8";
        return r;
    }

    // Answers a request the transport cannot take, then closes: the rest of the stream is unusable.
    void Refuse(int status, const std::string& message) {
        auto res =
            std::make_shared<http::response<http::string_body>>(ToBeast(ErrorAnswer(status, message), 11, false));
        Write(res, true);
    }

    void Write(std::shared_ptr<http::response<http::string_body>> res, bool close) {
        FAnswer = std::move(res);
        FStream.expires_after(FShared->Settings.KeepAliveTimeout);
        http::async_write(FStream, *FAnswer, [self = shared_from_this(), close](beast::error_code ec, std::size_t) {
            self->FAnswer.reset();
            if (ec || close) return self->DoClose();
            self->DoRead();
        });
    }

    void DoClose() {
        beast::error_code ec;
        FStream.socket().shutdown(tcp::socket::shutdown_send, ec);
        FStream.close();
    }
};

} // namespace

struct THttpTransport::TImpl {
    std::shared_ptr<TShared> Shared;
    asio::io_context Io;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> Work;
    tcp::acceptor Acceptor{Io};
    std::vector<std::thread> IoThreads;
    std::mutex ThreadsLock;
    std::condition_variable ThreadsDone;
    int ThreadsRunning = 0;
    bool Running = false;

    void DoAccept() {
        Acceptor.async_accept(asio::make_strand(Io), [this](beast::error_code ec, tcp::socket socket) {
            if (ec == asio::error::operation_aborted || !Acceptor.is_open()) return;
            if (ec == asio::error::no_descriptors) {
                // Out of file descriptors: back off instead of spinning on the failing accept.
                auto timer = std::make_shared<asio::steady_timer>(Io, std::chrono::milliseconds(100));
                timer->async_wait([this, timer](beast::error_code) { DoAccept(); });
                return;
            }
            if (!ec) {
                auto session = std::make_shared<TSession>(std::move(socket), Shared);
                {
                    std::lock_guard lock(Shared->Lock);
                    // Forget finished sessions as new ones come, so the list stays the size of the live set.
                    for (auto it = Shared->Sessions.begin(); it != Shared->Sessions.end();)
                        it = it->expired() ? Shared->Sessions.erase(it) : std::next(it);
                    Shared->Sessions.push_back(session);
                }
                session->Run();
            }
            DoAccept();
        });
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
    try {
        const tcp::endpoint endpoint(asio::ip::address_v4::any(), s.Shared->Settings.Port);
        s.Acceptor.open(endpoint.protocol());
        s.Acceptor.set_option(asio::socket_base::reuse_address(true));
        s.Acceptor.bind(endpoint);
        s.Acceptor.listen(asio::socket_base::max_listen_connections);
    } catch (const boost::system::system_error& e) {
        beast::error_code ignored;
        s.Acceptor.close(ignored);
        throw std::runtime_error(e.code().message());
    }
    s.Work.emplace(s.Io.get_executor());
    s.DoAccept();
    s.ThreadsRunning = std::max(1, s.Shared->Settings.WorkerThreads);
    for (int i = 0; i < s.ThreadsRunning; ++i)
        s.IoThreads.emplace_back([&s] {
            s.Io.run();
            std::lock_guard lock(s.ThreadsLock);
            if (--s.ThreadsRunning == 0) s.ThreadsDone.notify_all();
        });
    s.Running = true;

    // The listener must take a connection within the time-out.
    tcp::socket probe(s.Io);
    beast::error_code ec;
    const auto deadline = std::chrono::steady_clock::now() + s.Shared->Settings.ListenTimeout;
    do {
        probe.connect(tcp::endpoint(asio::ip::address_v4::loopback(), Port()), ec);
        if (!ec) break;
        probe.close(ec);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < deadline);
    if (ec) {
        Stop();
        throw std::runtime_error("listener not ready: " + ec.message());
    }
    probe.close(ec);
}

void THttpTransport::Stop() {
    TImpl& s = *FImpl;
    if (!s.Running) return;
    // Stop accepting and close every connection on their own strands; the threads then run out of
    // work once the requests in progress have been answered. A handler that does not come back in
    // time is left behind: the pool is stopped after the deadline.
    s.Shared->Stopping = true;
    asio::post(s.Io, [&s] {
        beast::error_code ec;
        s.Acceptor.close(ec);
    });
    {
        std::lock_guard lock(s.Shared->Lock);
        for (auto& weak : s.Shared->Sessions)
            if (auto session = weak.lock()) session->Close();
        s.Shared->Sessions.clear();
    }
    s.Work.reset();
    {
        std::unique_lock lock(s.ThreadsLock);
        if (!s.ThreadsDone.wait_for(lock, std::chrono::seconds(10), [&] { return s.ThreadsRunning == 0; })) s.Io.stop();
    }
    for (auto& t : s.IoThreads)
        t.join();
    s.IoThreads.clear();
    beast::error_code ec;
    s.Acceptor.close(ec);
    s.Running = false;
}

unsigned short THttpTransport::Port() const {
    beast::error_code ec;
    const auto endpoint = FImpl->Acceptor.local_endpoint(ec);
    return ec ? FImpl->Shared->Settings.Port : endpoint.port();
}

} // namespace velmar

#pragma once
// The HTTP/1.1 server under the API: listener, keep-alive connections and a pool of worker threads on
// Boost.Beast. All network I/O is asynchronous, so a connection waiting for its next request holds no
// thread; the pool's threads run the I/O completions and, for each complete request, the request
// callback, right where the request was read (no hand-over between threads).
//
// Three roles, as in Beast's examples: AnswerRequest (request -> answer, no I/O), a session per
// connection that owns its stream and buffer, and a listener that owns the acceptor on its own strand.
//
// Memory is bounded by the work in flight (docs/ARCHITECTURE.md, "Memory bounds"): every buffer of a connection has a
// cap, an idle connection keeps no buffer, and the bytes held for request bodies and for answers are
// capped over all connections together; beyond a cap the request is refused with 503.
//
// Thread safety: Start and Stop from one controlling thread; the callback runs on up to
// `WorkerThreads` threads at the same time, each connection's requests one after the other.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace velmar {

struct THttpRequest {
    std::string Url;    // path and query exactly as sent
    std::string Method; // exactly as sent, letter case included
    std::string Body;
};

struct THttpResponse {
    int Status = 200;
    std::string Body;
    std::string ContentType;
    // Additional header lines, "Name: value" separated by CR LF.
    std::string Headers;
};

// Fills the answer and gives the status code. An exception escaping it becomes a 500 answer.
using THttpRequestHandler = std::function<int(const THttpRequest&, THttpResponse&)>;

struct THttpTransportSettings {
    unsigned short Port = 0; // 0: any free port (tests)
    int WorkerThreads = 32;
    // Idle time: between requests, and for a whole request header. While a body is read or an answer
    // written it is the time without progress, not a limit on the whole transfer.
    std::chrono::milliseconds KeepAliveTimeout{30000};
    // Bodies beyond this are refused with 413 before they are read.
    std::size_t BodyLimit = 64 * 1024 * 1024;
    // Request line and header fields together; beyond this 431.
    std::size_t HeaderLimit = 8 * 1024;
    // Connections open at once; beyond this a new connection gets 503 and is closed.
    std::size_t MaxConnections = 10000;
    // Bytes held for request bodies, and for answers being written, over all connections together;
    // a request that would pass either cap is answered 503.
    std::size_t MaxBodyBytesInFlight = 256 * 1024 * 1024;
    std::size_t MaxAnswerBytesInFlight = 256 * 1024 * 1024;
    // Answer for requests the transport refuses itself (malformed, too large): status, body and headers
    // shaped by the owner, so every answer keeps one form.
    std::function<THttpResponse(int status, const std::string& message)> MakeErrorAnswer;
    // Told about an exception that escaped a worker's event loop (the worker goes on).
    std::function<void(const std::string& message)> OnWorkerError;
};

class THttpTransport {
public:
    THttpTransport(THttpTransportSettings settings, THttpRequestHandler handler);
    ~THttpTransport(); // Stop
    THttpTransport(const THttpTransport&) = delete;
    THttpTransport& operator=(const THttpTransport&) = delete;

    // Binds all interfaces at the port, listens and starts the worker threads: once it returns, the port
    // takes connections. Throws std::runtime_error with the system's message when the port cannot be
    // opened.
    void Start();
    // Stops accepting, closes every connection, waits (10 s at most) for requests in progress, then
    // ends the threads.
    void Stop();
    // The bound port (useful with port 0); 0 before Start.
    unsigned short Port() const;
    // Bytes held for request bodies over all connections right now (at most MaxBodyBytesInFlight).
    std::size_t BodyBytesInFlight() const;

private:
    struct TImpl;
    std::unique_ptr<TImpl> FImpl;
};

// Sets the process's allocator so that memory freed after a burst of large requests goes back to the
// system: at most kMallocArenas malloc arenas (glibc would give each of the 32 workers its own, and each
// arena keeps what its threads freed at its high-water mark) and a fixed threshold of 128 KiB above which
// blocks are mapped on their own and unmapped when freed (glibc otherwise raises the threshold after each
// large free, so the next large bodies and answers stay in the arenas). Called once by the service at
// start-up, before its threads exist.
void LimitHeapRetention();
inline constexpr int kMallocArenas = 4;

// The bytes a connection would answer to the request in `requestBytes` (one request, as read from the
// wire, with the transport's limits), without any I/O: the handler's answer, or the transport's own
// refusal (400, 413, 431). Empty when the bytes are not yet a whole request. For fuzzing and tests.
std::string AnswerRequestBytes(const THttpTransportSettings& settings, const THttpRequestHandler& handler,
                               std::string_view requestBytes);

} // namespace velmar

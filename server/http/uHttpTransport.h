#pragma once
// The HTTP/1.1 server under the API: listener, keep-alive connections and a pool of worker threads on
// Boost.Beast. All network I/O is asynchronous, so a connection waiting for its next request holds no
// thread; the pool's threads run the I/O completions and, for each complete request, the request
// callback, right where the request was read (no hand-over between threads).
//
// Thread safety: Start and Stop from one controlling thread; the callback runs on up to
// `WorkerThreads` threads at the same time, each connection's requests one after the other.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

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
    std::chrono::milliseconds KeepAliveTimeout{30000};
    // Bodies beyond this are refused with 413 before they are read.
    std::size_t BodyLimit = 64 * 1024 * 1024;
    std::chrono::milliseconds ListenTimeout{5000};
    // Answer for requests the transport refuses itself (malformed, too large): status, body and headers
    // shaped by the owner, so every answer keeps one form.
    std::function<THttpResponse(int status, const std::string& message)> MakeErrorAnswer;
};

class THttpTransport {
public:
    THttpTransport(THttpTransportSettings settings, THttpRequestHandler handler);
    ~THttpTransport(); // Stop
    THttpTransport(const THttpTransport&) = delete;
    THttpTransport& operator=(const THttpTransport&) = delete;

    // Binds all interfaces at the port and starts the worker threads. Throws std::runtime_error
    // with the system's message when the port cannot be opened or does not listen in time.
    void Start();
    // Stops accepting, closes every connection, waits for requests in progress, ends the threads.
    void Stop();
    // The bound port (useful with port 0).
    unsigned short Port() const;

private:
    struct TImpl;
    std::unique_ptr<TImpl> FImpl;
};

} // namespace velmar

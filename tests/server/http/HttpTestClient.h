#pragma once
// A small blocking HTTP client for the API tests: well-formed requests through Beast, raw bytes
// through a plain socket.
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <string>

namespace velmar::test {

struct THttpAnswer {
    int Status = 0;
    std::string Body;
    boost::beast::http::fields Headers;
};

class THttpTestClient {
public:
    explicit THttpTestClient(unsigned short port) : FStream(FIo) {
        FStream.connect(boost::asio::ip::tcp::endpoint(boost::asio::ip::address_v4::loopback(), port));
    }

    // One request on the kept-alive connection.
    THttpAnswer Request(const std::string& method, const std::string& target, const std::string& body = {}) {
        namespace http = boost::beast::http;
        http::request<http::string_body> req;
        req.method_string(method);
        req.target(target);
        req.version(11);
        req.set(http::field::host, "127.0.0.1");
        req.keep_alive(true);
        if (!body.empty() || method == "POST") {
            req.body() = body;
            req.set(http::field::content_type, "application/json");
            req.prepare_payload();
        }
        FStream.expires_after(std::chrono::seconds(60));
        http::write(FStream, req);
        http::response_parser<http::string_body> parser;
        parser.body_limit(256 * 1024 * 1024);
        http::read(FStream, FBuffer, parser);
        auto res = parser.release();
        THttpAnswer answer;
        answer.Status = int(res.result_int());
        answer.Body = res.body();
        for (const auto& f : res)
            answer.Headers.insert(f.name_string(), f.value());
        return answer;
    }

private:
    boost::asio::io_context FIo;
    boost::beast::tcp_stream FStream;
    boost::beast::flat_buffer FBuffer;
};

// Sends raw bytes and reads until the server closes or `timeout` passes; gives what came back.
inline std::string RawExchange(unsigned short port, const std::string& bytes,
                               std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    boost::asio::io_context io;
    boost::beast::tcp_stream stream(io);
    stream.connect(boost::asio::ip::tcp::endpoint(boost::asio::ip::address_v4::loopback(), port));
    stream.expires_after(timeout);
    boost::asio::write(stream.socket(), boost::asio::buffer(bytes));
    std::string got;
    char buf[4096];
    boost::beast::error_code ec;
    for (;;) {
        stream.expires_after(timeout);
        const size_t n = stream.read_some(boost::asio::buffer(buf), ec);
        got.append(buf, n);
        if (ec) break;
    }
    return got;
}

// 127.0.0.1:port for a test: a port that nothing listens on at this moment.
inline unsigned short FreeLoopbackPort() {
    boost::asio::io_context io;
    boost::asio::ip::tcp::acceptor a(io, {boost::asio::ip::address_v4::loopback(), 0});
    return a.local_endpoint().port();
}

} // namespace velmar::test

// Request bytes -> the API's answer, above the transport: Beast's parser with the API's limits, the 22
// routes (no database: data routes answer 500), and the answer's wire form. Every answer must be HTTP
// with a body that is empty or a valid JSON object.
#include "server/http/uHttpServer.h"
#include "server/http/uHttpTransport.h"

#include <boost/json.hpp>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

using namespace velmar;

namespace {

[[noreturn]] void Fail(const char* what, const std::string& answer) {
    std::fprintf(stderr, "%s:\n%s\n", what, answer.substr(0, 400).c_str());
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static TVelmarHttpServer* server = [] {
        auto* s = new TVelmarHttpServer(); // lives for the whole run
        s->Configure(nullptr, 3001);
        return s;
    }();
    static const THttpTransportSettings settings = server->TransportSettings();
    static const THttpRequestHandler handler = [](const THttpRequest& request, THttpResponse& response) {
        return server->HandleRequest(request, response);
    };

    const std::string answer =
        AnswerRequestBytes(settings, handler, std::string_view(reinterpret_cast<const char*>(data), size));
    if (answer.empty()) return 0; // not yet a whole request
    if (!answer.starts_with("HTTP/1.")) Fail("not an HTTP answer", answer);
    const std::size_t end = answer.find("\r\n\r\n");
    if (end == std::string::npos) Fail("answer without the end of its header", answer);
    const std::string_view body = std::string_view(answer).substr(end + 4);
    if (body.empty()) return 0;
    boost::system::error_code ec;
    const boost::json::value value = boost::json::parse(body, ec);
    if (ec || !value.is_object()) Fail("answer body is not a JSON object", answer);
    return 0;
}

/*
 * Serves the HTTP API on top of THttpTransport, whose single request callback is HandleRequest.
 * Start validates the port, builds the settings from TransportSettings, starts the transport and
 * only then marks the server running. HandleRequest adds CORS headers, answers OPTIONS preflights
 * itself, and normalises the path. It then walks a fixed route table, where the first match runs
 * its handler and any exception becomes a JSON 500. Handlers either build small JSON texts by hand
 * or pass the database gateway's text through SendJson. Configure must come before Start, because
 * the port and gateway are read when the transport is built or when requests arrive.
 */
#include "server/http/uHttpServer.h"

#include "server/hub/uTcpSocket.h"
#include "server/uDatabase.h"
#include "shared/uConfig.h"
#include "shared/uJsonText.h"
#include "shared/uLogger.h"
#include "shared/uUtf8.h"

#include <boost/json.hpp>

#include <charconv>
#include <stdexcept>

namespace velmar {

namespace json = boost::json;

namespace {

// The lines are joined by CRLF with no trailing one; ToBeast in the transport splits them on CRLF
// and on the first colon of each line.
constexpr const char* kCorsHeaders = "Access-Control-Allow-Origin: *\r\n"
                                     "Access-Control-Allow-Methods: GET, POST, OPTIONS\r\n"
                                     "Access-Control-Allow-Headers: Content-Type";
constexpr const char* kJsonContentType = "application/json; charset=utf-8";

// Only ASCII letters change; bytes of multi-byte UTF-8 sequences pass through untouched, so
// "/SYNC/Test" becomes "/sync/test" while non-ASCII path text keeps its case.
std::string LowerAscii(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return text;
}

// The whole text must be a number: "12" gives 12, "-3" gives -3, but "", "12a", " 12", "+5" or a
// value beyond int range all give the fallback.
int ToIntOr(const std::string& text, int fallback) {
    int value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return text.empty() || ec != std::errc() || end != text.data() + text.size() ? fallback : value;
}

// Turns a missing gateway into an exception, so the route loop's catch answers 500 with "Database
// not configured" instead of dereferencing null.
TSyncDatabase& Gateway(TSyncDatabase* database) {
    if (!database) throw std::runtime_error("Database not configured");
    return *database;
}

} // namespace

TVelmarHttpServer::TVelmarHttpServer() = default;

// Stop may throw from the transport or the logger, and a destructor must not let that escape.
TVelmarHttpServer::~TVelmarHttpServer() {
    try {
        Stop();
    } catch (...) {
    }
}

// Only stores the values; the port is checked and bound in Start, so changing it while running has
// no effect until Stop and Start.
void TVelmarHttpServer::Configure(TSyncDatabase* ADatabase, int APort) {
    FDatabase = ADatabase;
    FPort = APort;
}

void TVelmarHttpServer::Start() {
    if (FRunning) return;
    try {
        // Port 0 passes the check: the system picks a free port, which BoundPort then reports.
        if (FPort < 0 || FPort > 65535) throw std::runtime_error("Invalid port: " + std::to_string(FPort));
        const THttpTransportSettings settings = TransportSettings();
        // The callback captures this, so the transport must stop before this object dies, which
        // the destructor's Stop ensures.
        auto transport =
            std::make_unique<THttpTransport>(settings, [this](const THttpRequest& request, THttpResponse& response) {
                return HandleRequest(request, response);
            });
        transport->Start();
        // Set only after transport->Start returned, so a failed start leaves FHttpServer empty and
        // FRunning false and a later Start can retry.
        FHttpServer = std::move(transport);
        FRunning = true;
        GetLogger().Success("HTTP Server baslatildi - Port: " + std::to_string(FPort));
    } catch (const std::exception& e) {
        GetLogger().Error(std::string("HTTP Server baslatilamadi: ") + e.what());
        // Rethrown after logging so the caller sees the failure too.
        throw;
    }
}

THttpTransportSettings TVelmarHttpServer::TransportSettings() const {
    THttpTransportSettings settings;
    // Start has already checked the 0..65535 range, so the cast keeps the value.
    settings.Port = static_cast<unsigned short>(FPort);
    settings.WorkerThreads = 32;
    settings.KeepAliveTimeout = std::chrono::milliseconds(30000);
    // Bodies over 64 MiB are refused by the transport with 413 before any handler runs.
    settings.BodyLimit = 64 * 1024 * 1024;
    // Refusals made by the transport itself (413, 431, 400, 503, and 500 for escaped exceptions)
    // come out in the same JSON error form and with the same CORS headers as the API's own errors.
    settings.MakeErrorAnswer = [](int status, const std::string& message) {
        THttpResponse r;
        r.Headers = kCorsHeaders;
        SendError(r, message, status);
        return r;
    };
    settings.OnWorkerError = [](const std::string& message) { GetLogger().Error("HTTP worker hatasi: " + message); };
    return settings;
}

void TVelmarHttpServer::Stop() {
    if (!FRunning) return;
    // FHttpServer is non-null whenever FRunning is true; the transport's Stop waits for requests
    // in progress before it returns.
    FHttpServer->Stop();
    FHttpServer.reset();
    FRunning = false;
    GetLogger().Info("HTTP Server durduruldu");
}

int TVelmarHttpServer::BoundPort() const {
    // Before Start, and after Stop, this falls back to the configured port.
    return FHttpServer ? FHttpServer->Port() : FPort;
}

// For "/sync/products?page=2&limit=10" and Name "page", the text starts after "page=" and runs to
// the "&", giving "2"; "limit" has no "&" after it, so it runs to the end and gives "10".
std::string TVelmarHttpServer::GetQueryParam(const std::string& Url, const std::string& Name) {
    const size_t pos = Url.find(Name + "=");
    if (pos == std::string::npos) return {};
    const size_t start = pos + Name.size() + 1;
    const size_t end = Url.find('&', start);
    return Url.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// Always status 200; it returns the status so handlers can return its result directly.
int TVelmarHttpServer::SendJson(THttpResponse& Response, const std::string& Json) {
    Response.Body = Json;
    Response.ContentType = kJsonContentType;
    Response.Status = 200;
    return 200;
}

int TVelmarHttpServer::SendError(THttpResponse& Response, const std::string& Message, int Status) {
    // Messages may carry bytes of the request (the path): the answer stays valid UTF-8.
    Response.Body = "{\"success\":false,\"message\":" + JsonQuote(DecodeUtf8(Message)) + "}";
    Response.ContentType = kJsonContentType;
    Response.Status = Status;
    return Status;
}

int TVelmarHttpServer::HandleRequest(const THttpRequest& Request, THttpResponse& Response) {
    // Set first, so every answer carries the CORS headers, 404s and errors included.
    Response.Headers = kCorsHeaders;
    // A preflight gets 200 with no body and no content type, so ToBeast writes no Content-Type
    // header.
    if (Request.Method == "OPTIONS") {
        Response.Body.clear();
        Response.ContentType.clear();
        return 200;
    }
    // Only the route path is lowercased; handlers read query values from Request.Url, so those
    // keep their case.
    std::string path = LowerAscii(Request.Url);
    if (const size_t q = path.find('?'); q != std::string::npos) path.erase(q);

    using THandler = int (TVelmarHttpServer::*)(const THttpRequest&, THttpResponse&);
    struct TRoute {
        std::string_view Path;
        bool Prefix;              // also "<path>/..."
        const char* PostOnlyText; // the 405 text of a POST-only route, else nullptr
        const char* LogName;      // handlers that log their failure
        THandler Handler;
    };
    static constexpr const char* kPostOnly = "Method Not Allowed";
    using S = TVelmarHttpServer;
    // Built once and shared by all requests; the first matching entry wins.
    static const TRoute routes[] = {
        {"/test", false, nullptr, nullptr, &S::HandleTest},
        {"/status", false, nullptr, nullptr, &S::HandleStatus},
        {"/clients", false, nullptr, nullptr, &S::HandleClients},
        {"/broadcast", false, "Method Not Allowed - Use POST", nullptr, &S::HandleBroadcast},
        {"/sync/test", false, nullptr, nullptr, &S::HandleTest},
        {"/sync/urunler/al", false, nullptr, "HandleUrunlerAl", &S::HandleUrunlerAl},
        {"/sync/urunler/gonder", false, kPostOnly, nullptr, &S::HandleUrunlerGonder},
        {"/sync/urunler/sayac", false, nullptr, nullptr, &S::HandleUrunlerSayac},
        {"/sync/cariler/al", false, nullptr, nullptr, &S::HandleCarilerAl},
        {"/sync/cariler/gonder", false, kPostOnly, nullptr, &S::HandleCarilerGonder},
        {"/sync/cariler/sayac", false, nullptr, nullptr, &S::HandleCarilerSayac},
        {"/sync/satislar/al", false, nullptr, nullptr, &S::HandleSatislarAl},
        {"/sync/satislar/gonder", false, kPostOnly, nullptr, &S::HandleSatislarGonder},
        {"/sync/satislar/sayac", false, nullptr, nullptr, &S::HandleSatislarSayac},
        {"/sync/stoksayim/al", false, nullptr, nullptr, &S::HandleStokSayimAl},
        {"/sync/stoksayim/gonder", false, kPostOnly, nullptr, &S::HandleStokSayimGonder},
        {"/sync/stoksayim/sayac", false, nullptr, nullptr, &S::HandleStokSayimSayac},
        {"/sync/products", true, nullptr, nullptr, &S::HandleProducts},
        {"/sync/categories", true, nullptr, nullptr, &S::HandleCategories},
        {"/sync/customers", true, nullptr, nullptr, &S::HandleCustomers},
        {"/sync/sales", false, kPostOnly, nullptr, &S::HandleSales},
        {"/sync/stock-count", false, kPostOnly, nullptr, &S::HandleStockCount},
    };
    for (const TRoute& route : routes) {
        const std::string_view routePath = route.Path;
        // With Prefix, "/sync/products/5" matches "/sync/products" but "/sync/productsx" does not;
        // without it, "/test/" does not match "/test" and ends in 404.
        const bool match = path == routePath || (route.Prefix && path.size() > routePath.size() &&
                                                 path.starts_with(routePath) && path[routePath.size()] == '/');
        if (!match) continue;
        // Only routes with a 405 text check the method; the others run for any method, POST and
        // HEAD included.
        if (route.PostOnlyText && Request.Method != "POST") return SendError(Response, route.PostOnlyText, 405);
        try {
            return (this->*route.Handler)(Request, Response);
        } catch (const std::exception& e) {
            // Only HandleUrunlerAl logs its failure; the others just answer 500.
            if (route.LogName) GetLogger().Error(std::string(route.LogName) + ": " + e.what());
            // The exception text becomes the client-visible message; SendError replaces the body
            // but keeps the CORS headers already set.
            return SendError(Response, e.what(), 500);
        }
    }
    // The echoed path is the lowercased one without its query string.
    return SendError(Response, "Not Found: " + path, 404);
}

int TVelmarHttpServer::HandleTest(const THttpRequest&, THttpResponse& Response) {
    bool connected = false;
    // Without a gateway the test still answers, reporting database 0 instead of failing.
    if (FDatabase) connected = FDatabase->TestConnection();
    const TAppConfig config = GetConfigManager().Config();
    std::string out = "{\"success\":true,\"message\":\"VelmarServer\",\"version\":\"1.0.0\",\"http_port\":";
    out += std::to_string(FPort);
    out += ",\"tcp_port\":" + std::to_string(config.Server.TcpPort);
    out += ",\"database\":";
    out += connected ? "1" : "0";
    out += ",\"tcp_clients\":" + std::to_string(GetTcpServer().GetClientCount());
    // The port reported is the configured FPort, not BoundPort, so it reads 0 when the system
    // chose the port.
    out += ",\"timestamp\":" + JsonQuote(FormatDateTime("yyyy-mm-ddThh:nn:ss.zzz", NowLocal())) + "}";
    return SendJson(Response, out);
}

int TVelmarHttpServer::HandleStatus(const THttpRequest&, THttpResponse& Response) {
    const TAppConfig config = GetConfigManager().Config();
    TVelmarTcpServer& hub = GetTcpServer();
    // The HTTP part always reads running, since only a running server can answer.
    std::string out = "{\"success\":true,\"http\":{\"running\":true,\"port\":" + std::to_string(FPort) + "}";
    out += ",\"tcpsocket\":{\"running\":";
    out += hub.Running() ? "true" : "false";
    out += ",\"port\":" + std::to_string(config.Server.TcpPort);
    out += ",\"clients\":" + std::to_string(hub.GetClientCount());
    out += ",\"mobiles\":" + std::to_string(hub.GetMobileCount());
    out += ",\"pcs\":" + std::to_string(hub.GetPCCount());
    out += ",\"webs\":" + std::to_string(hub.GetWebCount());
    out += ",\"electrons\":" + std::to_string(hub.GetElectronCount()) + "}}";
    return SendJson(Response, out);
}

int TVelmarHttpServer::HandleClients(const THttpRequest&, THttpResponse& Response) {
    return SendJson(Response, "{\"success\":true,\"clients\":" + GetTcpServer().GetClientList() + "}");
}

int TVelmarHttpServer::HandleBroadcast(const THttpRequest& Request, THttpResponse& Response) {
    boost::system::error_code ec;
    const json::value body = json::parse(Request.Body, ec);
    // Unparsable JSON gives 400, while a parsed body that is not an object, or a non-text "type",
    // throws and becomes 500 in the route loop.
    if (ec) return SendError(Response, "Invalid JSON", 400);
    if (!body.is_object()) throw std::runtime_error("Broadcast body is not a JSON object");
    const json::object& o = body.get_object();
    std::string type = "message";
    if (const json::value* t = o.if_contains("type"); t && !t->is_null()) {
        if (!t->is_string()) throw std::runtime_error("\"type\" is not a text");
        type = std::string(t->get_string());
    }
    // The data reaches the clients as the caller wrote it, numbers included (12.0 stays 12.0).
    const std::string dataText = JsonMemberAsciiLiteral(Request.Body, "data", TJsonControls::jcUnicode).value_or("{}");
    TVelmarTcpServer& hub = GetTcpServer();
    hub.SendToAll(type, dataText);
    // The client count is read after sending, so it may differ from the number that were sent to.
    return SendJson(Response, "{\"success\":true,\"message\":\"Broadcast sent\",\"type\":" + JsonQuote(type) +
                                  ",\"clients\":" + std::to_string(hub.GetClientCount()) + "}");
}

// The gateway's own answers, passed through unchanged.
int TVelmarHttpServer::HandleUrunlerAl(const THttpRequest&, THttpResponse& R) {
    return SendJson(R, Gateway(FDatabase).GetUrunlerForMobile());
}
int TVelmarHttpServer::HandleUrunlerGonder(const THttpRequest& Q, THttpResponse& R) {
    // The request body goes to the gateway as raw text; the route table lets only POST reach here.
    return SendJson(R, Gateway(FDatabase).SaveUrunlerFromMobile(Q.Body));
}
int TVelmarHttpServer::HandleUrunlerSayac(const THttpRequest&, THttpResponse& R) {
    return SendJson(R, Gateway(FDatabase).GetUrunlerCount());
}
int TVelmarHttpServer::HandleCarilerAl(const THttpRequest&, THttpResponse& R) {
    return SendJson(R, Gateway(FDatabase).GetCarilerForMobile());
}
int TVelmarHttpServer::HandleCarilerGonder(const THttpRequest& Q, THttpResponse& R) {
    return SendJson(R, Gateway(FDatabase).SaveCarilerFromMobile(Q.Body));
}
int TVelmarHttpServer::HandleCarilerSayac(const THttpRequest&, THttpResponse& R) {
    return SendJson(R, Gateway(FDatabase).GetCarilerCount());
}
int TVelmarHttpServer::HandleSatislarAl(const THttpRequest&, THttpResponse& R) {
    return SendJson(R, Gateway(FDatabase).GetSatislarForMobile());
}
int TVelmarHttpServer::HandleSatislarGonder(const THttpRequest& Q, THttpResponse& R) {
    return SendJson(R, Gateway(FDatabase).SaveSatislarFromMobile(Q.Body));
}
int TVelmarHttpServer::HandleSatislarSayac(const THttpRequest&, THttpResponse& R) {
    return SendJson(R, Gateway(FDatabase).GetSatislarCount());
}
int TVelmarHttpServer::HandleStokSayimAl(const THttpRequest&, THttpResponse& R) {
    return SendJson(R, Gateway(FDatabase).GetStokSayimForMobile());
}
int TVelmarHttpServer::HandleStokSayimGonder(const THttpRequest& Q, THttpResponse& R) {
    return SendJson(R, Gateway(FDatabase).SaveStokSayimFromMobile(Q.Body));
}
int TVelmarHttpServer::HandleStokSayimSayac(const THttpRequest&, THttpResponse& R) {
    return SendJson(R, Gateway(FDatabase).GetStokSayimCount());
}
int TVelmarHttpServer::HandleCategories(const THttpRequest&, THttpResponse& R) {
    return SendJson(R, Gateway(FDatabase).GetCategories());
}

int TVelmarHttpServer::HandleProducts(const THttpRequest& Request, THttpResponse& Response) {
    // Absent or non-numeric values fall back to page 1 and limit 50; "?page=3&limit=20" gives (3,
    // 20), and negative numbers pass through unchanged.
    const int page = ToIntOr(GetQueryParam(Request.Url, "page"), 1);
    const int limit = ToIntOr(GetQueryParam(Request.Url, "limit"), 50);
    return SendJson(Response, Gateway(FDatabase).GetProducts(page, limit));
}

int TVelmarHttpServer::HandleCustomers(const THttpRequest& Request, THttpResponse& Response) {
    const int page = ToIntOr(GetQueryParam(Request.Url, "page"), 1);
    const int limit = ToIntOr(GetQueryParam(Request.Url, "limit"), 50);
    return SendJson(Response, Gateway(FDatabase).GetCustomers(page, limit));
}

int TVelmarHttpServer::HandleSales(const THttpRequest& Request, THttpResponse& Response) {
    // The sale is saved before anything is sent; if saving throws, nothing is broadcast and the
    // route loop answers 500.
    const auto saleId = Gateway(FDatabase).SaveSale(Request.Body);
    SendJson(Response, "{\"success\":true,\"satis_id\":" + std::to_string(saleId) + "}");
    // The hub is told of the new sale only after the answer is filled, with the sale id and an
    // empty object.
    GetTcpServer().BroadcastSale(saleId, "{}");
    return 200;
}

int TVelmarHttpServer::HandleStockCount(const THttpRequest& Request, THttpResponse& Response) {
    // Unlike HandleSales, a saved stock count is not broadcast to the hub.
    const auto countId = Gateway(FDatabase).SaveStockCount(Request.Body);
    return SendJson(Response, "{\"success\":true,\"sayim_id\":" + std::to_string(countId) + "}");
}

} // namespace velmar

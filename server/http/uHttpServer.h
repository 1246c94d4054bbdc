#pragma once
// VelmarServer's HTTP API: 22 routes answering small JSON documents, over THttpTransport. Data comes
// from the local database gateway, status, client lists and broadcasts from the TCP hub.
#include "server/http/uHttpTransport.h"

#include <memory>
#include <string>

namespace velmar {

class TSyncDatabase;

class TVelmarHttpServer {
public:
    TVelmarHttpServer();  // port 3001, not running, no gateway
    ~TVelmarHttpServer(); // Stop
    TVelmarHttpServer(const TVelmarHttpServer&) = delete;
    TVelmarHttpServer& operator=(const TVelmarHttpServer&) = delete;

    // The gateway is not owned; it must outlive the running server.
    void Configure(TSyncDatabase* ADatabase, int APort);
    // Listens on all interfaces at the port with 32 workers and a 30 s keep-alive. A second Start does
    // nothing. Throws (after logging "HTTP Server baslatilamadi: ...") when the port cannot be opened.
    void Start();
    // Closes the listener and every connection and ends the workers; nothing when not running.
    void Stop();

    int Port() const { return FPort; }
    bool Running() const { return FRunning; }
    TSyncDatabase* Database() const { return FDatabase; }
    // The port actually listened on (FPort, or the one the system chose for port 0).
    int BoundPort() const;

    // The transport's settings for this API: port, 32 workers, 30 s idle time, the limits, and refusals in
    // the API's error form.
    THttpTransportSettings TransportSettings() const;

    // The request callback: routes the request and fills the answer; gives the status code.
    int HandleRequest(const THttpRequest& Request, THttpResponse& Response);

    // The value of `name` in the URL: the text after the first "name=" (case counts, found anywhere,
    // also inside a longer name) up to the next "&"; empty when absent. No decoding.
    static std::string GetQueryParam(const std::string& Url, const std::string& Name);

private:
    std::unique_ptr<THttpTransport> FHttpServer;
    TSyncDatabase* FDatabase = nullptr;
    int FPort = 3001;
    bool FRunning = false;

    static int SendJson(THttpResponse& Response, const std::string& Json);
    static int SendError(THttpResponse& Response, const std::string& Message, int Status);

    // One handler per route; each gives the status code.
    int HandleTest(const THttpRequest& Request, THttpResponse& Response);
    int HandleStatus(const THttpRequest& Request, THttpResponse& Response);
    int HandleClients(const THttpRequest& Request, THttpResponse& Response);
    int HandleBroadcast(const THttpRequest& Request, THttpResponse& Response);
    int HandleUrunlerAl(const THttpRequest& Request, THttpResponse& Response);
    int HandleUrunlerGonder(const THttpRequest& Request, THttpResponse& Response);
    int HandleUrunlerSayac(const THttpRequest& Request, THttpResponse& Response);
    int HandleCarilerAl(const THttpRequest& Request, THttpResponse& Response);
    int HandleCarilerGonder(const THttpRequest& Request, THttpResponse& Response);
    int HandleCarilerSayac(const THttpRequest& Request, THttpResponse& Response);
    int HandleSatislarAl(const THttpRequest& Request, THttpResponse& Response);
    int HandleSatislarGonder(const THttpRequest& Request, THttpResponse& Response);
    int HandleSatislarSayac(const THttpRequest& Request, THttpResponse& Response);
    int HandleStokSayimAl(const THttpRequest& Request, THttpResponse& Response);
    int HandleStokSayimGonder(const THttpRequest& Request, THttpResponse& Response);
    int HandleStokSayimSayac(const THttpRequest& Request, THttpResponse& Response);
    int HandleProducts(const THttpRequest& Request, THttpResponse& Response);
    int HandleCategories(const THttpRequest& Request, THttpResponse& Response);
    int HandleCustomers(const THttpRequest& Request, THttpResponse& Response);
    int HandleSales(const THttpRequest& Request, THttpResponse& Response);
    int HandleStockCount(const THttpRequest& Request, THttpResponse& Response);
};

} // namespace velmar

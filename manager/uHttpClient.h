#pragma once
// The manager's HTTP client on Qt Network, for the service's API on this machine. Two time-outs per
// request: the connect time-out runs until the request has been sent, the answer time-out from then until
// the answer is complete. At most 1 MiB of an answer's body is read. No proxy, no redirects followed.
//
// Send is asynchronous: `done` is called once, on the client's thread, unless the client is destroyed
// first (which aborts what is in flight without calling it). Request waits for the answer in a local
// event loop, so the window that asks keeps painting.
//
// Thread safety: the client's thread only.
#include <QByteArray>
#include <QObject>
#include <QString>

#include <functional>

class QNetworkAccessManager;

namespace velmar::manager {

struct THttpResult {
    bool Ok = false;   // an HTTP answer arrived (of any status)
    QString Error;     // why not, when Ok is false
    int Status = 0;    // status code
    QByteArray Reason; // the status line's reason phrase
    QByteArray Body;   // at most kMaxBody bytes
    bool Truncated = false;
};

struct THttpCall {
    QByteArray Method = "GET";
    QString Url;
    QByteArray Body;
    QByteArray ContentType;
    int ConnectTimeoutMs = 2000;
    int AnswerTimeoutMs = 2000;
};

class THttpClient : public QObject {
public:
    static constexpr qint64 kMaxBody = 1024 * 1024;

    explicit THttpClient(QObject* parent = nullptr);
    ~THttpClient() override;

    // Starts the call; a URL that is not a valid http:// URL with a host fails at once (through `done`,
    // queued), and nothing is sent.
    void Send(const THttpCall& call, std::function<void(const THttpResult&)> done);
    // Send, waiting for the result in a local event loop.
    THttpResult Request(const THttpCall& call);

private:
    QNetworkAccessManager* FManager; // a child of the client
};

} // namespace velmar::manager

/*
 * Sends HTTP requests through one QNetworkAccessManager and passes each outcome to a callback as a
 * THttpResult. Send checks the URL, starts the request and keeps a shared TPending that all of the
 * reply's handlers capture. A single-shot timer first limits the time until the request is sent;
 * requestSent restarts it to limit the answer. readyRead collects up to kMaxBody bytes, and
 * finished turns the status or error into the result, schedules the reply's deletion and calls the
 * callback. Request wraps Send in a local event loop for callers that wait.
 */
#include "manager/uHttpClient.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>
#include <QUrl>

#include <memory>

namespace velmar::manager {

namespace {

// One call in flight: its reply, its timer, and what it has read so far.
struct TPending {
    QNetworkReply* Reply = nullptr;
    QTimer Timer;
    THttpResult Result;
    QString TimeoutText;
    std::function<void(const THttpResult&)> Done;
};

} // namespace

THttpClient::THttpClient(QObject* parent) : QObject(parent), FManager(new QNetworkAccessManager(this)) {
    FManager->setProxy(QNetworkProxy::NoProxy);
    FManager->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
}

THttpClient::~THttpClient() {
    // Replies are children of the manager; their handlers must not run while the client goes away.
    for (QNetworkReply* reply : FManager->findChildren<QNetworkReply*>()) {
        // Disconnecting first matters because abort emits finished, and the finished handler would
        // otherwise call a callback while the client is being destroyed.
        reply->disconnect();
        reply->abort();
    }
}

void THttpClient::Send(const THttpCall& call, std::function<void(const THttpResult&)> done) {
    const QUrl url(call.Url, QUrl::StrictMode);
    // Rejected: text that does not parse in strict mode, any scheme but http, an empty host, or
    // user info such as user:pass@host.
    if (!url.isValid() || url.scheme() != QLatin1String("http") || url.host().isEmpty() || !url.userInfo().isEmpty()) {
        THttpResult result;
        result.Error = QStringLiteral("Gecersiz URL: ") + call.Url;
        // Queued, so done runs from the event loop after Send has returned, as it does for
        // requests that were sent.
        QMetaObject::invokeMethod(
            this, [done = std::move(done), result] { done(result); }, Qt::QueuedConnection);
        return;
    }
    QNetworkRequest request(url);
    if (!call.ContentType.isEmpty()) request.setHeader(QNetworkRequest::ContentTypeHeader, call.ContentType);
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);

    // The shared pointer keeps this state alive for as long as the reply's and the timer's
    // connections that capture it.
    auto pending = std::make_shared<TPending>();
    pending->Done = std::move(done);
    // get() and post() where they fit: Qt's custom request without a body never tells that it was sent.
    if (call.Method == "GET" && call.Body.isEmpty())
        pending->Reply = FManager->get(request);
    else if (call.Method == "POST")
        pending->Reply = FManager->post(request, call.Body);
    else
        pending->Reply = FManager->sendCustomRequest(request, call.Method, call.Body);
    QNetworkReply* reply = pending->Reply;
    reply->setReadBufferSize(kMaxBody);

    pending->Timer.setSingleShot(true);
    pending->TimeoutText = QStringLiteral("Baglanti zaman asimi (%1 ms)").arg(call.ConnectTimeoutMs);
    // The reply is the context, so this handler goes away with the reply. Error is set before
    // abort so that finished keeps the time-out text instead of the reply's abort message.
    QObject::connect(&pending->Timer, &QTimer::timeout, reply, [pending] {
        pending->Result.Error = pending->TimeoutText;
        pending->Reply->abort();
    });
    pending->Timer.start(call.ConnectTimeoutMs);
    // Restarting the single-shot timer replaces the connect limit with the answer limit from the
    // moment the request has gone out.
    QObject::connect(reply, &QNetworkReply::requestSent, reply, [pending, ms = call.AnswerTimeoutMs] {
        pending->TimeoutText = QStringLiteral("Yanit zaman asimi (%1 ms)").arg(ms);
        pending->Timer.start(ms);
    });
    QObject::connect(reply, &QIODevice::readyRead, reply, [pending] {
        THttpResult& r = pending->Result;
        // Example: with 1048000 bytes kept, room is 576. Reading those bytes fills the body to
        // 1048576, and if more bytes are still waiting, the answer is marked truncated and the
        // download stops.
        const qint64 room = kMaxBody - r.Body.size();
        r.Body += pending->Reply->read(room);
        if (r.Body.size() >= kMaxBody && pending->Reply->bytesAvailable() > 0) {
            // The rest is not read; what came is the answer.
            r.Truncated = true;
            pending->Reply->abort();
        }
    });
    QObject::connect(reply, &QNetworkReply::finished, this, [pending] {
        pending->Timer.stop();
        QNetworkReply* reply = pending->Reply;
        THttpResult& r = pending->Result;
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        // A status of any value counts as an answer. A time-out leaves Error set, and that wins.
        // An abort for truncation leaves Error empty, so that answer still counts.
        if (r.Error.isEmpty() && status.isValid()) {
            if (!r.Truncated) r.Body += reply->read(kMaxBody - r.Body.size());
            r.Ok = true;
            r.Status = status.toInt();
            r.Reason = reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toByteArray();
        } else if (r.Error.isEmpty()) {
            r.Error = reply->errorString();
        }
        // A failed call carries no partial body.
        if (!r.Ok) r.Body.clear();
        reply->deleteLater();
        // Moved out first, so pending no longer holds the callback or what it captured once the
        // callback has run.
        const auto done = std::move(pending->Done);
        done(r);
    });
}

THttpResult THttpClient::Request(const THttpCall& call) {
    QEventLoop loop;
    THttpResult result;
    bool finished = false;
    Send(call, [&](const THttpResult& r) {
        result = r;
        finished = true;
        loop.quit();
    });
    // A quit() before exec() would be lost and the loop would never end, so exec is entered only
    // while done has not yet run.
    if (!finished) loop.exec();
    return result;
}

} // namespace velmar::manager

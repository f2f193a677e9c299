#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

#include "platform/dispatch/dispatch_queue.h"

namespace platform {

struct HttpRequest {
    QUrl url;
    QByteArray method = "GET";  // any verb; DELETE may carry a body
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    int timeoutMs = 60000;
    bool followRedirects = true;

    void setHeader(const QByteArray& name, const QByteArray& value);
    std::optional<QByteArray> header(const QByteArray& name) const;  // case-insensitive
};

struct HttpResponse {
    int statusCode = 0;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    QUrl url;  // final URL after redirects

    std::optional<QByteArray> header(const QByteArray& name) const;  // case-insensitive
};

struct HttpError {
    enum class Code {
        connectionRefused,
        hostNotFound,
        timedOut,
        cancelled,
        sslFailed,
        other,
    };
    Code code = Code::other;
    QString message;
};

// Exactly one of response and error is set: an HTTP answer of any status is a response;
// only transport failures are errors.
struct HttpResult {
    std::optional<HttpResponse> response;
    std::optional<HttpError> error;
};

using HttpCompletion = std::function<void(HttpResult)>;

// Sends HTTP requests. Completion is called exactly once; on the transport's network thread
// (one at a time, in the order answers arrive) unless a queue is given.
// The caller need not keep anything alive: releasing the caller does not cancel the request.
class HttpTransport {
public:
    virtual ~HttpTransport() = default;
    virtual void send(const HttpRequest& request, HttpCompletion completion, DispatchQueuePtr queue = nullptr) = 0;
    // Sends and waits on the calling thread (never call it on the network thread or the main thread).
    HttpResult sendAndWait(const HttpRequest& request);

    // The process-wide transport (QNetworkAccessManager on its own thread), unless a test installed another.
    static std::shared_ptr<HttpTransport> shared();
    static void setShared(std::shared_ptr<HttpTransport> transport);
    // True when the calling thread is the shared network thread.
    static bool isNetworkThread();
};

// QNetworkAccessManager living on a dedicated thread; no cookies, no cache.
class QtHttpTransport final : public HttpTransport {
public:
    QtHttpTransport();
    ~QtHttpTransport() override;
    void send(const HttpRequest& request, HttpCompletion completion, DispatchQueuePtr queue = nullptr) override;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace platform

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
    // Transfer time-out: the request fails with timedOut when no bytes move for this long.
    // Zero or less means the default, 60 s: no request waits without a bound.
    int timeoutMs = 60000;
    bool followRedirects = true;  // off: a 3xx answer is delivered as the response

    // Replaces every header of that name (case-insensitive), or appends it.
    void setHeader(const QByteArray& name, const QByteArray& value);
    std::optional<QByteArray> header(const QByteArray& name) const;  // case-insensitive, first match
    void removeHeader(const QByteArray& name);                        // case-insensitive, all matches
};

struct HttpResponse {
    int statusCode = 0;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    QUrl url;  // final URL after redirects

    std::optional<QByteArray> header(const QByteArray& name) const;  // case-insensitive, first match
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
    QString message;  // for logs and test failures; never shown as the only diagnosis of a fault
};

const char* httpErrorCodeName(HttpError::Code code);  // "connectionRefused", ...

// Exactly one of response and error is set: an HTTP answer of any status is a response;
// only transport failures are errors.
struct HttpResult {
    std::optional<HttpResponse> response;
    std::optional<HttpError> error;

    static HttpResult fromResponse(HttpResponse response);
    static HttpResult fromError(HttpError::Code code, QString message);
    bool ok() const { return response.has_value(); }
    int statusCode() const { return response ? response->statusCode : 0; }
};

using HttpCompletion = std::function<void(HttpResult)>;

// Sends HTTP requests. Completion is called exactly once, always after send() returned; on the
// transport's network thread (one at a time, in the order answers arrive) unless a queue is
// given, then through queue->async. Send is thread-safe.
// The caller need not keep anything alive: releasing the caller does not cancel the request.
class HttpTransport {
public:
    virtual ~HttpTransport() = default;
    virtual void send(const HttpRequest& request, HttpCompletion completion, DispatchQueuePtr queue = nullptr) = 0;
    // Sends and blocks the calling thread until the answer, at most the request's time-out plus
    // a margin (then a timedOut error; the late answer is dropped). Refused with an error
    // result (code other) on a network thread, where it would wait for itself. Interface code
    // must not call it on the main thread (allowed there for tests and tools only).
    HttpResult sendAndWait(const HttpRequest& request);
    static constexpr int kSendAndWaitMarginMs = 5000;

    // The process-wide transport (a QtHttpTransport made on first use), unless a test installed
    // another. Thread-safe. The default one is stopped when the QCoreApplication is destroyed.
    static std::shared_ptr<HttpTransport> shared();
    // Installs a transport (nullptr: back to a default one made on next use).
    static void setShared(std::shared_ptr<HttpTransport> transport);
    // True when the calling thread is a transport's network thread, where completions run when
    // no queue is given (the shared transport's, or that of any other transport in the process).
    static bool isNetworkThread();

protected:
    // Marks the current thread as a network thread for the lifetime of the object (nestable).
    class NetworkThreadScope {
    public:
        NetworkThreadScope();
        ~NetworkThreadScope();
        NetworkThreadScope(const NetworkThreadScope&) = delete;
        NetworkThreadScope& operator=(const NetworkThreadScope&) = delete;

    private:
        bool previous_;
    };
    // Delivers a result: through queue->async when a queue is given, else inline.
    static void deliver(const HttpCompletion& completion, HttpResult result, const DispatchQueuePtr& queue);
};

// QNetworkAccessManager living on a dedicated thread with its own event loop; no cookies
// (none stored, none sent), no cache, HTTPS against the system's CA roots. Qt answers 4xx and 5xx
// with reply errors; here they are responses like any other status.
// Destruction stops the thread; requests still pending complete with `cancelled`. It may be
// destroyed on any thread, including its own network thread (inside a completion).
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

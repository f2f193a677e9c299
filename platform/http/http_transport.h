#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

#include "platform/dispatch/dispatch_queue.h"

namespace platform {

// A request that only reads may be sent again by the transport on a new connection when the first
// one closed before the answer. A request that changes something (see `changes`) is written once
// at most: a connection lost before its answer ends it with connectionLost, and only the caller
// may send it again.
struct HttpRequest {
    QUrl url;
    QByteArray method = "GET";  // any verb; DELETE may carry a body
    // Whether the request changes something at the service (creates, changes or deletes
    // something, mails a code): the code that builds the request says so, as the method cannot
    // tell (a GET may mail a code). A request with a method other than GET, HEAD and OPTIONS is
    // written once even when this is off, as nothing says that writing its body twice is harmless.
    bool changes = false;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    // The body carries a secret (a password, a code). Once the exchange ended (answered, failed or
    // cancelled), before the completion runs, the transport overwrites the body's bytes with zeros
    // where they are: every copy of the request, the caller's too, shares them and reads zeros
    // afterwards. The caller hands the body over with send() and does not read it again. The
    // transport itself keeps no other copy (Qt's own transfer buffers are beyond its reach).
    bool wipeBody = false;
    // Transfer time-out: the request fails with timedOut when no bytes move for this long.
    // Zero or less means the default, 60 s: no request waits without a bound.
    int timeoutMs = 60000;
    // On, a read follows a redirect only within its origin (same scheme, host and port), with
    // its headers: a redirect elsewhere would hand them (the Authorization among them) to another
    // host, so that 3xx answer is delivered as the response. A change never follows a redirect:
    // followed, it would become a read whose answer stands in for the change's, or be written a
    // second time; its 3xx is its answer. Off: every 3xx answer is delivered as the response.
    // At most kMaxRedirects are followed; one more fails the request (code other).
    bool followRedirects = true;
    // Said by the code that builds a read that carries nothing of the user's (a site's icon, the
    // update feed): it may follow redirects to another origin too, never from https to http. A
    // request that carries the sign-in or other credentials (Authorization, Proxy-Authorization,
    // Cookie, X-User-Identity) or a secret (wipeBody) keeps the origin rule whatever this says.
    bool redirectsAcrossOrigins = false;
    // Largest body accepted, in bytes; zero or less means no limit. A larger answer fails with
    // responseTooLarge as soon as its Content-Length or the bytes received so far exceed it,
    // without reading the rest.
    qint64 maxResponseBytes = 0;

    // Replaces every header of that name (case-insensitive), or appends it.
    void setHeader(const QByteArray& name, const QByteArray& value);
    std::optional<QByteArray> header(const QByteArray& name) const;  // case-insensitive, first match
    void removeHeader(const QByteArray& name);                        // case-insensitive, all matches
};

struct HttpResponse {
    int statusCode = 0;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    QUrl url;  // final URL after the redirects followed
    // The request answered changes something (its HttpRequest::changes), for the layers that judge
    // the answer: a change is settled only by its readable success or a refusal. Set by the REST
    // core's engine::send, the one road from a REST client to the wire.
    bool change = false;

    std::optional<QByteArray> header(const QByteArray& name) const;  // case-insensitive, first match
};

struct HttpError {
    // Kept as numbers elsewhere (platform::Error's code in the transport's domain): a new code
    // goes last.
    enum class Code {
        connectionRefused,
        hostNotFound,
        timedOut,
        cancelled,  // by HttpTask::cancel(), HttpTransport::shutdown() or destroying the transport
        sslFailed,
        responseTooLarge,  // the answer exceeded HttpRequest::maxResponseBytes
        other,
        // The connection closed or broke after the request may have been written: the service
        // may have read it, and done what it asks.
        connectionLost,
    };
    Code code = Code::other;
    QString message;  // for logs and test failures; never shown as the only diagnosis of a fault
};

const char* httpErrorCodeName(HttpError::Code code);  // "connectionRefused", ...

// The most redirects one request follows.
inline constexpr int kMaxRedirects = 5;

// Whether a read sent as `request` that is at `from` may follow a redirect to `to` (resolved
// against `from`): within its origin always; to another origin only when the request allows it
// (HttpRequest::redirectsAcrossOrigins) and carries neither credentials nor a secret, and never
// from https to http. The bound on their number and the rule for changes are the transport's.
bool mayFollowRedirect(const HttpRequest& request, const QUrl& from, const QUrl& to);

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

// A handle on one request sent through an HttpTransport; copies refer to the same request.
// cancel() may be called on any thread, any number of times. Until the request's outcome is
// decided, it aborts the exchange (or keeps it from starting) and the completion runs once with
// HttpError::Code::cancelled, where it would have run anyway: on the network thread, or through
// the queue given to send(). Once the outcome is decided it does nothing.
// Releasing every copy does not cancel the request. A default-made task refers to no request.
class HttpTask {
public:
    // What the tasks of one request share with the transport that runs it; only transports make
    // one. `abort` runs on the thread of the first cancel() and must only hand work to the
    // transport (post it), never run a completion itself.
    class Control {
    public:
        explicit Control(std::function<void()> abort = {}) : abort_(std::move(abort)) {}
        void cancel() {
            if (!cancelled_.exchange(true) && abort_) abort_();
        }
        bool cancelRequested() const { return cancelled_.load(); }

    private:
        std::atomic<bool> cancelled_{false};
        const std::function<void()> abort_;
    };

    HttpTask() = default;
    explicit HttpTask(std::shared_ptr<Control> control) : control_(std::move(control)) {}
    void cancel() const {
        if (control_) control_->cancel();
    }

private:
    std::shared_ptr<Control> control_;
};

// Sends HTTP requests. Completion is called exactly once, always after send() returned; on the
// transport's network thread (one at a time, in the order answers arrive) unless a queue is
// given, then through queue->async. Send is thread-safe.
// The caller need not keep anything alive: releasing the caller, or the returned task, does not
// cancel the request.
class HttpTransport {
public:
    virtual ~HttpTransport() = default;
    virtual HttpTask send(const HttpRequest& request, HttpCompletion completion, DispatchQueuePtr queue = nullptr) = 0;
    // Cancels every request in flight and refuses later ones: each completes once with
    // `cancelled`. Returns once every cancelled completion has run or was handed to its queue;
    // those for the caller's own queue (the main queue when called on the main thread) run
    // before it returns, as that queue may never run again at application quit. A completion
    // running on the network thread must therefore not wait for the thread calling shutdown().
    // Idempotent; callable on any thread, including inside a completion.
    virtual void shutdown() = 0;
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
// Made while a QCoreApplication exists, it shuts down (see shutdown()) when the application
// emits aboutToQuit. Destruction stops the thread; requests still pending complete with
// `cancelled`. It may be destroyed on any thread, including its own network thread (inside a
// completion).
class QtHttpTransport final : public HttpTransport {
public:
    QtHttpTransport();
    ~QtHttpTransport() override;
    HttpTask send(const HttpRequest& request, HttpCompletion completion, DispatchQueuePtr queue = nullptr) override;
    void shutdown() override;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace platform

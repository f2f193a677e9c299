#include "platform/http/http_transport.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QNetworkAccessManager>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QThread>

#include <condition_variable>
#include <cstring>
#include <future>
#include <mutex>
#include <thread>
#include <unordered_map>

namespace platform {

namespace {

constexpr int kDefaultTimeoutMs = 60000;

thread_local bool tNetworkThread = false;

int effectiveTimeoutMs(const HttpRequest& request) {
    return request.timeoutMs > 0 ? request.timeoutMs : kDefaultTimeoutMs;
}

bool sameName(const QByteArray& a, const QByteArray& b) { return a.compare(b, Qt::CaseInsensitive) == 0; }

std::optional<QByteArray> findHeader(const QList<QPair<QByteArray, QByteArray>>& headers, const QByteArray& name) {
    for (const auto& [key, value] : headers) {
        if (sameName(key, name)) return value;
    }
    return std::nullopt;
}

// RFC 9110 token characters (methods and header names).
bool isToken(const QByteArray& text) {
    if (text.isEmpty()) return false;
    for (char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u >= 0x7f) return false;
        if (std::strchr("\"(),/:;<=>?@[\\]{}", c)) return false;
    }
    return true;
}

bool isSafeHeaderValue(const QByteArray& value) {
    for (char c : value) {
        if (c == '\r' || c == '\n' || c == '\0') return false;
    }
    return true;
}

// Why a request cannot be sent, or an empty string.
QString requestProblem(const HttpRequest& request) {
    const QUrl& url = request.url;
    if (!url.isValid()) return QStringLiteral("invalid URL: %1").arg(url.errorString());
    const QString scheme = url.scheme().toLower();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) {
        return QStringLiteral("unsupported URL scheme \"%1\" (only http and https)").arg(url.scheme());
    }
    if (url.host().isEmpty()) return QStringLiteral("the URL has no host");
    if (!isToken(request.method)) return QStringLiteral("invalid HTTP method \"%1\"").arg(QString::fromLatin1(request.method));
    for (const auto& [name, value] : request.headers) {
        if (!isToken(name)) return QStringLiteral("invalid header name \"%1\"").arg(QString::fromLatin1(name));
        if (!isSafeHeaderValue(value)) {
            return QStringLiteral("the value of header \"%1\" contains a line break or NUL").arg(QString::fromLatin1(name));
        }
    }
    return {};
}

// Calls the completion inline (on the network thread) or through the queue.
void deliverResult(const HttpCompletion& completion, HttpResult result, const DispatchQueuePtr& queue) {
    if (!completion) return;
    if (queue) {
        queue->async([completion, result = std::move(result)]() mutable { completion(std::move(result)); });
    } else {
        completion(std::move(result));
    }
}

// A jar that never keeps or sends a cookie.
class NoCookieJar final : public QNetworkCookieJar {
public:
    using QNetworkCookieJar::QNetworkCookieJar;
    QList<QNetworkCookie> cookiesForUrl(const QUrl&) const override { return {}; }
    bool setCookiesFromUrl(const QList<QNetworkCookie>&, const QUrl&) override { return false; }
    bool insertCookie(const QNetworkCookie&) override { return false; }
    bool updateCookie(const QNetworkCookie&) override { return false; }
};

// QNetworkReply reports HTTP 4xx and 5xx answers as errors in these ranges; they are responses.
bool isHttpStatusError(QNetworkReply::NetworkError error) {
    const int code = static_cast<int>(error);
    return (code >= 200 && code < 300)        // content errors (403, 404, 405, 409, 410, other 4xx, 401)
           || (code >= 400 && code < 500)     // server errors (500, 501, 503, other 5xx)
           || error == QNetworkReply::ProtocolInvalidOperationError     // 400, 418
           || error == QNetworkReply::ProxyAuthenticationRequiredError;  // 407
}

// Lives on the network thread (made and destroyed there); owns the access manager and the
// pending requests. Touched only on that thread.
class NetworkWorker final : public QObject {
public:
    NetworkWorker() {
        manager_.setCookieJar(new NoCookieJar(&manager_));
        manager_.setCache(nullptr);
        manager_.setAutoDeleteReplies(false);
        manager_.setStrictTransportSecurityEnabled(false);
    }

    ~NetworkWorker() override { cancelAll(); }

    void start(const HttpRequest& request, HttpCompletion completion, DispatchQueuePtr queue) {
        if (QString problem = requestProblem(request); !problem.isEmpty()) {
            deliverResult(completion, HttpResult::fromError(HttpError::Code::other, problem), queue);
            return;
        }
        QNetworkRequest qrequest(request.url);
        for (const auto& [name, value] : request.headers) qrequest.setRawHeader(name, value);
        qrequest.setTransferTimeout(effectiveTimeoutMs(request));
        qrequest.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                              request.followRedirects ? QNetworkRequest::NoLessSafeRedirectPolicy
                                                      : QNetworkRequest::ManualRedirectPolicy);
        qrequest.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
        qrequest.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
        qrequest.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
        qrequest.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
        qrequest.setAttribute(QNetworkRequest::AuthenticationReuseAttribute, QNetworkRequest::Manual);

        QNetworkReply* reply = nullptr;
        if (request.method == "GET" && request.body.isEmpty()) {
            reply = manager_.get(qrequest);
        } else if (request.method == "HEAD" && request.body.isEmpty()) {
            reply = manager_.head(qrequest);
        } else {
            reply = manager_.sendCustomRequest(qrequest, request.method, request.body);
        }
        pending_.emplace(reply, Pending{std::move(completion), std::move(queue)});
        QObject::connect(reply, &QNetworkReply::finished, this, [this, reply] { finish(reply); });
        if (reply->isFinished()) {
            // Finished before the connection was made (e.g. refused at once): answer from the loop.
            QMetaObject::invokeMethod(this, [this, reply] { finish(reply); }, Qt::QueuedConnection);
        }
    }

    // Completes every pending request with `cancelled`.
    void cancelAll() {
        auto pending = std::move(pending_);
        pending_.clear();
        for (auto& [reply, entry] : pending) {
            QObject::disconnect(reply, nullptr, this, nullptr);
            reply->abort();
            delete reply;
            deliverResult(entry.completion,
                                            HttpResult::fromError(HttpError::Code::cancelled,
                                                                  QStringLiteral("the HTTP transport was stopped")),
                                            entry.queue);
        }
    }

private:
    struct Pending {
        HttpCompletion completion;
        DispatchQueuePtr queue;
    };

    void finish(QNetworkReply* reply) {
        auto it = pending_.find(reply);
        if (it == pending_.end()) return;  // already completed
        Pending entry = std::move(it->second);
        pending_.erase(it);
        HttpResult result = resultOf(reply);
        reply->deleteLater();
        deliverResult(entry.completion, std::move(result), entry.queue);
    }

    static HttpResult resultOf(QNetworkReply* reply) {
        const QNetworkReply::NetworkError error = reply->error();
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        const bool hasStatus = status.isValid() && status.toInt() > 0;
        if (hasStatus && (error == QNetworkReply::NoError || isHttpStatusError(error))) {
            HttpResponse response;
            response.statusCode = status.toInt();
            response.headers = reply->rawHeaderPairs();
            response.body = reply->readAll();
            response.url = reply->url();
            return HttpResult::fromResponse(std::move(response));
        }
        HttpError::Code code = HttpError::Code::other;
        switch (error) {
            case QNetworkReply::ConnectionRefusedError: code = HttpError::Code::connectionRefused; break;
            case QNetworkReply::HostNotFoundError: code = HttpError::Code::hostNotFound; break;
            case QNetworkReply::TimeoutError:
            // Only a transfer time-out aborts a reply this way: stopping the transport
            // completes its requests itself, before aborting them.
            case QNetworkReply::OperationCanceledError: code = HttpError::Code::timedOut; break;
            case QNetworkReply::SslHandshakeFailedError: code = HttpError::Code::sslFailed; break;
            default: code = HttpError::Code::other; break;
        }
        QString message = reply->errorString();
        if (code == HttpError::Code::timedOut) {
            message = QStringLiteral("no data for %1 ms: %2")
                          .arg(reply->request().transferTimeout())
                          .arg(message);
        }
        if (message.isEmpty()) message = QStringLiteral("network error %1").arg(static_cast<int>(error));
        return HttpResult::fromError(code, message);
    }

    QNetworkAccessManager manager_;
    std::unordered_map<QNetworkReply*, Pending> pending_;
};

// The network thread: its run() makes the worker, runs the event loop and, when told to stop,
// cancels what is left and destroys the worker on this same thread.
class NetworkThread final : public QThread {
public:
    NetworkThread() { setObjectName(QStringLiteral("quillon-network")); }

    // Starts the thread and waits until the worker exists.
    NetworkWorker* startAndWait() {
        std::future<NetworkWorker*> ready = ready_.get_future();
        start();
        return ready.get();
    }

protected:
    void run() override {
        tNetworkThread = true;
        NetworkWorker worker;
        ready_.set_value(&worker);
        exec();
        worker.cancelAll();
    }

private:
    std::promise<NetworkWorker*> ready_;
};

// The process-wide transport.
std::mutex gSharedMutex;
std::shared_ptr<HttpTransport> gShared;
bool gPostRoutineAdded = false;

void releaseSharedTransport() {
    std::shared_ptr<HttpTransport> old;
    {
        std::lock_guard lock(gSharedMutex);
        old = std::move(gShared);
        gShared.reset();
        gPostRoutineAdded = false;  // Qt forgets its post routines once it ran them
    }
    // `old` is released here, outside the lock; a QtHttpTransport stops its thread.
}

}  // namespace

// ---- Requests, responses, results

void HttpRequest::setHeader(const QByteArray& name, const QByteArray& value) {
    bool replaced = false;
    for (auto it = headers.begin(); it != headers.end();) {
        if (sameName(it->first, name)) {
            if (!replaced) {
                it->first = name;
                it->second = value;
                replaced = true;
                ++it;
            } else {
                it = headers.erase(it);
            }
        } else {
            ++it;
        }
    }
    if (!replaced) headers.append({name, value});
}

std::optional<QByteArray> HttpRequest::header(const QByteArray& name) const { return findHeader(headers, name); }

void HttpRequest::removeHeader(const QByteArray& name) {
    headers.removeIf([&](const QPair<QByteArray, QByteArray>& h) { return sameName(h.first, name); });
}

std::optional<QByteArray> HttpResponse::header(const QByteArray& name) const { return findHeader(headers, name); }

const char* httpErrorCodeName(HttpError::Code code) {
    switch (code) {
        case HttpError::Code::connectionRefused: return "connectionRefused";
        case HttpError::Code::hostNotFound: return "hostNotFound";
        case HttpError::Code::timedOut: return "timedOut";
        case HttpError::Code::cancelled: return "cancelled";
        case HttpError::Code::sslFailed: return "sslFailed";
        case HttpError::Code::other: return "other";
    }
    return "other";
}

HttpResult HttpResult::fromResponse(HttpResponse response) {
    HttpResult result;
    result.response = std::move(response);
    return result;
}

HttpResult HttpResult::fromError(HttpError::Code code, QString message) {
    HttpResult result;
    result.error = HttpError{code, std::move(message)};
    return result;
}

// ---- HttpTransport

HttpTransport::NetworkThreadScope::NetworkThreadScope() : previous_(tNetworkThread) { tNetworkThread = true; }
HttpTransport::NetworkThreadScope::~NetworkThreadScope() { tNetworkThread = previous_; }

bool HttpTransport::isNetworkThread() { return tNetworkThread; }

void HttpTransport::deliver(const HttpCompletion& completion, HttpResult result, const DispatchQueuePtr& queue) {
    deliverResult(completion, std::move(result), queue);
}

HttpResult HttpTransport::sendAndWait(const HttpRequest& request) {
    if (isNetworkThread()) {
        return HttpResult::fromError(HttpError::Code::other,
                                     QStringLiteral("sendAndWait was called on a network thread, where it would wait "
                                                    "for itself; use send() with a completion"));
    }
    struct State {
        std::mutex mutex;
        std::condition_variable cv;
        std::optional<HttpResult> result;
    };
    // Shared with the completion, which may arrive after this function gave up waiting.
    auto state = std::make_shared<State>();
    send(request, [state](HttpResult result) {
        {
            std::lock_guard lock(state->mutex);
            if (!state->result) state->result = std::move(result);
        }
        state->cv.notify_all();
    });
    const int boundMs = effectiveTimeoutMs(request) + kSendAndWaitMarginMs;
    std::unique_lock lock(state->mutex);
    if (!state->cv.wait_for(lock, std::chrono::milliseconds(boundMs), [&] { return state->result.has_value(); })) {
        return HttpResult::fromError(HttpError::Code::timedOut,
                                     QStringLiteral("no answer from %1 within %2 ms")
                                         .arg(request.url.toDisplayString(QUrl::RemoveUserInfo | QUrl::RemoveQuery))
                                         .arg(boundMs));
    }
    return std::move(*state->result);
}

std::shared_ptr<HttpTransport> HttpTransport::shared() {
    std::lock_guard lock(gSharedMutex);
    if (!gShared) gShared = std::make_shared<QtHttpTransport>();
    if (!gPostRoutineAdded && QCoreApplication::instance()) {
        // Stop the network thread while Qt is still up, not during static destruction.
        qAddPostRoutine(releaseSharedTransport);
        gPostRoutineAdded = true;
    }
    return gShared;
}

void HttpTransport::setShared(std::shared_ptr<HttpTransport> transport) {
    std::shared_ptr<HttpTransport> old;
    {
        std::lock_guard lock(gSharedMutex);
        old = std::move(gShared);
        gShared = std::move(transport);
    }
}

// ---- QtHttpTransport

struct QtHttpTransport::Impl {
    std::mutex mutex;
    bool accepting = true;  // guarded by mutex; false once destruction began
    std::unique_ptr<NetworkThread> thread;
    NetworkWorker* worker = nullptr;  // lives on `thread` until its run() returns
};

QtHttpTransport::QtHttpTransport() : impl_(std::make_unique<Impl>()) {
    impl_->thread = std::make_unique<NetworkThread>();
    impl_->worker = impl_->thread->startAndWait();
}

QtHttpTransport::~QtHttpTransport() {
    NetworkWorker* worker = nullptr;
    {
        std::lock_guard lock(impl_->mutex);
        impl_->accepting = false;
        worker = impl_->worker;
    }
    // Every send() posted its request before `accepting` turned false, so this stop request
    // comes after all of them: they start, then run() cancels whatever is still pending.
    QMetaObject::invokeMethod(worker, [] { QThread::currentThread()->quit(); }, Qt::QueuedConnection);
    if (QThread::currentThread() == impl_->thread.get()) {
        // Released inside one of its own completions: the loop stops once this returns;
        // a helper waits for the thread and deletes it.
        std::thread([thread = std::move(impl_->thread)]() mutable {
            thread->wait();
            thread.reset();
        }).detach();
    } else {
        impl_->thread->wait();
        impl_->thread.reset();
    }
}

void QtHttpTransport::send(const HttpRequest& request, HttpCompletion completion, DispatchQueuePtr queue) {
    std::unique_lock lock(impl_->mutex);
    if (!impl_->accepting) {
        lock.unlock();
        // Only reachable when send() races with destruction; still exactly one completion.
        DispatchQueue::global()->async([completion = std::move(completion), queue = std::move(queue)] {
            NetworkThreadScope scope;
            deliver(completion,
                    HttpResult::fromError(HttpError::Code::cancelled, QStringLiteral("the HTTP transport was stopped")),
                    queue);
        });
        return;
    }
    NetworkWorker* worker = impl_->worker;
    QMetaObject::invokeMethod(
        worker,
        [worker, request, completion = std::move(completion), queue = std::move(queue)]() mutable {
            worker->start(request, std::move(completion), std::move(queue));
        },
        Qt::QueuedConnection);
}

}  // namespace platform

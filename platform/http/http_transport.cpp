#include "platform/http/http_transport.h"

#include "platform/core/wipe.h"
#include "platform/dispatch/scoped_blocking_call.h"

#include <QCoreApplication>
#include <QIODevice>
#include <QMetaObject>
#include <QNetworkAccessManager>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QThread>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <future>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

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

// Whether the request is written once at most: it says it changes something, or its method is
// not one that only reads (GET, HEAD, OPTIONS), so nothing says that writing it twice is harmless.
bool writtenOnce(const HttpRequest& request) {
    const QByteArray& method = request.method;
    return request.changes || !(method == "GET" || method == "HEAD" || method == "OPTIONS");
}

// Scheme, host and port alike, the port a scheme implies counted as given.
bool sameOrigin(const QUrl& a, const QUrl& b) {
    const auto port = [](const QUrl& url) {
        return url.port(url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 ? 443 : 80);
    };
    return a.scheme().compare(b.scheme(), Qt::CaseInsensitive) == 0 && a.host().compare(b.host(), Qt::CaseInsensitive) == 0 &&
           port(a) == port(b);
}

// Whether the request carries anything of the user's that another origin must not get: the
// sign-in or other credentials in its headers, or a secret body.
bool carriesSecrets(const HttpRequest& request) {
    if (request.wipeBody) return true;
    for (const QByteArray name : {QByteArray("Authorization"), QByteArray("Proxy-Authorization"), QByteArray("Cookie"),
                                  QByteArray("X-User-Identity")}) {
        if (request.header(name)) return true;
    }
    return false;
}

// Whether a redirect from `from` to `next` (resolved) is followed: within the origin always;
// elsewhere only for a request that may go there, and never from https to http.
bool redirectAllowed(bool acrossOrigins, const QUrl& from, const QUrl& next) {
    if (sameOrigin(from, next)) return true;
    if (!acrossOrigins) return false;
    const bool fromHttps = from.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
    const bool toHttps = next.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
    const bool toHttp = next.scheme().compare(QLatin1String("http"), Qt::CaseInsensitive) == 0;
    return toHttps || (toHttp && !fromHttps);
}

// Overwrites a secret body where it is (see HttpRequest::wipeBody); the copy shares its bytes.
void wipeBodyOf(const HttpRequest& request) {
    if (!request.wipeBody) return;
    QByteArray shared = request.body;
    wipe(shared);
}

// The body of a request that changes something, as Qt reads it: once, from start to end.
// Qt's HTTP/1 channel sends a request again on a new connection when its connection closed
// before the answer; it first rewinds the body's device, and this one cannot be rewound: it is
// sequential and refuses reset() and seek(). The request then fails with ContentReSendError
// instead of going out twice. Qt reads it only because the request carries its Content-Length
// and asks not to be buffered; otherwise Qt would copy it into a buffer it rewinds itself (as it
// reads a QBuffer's bytes directly). Opened unbuffered, so QIODevice keeps no copy of its own.
class OneShotBody final : public QIODevice {
public:
    OneShotBody(QByteArray bytes, QObject* parent) : QIODevice(parent), bytes_(std::move(bytes)) {
        open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    }
    bool isSequential() const override { return true; }
    bool reset() override { return false; }
    bool seek(qint64) override { return false; }
    qint64 bytesAvailable() const override { return bytes_.size() - position_; }

protected:
    qint64 readData(char* data, qint64 maxSize) override {
        const qint64 count = std::min(maxSize, bytes_.size() - position_);
        if (count <= 0) return -1;  // the end: Qt's reader takes -1, not 0, as the end of a sequential device
        std::memcpy(data, bytes_.constData() + position_, static_cast<std::size_t>(count));
        position_ += count;
        return count;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    const QByteArray bytes_;  // shares the request's bytes: a secret body is wiped where it is
    qint64 position_ = 0;
};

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

HttpResult cancelledResult(const char* why) { return HttpResult::fromError(HttpError::Code::cancelled, QString::fromLatin1(why)); }

constexpr char kCancelledByTask[] = "the request was cancelled";
constexpr char kShutDown[] = "the HTTP transport was shut down";
constexpr char kStopped[] = "the HTTP transport was stopped";

// Lives on the network thread (made and destroyed there); owns the access manager and the
// pending requests. Touched only on that thread: every entry point asserts it, and other threads
// reach it only by posting to it (see WorkerLink).
class NetworkWorker final : public QObject {
public:
    NetworkWorker() {
        manager_.setCookieJar(new NoCookieJar(&manager_));
        manager_.setCache(nullptr);
        manager_.setAutoDeleteReplies(false);
        manager_.setStrictTransportSecurityEnabled(false);
    }

    ~NetworkWorker() override { cancelAll(nullptr, kStopped); }

    void start(quint64 id, const HttpRequest& request, std::shared_ptr<HttpTask::Control> control,
               HttpCompletion completion, DispatchQueuePtr queue) {
        assertOnNetworkThread();
        if (stopped_) {
            wipeBodyOf(request);
            deliverResult(completion, cancelledResult(kShutDown), queue);
            return;
        }
        if (control->cancelRequested()) {  // cancelled before it started: nothing goes out
            wipeBodyOf(request);
            deliverResult(completion, cancelledResult(kCancelledByTask), queue);
            return;
        }
        if (QString problem = requestProblem(request); !problem.isEmpty()) {
            wipeBodyOf(request);
            deliverResult(completion, HttpResult::fromError(HttpError::Code::other, problem), queue);
            return;
        }
        QNetworkRequest qrequest(request.url);
        for (const auto& [name, value] : request.headers) qrequest.setRawHeader(name, value);
        qrequest.setTransferTimeout(effectiveTimeoutMs(request));
        // Each redirect of a read is put to redirected() below; a change gets its 3xx as its answer.
        const bool once = writtenOnce(request);
        const bool follows = request.followRedirects && !once;
        qrequest.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                              follows ? QNetworkRequest::UserVerifiedRedirectPolicy : QNetworkRequest::ManualRedirectPolicy);
        qrequest.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
        qrequest.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
        qrequest.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
        qrequest.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
        qrequest.setAttribute(QNetworkRequest::AuthenticationReuseAttribute, QNetworkRequest::Manual);

        QNetworkReply* reply = nullptr;
        if (!once && request.method == "GET" && request.body.isEmpty()) {
            reply = manager_.get(qrequest);
        } else if (!once && request.method == "HEAD" && request.body.isEmpty()) {
            reply = manager_.head(qrequest);
        } else if (!once) {
            reply = manager_.sendCustomRequest(qrequest, request.method, request.body);
        } else {
            // Every changing request has a body device, an empty one too (a GET's as well):
            // without one, Qt would have nothing to rewind and would send the request again.
            qrequest.setHeader(QNetworkRequest::ContentLengthHeader, request.body.size());
            qrequest.setAttribute(QNetworkRequest::DoNotBufferUploadDataAttribute, true);
            auto* body = new OneShotBody(request.body, &manager_);
            reply = manager_.sendCustomRequest(qrequest, request.method, body);
            body->setParent(reply);  // read until the reply finishes, deleted with it
        }
        pending_.emplace(id, Pending{reply, std::move(control), std::move(completion), std::move(queue),
                                     request.maxResponseBytes, request.method == "HEAD", follows,
                                     request.redirectsAcrossOrigins && !carriesSecrets(request), request.url,
                                     request.wipeBody ? request.body : QByteArray()});
        QObject::connect(reply, &QNetworkReply::finished, this, [this, id] { finish(id); });
        if (follows) {
            QObject::connect(reply, &QNetworkReply::redirected, this, [this, id](const QUrl& target) { redirected(id, target); });
        }
        if (request.maxResponseBytes > 0) {
            // Qt then buffers little more than allowed before this thread gets to look at it,
            // instead of taking in the whole answer. It may also stop short of the limit until
            // what it buffered is read: exceedsLimit() reads it at each readyRead.
            reply->setReadBufferSize(request.maxResponseBytes + 1);
            QObject::connect(reply, &QNetworkReply::metaDataChanged, this, [this, id] { exceedsLimit(id); });
            QObject::connect(reply, &QNetworkReply::readyRead, this, [this, id] { exceedsLimit(id); });
        }
        if (reply->isFinished()) {
            // Finished before the connection was made (e.g. refused at once): answer from the loop.
            QMetaObject::invokeMethod(this, [this, id] { finish(id); }, Qt::QueuedConnection);
        }
    }

    // Asked for by HttpTask::cancel(); nothing to do when the request already completed.
    void cancel(quint64 id) {
        assertOnNetworkThread();
        complete(id, cancelledResult(kCancelledByTask));
    }

    // Refuses later requests and completes every pending one with `cancelled`. The completions
    // bound for `callerQueue` are returned for the caller to run; the others run here or are
    // handed to their queues.
    std::vector<HttpCompletion> shutdown(const DispatchQueue* callerQueue) {
        assertOnNetworkThread();
        stopped_ = true;
        return cancelAll(callerQueue, kShutDown);
    }

private:
    struct Pending {
        QNetworkReply* reply = nullptr;  // a child of manager_
        std::shared_ptr<HttpTask::Control> control;
        HttpCompletion completion;
        DispatchQueuePtr queue;
        qint64 maxBytes = 0;
        bool head = false;
        bool followsRedirects = false;  // a read asked to follow them: those within its origin
        bool acrossOrigins = false;     // ... and those to other origins (never https to http)
        QUrl url;                       // where the answer being read comes from
        QByteArray secretBody;  // shares the body's bytes when the request asked them wiped
        QByteArray received = {};  // the body read so far, with a size limit
        int redirects = 0;         // followed so far
    };

    void assertOnNetworkThread() const { Q_ASSERT(QThread::currentThread() == thread()); }

    std::vector<HttpCompletion> cancelAll(const DispatchQueue* callerQueue, const char* why) {
        assertOnNetworkThread();
        // Taken out first: a completion may send, cancel or shut down again; all of that only
        // posts to this thread, or finds nothing left here.
        std::map<quint64, Pending> pending = std::exchange(pending_, {});
        std::vector<HttpCompletion> forCaller;
        for (auto& [id, entry] : pending) {
            abandon(entry);
            if (callerQueue && entry.queue.get() == callerQueue) {
                forCaller.push_back(std::move(entry.completion));
            } else {
                deliverResult(entry.completion, cancelledResult(why), entry.queue);
            }
        }
        return forCaller;
    }

    // Stops listening to a reply, aborts it if still running and lets the loop delete it (it may
    // be the sender of the signal being handled); wipes a secret body, which nothing reads now.
    void abandon(Pending& entry) {
        QNetworkReply* reply = entry.reply;
        QObject::disconnect(reply, nullptr, this, nullptr);
        if (!reply->isFinished()) reply->abort();
        reply->deleteLater();
        wipe(entry.secretBody);
    }

    // Completes a pending request once: with `cancelled` if its task asked for that, else with
    // `result`. Nothing happens when it already completed.
    void complete(quint64 id, HttpResult result) {
        auto node = pending_.extract(id);
        if (node.empty()) return;
        Pending& entry = node.mapped();
        abandon(entry);
        if (entry.control->cancelRequested()) result = cancelledResult(kCancelledByTask);
        deliverResult(entry.completion, std::move(result), entry.queue);
    }

    // Lets a read follow a redirect within its origin, with its headers, or elsewhere when it
    // carries nothing of the user's; any other redirect ends the request with that answer,
    // before anything is sent there.
    void redirected(quint64 id, const QUrl& target) {
        assertOnNetworkThread();
        auto it = pending_.find(id);
        if (it == pending_.end()) return;
        Pending& entry = it->second;
        QNetworkReply* reply = entry.reply;
        // The reply may already name the target: the origin is the request's own.
        const QUrl next = entry.url.resolved(target);
        if (redirectAllowed(entry.acrossOrigins, entry.url, next)) {
            if (++entry.redirects > kMaxRedirects) {
                complete(id, HttpResult::fromError(HttpError::Code::other, QStringLiteral("more than %1 redirects").arg(kMaxRedirects)));
                return;
            }
            entry.url = next;
            emit reply->redirectAllowed();
            return;
        }
        HttpResponse response;
        response.statusCode = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        response.headers = reply->rawHeaderPairs();
        response.url = entry.url;
        complete(id, HttpResult::fromResponse(std::move(response)));
    }

    void finish(quint64 id) {
        assertOnNetworkThread();
        auto it = pending_.find(id);
        if (it == pending_.end()) return;  // already completed
        if (it->second.maxBytes > 0 && exceedsLimit(id)) return;
        HttpResult result = resultOf(it->second.reply);
        if (result.response) result.response->body.prepend(it->second.received);
        complete(id, std::move(result));
    }

    // Fails the request, and answers true, when its announced length or the bytes received so
    // far exceed its limit. The body of a redirect being followed is dropped by Qt, so its
    // length does not count; a HEAD answer's length describes a body that never comes.
    // What Qt buffered is read out at once: Qt may hold back the rest of an answer, below the
    // limit, until its buffer is read, and the request would then wait for its time-out.
    bool exceedsLimit(quint64 id) {
        assertOnNetworkThread();
        auto it = pending_.find(id);
        if (it == pending_.end()) return false;
        Pending& entry = it->second;
        QNetworkReply* reply = entry.reply;
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const bool followedRedirect = entry.followsRedirects && status >= 300 && status < 400;
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        if (!entry.head && !followedRedirect && length.isValid() && length.toLongLong() > entry.maxBytes) {
            complete(id, HttpResult::fromError(HttpError::Code::responseTooLarge,
                                               QStringLiteral("the answer announces %1 bytes, more than the %2 allowed")
                                                   .arg(length.toLongLong())
                                                   .arg(entry.maxBytes)));
            return true;
        }
        entry.received += reply->readAll();
        if (entry.received.size() > entry.maxBytes) {
            complete(id, HttpResult::fromError(HttpError::Code::responseTooLarge,
                                               QStringLiteral("the answer is longer than the %1 bytes allowed")
                                                   .arg(entry.maxBytes)));
            return true;
        }
        return false;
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
            // Only a transfer time-out aborts a reply this way: cancelling, shutting down and the
            // size limit complete the request themselves before aborting the reply.
            case QNetworkReply::OperationCanceledError: code = HttpError::Code::timedOut; break;
            case QNetworkReply::SslHandshakeFailedError: code = HttpError::Code::sslFailed; break;
            // The connection closed after the request may have been written, and Qt did not send
            // it again: a read after its attempts to, a changing request at once (its body
            // cannot be read twice, ContentReSendError).
            case QNetworkReply::RemoteHostClosedError:
            case QNetworkReply::ContentReSendError: code = HttpError::Code::connectionLost; break;
            default: code = HttpError::Code::other; break;
        }
        QString message = reply->errorString();
        if (code == HttpError::Code::timedOut) {
            message = QStringLiteral("no data for %1 ms: %2")
                          .arg(reply->request().transferTimeout())
                          .arg(message);
        }
        if (error == QNetworkReply::ContentReSendError) {
            message = QStringLiteral("the connection closed before the answer; a request that changes something is not "
                                     "sent again");
        }
        if (message.isEmpty()) message = QStringLiteral("network error %1").arg(static_cast<int>(error));
        return HttpResult::fromError(code, message);
    }

    QNetworkAccessManager manager_;
    std::map<quint64, Pending> pending_;  // by id, which is the order of send()
    bool stopped_ = false;                // shut down: later requests complete with `cancelled`
};

// How other threads reach a transport's worker: posting under the mutex, so a post either
// happens while the worker still takes events or not at all. Shared with the tasks of the
// transport's requests, which may outlive it.
struct WorkerLink {
    std::mutex mutex;
    NetworkWorker* worker = nullptr;  // guarded by mutex; null once the transport began stopping
    QThread* thread = nullptr;        // the network thread; set once before any use

    // Runs work on the worker's thread later; false when the worker is gone. Callers must not
    // hold anything that the work (or a completion it runs) may wait for.
    template <typename F>
    bool post(F&& work) {
        std::lock_guard lock(mutex);
        if (!worker) return false;
        QMetaObject::invokeMethod(worker, [w = worker, work = std::forward<F>(work)]() mutable { work(*w); },
                                  Qt::QueuedConnection);
        return true;
    }
};

// Shuts the worker down and waits for it; see HttpTransport::shutdown().
void shutdownWorker(WorkerLink& link) {
    if (QThread::currentThread() == link.thread) {
        NetworkWorker* worker = nullptr;
        {
            std::lock_guard lock(link.mutex);
            worker = link.worker;
        }
        // On its own thread the worker lives at least until this call returns.
        if (worker) worker->shutdown(nullptr);
        return;
    }
    DispatchQueue* callerQueue = DispatchQueue::current();
    auto done = std::make_shared<std::promise<std::vector<HttpCompletion>>>();
    std::future<std::vector<HttpCompletion>> forCaller = done->get_future();
    const bool posted = link.post([done, callerQueue](NetworkWorker& worker) {
        done->set_value(worker.shutdown(callerQueue));
    });
    if (!posted) return;  // the transport is being destroyed, which cancels everything
    // When the transport is destroyed before the worker took this up, the work is dropped
    // unrun and the promise breaks: destruction then cancelled the requests itself.
    forCaller.wait();
    std::vector<HttpCompletion> completions;
    try {
        completions = forCaller.get();
    } catch (const std::future_error&) {
        return;
    }
    for (const HttpCompletion& completion : completions) {
        if (completion) completion(cancelledResult(kShutDown));
    }
}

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
        // The worker's destructor cancels whatever is still pending, here on this thread.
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

bool mayFollowRedirect(const HttpRequest& request, const QUrl& from, const QUrl& to) {
    return redirectAllowed(request.redirectsAcrossOrigins && !carriesSecrets(request), from, from.resolved(to));
}

const char* httpErrorCodeName(HttpError::Code code) {
    switch (code) {
        case HttpError::Code::connectionRefused: return "connectionRefused";
        case HttpError::Code::hostNotFound: return "hostNotFound";
        case HttpError::Code::timedOut: return "timedOut";
        case HttpError::Code::cancelled: return "cancelled";
        case HttpError::Code::sslFailed: return "sslFailed";
        case HttpError::Code::responseTooLarge: return "responseTooLarge";
        case HttpError::Code::other: return "other";
        case HttpError::Code::connectionLost: return "connectionLost";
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
    ScopedBlockingCall blocking;  // on a global-queue worker, let the pool run other work meanwhile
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
    std::shared_ptr<WorkerLink> link = std::make_shared<WorkerLink>();
    std::unique_ptr<NetworkThread> thread;
    std::atomic<quint64> nextId{1};
    QMetaObject::Connection quitConnection;
};

QtHttpTransport::QtHttpTransport() : impl_(std::make_unique<Impl>()) {
    impl_->thread = std::make_unique<NetworkThread>();
    impl_->link->thread = impl_->thread.get();
    NetworkWorker* worker = impl_->thread->startAndWait();
    {
        std::lock_guard lock(impl_->link->mutex);
        impl_->link->worker = worker;
    }
    if (QCoreApplication* app = QCoreApplication::instance()) {
        // Emitted on the main thread as its event loop ends; the link outlives a transport
        // destroyed meanwhile on another thread.
        impl_->quitConnection =
            QObject::connect(app, &QCoreApplication::aboutToQuit, [weak = std::weak_ptr<WorkerLink>(impl_->link)] {
                if (auto link = weak.lock()) shutdownWorker(*link);
            });
    }
}

QtHttpTransport::~QtHttpTransport() {
    QObject::disconnect(impl_->quitConnection);
    NetworkWorker* worker = nullptr;
    {
        std::lock_guard lock(impl_->link->mutex);
        worker = std::exchange(impl_->link->worker, nullptr);
    }
    // Everything posted to the worker was posted before it was unlinked, so this stop request
    // comes after all of it: requests start, then the worker's destruction cancels whatever is
    // still pending.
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

HttpTask QtHttpTransport::send(const HttpRequest& request, HttpCompletion completion, DispatchQueuePtr queue) {
    const quint64 id = impl_->nextId.fetch_add(1);
    auto control = std::make_shared<HttpTask::Control>([weak = std::weak_ptr<WorkerLink>(impl_->link), id] {
        if (auto link = weak.lock()) link->post([id](NetworkWorker& worker) { worker.cancel(id); });
    });
    {
        std::lock_guard lock(impl_->link->mutex);
        if (NetworkWorker* worker = impl_->link->worker) {
            QMetaObject::invokeMethod(
                worker,
                [worker, id, request, control, completion = std::move(completion), queue = std::move(queue)]() mutable {
                    worker->start(id, request, control, std::move(completion), std::move(queue));
                },
                Qt::QueuedConnection);
            return HttpTask(std::move(control));
        }
    }
    // Only reachable when send() races with destruction; still exactly one completion.
    DispatchQueue::global()->async([request, completion = std::move(completion), queue = std::move(queue)] {
        NetworkThreadScope scope;
        wipeBodyOf(request);
        deliver(completion, cancelledResult(kStopped), queue);
    });
    return HttpTask(std::move(control));
}

void QtHttpTransport::shutdown() { shutdownWorker(*impl_->link); }

}  // namespace platform

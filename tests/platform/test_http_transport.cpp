// platform::HttpTransport: the Qt transport against a small HTTP/1.1 server on loopback that runs
// on its own thread, and the scripted transport for tests.
#include <gtest/gtest.h>

#include <QMetaObject>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/dispatch/dispatch_queue.h"
#include "platform/http/http_transport.h"
#include "platform/http/scripted_transport.h"
#include "tests/support/qt_wait.h"

using namespace std::chrono_literals;
using platform::DispatchQueue;
using platform::HttpError;
using platform::HttpRequest;
using platform::HttpResponse;
using platform::HttpResult;
using platform::HttpTask;
using platform::HttpTransport;
using platform::QtHttpTransport;
using platform::ScriptedHttpTransport;
using testing_support::waitFor;

namespace {

using Headers = QList<QPair<QByteArray, QByteArray>>;

struct ReceivedRequest {
    QByteArray method;
    QByteArray target;
    Headers headers;
    QByteArray body;

    QByteArray header(const QByteArray& name) const {
        for (const auto& [key, value] : headers) {
            if (key.compare(name, Qt::CaseInsensitive) == 0) return value;
        }
        return {};
    }
};

struct CannedResponse {
    int status = 200;
    QByteArray reason = "OK";
    Headers headers;
    QByteArray body;
    bool hang = false;    // keep the connection open after writing `raw` (or nothing)
    bool drop = false;    // close the connection without answering
    bool reset = false;   // with drop: close it with a reset instead of an orderly close
    QByteArray raw;       // when set, written as is instead of a well-formed answer
    bool endless = false;  // after `raw`, chunks of a chunked body for as long as the client reads
};

// A self-signed certificate for 127.0.0.1 that no one trusts (EC P-256, valid for 100 years).
const char kUntrustedKey[] = R"(-----BEGIN PRIVATE KEY-----
MIGHAgEAMBMGByqGSM49AgEGCCqGSM49AwEHBG0wawIBAQQgF50M9/zKWW4pTJgH
q42EmwZ5NZOtEk71t3aBOI1qoRihRANCAARcJxAaAp/oLcUOiNrc4W9/9QUDQQgC
ifBV10F7xKEY4AUkI9VbK1maWTtRbKDTz5Y8S8D4STYEg0M6lFHlaSkZ
-----END PRIVATE KEY-----
)";
const char kUntrustedCertificate[] = R"(-----BEGIN CERTIFICATE-----
MIIBkDCCATagAwIBAgIUYR4rraR+jCP+EDWG/a24FqlDm28wCgYIKoZIzj0EAwIw
FDESMBAGA1UEAwwJMTI3LjAuMC4xMCAXDTI2MTIxNDA4NDE1NVoYDzIxMjYxMTIw
MDg0MTU1WjAUMRIwEAYDVQQDDAkxMjcuMC4wLjEwWTATBgcqhkjOPQIBBggqhkjO
PQMBBwNCAARcJxAaAp/oLcUOiNrc4W9/9QUDQQgCifBV10F7xKEY4AUkI9VbK1ma
WTtRbKDTz5Y8S8D4STYEg0M6lFHlaSkZo2QwYjAdBgNVHQ4EFgQUYY4YNFfPhmeM
5b1k8+3VGCwEVUgwHwYDVR0jBBgwFoAUYY4YNFfPhmeM5b1k8+3VGCwEVUgwDwYD
VR0TAQH/BAUwAwEB/zAPBgNVHREECDAGhwR/AAABMAoGCCqGSM49BAMCA0gAMEUC
IEVr5Uj/Dos1vi6wlY++54tVImkbDzAcMX0Qz+yHiarLAiEAvHseeogySX9hJ138
P1UJywq3nk6KrGaT3+6ZS2DyK+8=
-----END CERTIFICATE-----
)";

// A tiny HTTP/1.1 server on 127.0.0.1, one answer per connection ("Connection: close"),
// running on its own thread so tests may block any other thread. With tls, it speaks HTTPS
// with the untrusted certificate above.
class LoopbackHttpServer {
public:
    using Handler = std::function<CannedResponse(const ReceivedRequest&)>;

    explicit LoopbackHttpServer(Handler handler, bool tls = false) : handler_(std::move(handler)) {
        thread_.start();
        core_ = new QObject;
        core_->moveToThread(&thread_);
        QMetaObject::invokeMethod(
            core_,
            [this, tls] {
                QTcpServer* server = nullptr;
                if (tls) {
                    auto* sslServer = new QSslServer(core_);
                    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
                    config.setPrivateKey(QSslKey(QByteArray(kUntrustedKey), QSsl::Ec));
                    config.setLocalCertificate(QSslCertificate(QByteArray(kUntrustedCertificate)));
                    sslServer->setSslConfiguration(config);
                    server = sslServer;
                } else {
                    server = new QTcpServer(core_);
                }
                QObject::connect(server, &QTcpServer::newConnection, core_, [this, server] {
                    while (QTcpSocket* socket = server->nextPendingConnection()) serve(socket);
                });
                if (server->listen(QHostAddress::LocalHost, 0)) port_ = server->serverPort();
            },
            Qt::BlockingQueuedConnection);
    }

    ~LoopbackHttpServer() {
        QMetaObject::invokeMethod(core_, [this] { delete core_; }, Qt::BlockingQueuedConnection);
        thread_.quit();
        thread_.wait();
    }

    quint16 port() const { return port_; }
    QUrl url(const QString& path, const char* scheme = "http") const {
        return QUrl(QStringLiteral("%1://127.0.0.1:%2%3").arg(QLatin1String(scheme)).arg(port_).arg(path));
    }

    std::vector<ReceivedRequest> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    // Connections that the client closed or that were served and closed.
    int closedConnections() const { return closed_.load(); }
    // Body bytes written by `endless` answers.
    qint64 streamedBytes() const { return streamed_.load(); }

    // An endless stream stops here at the latest, so a client that never stops reading ends. Far
    // more than the socket buffers and a busy machine's scheduling delays let through before a
    // client that hangs up is seen to: Qt's HTTP thread reads ahead of a reply's read buffer while
    // the thread that aborts the reply waits for a core.
    static constexpr qint64 kStreamBound = 1024LL * 1024 * 1024;

private:
    void serve(QTcpSocket* socket) {
        socket->setParent(core_);
        QObject::connect(socket, &QTcpSocket::disconnected, socket, [this] { ++closed_; });
        auto buffer = std::make_shared<QByteArray>();
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
            buffer->append(socket->readAll());
            const qsizetype headerEnd = buffer->indexOf("\r\n\r\n");
            if (headerEnd < 0) return;
            ReceivedRequest request;
            const QList<QByteArray> lines = buffer->left(headerEnd).split('\n');
            const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
            request.method = requestLine.value(0);
            request.target = requestLine.value(1);
            qsizetype contentLength = 0;
            for (qsizetype i = 1; i < lines.size(); ++i) {
                const QByteArray line = lines[i].trimmed();
                const qsizetype colon = line.indexOf(':');
                if (colon <= 0) continue;
                const QByteArray name = line.left(colon).trimmed();
                const QByteArray value = line.mid(colon + 1).trimmed();
                request.headers.append({name, value});
                if (name.compare("Content-Length", Qt::CaseInsensitive) == 0) contentLength = value.toLongLong();
            }
            if (buffer->size() < headerEnd + 4 + contentLength) return;  // body not complete yet
            request.body = buffer->mid(headerEnd + 4, contentLength);
            buffer->clear();
            QObject::disconnect(socket, &QTcpSocket::readyRead, socket, nullptr);
            {
                std::lock_guard lock(mutex_);
                requests_.push_back(request);
            }
            const CannedResponse answer = handler_(request);
            if (answer.endless) {
                stream(socket, answer.raw);
                return;
            }
            if (answer.hang) {
                socket->write(answer.raw);
                return;
            }
            if (answer.drop) {
                if (answer.reset) {
                    socket->abort();
                } else {
                    socket->disconnectFromHost();
                }
                return;
            }
            QByteArray out;
            if (!answer.raw.isEmpty()) {
                out = answer.raw;
            } else {
                out = "HTTP/1.1 " + QByteArray::number(answer.status) + " " + answer.reason + "\r\n";
                for (const auto& [name, value] : answer.headers) out += name + ": " + value + "\r\n";
                out += "Content-Length: " + QByteArray::number(answer.body.size()) + "\r\n";
                out += "Connection: close\r\n\r\n";
                if (request.method != "HEAD") out += answer.body;
            }
            socket->write(out);
            socket->disconnectFromHost();
        });
    }

    // Writes the head, then 16 KiB chunks whenever the client has taken the previous ones.
    void stream(QTcpSocket* socket, const QByteArray& head) {
        socket->write(head);
        auto more = [this, socket] {
            if (socket->bytesToWrite() > 0 || socket->state() != QAbstractSocket::ConnectedState) return;
            if (streamed_.load() >= kStreamBound) {
                socket->write("0\r\n\r\n");
                socket->disconnectFromHost();
                return;
            }
            const QByteArray chunk(16 * 1024, 'x');
            socket->write(QByteArray::number(chunk.size(), 16) + "\r\n" + chunk + "\r\n");
            streamed_ += chunk.size();
        };
        QObject::connect(socket, &QTcpSocket::bytesWritten, socket, more);
    }

    Handler handler_;
    std::atomic<int> closed_{0};
    std::atomic<qint64> streamed_{0};
    QThread thread_;
    QObject* core_ = nullptr;  // lives on thread_; parent of the listening and connected sockets
    quint16 port_ = 0;
    mutable std::mutex mutex_;
    std::vector<ReceivedRequest> requests_;
};

// Answers "/status/N" with status N and echoes the request in headers; "/redirect" redirects
// to "/target", and so does "/redirect/N" with status N; "/hang" never answers; "/garbage"
// answers something that is not HTTP; "/drop" and "/reset" read the request whole and close the
// connection (a reset for "/reset") without answering.
CannedResponse standardHandler(const ReceivedRequest& request) {
    CannedResponse answer;
    if (request.target.startsWith("/status/")) {
        answer.status = request.target.mid(8).toInt();
        answer.reason = "Whatever";
        answer.headers = {{"X-Echo-Method", request.method}, {"X-Multi", "one"}, {"Content-Type", "text/plain"}};
        answer.body = "body of " + request.target;
    } else if (request.target == "/redirect") {
        answer.status = 302;
        answer.reason = "Found";
        answer.headers = {{"Location", "/target"}};
    } else if (request.target.startsWith("/redirect/")) {
        answer.status = request.target.mid(10).toInt();
        answer.reason = "Moved";
        answer.headers = {{"Location", "/target"}};
    } else if (request.target == "/target") {
        answer.body = "arrived";
    } else if (request.target == "/hang") {
        answer.hang = true;
    } else if (request.target == "/drop" || request.target == "/reset") {
        answer.drop = true;
        answer.reset = request.target == "/reset";
    } else if (request.target == "/garbage") {
        answer.raw = "this is not an HTTP answer\r\n\r\n";
    } else {
        answer.body = request.body;
    }
    return answer;
}

// A port on 127.0.0.1 that nothing listens on (it was free a moment ago).
quint16 closedPort() {
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    const quint16 port = server.serverPort();
    server.close();
    return port;
}

// Sends and pumps the main loop until the single completion arrived; counts completions.
struct TransportOutcome {
    std::atomic<int> calls{0};
    std::mutex mutex;
    std::optional<HttpResult> result;
    bool onNetworkThread = false;
    bool onMainThread = false;
    platform::DispatchQueue* ranOn = nullptr;  // the queue the completion ran on, if any
    HttpTask task;                             // the handle send() returned
};

std::shared_ptr<TransportOutcome> sendTracked(HttpTransport& transport, const HttpRequest& request,
                                     platform::DispatchQueuePtr queue = nullptr) {
    auto outcome = std::make_shared<TransportOutcome>();
    HttpTask task = transport.send(
        request,
        [outcome](HttpResult result) {
            std::lock_guard lock(outcome->mutex);
            outcome->onNetworkThread = HttpTransport::isNetworkThread();
            outcome->onMainThread = platform::isMainThread();
            outcome->ranOn = DispatchQueue::current();
            outcome->result = std::move(result);
            ++outcome->calls;
        },
        std::move(queue));
    std::lock_guard lock(outcome->mutex);
    outcome->task = std::move(task);
    return outcome;
}

bool allCompleted(const std::vector<std::shared_ptr<TransportOutcome>>& outcomes) {
    for (const auto& outcome : outcomes) {
        if (outcome->calls.load() == 0) return false;
    }
    return true;
}

HttpResult await(const std::shared_ptr<TransportOutcome>& outcome, std::chrono::milliseconds timeout = 60s) {
    EXPECT_TRUE(waitFor([&] { return outcome->calls.load() > 0; }, timeout)) << "no completion";
    std::lock_guard lock(outcome->mutex);
    return outcome->result.value_or(HttpResult::fromError(HttpError::Code::other, "no completion"));
}

std::string describe(const HttpResult& result) {
    if (result.response) return "HTTP " + std::to_string(result.response->statusCode);
    if (result.error) {
        return std::string(platform::httpErrorCodeName(result.error->code)) + ": " + result.error->message.toStdString();
    }
    return "nothing";
}

class QtHttpTransportTest : public ::testing::Test {
protected:
    // Ends the transport (its network thread has stopped when the reset returns), then runs what
    // it posted to these serial queues and to the main queue. Every completion it will ever call
    // has run by then, so a count checked afterwards is final.
    void endTransport(std::initializer_list<platform::DispatchQueuePtr> queues = {}) {
        transport.reset();
        for (const auto& queue : queues) queue->sync([] {});
        ASSERT_TRUE(testing_support::flushMainQueue());
    }

    LoopbackHttpServer server{standardHandler};
    std::shared_ptr<QtHttpTransport> transport = std::make_shared<QtHttpTransport>();
};

}  // namespace

TEST(HttpRequestHeaders, AreCaseInsensitiveAndSetHeaderReplaces) {
    HttpRequest request;
    request.setHeader("Content-Type", "text/plain");
    request.headers.append(qMakePair(QByteArray("x-dup"), QByteArray("1")));
    request.headers.append(qMakePair(QByteArray("X-DUP"), QByteArray("2")));
    EXPECT_EQ(request.header("content-type").value_or(""), "text/plain");
    EXPECT_EQ(request.header("CONTENT-TYPE").value_or(""), "text/plain");
    EXPECT_FALSE(request.header("Accept").has_value());

    request.setHeader("CONTENT-TYPE", "application/json");
    EXPECT_EQ(request.headers.size(), 3);
    EXPECT_EQ(request.header("Content-Type").value_or(""), "application/json");

    request.setHeader("X-Dup", "3");  // replaces both
    EXPECT_EQ(request.headers.size(), 2);
    EXPECT_EQ(request.header("x-dup").value_or(""), "3");
    request.removeHeader("x-DUP");
    EXPECT_FALSE(request.header("X-Dup").has_value());

    HttpResponse response;
    response.headers = {{"ETag", "abc"}};
    EXPECT_EQ(response.header("etag").value_or(""), "abc");
    EXPECT_FALSE(response.header("Location").has_value());
}

TEST_F(QtHttpTransportTest, DeliversStatusHeadersAndBodyForEveryStatus) {
    for (int status : {200, 201, 400, 401, 403, 404, 409, 429, 500, 503}) {
        HttpRequest request;
        request.url = server.url(QStringLiteral("/status/%1").arg(status));
        HttpResult result = await(sendTracked(*transport, request));
        ASSERT_TRUE(result.response) << status << " gave " << describe(result);
        EXPECT_FALSE(result.error);
        EXPECT_EQ(result.response->statusCode, status);
        EXPECT_EQ(result.response->body, "body of /status/" + QByteArray::number(status));
        EXPECT_EQ(result.response->header("x-echo-method").value_or(""), "GET");
        EXPECT_EQ(result.response->header("content-type").value_or(""), "text/plain");
        EXPECT_EQ(result.response->url, request.url);
    }
}

TEST_F(QtHttpTransportTest, SendsAnyMethodAndDeleteCarriesItsBody) {
    const QByteArray json = R"({"itemIds":["a","b"]})";
    QByteArray large(4 * 1024 * 1024, Qt::Uninitialized);  // far more than one read of the body
    for (qsizetype i = 0; i < large.size(); ++i) large[i] = static_cast<char>('a' + i % 23);
    struct Case {
        QByteArray method;
        QByteArray body;
    };
    const std::vector<Case> cases = {{"DELETE", json}, {"POST", json}, {"PUT", json}, {"PATCH", json},
                                     {"DELETE", {}},   {"POST", {}},   {"POST", large}, {"PUT", large}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method.toStdString() + " with " + std::to_string(c.body.size()) + " bytes");
        const QByteArray& method = c.method;
        HttpRequest request;
        request.url = server.url("/echo");
        request.method = method;
        request.setHeader("Content-Type", "application/json");
        request.setHeader("X-Custom", "value-" + method);
        request.body = c.body;
        HttpResult result = await(sendTracked(*transport, request));
        ASSERT_TRUE(result.response) << describe(result);
        EXPECT_EQ(result.response->statusCode, 200);
        EXPECT_TRUE(result.response->body == c.body) << method.constData();

        const ReceivedRequest received = server.requests().back();
        EXPECT_EQ(received.method, method);
        EXPECT_EQ(received.target, "/echo");
        EXPECT_TRUE(received.body == c.body);
        EXPECT_EQ(received.header("content-length"), QByteArray::number(c.body.size()));
        EXPECT_EQ(received.header("content-type"), "application/json");
        EXPECT_EQ(received.header("x-custom"), "value-" + method);
        EXPECT_TRUE(received.header("Cookie").isEmpty());
    }
}

// A connection that closes after the service read the request, before its answer: Qt's HTTP/1
// channel would send the request again on a new connection. What changes something goes out once
// and ends with connectionLost, a GET that says it changes something (it mails a code) too; a read
// may go again.
TEST_F(QtHttpTransportTest, AChangingRequestIsSentOnceWhenTheConnectionClosesBeforeTheAnswer) {
    struct Case {
        QByteArray method;
        QByteArray body;
        const char* path;
        bool once;  // a read may be sent again
        bool changes = false;
    };
    const QByteArray json = R"({"name":"new card"})";
    const std::vector<Case> cases = {
        {"POST", json, "/drop", true},   {"PUT", json, "/drop", true},     {"PATCH", json, "/drop", true},
        {"DELETE", {}, "/drop", true},   {"DELETE", json, "/drop", true},  {"POST", json, "/reset", true},
        {"DELETE", {}, "/reset", true},  {"GET", {}, "/drop", false},      {"GET", {}, "/drop", true, true},
        {"GET", {}, "/reset", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method.toStdString() + " " + c.path + (c.body.isEmpty() ? " without a body" : " with a body") +
                     (c.changes ? ", a change" : ""));
        HttpRequest request;
        request.url = server.url(QString::fromLatin1(c.path));
        request.method = c.method;
        request.body = c.body;
        request.changes = c.changes;
        const std::size_t before = server.requests().size();
        // A transport of its own: Qt spends a connection's attempts to send again across requests.
        QtHttpTransport fresh;
        HttpResult result = await(sendTracked(fresh, request));
        ASSERT_TRUE(result.error) << describe(result);
        EXPECT_EQ(result.error->code, HttpError::Code::connectionLost) << describe(result);
        const std::vector<ReceivedRequest> received = server.requests();
        ASSERT_GT(received.size(), before);
        if (c.once) {
            EXPECT_EQ(received.size(), before + 1) << "the request was sent again";
        }
        EXPECT_EQ(received[before].method, c.method);
        EXPECT_EQ(received[before].body, c.body);
    }
}

// A secret body reads zeros in every copy by the time the completion runs, however the exchange
// ended; the service got it whole.
TEST_F(QtHttpTransportTest, ASecretBodyIsWipedWhereItIsBeforeTheCompletionRuns) {
    const QByteArray secret = R"({"Password":"correct horse battery staple"})";
    struct Case {
        const char* name;
        QByteArray method;
        QUrl url;
        bool cancel;   // cancelled once the server has it
        bool arrives;  // the server reads it
    };
    const std::vector<Case> cases = {
        {"answered", "POST", server.url("/echo"), false, true},
        {"connection lost", "POST", server.url("/drop"), false, true},
        {"cancelled", "POST", server.url("/hang"), true, true},
        {"refused", "POST", QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(closedPort())), false, false},
        {"not sendable", "POST", QUrl("ftp://127.0.0.1/"), false, false},
        {"a read", "GET", server.url("/echo"), false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HttpRequest request;
        request.url = c.url;
        request.method = c.method;
        request.body = QByteArray(secret.constData(), secret.size());  // a copy that can be overwritten
        request.wipeBody = true;
        const std::size_t before = server.requests().size();
        std::atomic<int> calls{0};
        std::atomic<bool> zeroed{false};
        HttpTask task = transport->send(request, [copy = request.body, &calls, &zeroed](HttpResult) {
            zeroed = copy == QByteArray(copy.size(), '\0');
            ++calls;
        });
        if (c.cancel) {
            ASSERT_TRUE(waitFor([&] { return server.requests().size() == before + 1; }));
            task.cancel();
        }
        ASSERT_TRUE(waitFor([&] { return calls.load() == 1; }));
        EXPECT_TRUE(zeroed) << "the body was still readable when the completion ran";
        EXPECT_EQ(request.body, QByteArray(secret.size(), '\0'));
        if (c.arrives) {
            ASSERT_EQ(server.requests().size(), before + 1);
            EXPECT_EQ(server.requests().back().body, secret);
        } else {
            EXPECT_EQ(server.requests().size(), before);
        }
    }
}

TEST_F(QtHttpTransportTest, CompletionRunsOnTheNetworkThreadAfterSendReturned) {
    EXPECT_FALSE(HttpTransport::isNetworkThread());
    std::mutex sendMutex;
    bool sendReturned = false;
    std::atomic<int> calls{0};
    std::atomic<bool> sawReturned{false}, onNetwork{false}, onMain{true};
    HttpRequest request;
    request.url = server.url("/status/200");
    {
        std::lock_guard lock(sendMutex);
        transport->send(request, [&](HttpResult) {
            onNetwork = HttpTransport::isNetworkThread();
            onMain = platform::isMainThread();
            std::lock_guard inner(sendMutex);
            sawReturned = sendReturned;
            ++calls;
        });
        sendReturned = true;
    }
    ASSERT_TRUE(waitFor([&] { return calls.load() == 1; }));
    EXPECT_TRUE(sawReturned);
    EXPECT_TRUE(onNetwork);
    EXPECT_FALSE(onMain);
    endTransport();
    EXPECT_EQ(calls.load(), 1);
}

TEST_F(QtHttpTransportTest, AQueueMovesTheCompletionThere) {
    HttpRequest request;
    request.url = server.url("/status/204");

    auto outcome = sendTracked(*transport, request, DispatchQueue::main());
    EXPECT_EQ(outcome->calls.load(), 0);  // never inline
    HttpResult result = await(outcome);
    ASSERT_TRUE(result.response) << describe(result);
    EXPECT_EQ(result.response->statusCode, 204);
    EXPECT_TRUE(outcome->onMainThread);
    EXPECT_FALSE(outcome->onNetworkThread);

    auto serial = DispatchQueue::serial("test.http.completions");
    std::atomic<bool> onSerial{false};
    std::atomic<int> calls{0};
    transport->send(request, [&](HttpResult) {
        onSerial = serial->isCurrent();
        ++calls;
    }, serial);
    ASSERT_TRUE(waitFor([&] { return calls.load() == 1; }));
    EXPECT_TRUE(onSerial);
}

TEST_F(QtHttpTransportTest, RedirectsAreFollowedUnlessTurnedOff) {
    HttpRequest request;
    request.url = server.url("/redirect");
    HttpResult followed = await(sendTracked(*transport, request));
    ASSERT_TRUE(followed.response) << describe(followed);
    EXPECT_EQ(followed.response->statusCode, 200);
    EXPECT_EQ(followed.response->body, "arrived");
    EXPECT_EQ(followed.response->url, server.url("/target"));

    request.followRedirects = false;
    HttpResult manual = await(sendTracked(*transport, request));
    ASSERT_TRUE(manual.response) << describe(manual);
    EXPECT_EQ(manual.response->statusCode, 302);
    EXPECT_EQ(manual.response->header("location").value_or(""), "/target");
}

// A change never follows a redirect: its 3xx is its answer, never the answer of a GET sent in its
// place, and its body is written once.
TEST_F(QtHttpTransportTest, AChangeGetsItsRedirectAsItsAnswer) {
    struct Case {
        QByteArray method;
        QByteArray body;
        bool changes;
    };
    for (int status : {301, 302, 303, 307, 308}) {
        for (const Case& c : {Case{"POST", "payload", false}, Case{"DELETE", {}, false}, Case{"GET", {}, true}}) {
            SCOPED_TRACE(c.method.toStdString() + " answered " + std::to_string(status));
            HttpRequest request;
            request.url = server.url(QStringLiteral("/redirect/%1").arg(status));
            request.method = c.method;
            request.body = c.body;
            request.changes = c.changes;
            const std::size_t before = server.requests().size();
            HttpResult result = await(sendTracked(*transport, request));
            ASSERT_TRUE(result.response) << describe(result);
            EXPECT_EQ(result.response->statusCode, status);
            EXPECT_EQ(result.response->header("location").value_or(""), "/target");
            EXPECT_EQ(result.response->url, request.url);
            const std::vector<ReceivedRequest> received = server.requests();
            ASSERT_EQ(received.size(), before + 1) << "the redirect was followed";
            EXPECT_EQ(received[before].method, c.method);
            EXPECT_EQ(received[before].body, c.body);
        }
    }
}

// A read follows a redirect within its origin, headers and all; a redirect to another origin
// (here another port) is its answer, and nothing reaches that origin: not the Authorization.
TEST_F(QtHttpTransportTest, AReadFollowsRedirectsOnlyWithinItsOrigin) {
    LoopbackHttpServer elsewhere(standardHandler);
    const QByteArray target = elsewhere.url("/target").toEncoded();
    LoopbackHttpServer origin([target](const ReceivedRequest& request) {
        CannedResponse answer = standardHandler(request);
        if (request.target.startsWith("/away/")) {
            answer.status = request.target.mid(6).toInt();
            answer.headers = {{"Location", target}};
        }
        return answer;
    });
    for (int status : {301, 302, 303, 307, 308}) {
        SCOPED_TRACE(status);
        HttpRequest request;
        request.url = origin.url(QStringLiteral("/away/%1").arg(status));
        request.setHeader("Authorization", "Bearer secret-token");
        HttpResult result = await(sendTracked(*transport, request));
        ASSERT_TRUE(result.response) << describe(result);
        EXPECT_EQ(result.response->statusCode, status);
        EXPECT_EQ(result.response->header("location").value_or(""), target);
    }
    EXPECT_TRUE(elsewhere.requests().empty()) << "a request went to another port";

    HttpRequest within;
    within.url = origin.url("/redirect");
    within.setHeader("Authorization", "Bearer secret-token");
    HttpResult followed = await(sendTracked(*transport, within));
    ASSERT_TRUE(followed.response) << describe(followed);
    EXPECT_EQ(followed.response->body, "arrived");
    EXPECT_EQ(origin.requests().back().target, "/target");
    EXPECT_EQ(origin.requests().back().header("authorization"), "Bearer secret-token");
}

// A read that carries nothing of the user's (a site's icon, the update feed) follows a redirect to
// another origin (here another port); the same read with the sign-in or other credentials, or
// without leave to, gets the redirect as its answer and nothing reaches the other origin.
TEST_F(QtHttpTransportTest, OnlyAReadThatCarriesNothingFollowsRedirectsToAnotherOrigin) {
    LoopbackHttpServer elsewhere(standardHandler);
    const QByteArray target = elsewhere.url("/target").toEncoded();
    LoopbackHttpServer origin([target](const ReceivedRequest& request) {
        CannedResponse answer = standardHandler(request);
        if (request.target == "/away") {
            answer.status = 301;
            answer.headers = {{"Location", target}};
        }
        return answer;
    });
    struct Case {
        const char* what;
        bool acrossOrigins;
        QByteArray header;  // a header the request carries, or none
        bool follows;
    };
    const Case cases[] = {
        {"carries nothing", true, {}, true},
        {"carries the sign-in", true, "Authorization", false},
        {"carries the identity", true, "X-User-Identity", false},
        {"carries a cookie", true, "Cookie", false},
        {"not let to", false, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HttpRequest request;
        request.url = origin.url("/away");
        request.redirectsAcrossOrigins = c.acrossOrigins;
        if (!c.header.isEmpty()) request.setHeader(c.header, "secret-value");
        const std::size_t before = elsewhere.requests().size();
        HttpResult result = await(sendTracked(*transport, request));
        ASSERT_TRUE(result.response) << describe(result);
        if (c.follows) {
            EXPECT_EQ(result.response->statusCode, 200);
            EXPECT_EQ(result.response->body, "arrived");
            EXPECT_EQ(result.response->url, elsewhere.url("/target"));
            EXPECT_EQ(elsewhere.requests().size(), before + 1);
        } else {
            EXPECT_EQ(result.response->statusCode, 301);
            EXPECT_EQ(elsewhere.requests().size(), before) << "a request went to another port";
        }
    }
}

// Which redirects a read may follow: within its origin always; elsewhere only when it carries
// nothing of the user's, and never from https to http.
TEST(HttpRedirects, ACrossOriginRedirectIsFollowedOnlyWithNothingCarriedAndNeverToPlainHttp) {
    struct Case {
        const char* from;
        const char* to;
        bool acrossOrigins;
        bool secret;  // Authorization, or a secret body
        bool follows;
    };
    const Case cases[] = {
        {"https://example.com/a", "/b", false, true, true},
        {"https://example.com/a", "https://example.com:443/b", false, false, true},
        {"https://example.com/a", "https://www.example.com/b", false, false, false},
        {"https://example.com/a", "https://www.example.com/b", true, false, true},
        {"http://example.com/a", "https://www.example.com/b", true, false, true},
        {"http://example.com/a", "http://other.example/b", true, false, true},
        {"https://example.com/a", "http://example.com/b", true, false, false},
        {"https://example.com/a", "http://www.example.com/b", true, false, false},
        {"https://example.com/a", "ftp://www.example.com/b", true, false, false},
        {"https://example.com/a", "https://www.example.com/b", true, true, false},
    };
    for (const Case& c : cases) {
        for (const bool body : {false, true}) {
            if (body && !c.secret) continue;
            SCOPED_TRACE(std::string(c.from) + " -> " + c.to + (body ? " with a secret body" : ""));
            HttpRequest request;
            request.url = QUrl(QString::fromLatin1(c.from));
            request.redirectsAcrossOrigins = c.acrossOrigins;
            if (c.secret && !body) request.setHeader("Authorization", "Bearer token");
            if (body) {
                request.body = "password";
                request.wipeBody = true;
            }
            EXPECT_EQ(platform::mayFollowRedirect(request, request.url, QUrl(QString::fromLatin1(c.to))), c.follows);
        }
    }
}

TEST_F(QtHttpTransportTest, ARefusedConnectionIsConnectionRefused) {
    HttpRequest request;
    request.url = QUrl(QStringLiteral("http://127.0.0.1:%1/x").arg(closedPort()));
    auto outcome = sendTracked(*transport, request);
    HttpResult result = await(outcome);
    ASSERT_TRUE(result.error) << describe(result);
    EXPECT_FALSE(result.response);
    EXPECT_EQ(result.error->code, HttpError::Code::connectionRefused) << describe(result);
    EXPECT_FALSE(result.error->message.isEmpty());
    EXPECT_TRUE(outcome->onNetworkThread);
    endTransport();
    EXPECT_EQ(outcome->calls.load(), 1);
}

TEST_F(QtHttpTransportTest, ASilentServerTimesOut) {
    HttpRequest request;
    request.url = server.url("/hang");
    request.timeoutMs = 300;
    const auto start = std::chrono::steady_clock::now();
    auto outcome = sendTracked(*transport, request);
    HttpResult result = await(outcome);
    ASSERT_TRUE(result.error) << describe(result);
    EXPECT_EQ(result.error->code, HttpError::Code::timedOut) << describe(result);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 250ms);
    endTransport();
    EXPECT_EQ(outcome->calls.load(), 1);
}

TEST_F(QtHttpTransportTest, AnUntrustedCertificateIsSslFailed) {
    LoopbackHttpServer tlsServer(standardHandler, /*tls=*/true);
    ASSERT_NE(tlsServer.port(), 0);
    HttpRequest request;
    request.url = tlsServer.url("/status/200", "https");
    HttpResult result = await(sendTracked(*transport, request));
    ASSERT_TRUE(result.error) << describe(result);
    EXPECT_EQ(result.error->code, HttpError::Code::sslFailed) << describe(result);
    EXPECT_TRUE(tlsServer.requests().empty());
}

TEST_F(QtHttpTransportTest, MalformedAnswersAndRequestsGiveClearErrors) {
    HttpRequest garbage;
    garbage.url = server.url("/garbage");
    HttpResult result = await(sendTracked(*transport, garbage));
    ASSERT_TRUE(result.error) << describe(result);
    EXPECT_FALSE(result.error->message.isEmpty());

    struct Case {
        QUrl url;
        QByteArray method;
        Headers headers;
    };
    const std::vector<Case> cases = {
        {QUrl(), "GET", {}},
        {QUrl("ftp://127.0.0.1/file"), "GET", {}},
        {QUrl("file:///etc/passwd"), "GET", {}},
        {QUrl("http:///nohost"), "GET", {}},
        {server.url("/echo"), "GET X", {}},
        {server.url("/echo"), "", {}},
        {server.url("/echo"), "GET", {{"X-Bad", "a\r\nInjected: yes"}}},
        {server.url("/echo"), "GET", {{"Bad Name", "v"}}},
    };
    const std::size_t before = server.requests().size();
    for (const Case& c : cases) {
        HttpRequest request;
        request.url = c.url;
        request.method = c.method;
        request.headers = c.headers;
        auto outcome = sendTracked(*transport, request);
        HttpResult bad = await(outcome);
        EXPECT_TRUE(outcome->onNetworkThread);  // not inline in send()
        ASSERT_TRUE(bad.error) << c.url.toString().toStdString() << " " << describe(bad);
        EXPECT_EQ(bad.error->code, HttpError::Code::other);
        EXPECT_FALSE(bad.error->message.isEmpty());
    }
    EXPECT_EQ(server.requests().size(), before);  // nothing reached the server
}

TEST_F(QtHttpTransportTest, SendAndWaitWorksFromAWorkerThread) {
    HttpRequest request;
    request.url = server.url("/echo");
    request.method = "POST";
    request.body = "ping";
    std::optional<HttpResult> result;
    std::thread worker([&] { result = transport->sendAndWait(request); });
    worker.join();
    ASSERT_TRUE(result && result->response) << (result ? describe(*result) : "nothing");
    EXPECT_EQ(result->response->body, "ping");

    // A refused connection and a time-out come back as errors, within the bound.
    request.url = QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(closedPort()));
    std::thread refused([&] { result = transport->sendAndWait(request); });
    refused.join();
    ASSERT_TRUE(result->error);
    EXPECT_EQ(result->error->code, HttpError::Code::connectionRefused);

    request.url = server.url("/hang");
    request.timeoutMs = 200;
    std::thread hung([&] { result = transport->sendAndWait(request); });
    hung.join();
    ASSERT_TRUE(result->error);
    EXPECT_EQ(result->error->code, HttpError::Code::timedOut);
}

TEST_F(QtHttpTransportTest, SendAndWaitIsRefusedOnTheNetworkThread) {
    HttpRequest request;
    request.url = server.url("/status/200");
    std::optional<HttpResult> inner;
    std::atomic<bool> done{false};
    transport->send(request, [&](HttpResult) {
        inner = transport->sendAndWait(request);
        done = true;
    });
    ASSERT_TRUE(waitFor([&] { return done.load(); }));
    ASSERT_TRUE(inner && inner->error);
    EXPECT_EQ(inner->error->code, HttpError::Code::other);
    EXPECT_TRUE(inner->error->message.contains("network thread"));
}

TEST_F(QtHttpTransportTest, DestroyingTheTransportCancelsPendingRequestsOnce) {
    HttpRequest request;
    request.url = server.url("/hang");
    request.timeoutMs = 30000;
    std::vector<std::shared_ptr<TransportOutcome>> outcomes;
    for (int i = 0; i < 3; ++i) outcomes.push_back(sendTracked(*transport, request));
    outcomes.push_back(sendTracked(*transport, request, DispatchQueue::main()));
    ASSERT_TRUE(waitFor([&] { return server.requests().size() == 4; }));

    transport.reset();  // stops the thread and waits for it
    for (auto& outcome : outcomes) {
        HttpResult result = await(outcome);
        ASSERT_TRUE(result.error) << describe(result);
        EXPECT_EQ(result.error->code, HttpError::Code::cancelled);
    }
    ASSERT_TRUE(testing_support::flushMainQueue());  // the thread has ended: nothing more comes
    for (auto& outcome : outcomes) EXPECT_EQ(outcome->calls.load(), 1);
}

TEST_F(QtHttpTransportTest, MayBeReleasedInsideItsOwnCompletion) {
    HttpRequest request;
    request.url = server.url("/status/200");
    std::atomic<bool> done{false};
    auto holder = std::make_shared<std::shared_ptr<QtHttpTransport>>(transport);
    auto* raw = transport.get();
    transport.reset();
    raw->send(request, [holder, &done](HttpResult) {
        holder->reset();  // the last reference: destroyed on its own network thread
        done = true;
    });
    ASSERT_TRUE(waitFor([&] { return done.load(); }));
    testing_support::spinFor(50ms);
}

TEST_F(QtHttpTransportTest, ManyConcurrentRequestsEachCompleteOnce) {
    std::vector<std::shared_ptr<TransportOutcome>> outcomes;
    std::vector<std::thread> senders;
    std::mutex mutex;
    for (int t = 0; t < 4; ++t) {
        senders.emplace_back([&, t] {
            for (int i = 0; i < 10; ++i) {
                HttpRequest request;
                request.url = server.url(QStringLiteral("/status/%1").arg(i % 2 ? 200 : 404));
                request.setHeader("X-Index", QByteArray::number(t * 10 + i));
                auto outcome = sendTracked(*transport, request);
                std::lock_guard lock(mutex);
                outcomes.push_back(outcome);
            }
        });
    }
    for (auto& sender : senders) sender.join();
    ASSERT_TRUE(waitFor([&] {
        for (auto& outcome : outcomes) {
            if (outcome->calls.load() == 0) return false;
        }
        return true;
    }));
    for (auto& outcome : outcomes) {
        EXPECT_EQ(outcome->calls.load(), 1);
        ASSERT_TRUE(outcome->result && outcome->result->response) << describe(*outcome->result);
        EXPECT_TRUE(outcome->onNetworkThread);
    }
    EXPECT_EQ(server.requests().size(), 40u);
}

namespace {

bool isCancelled(const HttpResult& result) { return result.error && result.error->code == HttpError::Code::cancelled; }

}  // namespace

TEST_F(QtHttpTransportTest, CancelAbortsTheExchangeAndCompletesOnceWhereTheCallerAsked) {
    auto serial = DispatchQueue::serial("test.http.cancel");
    struct Case {
        const char* name;
        platform::DispatchQueuePtr queue;
    };
    for (const Case& c : {Case{"network thread", nullptr}, Case{"main queue", DispatchQueue::main()},
                          Case{"serial queue", serial}}) {
        SCOPED_TRACE(c.name);
        HttpRequest request;
        request.url = server.url("/hang");
        request.timeoutMs = 30000;
        const std::size_t received = server.requests().size();
        const int closed = server.closedConnections();
        auto outcome = sendTracked(*transport, request, c.queue);
        ASSERT_TRUE(waitFor([&] { return server.requests().size() == received + 1; }));

        HttpTask copy = outcome->task;
        copy.cancel();
        HttpResult result = await(outcome);
        EXPECT_TRUE(isCancelled(result)) << describe(result);
        if (c.queue) {
            EXPECT_EQ(outcome->ranOn, c.queue.get());
        } else {
            EXPECT_TRUE(outcome->onNetworkThread);
        }
        EXPECT_TRUE(waitFor([&] { return server.closedConnections() > closed; })) << "the connection stayed open";

        outcome->task.cancel();  // again, through the other copy: nothing more happens
        testing_support::spinFor(50ms);
        EXPECT_EQ(outcome->calls.load(), 1);
    }
}

TEST_F(QtHttpTransportTest, CancelAfterCompletionOrReleasingTheTaskChangesNothing) {
    HttpRequest request;
    request.url = server.url("/status/200");

    auto finished = sendTracked(*transport, request);
    ASSERT_TRUE(await(finished).response);
    finished->task.cancel();

    auto released = sendTracked(*transport, request);
    released->task = HttpTask();  // the only handle is gone before the answer
    HttpResult result = await(released);
    EXPECT_TRUE(result.response) << describe(result);

    HttpTask().cancel();  // a default-made task refers to nothing
    endTransport();
    EXPECT_EQ(finished->calls.load(), 1);
    ASSERT_TRUE(finished->result->response);
    EXPECT_EQ(finished->result->response->statusCode, 200);
    EXPECT_EQ(released->calls.load(), 1);
}

TEST_F(QtHttpTransportTest, ARequestCancelledBeforeItStartedNeverReachesTheServer) {
    // The first completion holds the network thread, so the second request cannot start yet.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> holding{false};
    HttpRequest first;
    first.url = server.url("/status/200");
    transport->send(first, [released, &holding](HttpResult) {
        holding = true;
        released.wait();
    });
    const bool held = waitFor([&] { return holding.load(); });
    HttpRequest second;
    second.url = server.url("/status/201");
    auto outcome = sendTracked(*transport, second);
    outcome->task.cancel();
    release.set_value();
    ASSERT_TRUE(held);

    HttpResult result = await(outcome);
    EXPECT_TRUE(isCancelled(result)) << describe(result);
    testing_support::spinFor(50ms);
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].target, "/status/200");
}

TEST_F(QtHttpTransportTest, CancelRacingWithTheAnswerStillCompletesOnce) {
    std::vector<std::shared_ptr<TransportOutcome>> outcomes;
    auto cancels = std::make_shared<std::atomic<int>>(0);
    for (int i = 0; i < 40; ++i) {
        HttpRequest request;
        request.url = server.url("/status/200");
        auto outcome = sendTracked(*transport, request, i % 2 ? DispatchQueue::main() : nullptr);
        DispatchQueue::global()->async([task = outcome->task, cancels] {
            task.cancel();
            ++*cancels;
        });
        outcomes.push_back(outcome);
    }
    ASSERT_TRUE(waitFor([&] { return allCompleted(outcomes) && cancels->load() == 40; }));
    endTransport();
    for (const auto& outcome : outcomes) {
        EXPECT_EQ(outcome->calls.load(), 1);
        const HttpResult& result = *outcome->result;
        EXPECT_TRUE(isCancelled(result) || (result.response && result.response->statusCode == 200)) << describe(result);
    }
}

namespace {

// A server with answers of a chosen size: "/length/N" (with Content-Length), "/chunked/N" (chunked,
// no length), "/claims-huge" (announces a gigabyte, sends a little, holds the connection) and
// "/endless" (a chunked body that goes on for as long as the client reads) and "/small-chunks"
// (many chunks smaller than the limit at once, then the connection held: Qt hands them on only
// as what it handed on before is read).
CannedResponse sizedHandler(const ReceivedRequest& request) {
    CannedResponse answer;
    const QByteArray target = request.target;
    if (target.startsWith("/length/")) {
        answer.body = QByteArray(target.mid(8).toInt(), 'a');
    } else if (target.startsWith("/chunked/")) {
        const QByteArray body(target.mid(9).toInt(), 'b');
        const qsizetype half = body.size() / 2;
        answer.raw = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n";
        for (const QByteArray& chunk : {body.left(half), body.mid(half)}) {
            answer.raw += QByteArray::number(chunk.size(), 16) + "\r\n" + chunk + "\r\n";
        }
        answer.raw += "0\r\n\r\n";
    } else if (target == "/claims-huge") {
        answer.raw = "HTTP/1.1 200 OK\r\nContent-Length: 1000000000\r\n\r\nthe start";
        answer.hang = true;
    } else if (target == "/small-chunks") {
        answer.raw = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
        for (int i = 0; i < 100; ++i) answer.raw += "258\r\n" + QByteArray(600, 'c') + "\r\n";
        answer.hang = true;
    } else if (target == "/endless") {
        answer.raw = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
        answer.endless = true;
    }
    return answer;
}

}  // namespace

TEST(QtHttpTransportLimit, ALargerAnswerFailsWithResponseTooLargeWithoutBeingReadWhole) {
    LoopbackHttpServer server(sizedHandler);
    QtHttpTransport transport;
    constexpr qint64 kLimit = 1000;
    struct Case {
        QByteArray method;
        QString path;
        bool fits;
    };
    const std::vector<Case> cases = {
        {"GET", "/length/1000", true},   {"GET", "/length/1001", false},  {"GET", "/chunked/1000", true},
        {"GET", "/chunked/1001", false}, {"HEAD", "/length/5000", true},  {"GET", "/claims-huge", false},
        {"GET", "/endless", false},      {"GET", "/small-chunks", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method.toStdString() + " " + c.path.toStdString());
        HttpRequest request;
        request.method = c.method;
        request.url = server.url(c.path);
        request.maxResponseBytes = kLimit;
        request.timeoutMs = 30000;
        const int closed = server.closedConnections();
        auto outcome = sendTracked(transport, request);
        HttpResult result = await(outcome, 60s);
        if (c.fits) {
            ASSERT_TRUE(result.response) << describe(result);
            EXPECT_EQ(result.response->statusCode, 200);
            EXPECT_EQ(result.response->body.size(), c.method == "HEAD" ? 0 : kLimit);
        } else {
            ASSERT_TRUE(result.error) << describe(result);
            EXPECT_EQ(result.error->code, HttpError::Code::responseTooLarge) << describe(result);
            EXPECT_TRUE(result.error->message.contains("1000")) << describe(result);
            // Answers that never end on their own show that the client hung up.
            EXPECT_TRUE(waitFor([&] { return server.closedConnections() > closed; }));
        }
        testing_support::spinFor(20ms);
        EXPECT_EQ(outcome->calls.load(), 1);
    }
    EXPECT_LT(server.streamedBytes(), LoopbackHttpServer::kStreamBound);
}

TEST_F(QtHttpTransportTest, ShutdownCancelsEverythingInFlightOnceAndRefusesLaterRequests) {
    auto serial = DispatchQueue::serial("test.http.shutdown");
    HttpRequest hang;
    hang.url = server.url("/hang");
    hang.timeoutMs = 30000;
    std::vector<std::shared_ptr<TransportOutcome>> inFlight;  // [i % 3]: network thread, main queue, serial queue
    for (int i = 0; i < 9; ++i) {
        const platform::DispatchQueuePtr queue = i % 3 == 0 ? nullptr : i % 3 == 1 ? DispatchQueue::main() : serial;
        inFlight.push_back(sendTracked(*transport, hang, queue));
    }
    // Qt opens six connections per host: three requests wait inside Qt, unsent.
    ASSERT_TRUE(waitFor([&] { return server.requests().size() == 6; }));
    const int closed = server.closedConnections();

    // Other threads keep sending while the transport shuts down; each of theirs completes too.
    std::vector<std::shared_ptr<TransportOutcome>> racing;
    std::mutex racingMutex;
    std::atomic<bool> go{false};
    std::vector<std::thread> senders;
    for (int t = 0; t < 4; ++t) {
        senders.emplace_back([&] {
            while (!go.load()) std::this_thread::yield();
            for (int i = 0; i < 10; ++i) {
                auto outcome = sendTracked(*transport, hang, i % 2 ? serial : nullptr);
                std::lock_guard lock(racingMutex);
                racing.push_back(outcome);
            }
        });
    }
    go = true;
    transport->shutdown();
    // Those for the network thread and for the main queue (the caller's) ran before it returned.
    for (int i = 0; i < 9; ++i) {
        if (i % 3 != 2) {
            EXPECT_EQ(inFlight[i]->calls.load(), 1) << i;
        }
    }
    for (auto& sender : senders) sender.join();
    transport->shutdown();  // again: nothing more

    auto later = sendTracked(*transport, hang, DispatchQueue::main());
    ASSERT_TRUE(waitFor([&] { return allCompleted(inFlight) && allCompleted(racing) && later->calls.load() == 1; }));
    endTransport({serial});
    for (const auto* outcomes : {&inFlight, &racing}) {
        for (const auto& outcome : *outcomes) {
            EXPECT_EQ(outcome->calls.load(), 1);
            EXPECT_TRUE(isCancelled(*outcome->result)) << describe(*outcome->result);
        }
    }
    EXPECT_EQ(later->calls.load(), 1);
    EXPECT_TRUE(isCancelled(*later->result));
    EXPECT_TRUE(waitFor([&] { return server.closedConnections() >= closed + 6; }));
}

TEST_F(QtHttpTransportTest, ShutdownInsideACompletionCancelsTheOthers) {
    HttpRequest hang;
    hang.url = server.url("/hang");
    hang.timeoutMs = 30000;
    auto pending = sendTracked(*transport, hang);
    ASSERT_TRUE(waitFor([&] { return server.requests().size() == 1; }));

    HttpRequest quick;
    quick.url = server.url("/status/200");
    std::atomic<int> pendingCallsAfterShutdown{-1};
    std::atomic<bool> done{false};
    transport->send(quick, [&](HttpResult) {
        transport->shutdown();  // on the network thread: must not wait for itself
        pendingCallsAfterShutdown = pending->calls.load();
        done = true;
    });
    ASSERT_TRUE(waitFor([&] { return done.load(); }));
    EXPECT_EQ(pendingCallsAfterShutdown.load(), 1);
    EXPECT_TRUE(isCancelled(await(pending)));
}

TEST(HttpTransportShared, DefaultsToTheQtTransportAndCanBeReplaced) {
    auto original = HttpTransport::shared();
    ASSERT_TRUE(original);
    EXPECT_NE(dynamic_cast<QtHttpTransport*>(original.get()), nullptr);
    EXPECT_EQ(HttpTransport::shared(), original);

    auto scripted = std::make_shared<ScriptedHttpTransport>();
    HttpTransport::setShared(scripted);
    EXPECT_EQ(HttpTransport::shared(), scripted);
    HttpTransport::setShared(original);
    EXPECT_EQ(HttpTransport::shared(), original);

    // Concurrent first use from many threads gives one transport.
    HttpTransport::setShared(nullptr);
    std::vector<std::shared_ptr<HttpTransport>> seen(8);
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) threads.emplace_back([&, i] { seen[i] = HttpTransport::shared(); });
    for (auto& t : threads) t.join();
    for (auto& s : seen) EXPECT_EQ(s, seen[0]);
    EXPECT_NE(dynamic_cast<QtHttpTransport*>(seen[0].get()), nullptr);
}

TEST(ScriptedHttpTransport, RecordsRequestsAndAnswersInOrderOnItsNetworkQueue) {
    ScriptedHttpTransport transport;
    transport.enqueueResponse(200, "first", {{"X-A", "1"}});
    transport.enqueueResponse(503, "second");
    transport.enqueue(HttpResult::fromError(HttpError::Code::timedOut, "scripted time-out"));

    std::mutex mutex;
    std::vector<std::string> order;
    std::atomic<int> calls{0};
    std::atomic<bool> allOnQueue{true};
    for (int i = 0; i < 3; ++i) {
        HttpRequest request;
        request.url = QUrl(QStringLiteral("https://api.example.com/v1/item/%1").arg(i));
        request.method = i == 1 ? "DELETE" : "GET";
        request.body = i == 1 ? QByteArray("{}") : QByteArray();
        transport.send(request, [&, network = transport.networkQueue()](HttpResult result) {
            if (!network->isCurrent() || !HttpTransport::isNetworkThread()) allOnQueue = false;
            std::lock_guard lock(mutex);
            order.push_back(describe(result) + (result.response ? " " + result.response->body.toStdString() : ""));
            ++calls;
        });
    }
    ASSERT_TRUE(waitFor([&] { return calls.load() == 3; }));
    EXPECT_TRUE(allOnQueue);
    ASSERT_EQ(order.size(), 3u);
    EXPECT_EQ(order[0], "HTTP 200 first");
    EXPECT_EQ(order[1], "HTTP 503 second");
    EXPECT_EQ(order[2], "timedOut: scripted time-out");

    auto requests = transport.requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[1].method, "DELETE");
    EXPECT_EQ(requests[1].body, "{}");
    EXPECT_EQ(requests[2].url.path(), "/v1/item/2");
    transport.clearRequests();
    EXPECT_TRUE(transport.requests().empty());
}

// As over the real transport: the responder reads a secret body, the completion finds it wiped;
// the record keeps a copy for the test.
TEST(ScriptedHttpTransport, WipesASecretBodyBeforeTheCompletionAndRecordsACopy) {
    ScriptedHttpTransport transport;
    const QByteArray secret = "code=123456";
    std::atomic<bool> responderRead{false};
    transport.setResponder([&](const HttpRequest& request) {
        responderRead = request.body == secret;
        return HttpResult::fromResponse(HttpResponse{200, {}, {}, {}});
    });
    HttpRequest request;
    request.url = QUrl("https://api.example.com/confirm");
    request.method = "POST";
    request.body = QByteArray(secret.constData(), secret.size());
    request.wipeBody = true;
    std::atomic<int> calls{0};
    std::atomic<bool> zeroed{false};
    transport.send(request, [copy = request.body, &calls, &zeroed](HttpResult) {
        zeroed = copy == QByteArray(copy.size(), '\0');
        ++calls;
    });
    ASSERT_TRUE(waitFor([&] { return calls.load() == 1; }));
    EXPECT_TRUE(responderRead);
    EXPECT_TRUE(zeroed);
    EXPECT_EQ(request.body, QByteArray(secret.size(), '\0'));
    ASSERT_EQ(transport.requests().size(), 1u);
    EXPECT_EQ(transport.requests()[0].body, secret);
    EXPECT_TRUE(transport.requests()[0].wipeBody);
}

TEST(ScriptedHttpTransport, UsesTheResponderWhenTheScriptIsEmptyElseRefuses) {
    ScriptedHttpTransport transport;
    HttpRequest request;
    request.url = QUrl("https://api.example.com/ping");

    HttpResult none = transport.sendAndWait(request);  // from the main thread: the queue is elsewhere
    ASSERT_TRUE(none.error);
    EXPECT_EQ(none.error->code, HttpError::Code::connectionRefused);

    std::atomic<bool> responderOnQueue{false};
    transport.setResponder([&](const HttpRequest& r) {
        responderOnQueue = transport.networkQueue()->isCurrent();
        HttpResponse response;
        response.statusCode = 200;
        response.body = r.url.path().toUtf8();
        return HttpResult::fromResponse(response);
    });
    transport.enqueueResponse(201, "scripted first");
    HttpResult scripted = transport.sendAndWait(request);
    ASSERT_TRUE(scripted.response);
    EXPECT_EQ(scripted.response->statusCode, 201);
    EXPECT_EQ(scripted.response->url, request.url);
    HttpResult answered = transport.sendAndWait(request);
    ASSERT_TRUE(answered.response);
    EXPECT_EQ(answered.response->body, "/ping");
    EXPECT_TRUE(responderOnQueue);

    auto outcome = sendTracked(transport, request, DispatchQueue::main());
    HttpResult onMain = await(outcome);
    EXPECT_TRUE(onMain.response);
    EXPECT_TRUE(outcome->onMainThread);
    EXPECT_EQ(transport.requests().size(), 4u);
}

TEST(ScriptedHttpTransport, SendAndWaitIsRefusedOnItsNetworkQueue) {
    ScriptedHttpTransport transport;
    transport.enqueueResponse(200, "");
    HttpRequest request;
    request.url = QUrl("https://api.example.com/");
    std::optional<HttpResult> inner;
    std::atomic<bool> done{false};
    transport.send(request, [&](HttpResult) {
        inner = transport.sendAndWait(request);
        done = true;
    });
    ASSERT_TRUE(waitFor([&] { return done.load(); }));
    ASSERT_TRUE(inner && inner->error);
    EXPECT_TRUE(inner->error->message.contains("network thread"));
}


TEST(ScriptedHttpTransport, CancelAndShutdownCompleteOnceWithCancelled) {
    ScriptedHttpTransport transport;
    // The first answer holds the network queue, so the others wait behind it.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> holding{false};
    transport.setResponder([&, released](const HttpRequest&) {
        holding = true;
        released.wait();
        return HttpResult::fromResponse(HttpResponse{200, {}, "held", {}});
    });
    HttpRequest request;
    request.url = QUrl("https://api.example.com/item");
    auto first = sendTracked(transport, request);
    auto cancelled = sendTracked(transport, request, DispatchQueue::main());
    auto answered = sendTracked(transport, request);
    const bool held = waitFor([&] { return holding.load(); });
    cancelled->task.cancel();
    release.set_value();
    ASSERT_TRUE(held);

    ASSERT_TRUE(await(first).response);
    first->task.cancel();  // after completion: nothing
    HttpResult result = await(cancelled);
    EXPECT_TRUE(isCancelled(result)) << describe(result);
    EXPECT_TRUE(cancelled->onMainThread);
    ASSERT_TRUE(await(answered).response);

    // Shut down while answers wait behind a held one: those still queued complete with
    // `cancelled`, the main-queue ones before shutdown() returns; later requests are refused
    // without being recorded.
    std::promise<void> releaseAgain;
    std::shared_future<void> releasedAgain = releaseAgain.get_future().share();
    holding = false;
    transport.setResponder([&, releasedAgain](const HttpRequest&) {
        holding = true;
        releasedAgain.wait();
        return HttpResult::fromResponse(HttpResponse{204, {}, {}, {}});
    });
    auto beingAnswered = sendTracked(transport, request);
    const bool heldAgain = waitFor([&] { return holding.load(); });
    std::vector<std::shared_ptr<TransportOutcome>> queued = {sendTracked(transport, request),
                                                    sendTracked(transport, request, DispatchQueue::main())};
    std::thread releaser([&] {
        std::this_thread::sleep_for(20ms);  // lets shutdown() start waiting; either order is correct
        releaseAgain.set_value();
    });
    transport.shutdown();
    releaser.join();
    ASSERT_TRUE(heldAgain);
    EXPECT_EQ(queued[1]->calls.load(), 1);
    const std::size_t recorded = transport.requests().size();
    auto refused = sendTracked(transport, request);
    ASSERT_TRUE(waitFor([&] { return allCompleted(queued) && refused->calls.load() == 1; }));
    testing_support::spinFor(50ms);
    EXPECT_EQ(beingAnswered->calls.load(), 1);
    EXPECT_TRUE(beingAnswered->result->response) << describe(*beingAnswered->result);
    for (const auto& outcome : queued) {
        EXPECT_EQ(outcome->calls.load(), 1);
        EXPECT_TRUE(isCancelled(*outcome->result)) << describe(*outcome->result);
    }
    EXPECT_TRUE(isCancelled(*refused->result));
    EXPECT_EQ(transport.requests().size(), recorded);
}

// platform::QtHttpTransport at application quit: a program of its own, since quitting shuts down
// every transport in the process for good.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QMetaObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/dispatch/dispatch_queue.h"
#include "platform/http/http_transport.h"
#include "tests/support/qt_wait.h"

using namespace std::chrono_literals;
using platform::DispatchQueue;
using platform::HttpError;
using platform::HttpRequest;
using platform::HttpResult;
using platform::HttpTransport;
using platform::QtHttpTransport;
using testing_support::waitFor;

namespace {

// Accepts connections on 127.0.0.1, reads the requests and never answers; runs on its own thread.
class SilentServer {
public:
    SilentServer() : core_(std::make_unique<QObject>()) {
        thread_.start();
        core_->moveToThread(&thread_);
        QMetaObject::invokeMethod(
            core_.get(),
            [this] {
                auto* server = new QTcpServer(core_.get());
                QObject::connect(server, &QTcpServer::newConnection, core_.get(), [this, server] {
                    while (QTcpSocket* socket = server->nextPendingConnection()) {
                        socket->setParent(core_.get());
                        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                            socket->readAll();
                            if (!socket->property("counted").toBool()) {
                                socket->setProperty("counted", true);
                                ++requests_;
                            }
                        });
                        QObject::connect(socket, &QTcpSocket::disconnected, socket, [this] { ++closed_; });
                    }
                });
                if (server->listen(QHostAddress::LocalHost, 0)) port_ = server->serverPort();
            },
            Qt::BlockingQueuedConnection);
    }

    ~SilentServer() {
        QMetaObject::invokeMethod(core_.get(), [this] { core_.reset(); }, Qt::BlockingQueuedConnection);
        thread_.quit();
        thread_.wait();
    }

    QUrl url() const { return QUrl(QStringLiteral("http://127.0.0.1:%1/hang").arg(port_)); }
    int requests() const { return requests_.load(); }
    int closed() const { return closed_.load(); }

private:
    QThread thread_;
    std::unique_ptr<QObject> core_;  // lives on thread_; parent of the listening and connected sockets
    quint16 port_ = 0;
    std::atomic<int> requests_{0};
    std::atomic<int> closed_{0};
};

struct QuitOutcome {
    std::atomic<int> calls{0};
    std::mutex mutex;
    std::optional<HttpResult> result;
};

std::shared_ptr<QuitOutcome> send(HttpTransport& transport, const QUrl& url, platform::DispatchQueuePtr queue) {
    auto outcome = std::make_shared<QuitOutcome>();
    HttpRequest request;
    request.url = url;
    request.timeoutMs = 30000;
    transport.send(
        request,
        [outcome](HttpResult result) {
            std::lock_guard lock(outcome->mutex);
            outcome->result = std::move(result);
            ++outcome->calls;
        },
        std::move(queue));
    return outcome;
}

bool isCancelled(QuitOutcome& outcome) {
    std::lock_guard lock(outcome.mutex);
    return outcome.result && outcome.result->error && outcome.result->error->code == HttpError::Code::cancelled;
}

}  // namespace

TEST(HttpTransportAtQuit, RequestsInFlightAreCancelledOnceBeforeTheMainLoopEnds) {
    SilentServer server;
    auto own = std::make_shared<QtHttpTransport>();
    std::shared_ptr<HttpTransport> shared = HttpTransport::shared();
    auto serial = DispatchQueue::serial("test.http.quit");

    struct Sent {
        std::shared_ptr<QuitOutcome> outcome;
        bool byExecReturn;  // its completion must have run when exec() returns
    };
    std::vector<Sent> sent;
    for (HttpTransport* transport : {static_cast<HttpTransport*>(own.get()), shared.get()}) {
        sent.push_back({send(*transport, server.url(), nullptr), true});
        sent.push_back({send(*transport, server.url(), DispatchQueue::main()), true});
        sent.push_back({send(*transport, server.url(), serial), false});
    }
    ASSERT_TRUE(waitFor([&] { return server.requests() == 6; }));

    QTimer::singleShot(0, QCoreApplication::instance(), &QCoreApplication::quit);
    QCoreApplication::exec();
    // The main loop is not run again before these checks.
    for (std::size_t i = 0; i < sent.size(); ++i) {
        if (!sent[i].byExecReturn) continue;
        EXPECT_EQ(sent[i].outcome->calls.load(), 1) << i;
        EXPECT_TRUE(isCancelled(*sent[i].outcome)) << i;
    }

    // After quit, both transports refuse new requests.
    auto afterOwn = send(*own, server.url(), DispatchQueue::main());
    auto afterShared = send(*shared, server.url(), nullptr);
    ASSERT_TRUE(waitFor([&] {
        for (const Sent& s : sent) {
            if (s.outcome->calls.load() == 0) return false;
        }
        return afterOwn->calls.load() == 1 && afterShared->calls.load() == 1;
    }));
    testing_support::spinFor(50ms);
    for (const Sent& s : sent) {
        EXPECT_EQ(s.outcome->calls.load(), 1);
        EXPECT_TRUE(isCancelled(*s.outcome));
    }
    EXPECT_TRUE(isCancelled(*afterOwn));
    EXPECT_TRUE(isCancelled(*afterShared));
    EXPECT_EQ(server.requests(), 6);
    EXPECT_TRUE(waitFor([&] { return server.closed() == 6; })) << "connections left open";
}

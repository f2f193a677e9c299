/*
 * Lets a test see what an HTTP client sent and choose what it gets back. The constructor starts a
 * thread, moves core_ to it and listens there on a free port; serve() then gathers a connection's
 * bytes, parses them, stores the request and writes the answer. The test's thread and the server's
 * thread share the responder and the recorded requests under mutex_. Set the responder before the
 * client sends, since it is looked up once the request is whole.
 */
#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QPair>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace rest_testing {

// One request as it arrived on the wire.
struct RecordedRequest {
    QByteArray method;
    QByteArray target;  // path and query, as sent
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;

    // The first match wins. No value means the field is absent, while a field sent without content
    // gives an empty value.
    std::optional<QByteArray> header(const QByteArray& name) const {
        for (const auto& [key, value] : headers) {
            if (key.compare(name, Qt::CaseInsensitive) == 0) return value;
        }
        return std::nullopt;
    }
    // Shows repeats, which header() hides.
    int headerCount(const QByteArray& name) const {
        int count = 0;
        for (const auto& [key, value] : headers) count += key.compare(name, Qt::CaseInsensitive) == 0 ? 1 : 0;
        return count;
    }
};

struct Answer {
    int status = 200;
    QByteArray body;
    // Empty: application/json when there is a body, no Content-Type without one.
    QByteArray contentType = {};
    // Sent between Content-Type and Content-Length; serve() adds Content-Length and Connection
    // itself, so they do not belong here.
    QList<QPair<QByteArray, QByteArray>> headers = {};  // more header fields, in this order
};

// An HTTP/1.1 server on 127.0.0.1, on a thread of its own, that records every request whole and
// answers it from a function (default: 200 with {"status":"ok"}). One request per connection.
class RecordingServer {
public:
    using Responder = std::function<Answer(const RecordedRequest&)>;

    RecordingServer() {
        core_->moveToThread(&thread_);
        thread_.start();
        // The server is made on thread_ so that its socket events arrive in that thread's loop.
        // The blocking call returns after port_ is written, so port() needs no lock; a failed
        // listen leaves 0.
        QMetaObject::invokeMethod(
            core_.get(),
            [this] {
                auto* server = new QTcpServer(core_.get());
                QObject::connect(server, &QTcpServer::newConnection, core_.get(), [this, server] {
                    while (QTcpSocket* socket = server->nextPendingConnection()) serve(socket);
                });
                if (server->listen(QHostAddress::LocalHost, 0)) port_ = server->serverPort();
            },
            Qt::BlockingQueuedConnection);
    }
    ~RecordingServer() {
        // Sockets must be deleted on the thread they live on, and its loop must still run to take
        // this call, so quit() comes after.
        QMetaObject::invokeMethod(core_.get(), [this] { qDeleteAll(core_->children()); }, Qt::BlockingQueuedConnection);
        thread_.quit();
        thread_.wait();
    }

    quint16 port() const { return port_; }
    QByteArray baseUrl() const { return "http://127.0.0.1:" + QByteArray::number(port_); }
    // An empty function brings back the default answer.
    void setResponder(Responder responder) {
        std::lock_guard lock(mutex_);
        responder_ = std::move(responder);
    }
    void answerAll(Answer answer) {
        setResponder([answer](const RecordedRequest&) { return answer; });
    }
    std::vector<RecordedRequest> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        requests_.clear();
    }

private:
    void serve(QTcpSocket* socket) {
        auto buffer = std::make_shared<QByteArray>();
        QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
            buffer->append(socket->readAll());
            // Data may come in pieces, so the buffer is parsed from its start at each readyRead
            // until head and body are complete.
            const qsizetype end = buffer->indexOf("\r\n\r\n");
            if (end < 0) return;
            RecordedRequest request;
            const QList<QByteArray> lines = buffer->left(end).split('\n');
            const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
            request.method = requestLine.value(0);
            request.target = requestLine.value(1);
            qsizetype length = 0;
            for (qsizetype i = 1; i < lines.size(); ++i) {
                const QByteArray line = lines[i].trimmed();
                const qsizetype colon = line.indexOf(':');
                if (colon <= 0) continue;
                request.headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
                if (line.left(colon).trimmed().compare("Content-Length", Qt::CaseInsensitive) == 0) length = line.mid(colon + 1).trimmed().toLongLong();
            }
            // With the blank line found at 50 and a Content-Length of 10, the request is whole at
            // 64 bytes. Without Content-Length the body counts as empty.
            if (buffer->size() < end + 4 + length) return;  // the body is still coming
            request.body = buffer->mid(end + 4, length);
            Answer answer{200, R"({"status":"ok"})"};
            {
                // Recorded before the reply is written, so a client that has its answer finds the
                // request in requests(). The responder runs on the server's thread with the mutex
                // held: calling requests(), clear() or setResponder() from it would deadlock.
                std::lock_guard lock(mutex_);
                requests_.push_back(request);
                if (responder_) answer = responder_(request);
            }
            QByteArray reply = "HTTP/1.1 " + QByteArray::number(answer.status) + " Recorded\r\n";
            if (!answer.contentType.isEmpty()) reply += "Content-Type: " + answer.contentType + "\r\n";
            else if (!answer.body.isEmpty()) reply += "Content-Type: application/json\r\n";
            for (const auto& [name, value] : answer.headers) reply += name + ": " + value + "\r\n";
            reply += "Content-Length: " + QByteArray::number(answer.body.size()) + "\r\nConnection: close\r\n\r\n" + answer.body;
            socket->write(reply);
            // Closes once the bytes written above have gone out.
            socket->disconnectFromHost();
        });
    }

    QThread thread_;
    std::unique_ptr<QObject> core_ = std::make_unique<QObject>();  // lives on thread_
    quint16 port_ = 0;
    mutable std::mutex mutex_;
    Responder responder_;
    std::vector<RecordedRequest> requests_;
};

}  // namespace rest_testing

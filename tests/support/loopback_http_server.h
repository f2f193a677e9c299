#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QMetaObject>
#include <QObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QUrl>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/http/http_transport.h"

namespace app_testing {

struct CannedResponse {
    int status = 200;
    QByteArray contentType = "text/html";
    QByteArray body;
};

// A plain HTTP/1.1 server on 127.0.0.1 that answers GET requests from a table of paths, on a
// thread of its own; any other path gets 404. One request per connection.
class LoopbackHttpServer {
public:
    LoopbackHttpServer() {
        core_->moveToThread(&thread_);
        thread_.start();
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

    ~LoopbackHttpServer() {
        // The server and its sockets go on the thread they live on; the bare core after it stopped.
        QMetaObject::invokeMethod(core_.get(), [this] { qDeleteAll(core_->children()); }, Qt::BlockingQueuedConnection);
        thread_.quit();
        thread_.wait();
    }

    quint16 port() const { return port_; }
    void route(const QByteArray& path, CannedResponse response) {
        std::lock_guard lock(mutex_);
        routes_[path] = std::move(response);
    }
    // Answers path with a bodiless redirect of that status to location.
    void redirect(const QByteArray& path, int status, const QByteArray& location) {
        std::lock_guard lock(mutex_);
        routes_[path] = CannedResponse{status, "text/html", {}};
        locations_[path] = location;
    }
    // Request targets in the order they arrived.
    std::vector<QByteArray> targets() const {
        std::lock_guard lock(mutex_);
        return targets_;
    }

private:
    void serve(QTcpSocket* socket) {
        auto buffer = std::make_shared<QByteArray>();
        QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
            buffer->append(socket->readAll());
            const qsizetype end = buffer->indexOf("\r\n\r\n");
            if (end < 0) return;
            const QByteArray target = buffer->left(buffer->indexOf("\r\n")).split(' ').value(1);
            CannedResponse response{404, "text/plain", "not found"};
            QByteArray location;
            {
                std::lock_guard lock(mutex_);
                targets_.push_back(target);
                if (auto it = routes_.find(target); it != routes_.end()) response = it->second;
                if (auto it = locations_.find(target); it != locations_.end()) location = it->second;
            }
            QByteArray reply = "HTTP/1.1 " + QByteArray::number(response.status) + " Canned\r\n";
            reply += "Content-Type: " + response.contentType + "\r\n";
            if (!location.isEmpty()) reply += "Location: " + location + "\r\n";
            reply += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n";
            reply += "Connection: close\r\n\r\n" + response.body;
            socket->write(reply);
            socket->disconnectFromHost();
        });
    }

    QThread thread_;
    std::unique_ptr<QObject> core_ = std::make_unique<QObject>();  // lives on thread_
    quint16 port_ = 0;
    mutable std::mutex mutex_;
    std::map<QByteArray, CannedResponse> routes_;
    std::map<QByteArray, QByteArray> locations_;
    std::vector<QByteArray> targets_;
};

// Sends every request to a loopback server instead: https://HOST/PATH goes to
// http://127.0.0.1:PORT/HOST/PATH through a real transport, and the URLs asked for are kept.
class LoopbackRoutingTransport final : public platform::HttpTransport {
public:
    explicit LoopbackRoutingTransport(quint16 port) : port_(port) {}

    platform::HttpTask send(const platform::HttpRequest& request, platform::HttpCompletion completion,
                            platform::DispatchQueuePtr queue = nullptr) override {
        {
            std::lock_guard lock(mutex_);
            requested_.push_back(request.url);
        }
        platform::HttpRequest routed = request;
        routed.url = QUrl(QStringLiteral("http://127.0.0.1:%1/%2%3")
                              .arg(port_)
                              .arg(request.url.host())
                              .arg(request.url.path(QUrl::FullyEncoded)));
        return inner_.send(routed, std::move(completion), std::move(queue));
    }
    void shutdown() override { inner_.shutdown(); }

    std::vector<QUrl> requested() const {
        std::lock_guard lock(mutex_);
        return requested_;
    }

private:
    const quint16 port_;
    platform::QtHttpTransport inner_;
    mutable std::mutex mutex_;
    std::vector<QUrl> requested_;
};

}  // namespace app_testing

#include "app/extension/same_user_web_socket_server.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QWebSocket>
#include <QWebSocketServer>

#include <unistd.h>

#include "platform/core/log.h"
#include "platform/network/socket_owner.h"

namespace app {

SameUserWebSocketServer::SameUserWebSocketServer(Options options)
    : options_(std::move(options)),
      webSockets_(std::make_unique<QWebSocketServer>(QStringLiteral("Quillon"), QWebSocketServer::NonSecureMode)),
      tcpServer_(std::make_unique<QTcpServer>()) {
    webSockets_->setHandshakeTimeout(options_.upgradeTimeout);
    QObject::connect(tcpServer_.get(), &QTcpServer::newConnection, tcpServer_.get(), [this] { connectionsPending(); });
}

SameUserWebSocketServer::~SameUserWebSocketServer() {
    tcpServer_->disconnect();
    tcpServer_->close();
    for (const auto& [peer, connection] : upgrading_) {
        if (connection) connection->disconnect();
    }
}

bool SameUserWebSocketServer::hasPendingConnections() const { return webSockets_->hasPendingConnections(); }

QWebSocket* SameUserWebSocketServer::nextPendingConnection() {
    QWebSocket* socket = webSockets_->nextPendingConnection();
    if (!socket) return nullptr;
    auto found = upgrading_.find({socket->peerAddress().toString(), socket->peerPort()});
    if (found != upgrading_.end()) {
        if (found->second) {
            if (auto* timer = found->second->findChild<QTimer*>(QStringLiteral("upgradeTimer"), Qt::FindDirectChildrenOnly))
                timer->deleteLater();
        }
        upgrading_.erase(found);
    }
    return socket;
}

bool SameUserWebSocketServer::listen(std::uint16_t port) { return tcpServer_->listen(QHostAddress::LocalHost, port); }

bool SameUserWebSocketServer::isListening() const { return tcpServer_->isListening(); }

std::uint16_t SameUserWebSocketServer::serverPort() const { return tcpServer_->serverPort(); }

QString SameUserWebSocketServer::errorString() const { return tcpServer_->errorString(); }

void SameUserWebSocketServer::connectionsPending() {
    while (QTcpSocket* connection = tcpServer_->nextPendingConnection()) {
        // Asked at once, while the peer's socket is certainly open, and before anything is read.
        const std::optional<uid_t> owner =
            options_.peerOwner ? options_.peerOwner(*connection) : platform::tcpPeerOwner(*connection);
        if (owner && *owner == ::geteuid()) {
            const std::pair<QString, std::uint16_t> peer{connection->peerAddress().toString(), connection->peerPort()};
            upgrading_[peer] = connection;
            // A connection is deleted once closed (an upgraded socket lets go of it first); it
            // stays a child of the TCP server until then.
            QObject::connect(connection, &QTcpSocket::disconnected, connection, [this, connection, peer] {
                auto found = upgrading_.find(peer);
                if (found != upgrading_.end() && found->second == connection) upgrading_.erase(found);
                connection->deleteLater();
            });
            // Parented to the connection; ended when the upgraded socket is taken.
            auto* timer = new QTimer(connection);
            timer->setObjectName(QStringLiteral("upgradeTimer"));
            timer->setSingleShot(true);
            QObject::connect(timer, &QTimer::timeout, connection, [connection] { connection->abort(); });
            timer->start(options_.upgradeTimeout);
            webSockets_->handleConnection(connection);
            continue;
        }
        if (refusedOwners_.insert(owner).second) {
            platform::log(owner ? "Browser Extension / Server websocket refused the connections of another user, uid: " +
                                      std::to_string(*owner)
                                : std::string("Browser Extension / Server websocket refused a connection whose owner it "
                                              "could not find"));
        }
        // No answer at all: not even the refusal of the upgrade.
        connection->abort();
        connection->deleteLater();
    }
}

}  // namespace app

#include "app/extension/same_user_web_socket_server.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QWebSocket>
#include <QWebSocketServer>

#include <unistd.h>

#include "platform/core/log.h"
#include "platform/dispatch/dispatch_queue.h"
#include "platform/qt/run_on.h"

namespace app {
namespace {

// The system's listen queue holds connections beyond those taken (it is capped by the system's
// own limit, net.core.somaxconn): a burst of connections waits there instead of being dropped,
// which would leave a client to retry its connection only after a second or more.
constexpr int kListenQueue = 4096;

// Accepts connections as sockets that read at most one byte until they are let in.
class Acceptor final : public QTcpServer {
protected:
    void incomingConnection(qintptr descriptor) override {
        auto* connection = new QTcpSocket(this);
        connection->setReadBufferSize(1);
        connection->setSocketDescriptor(descriptor);
        addPendingConnection(connection);
    }
};

}  // namespace

SameUserWebSocketServer::SameUserWebSocketServer(Options options)
    : options_(std::move(options)),
      webSockets_(std::make_unique<QWebSocketServer>(QStringLiteral("Quillon"), QWebSocketServer::NonSecureMode)),
      tcpServer_(std::make_unique<Acceptor>()) {
    webSockets_->setHandshakeTimeout(options_.upgradeTimeout);
    tcpServer_->setListenBacklogSize(kListenQueue);
    // Once no connection can be taken, the TCP server stops accepting with one waiting in it,
    // until the next is taken.
    tcpServer_->setMaxPendingConnections(1);
    QObject::connect(tcpServer_.get(), &QTcpServer::newConnection, tcpServer_.get(), [this] {
        takeConnections();
        // After the TCP server has accepted all it can now: they go in one batch.
        if (lookUpPosted_) return;
        lookUpPosted_ = true;
        platform::runOn(tcpServer_.get(), [this] {
            lookUpPosted_ = false;
            lookUpOwners();
        });
    });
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

void SameUserWebSocketServer::takeConnections() {
    while (waiting_.size() + lookingUp_ < kMaxWaiting) {
        QTcpSocket* connection = tcpServer_->nextPendingConnection();
        if (!connection) return;
        waiting_.emplace_back(connection);
    }
}

void SameUserWebSocketServer::lookUpOwners() {
    if (lookingUp_ > 0 || waiting_.empty()) return;
    std::vector<QPointer<QTcpSocket>> batch = std::move(waiting_);
    waiting_.clear();
    lookingUp_ = batch.size();
    std::vector<platform::TcpConnectionEnds> ends;
    ends.reserve(batch.size());
    for (const QPointer<QTcpSocket>& connection : batch) {
        ends.push_back({{connection->localAddress(), connection->localPort()}, {connection->peerAddress(), connection->peerPort()}});
    }
    auto found = platform::callbackOn(tcpServer_.get(), [this, batch](const std::vector<std::optional<uid_t>>& owners) {
        ownersFound(batch, owners);
    });
    // Reading the system's tables takes a while on a machine with many sockets (a flood of them
    // most of all): never on the main thread.
    platform::DispatchQueue::global()->async([lookup = options_.peerOwner, ends = std::move(ends), found]() mutable {
        found(lookup ? lookup(ends) : platform::tcpPeerOwners(ends));
    });
}

void SameUserWebSocketServer::ownersFound(const std::vector<QPointer<QTcpSocket>>& connections,
                                          const std::vector<std::optional<uid_t>>& owners) {
    for (std::size_t i = 0; i < connections.size(); ++i) {
        if (!connections[i]) continue;
        const std::optional<uid_t> owner = i < owners.size() ? owners[i] : std::nullopt;
        if (owner && *owner == ::geteuid()) {
            serve(connections[i]);
        } else {
            refuse(connections[i], owner);
        }
    }
    lookingUp_ = 0;
    takeConnections();
    // Those the TCP server could not accept meanwhile, from the listen queue now, so that they
    // join this batch rather than the one after.
    tcpServer_->waitForNewConnection(0);
    lookUpOwners();
}

void SameUserWebSocketServer::serve(QTcpSocket* connection) {
    connection->setReadBufferSize(0);
    const std::pair<QString, std::uint16_t> peer{connection->peerAddress().toString(), connection->peerPort()};
    upgrading_[peer] = connection;
    // A connection is deleted once closed (an upgraded socket lets go of it first); it stays a
    // child of the TCP server until then.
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
}

void SameUserWebSocketServer::refuse(QTcpSocket* connection, const std::optional<uid_t>& owner) {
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

}  // namespace app

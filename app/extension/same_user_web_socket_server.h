#pragma once

#include <QPointer>
#include <QString>

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <utility>

class QTcpServer;
class QTcpSocket;
class QWebSocket;
class QWebSocketServer;

namespace app {

// The Unix user that owns the other end of an accepted loopback connection; none when it cannot
// be told. platform::tcpPeerOwner in the program; tests answer for it.
using PeerOwnerLookup = std::function<std::optional<uid_t>(const QTcpSocket& connection)>;

// The listening end of the extension server and of the onboarding listener. It accepts TCP
// connections on 127.0.0.1 itself and hands one to its WebSocket server for the upgrade only when
// the socket at the other end belongs to this program's Unix user (geteuid): the browser, and
// with it the extension, runs as the user, while the Origin header proves nothing, since any
// local process can write it. A connection from another user, or whose owner cannot be told, is
// closed at once, before a byte of it is read and without a byte of answer; the first refusal of
// each user is logged. An upgrade that has not finished within upgradeTimeout is closed. Main
// thread only.
class SameUserWebSocketServer final {
public:
    struct Options {
        // platform::tcpPeerOwner when empty.
        PeerOwnerLookup peerOwner;
        std::chrono::milliseconds upgradeTimeout{10'000};
    };

    explicit SameUserWebSocketServer(Options options);
    ~SameUserWebSocketServer();
    SameUserWebSocketServer(const SameUserWebSocketServer&) = delete;
    SameUserWebSocketServer& operator=(const SameUserWebSocketServer&) = delete;

    // The WebSocket server that upgrades the accepted connections: the owner answers its origin
    // check and hears of upgrades from it (newConnection). It never listens itself.
    QWebSocketServer& webSockets() { return *webSockets_; }
    // The upgraded sockets, as the WebSocket server's; taking one ends its upgrade's time-out.
    bool hasPendingConnections() const;
    QWebSocket* nextPendingConnection();

    // Listens on 127.0.0.1 at the port.
    bool listen(std::uint16_t port);
    bool isListening() const;
    std::uint16_t serverPort() const;
    QString errorString() const;

private:
    void connectionsPending();

    const Options options_;
    // The connections in upgrade, by the peer's address and port.
    std::map<std::pair<QString, std::uint16_t>, QPointer<QTcpSocket>> upgrading_;
    std::unique_ptr<QWebSocketServer> webSockets_;
    // Declared after the WebSocket server, so it goes first, with the connections still in
    // upgrade (an upgraded socket guards its connection against that).
    std::unique_ptr<QTcpServer> tcpServer_;
    std::set<std::optional<uid_t>> refusedOwners_;
};

}  // namespace app

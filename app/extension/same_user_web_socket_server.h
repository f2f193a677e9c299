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
#include <vector>

#include "platform/network/socket_owner.h"

class QTcpServer;
class QTcpSocket;
class QWebSocket;
class QWebSocketServer;

namespace app {

// The Unix users that own the other ends of accepted loopback connections, in their order; none
// for one whose owner cannot be told. Called on a worker thread, never on two batches at once.
// platform::tcpPeerOwners in the program; tests answer for it.
using PeerOwnerLookup =
    std::function<std::vector<std::optional<uid_t>>(const std::vector<platform::TcpConnectionEnds>& connections)>;

// The listening end of the extension server and of the onboarding listener. It accepts TCP
// connections on 127.0.0.1 itself and hands one to its WebSocket server for the upgrade only when
// the socket at the other end belongs to this program's Unix user (geteuid): the browser, and
// with it the extension, runs as the user, while the Origin header proves nothing, since any
// local process can write it. A connection from another user, or whose owner cannot be told, is
// closed without a byte of answer, and nothing it sent is read past its first byte; the first
// refusal of each user is logged. An upgrade that has not finished within upgradeTimeout is
// closed. Main thread only.
//
// The owners are looked up off the main thread, in batches: every connection accepted while one
// batch is looked up waits for the next, which answers all of them from one read of the system's
// tables, so that a flood of other users' connections keeps the user's own waiting for a few
// batches at most, not for one look-up each. At most kMaxWaiting connections wait; the others
// stay in the system's listen queue until there is room.
class SameUserWebSocketServer final {
public:
    struct Options {
        // platform::tcpPeerOwners when empty.
        PeerOwnerLookup peerOwner;
        std::chrono::milliseconds upgradeTimeout{10'000};
    };

    // The most accepted connections whose owner is not known yet.
    static constexpr std::size_t kMaxWaiting = 512;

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
    // Takes the connections the TCP server accepted, while there is room.
    void takeConnections();
    // Looks the owners of the waiting connections up on a worker, unless a look-up is on its way.
    void lookUpOwners();
    void ownersFound(const std::vector<QPointer<QTcpSocket>>& connections, const std::vector<std::optional<uid_t>>& owners);
    void serve(QTcpSocket* connection);
    void refuse(QTcpSocket* connection, const std::optional<uid_t>& owner);

    const Options options_;
    // The connections in upgrade, by the peer's address and port.
    std::map<std::pair<QString, std::uint16_t>, QPointer<QTcpSocket>> upgrading_;
    std::unique_ptr<QWebSocketServer> webSockets_;
    // Declared after the WebSocket server, so it goes first, with the connections still in
    // upgrade (an upgraded socket guards its connection against that).
    std::unique_ptr<QTcpServer> tcpServer_;
    std::set<std::optional<uid_t>> refusedOwners_;
    // Accepted connections whose owners are not asked for yet, and the number being looked up.
    std::vector<QPointer<QTcpSocket>> waiting_;
    std::size_t lookingUp_ = 0;
    bool lookUpPosted_ = false;
};

}  // namespace app

#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "app/extension/browser_extension_controller.h"
#include "app/extension/same_user_web_socket_server.h"

class QTimer;
class QWebSocket;

namespace app {

class CWBrowserExtensionConnectionListener;

class CWBrowserExtensionConnectionListenerDelegate {
public:
    virtual ~CWBrowserExtensionConnectionListenerDelegate() = default;
    // A frame arrived on one of the listener's sockets (main queue).
    virtual void connectionWasEstablisedForBrowserExtentionListener(CWBrowserExtensionConnectionListener& listener) = 0;
};

struct CWBrowserExtensionConnectionListenerOptions {
    // The ports tried in turn, those of the extension server (the extension tries each of them).
    std::vector<std::uint16_t> ports = extensionPortNumbers();
    // Deployment value "extensionOrigins" when empty; when that is empty too, any
    // "chrome-extension://" or "moz-extension://" origin.
    QStringList allowedOrigins;
    CWExtensionServerRetryPacing pacing;
    // With this many sockets open, a new one takes the place of the socket idle longest.
    std::size_t maxSockets = 16;
    // An upgrade not finished this long after the connection came, and a socket that has sent no
    // frame this long after it opened, are closed.
    std::chrono::milliseconds handshakeTimeout{10'000};
    // Who owns the peers' ends of connections; platform::tcpPeerOwners when empty. Only the
    // program's own Unix user is heard.
    PeerOwnerLookup peerOwner;
};

// During onboarding, before anyone is signed in: a bare WebSocket listener on 127.0.0.1 whose
// only job is to notice that a freshly installed extension made contact. Every frame, text or
// binary, whatever it holds, is reported to the delegate; nothing is read further and nothing is
// sent back. Only connections whose socket belongs to the program's own Unix user are heard
// (SameUserWebSocketServer), and their upgrades only from the allowed extension origins (no user
// is signed in to be asked about others). Frames and messages are capped at
// kExtensionMessageLimitBeforeHandshake, at most maxSockets sockets are open, and a socket
// silent for handshakeTimeout after it opened is closed. When a port cannot be bound it moves to
// the next one of the list at once, and after a whole round of failures waits as the pacing says,
// as the extension server does. Main queue only.
class CWBrowserExtensionConnectionListener {
public:
    using Options = CWBrowserExtensionConnectionListenerOptions;

    explicit CWBrowserExtensionConnectionListener(Options options = {});
    ~CWBrowserExtensionConnectionListener();
    CWBrowserExtensionConnectionListener(const CWBrowserExtensionConnectionListener&) = delete;
    CWBrowserExtensionConnectionListener& operator=(const CWBrowserExtensionConnectionListener&) = delete;

    // Held weakly.
    void setDelegate(std::weak_ptr<CWBrowserExtensionConnectionListenerDelegate> delegate) { delegate_ = std::move(delegate); }

    // Does nothing while a server exists (listening or waiting to retry).
    void startServer();
    // Closes the server and its sockets and ends pending retries.
    void stopServer();

    // The port of the list listened on, or tried next.
    std::uint16_t listeningPort() const { return options_.ports[portIndex_]; }
    bool isListening() const;
    int startAttempts() const { return startAttempts_; }
    // The wait before the next round of attempts; none when none is pending.
    std::optional<std::chrono::milliseconds> pendingRetryDelay() const;
    std::size_t socketCount() const { return lastActivity_.size(); }

private:
    // One round: each port in turn from the current one until one listens; false when none did.
    bool attemptRound();
    bool listen();
    void socketsPending();
    void frameReceived(QWebSocket* socket);
    void closeSocket(QWebSocket* socket);

    Options options_;
    std::weak_ptr<CWBrowserExtensionConnectionListenerDelegate> delegate_;
    std::unique_ptr<SameUserWebSocketServer> server_;
    // The open sockets, with when each opened or last sent a frame.
    std::map<QWebSocket*, std::chrono::steady_clock::time_point> lastActivity_;
    std::unique_ptr<QTimer> retryTimer_;
    std::chrono::milliseconds nextDelay_;
    std::size_t portIndex_ = 0;
    int startAttempts_ = 0;
    // Guards the callbacks of sockets and timers against a listener that is gone.
    std::shared_ptr<CWBrowserExtensionConnectionListener*> alive_;
};

}  // namespace app

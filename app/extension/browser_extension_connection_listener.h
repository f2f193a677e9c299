#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

#include "app/extension/browser_extension_controller.h"

class QTimer;
class QWebSocketServer;

namespace app {

class CWBrowserExtensionConnectionListener;

class CWBrowserExtensionConnectionListenerDelegate {
public:
    virtual ~CWBrowserExtensionConnectionListenerDelegate() = default;
    // A frame arrived on one of the listener's sockets (main queue).
    virtual void connectionWasEstablisedForBrowserExtentionListener(CWBrowserExtensionConnectionListener& listener) = 0;
};

struct CWBrowserExtensionConnectionListenerOptions {
    // The first port of the extension list.
    std::uint16_t port = extensionPortNumbers().front();
    // Deployment value "extensionOrigins" when empty; when that is empty too, any
    // "chrome-extension://" or "moz-extension://" origin.
    QStringList allowedOrigins;
    CWExtensionServerRetryPacing pacing;
};

// During onboarding, before anyone is signed in: a bare WebSocket listener on 127.0.0.1 whose
// only job is to notice that a freshly installed extension made contact. Every frame, text or
// binary, whatever it holds, is reported to the delegate; nothing is read further and nothing is
// sent back. Upgrades are accepted only from the allowed extension origins (no user is signed in
// to be asked about others). When the port cannot be bound it retries on the same port, paced like the server's
// rounds. Main queue only.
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

    std::uint16_t listeningPort() const { return options_.port; }
    bool isListening() const;
    int startAttempts() const { return startAttempts_; }
    // The wait before the next attempt; none when none is pending.
    std::optional<std::chrono::milliseconds> pendingRetryDelay() const;

private:
    void attempt();
    void socketsPending();
    void frameReceived();

    Options options_;
    std::weak_ptr<CWBrowserExtensionConnectionListenerDelegate> delegate_;
    std::unique_ptr<QWebSocketServer> server_;
    std::unique_ptr<QTimer> retryTimer_;
    std::chrono::milliseconds nextDelay_;
    int startAttempts_ = 0;
    // Guards the callbacks of sockets and timers against a listener that is gone.
    std::shared_ptr<CWBrowserExtensionConnectionListener*> alive_;
};

}  // namespace app

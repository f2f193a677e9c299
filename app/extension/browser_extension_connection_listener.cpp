/*
 * Listens on one WebSocket port of a list and tells its delegate when a message arrives, without
 * looking at the content. startServer() tries the ports in a round; if none can be bound, a timer
 * starts the next round after a growing delay. Accepted sockets are size-limited, timed and
 * entered in lastActivity_, which decides whether a socket still counts and which one makes way
 * for a newcomer. Callbacks reach the listener through a weak copy of alive_, so they do nothing
 * once it is being destroyed.
 */
#include "app/extension/browser_extension_connection_listener.h"

#include <QTimer>
#include <QWebSocket>
#include <QWebSocketCorsAuthenticator>
#include <QWebSocketServer>

#include <algorithm>

#include "app/services/app_deployment.h"
#include "platform/core/log.h"
#include "platform/dispatch/thread_check.h"

namespace app {

CWBrowserExtensionConnectionListener::CWBrowserExtensionConnectionListener(Options options)
    : options_(std::move(options)),
      nextDelay_(options_.pacing.firstRetryDelay),
      alive_(std::make_shared<CWBrowserExtensionConnectionListener*>(this)) {
    // The list must not stay empty: listeningPort() indexes it and the port index is advanced
    // modulo its size.
    if (options_.ports.empty()) options_.ports = extensionPortNumbers();
    if (options_.allowedOrigins.isEmpty()) options_.allowedOrigins = deployment::extensionOrigins();
    // Nothing is read from or sent to these sockets, so without configured origins any browser
    // extension may show that it is installed; web pages still may not.
    if (options_.allowedOrigins.isEmpty())
        options_.allowedOrigins = {QStringLiteral("chrome-extension://*"), QStringLiteral("moz-extension://*")};
}

CWBrowserExtensionConnectionListener::~CWBrowserExtensionConnectionListener() {
    // Dropped first, so that callbacks raised while the server is torn down can no longer lock it.
    alive_.reset();
    stopServer();
}

bool CWBrowserExtensionConnectionListener::isListening() const { return server_ && server_->isListening(); }

std::optional<std::chrono::milliseconds> CWBrowserExtensionConnectionListener::pendingRetryDelay() const {
    if (!retryTimer_ || !retryTimer_->isActive()) return std::nullopt;
    // The whole wait the timer was started with, not the time left.
    return std::chrono::milliseconds(retryTimer_->interval());
}

void CWBrowserExtensionConnectionListener::startServer() {
    QUILLON_ASSERT_MAIN_THREAD();
    // listen() resets server_ when it fails, so a server here is one that listens. An active timer
    // already has the next round in hand.
    if (server_ || (retryTimer_ && retryTimer_->isActive())) return;
    attemptRound();
}

bool CWBrowserExtensionConnectionListener::attemptRound() {
    // A taken port moves the listener to the next one at once; the extension tries them all.
    for (std::size_t tried = 0; tried < options_.ports.size(); ++tried) {
        if (listen()) {
            nextDelay_ = options_.pacing.firstRetryDelay;
            return true;
        }
        // After a full round of failures the index is back where it began: with four ports and a
        // start at 1, the tries go 1, 2, 3, 0 and the next round starts at 1 again.
        portIndex_ = (portIndex_ + 1) % options_.ports.size();
    }
    platform::log("Browser Extension / No port of the list is available; trying again in " + std::to_string(nextDelay_.count()) + " ms");
    if (!retryTimer_) {
        retryTimer_ = std::make_unique<QTimer>();
        retryTimer_->setSingleShot(true);
        std::weak_ptr<CWBrowserExtensionConnectionListener*> alive = alive_;
        QObject::connect(retryTimer_.get(), &QTimer::timeout, [alive] {
            if (auto self = alive.lock()) (*self)->attemptRound();
        });
    }
    retryTimer_->start(nextDelay_);
    // The doubled value is for the round after the coming one. With a first delay of 1 s and a
    // maximum of 5 s, the waits are 1, 2, 4, 5 and then 5 s.
    nextDelay_ = std::min(nextDelay_ * 2, options_.pacing.maxRetryDelay);
    return false;
}

bool CWBrowserExtensionConnectionListener::listen() {
    server_ = std::make_unique<SameUserWebSocketServer>(
        SameUserWebSocketServer::Options{options_.peerOwner, options_.handshakeTimeout});
    QWebSocketServer* server = &server_->webSockets();
    // Copied into the callback, so the origin check does not need the listener.
    const QStringList origins = options_.allowedOrigins;
    QObject::connect(server, &QWebSocketServer::originAuthenticationRequired, server,
                     [origins](QWebSocketCorsAuthenticator* authenticator) {
                         authenticator->setAllowed(extensionOriginAllowed(authenticator->origin(), origins));
                     });
    std::weak_ptr<CWBrowserExtensionConnectionListener*> alive = alive_;
    QObject::connect(server, &QWebSocketServer::newConnection, server, [alive] {
        if (auto self = alive.lock()) (*self)->socketsPending();
    });
    // Counts single ports, failed ones included: a round over four taken ports adds 4.
    ++startAttempts_;
    if (server_->listen(listeningPort())) return true;
    // Taken before the server that holds it is destroyed. The index moves on after listen()
    // returns, so listeningPort() still names the failed port below.
    const QString error = server_->errorString();
    server_->webSockets().disconnect();
    server_.reset();
    // Usual when another program (or another user's session) has the port: the next one is tried.
    platform::debugLog("Browser Extension / Port " + std::to_string(listeningPort()) + " is not available (" + error.toStdString() +
                       "); trying the next one");
    return false;
}

void CWBrowserExtensionConnectionListener::stopServer() {
    if (retryTimer_) retryTimer_->stop();
    // The sockets are children of the server and go with it, unheard.
    for (const auto& [socket, since] : lastActivity_) socket->disconnect();
    // Emptied before the server deletes its sockets, so no pointer to a deleted socket stays in
    // the map.
    lastActivity_.clear();
    if (!server_) return;
    server_->webSockets().disconnect();
    server_.reset();
}

void CWBrowserExtensionConnectionListener::socketsPending() {
    while (server_ && server_->hasPendingConnections()) {
        QWebSocket* socket = server_->nextPendingConnection();
        if (!socket) break;
        socket->setParent(&server_->webSockets());
        // A full house makes room for the newcomer, which may be the extension.
        while (lastActivity_.size() >= std::max<std::size_t>(options_.maxSockets, 1)) {
            // The limit is raised to at least 1, so the map has an entry whenever this runs and
            // the result can be dereferenced. closeSocket() removes that entry, which lets the
            // loop end.
            auto idlest = std::min_element(lastActivity_.begin(), lastActivity_.end(),
                                           [](const auto& a, const auto& b) { return a.second < b.second; });
            closeSocket(idlest->first);
        }
        // The extension's first message is a few hundred bytes; unfinished messages must not grow.
        socket->setMaxAllowedIncomingFrameSize(kExtensionMessageLimitBeforeHandshake);
        socket->setMaxAllowedIncomingMessageSize(kExtensionMessageLimitBeforeHandshake);
        std::weak_ptr<CWBrowserExtensionConnectionListener*> alive = alive_;
        // Parented to the socket: it goes with it, or when the first frame arrives.
        auto* silence = new QTimer(socket);
        // frameReceived() finds the timer by this name.
        silence->setObjectName(QStringLiteral("awaitFrame"));
        silence->setSingleShot(true);
        QObject::connect(silence, &QTimer::timeout, socket, [alive, socket] {
            if (auto self = alive.lock()) (*self)->closeSocket(socket);
        });
        silence->start(options_.handshakeTimeout);
        auto report = [alive, socket] {
            if (auto self = alive.lock()) (*self)->frameReceived(socket);
        };
        QObject::connect(socket, &QWebSocket::textMessageReceived, socket, [report](const QString&) { report(); });
        QObject::connect(socket, &QWebSocket::binaryMessageReceived, socket, [report](const QByteArray&) { report(); });
        QObject::connect(socket, &QWebSocket::disconnected, socket, [alive, socket] {
            if (auto self = alive.lock()) (*self)->closeSocket(socket);
        });
        // Opening counts as activity, so a newcomer is not at once the idlest.
        lastActivity_[socket] = std::chrono::steady_clock::now();
    }
}

void CWBrowserExtensionConnectionListener::closeSocket(QWebSocket* socket) {
    // The erase also serves as the guard: a socket already closed, or not known, is left alone.
    if (!lastActivity_.erase(socket)) return;
    // Disconnected before the abort, so that the abort's own signal does not lead back here.
    // Deletion is deferred because this may be running inside a signal of the socket or of its
    // timer.
    socket->disconnect();
    socket->abort();
    socket->deleteLater();
}

void CWBrowserExtensionConnectionListener::frameReceived(QWebSocket* socket) {
    auto found = lastActivity_.find(socket);
    if (found == lastActivity_.end()) return;
    found->second = std::chrono::steady_clock::now();
    // After its first frame a socket may stay silent without a time limit, until it is closed or
    // has to make room.
    if (auto* silence = socket->findChild<QTimer*>(QStringLiteral("awaitFrame"), Qt::FindDirectChildrenOnly)) silence->stop();
    if (auto delegate = delegate_.lock()) delegate->connectionWasEstablisedForBrowserExtentionListener(*this);
}

}  // namespace app

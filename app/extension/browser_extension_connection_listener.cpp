#include "app/extension/browser_extension_connection_listener.h"

#include <QTimer>
#include <QWebSocket>
#include <QWebSocketCorsAuthenticator>
#include <QWebSocketServer>

#include "app/services/app_deployment.h"
#include "platform/core/log.h"
#include "platform/dispatch/thread_check.h"

namespace app {

CWBrowserExtensionConnectionListener::CWBrowserExtensionConnectionListener(Options options)
    : options_(std::move(options)),
      nextDelay_(options_.pacing.firstRetryDelay),
      alive_(std::make_shared<CWBrowserExtensionConnectionListener*>(this)) {
    if (options_.allowedOrigins.isEmpty()) options_.allowedOrigins = deployment::extensionOrigins();
    // Nothing is read from or sent to these sockets, so without configured origins any browser
    // extension may show that it is installed; web pages still may not.
    if (options_.allowedOrigins.isEmpty())
        options_.allowedOrigins = {QStringLiteral("chrome-extension://*"), QStringLiteral("moz-extension://*")};
}

CWBrowserExtensionConnectionListener::~CWBrowserExtensionConnectionListener() {
    alive_.reset();
    stopServer();
}

bool CWBrowserExtensionConnectionListener::isListening() const { return server_ && server_->isListening(); }

std::optional<std::chrono::milliseconds> CWBrowserExtensionConnectionListener::pendingRetryDelay() const {
    if (!retryTimer_ || !retryTimer_->isActive()) return std::nullopt;
    return std::chrono::milliseconds(retryTimer_->interval());
}

void CWBrowserExtensionConnectionListener::startServer() {
    QUILLON_ASSERT_MAIN_THREAD();
    if (server_ || (retryTimer_ && retryTimer_->isActive())) return;
    attempt();
}

void CWBrowserExtensionConnectionListener::attempt() {
    server_ = std::make_unique<QWebSocketServer>(QStringLiteral("Quillon"), QWebSocketServer::NonSecureMode);
    QWebSocketServer* server = server_.get();
    const QStringList origins = options_.allowedOrigins;
    QObject::connect(server, &QWebSocketServer::originAuthenticationRequired, server,
                     [origins](QWebSocketCorsAuthenticator* authenticator) {
                         authenticator->setAllowed(extensionOriginAllowed(authenticator->origin(), origins));
                     });
    std::weak_ptr<CWBrowserExtensionConnectionListener*> alive = alive_;
    QObject::connect(server, &QWebSocketServer::newConnection, server, [alive] {
        if (auto self = alive.lock()) (*self)->socketsPending();
    });
    ++startAttempts_;
    if (server->listen(QHostAddress::LocalHost, options_.port)) {
        nextDelay_ = options_.pacing.firstRetryDelay;
        return;
    }
    const QString error = server->errorString();
    stopServer();
    if (!retryTimer_) {
        retryTimer_ = std::make_unique<QTimer>();
        retryTimer_->setSingleShot(true);
        QObject::connect(retryTimer_.get(), &QTimer::timeout, [alive] {
            if (auto self = alive.lock()) (*self)->attempt();
        });
    }
    retryTimer_->start(nextDelay_);
    nextDelay_ = std::min(nextDelay_ * 2, options_.pacing.maxRetryDelay);
    platform::log("Browser Extension / Server websocket did fail with error: " + error.toStdString());
}

void CWBrowserExtensionConnectionListener::stopServer() {
    if (retryTimer_) retryTimer_->stop();
    if (!server_) return;
    // The sockets are children of the server and go with it.
    server_->disconnect();
    server_->close();
    server_.reset();
}

void CWBrowserExtensionConnectionListener::socketsPending() {
    while (server_ && server_->hasPendingConnections()) {
        QWebSocket* socket = server_->nextPendingConnection();
        if (!socket) break;
        socket->setParent(server_.get());
        std::weak_ptr<CWBrowserExtensionConnectionListener*> alive = alive_;
        auto report = [alive] {
            if (auto self = alive.lock()) (*self)->frameReceived();
        };
        QObject::connect(socket, &QWebSocket::textMessageReceived, socket, [report](const QString&) { report(); });
        QObject::connect(socket, &QWebSocket::binaryMessageReceived, socket, [report](const QByteArray&) { report(); });
        QObject::connect(socket, &QWebSocket::disconnected, socket, &QObject::deleteLater);
    }
}

void CWBrowserExtensionConnectionListener::frameReceived() {
    if (auto delegate = delegate_.lock()) delegate->connectionWasEstablisedForBrowserExtentionListener(*this);
}

}  // namespace app

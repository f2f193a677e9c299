/*
 * Serves browser extensions over WebSocket, pairing each accepted socket with a connection object
 * that handles its frames. startServer() looks for a free port and, once one listens, starts
 * watching the settings that are broadcast. Upgrades pass an origin check that may put a question
 * to the user. Accepted sockets live in webSocketCommunications_ and lastActivity_, which are
 * filled and emptied together. Frames go from the socket to its connection, and replies come back
 * through sendTo() on the main thread. Connection reports adjust size limits, handshake timers and
 * connectionEstablished_.
 */
#include "app/extension/browser_extension_controller.h"

#include <QPointer>
#include <QTimer>
#include <QWebSocket>
#include <QWebSocketCorsAuthenticator>
#include <QWebSocketServer>

#include <algorithm>

#include "app/extension/account_manager_commands.h"
#include "app/extension/application_commands.h"
#include "app/extension/credit_card_masking_commands.h"
#include "app/extension/extension_message_log.h"
#include "app/services/app_deployment.h"
#include "app/services/settings.h"
#include "app/services/system_information.h"
#include "platform/core/log.h"
#include "platform/dispatch/thread_check.h"
#include "platform/qt/run_on.h"

namespace app {

// Built at the first call and kept until the program ends, so the returned reference stays valid.
// The order is the order in which ports are tried.
const std::vector<std::uint16_t>& extensionPortNumbers() {
    static const std::vector<std::uint16_t> ports = {4481, 27387, 50873, 65425};
    return ports;
}

bool extensionOriginAllowed(const QString& origin, const QStringList& allowedOrigins) {
    if (origin.isEmpty()) return false;
    return std::any_of(allowedOrigins.begin(), allowedOrigins.end(), [&](const QString& allowed) {
        if (allowed.endsWith(QLatin1Char('*'))) {
            const QString prefix = allowed.chopped(1);
            // A bare "*" would let web pages in: it allows nothing.
            return !prefix.isEmpty() && origin.startsWith(prefix) && origin.size() > prefix.size();
        }
        return origin == allowed;
    });
}

std::shared_ptr<CWBrowserExtensionController> CWBrowserExtensionController::create(Collaborators collaborators,
                                                                                   Options options) {
    // Later code uses the tracker manager without a null check and takes port indexes modulo the
    // list's size, so neither may be missing. The caller has to expect a null result.
    if (!collaborators.trackerManager || options.ports.empty()) return nullptr;
    // If the deployment names no origins either, nothing is allowed by configuration and an origin
    // can pass just through the user's recorded permission.
    if (options.allowedOrigins.isEmpty()) options.allowedOrigins = deployment::extensionOrigins();
    // The object must be owned by a shared_ptr, because its callbacks are built on
    // weak_from_this().
    return std::shared_ptr<CWBrowserExtensionController>(
        new CWBrowserExtensionController(std::move(collaborators), std::move(options)));
}

// The members are initialised from collaborators_ and options_, as the parameters have been moved
// from by then. context_ is the Qt object to which the retry timer's connection and the posted
// callbacks are tied; those callbacks use the controller's raw pointer and rely on it.
CWBrowserExtensionController::CWBrowserExtensionController(Collaborators collaborators, Options options)
    : collaborators_(std::move(collaborators)),
      options_(std::move(options)),
      settings_(collaborators_.settings ? *collaborators_.settings : Settings::standard()),
      nextRoundDelay_(options_.pacing.firstRetryDelay),
      context_(std::make_unique<QObject>()) {}

// stopServer() asserts the main thread, so the last reference has to be released there. Weak
// references have expired by this point, and socket callbacks that lock one do nothing.
CWBrowserExtensionController::~CWBrowserExtensionController() { stopServer(); }

QStringList CWBrowserExtensionController::pendingOriginQuestions() const {
    QStringList origins;
    for (const auto& [origin, window] : originQuestions_) origins.push_back(origin);
    return origins;
}

std::optional<std::uint16_t> CWBrowserExtensionController::listeningPort() const {
    if (!server_ || !server_->isListening()) return std::nullopt;
    return server_->serverPort();
}

std::optional<std::chrono::milliseconds> CWBrowserExtensionController::pendingRetryDelay() const {
    if (!retryTimer_ || !retryTimer_->isActive()) return std::nullopt;
    // The full wait of the current pause, not what remains of it.
    return std::chrono::milliseconds(retryTimer_->interval());
}

void CWBrowserExtensionController::startServer() {
    QUILLON_ASSERT_MAIN_THREAD();
    // A failed attempt resets server_, so a server found here is already listening.
    if (server_) return;
    // A call made during the pause begins the next round at once instead of waiting for the timer.
    if (retryTimer_) retryTimer_->stop();
    // Each failure moves to the next port at once; a whole round of failures ends the loop and
    // leaves the next round to the retry timer.
    while (!listen()) {
        // The count runs on across rounds, so a multiple of the list's size marks the end of one.
        // With four ports, failures 1 to 3 go on to the next port, the 4th starts the timer, and
        // the next round covers failures 5 to 8.
        if (failuresInARow_ > 0 && failuresInARow_ % static_cast<int>(options_.ports.size()) == 0) {
            if (!retryTimer_) {
                retryTimer_ = std::make_unique<QTimer>();
                retryTimer_->setSingleShot(true);
                // The timer is made once and used again for later rounds. Its callback enters
                // startServer() with server_ null, so the round does run.
                QObject::connect(retryTimer_.get(), &QTimer::timeout, context_.get(), [this] { startServer(); });
            }
            retryTimer_->start(nextRoundDelay_);
            // Takes effect for the round after the one just scheduled. With a first delay of 1 s
            // and a maximum of 10 s, the waits are 1, 2, 4, 8 and then 10 s.
            nextRoundDelay_ = std::min(nextRoundDelay_ * 2, options_.pacing.maxRetryDelay);
            return;
        }
    }
}

// Tries one port with a newly made server. The signals are connected before it listens, so the
// first upgrade already meets the origin check. Either serverStarted() or serverFailed() has run
// by the time it returns, and the latter has moved the index to the next port.
bool CWBrowserExtensionController::listen() {
    const std::uint16_t port = options_.ports[portNumberIndex_];
    server_ = std::make_unique<SameUserWebSocketServer>(
        SameUserWebSocketServer::Options{options_.peerOwner, options_.handshakeTimeout});
    QWebSocketServer* server = &server_->webSockets();
    // The callbacks hold the controller weakly, since it owns the server and with it the
    // connections made here.
    std::weak_ptr<CWBrowserExtensionController> weak = weak_from_this();
    QObject::connect(server, &QWebSocketServer::originAuthenticationRequired, server,
                     [weak](QWebSocketCorsAuthenticator* authenticator) {
                         if (auto self = weak.lock()) self->originAuthenticationRequired(authenticator);
                     });
    QObject::connect(server, &QWebSocketServer::newConnection, server, [weak] {
        if (auto self = weak.lock()) self->socketsPending();
    });
    ++startAttempts_;
    if (!server_->listen(port)) {
        serverFailed(server_->errorString());
        return false;
    }
    serverStarted();
    return true;
}

void CWBrowserExtensionController::serverFailed(const QString& error) {
    // Leaves server_ null, which the next listen() and a later startServer() build on.
    tearDownServer();
    // Read before the index moves, so the log names the port that failed.
    const std::uint16_t port = options_.ports[portNumberIndex_];
    // Wraps at the end of the list: with four ports, index 3 is followed by 0. Success leaves the
    // index alone, so a restart begins with the port that worked last.
    portNumberIndex_ = (portNumberIndex_ + 1) % options_.ports.size();
    ++failuresInARow_;
    // A taken port is usual (another program, another user's session): the next one is tried, and
    // only a whole list of taken ports is worth the log.
    const std::string what = "Browser Extension / Port " + std::to_string(port) + " is not available (" + error.toStdString() + ")";
    // The same test by which startServer() ends its round, so this message is logged when the
    // retry timer is about to be set.
    if (failuresInARow_ % static_cast<int>(options_.ports.size()) == 0) {
        platform::log(what + "; no port of the list is available, trying again later");
    } else {
        platform::debugLog(what + "; trying port " + std::to_string(options_.ports[portNumberIndex_]));
    }
}

void CWBrowserExtensionController::serverStarted() {
    // A later loss of the port starts again with a full round and the shortest wait.
    failuresInARow_ = 0;
    nextRoundDelay_ = options_.pacing.firstRetryDelay;
    // Changes may be reported on any thread; the broadcasts run later on the main thread.
    antiTrackingStateObserver_ = collaborators_.trackerManager->observeKeyPath(
        QString::fromLatin1(kAntiTrackingEnabledKeyPath),
        platform::callbackOn(context_.get(), [this](const QVariant&, const QVariant&) {
            if (server_) enableAntiTracking(collaborators_.trackerManager->antiTrackingEnabled());
        }));
    statisticStateObserver_ = settings_.observeKeyPath(
        QString::fromLatin1(SettingsKeys::statisticEnabled), platform::callbackOn(context_.get(), [this](const QVariant&, const QVariant&) {
            if (server_) enableStatistic(settings_.statisticEnabled());
        }));
}

// Also used when there is no server, so the observers are released before the early return. They
// go first so that no new broadcast is prompted while the server is taken down, and the server's
// signals are cut before it is deleted.
void CWBrowserExtensionController::tearDownServer() {
    antiTrackingStateObserver_.reset();
    antiTrackingWhitelistObserver_.reset();
    statisticStateObserver_.reset();
    if (!server_) return;
    server_->webSockets().disconnect();
    server_.reset();
}

void CWBrowserExtensionController::stopServer() {
    QUILLON_ASSERT_MAIN_THREAD();
    // Without this, a pending retry would bring the server back after the stop.
    if (retryTimer_) retryTimer_->stop();
    failuresInARow_ = 0;
    nextRoundDelay_ = options_.pacing.firstRetryDelay;
    // Questions still on screen are withdrawn (their windows close): an answer would reach a
    // server that is gone.
    originQuestions_.clear();
    // The map is emptied before the connections are stopped, so a callback raised by a stop or
    // close finds nothing in it and cannot disturb the loop below. The explicit clear is needed
    // because a moved-from map is not guaranteed to be empty.
    auto connections = std::move(webSocketCommunications_);
    webSocketCommunications_.clear();
    lastActivity_.clear();
    for (auto& [socket, connection] : connections) {
        // Cleared before stop(), so these connections do not report their lost channels one by
        // one; connectionEstablished_ is set once at the end instead.
        connection->setDelegate({});
        connection->stop();
        // Removes the handlers first, so close() does not lead into socketClosed() for a socket
        // dealt with here.
        socket->disconnect();
        socket->close();
    }
    // The sockets are children of the server and go with it.
    tearDownServer();
    if (connectionEstablished_.get()) connectionEstablished_.set(false);
}

// The decision has to be given before this handler returns, as the upgrade goes on right after it.
// It therefore cannot wait for the user: an unknown origin is refused now, and the answer counts
// for a later attempt.
void CWBrowserExtensionController::originAuthenticationRequired(QWebSocketCorsAuthenticator* authenticator) {
    const QString origin = authenticator->origin();
    const bool allowed = originAllowed(origin);
    if (!allowed) {
        // The origin is text sent by the peer, so it is escaped before it is logged.
        platform::log("Browser Extension / Server websocket refused an upgrade request from origin: " +
                      escapedForLog(origin.toStdString()));
    }
    authenticator->setAllowed(allowed);
}

bool CWBrowserExtensionController::originAllowed(const QString& origin) {
    // The configured list is asked first, so an origin on it is allowed even when the user's
    // record says otherwise.
    if (extensionOriginAllowed(origin, options_.allowedOrigins)) return true;
    const auto& permissions = collaborators_.originPermissions;
    // A question needs a place to record the answer, a way to ask, and an origin that belongs to a
    // browser extension. If one of these is missing, the origin is refused without asking.
    if (!permissions || !collaborators_.askToAllowOrigin || !isBrowserExtensionOrigin(origin)) return false;
    // A recorded answer settles it in both directions: a denied origin is not asked about again
    // while the record stands.
    if (auto decision = permissions->decision(origin)) return *decision;
    // Refused while the user has not answered; the extension tries again.
    askToAllow(origin);
    return false;
}

void CWBrowserExtensionController::askToAllow(const QString& origin) {
    // One question at a time: while it is open, every other unknown origin is refused without a
    // window of its own (its extension tries again and is asked once this one is answered), so a
    // burst of origins cannot pile windows up, and a Return typed into one cannot answer the next.
    if (!originQuestions_.empty()) return;
    // The answer is bound to the origin and brought to the context's thread, so the window may
    // give it from elsewhere.
    auto answer = platform::callbackOn(context_.get(), [this, origin](bool allowed) { originAnswered(origin, allowed); });
    std::unique_ptr<QObject> window = collaborators_.askToAllowOrigin(origin, std::move(answer));
    // The map owns the window, and erasing the entry closes it. A null window leaves no question
    // open, so the next unknown origin is asked about afresh.
    if (window) originQuestions_.emplace(origin, std::move(window));
}

void CWBrowserExtensionController::originAnswered(const QString& origin, bool allowed) {
    auto found = originQuestions_.find(origin);
    // A question withdrawn by stopServer() has no answer.
    if (found == originQuestions_.end()) return;
    // The answer arrives posted, never from inside the window's own signal: it can go at once.
    originQuestions_.erase(found);
    // The refused upgrade is not resumed. The answer is recorded, and originAllowed() finds it
    // when the extension connects again.
    collaborators_.originPermissions->record(origin, allowed);
    platform::log(std::string("Browser Extension / The user ") + (allowed ? "allowed" : "denied") +
                  " the origin: " + escapedForLog(origin.toStdString()));
}

// Both limits are set because a message can be split over many frames: a limit on frames alone
// would not bound the assembled message. The smaller value holds until the channel's handshake
// completes, and again after the channel is lost.
void CWBrowserExtensionController::limitIncomingFrames(QWebSocket& socket, bool handshakeCompleted) {
    const std::uint64_t limit = handshakeCompleted ? kExtensionMessageLimit : kExtensionMessageLimitBeforeHandshake;
    socket.setMaxAllowedIncomingFrameSize(limit);
    socket.setMaxAllowedIncomingMessageSize(limit);
}

void CWBrowserExtensionController::setLimitsOfSocketOf(const CWBrowserExtensionCommunication& connection,
                                                       bool handshakeCompleted) {
    // A connection does not know its socket, so the map is searched by value. One that has already
    // been taken out of the map matches nothing and changes nothing.
    for (const auto& [socket, entry] : webSocketCommunications_) {
        if (entry.get() == &connection) limitIncomingFrames(*socket, handshakeCompleted);
    }
}

// Gives the socket the full handshakeTimeout from this call on. A timer left from an earlier call
// is found by name and restarted, so a socket never has two of them running against it.
void CWBrowserExtensionController::awaitHandshake(QWebSocket* socket) {
    // Parented to the socket: it goes with it.
    auto* timer = socket->findChild<QTimer*>(QStringLiteral("awaitHandshake"), Qt::FindDirectChildrenOnly);
    if (!timer) {
        timer = new QTimer(socket);
        timer->setObjectName(QStringLiteral("awaitHandshake"));
        timer->setSingleShot(true);
        std::weak_ptr<CWBrowserExtensionController> weak = weak_from_this();
        QObject::connect(timer, &QTimer::timeout, socket, [weak, socket] {
            if (auto self = weak.lock()) self->handshakeTimedOut(socket);
        });
    }
    timer->start(options_.handshakeTimeout);
}

// socketsPending() calls this until there is room: with a limit of 16 and 16 sockets open, a
// newcomer costs the one whose last frame, or opening if it sent none, lies furthest back. A limit
// of 0 is treated there as 1.
void CWBrowserExtensionController::closeIdlestSocket() {
    auto idlest = std::min_element(lastActivity_.begin(), lastActivity_.end(),
                                   [](const auto& a, const auto& b) { return a.second < b.second; });
    if (idlest == lastActivity_.end()) return;
    // Copied out, because socketClosed() erases the entry the iterator points to.
    QWebSocket* socket = idlest->first;
    // The handlers are removed first, so abort() does not bring a second socketClosed() for the
    // same socket. The socket may still be used afterwards, as socketClosed() merely schedules its
    // deletion.
    socket->disconnect();
    socketClosed(socket, QStringLiteral("Browser Extension / Server websocket closed the socket idle longest to make room for a new one"));
    socket->abort();
}

void CWBrowserExtensionController::handshakeTimedOut(QWebSocket* socket) {
    auto found = webSocketCommunications_.find(socket);
    // The timer is not stopped when a handshake succeeds. It simply fires and finds the connection
    // authenticated, or the socket no longer in the map.
    if (found == webSocketCommunications_.end() || found->second->authenticated()) return;
    // Dropped at once and the connection aborted: a peer that ignores the closing handshake
    // must not keep its place either.
    socket->disconnect();
    socketClosed(socket, QStringLiteral("Browser Extension / Server websocket closed a socket that did not complete its handshake in time"));
    socket->abort();
}

void CWBrowserExtensionController::socketsPending() {
    while (server_ && server_->hasPendingConnections()) {
        QWebSocket* socket = server_->nextPendingConnection();
        if (!socket) break;
        // Handed over without a parent: the server owns its sockets and deletes them with itself.
        socket->setParent(&server_->webSockets());
        // A full house makes room: the real extension must not be locked out by sockets that
        // merely stay open.
        while (webSocketCommunications_.size() >= std::max<std::size_t>(options_.maxSockets, 1) && !lastActivity_.empty())
            closeIdlestSocket();
        // A new socket starts with the small limit; the larger one comes when its connection
        // reports an established channel.
        limitIncomingFrames(*socket, false);
        std::weak_ptr<CWBrowserExtensionController> weak = weak_from_this();
        awaitHandshake(socket);
        QObject::connect(socket, &QWebSocket::textMessageReceived, socket, [weak, socket](const QString& message) {
            if (auto self = weak.lock()) self->textMessageReceived(socket, message);
        });
        QObject::connect(socket, &QWebSocket::disconnected, socket, [weak, socket] {
            auto self = weak.lock();
            if (!self) return;
            // The reason is the peer's text: escaped, so it cannot forge log lines. A browser closes
            // its extension's socket at every reload or shutdown: that is no news for the log.
            const QWebSocketProtocol::CloseCode code = socket->closeCode();
            const bool ordinary = code == QWebSocketProtocol::CloseCodeNormal || code == QWebSocketProtocol::CloseCodeGoingAway;
            self->socketClosed(socket, "Browser Extension / Server websocket did close with code: " +
                                           QString::number(code) + ", reason: " +
                                           QString::fromStdString(escapedForLog(socket->closeReason().toStdString())) +
                                           ", wasClean: " + QString::number(code != QWebSocketProtocol::CloseCodeAbnormalDisconnection ? 1 : 0),
                               ordinary);
        });
        auto connection = CWBrowserExtensionCommunication::create(collaborators_.clientKeysProvider,
                                                                  collaborators_.handledCommands, commandMakers());
        // The delegate is set before start() begins to follow the authentication state, so a
        // report that follows from it has somewhere to go.
        connection->setDelegate(weak, context_.get());
        connection->start();
        // textMessageReceived() ignores a socket that is not in this map, so the entry has to
        // exist before the first frame is handled.
        webSocketCommunications_.emplace(socket, std::move(connection));
        lastActivity_[socket] = std::chrono::steady_clock::now();
    }
}

// The common end of a socket, whether the peer left, the handshake took too long or room was
// needed. It drops both map entries, stops the connection and logs the reason, at debug level for
// an ordinary end.
void CWBrowserExtensionController::socketClosed(QWebSocket* socket, const QString& report, bool ordinaryEnd) {
    auto found = webSocketCommunications_.find(socket);
    if (found != webSocketCommunications_.end()) {
        // Moved out of the map so that the connection outlives its entry until the end of this
        // block.
        auto connection = std::move(found->second);
        webSocketCommunications_.erase(found);
        // Its report of the lost channel (inline, on the main queue) finds it gone from the map.
        connection->stop();
        // Cleared after stop(), the reverse of stopServer(): here the report of the lost channel
        // is wanted, because it works out connectionEstablished_ anew from the connections that
        // remain.
        connection->setDelegate({});
    }
    lastActivity_.erase(socket);
    // Deferred, because this can run inside a signal of the socket itself or of its handshake
    // timer.
    socket->deleteLater();
    if (ordinaryEnd) {
        platform::debugLog(report.toStdString());
    } else {
        platform::log(report.toStdString());
    }
}

void CWBrowserExtensionController::textMessageReceived(QWebSocket* socket, const QString& message) {
    auto found = webSocketCommunications_.find(socket);
    if (found == webSocketCommunications_.end()) return;
    // Every text frame counts as activity, also one the connection then drops.
    lastActivity_[socket] = std::chrono::steady_clock::now();
    // A copy of the shared pointer, so the connection stays alive through this call even if its
    // map entry is erased meanwhile.
    const auto connection = found->second;
    // Taken before the frame is processed, because processing may end the authentication. The
    // comparison below restarts the handshake timer on a change from true to false, and not for a
    // connection still on its first handshake.
    const bool wasAuthenticated = connection->authenticated();
    connection->processIncomingMessage(message, sendTo(socket));
    // A renewed "Handshake" de-authenticates the connection at once: it has the same time to
    // complete as the first one.
    if (wasAuthenticated && !connection->authenticated() && webSocketCommunications_.count(socket)) awaitHandshake(socket);
}

CWBrowserExtensionCommunication::FrameHandler CWBrowserExtensionController::sendTo(QWebSocket* socket) {
    // Frames are handed over from any thread, one at a time in the connection's order; the main
    // thread sends them in that order. A frame whose socket or controller has gone is dropped.
    return platform::callbackOn(context_.get(), [this, socket = QPointer<QWebSocket>(socket)](const QString& frame) {
        // Two tests for two stages: the map entry goes as soon as the socket is closed, while the
        // QPointer turns null when the deferred deletion happens. A frame arriving in between is
        // dropped by the first of these.
        if (!socket || !webSocketCommunications_.count(socket.data())) return;
        socket->sendTextMessage(frame);
    });
}

void CWBrowserExtensionController::browserExtensionCommunicationDidFinishAuthentication(
    CWBrowserExtensionCommunication& connection) {
    auto found = std::find_if(webSocketCommunications_.begin(), webSocketCommunications_.end(),
                              [&](const auto& entry) { return entry.second.get() == &connection; });
    // The report may have been queued, and the socket closed before it ran.
    if (found == webSocketCommunications_.end()) return;
    const auto handOff = sendTo(found->first);
    // Sends the current state of both settings, so the extension need not wait for a change to
    // learn them. This works from here on because the connection creates its outgoing builder
    // before it makes this report.
    connection.sendOutgoingMessage(collaborators_.trackerManager->antiTrackingEnabled()
                                       ? CWBrowserExtensionOutgoingMessageType::enableAntiTracking
                                       : CWBrowserExtensionOutgoingMessageType::disableAntiTracking,
                                   handOff);
    connection.sendOutgoingMessage(settings_.statisticEnabled() ? CWBrowserExtensionOutgoingMessageType::enableStatistic
                                                                : CWBrowserExtensionOutgoingMessageType::disableStatistic,
                                   handOff);
}

void CWBrowserExtensionController::browserExtensionCommunicationDidEstablishConnection(CWBrowserExtensionCommunication& connection) {
    // The limit is raised at the completed handshake, when the peer may begin to send larger
    // encrypted messages.
    setLimitsOfSocketOf(connection, true);
    connectionEstablished_.set(true);
}

// Runs in two situations. When the channel is lost but the socket stays, the small limit and the
// handshake timer apply again. When the socket is being closed, its entry has already left the
// map, and what remains is to recompute connectionEstablished_.
void CWBrowserExtensionController::browserExtensionCommunicationDidLoseConnection(CWBrowserExtensionCommunication& connection) {
    setLimitsOfSocketOf(connection, false);
    // The channel went while the socket stays (a renewed handshake began): it must complete one
    // again in time.
    for (const auto& [socket, entry] : webSocketCommunications_) {
        if (entry.get() == &connection) awaitHandshake(socket);
    }
    // Another socket may still have its channel: with two established connections, losing one
    // leaves the value true. The one that reports the loss already answers false, as its cryptor
    // is removed before the report.
    const bool any = std::any_of(webSocketCommunications_.begin(), webSocketCommunications_.end(),
                                 [](const auto& entry) { return entry.second->connectionEstablished(); });
    connectionEstablished_.set(any);
}

void CWBrowserExtensionController::broadcastOutgoingMessage(CWBrowserExtensionOutgoingMessageType type,
                                                            nlohmann::json payload) {
    QUILLON_ASSERT_MAIN_THREAD();
    // A connection that has never authenticated has no outgoing builder and refuses the message.
    // The result is ignored, since such a connection is sent the two settings when it does
    // authenticate. The payload is copied for every connection.
    for (const auto& [socket, connection] : webSocketCommunications_)
        connection->sendOutgoingMessage(type, sendTo(socket), payload);
}

void CWBrowserExtensionController::enableAntiTracking(bool enabled) {
    broadcastOutgoingMessage(enabled ? CWBrowserExtensionOutgoingMessageType::enableAntiTracking
                                     : CWBrowserExtensionOutgoingMessageType::disableAntiTracking);
}

void CWBrowserExtensionController::enableStatistic(bool enabled) {
    broadcastOutgoingMessage(enabled ? CWBrowserExtensionOutgoingMessageType::enableStatistic
                                     : CWBrowserExtensionOutgoingMessageType::disableStatistic);
}

void CWBrowserExtensionController::antiTrackingWhitelistDidChange(const std::optional<std::vector<std::string>>& whitelist) {
    // The payload is an object with the single key "whitelist". With no whitelist it holds an
    // empty array rather than null, so the receiver finds a list in both cases.
    broadcastOutgoingMessage(CWBrowserExtensionOutgoingMessageType::antiTrackingWhitelistDidUpdate,
                             {{"whitelist", whitelist ? nlohmann::json(*whitelist) : nlohmann::json::array()}});
}

// Builds the table from request type to a function that makes its command. socketsPending() calls
// it for each new socket, so every connection has a table of its own. A request whose type has no
// entry here, and is not the "Handshake" handled elsewhere, gets no command and so no reply.
CWBrowserExtensionCommandMakers CWBrowserExtensionController::commandMakers() const {
    using Type = CWBrowserExtensionActionType;
    using Message = CWBrowserExtensionMessage;
    // The functions capture copies rather than the controller, so a connection kept alive by a
    // running command can still use them after the controller has gone.
    const Collaborators c = collaborators_;
    const Options o = options_;
    // Held as a plain pointer, so the Settings object must outlive the commands that use it.
    Settings* settings = &settings_;
    // Made here, on the main thread, for the commands' workers.
    const InterfaceThread interfaceThread =
        platform::callbackOn(context_.get(), [](const std::function<void()>& work) { work(); });
    CWBrowserExtensionCommandMakers makers;
    makers[Type::getLoginCredentials] = [c](const Message& m) -> std::shared_ptr<CWBrowserExtensionCommand> {
        return std::make_shared<GetLoginCredentialsCommand>(m, c.dataGenerationController, c.accountManagerExtensionCommunicator);
    };
    // Unlike the login and signup makers, this one also captures the options, for the storeTimeout
    // its command takes.
    makers[Type::saveDomainCredentials] = [c, o](const Message& m) -> std::shared_ptr<CWBrowserExtensionCommand> {
        return std::make_shared<SaveDomainCredentialsCommand>(m, c.dataGenerationController,
                                                              c.accountManagerExtensionCommunicator, o.storeTimeout);
    };
    makers[Type::getSignupCredentials] = [c](const Message& m) -> std::shared_ptr<CWBrowserExtensionCommand> {
        return std::make_shared<CWGetSignupCredentialsCommand>(m, c.dataGenerationController);
    };
    // The card commands take the same constructor arguments, so one generic function makes their
    // makers. The tag is an empty std::type_identity value that carries the command's class as a
    // type, without needing an instance of it.
    auto card = [c, o, interfaceThread](auto tag) {
        using Command = typename decltype(tag)::type;
        return [c, o, interfaceThread](const Message& m) -> std::shared_ptr<CWBrowserExtensionCommand> {
            // Without the components manager no command is made, so the request stays unanswered.
            if (!c.applicationComponentsManager) return nullptr;
            // The masking access is locked anew for each request. The table does not keep it
            // alive, and the command may be given null if it has gone by then.
            return std::make_shared<Command>(m, c.applicationComponentsManager, c.cardMaskingAccess.lock(), interfaceThread,
                                             o.serviceTimeout);
        };
    };
    makers[Type::getCheckoutCredentials] = card(std::type_identity<CWGetCheckoutCredentialsCommand>{});
    makers[Type::getSafeCreditCardCredentials] = card(std::type_identity<CWGetSafeCreditCardCredentialsCommand>{});
    makers[Type::showCreditCardDetails] = card(std::type_identity<CWShowCreditCardDetailsCommand>{});
    makers[Type::createSafeCreditCard] = card(std::type_identity<CWCreateSafeCreditCardCommand>{});
    makers[Type::activateApplication] = [c, interfaceThread](const Message& m) -> std::shared_ptr<CWBrowserExtensionCommand> {
        return CWActivateApplicationCommand::create(m, c.applicationComponentsManager, interfaceThread);
    };
    makers[Type::showExtensionWindow] = [c](const Message& m) -> std::shared_ptr<CWBrowserExtensionCommand> {
        return CWShowExtensionWindowCommand::create(m, c.showBrowserExtensionHandler);
    };
    makers[Type::getDeviceID] = [c](const Message& m) -> std::shared_ptr<CWBrowserExtensionCommand> {
        // The source passed in by the collaborators is preferred; without one, the system's own
        // device ID function is used.
        return std::make_shared<CWGetDeviceIDCommand>(
            m, c.deviceID ? c.deviceID : CWGetDeviceIDCommand::DeviceIDSource(&CWSystemInformation::deviceID));
    };
    makers[Type::getNPSSurveyCompletion] = [settings](const Message& m) -> std::shared_ptr<CWBrowserExtensionCommand> {
        return std::make_shared<GetNPSSurveyCompletionCommand>(m, *settings);
    };
    makers[Type::antiTrackingDidFilterRequest] = [interfaceThread](const Message& m) -> std::shared_ptr<CWBrowserExtensionCommand> {
        return std::make_shared<CWAntiTrackingDidFilterRequestCommand>(m, interfaceThread);
    };
    makers[Type::getAntiTrackingWhitelist] = [](const Message& m) -> std::shared_ptr<CWBrowserExtensionCommand> {
        return std::make_shared<CWGetAntiTrackingWhitelistCommand>(m);
    };
    return makers;
}

}  // namespace app

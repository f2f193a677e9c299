#pragma once

#include <QHostAddress>
#include <QString>
#include <QStringList>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "app/extension/browser_extension_collaborators.h"
#include "app/extension/browser_extension_communication.h"
#include "app/extension/extension_origin_permissions.h"
#include "app/extension/handled_extension_commands.h"
#include "app/extension/same_user_web_socket_server.h"
#include "app/services/data_generation_controller.h"
#include "platform/core/observable.h"

class QObject;
class QTimer;
class QWebSocket;
class QWebSocketCorsAuthenticator;

namespace app {

class Settings;

// The ports the extension server and the onboarding listener use, in the order they are tried:
// 4481, 27387, 50873, 65425. The companion extension knows the same list.
const std::vector<std::uint16_t>& extensionPortNumbers();

// Whether an upgrade request's "Origin" is one of the allowed extension origins: equal to an
// entry, or, for an entry ending in "*", starting with the text before it.
bool extensionOriginAllowed(const QString& origin, const QStringList& allowedOrigins);

// The largest frame and message a socket accepts before its handshake completed: the "Handshake"
// request is a few hundred bytes.
inline constexpr std::uint64_t kExtensionMessageLimitBeforeHandshake = 16 * 1024;
// ... and after it: above the largest request, two full pieces of ciphertext (2 x 65,516 bytes)
// in Base64, 174,712 bytes.
inline constexpr std::uint64_t kExtensionMessageLimit = 256 * 1024;

// Pacing of start retries: after every port of the list has failed in a row, the next round
// starts after firstRetryDelay, doubling with each further failed round up to maxRetryDelay.
struct CWExtensionServerRetryPacing {
    std::chrono::milliseconds firstRetryDelay{1000};
    std::chrono::milliseconds maxRetryDelay{60'000};
};

// How the extension server listens and how long its commands wait.
struct CWBrowserExtensionControllerOptions {
    std::vector<std::uint16_t> ports = extensionPortNumbers();
    // Origins accepted without asking; the deployment value "extensionOrigins"
    // (app::deployment::extensionOrigins) when empty.
    QStringList allowedOrigins;
    // With this many sockets open, a new one takes the place of the socket that has been idle
    // longest (the longest since it opened or last sent a frame).
    std::size_t maxSockets = 16;
    // An upgrade not finished this long after the connection came, and a socket whose handshake
    // has not completed this long after it opened, or after it began a renewed handshake, is
    // closed: sockets that never authenticate cannot hold the places of the socket limit.
    std::chrono::milliseconds handshakeTimeout{10'000};
    // Who owns the peers' ends of connections; platform::tcpPeerOwners when empty. Only the
    // program's own Unix user is served.
    PeerOwnerLookup peerOwner;
    CWExtensionServerRetryPacing pacing;
    // Bounds of the commands' waits for the card service and for saved-login stores.
    std::chrono::milliseconds serviceTimeout{30'000};
    std::chrono::milliseconds storeTimeout{60'000};
};

// The signed-in user's link to the companion browser extension: a WebSocket server on
// 127.0.0.1 that gives every socket its own connection (its Noise channel and command workers),
// answers its requests on the same socket and pushes the anti-tracking and statistics states to
// the extensions that completed a handshake.
//
// Only connections whose socket belongs to the program's own Unix user are heard at all
// (SameUserWebSocketServer); others are closed without an answer. Upgrades are accepted only from
// the allowed origins or from a browser-extension origin the user allowed; everything else gets
// HTTP 403. The first upgrade from a browser-extension origin the user was never asked about is
// refused too, and asks the user, one question at a time: while it is open, other unknown
// origins are refused without asking and are asked on an attempt after it was answered. Once
// allowed, the extension's next attempt connects, and a denied origin is refused without asking
// again (until the user removes the answer in the preferences). Web pages are refused without
// asking. At most maxSockets sockets are open: a new one closes the socket idle longest. Frames
// and messages are capped in size, tighter before a socket's handshake, and a socket that does
// not complete its handshake in time (the first one, or a renewed one) is closed. Main queue
// only, except that replies may be handed over from any thread (they are sent on the main
// queue, in the order handed over). Owned through std::shared_ptr (create()); the connections
// hold it weakly. Everything that reaches the controller from another thread or later (replies,
// observed changes, the user's answers, the connections' reports) comes through its context,
// so none of it runs once the controller is gone.
class CWBrowserExtensionController final : public CWBrowserExtensionCommunicationDelegate,
                                           public std::enable_shared_from_this<CWBrowserExtensionController> {
public:
    struct Collaborators {
        std::shared_ptr<CWDataGenerationController> dataGenerationController;
        std::shared_ptr<CWApplicationComponentsManagement> applicationComponentsManager;
        std::weak_ptr<CWCardMaskingAccess> cardMaskingAccess;
        std::shared_ptr<CWAntiTrackingAccess> trackerManager;
        std::shared_ptr<AccountManagerExtensionCommunication> accountManagerExtensionCommunicator;
        // Opens the extension window for a web domain; called on command workers.
        std::function<void(const QString& domain)> showBrowserExtensionHandler;
        std::weak_ptr<CWEncryptionClientKeysProvider> clientKeysProvider;
        // The per-user "initialAction" record.
        std::shared_ptr<HandledExtensionCommands> handledCommands;
        // The application-wide settings ("statisticEnabled", "NPSSurveyCompleted"); the standard
        // settings when null.
        Settings* settings = nullptr;
        // The device identifier; CWSystemInformation::deviceID when empty.
        std::function<std::optional<QString>()> deviceID;
        // The user's answers for browser-extension origins outside the allowed origins. Without
        // it (or without askToAllowOrigin) such origins are refused without asking.
        std::shared_ptr<ExtensionOriginPermissions> originPermissions;
        // Asks the user whether a browser-extension origin may connect and returns the window
        // that asks; `answer` is called at most once, on the main queue, with the choice.
        // Deleting the window withdraws the question without an answer.
        std::function<std::unique_ptr<QObject>(const QString& origin, std::function<void(bool allowed)> answer)>
            askToAllowOrigin;
    };
    using Options = CWBrowserExtensionControllerOptions;

    // nullptr without a tracker manager (the anti-tracking state cannot be told) or a port list.
    static std::shared_ptr<CWBrowserExtensionController> create(Collaborators collaborators, Options options = {});
    ~CWBrowserExtensionController() override;

    // Listens on the current port of the list; on failure moves to the next one at once, and
    // after a whole round of failures waits as the pacing says before the next round.
    void startServer();
    // Closes the server and every socket, ends pending retries; no report reaches the controller
    // afterwards.
    void stopServer();

    // True while one or more connections have completed their Noise handshake.
    platform::Observable<bool>& connectionEstablished() { return connectionEstablished_; }

    // The port listened on; none while not listening.
    std::optional<std::uint16_t> listeningPort() const;
    // Listen attempts since the controller was made.
    int startAttempts() const { return startAttempts_; }
    // The wait before the next round of start attempts; none when no round is pending.
    std::optional<std::chrono::milliseconds> pendingRetryDelay() const;
    std::size_t socketCount() const { return webSocketCommunications_.size(); }
    // The origin whose question is on screen (one at most).
    QStringList pendingOriginQuestions() const;

    // Push one state message to every connection that has been authenticated.
    void enableAntiTracking(bool enabled);
    void enableStatistic(bool enabled);
    void antiTrackingWhitelistDidChange(const std::optional<std::vector<std::string>>& whitelist);
    void broadcastOutgoingMessage(CWBrowserExtensionOutgoingMessageType type, nlohmann::json payload = nlohmann::json::object());

    void browserExtensionCommunicationDidFinishAuthentication(CWBrowserExtensionCommunication& connection) override;
    void browserExtensionCommunicationDidEstablishConnection(CWBrowserExtensionCommunication& connection) override;
    void browserExtensionCommunicationDidLoseConnection(CWBrowserExtensionCommunication& connection) override;

private:
    CWBrowserExtensionController(Collaborators collaborators, Options options);

    bool listen();
    void serverFailed(const QString& error);
    void serverStarted();
    // Drops the server and its observations; sockets stay.
    void tearDownServer();
    void originAuthenticationRequired(QWebSocketCorsAuthenticator* authenticator);
    void socketsPending();
    bool originAllowed(const QString& origin);
    void askToAllow(const QString& origin);
    void originAnswered(const QString& origin, bool allowed);
    // (Re)starts the socket's handshake timer.
    void awaitHandshake(QWebSocket* socket);
    void handshakeTimedOut(QWebSocket* socket);
    // Closes the socket that has been idle longest.
    void closeIdlestSocket();
    // The socket's frame and message limits for the state of its handshake.
    static void limitIncomingFrames(QWebSocket& socket, bool handshakeCompleted);
    void setLimitsOfSocketOf(const CWBrowserExtensionCommunication& connection, bool handshakeCompleted);
    // Forgets the socket's connection and logs report: as a debug note only for an ordinary end
    // (the peer closed with "normal closure" or "going away"), else in the log.
    void socketClosed(QWebSocket* socket, const QString& report, bool ordinaryEnd = false);
    void textMessageReceived(QWebSocket* socket, const QString& message);
    CWBrowserExtensionCommunication::FrameHandler sendTo(QWebSocket* socket);
    CWBrowserExtensionCommandMakers commandMakers() const;

    const Collaborators collaborators_;
    const Options options_;
    Settings& settings_;

    platform::Observable<bool> connectionEstablished_{false};
    std::unique_ptr<SameUserWebSocketServer> server_;
    std::map<QWebSocket*, std::shared_ptr<CWBrowserExtensionCommunication>> webSocketCommunications_;
    // When each socket of the map opened or last sent a frame.
    std::map<QWebSocket*, std::chrono::steady_clock::time_point> lastActivity_;
    std::size_t portNumberIndex_ = 0;
    int startAttempts_ = 0;
    int failuresInARow_ = 0;
    std::chrono::milliseconds nextRoundDelay_{0};
    std::unique_ptr<QTimer> retryTimer_;
    platform::ObservationToken antiTrackingStateObserver_;
    platform::ObservationToken antiTrackingWhitelistObserver_;
    platform::ObservationToken statisticStateObserver_;
    // The question on screen, by origin: at most one.
    std::map<QString, std::unique_ptr<QObject>> originQuestions_;
    // The controller's way onto the main thread (platform::callbackOn). Declared last, so it goes
    // first: callbacks queued for the controller are dropped before anything else is destroyed.
    std::unique_ptr<QObject> context_;
};

}  // namespace app

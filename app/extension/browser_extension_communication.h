#pragma once

#include <QString>

#include <nlohmann/json.hpp>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "app/extension/browser_extension_authenticator.h"
#include "app/extension/browser_extension_command_factory.h"
#include "app/extension/browser_extension_data_handler.h"
#include "app/extension/browser_extension_message_builder.h"
#include "app/extension/browser_extension_outgoing_messages_builder.h"
#include "app/extension/browser_extension_state_controller.h"
#include "app/extension/handled_extension_commands.h"
#include "app/extension/safe_communication.h"
#include "app/services/encryption_client_keys_provider.h"
#include "platform/core/observable.h"

class QObject;

namespace platform {
class ContextGate;
}

namespace app {

class CWBrowserExtensionCommunication;

// What a connection reports to the extension server. Every call arrives on the thread of the
// context given with the delegate, the main thread (a report that arises on a command worker is
// handed there first).
class CWBrowserExtensionCommunicationDelegate {
public:
    virtual ~CWBrowserExtensionCommunicationDelegate() = default;
    // A handshake succeeded and the connection is authenticated.
    virtual void browserExtensionCommunicationDidFinishAuthentication(CWBrowserExtensionCommunication& connection) = 0;
    // The channel completed a handshake: messages are encrypted from now on.
    virtual void browserExtensionCommunicationDidEstablishConnection(CWBrowserExtensionCommunication& connection) = 0;
    // The channel stopped (the socket went, or a new handshake began); connectionEstablished()
    // already answers false.
    virtual void browserExtensionCommunicationDidLoseConnection(CWBrowserExtensionCommunication& connection) = 0;
};

// The application's end of one extension socket: its Noise channel, the message builder, the
// authentication state that decides which requests are acted on, and the queue of command
// workers (at most four at once) that answer them.
//
// Frames come in on the main queue (processIncomingMessage). Replies and application-initiated
// messages leave through frame handlers: a frame's encryption and its hand-off form one step per
// connection, so frames reach their handlers in the order of their nonces, whichever threads
// build them. A handler is called on the thread that built the frame, or on the thread of
// another frame of this connection that was being handed off at that moment; no lock is held
// while it runs. Owned by the extension server (and, until they finish, by the commands and
// replies under way); make it with create().
class CWBrowserExtensionCommunication : public CWSafeCommunicationDelegate,
                                        public std::enable_shared_from_this<CWBrowserExtensionCommunication> {
public:
    // Takes one frame; safe from any thread.
    using FrameHandler = std::function<void(const QString& frame)>;

    // keysProvider: the user's master key pair (held weakly); handledCommands: the per-user
    // "initialAction" record shared by all connections; commandMakers: the commands besides
    // "Handshake".
    static std::shared_ptr<CWBrowserExtensionCommunication> create(
        std::weak_ptr<CWEncryptionClientKeysProvider> keysProvider,
        std::shared_ptr<HandledExtensionCommands> handledCommands, CWBrowserExtensionCommandMakers commandMakers = {});
    ~CWBrowserExtensionCommunication() override;

    // Held weakly, and called on the thread of context (at once when a report arises there,
    // queued otherwise) while context exists. Main queue. Cleared (nullptr) by the server when
    // it lets the connection go.
    void setDelegate(std::weak_ptr<CWBrowserExtensionCommunicationDelegate> delegate, QObject* context = nullptr);

    // Main queue. start() begins following the authentication state; stop() wipes the channel
    // (reporting the lost connection), de-authenticates and ends that observation.
    void start();
    void stop();

    // Main queue. Reads a frame (decrypting it while the channel's handshake is complete, else,
    // or when that fails, as a plain frame), drops what the authentication state does not allow
    // and queues the request's command. Its reply, in the form the request came in (plain for a
    // plain "Handshake", encrypted otherwise), goes to `completion` at most once; requests that
    // are dropped or have no command are never answered.
    void processIncomingMessage(const QString& frame, FrameHandler completion);

    // Builds an application-initiated message (none before the connection's first
    // authentication), makes its frame (encrypted while the channel's handshake is complete,
    // plain otherwise) and hands it to `handOff` as one step. False when no frame was made.
    bool sendOutgoingMessage(CWBrowserExtensionOutgoingMessageType type, const FrameHandler& handOff,
                             nlohmann::json payload = nlohmann::json::object());

    // True while the channel's handshake is complete.
    bool connectionEstablished() const;
    bool authenticated() const { return authenticator_->authenticated(); }
    // Requests whose commands are waiting or running.
    std::size_t commandCount() const { return dataHandler_->commandCount(); }

    void safeCommunicationDidCompleteHandshake(CWSafeCommunication& channel) override;
    void safeCommunicationDidStop(CWSafeCommunication& channel) override;

private:
    CWBrowserExtensionCommunication(std::weak_ptr<CWEncryptionClientKeysProvider> keysProvider,
                                    std::shared_ptr<HandledExtensionCommands> handledCommands,
                                    CWBrowserExtensionCommandMakers commandMakers);
    // Makes the frame and queues it for its handler under the send lock, then hands off what is
    // queued unless another thread is doing so.
    bool send(const CWBrowserExtensionMessage& message, bool encrypt, FrameHandler handOff);
    void handOffQueuedFrames();
    void authenticationChanged(bool authenticated);
    // Calls the delegate through its context's gate (at once when already on its thread).
    void notifyDelegate(void (CWBrowserExtensionCommunicationDelegate::*report)(CWBrowserExtensionCommunication&));

    // Shared by every connection of the user.
    const std::shared_ptr<HandledExtensionCommands> handledCommands_;
    // Held weakly by the authenticator, as its delegate.
    const std::shared_ptr<CWBrowserExtensionStateController> stateController_;
    // Shared with the command factory and the "Handshake" commands under way.
    const std::shared_ptr<CWBrowserExtensionAuthenticator> authenticator_;
    // Shared with the message builder (as its cryptor) and the "Handshake" commands under way.
    const std::shared_ptr<CWSafeCommunication> safeCommunication_;
    const std::unique_ptr<CWBrowserExtensionDataHandler> dataHandler_;
    CWBrowserExtensionMessageBuilder messageBuilder_;
    platform::ObservationToken authenticatedStateObserver_;  // main queue

    mutable std::mutex mutex_;  // guards the three members below
    std::weak_ptr<CWBrowserExtensionCommunicationDelegate> delegate_;
    std::shared_ptr<platform::ContextGate> delegateGate_;
    std::shared_ptr<CWBrowserExtensionOutgoingMessagesBuilder> outgoingMessageBuilder_;

    // The send lock: a frame is made (encrypted) and queued under it, so the queue holds frames
    // in nonce order.
    std::mutex sendMutex_;
    struct QueuedFrame {
        QString frame;
        FrameHandler handOff;
    };
    std::deque<QueuedFrame> outbox_;
    bool handingOff_ = false;
};

}  // namespace app

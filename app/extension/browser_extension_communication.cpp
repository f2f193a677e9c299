/*
 * Turns the text frames of one extension socket into commands, and the commands' replies into
 * frames. An incoming frame is read by the message builder, judged by the state controller and
 * queued with the data handler; its reply leaves through send(), as do the messages the
 * application starts itself. Channel events switch the builder's cryptor and go on to the delegate
 * through a gate bound to its thread. mutex_ guards the delegate and the outgoing builder,
 * sendMutex_ the order of frames. start() must run before authentication is noticed, and stop()
 * ends the connection.
 */
#include "app/extension/browser_extension_communication.h"

#include "app/extension/extension_message_log.h"
#include "platform/core/log.h"
#include "platform/dispatch/thread_check.h"
#include "platform/qt/context_guard.h"

namespace app {

std::shared_ptr<CWBrowserExtensionCommunication> CWBrowserExtensionCommunication::create(
    std::weak_ptr<CWEncryptionClientKeysProvider> keysProvider,
    std::shared_ptr<HandledExtensionCommands> handledCommands, CWBrowserExtensionCommandMakers commandMakers) {
    std::shared_ptr<CWBrowserExtensionCommunication> connection(new CWBrowserExtensionCommunication(
        std::move(keysProvider), std::move(handledCommands), std::move(commandMakers)));
    // The channel's delegate is the finished shared object, which does not exist yet inside the
    // constructor, so it is set as a second step.
    connection->safeCommunication_->setDelegate(connection);
    return connection;
}

// The data handler's factory takes the authenticator and the channel, so both are built before it.
// It is given the member handledCommands_, because the parameter of that name has already been
// moved from.
CWBrowserExtensionCommunication::CWBrowserExtensionCommunication(
    std::weak_ptr<CWEncryptionClientKeysProvider> keysProvider,
    std::shared_ptr<HandledExtensionCommands> handledCommands, CWBrowserExtensionCommandMakers commandMakers)
    : handledCommands_(std::move(handledCommands)),
      stateController_(std::make_shared<CWBrowserExtensionStateController>()),
      authenticator_(std::make_shared<CWBrowserExtensionAuthenticator>()),
      safeCommunication_(CWSafeCommunication::createServer(std::move(keysProvider))),
      dataHandler_(std::make_unique<CWBrowserExtensionDataHandler>(
          std::make_unique<CWBrowserExtensionCommunicationCommandFactory>(authenticator_, safeCommunication_,
                                                                          std::move(commandMakers)),
          handledCommands_)) {
    authenticator_->setDelegate(stateController_);
}

CWBrowserExtensionCommunication::~CWBrowserExtensionCommunication() = default;

void CWBrowserExtensionCommunication::setDelegate(std::weak_ptr<CWBrowserExtensionCommunicationDelegate> delegate,
                                                  QObject* context) {
    QUILLON_ASSERT_MAIN_THREAD();
    // Made here, on the context's thread; null without a context (no reports).
    auto gate = context ? platform::ContextGuard::of(context)->gate() : nullptr;
    std::lock_guard lock(mutex_);
    // Passing an empty delegate without a context clears both fields: new reports stop at the null
    // gate, and those already queued find no delegate when they run.
    delegate_ = std::move(delegate);
    delegateGate_ = std::move(gate);
}

void CWBrowserExtensionCommunication::start() {
    QUILLON_ASSERT_MAIN_THREAD();
    // The callback holds the connection weakly: the observation is stored in the connection
    // itself, and a strong reference would keep it alive until stop().
    authenticatedStateObserver_ =
        stateController_->authenticated().observe([weak = weak_from_this()](bool, bool authenticated) {
            if (auto self = weak.lock()) self->authenticationChanged(authenticated);
        });
}

void CWBrowserExtensionCommunication::stop() {
    QUILLON_ASSERT_MAIN_THREAD();
    safeCommunication_->stop();
    authenticator_->deauthenticate();
    authenticatedStateObserver_.reset();
}

void CWBrowserExtensionCommunication::authenticationChanged(bool authenticated) {
    // Losing authentication keeps the old outgoing builder; the next success replaces it with a
    // new one.
    if (!authenticated) return;
    {
        std::lock_guard lock(mutex_);
        outgoingMessageBuilder_ = std::make_shared<CWBrowserExtensionOutgoingMessagesBuilder>(handledCommands_);
    }
    // Called with mutex_ released, because notifyDelegate() locks it again and a std::mutex must
    // not be locked twice by one thread.
    notifyDelegate(&CWBrowserExtensionCommunicationDelegate::browserExtensionCommunicationDidFinishAuthentication);
}

bool CWBrowserExtensionCommunication::connectionEstablished() const { return messageBuilder_.cryptor() != nullptr; }

void CWBrowserExtensionCommunication::safeCommunicationDidCompleteHandshake(CWSafeCommunication&) {
    // The cryptor changes before the report, so a delegate that asks connectionEstablished() from
    // inside its callback gets the new answer. The same order holds when the channel stops.
    messageBuilder_.setCryptor(safeCommunication_);
    notifyDelegate(&CWBrowserExtensionCommunicationDelegate::browserExtensionCommunicationDidEstablishConnection);
}

void CWBrowserExtensionCommunication::safeCommunicationDidStop(CWSafeCommunication&) {
    messageBuilder_.setCryptor(nullptr);
    notifyDelegate(&CWBrowserExtensionCommunicationDelegate::browserExtensionCommunicationDidLoseConnection);
}

void CWBrowserExtensionCommunication::notifyDelegate(
    void (CWBrowserExtensionCommunicationDelegate::*report)(CWBrowserExtensionCommunication&)) {
    std::shared_ptr<platform::ContextGate> gate;
    {
        std::lock_guard lock(mutex_);
        gate = delegateGate_;
    }
    if (!gate) return;
    // The delegate is looked up when the report runs, not when it is queued, and is called with
    // the lock released, so it may call back into this connection.
    gate->deliver([weak = weak_from_this(), report] {
        auto self = weak.lock();
        if (!self) return;
        std::shared_ptr<CWBrowserExtensionCommunicationDelegate> delegate;
        {
            std::lock_guard lock(self->mutex_);
            delegate = self->delegate_.lock();
        }
        if (delegate) ((*delegate).*report)(*self);
    });
}

void CWBrowserExtensionCommunication::processIncomingMessage(const QString& frame, FrameHandler completion) {
    QUILLON_ASSERT_MAIN_THREAD();
    // Records how the message was read rather than the channel's state: when the encrypted reading
    // fails and the plain one succeeds it becomes false, and both the state check and the reply go
    // by that.
    bool crypted = safeCommunication_->handshakeCompleted();
    auto message = messageBuilder_.messageWithString(frame, crypted);
    if (crypted && !message) {
        // A renewed "Handshake" comes in a plain frame on an encrypted channel.
        message = messageBuilder_.messageWithString(frame, false);
        if (message) crypted = false;
    }
    if (!message) return;

    switch (stateController_->actionForMessage(*message, crypted)) {
    case CWBrowserExtensionMessageAction::drop: return;
    // Must come before the request is queued: a "Handshake" command may authenticate on its
    // worker, and a later call here would undo that.
    case CWBrowserExtensionMessageAction::deauthenticateAndProcess: authenticator_->deauthenticate(); break;
    case CWBrowserExtensionMessageAction::process: break;
    }
    if (platform::debugLogsEnabled()) platform::log("Incoming message: " + loggableMessageText(*message));

    // The reply leaves in the form the request came in.
    auto reply = [self = shared_from_this(), crypted,
                  completion = std::move(completion)](const CWBrowserExtensionMessage& message) {
        if (platform::debugLogsEnabled()) platform::log("Outgoing message: " + loggableMessageText(message));
        self->send(message, crypted, completion);
    };
    dataHandler_->processRequestMessage(*message, std::move(reply));
}

bool CWBrowserExtensionCommunication::sendOutgoingMessage(CWBrowserExtensionOutgoingMessageType type,
                                                          const FrameHandler& handOff, nlohmann::json payload) {
    std::shared_ptr<CWBrowserExtensionOutgoingMessagesBuilder> builder;
    {
        std::lock_guard lock(mutex_);
        builder = outgoingMessageBuilder_;
    }
    if (!builder) return false;
    auto message = builder->outgoingMessage(static_cast<int>(type), std::move(payload));
    if (!message) return false;
    if (platform::debugLogsEnabled()) platform::log("Outgoing request: " + loggableMessageText(*message));
    return send(*message, safeCommunication_->handshakeCompleted(), handOff);
}

bool CWBrowserExtensionCommunication::send(const CWBrowserExtensionMessage& message, bool encrypt,
                                           FrameHandler handOff) {
    {
        std::lock_guard lock(sendMutex_);
        auto frame = messageBuilder_.outgoingString(message, encrypt);
        if (!frame) return false;
        outbox_.push_back({std::move(*frame), std::move(handOff)});
        // Another thread is handing frames off: it takes this one too, after those before it.
        if (handingOff_) return true;
        // The thread that sets this flag hands off for the others. If A is inside a handler for
        // frame 1 when B queues frame 2, B returns true at once and A's loop delivers frame 2
        // next.
        handingOff_ = true;
    }
    handOffQueuedFrames();
    return true;
}

void CWBrowserExtensionCommunication::handOffQueuedFrames() {
    for (;;) {
        QueuedFrame next;
        {
            std::lock_guard lock(sendMutex_);
            if (outbox_.empty()) {
                // Cleared under the same lock as the test for an empty queue. Otherwise a thread
                // could queue a frame between the two steps, see the flag still set and leave, and
                // its frame would wait for the next send.
                handingOff_ = false;
                return;
            }
            next = std::move(outbox_.front());
            outbox_.pop_front();
        }
        // Runs with the lock released, so a handler may itself send: its frame joins the queue and
        // this loop takes it in turn.
        if (next.handOff) next.handOff(next.frame);
    }
}

}  // namespace app

// The extension frame decoder and message parser on any input, three ways: the input as a frame
// read plain, as a frame read on an encrypted channel, and as the plaintext of an encrypted
// frame (encrypted by the extension's side, so the parser sees the input itself). Every message
// that comes out must be classifiable, loggable and answerable; nothing may crash.

#include <QByteArray>
#include <QString>

#include <sodium.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "app/extension/browser_extension_command.h"
#include "app/extension/browser_extension_message_builder.h"
#include "app/extension/browser_extension_state_controller.h"
#include "app/extension/extension_message_log.h"
#include "app/extension/noise/handshake_state.h"
#include "app/extension/safe_communication.h"
#include "platform/core/base64.h"

namespace {

// Answers at once, on the calling thread, with one fixed key pair.
class ImmediateKeys final : public app::CWEncryptionClientKeysProvider {
public:
    ImmediateKeys() : publicKey_(32, '\0'), privateKey_(32, '\x2a') {
        crypto_scalarmult_base(reinterpret_cast<unsigned char*>(publicKey_.data()),
                               reinterpret_cast<const unsigned char*>(privateKey_.constData()));
    }
    void provideKeys(Completion completion) override { completion(publicKey_, privateKey_); }

private:
    QByteArray publicKey_, privateKey_;
};

class Probe final : public app::CWBrowserExtensionCommand {
public:
    using CWBrowserExtensionCommand::CWBrowserExtensionCommand;
    void execute() override {}
    using CWBrowserExtensionCommand::validatePayload;
};

// A channel whose handshake with the extension's side has completed.
struct Session {
    Session() {
        channel = app::CWSafeCommunication::createServer(keys);
        auto initiator = std::move(*app::noise::HandshakeState::create(app::CWSafeCommunication::kProtocolName,
                                                                       app::noise::HandshakeState::Role::initiator));
        (void)initiator->start();
        std::optional<QByteArray> answer;
        channel->processHandshake(*initiator->writeMessage(), [&](auto result) {
            if (result) answer = *result;
        });
        if (!answer || !initiator->readMessage(*answer)) __builtin_trap();
        send.emplace(std::move(initiator->split()->send));
        builder.setCryptor(channel);
    }

    // The extension's encryption of a message: 65500-byte pieces, each with its tag.
    QByteArray encrypt(const QByteArray& plaintext) {
        QByteArray out;
        for (qsizetype offset = 0; offset < plaintext.size(); offset += 65500) {
            out += *send->encryptWithAd({}, plaintext.mid(offset, 65500));
        }
        return out;
    }

    std::shared_ptr<ImmediateKeys> keys = std::make_shared<ImmediateKeys>();
    std::shared_ptr<app::CWSafeCommunication> channel;
    std::optional<app::noise::CipherState> send;
    app::CWBrowserExtensionMessageBuilder builder;
};

void exercise(const std::optional<app::CWBrowserExtensionMessage>& message,
              const app::CWBrowserExtensionMessageBuilder& builder) {
    if (!message) return;
    app::CWBrowserExtensionStateController controller;
    for (bool crypted : {false, true}) (void)controller.actionForMessage(*message, crypted);
    (void)Probe(*message).validatePayload();
    (void)app::loggableMessageText(*message);
    const auto reply = message->responseMessage(nlohmann::json::object(), 1);
    auto frame = builder.outgoingString(reply, false);
    if (!frame) __builtin_trap();
    // What the application writes, it reads back as the same message.
    auto back = builder.messageWithString(*frame, false);
    if (!back || back->actionType() != message->actionType() || back->identifier() != message->identifier()) {
        __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Session session;
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const QString frame = QString::fromUtf8(bytes);

    exercise(session.builder.messageWithString(frame, false), session.builder);
    // Decrypting the input as a frame fails (the tag cannot match) without moving the nonce.
    exercise(session.builder.messageWithString(frame, true), session.builder);
    const QString encrypted = QString::fromLatin1(platform::base64Encode(session.encrypt(bytes)));
    exercise(session.builder.messageWithString(encrypted, true), session.builder);
    return 0;
}

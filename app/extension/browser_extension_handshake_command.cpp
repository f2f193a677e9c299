/*
 * Answers the extension's handshake request: the Base64 text in the payload is decoded and given
 * to the channel, and the channel's answer goes back as Base64. The work is split in two:
 * execute() checks and decodes on its own thread, while the callback passed to processHandshake
 * sends the reply and confirms the authentication. Nothing in the command waits for that callback.
 */
#include "app/extension/browser_extension_handshake_command.h"

#include <QByteArray>

#include "platform/core/base64.h"
#include "platform/core/log.h"

namespace app {

namespace {

// Base64 read leniently, as the extension's Base64 text may be wrapped: characters outside the
// alphabet (line breaks, spaces, ...) are skipped; what remains must be whole Base64.
std::optional<QByteArray> lenientBase64Decode(const std::string& text) {
    QByteArray kept;
    kept.reserve(static_cast<qsizetype>(text.size()));
    for (const char c : text) {
        const bool alphabet = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
                              c == '/' || c == '=';
        if (alphabet) kept.append(c);
    }
    // The length is tested here because Qt's decoder accepts text without its padding. "QUJD", a
    // line break and "RA==" keep 8 characters and pass; "QUJDRA" keeps 6 and is refused.
    if (kept.size() % 4 != 0) return std::nullopt;
    // After the filter only a misplaced '=' can still be wrong; without the abort flag Qt would
    // skip it and return altered bytes.
    auto decoded =
        QByteArray::fromBase64Encoding(kept, QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
    if (decoded.decodingStatus != QByteArray::Base64DecodingStatus::Ok) return std::nullopt;
    return decoded.decoded;
}

}  // namespace

BrowserExtensionHandshakeCommand::BrowserExtensionHandshakeCommand(
    CWBrowserExtensionMessage message, std::shared_ptr<CWBrowserExtensionAuthenticator> authenticator,
    std::shared_ptr<CWSafeCommunication> safeCommunication)
    : CWBrowserExtensionCommand(std::move(message)),
      authenticator_(std::move(authenticator)),
      safeCommunication_(std::move(safeCommunication)) {}

void BrowserExtensionHandshakeCommand::execute() {
    if (!validatePayload()) {
        // The request stays unanswered: the extension times out on its side.
        platform::log("Handshake command: payload is not valid");
        return;
    }
    // payload() may be nullptr, so the check above has to come first.
    const auto member = message().payload()->find(kHandshakeKey);
    std::optional<QByteArray> message1;
    if (member != message().payload()->end() && member->is_string()) {
        message1 = lenientBase64Decode(member->get<std::string>());
    }
    // Empty text decodes to an empty array and not to an error (0 % 4 is 0), hence the separate
    // test for emptiness.
    if (!message1 || message1->isEmpty()) {
        handleError();
        return;
    }
    // The callback holds this pointer, which keeps the command alive after execute() has returned.
    auto self = std::static_pointer_cast<BrowserExtensionHandshakeCommand>(shared_from_this());
    using Answer = platform::Expected<QByteArray, platform::Error>;
    safeCommunication_->processHandshake(*message1, [self](Answer answer) {
        if (!answer) {
            platform::log(answer.error().text);
            self->respond(self->message().responseMessage(nlohmann::json::object(), kCWBrowserExtensionStatusFailure));
            return;
        }
        const QByteArray encoded = platform::base64Encode(*answer);
        nlohmann::json payload = {{kHandshakeKey, encoded.toStdString()}};
        self->respond(self->message().responseMessage(std::move(payload), kCWBrowserExtensionStatusSuccess));
        // Only a successful handshake authenticates the connection.
        self->authenticator_->confirmAuthentication();
    });
}

}  // namespace app

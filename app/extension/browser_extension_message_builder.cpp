/*
 * Translates between text frames and messages, with encryption chosen by the caller's flag on each
 * call. Incoming text passes through Base64, optional decryption, JSON parsing and then
 * fromDictionary; outgoing messages take the matching steps in reverse. A step that fails ends the
 * conversion with an empty result. The cryptor is the only shared state, and the mutex guards the
 * pointer, not the work done with it.
 */
#include "app/extension/browser_extension_message_builder.h"

#include "common/json.h"
#include "platform/core/base64.h"
#include "platform/core/log.h"

namespace app {

std::shared_ptr<CWSafeCommunication> CWBrowserExtensionMessageBuilder::cryptor() const {
    std::lock_guard lock(mutex_);
    return cryptor_;
}

// A null pointer removes the cryptor; conversions that ask for encryption then give none.
void CWBrowserExtensionMessageBuilder::setCryptor(std::shared_ptr<CWSafeCommunication> cryptor) {
    std::lock_guard lock(mutex_);
    cryptor_ = std::move(cryptor);
}

std::optional<CWBrowserExtensionMessage> CWBrowserExtensionMessageBuilder::messageWithString(const QString& frame,
                                                                                             bool decrypt) const {
    // Characters outside ASCII become bytes that are not Base64 and fail the strict decoding.
    const QByteArray text = frame.toUtf8();
    auto bytes = platform::base64Decode(std::string_view(text.constData(), static_cast<std::size_t>(text.size())));
    if (!bytes) return std::nullopt;
    if (decrypt) {
        // Works on its own copy of the pointer: setCryptor may replace the member meanwhile, yet
        // this object lives until the call ends, and the mutex is not held while decrypting.
        auto cryptor = this->cryptor();
        if (!cryptor) return std::nullopt;
        auto plaintext = cryptor->decryptData(*bytes);
        if (!plaintext) {
            platform::log(plaintext.error().text);
            return std::nullopt;
        }
        bytes = std::move(*plaintext);
    }
    // The JSON parser refuses text that is not UTF-8.
    auto json = shared::parseJSON(std::string_view(bytes->constData(), static_cast<std::size_t>(bytes->size())));
    if (!json || !json->is_object()) return std::nullopt;
    return CWBrowserExtensionMessage::fromDictionary(std::move(*json));
}

std::optional<QString> CWBrowserExtensionMessageBuilder::outgoingString(const CWBrowserExtensionMessage& message,
                                                                        bool encrypt) const {
    std::string text;
    try {
        text = message.dictionaryRepresentation().dump();
    } catch (const nlohmann::json::exception&) {
        // A string that is not UTF-8 has no JSON form.
        return std::nullopt;
    }
    QByteArray bytes(text.data(), static_cast<qsizetype>(text.size()));
    if (encrypt) {
        auto cryptor = this->cryptor();
        if (!cryptor) return std::nullopt;
        auto ciphertext = cryptor->encryptData(bytes);
        if (!ciphertext) {
            platform::log(ciphertext.error().text);
            return std::nullopt;
        }
        bytes = std::move(*ciphertext);
    }
    // Base64 text is pure ASCII, so reading it as Latin-1 gives exactly one character per byte.
    return QString::fromLatin1(platform::base64Encode(bytes));
}

}  // namespace app

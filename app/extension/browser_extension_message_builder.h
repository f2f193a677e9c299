#pragma once

#include <QString>

#include <memory>
#include <mutex>
#include <optional>

#include "app/extension/browser_extension_message.h"
#include "app/extension/safe_communication.h"

namespace app {

// Turns WebSocket text frames into messages and back. A frame is the standard Base64 (with
// padding, without line breaks) of the message's compact JSON text in UTF-8, or of that text
// encrypted by the connection's channel, the cryptor. The cryptor is present exactly while the
// channel's handshake is complete. Safe from any thread.
class CWBrowserExtensionMessageBuilder {
public:
    // The message in a frame, or none when the frame is not strict Base64, cannot be decrypted
    // (logged), is not UTF-8 JSON text, is not a JSON object, or lacks a string "type" or a
    // numeric "id". Decryption without a cryptor gives none.
    std::optional<CWBrowserExtensionMessage> messageWithString(const QString& frame, bool decrypt) const;
    // The frame of a message, or none when its JSON cannot be written, or when it is to be
    // encrypted and there is no cryptor or encryption fails (logged).
    std::optional<QString> outgoingString(const CWBrowserExtensionMessage& message, bool encrypt) const;

    std::shared_ptr<CWSafeCommunication> cryptor() const;
    void setCryptor(std::shared_ptr<CWSafeCommunication> cryptor);

private:
    mutable std::mutex mutex_;
    std::shared_ptr<CWSafeCommunication> cryptor_;
};

}  // namespace app

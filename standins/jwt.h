#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <memory>
#include <optional>

#include "platform/core/expected.h"

namespace standins {

// JSON Web Tokens signed with HS256 under one key of the stand-in, kept in the data folder (made
// at first start, mode 0600), so tokens stay valid across restarts.
class JwtSigner {
public:
    // Reads the key file, or makes it (32 random bytes) when missing. An unreadable file or one
    // of another size is an error.
    static platform::Expected<std::unique_ptr<JwtSigner>, QString> open(const QString& keyPath);

    // header.payload.signature in Base64url without padding; header {"alg":"HS256","typ":"JWT"}.
    QString sign(const QJsonObject& claims) const;
    // The claims of a token this signer made, when its signature holds and its "exp" (seconds
    // since 1970) is later than now; nullopt otherwise. `expired` tells the two apart.
    std::optional<QJsonObject> verify(const QString& token, bool* expired = nullptr) const;

private:
    explicit JwtSigner(QByteArray key) : key_(std::move(key)) {}
    QByteArray key_;
};

}  // namespace standins

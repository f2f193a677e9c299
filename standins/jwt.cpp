/*
 * Makes and checks HS256 tokens under a 32-byte key held in one file. open() loads the key, or has
 * createKey() make it on first start, and hands it to the signer, which then works from memory
 * alone. sign() and verify() share mac(), computed over the encoded header and payload, so a token
 * verifies only under the key that signed it. verify() checks the signature first, then the
 * payload, then the expiry.
 */
#include "standins/jwt.h"

#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include <QDateTime>
#include <QFile>
#include <QJsonDocument>
#include <QMessageAuthenticationCode>
#include <cerrno>
#include <cstring>

namespace standins {

namespace {

constexpr int kKeySize = 32;
constexpr auto kBase64Url = QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals;

// hash() takes the message first and the key second, the reverse of this function's order.
QByteArray mac(const QByteArray& key, const QByteArray& data) {
    return QMessageAuthenticationCode::hash(data, key, QCryptographicHash::Sha256);
}

// Creates the file with mode 0600 and writes a new key; fails when the file appeared meanwhile.
bool createKey(const QByteArray& path, QByteArray* key, QString* error) {
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        *error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    QByteArray bytes(kKeySize, '\0');
    randombytes_buf(bytes.data(), kKeySize);
    // The fsync makes the key reach the disk before any token is signed with it.
    const bool written = ::write(fd, bytes.constData(), kKeySize) == kKeySize && ::fsync(fd) == 0;
    ::close(fd);
    // A partial file must go, because open() refuses a key of any other size and later starts
    // would fail.
    if (!written) {
        *error = QStringLiteral("cannot write the key");
        ::unlink(path.constData());
        return false;
    }
    *key = bytes;
    return true;
}

}  // namespace

platform::Expected<std::unique_ptr<JwtSigner>, QString> JwtSigner::open(const QString& keyPath) {
    using Result = platform::Expected<std::unique_ptr<JwtSigner>, QString>;
    const QByteArray path = QFile::encodeName(keyPath);
    QByteArray key;
    QString error;
    QFile file(keyPath);
    if (file.exists()) {
        if (!file.open(QIODevice::ReadOnly)) return Result::failure(QStringLiteral("%1: %2").arg(keyPath, file.errorString()));
        key = file.readAll();
        if (key.size() != kKeySize)
            return Result::failure(QStringLiteral("%1 does not hold a %2-byte key").arg(keyPath).arg(kKeySize));
    } else if (!createKey(path, &key, &error)) {
        return Result::failure(QStringLiteral("cannot create %1: %2").arg(keyPath, error));
    }
    return std::unique_ptr<JwtSigner>(new JwtSigner(key));
}

QString JwtSigner::sign(const QJsonObject& claims) const {
    const QByteArray header = QJsonDocument(QJsonObject{{QStringLiteral("alg"), QStringLiteral("HS256")},
                                                        {QStringLiteral("typ"), QStringLiteral("JWT")}})
                                  .toJson(QJsonDocument::Compact)
                                  .toBase64(kBase64Url);
    const QByteArray payload = QJsonDocument(claims).toJson(QJsonDocument::Compact).toBase64(kBase64Url);
    const QByteArray signingInput = header + '.' + payload;
    return QString::fromLatin1(signingInput + '.' + mac(key_, signingInput).toBase64(kBase64Url));
}

std::optional<QJsonObject> JwtSigner::verify(const QString& token, bool* expired) const {
    if (expired) *expired = false;
    const QList<QByteArray> parts = token.toLatin1().split('.');
    // split() keeps empty parts, so "a..c" still counts as three and "a.b" is turned down here.
    if (parts.size() != 3) return std::nullopt;
    auto signature =
        QByteArray::fromBase64Encoding(parts[2], QByteArray::Base64UrlEncoding | QByteArray::AbortOnBase64DecodingErrors);
    const QByteArray expected = mac(key_, parts[0] + '.' + parts[1]);
    // The sizes must match first, because sodium_memcmp reads expected.size() bytes from both
    // sides. It compares in constant time.
    if (!signature || (*signature).size() != expected.size() ||
        sodium_memcmp((*signature).constData(), expected.constData(), static_cast<std::size_t>(expected.size())) != 0) {
        return std::nullopt;
    }
    // The payload is decoded only once the signature holds. The header is never decoded: HS256 is
    // used whatever it says.
    auto payload =
        QByteArray::fromBase64Encoding(parts[1], QByteArray::Base64UrlEncoding | QByteArray::AbortOnBase64DecodingErrors);
    if (!payload) return std::nullopt;
    const QJsonDocument document = QJsonDocument::fromJson(*payload);
    if (!document.isObject()) return std::nullopt;
    const QJsonObject claims = document.object();
    // A missing or non-numeric "exp" reads as 0 and so counts as expired, as does one equal to the
    // current second.
    if (claims.value(QStringLiteral("exp")).toInteger() <= QDateTime::currentSecsSinceEpoch()) {
        if (expired) *expired = true;
        return std::nullopt;
    }
    return claims;
}

}  // namespace standins

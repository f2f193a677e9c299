/*
 * Digests and hex text are plain Qt calls, random bytes come from the shared generator, and
 * nothing is kept between calls.
 */
#include "app/services/data_hash.h"

#include <QCryptographicHash>

#include "common/random.h"

namespace app {

QByteArray sha256(const QByteArray& data) { return QCryptographicHash::hash(data, QCryptographicHash::Sha256); }

QByteArray sha512(const QByteArray& data) { return QCryptographicHash::hash(data, QCryptographicHash::Sha512); }

QString hexString(const QByteArray& data) { return QString::fromLatin1(data.toHex()); }

std::optional<QByteArray> randomData(qsizetype count) {
    // Zero passes and gives an empty array, not nullopt.
    if (count < 0) return std::nullopt;
    QByteArray bytes(count, Qt::Uninitialized);
    shared::randomBytes(bytes.data(), static_cast<std::size_t>(bytes.size()));
    return bytes;
}

}  // namespace app

#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// Digests and hex text of byte arrays. Stateless, safe on any thread.
namespace app {

QByteArray sha256(const QByteArray& data);  // 32 bytes
QByteArray sha512(const QByteArray& data);  // 64 bytes
// Lower-case hex, two digits per byte, no separators.
QString hexString(const QByteArray& data);
// count bytes from libsodium's generator; nullopt for a negative count.
std::optional<QByteArray> randomData(qsizetype count);

}  // namespace app

#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

namespace standins::srp {

// The server side of the hosted user pool's SRP-6a password verifier: the RFC 5054 3072-bit
// group, g = 2, SHA-256; integers are hashed in their shortest big-endian form with a zero byte
// in front when the top bit is set; x = H(salt | H(pool name | user id | ":" | password)),
// v = g^x, B = k v + g^b, u = H(A | B), S = (A v^u)^b mod N; the claim key is HKDF-SHA256 of S
// with u as salt and "Caldera Derived Key" as info, 16 bytes; the signature is
// HMAC-SHA256(key, pool name | user id | secret block | timestamp).
// Written apart from the Engine's client on purpose: the two meet only on the wire.

// What the pool keeps of a password: a random salt and the verifier v, as hexadecimal.
struct Verifier {
    QString salt;
    QString verifier;
};
Verifier makeVerifier(const QByteArray& poolName, const QByteArray& userId, const QByteArray& password);

// One sign-in in progress: the client's A, the server's secret b and public B, the verifier.
// Values are big-endian magnitudes.
struct Exchange {
    QByteArray verifier;
    QByteArray clientValue;  // A
    QByteArray secret;       // b
    QByteArray serverValue;  // B
};
// Starts an exchange for a verifier (hexadecimal) and the client's SRP_A; nullopt when SRP_A is
// not hexadecimal or is 0 modulo N.
std::optional<Exchange> startExchange(const QString& verifierHex, const QString& clientValueHex);
// B as sent in SRP_B: lower-case hexadecimal.
QString serverValueHex(const Exchange& exchange);
// The PASSWORD_CLAIM_SIGNATURE a client that knows the password makes (raw 32 bytes); nullopt
// when u = 0, where the exchange must stop.
std::optional<QByteArray> expectedSignature(const Exchange& exchange, const QByteArray& poolName, const QByteArray& userId,
                                            const QByteArray& secretBlock, const QByteArray& timestamp);

}  // namespace standins::srp

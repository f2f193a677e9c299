/*
 * Plays the server in an SRP-6a sign-in: it turns a password into a salt and verifier, answers the
 * client's public value with its own, and computes the signature that a client knowing the
 * password would send. makeVerifier() runs once per password; each sign-in then starts with
 * startExchange(), whose Exchange carries the values that serverValueHex() and expectedSignature()
 * read. Comparing the signatures is left to the caller.
 */
#include "standins/srp_server.h"

#include <openssl/bn.h>
#include <sodium.h>

#include <QCryptographicHash>
#include <QMessageAuthenticationCode>
#include <cstdlib>
#include <memory>

namespace standins::srp {

namespace {

struct BignumFree {
    // Overwrites the number before freeing it, as some of them hold x, b or S.
    void operator()(BIGNUM* n) const { BN_clear_free(n); }
};
using Bignum = std::unique_ptr<BIGNUM, BignumFree>;
struct ContextFree {
    void operator()(BN_CTX* c) const { BN_CTX_free(c); }
};
using Context = std::unique_ptr<BN_CTX, ContextFree>;

Bignum make() {
    Bignum n(BN_new());
    // nullopt is kept for input that cannot be used; a failed allocation aborts instead.
    if (!n) std::abort();
    return n;
}

Bignum fromBytes(const QByteArray& bytes) {
    Bignum n(BN_bin2bn(reinterpret_cast<const unsigned char*>(bytes.constData()), static_cast<int>(bytes.size()), nullptr));
    if (!n) std::abort();
    return n;
}

QByteArray magnitude(const BIGNUM* n) {
    // Zero has no bytes here, so the result is empty; hashForm() relies on that.
    QByteArray bytes(BN_num_bytes(n), '\0');
    BN_bn2bin(n, reinterpret_cast<unsigned char*>(bytes.data()));
    return bytes;
}

// Shortest big-endian form, a zero byte in front when the top bit is set; 0 is one zero byte.
QByteArray hashForm(const BIGNUM* n) {
    QByteArray bytes = magnitude(n);
    // 7f stays 7f, 80 becomes 00 80, and zero becomes 00. The empty test comes first so that
    // bytes[0] exists.
    if (bytes.isEmpty() || (static_cast<unsigned char>(bytes[0]) & 0x80)) bytes.prepend('\0');
    return bytes;
}

QByteArray sha256(const QByteArray& data) { return QCryptographicHash::hash(data, QCryptographicHash::Sha256); }

QByteArray hmac(const QByteArray& key, const QByteArray& message) {
    // Qt takes the message before the key, the reverse of this helper.
    return QMessageAuthenticationCode::hash(message, key, QCryptographicHash::Sha256);
}

std::optional<QByteArray> bytesFromHex(const QString& hex) {
    if (hex.isEmpty()) return std::nullopt;
    for (QChar c : hex) {
        // QByteArray::fromHex() skips characters that are not hexadecimal, so they have to be
        // refused here.
        if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F'))) return std::nullopt;
    }
    // An odd count lacks its leading zero: "abc" is read as 0a bc.
    const QString even = hex.size() % 2 ? QStringLiteral("0") + hex : hex;
    return QByteArray::fromHex(even.toLatin1());
}

QByteArray random(int size) {
    QByteArray bytes(size, '\0');
    randombytes_buf(bytes.data(), static_cast<std::size_t>(size));
    return bytes;
}

struct Group {
    Bignum N, g, k;
};

const Group& group() {
    static const Group instance = [] {
        Group built;
        built.N.reset(BN_get_rfc3526_prime_3072(nullptr));
        if (!built.N) std::abort();
        built.g = make();
        BN_set_word(built.g.get(), 2);
        // k = H(N | g). The top bit of N is set, so its 384 bytes are hashed as 385 with the zero
        // in front; g is the single byte 02.
        built.k = fromBytes(sha256(hashForm(built.N.get()) + hashForm(built.g.get())));
        return built;
    }();
    return instance;
}

Context context() {
    Context ctx(BN_CTX_new());
    if (!ctx) std::abort();
    return ctx;
}

}  // namespace

Verifier makeVerifier(const QByteArray& poolName, const QByteArray& userId, const QByteArray& password) {
    const Group& grp = group();
    const QByteArray salt = random(16);
    const Bignum saltValue = fromBytes(salt);
    // The salt is hashed as a number, not as its 16 raw bytes: one starting with 9c gains a zero
    // byte, one starting with 00 loses it. A client must do the same to reach this x.
    const Bignum x = fromBytes(sha256(hashForm(saltValue.get()) + sha256(poolName + userId + ':' + password)));
    Bignum v = make();
    Context ctx = context();
    if (!BN_mod_exp(v.get(), grp.g.get(), x.get(), grp.N.get(), ctx.get())) std::abort();
    return Verifier{QString::fromLatin1(salt.toHex()), QString::fromLatin1(magnitude(v.get()).toHex())};
}

std::optional<Exchange> startExchange(const QString& verifierHex, const QString& clientValueHex) {
    const Group& grp = group();
    auto verifier = bytesFromHex(verifierHex);
    auto clientValue = bytesFromHex(clientValueHex);
    if (!verifier || !clientValue) return std::nullopt;
    Context ctx = context();
    const Bignum A = fromBytes(*clientValue);
    Bignum reduced = make();
    if (!BN_nnmod(reduced.get(), A.get(), grp.N.get(), ctx.get())) std::abort();
    // With A equal to 0, N or 2N, S would be zero whatever the password.
    if (BN_is_zero(reduced.get())) return std::nullopt;

    const Bignum v = fromBytes(*verifier);
    for (;;) {
        const QByteArray secret = random(128);
        const Bignum b = fromBytes(secret);
        Bignum gb = make(), kv = make(), B = make();
        if (!BN_mod_exp(gb.get(), grp.g.get(), b.get(), grp.N.get(), ctx.get()) ||
            !BN_mod_mul(kv.get(), grp.k.get(), v.get(), grp.N.get(), ctx.get()) ||
            !BN_mod_add(B.get(), kv.get(), gb.get(), grp.N.get(), ctx.get())) {
            std::abort();
        }
        if (BN_is_zero(B.get())) continue;  // never sent; another b
        // A is kept as the client sent it, not reduced, because u is a hash over that value.
        return Exchange{*verifier, *clientValue, secret, magnitude(B.get())};
    }
}

QString serverValueHex(const Exchange& exchange) {
    // Leading zero digits are dropped, so a first byte 0a is sent as "a" and the length may be
    // odd.
    QString hex = QString::fromLatin1(exchange.serverValue.toHex());
    while (hex.size() > 1 && hex.startsWith(u'0')) hex.remove(0, 1);
    return hex;
}

std::optional<QByteArray> expectedSignature(const Exchange& exchange, const QByteArray& poolName, const QByteArray& userId,
                                            const QByteArray& secretBlock, const QByteArray& timestamp) {
    const Group& grp = group();
    Context ctx = context();
    const Bignum A = fromBytes(exchange.clientValue), B = fromBytes(exchange.serverValue);
    const Bignum b = fromBytes(exchange.secret), v = fromBytes(exchange.verifier);
    const Bignum u = fromBytes(sha256(hashForm(A.get()) + hashForm(B.get())));
    // v^0 is 1, so with u = 0 the verifier, and with it the password, would drop out of S.
    if (BN_is_zero(u.get())) return std::nullopt;
    Bignum vu = make(), base = make(), S = make();
    // For A = g^a this gives g^(b(a + ux)), which the client reaches from B with its own a and x.
    if (!BN_mod_exp(vu.get(), v.get(), u.get(), grp.N.get(), ctx.get()) ||
        !BN_mod_mul(base.get(), A.get(), vu.get(), grp.N.get(), ctx.get()) ||
        !BN_mod_exp(S.get(), base.get(), b.get(), grp.N.get(), ctx.get())) {
        std::abort();
    }
    const QByteArray prk = hmac(hashForm(u.get()), hashForm(S.get()));
    // HKDF's expand step: 01 is the counter of the first block, whose 32 bytes more than cover the
    // 16 needed.
    const QByteArray key = hmac(prk, QByteArray("Caldera Derived Key") + '\x01').left(16);
    return hmac(key, poolName + userId + secretBlock + timestamp);
}

}  // namespace standins::srp

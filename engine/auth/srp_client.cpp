/*
 * Computes the client's half of an SRP password proof with OpenSSL big numbers and libsodium
 * hashes. A client is made around a private value and its public counterpart; the public value
 * goes out first, and the server's reply is then fed to the claim step, which derives a shared
 * secret, a short key from it and a signature over the exchange. The group constants are built
 * once and shared by all clients. Bad server input comes back as an error, while a failed
 * big-number operation aborts the process. Small helpers at the end build the timestamp, client
 * hash and pool name that accompany the exchange.
 */
#include "engine/auth/srp_client.h"

#include <openssl/bn.h>
#include <sodium.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "common/random.h"
#include "common/sodium_init.h"
#include "platform/core/base64.h"

namespace engine {

namespace {

struct BignumFree {
    void operator()(BIGNUM* n) const { BN_clear_free(n); }
};
using Bignum = std::unique_ptr<BIGNUM, BignumFree>;

struct ContextFree {
    void operator()(BN_CTX* c) const { BN_CTX_free(c); }
};
using Context = std::unique_ptr<BN_CTX, ContextFree>;

// Bytes that wipe themselves.
struct SecretBytes {
    // Copying is deleted so that the one destructor wipes the one buffer this object owns.
    shared::Bytes bytes;
    SecretBytes() = default;
    explicit SecretBytes(shared::Bytes b) : bytes(std::move(b)) {}
    SecretBytes(const SecretBytes&) = delete;
    SecretBytes& operator=(const SecretBytes&) = delete;
    ~SecretBytes() { shared::secureZero(bytes.data(), bytes.size()); }
};

// Out of memory inside OpenSSL is not something this code can answer.
Bignum newBignum() {
    Bignum n(BN_new());
    if (!n) std::abort();
    return n;
}

// The shortest big-endian bytes of n, with a zero byte in front when the top bit is set; 0 is
// one zero byte.
shared::Bytes padded(const BIGNUM* n) {
    // The buffer starts one byte longer than n, and that leading zero is erased when it isn't
    // needed: 0x7f gives 7f, 0x80 gives 00 80. For 0 the size is 0, so the single zero byte stays
    // and bytes[1] is not read.
    const int size = BN_num_bytes(n);
    shared::Bytes bytes(static_cast<std::size_t>(size) + 1, 0);
    BN_bn2bin(n, bytes.data() + 1);
    if (size > 0 && (bytes[1] & 0x80) == 0) bytes.erase(bytes.begin());
    return bytes;
}

shared::Bytes sha256(const shared::Bytes& data) {
    shared::Bytes digest(crypto_hash_sha256_BYTES);
    crypto_hash_sha256(digest.data(), data.data(), data.size());
    return digest;
}

// Uses the init, update and final calls because they take a key of any length. The keys here vary:
// u in padded form, the 32-byte PRK, the 16-byte claim key and a client secret of arbitrary
// length.
shared::Bytes hmacSha256(const std::uint8_t* key, std::size_t keySize, const shared::Bytes& message) {
    crypto_auth_hmacsha256_state state;
    crypto_auth_hmacsha256_init(&state, key, keySize);
    crypto_auth_hmacsha256_update(&state, message.data(), message.size());
    shared::Bytes mac(crypto_auth_hmacsha256_BYTES);
    crypto_auth_hmacsha256_final(&state, mac.data());
    sodium_memzero(&state, sizeof state);
    return mac;
}

shared::Bytes hmacSha256(const shared::Bytes& key, const shared::Bytes& message) {
    return hmacSha256(key.data(), key.size(), message);
}

void append(shared::Bytes& to, const shared::Bytes& bytes) { to.insert(to.end(), bytes.begin(), bytes.end()); }
void append(shared::Bytes& to, std::string_view text) { to.insert(to.end(), text.begin(), text.end()); }

Bignum fromBytes(const shared::Bytes& bytes) {
    Bignum n(BN_bin2bn(bytes.data(), static_cast<int>(bytes.size()), nullptr));
    if (!n) std::abort();
    return n;
}

// Hexadecimal text of either case, at least one digit, nothing else.
Bignum fromHex(std::string_view hex) {
    if (hex.empty()) return nullptr;
    // BN_hex2bn would accept a leading minus sign and stop quietly at the first character that is
    // no digit, so every character is checked beforehand.
    for (char c : hex) {
        if (!std::isxdigit(static_cast<unsigned char>(c))) return nullptr;
    }
    BIGNUM* raw = nullptr;
    const std::string text(hex);
    // The call returns how many digits it consumed; any other count than the full length means the
    // conversion failed.
    if (BN_hex2bn(&raw, text.c_str()) != static_cast<int>(text.size())) {
        BN_clear_free(raw);
        return nullptr;
    }
    return Bignum(raw);
}

std::string toHex(const BIGNUM* n) {
    char* raw = BN_bn2hex(n);
    if (!raw) std::abort();
    std::string text(raw);
    // The text may spell out x or S, so OpenSSL's buffer is cleared along with its terminating
    // zero before it is freed.
    OPENSSL_clear_free(raw, text.size() + 1);
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // BN_bn2hex writes whole bytes, so 10 comes out as "0A" and becomes "a" here. A value of 0 has
    // no other digit and stays "0".
    const std::size_t first = text.find_first_not_of('0');
    text = first == std::string::npos ? std::string("0") : text.substr(first);
    return text;
}

// The group: N of RFC 5054's 3072-bit group (also RFC 3526's), g = 2, k = H(N | g).
// Built once; read-only afterwards, so threads share it.
struct Group {
    Bignum N;
    Bignum g;
    Bignum k;
};

const Group& group() {
    // Initialization of a function-local static is thread-safe, so the first callers may race here
    // without a lock.
    static const Group instance = [] {
        Group built;
        built.N.reset(BN_get_rfc3526_prime_3072(nullptr));
        if (!built.N) std::abort();
        built.g = newBignum();
        BN_set_word(built.g.get(), 2);
        // N fills 384 bytes with its top bit set, so it is hashed as 385 bytes, followed by the
        // single byte 02 for g.
        shared::Bytes kInput = padded(built.N.get());
        append(kInput, padded(built.g.get()));
        built.k = fromBytes(sha256(kInput));
        return built;
    }();
    return instance;
}

Context newContext() {
    // Temporaries come from OpenSSL's secure heap if the process has set one up, else from the
    // ordinary heap. A context must not be shared between threads, so each computation makes its
    // own.
    Context ctx(BN_CTX_secure_new());
    if (!ctx) std::abort();
    return ctx;
}

}  // namespace

const char* srpErrorDescription(SrpError error) {
    switch (error) {
        case SrpError::malformedSalt:
            return "SALT is not hexadecimal";
        case SrpError::malformedServerValue:
            return "SRP_B is not hexadecimal";
        case SrpError::serverValueZero:
            return "SRP_B is zero modulo N";
        case SrpError::scramblerZero:
            return "the scrambling parameter u is zero";
        case SrpError::malformedSecretBlock:
            return "SECRET_BLOCK is not Base64";
    }
    // Reached only by a value outside the enumeration; the switch has no default, so compilers can
    // warn when a new enumerator lacks a case.
    return "SRP failure";
}

struct SrpClient::Values {
    Bignum a;
    Bignum A;
};

SrpClient::SrpClient(std::unique_ptr<Values> values) : values_(std::move(values)) {}
// The moves and the destructor are defaulted here because unique_ptr needs the complete Values
// type to delete it. A moved-from client holds no values and may only be destroyed or assigned to.
SrpClient::SrpClient(SrpClient&&) noexcept = default;
SrpClient& SrpClient::operator=(SrpClient&&) noexcept = default;
SrpClient::~SrpClient() = default;

// Declaring this destructor leaves Claim without a move constructor, so handing a claim on copies
// it, and each copy wipes its own buffers. The signature is left out because it is sent anyway.
SrpClient::Claim::~Claim() {
    for (std::string* text : {&u, &x, &S}) shared::secureZero(text->data(), text->size());
    shared::secureZero(key.data(), key.size());
}

SrpClient SrpClient::make() {
    shared::ensureSodium();
    SecretBytes a(shared::Bytes(128));
    shared::randomBytes(a.bytes.data(), a.bytes.size());
    return withPrivateValue(a.bytes);
}

SrpClient SrpClient::withPrivateValue(const shared::Bytes& aBytes) {
    const Group& grp = group();
    auto values = std::make_unique<Values>();
    values->a = fromBytes(aBytes);
    // Must be set before the exponentiation: the flag makes BN_mod_exp take its constant-time
    // path, so timing doesn't depend on a.
    BN_set_flags(values->a.get(), BN_FLG_CONSTTIME);
    values->A = newBignum();
    Context ctx = newContext();
    if (!BN_mod_exp(values->A.get(), grp.g.get(), values->a.get(), grp.N.get(), ctx.get())) std::abort();
    return SrpClient(std::move(values));
}

std::string SrpClient::publicValueHex() const { return toHex(values_->A.get()); }

platform::Expected<SrpClient::Claim, SrpError> SrpClient::claim(std::string_view poolName, std::string_view userIdForSrp,
                                                                std::string_view password, std::string_view saltHex,
                                                                std::string_view serverValueHex, std::string_view secretBlock,
                                                                std::string_view timestamp) const {
    using Result = platform::Expected<Claim, SrpError>;
    shared::ensureSodium();
    const Group& grp = group();
    Context ctx = newContext();

    // All three texts are decoded before the password is touched. With several malformed, the
    // server value is reported first, then the salt, then the secret block.
    Bignum B = fromHex(serverValueHex);
    if (!B) return Result::failure(SrpError::malformedServerValue);
    Bignum salt = fromHex(saltHex);
    if (!salt) return Result::failure(SrpError::malformedSalt);
    auto secretBlockBytes = platform::base64Decode(secretBlock);
    if (!secretBlockBytes) return Result::failure(SrpError::malformedSecretBlock);

    // The residue serves this test only; u is hashed from B as received. Reduction matters because
    // B = N is not zero itself but is zero modulo N.
    Bignum reduced = newBignum();
    if (!BN_nnmod(reduced.get(), B.get(), grp.N.get(), ctx.get())) std::abort();
    if (BN_is_zero(reduced.get())) return Result::failure(SrpError::serverValueZero);

    shared::Bytes uInput = padded(values_->A.get());
    append(uInput, padded(B.get()));
    Bignum u = fromBytes(sha256(uInput));
    // With u = 0 the term u x would vanish from the exponent.
    if (BN_is_zero(u.get())) return Result::failure(SrpError::scramblerZero);

    // Pool name and user id are joined without a separator: "AbC123", "ann" and "pw" hash as
    // "AbC123ann:pw". The salt goes through its number, so leading zeros in its text don't count:
    // "007f" enters as the byte 7f.
    SecretBytes identity;
    append(identity.bytes, poolName);
    append(identity.bytes, userIdForSrp);
    append(identity.bytes, std::string_view(":"));
    append(identity.bytes, password);
    SecretBytes xInput(padded(salt.get()));
    append(xInput.bytes, sha256(identity.bytes));
    SecretBytes xBytes(sha256(xInput.bytes));
    Bignum x = fromBytes(xBytes.bytes);
    BN_set_flags(x.get(), BN_FLG_CONSTTIME);

    // S = (B - k g^x)^(a + u x) mod N, with B - k g^x taken as its residue in [0, N).
    Bignum gx = newBignum(), kgx = newBignum(), base = newBignum(), ux = newBignum(), exponent = newBignum();
    Bignum S = newBignum();
    // The flag belongs to a number and does not pass through arithmetic, so the sum needs its own
    // although a and x already have it.
    BN_set_flags(exponent.get(), BN_FLG_CONSTTIME);
    // BN_mod_sub keeps the base non-negative: with N = 23, B = 5 and k g^x = 9 it gives 19, not
    // -4. The exponent is built with plain BN_mul and BN_add, since reducing it modulo N would
    // change S.
    if (!BN_mod_exp(gx.get(), grp.g.get(), x.get(), grp.N.get(), ctx.get()) ||
        !BN_mod_mul(kgx.get(), grp.k.get(), gx.get(), grp.N.get(), ctx.get()) ||
        !BN_mod_sub(base.get(), B.get(), kgx.get(), grp.N.get(), ctx.get()) || !BN_mul(ux.get(), u.get(), x.get(), ctx.get()) ||
        !BN_add(exponent.get(), values_->a.get(), ux.get()) ||
        !BN_mod_exp(S.get(), base.get(), exponent.get(), grp.N.get(), ctx.get())) {
        std::abort();
    }

    // HKDF-SHA256 (RFC 5869) for one block: PRK = HMAC(salt = u, S), T(1) = HMAC(PRK, info | 0x01).
    SecretBytes prk(hmacSha256(padded(u.get()), SecretBytes(padded(S.get())).bytes));
    shared::Bytes info;
    append(info, std::string_view("Caldera Derived Key"));
    info.push_back(0x01);
    SecretBytes block(hmacSha256(prk.bytes, info));

    Claim result;
    // One HMAC block is 32 bytes, enough for the 16 taken here, so no second HKDF block is needed.
    result.key.assign(block.bytes.begin(), block.bytes.begin() + 16);
    // The server recomputes this over the same bytes, so order matters, the secret block goes in
    // decoded, and the timestamp must match the text sent character for character.
    shared::Bytes message;
    append(message, poolName);
    append(message, userIdForSrp);
    message.insert(message.end(), secretBlockBytes->begin(), secretBlockBytes->end());
    append(message, timestamp);
    const shared::Bytes signature = hmacSha256(result.key, message);
    result.signature = platform::base64Encode(
                           QByteArray(reinterpret_cast<const char*>(signature.data()), static_cast<qsizetype>(signature.size())))
                           .toStdString();
    result.u = toHex(u.get());
    result.x = toHex(x.get());
    result.S = toHex(S.get());
    return result;
}

std::string srpTimestamp(std::chrono::system_clock::time_point time) {
    // Fixed tables instead of strftime, whose day and month names follow the locale.
    static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[64];
    // tm_mon counts from 0, which fits the table index, and tm_year from 1900, so 124 prints as
    // 2024. Fractions of a second were dropped by the conversion to time_t.
    std::snprintf(text, sizeof text, "%s %s %d %02d:%02d:%02d UTC %d", kDays[utc.tm_wday], kMonths[utc.tm_mon], utc.tm_mday,
                  utc.tm_hour, utc.tm_min, utc.tm_sec, utc.tm_year + 1900);
    return text;
}

std::string userPoolSecretHash(std::string_view userName, std::string_view clientId, std::string_view clientSecret) {
    shared::ensureSodium();
    // User name first, then client id, with nothing between them; the client secret is the key and
    // not part of the message.
    shared::Bytes message;
    append(message, userName);
    append(message, clientId);
    const shared::Bytes mac =
        hmacSha256(reinterpret_cast<const std::uint8_t*>(clientSecret.data()), clientSecret.size(), message);
    return platform::base64Encode(QByteArray(reinterpret_cast<const char*>(mac.data()), static_cast<qsizetype>(mac.size())))
        .toStdString();
}

std::string userPoolName(std::string_view poolId) {
    const std::size_t underscore = poolId.find('_');
    // Only the first underscore splits, so "a_b_c" gives "b_c"; an id ending in its only
    // underscore gives an empty name too.
    return underscore == std::string_view::npos ? std::string() : std::string(poolId.substr(underscore + 1));
}

}  // namespace engine

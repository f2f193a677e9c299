#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "common/bytes.h"
#include "platform/core/expected.h"

namespace engine {

// What is wrong with the values of a PASSWORD_VERIFIER challenge.
enum class SrpError {
    malformedSalt,         // SALT is not hexadecimal
    malformedServerValue,  // SRP_B is not hexadecimal
    serverValueZero,       // SRP_B is 0 modulo N: the exchange must stop
    scramblerZero,         // u = H(A | B) is 0: the exchange must stop
    malformedSecretBlock,  // SECRET_BLOCK is not standard Base64
};
const char* srpErrorDescription(SrpError error);

// The client side of the user pool's SRP-6a password verifier, computed as the hosted service
// and its public SDKs do: the RFC 5054 3072-bit group with g = 2 and SHA-256; every integer is
// hashed in its shortest big-endian form, with a zero byte in front when its top bit is set
// (so k = H(N | g), u = H(A | B), x = H(salt | H(pool name | user id | ":" | password)));
// S = (B - k g^x)^(a + u x) mod N; the claim key is the first 16 bytes of HKDF-SHA256 with S
// as input key material, u as salt and the info "Caldera Derived Key"; the claim signature is
// Base64(HMAC-SHA256(key, pool name | user id | secret block bytes | timestamp)).
// A value holds its private exponent a (wiped when released) and answers one challenge or more.
class SrpClient {
public:
    // A fresh private value of 128 random bytes from libsodium. (A = g^a mod N is never 0: N is
    // prime and g is not a multiple of it.)
    static SrpClient make();
    // A given private value (big-endian bytes); for the vector tests.
    static SrpClient withPrivateValue(const shared::Bytes& a);

    SrpClient(SrpClient&&) noexcept;
    SrpClient& operator=(SrpClient&&) noexcept;
    ~SrpClient();

    // A = g^a mod N as lower-case hexadecimal without leading zeros (the form of SRP_A).
    std::string publicValueHex() const;

    // The values of one answer. Every field is secret material except the signature, which is
    // sent; none may be logged. Hexadecimal fields are lower case without leading zeros.
    struct Claim {
        std::string u;
        std::string x;
        std::string S;
        shared::Bytes key;      // 16 bytes
        std::string signature;  // PASSWORD_CLAIM_SIGNATURE
        ~Claim();
    };
    // Answers a PASSWORD_VERIFIER challenge. saltHex and serverValueHex are the challenge's SALT
    // and SRP_B (hexadecimal, either case); secretBlock is its SECRET_BLOCK (Base64), signed as
    // its decoded bytes; timestamp is the TIMESTAMP text sent with the answer (srpTimestamp()).
    platform::Expected<Claim, SrpError> claim(std::string_view poolName, std::string_view userIdForSrp, std::string_view password,
                                              std::string_view saltHex, std::string_view serverValueHex,
                                              std::string_view secretBlock, std::string_view timestamp) const;

private:
    struct Values;  // a and A as OpenSSL big numbers
    explicit SrpClient(std::unique_ptr<Values> values);
    std::unique_ptr<Values> values_;
};

// The TIMESTAMP of a PASSWORD_VERIFIER answer: "EEE MMM d HH:mm:ss UTC yyyy" in UTC with English
// day and month names whatever the locale, the day of the month without a leading zero
// ("Tue Jan 2 03:04:05 UTC 2024").
std::string srpTimestamp(std::chrono::system_clock::time_point time);

// SECRET_HASH / SecretHash: Base64 of HMAC-SHA256 of (user name + client id) under the client
// secret.
std::string userPoolSecretHash(std::string_view userName, std::string_view clientId, std::string_view clientSecret);

// The pool name that enters x and the claim signature: the part of the pool id after the first
// "_" ("us-east-1_AbC123" -> "AbC123"); empty when the id has no "_".
std::string userPoolName(std::string_view poolId);

}  // namespace engine

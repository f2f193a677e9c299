/*
 * Holds the three key fields, converts them to and from JSON, and overwrites the secret ones
 * before their memory is given up. Decoding goes from text to a JSON tree to byte vectors, and the
 * secrets are wiped at the intermediate stages that this code owns. Neither construction nor
 * decoding checks the field lengths, so hasUsableLengths() has to be asked before the key is used
 * for cryptography.
 */
#include "engine/crypto/encryption_client_key.h"

#include <sodium.h>

#include <nlohmann/json.hpp>

#include "common/json.h"

namespace engine {

namespace {

constexpr std::string_view kPublicKeyMember = "masterPublicKey";
constexpr std::string_view kPrivateKeyMember = "masterPrivateKey";
constexpr std::string_view kMacSecretMember = "macSecret";

// The zeroing must precede clear(), which only sets the size to zero: the old bytes would stay in
// the buffer, and there would be no length left to wipe.
void wipeBytes(shared::Bytes& bytes) {
    shared::secureZero(bytes.data(), bytes.size());
    bytes.clear();
}

// A JSON tree holds the key bytes as numbers; overwrite them before it is freed.
template <typename Json>
void wipeNumbers(Json& json) {
    // A template because encoding uses ordered_json and decoding uses plain json. The public key
    // is left as it is, since it is no secret.
    if (!json.is_object()) return;
    for (auto name : {kPrivateKeyMember, kMacSecretMember}) {
        auto it = json.find(std::string(name));
        if (it != json.end() && it->is_array()) {
            for (auto& element : *it) element = 0;
        }
    }
}

// sodium_memcmp takes a single length, so the sizes are compared first. Two empty vectors count as
// equal without passing on their data pointers, which may be null.
bool equalBytes(const shared::Bytes& a, const shared::Bytes& b) {
    if (a.size() != b.size()) return false;
    return a.empty() || sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

// One bad element rejects the whole array: 255 is accepted, while 256, -1 and 1.0 are not. An
// empty array is valid and gives an empty vector, not nullopt.
std::optional<shared::Bytes> byteArray(const nlohmann::json& object, std::string_view name) {
    auto it = object.find(name);
    if (it == object.end() || !it->is_array()) return std::nullopt;
    shared::Bytes out;
    out.reserve(it->size());
    for (const auto& element : *it) {
        // The parser stores non-negative integers as unsigned and negative ones as signed. The
        // signed branch also accepts small positive values in a tree that was built in code from
        // signed integers.
        if (element.is_number_unsigned()) {
            auto v = element.get<std::uint64_t>();
            if (v > 255) return std::nullopt;
            out.push_back(static_cast<std::uint8_t>(v));
        } else if (element.is_number_integer()) {
            auto v = element.get<std::int64_t>();
            if (v < 0 || v > 255) return std::nullopt;
            out.push_back(static_cast<std::uint8_t>(v));
        } else {
            return std::nullopt;
        }
    }
    return out;
}

}  // namespace

EncryptionClientKey::EncryptionClientKey(shared::Bytes masterPublicKey, shared::Bytes masterPrivateKey, shared::Bytes macSecret)
    : masterPublicKey_(std::move(masterPublicKey)), masterPrivateKey_(std::move(masterPrivateKey)), macSecret_(std::move(macSecret)) {}

EncryptionClientKey::EncryptionClientKey(const EncryptionClientKey& other) = default;

EncryptionClientKey::EncryptionClientKey(EncryptionClientKey&& other) noexcept
    : masterPublicKey_(std::move(other.masterPublicKey_)),
      masterPrivateKey_(std::move(other.masterPrivateKey_)),
      macSecret_(std::move(other.macSecret_)) {
    // A moved-from key is left with three empty fields, so hasUsableLengths() is false for it.
    other.masterPublicKey_.clear();
    other.masterPrivateKey_.clear();
    other.macSecret_.clear();
}

EncryptionClientKey& EncryptionClientKey::operator=(const EncryptionClientKey& other) {
    if (this != &other) {
        // Wiped first because assignment may free or reuse the old buffers with the previous
        // secrets still in them. The self-assignment test protects the key here, as wiping would
        // otherwise erase the source too.
        wipe();
        masterPublicKey_ = other.masterPublicKey_;
        masterPrivateKey_ = other.masterPrivateKey_;
        macSecret_ = other.macSecret_;
    }
    return *this;
}

EncryptionClientKey& EncryptionClientKey::operator=(EncryptionClientKey&& other) noexcept {
    if (this != &other) {
        wipe();
        masterPublicKey_ = std::move(other.masterPublicKey_);
        masterPrivateKey_ = std::move(other.masterPrivateKey_);
        macSecret_ = std::move(other.macSecret_);
        other.masterPublicKey_.clear();
        other.masterPrivateKey_.clear();
        other.macSecret_.clear();
    }
    return *this;
}

EncryptionClientKey::~EncryptionClientKey() { wipe(); }

void EncryptionClientKey::wipe() {
    wipeBytes(masterPrivateKey_);
    wipeBytes(macSecret_);
    masterPublicKey_.clear();
}

bool EncryptionClientKey::hasUsableLengths() const {
    return masterPublicKey_.size() == kPublicKeyLength && masterPrivateKey_.size() == kPrivateKeyLength &&
           macSecret_.size() == kMacSecretLength;
}

bool EncryptionClientKey::operator==(const EncryptionClientKey& other) const {
    // Evaluate all three so the time taken does not depend on which field differs.
    bool pub = equalBytes(masterPublicKey_, other.masterPublicKey_);
    bool priv = equalBytes(masterPrivateKey_, other.masterPrivateKey_);
    bool mac = equalBytes(macSecret_, other.macSecret_);
    return pub & priv & mac;
}

std::string EncryptionClientKey::jsonString() const {
    // Insertion order, so the members are written in the order the keychain item has always had.
    nlohmann::ordered_json json;
    // Each vector becomes an array of numbers, so the bytes 1 and 255 are written as [1,255].
    json[std::string(kPublicKeyMember)] = masterPublicKey_;
    json[std::string(kPrivateKeyMember)] = masterPrivateKey_;
    json[std::string(kMacSecretMember)] = macSecret_;
    std::string text = json.dump();
    // The text is a separate copy, so zeroing the tree does not alter it; it still carries the
    // secrets.
    wipeNumbers(json);
    return text;
}

// All or nothing: a missing or malformed member yields no key. The caller's tree is const here and
// keeps its secret numbers, so wiping it is left to the caller.
std::optional<EncryptionClientKey> EncryptionClientKey::fromJSON(const nlohmann::json& json) {
    if (!json.is_object()) return std::nullopt;
    auto publicKey = byteArray(json, kPublicKeyMember);
    auto privateKey = byteArray(json, kPrivateKeyMember);
    auto macSecret = byteArray(json, kMacSecretMember);
    std::optional<EncryptionClientKey> key;
    if (publicKey && privateKey && macSecret) key.emplace(std::move(*publicKey), std::move(*privateKey), std::move(*macSecret));
    // These matter when another member failed to decode and no key took over the bytes. After a
    // successful move the vectors are already empty.
    if (privateKey) wipeBytes(*privateKey);
    if (macSecret) wipeBytes(*macSecret);
    return key;
}

std::optional<EncryptionClientKey> EncryptionClientKey::fromJSONText(std::string_view text) {
    auto json = shared::parseJSON(text);
    if (!json) return std::nullopt;
    auto key = fromJSON(*json);
    // Must follow the decoding, which would otherwise read zeros for both secrets.
    wipeNumbers(*json);
    return key;
}

}  // namespace engine

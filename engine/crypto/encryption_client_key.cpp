#include "engine/crypto/encryption_client_key.h"

#include <sodium.h>

#include <nlohmann/json.hpp>

#include "common/json.h"

namespace engine {

namespace {

constexpr std::string_view kPublicKeyMember = "masterPublicKey";
constexpr std::string_view kPrivateKeyMember = "masterPrivateKey";
constexpr std::string_view kMacSecretMember = "macSecret";

void wipeBytes(shared::Bytes& bytes) {
    shared::secureZero(bytes.data(), bytes.size());
    bytes.clear();
}

bool equalBytes(const shared::Bytes& a, const shared::Bytes& b) {
    if (a.size() != b.size()) return false;
    return a.empty() || sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

void appendArray(std::string& out, std::string_view name, const shared::Bytes& bytes) {
    out.push_back('"');
    out.append(name);
    out.append("\":[");
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i) out.push_back(',');
        unsigned v = bytes[i];
        if (v >= 100) out.push_back(static_cast<char>('0' + v / 100));
        if (v >= 10) out.push_back(static_cast<char>('0' + (v / 10) % 10));
        out.push_back(static_cast<char>('0' + v % 10));
    }
    out.push_back(']');
}

std::optional<shared::Bytes> byteArray(const nlohmann::json& object, std::string_view name) {
    auto it = object.find(name);
    if (it == object.end() || !it->is_array()) return std::nullopt;
    shared::Bytes out;
    out.reserve(it->size());
    for (const auto& element : *it) {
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

// Reads the common shape of the keychain text without building a JSON tree: one object whose
// only members are the three byte arrays, written with plain decimal integers. Anything else
// (other members, escapes, duplicate members, reals, signs, leading zeros) is left to the full
// JSON parser, so this path never accepts a text the full parser would refuse.
class FastKeyParser {
public:
    explicit FastKeyParser(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

    bool parse(shared::Bytes& publicKey, shared::Bytes& privateKey, shared::Bytes& macSecret) {
        bool seenPublic = false, seenPrivate = false, seenMac = false;
        skipSpace();
        if (!consume('{')) return false;
        skipSpace();
        if (consume('}')) return false;  // no members: not the key form
        for (;;) {
            std::string_view name;
            if (!readName(name)) return false;
            skipSpace();
            if (!consume(':')) return false;
            skipSpace();
            shared::Bytes* target = nullptr;
            bool* seen = nullptr;
            if (name == kPublicKeyMember) {
                target = &publicKey, seen = &seenPublic;
            } else if (name == kPrivateKeyMember) {
                target = &privateKey, seen = &seenPrivate;
            } else if (name == kMacSecretMember) {
                target = &macSecret, seen = &seenMac;
            } else {
                return false;
            }
            if (*seen) return false;
            *seen = true;
            if (!readByteArray(*target)) return false;
            skipSpace();
            if (consume(',')) {
                skipSpace();
                continue;
            }
            if (!consume('}')) return false;
            break;
        }
        skipSpace();
        return p_ == end_ && seenPublic && seenPrivate && seenMac;
    }

private:
    void skipSpace() {
        while (p_ < end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r')) ++p_;
    }
    bool consume(char c) {
        if (p_ < end_ && *p_ == c) {
            ++p_;
            return true;
        }
        return false;
    }
    bool readName(std::string_view& name) {
        if (!consume('"')) return false;
        const char* start = p_;
        while (p_ < end_ && *p_ != '"') {
            auto c = static_cast<unsigned char>(*p_);
            if (c == '\\' || c < 0x20 || c >= 0x80) return false;
            ++p_;
        }
        if (p_ == end_) return false;
        name = std::string_view(start, static_cast<std::size_t>(p_ - start));
        ++p_;
        return true;
    }
    bool readByteArray(shared::Bytes& out) {
        if (!consume('[')) return false;
        out.clear();
        out.reserve(32);
        skipSpace();
        if (consume(']')) return true;
        for (;;) {
            if (p_ == end_ || *p_ < '0' || *p_ > '9') return false;
            unsigned value = 0;
            int digits = 0;
            if (*p_ == '0') {
                ++p_;
                digits = 1;
            } else {
                while (p_ < end_ && *p_ >= '0' && *p_ <= '9') {
                    if (++digits > 3) return false;
                    value = value * 10 + static_cast<unsigned>(*p_ - '0');
                    ++p_;
                }
            }
            if (value > 255) return false;
            if (p_ < end_ && (*p_ == '.' || *p_ == 'e' || *p_ == 'E' || (*p_ >= '0' && *p_ <= '9'))) return false;
            out.push_back(static_cast<std::uint8_t>(value));
            skipSpace();
            if (consume(',')) {
                skipSpace();
                continue;
            }
            return consume(']');
        }
    }

    const char* p_;
    const char* end_;
};

}  // namespace

EncryptionClientKey::EncryptionClientKey(shared::Bytes masterPublicKey, shared::Bytes masterPrivateKey, shared::Bytes macSecret)
    : masterPublicKey_(std::move(masterPublicKey)), masterPrivateKey_(std::move(masterPrivateKey)), macSecret_(std::move(macSecret)) {}

EncryptionClientKey::EncryptionClientKey(const EncryptionClientKey& other) = default;

EncryptionClientKey::EncryptionClientKey(EncryptionClientKey&& other) noexcept
    : masterPublicKey_(std::move(other.masterPublicKey_)),
      masterPrivateKey_(std::move(other.masterPrivateKey_)),
      macSecret_(std::move(other.macSecret_)) {
    other.masterPublicKey_.clear();
    other.masterPrivateKey_.clear();
    other.macSecret_.clear();
}

EncryptionClientKey& EncryptionClientKey::operator=(const EncryptionClientKey& other) {
    if (this != &other) {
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
    std::string out;
    out.reserve(64 + 4 * (masterPublicKey_.size() + masterPrivateKey_.size() + macSecret_.size()));
    out.push_back('{');
    appendArray(out, kPublicKeyMember, masterPublicKey_);
    out.push_back(',');
    appendArray(out, kPrivateKeyMember, masterPrivateKey_);
    out.push_back(',');
    appendArray(out, kMacSecretMember, macSecret_);
    out.push_back('}');
    return out;
}

std::optional<EncryptionClientKey> EncryptionClientKey::fromJSON(const nlohmann::json& json) {
    if (!json.is_object()) return std::nullopt;
    auto publicKey = byteArray(json, kPublicKeyMember);
    auto privateKey = byteArray(json, kPrivateKeyMember);
    auto macSecret = byteArray(json, kMacSecretMember);
    std::optional<EncryptionClientKey> key;
    if (publicKey && privateKey && macSecret) key.emplace(std::move(*publicKey), std::move(*privateKey), std::move(*macSecret));
    if (privateKey) wipeBytes(*privateKey);
    if (macSecret) wipeBytes(*macSecret);
    return key;
}

std::optional<EncryptionClientKey> EncryptionClientKey::fromJSONText(std::string_view text) {
    {
        shared::Bytes publicKey, privateKey, macSecret;
        if (FastKeyParser(text).parse(publicKey, privateKey, macSecret)) {
            return EncryptionClientKey(std::move(publicKey), std::move(privateKey), std::move(macSecret));
        }
        wipeBytes(privateKey);
        wipeBytes(macSecret);
    }
    auto json = shared::parseJSON(text);
    if (!json) return std::nullopt;
    auto key = fromJSON(*json);
    // The parsed tree holds the key bytes as numbers; overwrite them before it is freed.
    if (json->is_object()) {
        for (auto name : {kPrivateKeyMember, kMacSecretMember}) {
            auto it = json->find(name);
            if (it != json->end() && it->is_array()) {
                for (auto& element : *it) element = 0;
            }
        }
    }
    return key;
}

}  // namespace engine

/*
 * Converts the wrapped key and the profile from JSON, and the key back to JSON for upload.
 * Decoding is all or nothing: required members are read into local optionals first, one combined
 * check rejects the record if any of them is unusable, and only then are the values moved into the
 * object. Profile::fromJSON hands its nested key object to AuthenticationEncryptionKey::fromJSON.
 * The account_json helpers carry the shared decoding rules, and the REST client's response
 * envelope uses them as well.
 */
#include "engine/networking/account/authentication_records.h"

#include "platform/core/base64.h"

namespace engine {

namespace account_json {

std::optional<shared::Bytes> requiredBytes(const nlohmann::json& object, const char* key) {
    // A missing member, a non-string and text that does not decode all end as nullopt, so the
    // caller cannot tell these cases apart.
    auto text = shared::jsonString(object, key);
    if (!text) return std::nullopt;
    auto decoded = platform::base64Decode(*text);
    if (!decoded) return std::nullopt;
    return shared::Bytes(decoded->begin(), decoded->end());
}

std::optional<std::optional<std::string>> optionalString(const nlohmann::json& object, const char* key) {
    auto it = object.find(key);
    // The two levels keep "absent" apart from "wrong type". For the key "vpn_login", {} and
    // {"vpn_login":null} give a filled outer optional with an empty inner one, {"vpn_login":"a"}
    // gives "a", and {"vpn_login":5} gives an empty outer one.
    if (it == object.end() || it->is_null()) return std::optional<std::string>();
    if (!it->is_string()) return std::nullopt;
    return std::optional<std::string>(it->get<std::string>());
}

}  // namespace account_json

namespace {

std::string base64(const shared::Bytes& bytes) {
    // The size is passed explicitly because the bytes may contain zeros; without it QByteArray
    // would stop at the first one.
    return platform::base64Encode(QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size())))
        .toStdString();
}

}  // namespace

AuthenticationEncryptionKey::AuthenticationEncryptionKey(shared::Bytes encryptedMasterPrivateKey, shared::Bytes masterPublicKey,
                                                         shared::Bytes masterNonce, shared::Bytes encryptedMacSecret,
                                                         shared::Bytes macNonce, std::uint64_t kdfOpsLimit,
                                                         std::uint64_t kdfMemLimit)
    : encryptedMasterPrivateKey_(std::move(encryptedMasterPrivateKey)),
      masterPublicKey_(std::move(masterPublicKey)),
      masterNonce_(std::move(masterNonce)),
      encryptedMacSecret_(std::move(encryptedMacSecret)),
      macNonce_(std::move(macNonce)),
      kdfOpsLimit_(kdfOpsLimit),
      kdfMemLimit_(kdfMemLimit) {}

std::optional<AuthenticationEncryptionKey> AuthenticationEncryptionKey::fromJSON(const nlohmann::json& json) {
    using K = CodingKeys;
    if (!json.is_object()) return std::nullopt;
    auto encryptedMasterPrivateKey = account_json::requiredBytes(json, K::encryptedMasterPrivateKey);
    auto masterPublicKey = account_json::requiredBytes(json, K::masterPublicKey);
    auto masterNonce = account_json::requiredBytes(json, K::masterNonce);
    auto encryptedMacSecret = account_json::requiredBytes(json, K::encryptedMacSecret);
    auto macNonce = account_json::requiredBytes(json, K::macNonce);
    auto opsLimit = shared::jsonUInt(json, K::kdfOpsLimit);
    auto memLimit = shared::jsonUInt(json, K::kdfMemLimit);
    if (!encryptedMasterPrivateKey || !masterPublicKey || !masterNonce || !encryptedMacSecret || !macNonce || !opsLimit ||
        !memLimit) {
        return std::nullopt;
    }
    AuthenticationEncryptionKey key(std::move(*encryptedMasterPrivateKey), std::move(*masterPublicKey), std::move(*masterNonce),
                                    std::move(*encryptedMacSecret), std::move(*macNonce), *opsLimit, *memLimit);
    // The one lenient member: anything but a string reads as no identifier.
    key.id_ = shared::jsonString(json, K::id);
    return key;
}

shared::JSONDictionary AuthenticationEncryptionKey::jsonDictionary() const {
    using K = CodingKeys;
    shared::JSONDictionary object = {
        {K::encryptedMasterPrivateKey, base64(encryptedMasterPrivateKey_)},
        {K::masterPublicKey, base64(masterPublicKey_)},
        {K::masterNonce, base64(masterNonce_)},
        {K::encryptedMacSecret, base64(encryptedMacSecret_)},
        {K::macNonce, base64(macNonce_)},
        {K::kdfOpsLimit, kdfOpsLimit_},
        {K::kdfMemLimit, kdfMemLimit_},
    };
    // A key built for upload has no id_, so the member is left out instead of being sent as null;
    // a decoded key that had one writes it back.
    if (id_) object[K::id] = *id_;
    return object;
}

bool AuthenticationEncryptionKey::operator==(const AuthenticationEncryptionKey& other) const {
    // Since id_ takes part, a key built for upload is not equal to the same key read back with the
    // identifier the server gave it.
    return id_ == other.id_ && encryptedMasterPrivateKey_ == other.encryptedMasterPrivateKey_ &&
           masterPublicKey_ == other.masterPublicKey_ && masterNonce_ == other.masterNonce_ &&
           encryptedMacSecret_ == other.encryptedMacSecret_ && macNonce_ == other.macNonce_ &&
           kdfOpsLimit_ == other.kdfOpsLimit_ && kdfMemLimit_ == other.kdfMemLimit_;
}

std::optional<Profile> Profile::fromJSON(const nlohmann::json& json) {
    using K = CodingKeys;
    if (!json.is_object()) return std::nullopt;
    Profile profile;
    auto id = shared::jsonString(json, K::id);
    auto memLimit = shared::jsonUInt(json, K::defaultKdfMemLimit);
    auto opsLimit = shared::jsonUInt(json, K::defaultKdfOpsLimit);
    auto trevixLogin = account_json::optionalString(json, K::trevixLogin);
    auto trevixPassword = account_json::optionalString(json, K::trevixPassword);
    auto vpnLogin = account_json::optionalString(json, K::vpnLogin);
    auto vpnPassword = account_json::optionalString(json, K::vpnPassword);
    // For the four credentials this tests the outer optional only: an absent "vpn_login" passes
    // and stays empty in the profile, while a number there rejects the whole profile. The id and
    // the two limits have a single level, so their absence fails the decode.
    if (!id || !memLimit || !opsLimit || !trevixLogin || !trevixPassword || !vpnLogin || !vpnPassword) return std::nullopt;
    // Missing or null leaves encryptionKey_ empty, a decodable object fills it, and anything else
    // fails the profile. A damaged key therefore cannot pass for an account that has none.
    if (auto it = json.find(K::encryptionKey); it != json.end() && !it->is_null()) {
        auto key = AuthenticationEncryptionKey::fromJSON(*it);
        if (!key) return std::nullopt;
        profile.encryptionKey_ = std::move(*key);
    }
    profile.id_ = std::move(*id);
    profile.trevixLogin_ = std::move(*trevixLogin);
    profile.trevixPassword_ = std::move(*trevixPassword);
    profile.vpnLogin_ = std::move(*vpnLogin);
    profile.vpnPassword_ = std::move(*vpnPassword);
    profile.defaultKdfMemLimit_ = *memLimit;
    profile.defaultKdfOpsLimit_ = *opsLimit;
    return profile;
}

}  // namespace engine

#include "engine/secrets/cryptor/secrets_cryptor.h"

#include <string>

#include "common/sodium_init.h"
#include "engine/secrets/cryptor/payload_json.h"
#include "engine/secrets/cryptor/sealed_box.h"
#include "platform/compression/gzip.h"

namespace engine {

namespace {

// Largest content a saved item's gzip payload may inflate to; real content is far smaller, and a
// larger result is treated as not inflatable rather than exhausting memory.
constexpr std::size_t kMaxInflatedContentSize = 16 * 1024 * 1024;

bool parseContent(const shared::Bytes& bytes, ::Secret::ContentType type, google::protobuf::MessageLite& into) {
    switch (type) {
        case ::Secret::CONTENT_TYPE_PROTOBUF:
            return into.ParseFromArray(bytes.data(), static_cast<int>(bytes.size()));
        case ::Secret::CONTENT_TYPE_JSON:
            return parsePayloadJson(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), into);
        default:
            return false;
    }
}

}  // namespace

SecretsCryptor::SecretsCryptor(std::shared_ptr<EncryptionClientKeyStorage> encryptionKeyStorage)
    : encryptionKeyStorage_(std::move(encryptionKeyStorage)) {
    shared::ensureSodium();
}

std::optional<shared::Bytes> SecretsCryptor::encrypt(const google::protobuf::MessageLite& message, ::Secret::ContentEncoding) const {
    auto key = cryptor_detail::loadKey(encryptionKeyStorage_);
    if (!key) return std::nullopt;
    std::string serialized;
    if (!message.SerializeToString(&serialized)) return std::nullopt;
    auto sealed = cryptor_detail::seal(reinterpret_cast<const std::uint8_t*>(serialized.data()), serialized.size(), *key);
    shared::secureZero(serialized.data(), serialized.size());
    return sealed;
}

bool SecretsCryptor::decrypt(const shared::Bytes& data, ::Secret::ContentEncoding encoding, ::Secret::ContentType type,
                             google::protobuf::MessageLite& into) const {
    into.Clear();
    if (type != ::Secret::CONTENT_TYPE_PROTOBUF && type != ::Secret::CONTENT_TYPE_JSON) return false;
    auto key = cryptor_detail::loadKey(encryptionKeyStorage_);
    if (!key) return false;
    auto opened = cryptor_detail::open(data, *key);
    if (!opened) return false;
    cryptor_detail::WipedBytes plain(std::move(*opened));

    bool ok = false;
    // Content marked gzip is inflated when it is a gzip stream; content that is not (as written
    // by clients that never compress) is parsed as it arrived.
    std::optional<shared::Bytes> inflated;
    if (encoding == ::Secret::CONTENT_ENCODING_GZIP) inflated = platform::inflateGzip(plain.bytes().data(), plain.bytes().size(), kMaxInflatedContentSize);
    if (inflated) {
        cryptor_detail::WipedBytes content(std::move(*inflated));
        ok = parseContent(content.bytes(), type, into);
    } else {
        ok = parseContent(plain.bytes(), type, into);
    }
    if (!ok) into.Clear();
    return ok;
}

}  // namespace engine

/*
 * Converts between service items and client records, and makes the ids that new items carry. An
 * item either draws a random id or takes over its record's id, and makeClientRecord() writes that
 * id back, so a round trip keeps the item's identity. The encrypted fields and the MAC pass
 * through as they are; nothing is sealed or checked here.
 */
#include "engine/secrets/service/secrets_service_item.h"

#include <array>

#include "common/random.h"

namespace engine {

SecretsServiceItem::SecretsServiceItem() : id_(newId()) {}

SecretsServiceItem::SecretsServiceItem(shared::Bytes encryptedData, shared::Bytes encryptedMetadata, shared::Bytes mac,
                                       Type type, ContentType contentType, ContentEncoding contentEncoding)
    : encryptedData(std::move(encryptedData)),
      encryptedMetadata(std::move(encryptedMetadata)),
      mac(std::move(mac)),
      type(type),
      contentType(contentType),
      contentEncoding(contentEncoding),
      id_(newId()) {}

// The WithId tag selects the constructor that draws no new id; the given one is taken without a
// check of its form.
SecretsServiceItem::SecretsServiceItem(WithId, std::string id) : id_(std::move(id)) {}

SecretsServiceItem SecretsServiceItem::fromClientRecord(const SecretClientRecord& record) {
    SecretsServiceItem item(WithId{}, record.id);
    item.encryptedData = record.encryptedData;
    item.encryptedMetadata = record.encryptedMetadata;
    item.mac = record.mac;
    item.type = record.type();
    item.contentType = record.contentType();
    item.contentEncoding = record.contentEncoding();
    return item;
}

// The id is copied, so the caller's record still has it afterwards, while its three byte fields
// are left moved-from.
SecretsServiceItem SecretsServiceItem::fromClientRecord(SecretClientRecord&& record) {
    SecretsServiceItem item(WithId{}, record.id);
    item.encryptedData = std::move(record.encryptedData);
    item.encryptedMetadata = std::move(record.encryptedMetadata);
    item.mac = std::move(record.mac);
    item.type = record.type();
    item.contentType = record.contentType();
    item.contentEncoding = record.contentEncoding();
    return item;
}

SecretClientRecord SecretsServiceItem::makeClientRecord() const {
    SecretClientRecord record;
    record.id = id_;
    record.encryptedData = encryptedData;
    record.encryptedMetadata = encryptedMetadata;
    record.mac = mac;
    record.setType(type);
    record.setContentType(contentType);
    record.setContentEncoding(contentEncoding);
    return record;
}

std::string SecretsServiceItem::newId() {
    std::array<std::uint8_t, 16> bytes{};
    shared::randomBytes(bytes.data(), bytes.size());
    // Keeps the low four bits and sets the high ones to 4: 0xb7 becomes 0x47, so the third group
    // of the text starts with 4.
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0f) | 0x40);  // version 4
    // Fixes the top two bits to 10: 0xff becomes 0xbf, so the fourth group starts with 8, 9, a or
    // b.
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3f) | 0x80);  // RFC 4122 variant
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    text.reserve(36);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Dashes before bytes 4, 6, 8 and 10 give groups of 8-4-4-4-12 digits: 32 digits and 4
        // dashes fill the 36 reserved.
        if (i == 4 || i == 6 || i == 8 || i == 10) text.push_back('-');
        text.push_back(kHex[bytes[i] >> 4]);
        text.push_back(kHex[bytes[i] & 0x0f]);
    }
    return text;
}

// The id counts too, so equal content under two ids compares as different.
bool SecretsServiceItem::sameFields(const SecretsServiceItem& other) const {
    return id_ == other.id_ && encryptedData == other.encryptedData && encryptedMetadata == other.encryptedMetadata &&
           mac == other.mac && type == other.type && contentType == other.contentType &&
           contentEncoding == other.contentEncoding;
}

}  // namespace engine

/*
 * Seals, opens and authenticates secrets with two cryptors that share one key storage: one handles
 * whole records, carried as a Secret message, the other handles single payload messages read back
 * as protobuf or JSON. The free helpers call libsodium and zlib directly, so boxes and compressed
 * input can be made and opened without the code under test. The fixture saves a fresh key before
 * each test, and the cryptors load it at every call, so replacing or removing the stored key
 * changes what they can do from then on. Failures are expected as empty results or false.
 */
#include <gtest/gtest.h>

#include <sodium.h>
#include <zlib.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/crypto/keychain_encryption_client_key_storage.h"
#include "platform/compression/gzip.h"
#include "engine/secrets/cryptor/secret_records_cryptor.h"
#include "engine/secrets/cryptor/secrets_cryptor.h"
#include "engine/secrets/protobuf/secret.pb.h"
#include "engine/secrets/protobuf/secret_email_password.pb.h"
#include "engine/secrets/protobuf/secret_metadata.pb.h"
#include "platform/keychain/keychain.h"

using engine::EncryptionClientKey;
using engine::SecretClientRecord;
using engine::SecretRecordsCryptor;
using engine::SecretsCryptor;
using shared::Bytes;

namespace {

// The two box halves must come from the same crypto_box_keypair call, or nothing sealed to the
// public one could be opened. The MAC secret is independent random data.
EncryptionClientKey newKey() {
    Bytes pub(crypto_box_PUBLICKEYBYTES), priv(crypto_box_SECRETKEYBYTES), mac(crypto_auth_KEYBYTES);
    crypto_box_keypair(pub.data(), priv.data());
    randombytes_buf(mac.data(), mac.size());
    return EncryptionClientKey(pub, priv, mac);
}

Bytes bytesOf(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Needs only the public key. The output is 48 bytes longer than the input: a 32-byte public key
// made for this one box and a 16-byte tag. Tests use it to seal content that the cryptors' own
// encrypt would not produce.
Bytes sealTo(const Bytes& plain, const EncryptionClientKey& key) {
    Bytes sealed(plain.size() + crypto_box_SEALBYTES);
    crypto_box_seal(sealed.data(), plain.data(), plain.size(), key.masterPublicKey().data());
    return sealed;
}

std::optional<Bytes> openWith(const Bytes& sealed, const EncryptionClientKey& key) {
    // Without this check the unsigned subtraction below would wrap round for input shorter than 48
    // bytes.
    if (sealed.size() < crypto_box_SEALBYTES) return std::nullopt;
    // The spare byte keeps the buffer non-empty, so data() is a usable pointer even for a box
    // around an empty message: 48 sealed bytes give a size of 1, and pop_back then leaves 0.
    Bytes plain(sealed.size() - crypto_box_SEALBYTES + 1);
    if (crypto_box_seal_open(plain.data(), sealed.data(), sealed.size(), key.masterPublicKey().data(), key.masterPrivateKey().data()) != 0)
        return std::nullopt;
    plain.pop_back();
    return plain;
}

// The default of 15 + 16 makes zlib write a gzip header and trailer; passing 15 gives the zlib
// wrapper around the same kind of compressed data.
Bytes gzip(const Bytes& data, int windowBits = 15 + 16) {
    // Zeroed because deflateInit2 reads the allocator fields, where null selects zlib's own
    // allocator.
    z_stream s{};
    EXPECT_EQ(deflateInit2(&s, Z_BEST_COMPRESSION, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY), Z_OK);
    // deflateBound gives the worst-case size, so the single deflate call with Z_FINISH can reach
    // Z_STREAM_END; the buffer is cut to the bytes really written afterwards.
    Bytes out(deflateBound(&s, data.size()));
    s.next_in = const_cast<Bytef*>(data.data());
    s.avail_in = static_cast<uInt>(data.size());
    s.next_out = out.data();
    s.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&s, Z_FINISH), Z_STREAM_END);
    out.resize(s.total_out);
    deflateEnd(&s);
    return out;
}

SecretClientRecord sampleRecord() {
    SecretClientRecord record;
    record.id = "abc";
    record.encryptedData = {1, 2, 3};
    record.encryptedMetadata = {4, 5};
    // Filler of the right length, not a tag computed from the record. A test that needs verify to
    // succeed must first replace it with the result of records.mac.
    record.mac = Bytes(32, 9);
    record.setType(SecretClientRecord::Type::loginPassword);
    record.setContentType(SecretClientRecord::ContentType::protobuf);
    record.setContentEncoding(SecretClientRecord::ContentEncoding::plain);
    return record;
}

// A storage that answers a fixed key, for keys the keychain storage would never hand out.
class FixedKeyStorage final : public engine::EncryptionClientKeyStorage {
public:
    explicit FixedKeyStorage(std::optional<EncryptionClientKey> key) : key_(std::move(key)) {}
    void save(const EncryptionClientKey& key) override { key_ = key; }
    std::optional<EncryptionClientKey> load() override { return key_; }
    void remove() override { key_.reset(); }
    bool removeAndWait() override {
        key_.reset();
        return true;
    }

private:
    std::optional<EncryptionClientKey> key_;
};

// Each test gets its own instance and so its own key. The members build on one another, keychain,
// then storage, then the two cryptors, so their declaration order matters.
class Cryptors : public ::testing::Test {
protected:
    // The in-memory keychain starts empty, and without this save every cryptor call would fail for
    // want of a key.
    void SetUp() override { storage->save(key); }

    EncryptionClientKey key = newKey();
    std::shared_ptr<platform::InMemoryKeychain> keychain = std::make_shared<platform::InMemoryKeychain>();
    std::shared_ptr<engine::KeychainEncryptionClientKeyStorage> storage =
        std::make_shared<engine::KeychainEncryptionClientKeyStorage>(shared::kCorvaneBaseBundleID, shared::kCorvaneKeychainGroupID, keychain);
    // Both cryptors hold the same storage object, so a key saved or removed through storage takes
    // effect for both.
    SecretRecordsCryptor records{storage};
    SecretsCryptor payloads{storage};
};

}  // namespace

TEST_F(Cryptors, RecordRoundTripsThroughTheSealedSecret) {
    SecretClientRecord record = sampleRecord();
    record.setContentEncoding(SecretClientRecord::ContentEncoding::gzip);
    auto sealed = records.encrypt(record);
    ASSERT_TRUE(sealed);
    auto again = records.encrypt(record);
    ASSERT_TRUE(again);
    // Each sealed box uses a new ephemeral key pair, so the same record never gives the same bytes
    // twice; sealed bytes cannot be compared to find out whether two records are equal.
    EXPECT_NE(*sealed, *again);

    // The sealed bytes are the serialised Secret, 48 bytes longer.
    auto opened = openWith(*sealed, key);
    ASSERT_TRUE(opened);
    EXPECT_EQ(sealed->size(), opened->size() + 48);
    Secret secret;
    ASSERT_TRUE(secret.ParseFromArray(opened->data(), static_cast<int>(opened->size())));
    EXPECT_EQ(secret.id(), "abc");
    EXPECT_EQ(secret.type(), Secret::SECRET_TYPE_LOGIN_PASSWORD);
    EXPECT_EQ(secret.content_type(), Secret::CONTENT_TYPE_PROTOBUF);
    EXPECT_EQ(secret.content_encoding(), Secret::CONTENT_ENCODING_GZIP);
    EXPECT_EQ(bytesOf(secret.mac()), record.mac);

    auto decrypted = records.decrypt(*sealed);
    ASSERT_TRUE(decrypted);
    // The mac in this record is filler, yet it comes back unchanged: decrypt does not check it,
    // and a caller who needs that must call verify.
    EXPECT_EQ(*decrypted, record);
}

TEST_F(Cryptors, MacCoversEncodingTypeIdAndItemType) {
    // The authenticated bytes, with numbers as four little-endian bytes: encoding 0 (plain),
    // content type 2 (protobuf), the id "abc" without a length, then type 1 (login and password).
    // That is 4 + 4 + 3 + 4 = 15 bytes. Changing the order or the width would invalidate the tags
    // already stored with records.
    const Bytes input = *shared::bytesFromHex("00000000" "02000000" "616263" "01000000");
    ASSERT_EQ(input.size(), 15u);
    Bytes expected(crypto_auth_BYTES);
    crypto_auth(expected.data(), input.data(), input.size(), key.macSecret().data());

    SecretClientRecord record = sampleRecord();
    auto tag = records.mac(record);
    ASSERT_TRUE(tag);
    EXPECT_EQ(*tag, expected);
    // The changed copies below must start from a record that verifies, otherwise the cases
    // expecting false would pass for the wrong reason.
    record.mac = *tag;
    EXPECT_TRUE(records.verify(record));

    struct Case {
        const char* name;
        std::function<void(SecretClientRecord&)> change;
        // True only for the two encrypted fields, which are not part of the authenticated bytes:
        // replacing them leaves the tag valid.
        bool stillVerifies;
    };
    // In the case that moves bytes, the id grows by 01, the value the type's first byte has, so
    // the input becomes 16 bytes instead of 15 and the tag differs. The mac cases try 0, 31 and 33
    // bytes, and a change in byte 31, the last one, which a comparison that stopped early would
    // miss.
    const std::vector<Case> cases = {
        {"encryptedData", [](SecretClientRecord& r) { r.encryptedData = {7, 7, 7, 7}; }, true},
        {"encryptedMetadata", [](SecretClientRecord& r) { r.encryptedMetadata.clear(); }, true},
        {"id", [](SecretClientRecord& r) { r.id = "abd"; }, false},
        {"id that moves bytes into the type", [](SecretClientRecord& r) { r.id = "abc\x01"; }, false},
        {"type", [](SecretClientRecord& r) { r.setType(SecretClientRecord::Type::creditCard); }, false},
        {"contentType", [](SecretClientRecord& r) { r.setContentType(SecretClientRecord::ContentType::json); }, false},
        {"contentEncoding", [](SecretClientRecord& r) { r.setContentEncoding(SecretClientRecord::ContentEncoding::gzip); }, false},
        {"empty mac", [](SecretClientRecord& r) { r.mac.clear(); }, false},
        {"mac one byte short", [](SecretClientRecord& r) { r.mac.pop_back(); }, false},
        {"mac one byte long", [](SecretClientRecord& r) { r.mac.push_back(0); }, false},
        {"mac flipped", [](SecretClientRecord& r) { r.mac[31] ^= 0x80; }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SecretClientRecord changed = record;
        c.change(changed);
        EXPECT_EQ(records.verify(changed), c.stillVerifies);
    }
}

// A number the enumerations do not name does not make decrypt fail. An unrecognised type or
// content type becomes unknown, while an unrecognised encoding becomes plain. In the first case 7
// turns into unknown, 2 stays protobuf and 5 turns into plain.
TEST_F(Cryptors, ServerNumbersOutsideTheEnumerationsOpenAsFallbacks) {
    struct Case {
        int type, contentType, encoding;
        SecretClientRecord::Type expectedType;
        SecretClientRecord::ContentType expectedContentType;
        SecretClientRecord::ContentEncoding expectedEncoding;
    };
    const std::vector<Case> cases = {
        {7, 2, 5, SecretClientRecord::Type::unknown, SecretClientRecord::ContentType::protobuf, SecretClientRecord::ContentEncoding::plain},
        {3, 9, 1, SecretClientRecord::Type::personalInfo, SecretClientRecord::ContentType::unknown, SecretClientRecord::ContentEncoding::gzip},
        {-1, -1, -1, SecretClientRecord::Type::unknown, SecretClientRecord::ContentType::unknown, SecretClientRecord::ContentEncoding::plain},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        Secret secret;
        secret.set_id("x");
        // The cast works because proto3 enumerations are open: the message keeps and serialises a
        // number without a name, negative ones included.
        secret.set_type(static_cast<Secret::SecretType>(c.type));
        secret.set_content_type(static_cast<Secret::ContentType>(c.contentType));
        secret.set_content_encoding(static_cast<Secret::ContentEncoding>(c.encoding));
        auto record = records.decrypt(sealTo(bytesOf(secret.SerializeAsString()), key));
        ASSERT_TRUE(record);
        EXPECT_EQ(record->recordType, static_cast<std::int64_t>(c.expectedType));
        EXPECT_EQ(record->recordContentType, static_cast<std::int64_t>(c.expectedContentType));
        EXPECT_EQ(record->recordContentEncoding, static_cast<std::int64_t>(c.expectedEncoding));
    }
}

TEST_F(Cryptors, DamagedOrForeignBoxesOpenAsNone) {
    auto sealed = *records.encrypt(sampleRecord());
    // Works on a copy, so each damaged input differs from the good box in one bit only.
    auto flipped = [&](std::size_t at) {
        Bytes b = sealed;
        b[at] ^= 0x01;
        return b;
    };
    // A box holds the ephemeral key in bytes 0 to 31, the tag in 32 to 47 and the ciphertext after
    // that, so offsets 0, 40 and the last byte damage one part each. 47 bytes is one short of the
    // smallest box and 48 is the size of a box around nothing. The last input does open, but its
    // content 0a 05 61 announces five bytes for field 1 and supplies one, which fails for
    // SecretLoginPassword too.
    const std::vector<std::pair<const char*, Bytes>> inputs = {
        {"empty", {}},
        {"47 bytes", Bytes(47, 1)},
        {"48 zero bytes", Bytes(48, 0)},
        {"truncated by one", Bytes(sealed.begin(), sealed.end() - 1)},
        {"ephemeral key changed", flipped(0)},
        {"tag changed", flipped(40)},
        {"ciphertext changed", flipped(sealed.size() - 1)},
        {"sealed to another key", sealTo(bytesOf(Secret().SerializeAsString()), newKey())},
        {"opens but is not a Secret", sealTo({0x0a, 0x05, 0x61}, key)},
    };
    for (const auto& [name, input] : inputs) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(records.decrypt(input));
        SecretLoginPassword message;
        EXPECT_FALSE(payloads.decrypt(input, Secret::CONTENT_ENCODING_PLAIN, Secret::CONTENT_TYPE_PROTOBUF, message));
    }
}

TEST_F(Cryptors, WithoutAUsableKeyEveryOperationFails) {
    SecretClientRecord record = sampleRecord();
    // Sealed and tagged while the key is still stored, so the failures later in the test come from
    // the key and not from bad input.
    auto sealedRecord = *records.encrypt(record);
    record.mac = *records.mac(record);
    SecretMetadata metadata;
    metadata.set_domain("example.com");
    auto sealedMetadata = *payloads.encrypt(metadata, Secret::CONTENT_ENCODING_PLAIN);

    // Builds new cryptors on the given storage, which may be null, and expects all six operations
    // to report failure.
    auto expectAllFail = [&](const std::shared_ptr<engine::EncryptionClientKeyStorage>& s) {
        SecretRecordsCryptor r(s);
        SecretsCryptor p(s);
        EXPECT_FALSE(r.encrypt(record));
        EXPECT_FALSE(r.decrypt(sealedRecord));
        EXPECT_FALSE(r.mac(record));
        EXPECT_FALSE(r.verify(record));
        EXPECT_FALSE(p.encrypt(metadata, Secret::CONTENT_ENCODING_PLAIN));
        EXPECT_FALSE(p.decrypt<SecretMetadata>(sealedMetadata, Secret::CONTENT_ENCODING_PLAIN, Secret::CONTENT_TYPE_PROTOBUF));
    };

    // The key is loaded at every call: once removed, nothing opens any more.
    storage->remove();
    {
        SCOPED_TRACE("removed from the keychain");
        expectAllFail(storage);
    }
    {
        SCOPED_TRACE("no storage");
        expectAllFail(nullptr);
    }
    // Each key has a single bad part, yet all operations must fail, including those that do not
    // use that part: mac needs no box key and encrypt needs no private key. A key is thus accepted
    // or refused as a whole. The box halves should be 32 bytes, against 16 and 31 here.
    const std::vector<std::pair<const char*, EncryptionClientKey>> unusable = {
        {"short public key", EncryptionClientKey(Bytes(16, 1), key.masterPrivateKey(), key.macSecret())},
        {"short private key", EncryptionClientKey(key.masterPublicKey(), Bytes(31, 1), key.macSecret())},
        {"empty mac secret", EncryptionClientKey(key.masterPublicKey(), key.masterPrivateKey(), Bytes{})},
    };
    for (const auto& [name, bad] : unusable) {
        SCOPED_TRACE(name);
        expectAllFail(std::make_shared<FixedKeyStorage>(bad));
    }

    // Another key in the storage opens nothing sealed to the first.
    storage->save(newKey());
    EXPECT_FALSE(records.decrypt(sealedRecord));
    // verify fails as well because the new key brings its own MAC secret, so the tag computed for
    // the record no longer matches.
    EXPECT_FALSE(records.verify(record));
}

TEST_F(Cryptors, PayloadsRoundTripAndTheEncodingNeverCompresses) {
    SecretLoginPassword login;
    login.set_login("user@example.com");
    login.set_password(std::string(200, 'p'));  // compressible: gzip would shrink it
    std::string serialized = login.SerializeAsString();

    auto plain = payloads.encrypt(login, Secret::CONTENT_ENCODING_PLAIN);
    auto gzipped = payloads.encrypt(login, Secret::CONTENT_ENCODING_GZIP);
    ASSERT_TRUE(plain);
    ASSERT_TRUE(gzipped);
    // The login takes 2 + 16 bytes and the password 3 + 200, its length needing two varint bytes,
    // so 221 bytes are sealed into 269.
    EXPECT_EQ(plain->size(), serialized.size() + 48);
    // Equal size shows that the encoding argument leaves the content uncompressed; a caller who
    // wants gzip content cannot get it from this argument.
    EXPECT_EQ(gzipped->size(), plain->size());

    // All four combinations open, because content marked gzip that is not compressed is parsed as
    // it stands.
    for (const auto* sealed : {&*plain, &*gzipped}) {
        for (auto encoding : {Secret::CONTENT_ENCODING_PLAIN, Secret::CONTENT_ENCODING_GZIP}) {
            auto opened = payloads.decrypt<SecretLoginPassword>(*sealed, encoding, Secret::CONTENT_TYPE_PROTOBUF);
            ASSERT_TRUE(opened);
            EXPECT_EQ(opened->login(), "user@example.com");
            EXPECT_EQ(opened->password(), login.password());
        }
    }

    // Content type unknown, or a number outside the enumeration, gives none even though it opens.
    EXPECT_FALSE(payloads.decrypt<SecretLoginPassword>(*plain, Secret::CONTENT_ENCODING_PLAIN, Secret::CONTENT_TYPE_UNKNOWN));
    EXPECT_FALSE(payloads.decrypt<SecretLoginPassword>(*plain, Secret::CONTENT_ENCODING_PLAIN, static_cast<Secret::ContentType>(7)));

    // A failed parse leaves no half-filled message behind.
    SecretLoginPassword target;
    target.set_login("stale");
    // Protobuf bytes are not JSON: the first, 0a, passes as white space, but the next is 10, the
    // login's length, where an opening brace is needed.
    EXPECT_FALSE(payloads.decrypt(*plain, Secret::CONTENT_ENCODING_PLAIN, Secret::CONTENT_TYPE_JSON, target));
    EXPECT_EQ(target.login(), "");
}

TEST_F(Cryptors, JsonPayloadsParseWithTheProto3Mapping) {
    struct Case {
        const char* json;
        bool parses;
        const char* login;
        const char* password;
    };
    // A missing key leaves its field empty, while an unknown key or a number in place of a string
    // refuses the whole text. The last input starts with the two gzip signature bytes, but as it
    // is marked plain it is read as text and refused.
    const std::vector<Case> cases = {
        {R"({"login":"a","password":"b"})", true, "a", "b"},
        {R"({"login":"only"})", true, "only", ""},
        {"{}", true, "", ""},
        {R"({"login":"a","extra":1})", false, "", ""},
        {R"({"login":1})", false, "", ""},
        {"[]", false, "", ""},
        {"\x1f\x8b not json", false, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        // Sealed by the helper because payloads.encrypt takes a message and writes its protobuf
        // form, never JSON.
        auto sealed = sealTo(bytesOf(c.json), key);
        auto opened = payloads.decrypt<SecretLoginPassword>(sealed, Secret::CONTENT_ENCODING_PLAIN, Secret::CONTENT_TYPE_JSON);
        ASSERT_EQ(opened.has_value(), c.parses);
        if (opened) {
            EXPECT_EQ(opened->login(), c.login);
            EXPECT_EQ(opened->password(), c.password);
        }
    }
}

TEST_F(Cryptors, GzipContentIsInflatedBeforeParsing) {
    SecretMetadata metadata;
    metadata.set_domain("example.com");
    const Bytes binary = bytesOf(metadata.SerializeAsString());
    const Bytes json = bytesOf(R"({"domain":"example.com"})");
    // Kept in a variable because the truncated case needs a begin and an end from the same buffer.
    const Bytes gzippedJson = gzip(json);

    struct Case {
        const char* name;
        Bytes content;
        Secret::ContentEncoding encoding;
        Secret::ContentType type;
        bool parses;
    };
    // Content marked gzip may be in gzip or zlib form, or not compressed at all; content marked
    // plain is not inflated, so compressed JSON fails there. The truncated case drops 6 of the 8
    // trailer bytes: the compressed data is complete but its checksum and length are not, and it
    // must still be refused.
    const std::vector<Case> cases = {
        {"gzip binary marked gzip", gzip(binary), Secret::CONTENT_ENCODING_GZIP, Secret::CONTENT_TYPE_PROTOBUF, true},
        {"gzip json marked gzip", gzip(json), Secret::CONTENT_ENCODING_GZIP, Secret::CONTENT_TYPE_JSON, true},
        {"zlib binary marked gzip", gzip(binary, 15), Secret::CONTENT_ENCODING_GZIP, Secret::CONTENT_TYPE_PROTOBUF, true},
        {"raw binary marked gzip", binary, Secret::CONTENT_ENCODING_GZIP, Secret::CONTENT_TYPE_PROTOBUF, true},
        {"raw json marked gzip", json, Secret::CONTENT_ENCODING_GZIP, Secret::CONTENT_TYPE_JSON, true},
        {"gzip json marked plain", gzip(json), Secret::CONTENT_ENCODING_PLAIN, Secret::CONTENT_TYPE_JSON, false},
        {"truncated gzip marked gzip", Bytes(gzippedJson.begin(), gzippedJson.end() - 6), Secret::CONTENT_ENCODING_GZIP,
         Secret::CONTENT_TYPE_JSON, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto opened = payloads.decrypt<SecretMetadata>(sealTo(c.content, key), c.encoding, c.type);
        ASSERT_EQ(opened.has_value(), c.parses);
        if (opened) {
            EXPECT_EQ(opened->domain(), "example.com");
        }
    }
}


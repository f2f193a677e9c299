/*
 * Checks the JSON form of the client key and the value behaviour of the client and server keys.
 * The client key is written to text and read back both from text and from a parsed tree, then fed
 * valid variants and malformed texts. Parsing and judging lengths are separate steps: a key with
 * parts of the wrong size still decodes, and only hasUsableLengths turns it down. The remaining
 * tests cover equality, copying and moving. Most of them start from one sample key, so the JSON
 * lists built by hand must use the same fill values.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "engine/crypto/encryption_client_key.h"
#include "engine/crypto/encryption_server_key.h"
#include "tests/engine/support/key_bytes.h"

using engine::EncryptionClientKey;
using engine::EncryptionServerKey;
using shared::Bytes;
using key_test::filled;

namespace {

// The three parts use different fill values, so a reader or writer that swapped two of them would
// yield an unequal key.
EncryptionClientKey sampleKey() { return EncryptionClientKey(filled(32, 0), filled(32, 100), filled(32, 200)); }

// Writes the bytes as a JSON array of decimal numbers without spaces: 1, 2, 3 become "[1,2,3]" and
// no bytes become "[]". The comma goes before each element but the first.
std::string byteList(const Bytes& bytes) {
    std::string out = "[";
    for (std::size_t i = 0; i < bytes.size(); ++i) out += (i ? "," : "") + std::to_string(bytes[i]);
    return out + "]";
}

}  // namespace

TEST(EncryptionClientKeyJSON, RoundTripsAndWritesByteArrays) {
    EncryptionClientKey key = sampleKey();
    std::string text = key.jsonString();

    auto parsed = nlohmann::json::parse(text);
    ASSERT_TRUE(parsed.is_object());
    // Exactly three members: anything more written into the key's text would fail here.
    EXPECT_EQ(parsed.size(), 3u);
    EXPECT_EQ(parsed["masterPublicKey"], nlohmann::json(key.masterPublicKey()));
    EXPECT_EQ(parsed["masterPrivateKey"], nlohmann::json(key.masterPrivateKey()));
    EXPECT_EQ(parsed["macSecret"], nlohmann::json(key.macSecret()));

    auto decoded = EncryptionClientKey::fromJSONText(text);
    ASSERT_TRUE(decoded);
    EXPECT_TRUE(*decoded == key);
    auto fromTree = EncryptionClientKey::fromJSON(parsed);
    ASSERT_TRUE(fromTree);
    EXPECT_TRUE(*fromTree == key);
}

TEST(EncryptionClientKeyJSON, AcceptsEveryValidSpelling) {
    const std::string pub = byteList(filled(32, 0));
    const std::string priv = byteList(filled(32, 100));
    const std::string mac = byteList(filled(32, 200));
    const std::vector<std::string> texts = {
        // member order is free
        R"({"macSecret":)" + mac + R"(,"masterPrivateKey":)" + priv + R"(,"masterPublicKey":)" + pub + "}",
        // whitespace everywhere JSON allows it
        " \n{ \"masterPublicKey\" :\t" + pub + " , \"masterPrivateKey\":" + priv + ",\r\n\"macSecret\": " + mac + " } \n",
        // other members are ignored, whatever their value
        R"({"version":2,"note":{"a":[1.5,"x",null]},"masterPublicKey":)" + pub + R"(,"masterPrivateKey":)" + priv +
            R"(,"macSecret":)" + mac + "}",
        // escaped member names are still the same names
        R"({"master\u0050ublicKey":)" + pub + R"(,"masterPrivateKey":)" + priv + R"(,"macSecret":)" + mac + "}",
    };
    for (const auto& text : texts) {
        SCOPED_TRACE(text);
        auto key = EncryptionClientKey::fromJSONText(text);
        ASSERT_TRUE(key);
        EXPECT_TRUE(*key == sampleKey());
    }
}

TEST(EncryptionClientKeyJSON, RefusesTextsThatAreNotTheKeyForm) {
    // One-byte parts are fine for the decoder, so each key-like text is refused for its marked
    // flaw and not for its lengths. Several numbers would pass if merely cut down to a byte: 256
    // and 18446744073709551616, which is 2^64, would become 0, and -1 would become 255. 1e2 equals
    // 100 but is not written as an integer.
    const std::vector<std::string> texts = {
        "",
        "[1,2,3]",
        "null",
        "{}",
        "not json",
        R"({"masterPublicKey":[1],"masterPrivateKey":[2]})",                            // missing macSecret
        R"({"masterPublicKey":[1],"masterPrivateKey":[2],"macSecret":[256]})",          // byte of 256
        R"({"masterPublicKey":[1],"masterPrivateKey":[2],"macSecret":[-1]})",           // negative
        R"({"masterPublicKey":[1],"masterPrivateKey":[2],"macSecret":[1.0]})",          // not an integer
        R"({"masterPublicKey":[1],"masterPrivateKey":[2],"macSecret":[1e2]})",          // not an integer
        R"({"masterPublicKey":[1],"masterPrivateKey":[2],"macSecret":["1"]})",          // string element
        R"({"masterPublicKey":[1],"masterPrivateKey":[2],"macSecret":"AQID"})",         // not an array
        R"({"masterPublicKey":[1],"masterPrivateKey":[2],"macSecret":[[1]]})",          // nested array
        R"({"masterPublicKey":[1],"masterPrivateKey":[2],"macSecret":[01]})",           // leading zero: not JSON
        R"({"masterPublicKey":[1],"masterPrivateKey":[2],"macSecret":[1,]})",           // trailing comma
        R"({"masterPublicKey":[1],"masterPrivateKey":[2],"macSecret":[1]} x)",          // trailing text
        R"({"masterPublicKey":[1],"masterPrivateKey":[2],"macSecret":[1])",             // unterminated
        R"({"masterPublicKey":[1],"masterPrivateKey":[2],"macSecret":[18446744073709551616]})",
        R"({"MasterPublicKey":[1],"masterPrivateKey":[2],"macSecret":[3]})",            // names are case-sensitive
    };
    for (const auto& text : texts) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(EncryptionClientKey::fromJSONText(text));
    }
}

TEST(EncryptionClientKeyJSON, ReportsWhetherLengthsAreUsable) {
    EXPECT_TRUE(sampleKey().hasUsableLengths());
    // Decoding succeeds although every part is a single byte; the caller has to ask
    // hasUsableLengths before using such a key.
    auto shortKey = EncryptionClientKey::fromJSONText(R"({"masterPublicKey":[1],"masterPrivateKey":[2],"macSecret":[3]})");
    ASSERT_TRUE(shortKey);
    EXPECT_EQ(shortKey->masterPublicKey(), Bytes{1});
    EXPECT_FALSE(shortKey->hasUsableLengths());
    // One part that is a byte short, here the MAC secret with 31, is enough to make the whole key
    // unusable.
    EXPECT_FALSE(EncryptionClientKey(filled(32, 0), filled(32, 1), filled(31, 2)).hasUsableLengths());
}

TEST(EncryptionKeysEquality, EveryFieldCounts) {
    EncryptionClientKey key = sampleKey();
    // Each round takes fresh copies and alters one part: 0 the public key, 1 the private key, 2
    // the MAC secret.
    for (int field = 0; field < 3; ++field) {
        Bytes pub = key.masterPublicKey(), priv = key.masterPrivateKey(), mac = key.macSecret();
        Bytes& changed = field == 0 ? pub : field == 1 ? priv : mac;
        // Flips one bit in the last of the 32 bytes, so a comparison that stopped early would miss
        // the difference.
        changed[31] ^= 1;
        EXPECT_FALSE(EncryptionClientKey(pub, priv, mac) == key) << "field " << field;
    }
    EXPECT_FALSE(EncryptionClientKey(filled(31, 0), filled(32, 100), filled(32, 200)) == key);

    // Builds server keys that differ only in the two numbers and the fourth block of bytes;
    // everything else stays fixed. The equal pair checked first shows that the later inequalities
    // come from the changed argument alone.
    auto server = [](std::int64_t ops, std::int64_t mem, std::uint8_t nonceByte) {
        return EncryptionServerKey(filled(48, 1), filled(48, 2), filled(32, 3), Bytes(24, nonceByte), filled(24, 5), ops, mem);
    };
    EXPECT_TRUE(server(2, 65536, 4) == server(2, 65536, 4));
    EXPECT_FALSE(server(2, 65536, 4) == server(2, 65537, 4));
    EXPECT_FALSE(server(2, 65536, 4) == server(3, 65536, 4));
    EXPECT_FALSE(server(2, 65536, 4) == server(2, 65536, 6));
}

TEST(EncryptionClientKeyLifetime, CopiesAndMovesKeepTheValue) {
    EncryptionClientKey key = sampleKey();
    EncryptionClientKey copy = key;
    // Moves from the copy and not from key, which stays intact as the value to compare with.
    EncryptionClientKey moved = std::move(copy);
    EXPECT_TRUE(moved == key);
    EXPECT_TRUE(copy.masterPrivateKey().empty());  // NOLINT: moved-from state is defined as empty
    // The target already holds a different key, so both assignments below have to replace existing
    // contents, first by copy and then by move.
    EncryptionClientKey other(filled(32, 9), filled(32, 9), filled(32, 9));
    other = key;
    EXPECT_TRUE(other == key);
    other = std::move(moved);
    EXPECT_TRUE(other == key);
}

/*
 * Fixes the byte form of the Secret envelope and of the four payload messages, and how payloads
 * are read from JSON. Most tests run a table that pairs a message or a text with the expected wire
 * bytes in hex, going through the small helpers that convert between messages, bytes and hex. The
 * bytes are spelled out instead of being derived from the schema, so renumbering a field or
 * changing its type makes a case fail. Later tests feed JSON texts to engine::parsePayloadJson and
 * compare the filled message in the same wire form.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "common/bytes.h"
#include "engine/secrets/cryptor/payload_json.h"
#include "engine/secrets/protobuf/secret.pb.h"
#include "engine/secrets/protobuf/secret_credit_card.pb.h"
#include "engine/secrets/protobuf/secret_email_password.pb.h"
#include "engine/secrets/protobuf/secret_metadata.pb.h"
#include "engine/secrets/protobuf/secret_personal_info.pb.h"

namespace {

// Accepts any generated message through the MessageLite base. The result is lower-case hex without
// separators, so expected texts must be written the same way or have their spaces removed first.
std::string hexOf(const google::protobuf::MessageLite& message) {
    std::string bytes;
    EXPECT_TRUE(message.SerializeToString(&bytes));
    return shared::hexString(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

// Bad hex gives an empty string, which parses as a default message, so the expectation in here is
// what exposes a mistyped table entry. Callers that space out their hex strip it beforehand.
std::string wireFromHex(std::string_view hex) {
    auto bytes = shared::bytesFromHex(hex);
    EXPECT_TRUE(bytes) << hex;
    return bytes ? shared::stringFromBytes(*bytes) : std::string();
}

bool equal(const google::protobuf::MessageLite& a, const google::protobuf::MessageLite& b) {
    // Equality of the generated records: fields and kept unknown fields alike, in their wire form
    // (which the generated code writes in field order).
    std::string sa, sb;
    // A message that cannot be serialised counts as unequal, even when compared with itself.
    return a.SerializeToString(&sa) && b.SerializeToString(&sb) && sa == sb;
}

}  // namespace

TEST(SecretMessage, SerialisesToTheWireBytes) {
    struct Case {
        const char* name;
        std::function<void(Secret&)> fill;
        const char* hex;
    };
    // A key byte is the field number times 8 plus the wire type: 0a is field 1 with a length, 10
    // is field 2 as a varint, 30 is field 6 and 38 is field 7. So 0a 01 61 10 01 30 02 reads as id
    // "a", type 1, content type 2. Values equal to the proto3 default, such as the plain encoding
    // with number 0, are not written at all. The case with every field sets them in reverse to
    // show that the output order does not depend on the calls.
    const std::vector<Case> cases = {
        {"all defaults", [](Secret&) {}, ""},
        {"id a, login and password, protobuf",
         [](Secret& s) {
             s.set_id("a");
             s.set_type(Secret::SECRET_TYPE_LOGIN_PASSWORD);
             s.set_content_type(Secret::CONTENT_TYPE_PROTOBUF);
         },
         "0a0161100130 02"},
        {"gzip adds 38 01 after field 6",
         [](Secret& s) {
             s.set_id("a");
             s.set_type(Secret::SECRET_TYPE_LOGIN_PASSWORD);
             s.set_content_type(Secret::CONTENT_TYPE_PROTOBUF);
             s.set_content_encoding(Secret::CONTENT_ENCODING_GZIP);
         },
         "0a01611001300238 01"},
        {"plain adds nothing", [](Secret& s) { s.set_content_encoding(Secret::CONTENT_ENCODING_PLAIN); }, ""},
        {"every field in number order",
         [](Secret& s) {
             s.set_content_encoding(Secret::CONTENT_ENCODING_GZIP);
             s.set_content_type(Secret::CONTENT_TYPE_JSON);
             s.set_mac(std::string("\x05", 1));
             s.set_encrypted_metadata(std::string("\x04", 1));
             s.set_encrypted_data(std::string("\x03", 1));
             s.set_type(Secret::SECRET_TYPE_PERSONAL_INFO);
             s.set_id("i");
         },
         "0a0169 1003 1a0103 220104 2a0105 3001 3801"},
        {"unrecognised type number", [](Secret& s) { s.set_type(static_cast<Secret::SecretType>(9)); }, "1009"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Secret secret;
        c.fill(secret);
        std::string expected = c.hex;
        // The spaces in the table only group the bytes for the reader.
        std::erase(expected, ' ');
        EXPECT_EQ(hexOf(secret), expected);
        Secret parsed;
        // The same bytes are also read back, so each case covers both directions.
        ASSERT_TRUE(parsed.ParseFromString(wireFromHex(expected)));
        EXPECT_TRUE(equal(parsed, secret));
    }
}

// Content written with a newer schema must survive being read and saved again here, so numbers and
// fields this schema does not name have to be kept and not dropped.
TEST(SecretMessage, ParsesInputTheSchemaDoesNotFullyKnow) {
    // Open enumerations keep unrecognised numbers.
    Secret unknownType;
    ASSERT_TRUE(unknownType.ParseFromString(wireFromHex("1009")));
    EXPECT_EQ(unknownType.type(), 9);
    EXPECT_FALSE(Secret::SecretType_IsValid(unknownType.type()));
    EXPECT_EQ(hexOf(unknownType), "1009");
    Secret unknownEncoding;
    ASSERT_TRUE(unknownEncoding.ParseFromString(wireFromHex("3805")));
    EXPECT_EQ(unknownEncoding.content_encoding(), 5);

    // A field numbered 8 is kept and written again after field 7.
    Secret withExtra;
    // Key 42 is field 8 with a length, holding the single byte ff. The input has its fields out of
    // order, 8, 7, 1, and the output below puts them in order again.
    ASSERT_TRUE(withExtra.ParseFromString(wireFromHex("4201ff" "3801" "0a0161")));
    EXPECT_EQ(withExtra.id(), "a");
    EXPECT_EQ(hexOf(withExtra), "0a0161" "3801" "4201ff");
    Secret withoutExtra;
    ASSERT_TRUE(withoutExtra.ParseFromString(wireFromHex("0a01613801")));
    // The two messages agree in all named fields; only the kept field 8 tells them apart, which
    // equal sees because it compares wire bytes.
    EXPECT_FALSE(equal(withExtra, withoutExtra));

    // A field given twice keeps its last value.
    Secret twice;
    ASSERT_TRUE(twice.ParseFromString(wireFromHex("0a0161" "0a0162")));
    EXPECT_EQ(twice.id(), "b");

    // Zero bytes are the default message.
    Secret empty;
    ASSERT_TRUE(empty.ParseFromString(std::string()));
    EXPECT_TRUE(equal(empty, Secret()));
}

TEST(SecretMessage, RefusesBytesThatAreNotAMessage) {
    // An 11-byte varint is refused because ten bytes are the most a 64-bit value needs. In the
    // last input c3 starts a two-byte UTF-8 sequence but 28 cannot continue it, and proto3 string
    // fields must hold valid UTF-8. Empty input is left out on purpose of this list's rule: it is
    // a valid default message.
    const std::vector<std::string> inputs = {
        "0a05 61",          // length beyond the end
        "0a",               // key without value
        "10",               // varint missing
        "10ffffffffffffffffffff01",  // varint of 11 bytes
        "0f",               // wire type 7 does not exist
        "00",               // field number 0
        "0a02c328",         // id that is not UTF-8
    };
    // Taken by value because the spaces are erased from the copy.
    for (auto input : inputs) {
        SCOPED_TRACE(input);
        std::erase(input, ' ');
        Secret secret;
        EXPECT_FALSE(secret.ParseFromString(wireFromHex(input)));
    }
}

// GetTypeName includes the package, so these expectations also state that the messages are
// declared without one; adding a package to the schema would change all five names.
TEST(SecretMessage, NamesFollowTheSchema) {
    EXPECT_EQ(Secret().GetTypeName(), "Secret");
    EXPECT_EQ(SecretLoginPassword().GetTypeName(), "SecretLoginPassword");
    EXPECT_EQ(SecretMetadata().GetTypeName(), "SecretMetadata");
    EXPECT_EQ(SecretCreditCard().GetTypeName(), "SecretCreditCard");
    EXPECT_EQ(SecretPersonalInfo().GetTypeName(), "SecretPersonalInfo");
    EXPECT_EQ(Secret::SecretType_Name(Secret::SECRET_TYPE_LOGIN_PASSWORD), "SECRET_TYPE_LOGIN_PASSWORD");
    EXPECT_EQ(Secret::ContentType_Name(Secret::CONTENT_TYPE_PROTOBUF), "CONTENT_TYPE_PROTOBUF");
    EXPECT_EQ(Secret::ContentEncoding_Name(Secret::CONTENT_ENCODING_GZIP), "CONTENT_ENCODING_GZIP");
}

TEST(SecretPayloadMessages, SerialiseToTheWireBytes) {
    struct Case {
        const char* name;
        // A function and not a message, since the cases build messages of different types that
        // share no field setters.
        std::function<std::string()> hex;
        const char* expected;
    };
    // Login, metadata and credit card with only their first field set to "a" all give 0a 01 61.
    // The bytes do not say which message they belong to, so a reader has to know the type from
    // elsewhere, such as the type in the envelope. Personal info is filled in reverse and still
    // comes out as fields 1, 2, 3.
    const std::vector<Case> cases = {
        {"empty login", [] { return hexOf(SecretLoginPassword()); }, ""},
        {"login without password",
         [] {
             SecretLoginPassword m;
             m.set_login("a");
             return hexOf(m);
         },
         "0a0161"},
        {"login a, password b",
         [] {
             SecretLoginPassword m;
             m.set_login("a");
             m.set_password("b");
             return hexOf(m);
         },
         "0a0161120162"},
        {"empty metadata", [] { return hexOf(SecretMetadata()); }, ""},
        {"metadata domain",
         [] {
             SecretMetadata m;
             m.set_domain("a");
             return hexOf(m);
         },
         "0a0161"},
        {"credit card id",
         [] {
             SecretCreditCard m;
             m.set_id("a");
             return hexOf(m);
         },
         "0a0161"},
        {"personal info",
         [] {
             SecretPersonalInfo m;
             m.set_address("c");
             m.set_surname("b");
             m.set_name("a");
             return hexOf(m);
         },
         "0a01611201621a0163"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.hex(), c.expected);
    }

    SecretMetadata empty;
    ASSERT_TRUE(empty.ParseFromString(std::string()));
    EXPECT_EQ(empty.domain(), "");

    // An unknown field is kept and written back after field 1.
    SecretMetadata extra;
    // 1a is field 3 with a length, which SecretMetadata does not have; its value is the one byte
    // "z".
    ASSERT_TRUE(extra.ParseFromString(wireFromHex("1a017a" "0a0161")));
    EXPECT_EQ(extra.domain(), "a");
    EXPECT_EQ(hexOf(extra), "0a0161" "1a017a");

    SecretLoginPassword last;
    // The password comes twice, "x" before the login and "b" after it, and the later one is kept
    // although another field stands between them.
    ASSERT_TRUE(last.ParseFromString(wireFromHex("120178" "0a0161" "120162")));
    EXPECT_EQ(last.login(), "a");
    EXPECT_EQ(last.password(), "b");
}

// Content other clients wrote as JSON reads as the protobuf library's JSON reader read it; the
// expected results were taken from that reader (protobuf 3.21) for each text.
TEST(SecretPayloadMessages, ReadTheirJsonFormAsTheProtobufReaderDid) {
    struct Case {
        // A std::string, not a char pointer, because one case ends in a zero byte that has to
        // count as part of the text; a pointer would lose it at the terminator.
        std::string json;
        bool parses;
        const char* hex;  // the message's wire form after reading
    };
    using namespace std::string_literals;
    const std::vector<Case> cases = {
        // Objects of strings, in any order, with white space between any tokens and around them.
        {R"({"login":"a","password":"b"})", true, "0a0161120162"},
        {R"({"password":"b"})", true, "120162"},
        {"{}", true, ""},
        {" \t{\n\"login\"\n:\n\"a\"\n, \"password\" : \"b\" }\r\n\t ", true, "0a0161120162"},
        {R"({"login":""})", true, ""},
        // The last value wins; null leaves a field as it is.
        {R"({"login":"a","password":"b","login":"c"})", true, "0a0163120162"},
        {R"({"login":null})", true, ""},
        {R"({"password":"b","login":"a","login":null})", true, "0a0161120162"},
        {R"({"login":null,"login":"a"})", true, "0a0161"},
        // What the reader let pass beyond strict JSON: other quotes, bare keys, a last comma,
        // control characters as they are.
        {R"({'login':'a'})", true, "0a0161"},
        {R"({login:"a"})", true, "0a0161"},
        {R"({"login":"a",})", true, "0a0161"},
        {"{\"login\":\"a\x01" "b\tc\"}", true, "0a05610162096" "3"},
        // Escapes, in keys as well as values.
        {R"({"login":"a\/b\"\\\b\f\n\r\t"})", true, "0a0a612f62225c080c0a0d09"},
        {R"({"login":"\v\q\U00e9"})", true, "0a070b715530306539"},
        {R"({"password":"p\u00e4ss","login":"u"})", true, "0a974f16a440b967211e"},
        {R"({"login":"\u00E9\u0041"})", true, "0a03c3a941"},
        {R"({"login":"\u0000"})", true, "0a0100"},
        {R"({"login":"\ud83d\ude00"})", true, "0a04f09f9880"},
        {R"({"log\u0069n":"a"})", true, "0a0161"},
        {"{\"login\":\"\xc3\xa9\xf0\x9f\x98\x80\"}", true, "0a06c3a9f09f9880"},
        // Keys the message does not name, even with null, and names in another case.
        {R"({"login":"a","url":"x"})", false, ""},
        {R"({"login":"a","extra":null})", false, ""},
        {R"({"domain":"a"})", false, ""},
        {R"({"Login":"a"})", false, ""},
        {R"({"":"a"})", false, ""},
        {R"({"1":"a"})", false, ""},
        {R"({1:"a"})", false, ""},
        // Values that are not strings.
        {R"({"login":5})", false, ""},
        {R"({"login":1.5})", false, ""},
        {R"({"login":true})", false, ""},
        {R"({"login":{}})", false, ""},
        {R"({"login":["a"]})", false, ""},
        {R"({"login":NaN})", false, ""},
        {R"({"login":nullx})", false, ""},
        // Broken escapes and surrogates.
        {R"({"login":"\u12"})", false, ""},
        {R"({"login":"\u00g9"})", false, ""},
        {R"({"login":"\ud83d"})", false, ""},
        {R"({"login":"\ud83dx"})", false, ""},
        {R"({"login":"\ud83d\u0041"})", false, ""},
        {R"({"login":"\ude00"})", false, ""},
        {"{\"login\":\"a\\", false, ""},
        // Text that is not valid UTF-8, anywhere.
        {"{\"login\":\"\xff\"}", false, ""},
        {"{\"login\":\"\xc0\xaf\"}", false, ""},
        {"{\"login\":\"\xed\xa0\x80\"}", false, ""},
        {"{\"login\":\"\xf4\x90\x80\x80\"}", false, ""},
        {"{\"login\":\"\xe2\x82\"}", false, ""},
        {"{\"login\":\"a\"} \xff", false, ""},
        // Not one object.
        {R"(["login"])", false, ""},
        {"null", false, ""},
        {R"("login")", false, ""},
        {"not json", false, ""},
        {"", false, ""},
        {"   ", false, ""},
        {"\xef\xbb\xbf{\"login\":\"a\"}", false, ""},
        {R"({"login":"a"} x)", false, ""},
        {R"({"login":"a"}{})", false, ""},
        {R"({"login":"a"}})", false, ""},
        {"{\"login\":\"a\"}\0"s, false, ""},
        {R"({"login":"a")", false, ""},
        {R"({"login":"a})", false, ""},
        {R"({"login":"a" "password":"b"})", false, ""},
        {R"({"login" "a"})", false, ""},
        {R"({"login":"a",,"password":"b"})", false, ""},
        {R"({,})", false, ""},
        {R"({"login":"a",/*c*/})", false, ""},
    };
    for (const auto& c : cases) {
        // PrintToString escapes control characters and invalid bytes, which would otherwise go raw
        // into the failure output.
        SCOPED_TRACE(testing::PrintToString(c.json));
        SecretLoginPassword message;
        // Old content shows that the message is cleared in both outcomes: "{}" succeeds and must
        // leave it empty, and a refused text must leave neither this value nor fields read before
        // the error.
        message.set_login("stale");
        ASSERT_EQ(engine::parsePayloadJson(c.json, message), c.parses);
        EXPECT_EQ(hexOf(message), c.hex);
    }
}

// Each payload accepts only its own field names, so metadata refuses a "login" key that
// SecretLoginPassword would take.
TEST(SecretPayloadMessages, ReadTheJsonNamesOfEachPayload) {
    SecretMetadata metadata;
    ASSERT_TRUE(engine::parsePayloadJson(R"({"domain":"example.com"})", metadata));
    EXPECT_EQ(metadata.domain(), "example.com");
    EXPECT_FALSE(engine::parsePayloadJson(R"({"login":"a"})", metadata));

    SecretCreditCard card;
    ASSERT_TRUE(engine::parsePayloadJson(R"({"id":"c1"})", card));
    EXPECT_EQ(card.id(), "c1");

    SecretPersonalInfo person;
    ASSERT_TRUE(engine::parsePayloadJson(R"({"address":"c","name":"a","surname":"b"})", person));
    // The names map to fixed field numbers, name 1, surname 2 and address 3, whatever their order
    // in the text.
    EXPECT_EQ(hexOf(person), "0a01611201621a0163");

    // The envelope has no JSON form here: its content is never JSON.
    Secret secret;
    // Even the empty object, which SecretLoginPassword accepts, is refused for this type, so the
    // refusal depends on the message and not on the text.
    EXPECT_FALSE(engine::parsePayloadJson("{}", secret));
}

#include <gtest/gtest.h>

#include <google/protobuf/util/json_util.h>
#include <google/protobuf/util/message_differencer.h>

#include <functional>
#include <string>
#include <vector>

#include "common/bytes.h"
#include "engine/secrets/protobuf/secret.pb.h"
#include "engine/secrets/protobuf/secret_credit_card.pb.h"
#include "engine/secrets/protobuf/secret_email_password.pb.h"
#include "engine/secrets/protobuf/secret_metadata.pb.h"
#include "engine/secrets/protobuf/secret_personal_info.pb.h"

namespace {

std::string hexOf(const google::protobuf::MessageLite& message) {
    std::string bytes;
    EXPECT_TRUE(message.SerializeToString(&bytes));
    return shared::hexString(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

std::string fromHex(std::string_view hex) {
    auto bytes = shared::bytesFromHex(hex);
    EXPECT_TRUE(bytes) << hex;
    return bytes ? shared::stringFromBytes(*bytes) : std::string();
}

bool equal(const google::protobuf::Message& a, const google::protobuf::Message& b) {
    // Equality of the generated records: fields and kept unknown fields alike.
    std::string sa, sb;
    return a.SerializeToString(&sa) && b.SerializeToString(&sb) && sa == sb &&
           google::protobuf::util::MessageDifferencer::Equals(a, b);
}

}  // namespace

TEST(SecretMessage, SerialisesToTheWireBytes) {
    struct Case {
        const char* name;
        std::function<void(Secret&)> fill;
        const char* hex;
    };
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
        std::erase(expected, ' ');
        EXPECT_EQ(hexOf(secret), expected);
        Secret parsed;
        ASSERT_TRUE(parsed.ParseFromString(fromHex(expected)));
        EXPECT_TRUE(equal(parsed, secret));
    }
}

TEST(SecretMessage, ParsesInputTheSchemaDoesNotFullyKnow) {
    // Open enumerations keep unrecognised numbers.
    Secret unknownType;
    ASSERT_TRUE(unknownType.ParseFromString(fromHex("1009")));
    EXPECT_EQ(unknownType.type(), 9);
    EXPECT_FALSE(Secret::SecretType_IsValid(unknownType.type()));
    EXPECT_EQ(hexOf(unknownType), "1009");
    Secret unknownEncoding;
    ASSERT_TRUE(unknownEncoding.ParseFromString(fromHex("3805")));
    EXPECT_EQ(unknownEncoding.content_encoding(), 5);

    // A field numbered 8 is kept and written again after field 7.
    Secret withExtra;
    ASSERT_TRUE(withExtra.ParseFromString(fromHex("4201ff" "3801" "0a0161")));
    EXPECT_EQ(withExtra.id(), "a");
    EXPECT_EQ(hexOf(withExtra), "0a0161" "3801" "4201ff");
    Secret withoutExtra;
    ASSERT_TRUE(withoutExtra.ParseFromString(fromHex("0a01613801")));
    EXPECT_FALSE(equal(withExtra, withoutExtra));

    // A field given twice keeps its last value.
    Secret twice;
    ASSERT_TRUE(twice.ParseFromString(fromHex("0a0161" "0a0162")));
    EXPECT_EQ(twice.id(), "b");

    // Zero bytes are the default message.
    Secret empty;
    ASSERT_TRUE(empty.ParseFromString(std::string()));
    EXPECT_TRUE(equal(empty, Secret()));
}

TEST(SecretMessage, RefusesBytesThatAreNotAMessage) {
    const std::vector<std::string> inputs = {
        "0a05 61",          // length beyond the end
        "0a",               // key without value
        "10",               // varint missing
        "10ffffffffffffffffffff01",  // varint of 11 bytes
        "0f",               // wire type 7 does not exist
        "00",               // field number 0
        "0a02c328",         // id that is not UTF-8
    };
    for (auto input : inputs) {
        SCOPED_TRACE(input);
        std::erase(input, ' ');
        Secret secret;
        EXPECT_FALSE(secret.ParseFromString(fromHex(input)));
    }
}

TEST(SecretMessage, NamesFollowTheSchema) {
    EXPECT_EQ(Secret::descriptor()->full_name(), "Secret");
    EXPECT_EQ(SecretLoginPassword::descriptor()->full_name(), "SecretLoginPassword");
    EXPECT_EQ(SecretMetadata::descriptor()->full_name(), "SecretMetadata");
    EXPECT_EQ(SecretCreditCard::descriptor()->full_name(), "SecretCreditCard");
    EXPECT_EQ(SecretPersonalInfo::descriptor()->full_name(), "SecretPersonalInfo");
    EXPECT_EQ(Secret::SecretType_Name(Secret::SECRET_TYPE_LOGIN_PASSWORD), "SECRET_TYPE_LOGIN_PASSWORD");
    EXPECT_EQ(Secret::ContentType_Name(Secret::CONTENT_TYPE_PROTOBUF), "CONTENT_TYPE_PROTOBUF");
    EXPECT_EQ(Secret::ContentEncoding_Name(Secret::CONTENT_ENCODING_GZIP), "CONTENT_ENCODING_GZIP");

    // The proto3 JSON names: two-word names in lower camel case.
    Secret secret;
    secret.set_id("a");
    secret.set_encrypted_data("d");
    secret.set_encrypted_metadata("m");
    secret.set_mac("t");
    secret.set_content_type(Secret::CONTENT_TYPE_JSON);
    secret.set_content_encoding(Secret::CONTENT_ENCODING_GZIP);
    std::string json;
    ASSERT_TRUE(google::protobuf::util::MessageToJsonString(secret, &json).ok());
    for (const char* name : {"\"id\"", "\"encryptedData\"", "\"encryptedMetadata\"", "\"mac\"", "\"contentType\"", "\"contentEncoding\""}) {
        EXPECT_NE(json.find(name), std::string::npos) << name << " in " << json;
    }
}

TEST(SecretPayloadMessages, SerialiseToTheWireBytes) {
    struct Case {
        const char* name;
        std::function<std::string()> hex;
        const char* expected;
    };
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
    ASSERT_TRUE(extra.ParseFromString(fromHex("1a017a" "0a0161")));
    EXPECT_EQ(extra.domain(), "a");
    EXPECT_EQ(hexOf(extra), "0a0161" "1a017a");

    SecretLoginPassword last;
    ASSERT_TRUE(last.ParseFromString(fromHex("120178" "0a0161" "120162")));
    EXPECT_EQ(last.login(), "a");
    EXPECT_EQ(last.password(), "b");
}

TEST(SecretPayloadMessages, ParseProto3JsonAndRefuseUnknownKeys) {
    using google::protobuf::util::JsonStringToMessage;

    SecretLoginPassword login;
    ASSERT_TRUE(JsonStringToMessage(R"({"login":"user@example.com"})", &login).ok());
    EXPECT_EQ(login.login(), "user@example.com");
    EXPECT_EQ(login.password(), "");

    SecretLoginPassword both;
    ASSERT_TRUE(JsonStringToMessage(R"({"password":"p\u00e4ss","login":"u"})", &both).ok());
    EXPECT_EQ(both.password(), "p\xc3\xa4ss");

    SecretMetadata metadata;
    ASSERT_TRUE(JsonStringToMessage("{}", &metadata).ok());
    EXPECT_EQ(metadata.domain(), "");

    const std::vector<std::string> refused = {
        R"({"login":"a","url":"x"})",  // a key the message does not name
        R"({"domain":"a"})",            // a key of another message
        R"({"login":5})",               // not a string
        R"(["login"])",
        "not json",
        "",
    };
    for (const auto& text : refused) {
        SCOPED_TRACE(text);
        SecretLoginPassword message;
        EXPECT_FALSE(JsonStringToMessage(text, &message).ok());
    }
}

#include <gtest/gtest.h>

#include "platform/core/base64.h"

using platform::base64Decode;
using platform::base64Encode;

TEST(Base64, EncodesTheRfc4648Vectors) {
    const std::pair<const char*, const char*> vectors[] = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
    };
    for (const auto& [plain, encoded] : vectors) {
        EXPECT_EQ(base64Encode(plain), QByteArray(encoded)) << plain;
        auto decoded = base64Decode(encoded);
        ASSERT_TRUE(decoded.has_value()) << encoded;
        EXPECT_EQ(*decoded, QByteArray(plain)) << encoded;
    }
}

TEST(Base64, EveryByteRoundTrips) {
    QByteArray all;
    for (int i = 0; i < 256; ++i) all.append(char(i));
    for (int length = 0; length <= all.size(); length += 37) {
        const QByteArray data = all.left(length);
        const QByteArray text = base64Encode(data);
        EXPECT_EQ(base64Decode(text.toStdString()), data) << length;
    }
    EXPECT_EQ(base64Encode(QByteArray("\xfb\xff", 2)), "+/8=");  // standard alphabet
}

TEST(Base64, StrictDecodingRefusesEverythingElse) {
    const char* refused[] = {
        "Zg",          // padding missing
        "Zg=",         // padding short
        "Zg===",       // padding long
        "Zm9v====",    // padding on a full group
        "Zh==",        // non-zero bits after the last byte
        "Zm9=",        // same, one-byte padding
        "Zm9v\n",      // trailing newline
        " Zm9v",       // leading space
        "Zm 9v",       // inner space
        "Zm9v\r\nYmFy",  // line breaks
        "-_8=",        // URL alphabet
        "Zm9v!",       // not in the alphabet
        "=Zg=",        // padding first
        "Zg==Zg==",    // padding in the middle
        "Z",           // lone character
        "Z===",        // one data character
        "====",        // only padding
    };
    for (const char* text : refused) EXPECT_EQ(base64Decode(text), std::nullopt) << '"' << text << '"';
    EXPECT_EQ(base64Decode(std::string_view("Zg==\0", 5)), std::nullopt);  // embedded NUL
}

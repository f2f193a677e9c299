// Breach records: server data of the wrong type leaves single fields absent without failing the
// record, dates are whole positive seconds since 1970, and the stored form writes present
// fields only; the handled flag is strict.
#include <gtest/gtest.h>

#include <limits>

#include "engine/exposed_data/breach.h"

using namespace engine;
using nlohmann::json;

namespace {

// Malformed text makes json::parse throw, so a typo in a test body fails the test instead of
// passing as an absent field.
json parse(const char* text) { return json::parse(text); }

Timestamp at(double seconds) { return timestampSince1970(seconds); }

// One input and what each of three fields must read as. An empty optional means the field is
// expected to be absent, while the record itself must still decode.
struct FieldCase {
    const char* body;
    std::optional<std::int64_t> sourceId;
    std::optional<Timestamp> publishDate;
    std::optional<bool> hasPassword;
};

TEST(BreachRecordsTest, BadFieldsReadAsAbsentAndLeaveTheOthers) {
    // Near misses sit beside good values: 12 is read, but "12" and 12.5 are not converted, and
    // 18446744073709551615 (2^64 - 1) does not fit the signed 64-bit id. The largest signed value
    // is still accepted as a date; written as a double it rounds to 2^63, as a double has 53 bits
    // of precision.
    const FieldCase cases[] = {
        {R"({})", {}, {}, {}},
        {R"({"source_id": 12})", 12, {}, {}},
        {R"({"source_id": "12"})", {}, {}, {}},
        {R"({"source_id": 12.5})", {}, {}, {}},
        {R"({"source_id": 18446744073709551615})", {}, {}, {}},
        {R"({"publish_date": 86400})", {}, at(86400), {}},
        {R"({"publish_date": 0})", {}, {}, {}},
        {R"({"publish_date": -5})", {}, {}, {}},
        {R"({"publish_date": 1.5})", {}, {}, {}},
        {R"({"publish_date": null})", {}, {}, {}},
        {R"({"publish_date": "86400"})", {}, {}, {}},
        {R"({"publish_date": 9223372036854775807})", {}, at(9223372036854775807.0), {}},
        {R"({"record_has_password": true})", {}, {}, true},
        {R"({"record_has_password": 1})", {}, {}, {}},
        {R"({"source_id": "x", "publish_date": 86400, "record_has_password": false})", {}, at(86400), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        auto breach = Breach::fromJSON(parse(c.body));
        // The lines below dereference the record, so a failed decode has to stop the test here.
        ASSERT_TRUE(breach);
        EXPECT_EQ(breach->sourceId, c.sourceId);
        EXPECT_EQ(breach->publishDate, c.publishDate);
        EXPECT_EQ(breach->hasPassword, c.hasPassword);
    }
}

TEST(BreachRecordsTest, OnlyANonObjectFailsARecord) {
    // A JSON null is refused like an array or a scalar, whereas the empty object in the table
    // above decodes to a record without fields.
    for (const char* text : {R"([])", R"("breach")", R"(12)", R"(null)"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(Breach::fromJSON(parse(text)));
        EXPECT_FALSE(BreachDetails::fromJSON(parse(text)));
    }
    // Every value here has a usable type, and the unknown "extra" key must not disturb the others.
    // The password comes from "password_plaintext".
    auto breach = Breach::fromJSON(parse(
        R"({"source_id": 7, "password_plaintext": "hunter2", "publish_date": 100, "username": "u", "document_id": "d",
            "record_has_password": true, "extra": [1]})"));
    ASSERT_TRUE(breach);
    EXPECT_EQ(breach->password, "hunter2");
    EXPECT_EQ(breach->username, "u");
    EXPECT_EQ(breach->documentId, "d");
}

TEST(BreachRecordsTest, CatalogueEntryKeys) {
    // Both "id" and "source_id", and both "site" and "domain", are given with different values, so
    // reading the wrong key of a pair shows up as a wrong value.
    auto details = BreachDetails::fromJSON(parse(
        R"({"id": 42, "title": "T", "publish_date": 200, "breach_date": 100, "description": "D", "site": "s.example",
            "domain": "ignored.example", "num_records": 1000, "source_id": 9})"));
    ASSERT_TRUE(details);
    EXPECT_EQ(details->sourceId, 42);  // "id", not "source_id"
    EXPECT_EQ(details->title, "T");
    EXPECT_EQ(details->publishDate, at(200));
    EXPECT_EQ(details->breachDate, at(100));
    EXPECT_EQ(details->description, "D");
    EXPECT_EQ(details->domain, "s.example");  // from "site"; "domain" is not read
    EXPECT_EQ(details->recordsCount, 1000);
}

TEST(BreachRecordsTest, EncodingWritesPresentFieldsAndWholeSeconds) {
    Breach onlyId;
    onlyId.documentId = "abc";
    EXPECT_EQ(onlyId.toJSON(), parse(R"({"document_id": "abc"})"));
    // The empty record must encode as {} and not as null, because fromJSON refuses null.
    EXPECT_EQ(Breach{}.toJSON(), json::object());

    // Fractions are cut toward zero: 86400.75 becomes 86400 and -86400.75 becomes -86400, where
    // rounding down would give -86401. 1e300 is beyond the signed 64-bit range and must be clamped
    // to its maximum, since converting such a double directly is undefined in C++.
    const struct {
        double seconds;
        json written;
        std::optional<Timestamp> readBack;
    } dates[] = {
        {86400.75, 86400, at(86400)},
        {-86400.75, -86400, std::nullopt},  // a date before 1970 is written, and reads as no date
        {9223372036854775807.0, std::numeric_limits<std::int64_t>::max(), at(9223372036854775807.0)},
        {1e300, std::numeric_limits<std::int64_t>::max(), at(9223372036854775807.0)},
    };
    for (const auto& d : dates) {
        SCOPED_TRACE(d.seconds);
        Breach breach;
        breach.publishDate = at(d.seconds);
        const json encoded = breach.toJSON();
        EXPECT_EQ(encoded.at("publish_date"), d.written);
        EXPECT_EQ(Breach::fromJSON(encoded)->publishDate, d.readBack);
    }

    // The initialiser follows the declaration order of the members, so reordering them would move
    // values to other keys. Both dates have fractions, to show 10.9 written as 10 and 5.2 as 5.
    BreachDetails details{7, "T", at(10.9), at(5.2), "D", "site.example", 3};
    const json encoded = details.toJSON();
    EXPECT_EQ(encoded, parse(R"({"id": 7, "title": "T", "publish_date": 10, "breach_date": 5, "description": "D",
                                 "site": "site.example", "num_records": 3})"));
    auto back = BreachDetails::fromJSON(encoded);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->breachDate, at(5));
    EXPECT_EQ(back->domain, "site.example");
}

TEST(BreachRecordsTest, HandledFlagIsStrict) {
    EXPECT_EQ(BreachMetaData::fromJSON(parse(R"({"isComplete": true})"))->isComplete, true);
    EXPECT_EQ(BreachMetaData::fromJSON(parse(R"({"isComplete": false})"))->isComplete, false);
    // Unlike the fields of a breach, a missing or mistyped flag fails the whole record; 1 and
    // "true" are not taken for true.
    for (const char* text : {R"({})", R"({"isComplete": 1})", R"({"isComplete": null})", R"({"isComplete": "true"})", R"([])"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(BreachMetaData::fromJSON(parse(text)));
    }
    EXPECT_EQ(BreachMetaData{true}.toJSON(), parse(R"({"isComplete": true})"));
    // False is written out rather than left out, since a record without the key would not decode
    // again.
    EXPECT_EQ(BreachMetaData{false}.toJSON(), parse(R"({"isComplete": false})"));
}

}  // namespace

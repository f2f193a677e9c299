// The masked-card records read from the service's JSON: required values, defaults that differ
// between a list entry and a full card, the billing address that needs all six keys, amounts in
// dollars rounded to the nearest cent, the date form, the ephemeral key's customer, the funding
// card's checks, the stored funding-card summary and the payment provider's error answer.
#include <gtest/gtest.h>

#include <QTimeZone>

#include "app/cards/card_masking_records.h"
#include "app/services/product_info.h"

using namespace app;
using nlohmann::json;

namespace {

// A complete card that reads successfully as it stands, so each rejection case changes a single
// key and the result can be blamed on that key. It leaves out "is_closed" on purpose: the first
// row of FullCards depends on that to show that a full card without the key is open.
json fullCard() {
    return json::parse(R"({"id":"c1","available_balance":1999,"domain":"shop.example","cvc":"123","expiry_year":"2030",
        "expiry_month":"07","number":"4111111111111111","billing_name":"Ann","billing_address1":"1 Main St",
        "billing_city":"Springfield","billing_region":"IL","billing_country":"US","billing_code":"62701"})");
}

json listEntry() { return json::parse(R"({"id":"c1","last_four":"1111","domain":"shop.example","available_balance":500,"is_closed":false})"); }

// The object is taken by value, so erasing works on a copy and a shared base such as `base` or
// `summary` stays intact for the next case. Erasing a key that isn't there does nothing, so a
// misspelt key would leave the input complete.
json without(json object, const char* key) {
    object.erase(key);
    return object;
}

// Overwrites the key if it exists and adds it otherwise. FullCards needs the adding, since
// fullCard() has no "is_closed" to replace.
json with(json object, const char* key, json value) {
    object[key] = std::move(value);
    return object;
}

}  // namespace

TEST(CardMaskingRecords, ListEntries) {
    struct Case {
        const char* name;
        json input;
        bool made;
        std::uint64_t balance;
        bool closed;
    };
    // Two kinds of fault are told apart here. A bad id, last four or domain rejects the entry,
    // while a missing or textual balance keeps the entry and reads 0. The last row wraps a valid
    // entry in an array, so only the outer type can be the reason for the rejection.
    const Case cases[] = {
        {"complete", listEntry(), true, 500, false},
        {"no is_closed counts as closed", without(listEntry(), "is_closed"), true, 500, true},
        {"is_closed as text", with(listEntry(), "is_closed", "TRUE"), true, 500, true},
        {"balance as text reads 0", with(listEntry(), "available_balance", "500"), true, 0, false},
        {"no balance reads 0", without(listEntry(), "available_balance"), true, 0, false},
        {"no id", without(listEntry(), "id"), false, 0, false},
        {"id of the wrong type", with(listEntry(), "id", 7), false, 0, false},
        {"no last four", without(listEntry(), "last_four"), false, 0, false},
        {"no domain", without(listEntry(), "domain"), false, 0, false},
        {"not an object", json::array({listEntry()}), false, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto card = cardRecords::safeCardInfo(c.input);
        ASSERT_EQ(card.has_value(), c.made);
        // Rows that expect a rejection have passed at this point and hold an empty optional, which
        // must not be dereferenced below.
        if (!card) continue;
        EXPECT_EQ(card->balance, c.balance);
        EXPECT_EQ(card->closed, c.closed);
        EXPECT_EQ(card->lastFourDigits, QStringLiteral("1111"));
    }
    // Writing an entry out and reading it again must give an equal entry, so the keys and value
    // forms that dictionary() writes have to stay ones that safeCardInfo() accepts. The
    // dereference relies on the "complete" row above: had it failed, its ASSERT would have ended
    // the test.
    const auto entry = *cardRecords::safeCardInfo(listEntry());
    EXPECT_EQ(cardRecords::safeCardInfo(cardRecords::dictionary(entry)), entry);
}

TEST(CardMaskingRecords, FullCards) {
    struct Case {
        const char* name;
        json input;
        bool made;
        bool closed;
    };
    // The billing keys are as binding as the card's own: losing "billing_code" alone rejects the
    // whole card instead of giving one without an address. The expiry month must be text, so the
    // number 7 is refused, whereas "is_closed" also takes the number 1 as true.
    const Case cases[] = {
        {"complete, open without is_closed", fullCard(), true, false},
        {"closed", with(fullCard(), "is_closed", 1), true, true},
        {"no billing_code", without(fullCard(), "billing_code"), false, false},
        {"billing_name of the wrong type", with(fullCard(), "billing_name", json::object()), false, false},
        {"no cvc", without(fullCard(), "cvc"), false, false},
        {"no number", without(fullCard(), "number"), false, false},
        {"expiry month as a number", with(fullCard(), "expiry_month", 7), false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto card = cardRecords::safeCard(c.input);
        ASSERT_EQ(card.has_value(), c.made);
        if (card) { EXPECT_EQ(card->closed, c.closed); }
    }

    const CWSafeCard card = *cardRecords::safeCard(fullCard());
    EXPECT_EQ(card.balance, 1999u);
    EXPECT_EQ(card.lastFourDigits(), QStringLiteral("1111"));
    EXPECT_TRUE(card.refundable());
    // The address fields have other names than their keys: "billing_code" fills zipCode and
    // "billing_region" fills state.
    EXPECT_EQ(card.billingAddress->zipCode, QStringLiteral("62701"));
    EXPECT_EQ(card.billingAddress->state, QStringLiteral("IL"));
    // A number of three digits still makes a card, but there are no last four digits to give, so
    // callers must handle an empty result.
    EXPECT_FALSE(cardRecords::safeCard(with(fullCard(), "number", "411"))->lastFourDigits());
    // Being refundable takes both a balance above zero and an open card. This line and the next
    // each break one of the two conditions and leave the other in place.
    EXPECT_FALSE(cardRecords::safeCard(with(fullCard(), "available_balance", 0))->refundable());
    EXPECT_FALSE(cardRecords::safeCard(with(fullCard(), "is_closed", "true"))->refundable());

    // The flat dictionary carries "is_closed" as text and the billing keys beside the card's, and
    // reads back to the same card.
    const json flat = cardRecords::dictionary(card);
    EXPECT_EQ(flat.at("is_closed"), "false");
    EXPECT_EQ(flat.at("billing_city"), "Springfield");
    // This holds only if the text "false" is read by its content. Treating any non-empty text as
    // true would bring the card back closed.
    EXPECT_EQ(cardRecords::safeCard(flat), card);
}

TEST(CardMaskingRecords, TransactionsRoundAmountsToTheNearestCentAndNeedTheServiceDateForm) {
    // The base has no "amount", so the null row below can test a missing key by adding nothing.
    const json base = json::parse(R"({"merchant":"Shop","status":"settled","date":"2024-03-01T09:05:07.250+0000"})");
    struct Case {
        json amount;
        std::uint64_t cents;
    };
    // Rounding matters for 19.99: as a double, 19.99 * 100 comes out just under 1999, so cutting
    // off the fraction would give 1998. Text amounts go through the same conversion. Unreadable,
    // negative and missing amounts give 0 and don't reject the transaction.
    const Case amounts[] = {{0.53, 53}, {1.05, 105}, {12.34, 1234}, {1, 100}, {19.99, 1999}, {"19.99", 1999}, {"0.53", 53},
                            {"abc", 0},  {-5, 0},     {nullptr, 0}};
    for (const Case& c : amounts) {
        SCOPED_TRACE(c.amount.dump());
        json input = base;
        if (!c.amount.is_null()) input["amount"] = c.amount;
        auto transaction = CWTransaction::fromDictionary(input);
        ASSERT_TRUE(transaction);
        EXPECT_EQ(transaction->amount, c.cents);
    }
    EXPECT_FALSE(CWTransaction::fromDictionary(without(base, "merchant")));
    EXPECT_FALSE(CWTransaction::fromDictionary(without(base, "status")));
    // A date without milliseconds can't be read, and an unreadable date rejects the whole
    // transaction, unlike an unreadable amount.
    EXPECT_FALSE(CWTransaction::fromDictionary(with(base, "date", "2024-03-01T09:05:07+0000")));

    const QDateTime expected(QDate(2024, 3, 1), QTime(9, 5, 7, 250), QTimeZone::utc());
    struct DateCase {
        const char* text;
        std::optional<QDateTime> date;
    };
    // The first five rows name the same instant: 10:05 at +01:00 and 04:05 at -0500 are both 09:05
    // UTC. The offset may be written with or without a colon, or as GMT or Z. Milliseconds are
    // required, and a day that doesn't exist, such as 30 February, gives no date instead of
    // rolling over into March.
    const DateCase dates[] = {
        {"2024-03-01T09:05:07.250+0000", expected},
        {"2024-03-01T10:05:07.250+01:00", expected},
        {"2024-03-01T04:05:07.250-0500", expected},
        {"2024-03-01T09:05:07.250GMT", expected},
        {"2024-03-01T09:05:07.250Z", expected},
        {"2024-03-01T09:05:07+0000", std::nullopt},
        {"2024-02-30T09:05:07.250+0000", std::nullopt},
        {"yesterday", std::nullopt},
    };
    for (const DateCase& c : dates) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(CWTransaction::dateFromString(QString::fromLatin1(c.text)), c.date);
    }
    EXPECT_FALSE(CWTransaction::dateFromString(std::nullopt));
    // The written form ends in GMT, which is one of the suffixes the table above reads back.
    EXPECT_EQ(CWTransaction::stringFromDate(expected), QStringLiteral("2024-03-01T09:05:07.250GMT"));

    const CWTransaction transaction = *CWTransaction::fromDictionary(with(base, "amount", 19.99));
    const json back = transaction.dictionary();
    // The amount is held as 1999 cents and written as dollars again, so it is compared as a double
    // with a small tolerance. Reading it back must round to 1999 for the next check to hold.
    EXPECT_DOUBLE_EQ(back.at("amount").get<double>(), 19.99);
    EXPECT_EQ(CWTransaction::fromDictionary(back), transaction);
}

TEST(CardMaskingRecords, EphemeralKeys) {
    // "created" is a number and "expires" is text, and both must be read as seconds since the
    // epoch. The associated objects mix in an entry that isn't an object, one of another type and
    // two customers: the first two are skipped, and the later customer, cus_B, wins.
    const json key = json::parse(R"({"id":"ephkey_1","created":1700000000,"expires":"1700003600","secret":"ek_test",
        "associated_objects":[{"type":"customer","id":"cus_A"},"junk",{"type":"other","id":"x"},{"type":"customer","id":"cus_B"}]})");
    auto made = CWEphemeralKey::fromDictionary(key);
    ASSERT_TRUE(made);
    EXPECT_EQ(made->customerID, QStringLiteral("cus_B"));
    EXPECT_EQ(made->created.toSecsSinceEpoch(), 1700000000);
    EXPECT_EQ(made->expires.toSecsSinceEpoch(), 1700003600);
    // The key has no "livemode", and a missing value counts as live; only the explicit false below
    // turns it off.
    EXPECT_TRUE(made->livemode);
    EXPECT_FALSE(CWEphemeralKey::fromDictionary(with(key, "livemode", false))->livemode);
    EXPECT_FALSE(CWEphemeralKey::fromDictionary(with(key, "associated_objects", json::parse(R"([{"type":"other","id":"x"}])"))));
    EXPECT_FALSE(CWEphemeralKey::fromDictionary(without(key, "secret")));
    // An unreadable time rejects the key, because no default stands in for it.
    EXPECT_FALSE(CWEphemeralKey::fromDictionary(with(key, "created", "soon")));
    EXPECT_FALSE(CWEphemeralKey::fromDictionary(json::array()));
}

TEST(CardMaskingRecords, FundingCards) {
    struct Case {
        const char* name;
        QString number;
        std::uint64_t month, year;
        std::optional<QString> cvc;
        bool made;
    };
    // The limits are tested from both sides where they are easy to get wrong: a number needs at
    // least five characters, and month 13 is refused while month 0 passes. The cvc is an optional
    // parameter, yet make() returns nothing without it.
    const Case cases[] = {
        {"valid", QStringLiteral("4242424242424242"), 12, 2030, QStringLiteral("123"), true},
        {"month 0 accepted", QStringLiteral("4242424242424242"), 0, 2030, QStringLiteral("123"), true},
        {"month 13", QStringLiteral("4242424242424242"), 13, 2030, QStringLiteral("123"), false},
        {"year 0", QStringLiteral("4242424242424242"), 1, 0, QStringLiteral("123"), false},
        {"four-digit number", QStringLiteral("4242"), 1, 2030, QStringLiteral("123"), false},
        {"five-digit number", QStringLiteral("42424"), 1, 2030, QStringLiteral("123"), true},
        {"no cvc", QStringLiteral("4242424242424242"), 1, 2030, std::nullopt, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CWFundingSource::make(c.number, c.month, c.year, c.cvc).has_value(), c.made);
    }
    auto card = CWFundingSource::make(QStringLiteral("4242424242424242"), 7, 2030, QStringLiteral("123"), QStringLiteral("Ann"),
                                      QStringLiteral(""), std::nullopt, QStringLiteral("Springfield"));
    const json dictionary = card->dictionary();
    // The comparison covers the whole object, so it also proves that the empty text and the
    // missing value passed to make() leave no keys behind.
    EXPECT_EQ(dictionary, json::parse(R"({"number":"4242424242424242","exp_month":7,"exp_year":2030,"cvc":"123","name":"Ann",
        "address_city":"Springfield"})"));
    auto back = CWFundingSource::fromDictionary(dictionary);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->holderName, QStringLiteral("Ann"));
    EXPECT_EQ(back->expirationMonth, 7u);
}

TEST(CardMaskingRecords, StoredFundingCardSummaryAndPaymentErrors) {
    const json summary = json::parse(R"({"object":"card","id":"X","brand":"","country":"US","customer":"X","last4":"4242",
        "exp_month":7,"exp_year":2030})");
    auto card = cardRecords::sourceCardInformation(summary);
    ASSERT_TRUE(card);
    EXPECT_EQ(card->brand, QString());  // an empty text counts as present
    EXPECT_EQ(card->lastFourDigits, QStringLiteral("4242"));
    EXPECT_EQ(card->expiryYear, 2030);
    // A missing expiry month reads as 0 and keeps the summary, whereas a missing customer or
    // another "object" value, checked next, rejects it.
    EXPECT_EQ(cardRecords::sourceCardInformation(without(summary, "exp_month"))->expiryMonth, 0);
    EXPECT_FALSE(cardRecords::sourceCardInformation(with(summary, "object", "customer")));
    EXPECT_FALSE(cardRecords::sourceCardInformation(without(summary, "customer")));

    struct Case {
        json response;
        std::optional<int> code;
        const char* text;
    };
    // The error's type selects the code, and a missing message is replaced by a fixed text. When
    // "error" is absent or isn't an object, the answer counts as no error at all.
    const Case errors[] = {
        {json::parse(R"({"error":{"type":"invalid_request_error","message":"Bad"}})"), 1, "Bad"},
        {json::parse(R"({"error":{"type":"card_error","message":"Declined"}})"), 2, "Declined"},
        {json::parse(R"({"error":{"type":"api_error"}})"), 3, "Error while receiving data from server. Try again later."},
        {json::parse(R"({"error":"text"})"), std::nullopt, ""},
        {json::parse(R"({})"), std::nullopt, ""},
    };
    for (const Case& c : errors) {
        SCOPED_TRACE(c.response.dump());
        auto error = cardRecords::stripeError(c.response);
        ASSERT_EQ(error.has_value(), c.code.has_value());
        if (!error) continue;
        EXPECT_EQ(error->code, *c.code);
        EXPECT_EQ(error->text, c.text);
        EXPECT_EQ(error->domain, (CWProductInfo::mainAppBundleID() + QStringLiteral(" .Stripe")).toStdString());
    }
}

// Numbers from the service that no balance, amount or date can hold (their conversion to an
// integer would be undefined) read as missing: a balance or amount of 0, no date.
TEST(CardMaskingRecords, NumbersOutOfRangeReadAsMissing) {
    const json ephemeralKey = json::parse(R"({"id":"ephkey_1","created":1700000000,"expires":"1700003600","secret":"ek_test",
        "associated_objects":[{"type":"customer","id":"cus_A"}]})");
    const json transaction = json::parse(R"({"merchant":"Shop","status":"settled","date":"2024-03-01T09:05:07.250+0000"})");
    // 9.3e18 lies just above the largest signed 64-bit value, about 9.22e18, and
    // 18446744073709551615 is the largest unsigned one. Both would fit an unsigned balance, yet
    // they must read as missing, so the signed range is the limit even for unsigned fields.
    const struct {
        json value;
        bool inRange;
    } cases[] = {
        {1e300, false},
        {-1e300, false},
        {9.3e18, false},
        {json::parse("18446744073709551615"), false},
        {"1e300", false},
        {1700000000, true},
        {1700000000.5, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value.dump());
        const auto entry = cardRecords::safeCardInfo(with(listEntry(), "available_balance", c.value));
        ASSERT_TRUE(entry);
        // The text row is left to the key and amount checks below, which do convert text; a
        // balance given as text reads 0 whatever it says, as ListEntries shows.
        if (c.value.is_number()) {
            EXPECT_EQ(entry->balance, c.inRange ? 1700000000u : 0u);
        }
        const auto key = CWEphemeralKey::fromDictionary(with(ephemeralKey, "created", c.value));
        // The creation time is required, so an out-of-range value loses the whole key, while the
        // balance above and the amount below fall back to 0.
        EXPECT_EQ(key.has_value(), c.inRange);
        if (key) {
            EXPECT_EQ(key->created.toSecsSinceEpoch(), 1700000000);
        }
        const auto bought = CWTransaction::fromDictionary(with(transaction, "amount", c.value));
        ASSERT_TRUE(bought);
        // Dollars become cents here, so 1700000000 gives 170000000000, and the extra half dollar
        // of 1700000000.5 adds 50. The balance and the creation time aren't scaled and drop that
        // fraction.
        EXPECT_EQ(bought->amount, c.inRange ? 170000000000u + (c.value == 1700000000.5 ? 50u : 0u) : 0u);
    }
}

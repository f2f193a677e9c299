// The funding-card form's input shaping: card numbers grouped by the first issuer format that
// fits (table order settles overlaps), refused edits, pastes regrouped with the caret after the
// same digits; the CVC's digits only; the expiry's month, inserted slash and two-digit year.
#include <gtest/gtest.h>

#include "app/cards/card_number_formats.h"

using namespace app;

// Drives three string formatters through tables of input and expected text, with no widget
// involved. The number formatter is checked in both directions: digits select a format, the format
// yields the grouped text, and objectValueFor takes the grouping out again. Its partialEdit works
// on a proposed text plus a caret and returns both as they should appear, or nothing when the edit
// is refused. The expiry formatter's partialEdit also depends on what it showed before, so its
// rows form one sequence on one object and can't be reordered freely.
TEST(CardNumberFormats, NumbersAreGroupedByTheFirstIssuerThatFits) {
    struct Case {
        const char* digits;
        const char* issuer;  // nullptr: no format fits
        const char* shown;
    };
    // Length counts as well as prefix. Fifteen digits from 3714 are American Express in groups of
    // 4-6-5, but a sixteenth digit makes the number fall through to Unknown, in fours. Nineteen
    // digits from 6212 split 6-13, while eighteen go in fours.
    const Case cases[] = {
        {"4111111111111111", "Visa", "4111 1111 1111 1111"},
        {"371449635398431", "American Express", "3714 496353 98431"},
        {"3714496353984310", "Unknown", "3714 4963 5398 4310"},
        {"6212345678901234567", "China UnionPay", "621234 5678901234567"},
        {"621234567890123456", "China UnionPay", "6212 3456 7890 1234 56"},
        {"6221260000000000", "China UnionPay", "6221 2600 0000 0000"},
        {"6011000000000004", "Discover", "6011 0000 0000 0004"},
        {"5610000000000000", "Bankcard", "5610 0000 0000 0000"},
        {"5105105105105100", "MasterCard", "5105 1051 0510 5100"},
        {"2221000000000009", "MasterCard", "2221 0000 0000 0009"},
        {"30569309025904", "Diners Club", "3056 930902 5904"},
        {"38520000023237", "Diners Club International", "3852 000002 3237"},
        {"122000000000003", "UATP", "1220 00000 000003"},
        {"5", "MasterCard", "5"},
        {"4111", "Visa", "4111"},
        {"41111", "Visa", "4111 1"},
        {"", "MasterCard", ""},
        {"41111111111111111111", nullptr, nullptr},
        {"4111a", nullptr, nullptr},
    };
    CardNumberFormatter formatter;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.digits);
        const QString digits = QString::fromLatin1(c.digits);
        auto format = formatter.formatFor(digits);
        ASSERT_EQ(format != nullptr, c.issuer != nullptr);
        if (!format) {
            EXPECT_FALSE(formatter.stringFor(digits));
            continue;
        }
        EXPECT_EQ(format->issuer(), QString::fromLatin1(c.issuer));
        EXPECT_EQ(formatter.stringFor(digits), QString::fromLatin1(c.shown));
        // Parses the table's text, not the formatter's own output, so a wrong grouping can't hide
        // a wrong parse.
        EXPECT_EQ(formatter.objectValueFor(QString::fromLatin1(c.shown)), digits);
    }
    // The indexes count digits, not characters of the spaced text: the second break is 8, although
    // that space sits at position 9 once the first one is in.
    EXPECT_EQ(UnknownCardNumberFormat(19).separatorIndexes(), (std::vector<int>{4, 8, 12, 16}));
    EXPECT_TRUE(UnknownCardNumberFormat(3).separatorIndexes().empty());
}

TEST(CardNumberFormats, EditsAreRegroupedOrRefused) {
    struct Case {
        const char* proposed;
        int caretEnd;
        const char* shown;  // nullptr: refused
        int caret;
    };
    // Both carets count characters, spaces included. In the paste row the caret at 8 follows "41
    // 11 11", which is six digits; in the regrouped "4111 11" the sixth digit ends at 7.
    const Case cases[] = {
        {"41111", 5, "4111 1", 6},                                 // typing past a group
        {"4111 1111 1111 11111", 20, "4111 1111 1111 1111 1", 21},  // the seventeenth digit
        {"4111 1111 1111 1111 111x", 24, nullptr, 0},               // a letter
        {"4111 1111 1111 1111 1111", 24, nullptr, 0},               // a twentieth digit
        {"41 11 11 11 11 11 11 11", 8, "4111 1111 1111 1111", 7},  // a paste: caret after the sixth digit
        {"4111 1111", 0, "4111 1111", 0},
        {"", 0, "", 0},
    };
    CardNumberFormatter formatter;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.proposed);
        auto edit = formatter.partialEdit(QString::fromLatin1(c.proposed), c.caretEnd);
        ASSERT_EQ(edit.has_value(), c.shown != nullptr);
        if (!edit) continue;
        EXPECT_EQ(edit->text, QString::fromLatin1(c.shown));
        EXPECT_EQ(edit->caret, c.caret);
    }
}

TEST(CardNumberFormats, CvcTakesDigitsOnly) {
    CWCVCFormatter cvc;
    for (auto [text, valid] : {std::pair{"", true}, {"123", true}, {"12345678", true}, {"12a", false}, {"1 2", false}}) {
        EXPECT_EQ(cvc.isPartialStringValid(QString::fromLatin1(text)), valid) << text;
    }
    // All four characters below are digits, so only the limit can refuse them; eight digits passed
    // above before it was changed.
    cvc.maxLength = 3;
    EXPECT_FALSE(cvc.isPartialStringValid(QStringLiteral("1234")));
}

TEST(CardNumberFormats, ExpiryTypingDeletingAndValues) {
    // Each row is one edit of the same field, in order: the text the field proposes and what it shows.
    const std::pair<const char*, const char*> typing[] = {
        {"1", "1"},      {"12", "12"},     {"123", "12/3"},   {"12/30", "12/30"}, {"12/3", "12/3"}, {"12/", "12"},
        {"1", "1"},      {"13", nullptr},  {"", ""},          {"3", "03"},        {"0", "0"},       {"00", "0"},
        {"12", "12"},    {"12/", "12/"},   {"12/5", "12/5"},  {"12/05", "12/05"}, {"12/100", nullptr}, {"1/2/3", nullptr},
        {"1a", nullptr}, {"/1", nullptr},  {"12345", nullptr}, {"1234", "12/34"},
    };
    // Kept across the rows because the same text can mean typing or deleting: "12/" after "12/3"
    // shrinks to "12", while after "12" it stays "12/".
    CWExpirationDateFormatter expiry;
    for (auto [proposed, shown] : typing) {
        SCOPED_TRACE(proposed);
        auto edit = expiry.partialEdit(QString::fromLatin1(proposed));
        ASSERT_EQ(edit.has_value(), shown != nullptr);
        if (edit) { EXPECT_EQ(*edit, QString::fromLatin1(shown)); }
    }
    EXPECT_EQ(CWExpirationDateFormatter::objectValueFor(QStringLiteral("12/30")), QDate(2030, 12, 1));
    // The month is in range but has only one digit, so there is no date. Typing a lone 3 avoids
    // this form, as partialEdit pads it to 03.
    EXPECT_FALSE(CWExpirationDateFormatter::objectValueFor(QStringLiteral("1/30")));
    EXPECT_FALSE(CWExpirationDateFormatter::objectValueFor(QStringLiteral("13/30")));
    EXPECT_EQ(CWExpirationDateFormatter::stringFor(QDate(2030, 12, 1)), QStringLiteral("12/30"));
    EXPECT_EQ(CWExpirationDateFormatter::stringFor(QDate(2031, 3, 1)), QStringLiteral("03/31"));
}

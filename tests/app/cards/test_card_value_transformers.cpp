// The texts the masked-card screens show: funds and balance in dollars (empty or "Closed" for a
// closed card), the card number in groups, the expiry as month/two-digit year, the billing
// address on its lines, the list icon, and a transaction's amount and date.
#include <gtest/gtest.h>

#include <QTimeZone>

#include "app/cards/card_value_transformers.h"

using namespace app;

// Fills card, transaction and address values by hand and compares the exact text that the cardText
// functions make of them. availableFunds accepts a brief or a full card, and one table holds both
// to the same text. Amounts go in as whole cents, so 1999 comes out as $19.99 and 3 as $0.03. The
// closed row repeats the cents of an open one, so only the flag can account for its different
// texts. The later tests turn to layout, where short or empty parts change the grouping and the
// separators.
TEST(CardValueTransformers, MoneyAndTheListIcon) {
    struct Case {
        std::uint64_t cents;
        bool closed;
        const char* funds;
        const char* balance;
        const char* icon;
    };
    const Case cases[] = {
        {1999, false, "$19.99", "$19.99", "CreditCard"}, {0, false, "$0.00", "$0.00", "CreditCard"},
        {500, false, "$5.00", "$5.00", "CreditCard"},    {1999, true, "", "Closed", "ClosedCreditCard"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cents);
        CWSafeCardInfo brief;
        brief.balance = c.cents;
        brief.closed = c.closed;
        CWSafeCard card;
        card.balance = c.cents;
        card.closed = c.closed;
        EXPECT_EQ(cardText::availableFunds(brief), QString::fromLatin1(c.funds));
        EXPECT_EQ(cardText::availableFunds(card), QString::fromLatin1(c.funds));
        EXPECT_EQ(cardText::balance(brief), QString::fromLatin1(c.balance));
        EXPECT_EQ(cardText::iconName(brief), QString::fromLatin1(c.icon));
    }
    CWTransaction transaction;
    for (auto [cents, text] : {std::pair{500, "$5.00"}, {1999, "$19.99"}, {3, "$0.03"}}) {
        transaction.amount = cents;
        EXPECT_EQ(cardText::transactionAmount(transaction), QString::fromLatin1(text));
    }
}

TEST(CardValueTransformers, NumberExpiryAndDate) {
    // Twelve digits stay in one piece, while thirteen are already split 4-4-4-1. Nineteen digits
    // from 6211 keep the last seven together, 4-4-4-7, whereas the entry form's formatter splits
    // its nineteen-digit China UnionPay number 6-13, so the two groupings are not interchangeable.
    const std::pair<const char*, const char*> numbers[] = {
        {"4111111111111111", "4111 1111 1111 1111"},
        {"411111111111", "411111111111"},
        {"4111111111111", "4111 1111 1111 1"},
        {"6211111111111111111", "6211 1111 1111 1111111"},
        {"", ""},
    };
    for (auto [number, shown] : numbers) {
        CWSafeCard card;
        card.number = QString::fromLatin1(number);
        EXPECT_EQ(cardText::fullCardNumber(card), QString::fromLatin1(shown)) << number;
    }
    // The year is cut to its last two characters, so 999 gives 99 and 24 stays whole. The month is
    // shown as stored: 7 is not padded to 07.
    const std::tuple<const char*, const char*, const char*> expiries[] = {
        {"07", "2024", "07/24"}, {"07", "24", "07/24"}, {"7", "2031", "7/31"}, {"12", "999", "12/99"}};
    for (auto [month, year, shown] : expiries) {
        CWSafeCard card;
        card.expiryMonth = QString::fromLatin1(month);
        card.expiryYear = QString::fromLatin1(year);
        EXPECT_EQ(cardText::expirationDate(card), QString::fromLatin1(shown)) << year;
    }

    CWTransaction transaction;
    // Built in the system's zone because the text is in local time; a fixed zone would make the
    // expected 21:05 depend on the machine. The locales are passed explicitly for the same reason.
    transaction.date = QDateTime(QDate(2024, 3, 1), QTime(21, 5), QTimeZone::systemTimeZone());
    // In the local time, in the locale's order and clock.
    EXPECT_EQ(cardText::transactionDate(transaction, QLocale(QLocale::English, QLocale::UnitedStates)),
              QStringLiteral("Mar 1, 2024, 09:05\u202fPM"));
    EXPECT_EQ(cardText::transactionDate(transaction, QLocale(QLocale::German, QLocale::Germany)), QStringLiteral("1. M\u00e4rz 2024, 21:05"));
}

TEST(CardValueTransformers, BillingAddressOnTheLinesOfAWrittenAddress) {
    const auto address = [](const char* name, const char* street, const char* city, const char* state, const char* zip,
                            const char* country) {
        // The struct takes the zip before the state, the reverse of the lambda's parameters. All
        // are strings, so a swap would still compile.
        return CWBillingAddressInfo{QString::fromUtf8(name), QString::fromUtf8(street), QString::fromUtf8(city),
                                    QString::fromUtf8(zip),  QString::fromUtf8(state),  QString::fromUtf8(country)};
    };
    // An empty part takes its separator or line with it: without a state the comma stays before
    // the zip, without a city the line is just "IL 62701", and without a name the street comes
    // first. Spaces around the street are trimmed.
    const struct {
        CWBillingAddressInfo address;
        const char* lines;
    } cases[] = {
        {address("Ann Lee", "1 Market Street", "San Francisco", "CA", "94105", "US"), "Ann Lee\n1 Market Street\nSan Francisco, CA 94105\nUS"},
        {address("", "1 Market Street", "San Francisco", "", "94105", "US"), "1 Market Street\nSan Francisco, 94105\nUS"},
        {address("Ann Lee", "Hauptstr. 5", "Berlin", "", "", "DE"), "Ann Lee\nHauptstr. 5\nBerlin\nDE"},
        {address("Ann Lee", " 1 Main St ", "", "IL", "62701", ""), "Ann Lee\n1 Main St\nIL 62701"},
        {address("", "", "", "", "", ""), ""},
    };
    for (const auto& c : cases) EXPECT_EQ(cardText::billingAddress(c.address), QString::fromUtf8(c.lines)) << c.lines;
}

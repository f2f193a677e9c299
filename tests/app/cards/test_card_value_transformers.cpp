// The texts the masked-card screens show: funds and balance in dollars (empty or "Closed" for a
// closed card), the card number in groups, the expiry as month/two-digit year, the list icon,
// and a transaction's amount and date.
#include <gtest/gtest.h>

#include <QTimeZone>

#include "app/cards/card_value_transformers.h"

using namespace app;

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
    for (auto [cents, text] : {std::pair{500, "$ 5.00"}, {1999, "$ 19.99"}, {3, "$ 0.03"}}) {
        transaction.amount = cents;
        EXPECT_EQ(cardText::transactionAmount(transaction), QString::fromLatin1(text));
    }
}

TEST(CardValueTransformers, NumberExpiryAndDate) {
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
    const std::tuple<const char*, const char*, const char*> expiries[] = {
        {"07", "2024", "07/24"}, {"07", "24", "07/24"}, {"7", "2031", "7/31"}, {"12", "999", "12/99"}};
    for (auto [month, year, shown] : expiries) {
        CWSafeCard card;
        card.expiryMonth = QString::fromLatin1(month);
        card.expiryYear = QString::fromLatin1(year);
        EXPECT_EQ(cardText::expirationDate(card), QString::fromLatin1(shown)) << year;
    }

    CWTransaction transaction;
    transaction.date = QDateTime(QDate(2024, 3, 1), QTime(21, 5), QTimeZone::systemTimeZone());
    EXPECT_EQ(cardText::transactionDate(transaction, QLocale(QLocale::English, QLocale::UnitedStates)),
              QStringLiteral("Mar 1, 2024, 09:05 PM"));
}

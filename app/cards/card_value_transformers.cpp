/*
 * Turns card records, transaction records and failure kinds into the strings and image names the
 * card screens show. The functions keep no state and build a new string on each call. A missing
 * optional part counts as empty text, so callers get a string in any case, and a failure text is a
 * fixed translated sentence followed by one chosen for the kind of failure.
 */
#include "app/cards/card_value_transformers.h"

#include <QObject>
#include <QStringList>

#include "app/cards/dollar_amount.h"
#include "app/services/date_extensions.h"

namespace app::cardText {

QString cardDetailsUnreadable(failures::Failure failure) {
    return QObject::tr("The card's details could not be read: open the card again to retry.") + QLatin1Char(' ') + failures::readSentence(failure);
}

QString cardsUnreadable(failures::Failure failure) {
    return QObject::tr("Your masked cards could not be read.") + QLatin1Char(' ') + failures::readSentence(failure);
}

QString cardNotDeleted(failures::Failure failure) {
    return QObject::tr("The card could not be deleted.") + QLatin1Char(' ') + failures::sentence(failure);
}

QString fundingCardNotSaved() { return QObject::tr("Your funding card could not be saved on this computer. Please try again."); }

QString availableFunds(const CWSafeCardInfo& card) { return card.closed ? QString() : dollarAmount(card.balance); }

QString availableFunds(const CWSafeCard& card) { return card.closed ? QString() : dollarAmount(card.balance); }

QString balance(const CWSafeCardInfo& card) { return card.closed ? QStringLiteral("Closed") : dollarAmount(card.balance); }

QString fullCardNumber(const CWSafeCard& card) {
    QString number = card.number.value_or(QString());
    // Inserting at 12 into a shorter text would pad it or end it with a blank.
    if (number.size() < 13) return number;
    // Working from the right keeps the positions true to the original text; a blank put in at 4
    // first would shift the later groups.
    for (int position : {12, 8, 4}) number.insert(position, QLatin1Char(' '));
    return number;
}

QString expirationDate(const CWSafeCard& card) {
    const QString year = card.expiryYear.value_or(QString());
    return card.expiryMonth.value_or(QString()) + QLatin1Char('/') + (year.size() >= 3 ? year.right(2) : year);
}

QString billingAddress(const CWBillingAddressInfo& address) {
    // Trimming makes a part of blanks empty, so joinPresent drops it.
    const auto part = [](const std::optional<QString>& value) { return value.value_or(QString()).trimmed(); };
    const auto joinPresent = [](QStringList parts, const QString& separator) {
        parts.removeAll(QString());
        return parts.join(separator);
    };
    // State and zip are joined first, so the comma falls only between the city and that pair.
    const QString place =
        joinPresent({part(address.city), joinPresent({part(address.state), part(address.zipCode)}, QStringLiteral(" "))}, QStringLiteral(", "));
    return joinPresent({part(address.billingName), part(address.street), place, part(address.country)}, QStringLiteral("\n"));
}

QString iconName(const CWSafeCardInfo& card) { return card.closed ? QStringLiteral("ClosedCreditCard") : QStringLiteral("CreditCard"); }

QString transactionAmount(const CWTransaction& transaction) { return dollarAmount(transaction.amount); }

QString transactionDate(const CWTransaction& transaction, const QLocale& locale) {
    return localizedDate(transaction.date.toLocalTime(), QStringLiteral("MMM d, yyyy, hh:mm a"), locale);
}

}  // namespace app::cardText

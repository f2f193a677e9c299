#pragma once

#include <QLocale>
#include <QString>

#include "app/cards/card_masking_records.h"
#include "app/services/failure_texts.h"

// The texts (and image names) the masked-card screens show for card and transaction records.
// Money is shown in US dollars from the records' cents.
namespace app::cardText {

// Empty for a closed card, else "$19.99".
QString availableFunds(const CWSafeCardInfo& card);
QString availableFunds(const CWSafeCard& card);
// "Closed" for a closed card, else "$19.99".
QString balance(const CWSafeCardInfo& card);
// A number of 13 or more characters with a blank before positions 12, 8 and 4
// ("4111 1111 1111 1111"); a shorter one unchanged; empty without a number.
QString fullCardNumber(const CWSafeCard& card);
// "07/24": the month as given and the last two characters of a year of three or more.
QString expirationDate(const CWSafeCard& card);
// The address on separate lines, as it is written: name, street, "city, state zip", country. An
// empty part leaves no stray separator or empty line.
QString billingAddress(const CWBillingAddressInfo& address);
// The image resource of a list entry: "ClosedCreditCard" or "CreditCard".
QString iconName(const CWSafeCardInfo& card);
// What the details say when the card's number and expiry could not be read from the service, for
// the kind of failure it was.
QString cardDetailsUnreadable(failures::Failure failure);
// What the list says when the cards could not be read from the service, for the kind of failure.
QString cardsUnreadable(failures::Failure failure);
// What the details say when a deletion the service refused or never got left the card open.
QString cardNotDeleted(failures::Failure failure);
// What the funding-card flow says when the card's summary could not be saved on this computer
// (no user card database, or the database refused the write).
QString fundingCardNotSaved();
// "$5.00" (dollarAmount).
QString transactionAmount(const CWTransaction& transaction);
// The local date and time in the locale's order, month names and clock: "Mar 1, 2024, 09:05 PM"
// in en_US, "1. März 2024, 21:05" in de_DE (localizedDate).
QString transactionDate(const CWTransaction& transaction, const QLocale& locale = QLocale());

}  // namespace app::cardText

#pragma once

#include <QDateTime>
#include <QString>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>

#include "app/database/web_domain_records.h"
#include "app/services/card_masking_access.h"
#include "platform/core/error.h"

// The masked-card service's JSON objects turned into records and back. Every reader takes any
// JSON value (outside input): a value of the wrong type reads as absent, and a record whose
// required value is absent is none. Nothing here logs or throws.
namespace app {

namespace cardRecords {

// A list entry: "id", "last_four" and "domain" required; "available_balance" (cents, 0 when
// absent), "is_closed" (closed when absent).
std::optional<CWSafeCardInfo> safeCardInfo(const nlohmann::json& dictionary);
nlohmann::json dictionary(const CWSafeCardInfo& card);

// The six "billing_" keys of a card object, all required.
std::optional<CWBillingAddressInfo> billingAddress(const nlohmann::json& dictionary);
nlohmann::json dictionary(const CWBillingAddressInfo& address);

// A full card: "id", "domain", "cvc", "expiry_year", "expiry_month", "number" and the billing
// address required; "available_balance" 0 and "is_closed" open when absent.
std::optional<CWSafeCard> safeCard(const nlohmann::json& dictionary);
// "is_closed" as the text "true" or "false", the billing keys in the same flat object.
nlohmann::json dictionary(const CWSafeCard& card);

}  // namespace cardRecords

// One transaction of a masked card.
struct CWTransaction {
    QString merchant;
    std::uint64_t amount = 0;  // cents
    QDateTime date;
    QString status;

    // None unless merchant, a valid date and status are given.
    static std::optional<CWTransaction> make(std::optional<QString> merchant, std::uint64_t amount,
                                             std::optional<QDateTime> date, std::optional<QString> status);
    // "merchant", "status", "date" (see dateFromString) required; "amount" in dollars (a number or
    // a numeric text), rounded to the nearest cent; 0 when absent.
    static std::optional<CWTransaction> fromDictionary(const nlohmann::json& dictionary);
    // "amount" back in dollars (cents / 100) and "date" through stringFromDate.
    nlohmann::json dictionary() const;

    // "yyyy-MM-ddTHH:mm:ss.SSS" followed by a zone ("GMT", "GMT+01:00", "+0100", "+01:00" or
    // "Z"); none for text of another shape (the milliseconds are required).
    static std::optional<QDateTime> dateFromString(const std::optional<QString>& text);
    // The same shape in GMT, e.g. "2024-03-01T09:05:07.250GMT".
    static std::optional<QString> stringFromDate(const std::optional<QDateTime>& date);

    bool operator==(const CWTransaction&) const = default;
};

// The payment provider's ephemeral key, as the maker's API issues it.
struct CWEphemeralKey {
    QString stripeID;
    QDateTime created;
    QDateTime expires;
    QString secret;
    bool livemode = true;
    QString customerID;

    // "id", "created", "expires" (seconds since 1970, number or numeric text), "secret" and the
    // "id" of the last "associated_objects" entry whose "type" is "customer" are required;
    // "livemode" is true when absent.
    static std::optional<CWEphemeralKey> fromDictionary(const nlohmann::json& dictionary);
};

// The funding card as the user typed it.
struct CWFundingSource {
    QString number;
    std::uint64_t expirationMonth = 0;
    std::uint64_t expirationYear = 0;
    QString cvc;
    std::optional<QString> holderName, billingAddress1, billingAddress2, city, state, zip, country;

    // None unless the CVC is given, the year is not 0, the month at most 12 (0 accepted) and the
    // number has five or more characters.
    static std::optional<CWFundingSource> make(const QString& number, std::uint64_t expirationMonth, std::uint64_t expirationYear,
                                               const std::optional<QString>& cvc, std::optional<QString> holderName = {},
                                               std::optional<QString> billingAddress1 = {}, std::optional<QString> billingAddress2 = {},
                                               std::optional<QString> city = {}, std::optional<QString> state = {},
                                               std::optional<QString> zip = {}, std::optional<QString> country = {});
    // "number", "exp_month", "exp_year", "cvc", "name" and the "address_" keys.
    static std::optional<CWFundingSource> fromDictionary(const nlohmann::json& dictionary);
    // Always "number", "exp_month", "exp_year", "cvc"; the others only when non-empty.
    nlohmann::json dictionary() const;
};

namespace cardRecords {

// The stored funding-card summary from {"object": "card", "id", "brand", "country", "customer",
// "last4" (texts, empty ones count), "exp_month", "exp_year" (0 when absent)}.
std::optional<CWSourceCardInformation> sourceCardInformation(const nlohmann::json& dictionary);

// The payment provider's error answer {"error": {"type", "message"}}: code 1 for
// "invalid_request_error", 2 for "card_error", 3 otherwise; none without an "error" object.
std::optional<platform::Error> stripeError(const nlohmann::json& response);
// The domain of those errors: the application's identifier followed by " .Stripe".
QString stripeErrorDomain();

}  // namespace cardRecords

}  // namespace app

/*
 * Converts cards, billing addresses, transactions, ephemeral keys and funding sources between JSON
 * dictionaries and typed records. A reader collects the fields, returns none if a required one is
 * missing, and gives amounts and flags a default instead. Transactions and funding sources pass
 * through their make function, which holds the checks. Writers use the keys the readers look for.
 * Amounts are held in whole cents, and dates read from JSON come out in UTC. No state is kept
 * between calls.
 */
#include "app/cards/card_masking_records.h"

#include <QRegularExpression>
#include <QTimeZone>

#include <cmath>
#include <limits>

#include "app/services/dictionary_reads.h"
#include "app/services/product_info.h"

namespace app {

namespace {

// A missing balance reads as 0 and does not reject the card. The test comes before the cast
// because -5 would turn into 18446744073709551611.
std::uint64_t centsValue(const nlohmann::json& object, const char* key) {
    const std::int64_t value = integerValue(object, key, 0);
    return value > 0 ? static_cast<std::uint64_t>(value) : 0;
}

// An absent value leaves its key out instead of writing null.
void putText(nlohmann::json& object, const char* key, const std::optional<QString>& value) {
    if (value) object[key] = value->toStdString();
}

// Dollars given as a number or as numeric text, rounded to the nearest cent; 0 for anything
// else and for negative amounts.
std::uint64_t centsFromDollars(const nlohmann::json& object, const char* key) {
    // The product is rounded before it is cut to an integer: 19.99 * 100 is slightly below 1999 in
    // a double and would otherwise lose a cent.
    double dollars = 0;
    if (const nlohmann::json* number = numberValue(object, key)) {
        // A boolean counts as one dollar or none, so true gives 100 cents.
        dollars = number->is_boolean() ? (number->get<bool>() ? 1.0 : 0.0) : number->get<double>();
    } else if (auto text = stringValue(object, key)) {
        bool ok = false;
        // Surrounding spaces are allowed: " 12.50 " gives 1250 cents. Text that is no number
        // leaves the amount at 0.
        const double parsed = text->trimmed().toDouble(&ok);
        if (ok) dollars = parsed;
    }
    // An amount too large for a count of cents is no amount.
    const auto cents = truncatedInteger(std::round(dollars * 100.0));
    if (!std::isfinite(dollars) || dollars <= 0 || !cents) return 0;
    return static_cast<std::uint64_t>(*cents);
}

// A date as seconds since 1970, a number or numeric text; none for anything else, and for a
// number of seconds no date can have.
std::optional<QDateTime> secondsSince1970(const nlohmann::json& object, const char* key) {
    std::optional<double> seconds;
    // A boolean is not taken as a number here, although centsFromDollars takes one.
    if (const nlohmann::json* number = numberValue(object, key); number && !number->is_boolean()) {
        seconds = number->get<double>();
    } else if (auto text = stringValue(object, key)) {
        bool ok = false;
        const double parsed = text->trimmed().toDouble(&ok);
        if (ok) seconds = parsed;
    }
    // Fractions of a second are dropped: 1700000000.9 becomes 1700000000.
    const auto whole = seconds ? truncatedInteger(*seconds) : std::nullopt;
    // Beyond this, the date's count of milliseconds would overflow.
    constexpr std::int64_t kMaxSeconds = std::numeric_limits<std::int64_t>::max() / 1000;
    // The limit is 9223372036854775 seconds in either direction, tested before Qt turns the
    // seconds into milliseconds.
    if (!whole || *whole > kMaxSeconds || *whole < -kMaxSeconds) return std::nullopt;
    const QDateTime date = QDateTime::fromSecsSinceEpoch(*whole, QTimeZone::utc());
    return date.isValid() ? std::optional<QDateTime>(date) : std::nullopt;
}

}  // namespace

namespace cardRecords {

std::optional<CWSafeCardInfo> safeCardInfo(const nlohmann::json& object) {
    CWSafeCardInfo card;
    card.cardID = stringValue(object, "id");
    card.lastFourDigits = stringValue(object, "last_four");
    card.domain = stringValue(object, "domain");
    // Only these three are required; the balance and the closed flag below have defaults.
    if (!card.cardID || !card.lastFourDigits || !card.domain) return std::nullopt;
    card.balance = centsValue(object, "available_balance");
    // A list entry without the flag counts as closed, while safeCard takes a missing flag as open.
    card.closed = boolValue(object, "is_closed", true);
    return card;
}

nlohmann::json dictionary(const CWSafeCardInfo& card) {
    nlohmann::json object = nlohmann::json::object();
    putText(object, "id", card.cardID);
    object["available_balance"] = card.balance;
    putText(object, "domain", card.domain);
    putText(object, "last_four", card.lastFourDigits);
    object["is_closed"] = card.closed;
    return object;
}

std::optional<CWBillingAddressInfo> billingAddress(const nlohmann::json& object) {
    CWBillingAddressInfo address;
    address.street = stringValue(object, "billing_address1");
    address.city = stringValue(object, "billing_city");
    address.state = stringValue(object, "billing_region");
    address.country = stringValue(object, "billing_country");
    address.billingName = stringValue(object, "billing_name");
    address.zipCode = stringValue(object, "billing_code");
    // All or nothing: with five of the six fields there is no address, and safeCard then refuses
    // the whole card.
    if (!address.street || !address.city || !address.state || !address.country || !address.billingName || !address.zipCode)
        return std::nullopt;
    return address;
}

nlohmann::json dictionary(const CWBillingAddressInfo& address) {
    nlohmann::json object = nlohmann::json::object();
    putText(object, "billing_address1", address.street);
    putText(object, "billing_city", address.city);
    putText(object, "billing_region", address.state);
    putText(object, "billing_country", address.country);
    putText(object, "billing_name", address.billingName);
    putText(object, "billing_code", address.zipCode);
    return object;
}

std::optional<CWSafeCard> safeCard(const nlohmann::json& object) {
    CWSafeCard card;
    card.cardID = stringValue(object, "id");
    card.domain = stringValue(object, "domain");
    card.cvcNumber = stringValue(object, "cvc");
    card.expiryYear = stringValue(object, "expiry_year");
    card.expiryMonth = stringValue(object, "expiry_month");
    card.number = stringValue(object, "number");
    // The address fields lie flat beside the card's own, not in a nested object, so the same
    // object is read again.
    card.billingAddress = billingAddress(object);
    if (!card.cardID || !card.domain || !card.cvcNumber || !card.expiryYear || !card.expiryMonth || !card.number ||
        !card.billingAddress)
        return std::nullopt;
    card.balance = centsValue(object, "available_balance");
    card.closed = boolValue(object, "is_closed", false);
    return card;
}

nlohmann::json dictionary(const CWSafeCard& card) {
    nlohmann::json object = nlohmann::json::object();
    putText(object, "id", card.cardID);
    object["available_balance"] = card.balance;
    putText(object, "domain", card.domain);
    putText(object, "cvc", card.cvcNumber);
    // Written as text here, while the brief card's dictionary writes a JSON boolean under the same
    // key.
    object["is_closed"] = card.closed ? "true" : "false";
    putText(object, "expiry_year", card.expiryYear);
    putText(object, "expiry_month", card.expiryMonth);
    putText(object, "number", card.number);
    // Merges the address into the card's object, the flat layout safeCard reads. The address keys
    // all start with "billing_", so none of the card's keys is overwritten.
    if (card.billingAddress) object.update(dictionary(*card.billingAddress));
    return object;
}

std::optional<CWSourceCardInformation> sourceCardInformation(const nlohmann::json& object) {
    // A missing "object" is refused too, since an empty optional never equals a text.
    if (stringValue(object, "object") != QStringLiteral("card")) return std::nullopt;
    auto cardID = stringValue(object, "id");
    auto brand = stringValue(object, "brand");
    auto country = stringValue(object, "country");
    auto customer = stringValue(object, "customer");
    auto last4 = stringValue(object, "last4");
    if (!cardID || !brand || !country || !customer || !last4) return std::nullopt;
    CWSourceCardInformation card;
    card.cardID = cardID;
    card.brand = brand;
    card.country = *country;
    card.stripeCustomerID = customer;
    card.lastFourDigits = *last4;
    // The expiry is not required: a missing month or year is stored as 0.
    card.expiryMonth = integerValue(object, "exp_month", 0);
    card.expiryYear = integerValue(object, "exp_year", 0);
    return card;
}

QString stripeErrorDomain() { return CWProductInfo::mainAppBundleID() + QStringLiteral(" .Stripe"); }

// None means that the response has no "error" object, not that its content was checked.
std::optional<platform::Error> stripeError(const nlohmann::json& response) {
    const nlohmann::json* error = dictionaryValue(response, "error");
    if (!error) return std::nullopt;
    const auto type = stringValue(*error, "type");
    // Code 1 is a bad request and 2 a card error; another type, or none at all, gives 3.
    const int code = type == QStringLiteral("invalid_request_error") ? 1 : type == QStringLiteral("card_error") ? 2 : 3;
    const QString message =
        stringValue(*error, "message").value_or(QStringLiteral("Error while receiving data from server. Try again later."));
    return platform::Error{stripeErrorDomain().toStdString(), code, message.toStdString()};
}

}  // namespace cardRecords

std::optional<CWTransaction> CWTransaction::make(std::optional<QString> merchant, std::uint64_t amount,
                                                 std::optional<QDateTime> date, std::optional<QString> status) {
    // The amount is not checked: fromDictionary passes 0 for an unreadable one, and the
    // transaction is kept with it.
    if (!merchant || !date || !date->isValid() || !status) return std::nullopt;
    return CWTransaction{std::move(*merchant), amount, std::move(*date), std::move(*status)};
}

std::optional<CWTransaction> CWTransaction::fromDictionary(const nlohmann::json& object) {
    // A missing or malformed date becomes none in dateFromString, and make then refuses the
    // transaction.
    return make(stringValue(object, "merchant"), centsFromDollars(object, "amount"), dateFromString(stringValue(object, "date")),
                stringValue(object, "status"));
}

nlohmann::json CWTransaction::dictionary() const {
    nlohmann::json object = nlohmann::json::object();
    object["merchant"] = merchant.toStdString();
    // Back to dollars: 1250 cents are written as 12.5, which centsFromDollars reads as 1250 again.
    object["amount"] = static_cast<double>(amount) / 100.0;
    object["status"] = status.toStdString();
    // An invalid date leaves the key out, and fromDictionary would refuse the result.
    if (auto text = stringFromDate(date)) object["date"] = text->toStdString();
    return object;
}

std::optional<QDateTime> CWTransaction::dateFromString(const std::optional<QString>& text) {
    if (!text) return std::nullopt;
    // Static, so the pattern is built once. Exactly three fraction digits are required, then Z,
    // GMT or an offset such as +0530, +05:30 or GMT+05:30. Groups 3 to 5 (sign, hours, minutes)
    // are filled only by the offset form.
    static const QRegularExpression shape(QStringLiteral(
        R"(^(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3})(Z|GMT|(?:GMT)?([+-])(\d{2}):?(\d{2}))$)"));
    const QRegularExpressionMatch match = shape.match(*text);
    if (!match.hasMatch()) return std::nullopt;
    QDateTime local = QDateTime::fromString(match.captured(1), QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
    // The pattern counts digits only, so a month of 13 gets this far and is refused here.
    if (!local.isValid()) return std::nullopt;
    int offset = 0;
    // Z and GMT leave the sign empty and keep the offset at 0.
    if (!match.captured(3).isEmpty()) {
        const int hours = match.captured(4).toInt();
        const int minutes = match.captured(5).toInt();
        // Two digits can be as high as 99, so the ranges are tested separately.
        if (hours > 23 || minutes > 59) return std::nullopt;
        // +05:30 gives 5 * 3600 + 30 * 60 = 19800 seconds, -05:00 gives -18000.
        offset = (hours * 3600 + minutes * 60) * (match.captured(3) == QStringLiteral("-") ? -1 : 1);
    }
    // The date and clock time are taken as they were written and placed at the offset: 12:00 at
    // +05:30 comes out as 06:30 UTC.
    QDateTime zoned(local.date(), local.time(), QTimeZone(offset));
    return zoned.toUTC();
}

std::optional<QString> CWTransaction::stringFromDate(const std::optional<QDateTime>& date) {
    if (!date || !date->isValid()) return std::nullopt;
    // Converted to UTC first so that the fixed suffix is true: 14:00 at +02:00 is written as
    // 12:00:00.000GMT, a form dateFromString accepts.
    return date->toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")) + QStringLiteral("GMT");
}

std::optional<CWEphemeralKey> CWEphemeralKey::fromDictionary(const nlohmann::json& object) {
    if (!object.is_object()) return std::nullopt;
    auto stripeID = stringValue(object, "id");
    auto created = secondsSince1970(object, "created");
    auto expires = secondsSince1970(object, "expires");
    auto secret = stringValue(object, "secret");
    std::optional<QString> customerID;
    if (const nlohmann::json* associated = arrayValue(object, "associated_objects")) {
        for (const nlohmann::json& entry : *associated) {
            // The last entry of type "customer" decides. If that one has no id, customerID is none
            // again and the key is refused below.
            if (entry.is_object() && stringValue(entry, "type") == QStringLiteral("customer")) customerID = stringValue(entry, "id");
        }
    }
    if (!stripeID || !created || !expires || !secret || !customerID) return std::nullopt;
    // A key without "livemode" counts as live.
    return CWEphemeralKey{*stripeID, *created, *expires, *secret, boolValue(object, "livemode", true), *customerID};
}

std::optional<CWFundingSource> CWFundingSource::make(const QString& number, std::uint64_t expirationMonth, std::uint64_t expirationYear,
                                                     const std::optional<QString>& cvc, std::optional<QString> holderName,
                                                     std::optional<QString> billingAddress1, std::optional<QString> billingAddress2,
                                                     std::optional<QString> city, std::optional<QString> state,
                                                     std::optional<QString> zip, std::optional<QString> country) {
    // At least five characters are needed, so the last four kept by registerSourceCard are never
    // the whole number of a card made here. The cvc only has to be present.
    if (!cvc || expirationYear == 0 || expirationMonth > 12 || number.size() < 5) return std::nullopt;
    return CWFundingSource{number,   expirationMonth,         expirationYear,          *cvc,           std::move(holderName),
                           std::move(billingAddress1), std::move(billingAddress2), std::move(city), std::move(state),
                           std::move(zip),             std::move(country)};
}

std::optional<CWFundingSource> CWFundingSource::fromDictionary(const nlohmann::json& object) {
    auto number = stringValue(object, "number");
    // Tested here because make takes the number as a plain QString and could not tell a missing
    // one.
    if (!number) return std::nullopt;
    const auto unsignedValue = [&](const char* key) -> std::uint64_t {
        const std::int64_t value = integerValue(object, key, 0);
        // Negative values become 0 like missing ones, and make refuses a year of 0.
        return value > 0 ? static_cast<std::uint64_t>(value) : 0;
    };
    // The arguments are positional and mostly of one type, so a swapped pair would still compile;
    // their order must match make.
    return make(*number, unsignedValue("exp_month"), unsignedValue("exp_year"), stringValue(object, "cvc"), stringValue(object, "name"),
                stringValue(object, "address_line1"), stringValue(object, "address_line2"), stringValue(object, "address_city"),
                stringValue(object, "address_state"), stringValue(object, "address_zip"), stringValue(object, "address_country"));
}

// Holds the full number and the cvc, unlike the summary that registerSourceCard stores.
nlohmann::json CWFundingSource::dictionary() const {
    nlohmann::json object = nlohmann::json::object();
    object["number"] = number.toStdString();
    object["exp_month"] = expirationMonth;
    object["exp_year"] = expirationYear;
    object["cvc"] = cvc.toStdString();
    // Empty text is treated as absent, so a holder or address field left blank produces no key.
    const auto putNonEmpty = [&](const char* key, const std::optional<QString>& value) {
        if (value && !value->isEmpty()) object[key] = value->toStdString();
    };
    putNonEmpty("name", holderName);
    putNonEmpty("address_line1", billingAddress1);
    putNonEmpty("address_line2", billingAddress2);
    putNonEmpty("address_city", city);
    putNonEmpty("address_state", state);
    putNonEmpty("address_zip", zip);
    putNonEmpty("address_country", country);
    return object;
}

}  // namespace app

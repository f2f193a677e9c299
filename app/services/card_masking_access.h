#pragma once

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

// The masked-card records and the card-masking service as the screens and the browser-extension
// commands see them. Money is an unsigned count of cents throughout. The card-masking feature
// (app/cards) builds these records from the service's answers and implements the two interfaces.
namespace app {

// The billing address of a masked card; a parsed address has all six values.
struct CWBillingAddressInfo {
    std::optional<QString> billingName, street, city, zipCode, state, country;
    bool operator==(const CWBillingAddressInfo&) const = default;
};

// One masked payment card in full.
struct CWSafeCard {
    std::optional<QString> cardID, number, cvcNumber, expiryMonth, expiryYear, domain;
    std::uint64_t balance = 0;
    bool closed = false;
    std::optional<CWBillingAddressInfo> billingAddress;

    // The last four characters of the number; none for a number shorter than four.
    std::optional<QString> lastFourDigits() const {
        if (!number || number->size() < 4) return std::nullopt;
        return number->right(4);
    }
    // Open and with money left.
    bool refundable() const { return !closed && balance > 0; }
    bool operator==(const CWSafeCard&) const = default;
};

// One masked payment card in brief, as the card list gives it.
struct CWSafeCardInfo {
    std::optional<QString> cardID, lastFourDigits, domain;
    std::uint64_t balance = 0;
    bool closed = false;
    bool operator==(const CWSafeCardInfo&) const = default;
};

// The card-masking service. Completions arrive once each, on the main queue.
class CWCardMaskingOperationsAccess {
public:
    virtual ~CWCardMaskingOperationsAccess() = default;
    // An empty list when the service fails.
    virtual void requestListOfSafeCards(std::function<void(std::vector<CWSafeCardInfo> cards)> completion) = 0;
    // No card when the service fails or does not know the identifier.
    virtual void requestSafeCardDetails(const QString& cardID,
                                        std::function<void(std::optional<CWSafeCard> card)> completion) = 0;
};

// The signed-in user's card-masking side: its service, or none when no card-masking manager was
// made for the user. Safe from any thread.
class CWCardMaskingAccess {
public:
    virtual ~CWCardMaskingAccess() = default;
    virtual std::shared_ptr<CWCardMaskingOperationsAccess> cardMaskingOperator() const = 0;
};

}  // namespace app

#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace engine {

// One payment of a safe card; amount is text as the service formatted it.
struct SafeCardTransaction {
    std::string merchant;
    std::string date;
    std::string status;
    std::string amount;

    bool operator==(const SafeCardTransaction&) const = default;
};

// The payment-card data of a card.
struct CardInfo {
    std::string number;
    std::string cvc;
    std::string expiryMonth;
    std::string expiryYear;
    std::optional<std::string> holderName;  // a safe card has none
};

// A masked card of the wallet. Every field is fixed at construction except the transactions,
// which are set (from any thread) once fetched. The wallet tells cards apart by object identity.
class SafeCardInfo {
public:
    SafeCardInfo(std::string cardId, std::string domain, std::uint64_t balanceInCents, CardInfo card, bool isClosed = false)
        : cardId_(std::move(cardId)), domain_(std::move(domain)), balanceInCents_(balanceInCents), card_(std::move(card)), isClosed_(isClosed) {}
    SafeCardInfo(const SafeCardInfo&) = delete;
    SafeCardInfo& operator=(const SafeCardInfo&) = delete;

    const std::string& cardId() const { return cardId_; }
    const std::string& domain() const { return domain_; }
    std::uint64_t balanceInCents() const { return balanceInCents_; }
    const CardInfo& card() const { return card_; }
    bool isClosed() const { return isClosed_; }

    // Absent until fetched; an empty list when the card has no transactions.
    std::optional<std::vector<SafeCardTransaction>> transactions() const {
        std::lock_guard lock(mutex_);
        return transactions_;
    }
    void setTransactions(std::optional<std::vector<SafeCardTransaction>> transactions) {
        std::lock_guard lock(mutex_);
        transactions_ = std::move(transactions);
    }

private:
    const std::string cardId_;
    const std::string domain_;
    const std::uint64_t balanceInCents_;
    const CardInfo card_;
    const bool isClosed_;
    mutable std::mutex mutex_;  // guards transactions_
    std::optional<std::vector<SafeCardTransaction>> transactions_;
};

}  // namespace engine

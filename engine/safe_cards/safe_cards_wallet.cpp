/*
 * Holds a list of card objects and keeps it in step with the replies of a network client. Calls go
 * out through a lazily made client; a reply locks a weak reference to the wallet, changes the list
 * under the mutex, and tells the observers once the mutex is free. Details from fetches and
 * creations pass through takeIn(), which drops cards that were removed. Listed cards are never
 * edited to show new details or a closed state: a new object takes the old one's place, so a
 * pointer obtained earlier may no longer be in the list.
 */
#include "engine/safe_cards/safe_cards_wallet.h"

#include <algorithm>

#include "platform/core/log.h"
#include "platform/dispatch/dispatch_group.h"
#include "platform/dispatch/dispatch_queue.h"

namespace engine {

// make_shared needs a public constructor, so the private Token is what steers callers here. Shared
// ownership matters because the asynchronous methods rely on weak_from_this().
std::shared_ptr<SafeCardsWallet> SafeCardsWallet::create(std::shared_ptr<NetworkConfigurationProvider> networkConfigurationProvider,
                                                         std::shared_ptr<platform::HttpTransport> transport) {
    return std::make_shared<SafeCardsWallet>(Token{}, std::move(networkConfigurationProvider), std::move(transport));
}

SafeCardsWallet::SafeCardsWallet(Token, std::shared_ptr<NetworkConfigurationProvider> networkConfigurationProvider,
                                 std::shared_ptr<platform::HttpTransport> transport)
    : networkConfigurationProvider_(std::move(networkConfigurationProvider)), transport_(std::move(transport)) {}

// Hands out a copy of the list, so callers can walk it while replies change the original; the card
// objects themselves are shared.
std::vector<std::shared_ptr<SafeCardInfo>> SafeCardsWallet::safeCards() const {
    std::lock_guard lock(mutex_);
    return safeCards_;
}

// Filters its own snapshot, so the wallet's list stays whole and the lock is held only for the
// copying.
std::vector<std::shared_ptr<SafeCardInfo>> SafeCardsWallet::cardsWithFunds() const {
    auto cards = safeCards();
    std::erase_if(cards, [](const auto& card) { return card->isClosed(); });
    return cards;
}

std::vector<std::shared_ptr<SafeCardInfo>> SafeCardsWallet::closedCards() const {
    auto cards = safeCards();
    std::erase_if(cards, [](const auto& card) { return !card->isClosed(); });
    return cards;
}

// Made on first use and then reused. It takes the mutex, which is not recursive, so it must not be
// called with the lock held, unlike archive().
std::shared_ptr<CardMaskingNetworkManager> SafeCardsWallet::client() {
    std::lock_guard lock(mutex_);
    if (!client_) client_ = std::make_shared<CardMaskingNetworkManager>(networkConfigurationProvider_, transport_);
    return client_;
}

SafeCardsArchive& SafeCardsWallet::archive() {
    // Called with mutex_ held.
    if (!archive_) archive_ = std::make_unique<SafeCardsArchive>();
    return *archive_;
}

void SafeCardsWallet::addObserver(const std::shared_ptr<SafeCardsWalletObserver>& observer, std::shared_ptr<shared::Executor> queue) {
    observers_.addObserver(observer, std::move(queue));
}

void SafeCardsWallet::removeObserver(const SafeCardsWalletObserver* observer) { observers_.removeObserver(observer); }

// Call without mutex_ held: an observer registered without a queue runs inside notify(), and its
// call to safeCards() would deadlock.
void SafeCardsWallet::reportChange() const {
    observers_.notify([](SafeCardsWalletObserver& observer) { observer.safeCardsWalletDidChangeSafeCards(); });
}

// A known id keeps its position and a new one goes to the end: with A and B listed, taking in B
// and C gives A, new B, C. The new object starts without transactions, and a replacement counts as
// a change even when its details are equal.
bool SafeCardsWallet::takeIn(const std::vector<Card>& cards) {
    std::lock_guard lock(mutex_);
    bool changed = false;
    for (const auto& card : cards) {
        // The optionals are dereferenced below, so a card lacking one of them has to be passed
        // over here.
        if (!card.number || !card.cvc || !card.expiryMonth || !card.expiryYear) continue;
        // The set covers removals made through this wallet, including one whose archive entry is
        // still being written; the archive also covers those of earlier launches.
        if (removedIds_.contains(card.id) || archive().hasArchived(card.id)) continue;
        auto info = std::make_shared<SafeCardInfo>(card.id, card.domain, card.balance,
                                                   CardInfo{*card.number, *card.cvc, *card.expiryMonth, *card.expiryYear, std::nullopt},
                                                   card.isClosed);
        auto same = std::find_if(safeCards_.begin(), safeCards_.end(), [&](const auto& known) { return known->cardId() == card.id; });
        if (same != safeCards_.end()) {
            *same = std::move(info);
        } else {
            safeCards_.push_back(std::move(info));
        }
        changed = true;
    }
    return changed;
}

void SafeCardsWallet::verifyRequestFor(const std::string& domain, Completion completion) {
    client()->verifyRequest(domain, [completion = std::move(completion)](auto verified) { completion(verified.ok()); });
}

// The reply holds the card and not the wallet, so the transactions land on this very object even
// if the list has since replaced it. Observers are not told, as the list itself is unchanged.
void SafeCardsWallet::fetchCardTransactions(const std::shared_ptr<SafeCardInfo>& card, Completion completion) {
    client()->retrieveTransactions(card->cardId(), [card, completion = std::move(completion)](auto fetched) {
        if (!fetched) {
            platform::log("Unable to fetch card transactions: " + fetched.error().description());
            return completion(false);
        }
        std::vector<SafeCardTransaction> transactions;
        for (const auto& t : *fetched) transactions.push_back({t.merchant, t.date, t.status, t.amount});
        card->setTransactions(std::move(transactions));
        completion(true);
    });
}

void SafeCardsWallet::createSafeCard(const std::string& domain, std::uint64_t amount, Completion completion) {
    std::weak_ptr<SafeCardsWallet> weak = weak_from_this();
    client()->createMaskedCard(domain, amount, [weak, completion = std::move(completion)](auto created) {
        if (!created) {
            platform::log("Unable to create card: " + created.error().description());
            return completion(false);
        }
        // The result tells only of the service's answer: completion gets true even when the wallet
        // is gone or takeIn() passed the card over.
        if (auto self = weak.lock(); self && self->takeIn({*created})) self->reportChange();
        completion(true);
    });
}

void SafeCardsWallet::fetchCards(Completion completion) {
    std::weak_ptr<SafeCardsWallet> weak = weak_from_this();
    // The reply keeps its own reference to the client, because the detail requests start from
    // there and the wallet may have been released by then.
    auto client = this->client();
    client->listAvailableCards([weak, client, completion = std::move(completion)](auto listed) {
        if (!listed) {
            platform::log("Unable to fetch cards: " + listed.error().description());
            return completion(false);
        }
        // Every entered request leaves the group, whether or not the wallet still exists, so the
        // completion always comes.
        auto group = platform::DispatchGroup::create();
        for (const auto& card : *listed) {
            // Entered before the request starts, so that even an immediate reply finds its entry
            // to leave.
            group->enter();
            client->fetchCardDetails(card.id, [weak, group](auto details) {
                if (!details) {
                    platform::log("Unable to fetch card details: " + details.error().description());
                } else if (auto self = weak.lock(); self && self->takeIn({*details})) {
                    self->reportChange();
                }
                // Left only after the merge and the report, which puts the completion behind both.
                group->leave();
            });
        }
        group->notify(platform::DispatchQueue::main(), [completion] { completion(true); });
    });
}

void SafeCardsWallet::removeSafeCard(const std::shared_ptr<SafeCardInfo>& card) {
    SafeCardsArchive* removed = nullptr;
    {
        std::lock_guard lock(mutex_);
        // Matches the object, not the id: a pointer from before a fetch replaced the card finds
        // nothing, and the call ends without archiving.
        auto found = std::find(safeCards_.begin(), safeCards_.end(), card);
        if (found == safeCards_.end()) return;
        safeCards_.erase(found);
        // Hidden in the same step as the removal: details that land before the archive below
        // is written must not bring the card back.
        removedIds_.insert(card->cardId());
        removed = &archive();
    }
    // Written outside the lock: the defaults tell their observers within the write. The archive
    // lives as long as the wallet.
    removed->archive(card->cardId());
    reportChange();
}

void SafeCardsWallet::closeSafeCard(const std::shared_ptr<SafeCardInfo>& card, Completion completion) {
    std::weak_ptr<SafeCardsWallet> weak = weak_from_this();
    client()->closeMaskedCard(card->cardId(), [weak, card, completion = std::move(completion)](auto closed) {
        if (!closed) {
            platform::log("Unable to close card: " + closed.error().description());
            return completion(false);
        }
        if (auto self = weak.lock()) {
            bool changed = false;
            {
                std::lock_guard lock(self->mutex_);
                // Searched again by identity when the reply comes, since the card may have been
                // removed or replaced while the request ran.
                auto found = std::find(self->safeCards_.begin(), self->safeCards_.end(), card);
                if (found != self->safeCards_.end()) {
                    // The closed flag is fixed at construction, so closing means putting a copy in
                    // the same slot, with the balance the card had before.
                    changed = true;
                    *found = std::make_shared<SafeCardInfo>(card->cardId(), card->domain(), card->balanceInCents(),
                                                            CardInfo{card->card().number, card->card().cvc, card->card().expiryMonth,
                                                                     card->card().expiryYear, std::nullopt},
                                                            true);
                }
            }
            if (changed) self->reportChange();
        }
        completion(true);
    });
}

}  // namespace engine

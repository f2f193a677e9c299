#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

#include "common/observer.h"
#include "engine/safe_cards/card_masking_network_manager.h"
#include "engine/safe_cards/safe_card_info.h"
#include "engine/safe_cards/safe_cards_archive.h"

namespace engine {

// Told after the wallet's card list changed: cards joined or were replaced by a fetch or a
// creation, a card was closed or removed. Read safeCards() for the new list.
class SafeCardsWalletObserver : public shared::Observer {
public:
    virtual void safeCardsWalletDidChangeSafeCards() = 0;
};

// The signed-in account's masked payment cards: listed with their details, created for a
// merchant domain, closed, removed (their ids archived so they stay hidden across launches) and
// their transactions read.
//
// Every asynchronous operation returns at once and calls its completion exactly once with true
// for success and false for any failure (failures are written to the log, except those of
// verifyRequestFor): fetchCards on the main queue, the others on the REST layer's network thread.
// A wallet released meanwhile changes nothing; its completions still come. The card list is
// guarded by a mutex; completions run outside it.
class SafeCardsWallet : public std::enable_shared_from_this<SafeCardsWallet> {
    struct Token {};

public:
    using Completion = std::function<void(bool)>;

    static std::shared_ptr<SafeCardsWallet> create(std::shared_ptr<NetworkConfigurationProvider> networkConfigurationProvider,
                                                   std::shared_ptr<platform::HttpTransport> transport = nullptr);
    SafeCardsWallet(Token, std::shared_ptr<NetworkConfigurationProvider> networkConfigurationProvider,
                    std::shared_ptr<platform::HttpTransport> transport);

    const std::shared_ptr<NetworkConfigurationProvider>& networkConfigurationProvider() const { return networkConfigurationProvider_; }

    std::vector<std::shared_ptr<SafeCardInfo>> safeCards() const;
    // The cards that are not closed (whatever their balance), and the closed ones, in list order.
    std::vector<std::shared_ptr<SafeCardInfo>> cardsWithFunds() const;
    std::vector<std::shared_ptr<SafeCardInfo>> closedCards() const;

    // Whether the service accepts a card request for the merchant domain.
    void verifyRequestFor(const std::string& domain, Completion completion);
    // Sets the card's transactions (an empty list when it has none), listed or not.
    void fetchCardTransactions(const std::shared_ptr<SafeCardInfo>& card, Completion completion);
    // Creates a card; it joins the list when it carries its number, CVC and expiry and was not
    // removed earlier.
    void createSafeCard(const std::string& domain, std::uint64_t amount, Completion completion);
    // Lists the cards and fetches each one's details; each card that carries its number, CVC
    // and expiry and was not removed replaces the listed card of the same id or joins the list.
    // True also when some detail requests failed.
    void fetchCards(Completion completion);
    // Takes the card object out of the list and archives its id; nothing when it is not listed.
    void removeSafeCard(const std::shared_ptr<SafeCardInfo>& card);
    // Closes the card on the service; a listed card object is replaced by a closed copy (without
    // transactions). True also when the object was not listed.
    void closeSafeCard(const std::shared_ptr<SafeCardInfo>& card, Completion completion);

    // Registers an observer (held weakly), called after each change of the list, before the
    // completion of the operation that made it: on the queue it names, else on the thread that
    // changed the list, never under the wallet's lock.
    void addObserver(const std::shared_ptr<SafeCardsWalletObserver>& observer, std::shared_ptr<shared::Executor> queue = nullptr);
    void removeObserver(const SafeCardsWalletObserver* observer);

private:
    std::shared_ptr<CardMaskingNetworkManager> client();
    SafeCardsArchive& archive();
    // Merges the cards into the list by id; true when the list changed.
    bool takeIn(const std::vector<Card>& cards);
    void reportChange() const;

    const std::shared_ptr<NetworkConfigurationProvider> networkConfigurationProvider_;
    const std::shared_ptr<platform::HttpTransport> transport_;
    mutable std::mutex mutex_;  // guards the four fields below
    std::unique_ptr<SafeCardsArchive> archive_;
    std::shared_ptr<CardMaskingNetworkManager> client_;
    std::vector<std::shared_ptr<SafeCardInfo>> safeCards_;
    // Ids removed by this wallet, kept out of the list from the moment of removal on.
    std::unordered_set<std::string> removedIds_;
    shared::ObservationHandler<SafeCardsWalletObserver> observers_;
};

}  // namespace engine

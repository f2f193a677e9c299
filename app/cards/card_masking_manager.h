#pragma once

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "app/cards/card_masking_records.h"
#include "app/database/web_domain_data_controller.h"
#include "app/services/service_access_objects.h"
#include "app/services/card_masking_access.h"
#include "app/services/rest/web_service_communication.h"
#include "platform/core/observable.h"

namespace app {

// Posted on the main queue after a masked card was created. Its object is the manager that
// created it (compared by identity only), its user info holds the new card in brief (a
// CWSafeCardInfo) under kCWNewSafeCardInfoKey, so a list can show the card before it reads the
// cards again.
inline constexpr char kCWNewSafeCardHasBeenCreatedNotification[] = "CWNewSafeCardHasBeenCreated";
inline constexpr char kCWNewSafeCardInfoKey[] = "card";

// The signed-in user's client of the masked-card service: creates, lists, shows, deletes and
// reads the transactions of masked cards through the application's REST client, and keeps the
// summary of the user's funding card in the per-user card database. The funding card never
// leaves the device.
//
// Service operations may be called on any thread; their completions (optional) run once on the
// main queue with whatever the service answered, or at once on the calling thread when an
// argument is missing. Service failures are passed on unchanged. The funding-card operations and
// setDataController run on the main thread, where defaultSourceCard changes.
class CWCardMaskingManager final : public CWCardMaskingOperationsAccess, public std::enable_shared_from_this<CWCardMaskingManager> {
public:
    using ErrorCompletion = std::function<void(std::optional<platform::Error> error)>;
    using SuccessCompletion = std::function<void(bool success, std::optional<platform::Error> error)>;
    using EphemeralKeyCompletion = std::function<void(std::optional<CWEphemeralKey> key, std::optional<platform::Error> error)>;
    using ListCompletion = std::function<void(std::vector<CWSafeCardInfo> cards, std::optional<platform::Error> error)>;
    using CardCompletion = std::function<void(std::optional<CWSafeCard> card, std::optional<platform::Error> error)>;
    using TransactionsCompletion = std::function<void(std::vector<CWTransaction> transactions, std::optional<platform::Error> error)>;
    using SourceCardCompletion =
        std::function<void(std::optional<CWSourceCardInformation> card, std::optional<platform::Error> error)>;

    // Nothing without a communication.
    static std::shared_ptr<CWCardMaskingManager> create(std::shared_ptr<CWWebServiceCommunication> communication);

    const std::shared_ptr<CWWebServiceCommunication>& communication() const { return communication_; }
    // The stored funding card; reports every assignment.
    platform::Observable<std::optional<CWSourceCardInformation>>& defaultSourceCard() { return defaultSourceCard_; }
    // The payment customer id of the user's profile, once retrieveStripeID found one.
    std::optional<QString> stripeID() const;
    void setDataController(std::shared_ptr<CWWebDomainDataController> dataController);
    std::shared_ptr<CWWebDomainDataController> dataController() const { return dataController_; }

    // Reads the profile, then calls the completion exactly once: with a "profile" object,
    // stripeID takes its "stripe_customer_id" and the completion gets no error; otherwise it gets
    // the answer's error, or, for an answer without a "profile" object, a decoding failure
    // (engine::ResponseError::decodingFailed), and nothing changes.
    void retrieveStripeID(ErrorCompletion completion);
    // The key of the answer's "key" object.
    void requestEphemeralKey(EphemeralKeyCompletion completion);
    // Stores the summary of the funding card (its last four digits, expiry and country, "US"
    // when it has none, under one new identifier) and makes it the default source card; (true,
    // none). (false, none) when it could not be stored (no user database, or the write failed):
    // the stored and the default card stay as they were.
    void registerSourceCard(const CWFundingSource& card, SuccessCompletion completion);
    // Removes the stored funding card and clears the default source card; (true, none). (false,
    // none) when the removal could not be written (no user database, or the write failed): the
    // stored and the default card stay as they were.
    void deleteSourceCard(SuccessCompletion completion);
    // (none, none) at once without a domain or with amount 0; else the card of the answer's "card"
    // object and the answer's error. After a card that came without an error,
    // kCWNewSafeCardHasBeenCreatedNotification is posted once, with this manager and the card.
    void createSafeCard(const std::optional<QString>& domain, std::uint64_t amount, CardCompletion completion);
    // The entries of the answer's "cards", in order; an empty list on failure. An answer without
    // a "cards" array, or with an entry that cannot be read, is unreadable: the entries that could
    // be read come with engine::ResponseError::decodingFailed, never as the whole list.
    void requestListOfSafeCards(ListCompletion completion);
    // (none, none) at once without an id; else the card of the answer's "card" object.
    void requestSafeCardDetails(const QString& cardID, CardCompletion completion);
    // (empty, none) at once without an id; else the entries of "transactions", in order, read as
    // the cards' list is (an unreadable entry or no array: decodingFailed).
    void requestSafeCardTransactions(const QString& cardID, TransactionsCompletion completion);
    // (none, none) at once without an id; else the service's answer as it came.
    void deleteSafeCard(const QString& cardID, CWRestCompletion completion);
    // Reads the stored funding card, makes it the default source card and passes it on at once.
    void requestDefaultSourceCardInfo(SourceCardCompletion completion);
    void reloadData();

    // The browser extension's view: the same requests without the error.
    void requestListOfSafeCards(std::function<void(std::vector<CWSafeCardInfo> cards)> completion) override;
    void requestSafeCardDetails(const QString& cardID, std::function<void(std::optional<CWSafeCard> card)> completion) override;

    explicit CWCardMaskingManager(std::shared_ptr<CWWebServiceCommunication> communication)
        : communication_(std::move(communication)) {}

private:
    const std::shared_ptr<CWWebServiceCommunication> communication_;
    platform::Observable<std::optional<CWSourceCardInformation>> defaultSourceCard_;
    std::shared_ptr<CWWebDomainDataController> dataController_;
    mutable std::mutex mutex_;
    std::optional<QString> stripeID_;  // guarded by mutex_
};

// The card-masking access object: the manager for the screens and the extension, and its stored
// funding card. Made on the main thread.
class CWCardMaskingAccessObject final : public CWAccessObject, public CWCardMaskingAccess {
public:
    // Nothing without a manager.
    static std::shared_ptr<CWCardMaskingAccessObject> create(std::shared_ptr<CWCardMaskingManager> manager);
    explicit CWCardMaskingAccessObject(std::shared_ptr<CWCardMaskingManager> manager) : manager_(std::move(manager)) {}

    std::shared_ptr<CWCardMaskingOperationsAccess> cardMaskingOperator() const override { return manager_; }
    const std::shared_ptr<CWCardMaskingManager>& cardMaskingManager() const { return manager_; }
    platform::Observable<std::optional<CWSourceCardInformation>>& defaultSourceCard() { return manager_->defaultSourceCard(); }

private:
    const std::shared_ptr<CWCardMaskingManager> manager_;
};

}  // namespace app

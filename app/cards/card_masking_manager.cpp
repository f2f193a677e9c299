/*
 * Turns the REST client's JSON answers into masked-card records and keeps a summary of the user's
 * funding card in the card database. A service request checks its arguments and passes a lambda to
 * communication_; the lambda reads the answer through the helpers below and then calls the
 * caller's completion. The funding-card operations work on dataController_ instead, and
 * defaultSourceCard_ changes only after the database was written or read. stripeID_ comes from a
 * profile answer and is guarded by mutex_. setDataController has to run first, or registering and
 * deleting report false and reading finds no card.
 */
#include "app/cards/card_masking_manager.h"

#include <QCoreApplication>
#include <QUuid>

#include <array>

#include "app/services/dictionary_reads.h"
#include "common/random.h"
#include "engine/networking/core/response_error.h"
#include "platform/notifications/notification_center.h"
#include "platform/qt/run_on.h"

namespace app {

namespace {

// Null both for an absent answer and for one without the key, so callers need a single test.
const nlohmann::json* objectIn(const CWJsonDictionary& answer, const char* key) {
    return answer ? dictionaryValue(*answer, key) : nullptr;
}

const nlohmann::json* arrayIn(const CWJsonDictionary& answer, const char* key) {
    return answer ? arrayValue(*answer, key) : nullptr;
}

// The entries of a list answer's array under key, each read with read. An answer without the
// array, or with an entry that cannot be read, is an unreadable answer: the entries that could be
// read come with a decoding failure, so that no caller takes the list for the whole one (a card
// that cannot be read may be the one a caller looks for).
template <typename T, typename Read>
std::vector<T> entriesIn(const CWJsonDictionary& answer, const char* key, Read read, std::optional<platform::Error>& error) {
    std::vector<T> entries;
    // Stays false when the array is missing, so that ends in the same failure as a bad entry. An
    // empty array sets it to true and gives an empty list with no error.
    bool whole = false;
    if (const nlohmann::json* array = arrayIn(answer, key)) {
        whole = true;
        for (const nlohmann::json& entry : *array) {
            // A bad entry does not stop the loop: with the second of three unreadable, the first
            // and third are still returned.
            if (auto value = read(entry)) entries.push_back(std::move(*value));
            else whole = false;
        }
    }
    // An error that is already set is kept.
    if (!whole && !error) error = engine::NetworkError(engine::ResponseError::decodingFailed()).toError();
    return entries;
}

// None both without a "card" object and for a card that safeCard refuses because a required field
// is missing.
std::optional<CWSafeCard> cardIn(const CWJsonDictionary& answer) {
    const nlohmann::json* card = objectIn(answer, "card");
    return card ? cardRecords::safeCard(*card) : std::nullopt;
}

// A version-4 UUID in upper case, from libsodium's random source as every identifier of the
// program.
std::string newSummaryIdentifier() {
    std::array<unsigned char, 16> bytes{};
    shared::randomBytes(bytes.data(), bytes.size());
    // Keeps the low four bits and sets the high four to 0100: 0xff becomes 0x4f.
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0f) | 0x40);  // version 4
    // Keeps the low six bits and sets the top two to 10: 0xff becomes 0xbf, 0x00 becomes 0x80.
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3f) | 0x80);  // RFC 4122 variant
    return QUuid::fromRfc4122(QByteArrayView(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size())))
        .toString(QUuid::WithoutBraces)
        .toUpper()
        .toStdString();
}

}  // namespace

std::shared_ptr<CWCardMaskingManager> CWCardMaskingManager::create(std::shared_ptr<CWWebServiceCommunication> communication) {
    if (!communication) return nullptr;
    // The manager has to be owned by a shared_ptr: otherwise weak_from_this in retrieveStripeID is
    // empty and the id is never stored.
    return std::make_shared<CWCardMaskingManager>(std::move(communication));
}

std::optional<QString> CWCardMaskingManager::stripeID() const {
    // The caller gets a copy made under the lock, so a later answer can replace stripeID_ without
    // touching it.
    std::lock_guard lock(mutex_);
    return stripeID_;
}

void CWCardMaskingManager::setDataController(std::shared_ptr<CWWebDomainDataController> dataController) {
    // defaultSourceCard_ keeps its value until reloadData or another funding-card operation sets
    // it from the new controller.
    dataController_ = std::move(dataController);
}

void CWCardMaskingManager::retrieveStripeID(ErrorCompletion completion) {
    // The weak pointer lets the manager go while a request is pending; the completion is still
    // called then, and only the assignment is skipped.
    communication_->requestUserProfile([guard = weak_from_this(), completion = std::move(completion)](CWJsonDictionary answer,
                                                                                                 std::optional<platform::Error> error) {
        if (error) {
            if (completion) completion(std::move(error));
            return;
        }
        const nlohmann::json* profile = objectIn(answer, "profile");
        if (!profile) {
            // An answer without a profile tells nothing: a failure, so the caller asks again.
            if (completion) completion(engine::NetworkError(engine::ResponseError::decodingFailed()).toError());
            return;
        }
        // The lock ends with this block, before the completion runs: a completion that calls
        // stripeID() would otherwise block on mutex_, which is not recursive.
        if (auto self = guard.lock()) {
            std::lock_guard lock(self->mutex_);
            // A profile without the id resets stripeID_ to none and still counts as success.
            self->stripeID_ = stringValue(*profile, "stripe_customer_id");
        }
        if (completion) completion(std::nullopt);
    });
}

void CWCardMaskingManager::requestEphemeralKey(EphemeralKeyCompletion completion) {
    // Only the completion is captured, so the answer is delivered even after the manager is gone.
    communication_->requestEphemeralKey([completion = std::move(completion)](CWJsonDictionary answer, std::optional<platform::Error> error) {
        if (!completion) return;
        const nlohmann::json* key = objectIn(answer, "key");
        // Key and error are passed on independently: an unreadable key in an answer without an
        // error gives (none, none).
        completion(key ? CWEphemeralKey::fromDictionary(*key) : std::nullopt, std::move(error));
    });
}

void CWCardMaskingManager::registerSourceCard(const CWFundingSource& card, SuccessCompletion completion) {
    const std::string identifier = newSummaryIdentifier();
    // sourceCardInformation requires "object" to be "card" and both an id and a customer, so the
    // one new identifier fills both. The full number and the cvc stay out of the summary.
    const nlohmann::json summary{
        {"object", "card"},
        {"id", identifier},
        {"brand", ""},
        {"country", card.country.value_or(QStringLiteral("US")).toStdString()},
        {"customer", identifier},
        {"last4", card.number.right(4).toStdString()},
        {"exp_year", card.expirationYear},
        {"exp_month", card.expirationMonth},
    };
    auto information = cardRecords::sourceCardInformation(summary);
    // A card that was not stored would be gone at the next start: the default card stays.
    const bool stored = information && dataController_ && dataController_->setSourceCardInformation(information);
    if (stored) defaultSourceCard_.set(information);
    // The error is none in either case; the flag alone tells a failure.
    if (completion) completion(stored, std::nullopt);
}

void CWCardMaskingManager::deleteSourceCard(SuccessCompletion completion) {
    // A card still stored would be back at the next start: the default card stays until the
    // removal is written.
    const bool removed = dataController_ && dataController_->setSourceCardInformation(std::nullopt);
    if (removed) defaultSourceCard_.set(std::nullopt);
    if (completion) completion(removed, std::nullopt);
}

void CWCardMaskingManager::createSafeCard(const std::optional<QString>& domain, std::uint64_t amount, CardCompletion completion) {
    // No request is sent for these, and the missing error does not mean that a card was made.
    if (!domain || domain->isEmpty() || amount == 0) {
        if (completion) completion(std::nullopt, std::nullopt);
        return;
    }
    // The sender is told apart by identity only: the notice may be posted after this manager is gone.
    const void* sender = this;
    communication_->createMaskedCard(domain, amount, [sender, completion = std::move(completion)](CWJsonDictionary answer,
                                                                                                  std::optional<platform::Error> error) {
        auto card = cardIn(answer);
        // A card in an error answer was not made as asked: only the list can tell whether it exists.
        const bool made = card && !error;
        // The card is passed as a copy because the notice below still needs it. The error is moved
        // away here, which is why made is settled beforehand.
        if (completion) completion(card, std::move(error));
        if (made) {
            // The values are positional and must follow the field order of CWSafeCardInfo. The
            // full number, the cvc and the billing address are not put in the notice.
            const CWSafeCardInfo info{card->cardID, card->lastFourDigits(), card->domain, card->balance, card->closed};
            platform::runOn(QCoreApplication::instance(), [sender, info] {
                platform::NotificationCenter::defaultCenter().post(kCWNewSafeCardHasBeenCreatedNotification, sender,
                                                                    {{QString::fromLatin1(kCWNewSafeCardInfoKey), QVariant::fromValue(info)}});
            });
        }
    });
}

void CWCardMaskingManager::requestListOfSafeCards(ListCompletion completion) {
    communication_->listMaskedCards([completion = std::move(completion)](CWJsonDictionary answer, std::optional<platform::Error> error) {
        if (!completion) return;
        std::vector<CWSafeCardInfo> cards;
        // Runs before error is moved into the completion, since entriesIn may set it. After a
        // service error the answer is not read and the list stays empty.
        if (!error) cards = entriesIn<CWSafeCardInfo>(answer, "cards", cardRecords::safeCardInfo, error);
        completion(std::move(cards), std::move(error));
    });
}

void CWCardMaskingManager::requestSafeCardDetails(const QString& cardID, CardCompletion completion) {
    if (cardID.isEmpty()) {
        if (completion) completion(std::nullopt, std::nullopt);
        return;
    }
    communication_->retrieveMaskedCardInfo(cardID, [completion = std::move(completion)](CWJsonDictionary answer,
                                                                                        std::optional<platform::Error> error) {
        // Unlike the list requests, this reads the card even when an error came, so both can
        // arrive together.
        if (completion) completion(cardIn(answer), std::move(error));
    });
}

void CWCardMaskingManager::requestSafeCardTransactions(const QString& cardID, TransactionsCompletion completion) {
    if (cardID.isEmpty()) {
        if (completion) completion({}, std::nullopt);
        return;
    }
    communication_->retrieveMaskedCardTransactions(
        cardID, [completion = std::move(completion)](CWJsonDictionary answer, std::optional<platform::Error> error) {
            if (!completion) return;
            std::vector<CWTransaction> transactions;
            // An entry without a merchant, a status or a readable date is refused by
            // fromDictionary and so adds the decoding failure.
            if (!error) transactions = entriesIn<CWTransaction>(answer, "transactions", CWTransaction::fromDictionary, error);
            completion(std::move(transactions), std::move(error));
        });
}

void CWCardMaskingManager::deleteSafeCard(const QString& cardID, CWRestCompletion completion) {
    if (cardID.isEmpty()) {
        if (completion) completion(std::nullopt, std::nullopt);
        return;
    }
    // The manager keeps no list of cards and posts no notice here, so callers refresh their own
    // view.
    communication_->deleteMaskedCard(cardID, std::move(completion));
}

void CWCardMaskingManager::requestDefaultSourceCardInfo(SourceCardCompletion completion) {
    std::optional<CWSourceCardInformation> card = dataController_ ? dataController_->sourceCardInformation() : std::nullopt;
    // Set before the move below empties card. Without a data controller this clears the default
    // card.
    defaultSourceCard_.set(card);
    if (completion) completion(std::move(card), std::nullopt);
}

// The null completion becomes an empty std::function, which is tested before it is called.
void CWCardMaskingManager::reloadData() { requestDefaultSourceCardInfo(nullptr); }

void CWCardMaskingManager::requestListOfSafeCards(std::function<void(std::vector<CWSafeCardInfo> cards)> completion) {
    // The ListCompletion wrapper selects the overload that reports an error. That error is dropped
    // here, so an empty list may also mean a failed request.
    requestListOfSafeCards(ListCompletion([completion = std::move(completion)](std::vector<CWSafeCardInfo> cards, auto) {
        if (completion) completion(std::move(cards));
    }));
}

void CWCardMaskingManager::requestSafeCardDetails(const QString& cardID, std::function<void(std::optional<CWSafeCard> card)> completion) {
    // An empty cardID is turned away by the other overload, which calls back at once with none.
    requestSafeCardDetails(cardID, CardCompletion([completion = std::move(completion)](std::optional<CWSafeCard> card, auto) {
        if (completion) completion(std::move(card));
    }));
}

std::shared_ptr<CWCardMaskingAccessObject> CWCardMaskingAccessObject::create(std::shared_ptr<CWCardMaskingManager> manager) {
    // defaultSourceCard() of the access object dereferences its manager without a test, so none is
    // made around null.
    if (!manager) return nullptr;
    return std::make_shared<CWCardMaskingAccessObject>(std::move(manager));
}

}  // namespace app

#pragma once

#include <QObject>
#include <QSortFilterProxyModel>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "app/cards/card_masking_records.h"
#include "app/services/failure_texts.h"
#include "app/services/outcome_check.h"
#include "app/ui/list_model.h"
#include "app/ui/list_updater.h"

namespace platform {
struct Notification;
}

namespace app {

class CWCardMaskingAccessObject;

// The sort types of the card list, as stored under "CardMaskingSort".
enum CardMaskingSortType : int { cardMaskingSortByName = 0, cardMaskingSortByFunds = 1, cardMaskingSortByLastUsed = 2 };

// Whether a comes before b in the ascending order of sortType. By name: by domain, in the
// locale's collation with letter case aside (names equal but for case are a tie). By funds: a closed card counts as 0, an open one as its balance. Other types
// (last used) order nothing: the service's order stays.
bool safeCardLess(const CWSafeCardInfo& a, const CWSafeCardInfo& b, int sortType);

// The cards in list order (safeCardLess); equal keys keep the service's order.
std::vector<CWSafeCardInfo> sortedSafeCards(std::vector<CWSafeCardInfo> cards, int sortType, bool ascending);

// One listed card; its id is the card's id.
struct CardRow {
    QString id;
    CWSafeCardInfo card;
    bool operator==(const CardRow&) const = default;
};

// One transaction of the card shown; transactions carry no id of their own, so the id is made of
// what the row shows and the occurrence of that among the card's transactions.
struct TransactionRow {
    QString id;
    CWTransaction transaction;
    bool operator==(const TransactionRow&) const = default;
};

// What a card row and a transaction row answer besides Qt's accessible text and description.
namespace CardRole {
inline constexpr int domain = ui::ListRole::firstCustom;  // QString
inline constexpr int lastFourDigits = domain + 1;         // QString
inline constexpr int balance = domain + 2;                // QString: "Closed" or "$19.99"
inline constexpr int closed = domain + 3;                 // bool
}  // namespace CardRole
namespace TransactionRole {
inline constexpr int merchant = ui::ListRole::firstCustom;  // QString
inline constexpr int amount = merchant + 1;                 // QString: "$5.00"
inline constexpr int date = merchant + 2;                   // QString
inline constexpr int status = merchant + 3;                 // QString
}  // namespace TransactionRole

// The card list as it shows: sorted by safeCardLess (ascending or not, equal keys in the
// service's order; last used keeps the service's order), with all cards or only open ones.
class CardListProxy final : public QSortFilterProxyModel {
    Q_OBJECT

public:
    using QSortFilterProxyModel::QSortFilterProxyModel;
    void setSort(int sortType, bool ascending);
    void setShowAllCards(bool showAllCards);

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;
    bool lessThan(const QModelIndex& left, const QModelIndex& right) const override;

private:
    int sortType_ = cardMaskingSortByLastUsed;
    bool showAllCards_ = true;
};

// The masked-cards feature as its screens see it: the signed-in user's cards, the card whose
// details show with its full record and transactions, and the deletion of that card. It holds
// the user's card-masking access object and asks its manager. Both lists are fed by list updaters
// over the manager's reads: a card the user's manager creates is listed at once, a deleted card
// shows closed at once, and the list is read again with either: an answer read before the change
// (or before several changes) cannot take it back, and the reads after that show the service's
// list as it is. A deletion that got no answer may have closed the card: the card is read again
// before the deletion is said to have failed or is offered again. Answers that come for another
// user or another card than the one now asked about are dropped. Main thread only.
class CardMaskingViewModel final : public QObject {
    Q_OBJECT

public:
    explicit CardMaskingViewModel(QObject* parent = nullptr);
    ~CardMaskingViewModel() override;

    // None at sign-out. Another user (or none) drops the cards and the card shown; reports
    // accessObjectChanged, cardsChanged, cardChanged and transactionsChanged.
    void setAccessObject(std::shared_ptr<CWCardMaskingAccessObject> accessObject);
    const std::shared_ptr<CWCardMaskingAccessObject>& accessObject() const { return accessObject_; }
    // The stored funding card, none without one or without a user.
    std::optional<CWSourceCardInformation> defaultSourceCard() const;

    // ---- the card list
    // Reads the cards again; cardsChanged when the listed cards change, or once the read failed. A
    // failed read keeps the cards listed. Nothing without a user.
    void reloadCards();
    // The user's cards were read once at least.
    bool cardsLoaded() const { return cardsLoaded_; }
    // True while the last read of the list failed.
    bool cardsFailed() const { return cardsFailed_; }
    // The kind of the last failed read of the list.
    failures::Failure cardsFailure() const { return cardsFailure_; }
    // As the service listed them (each card once), with the changes made since.
    std::vector<CWSafeCardInfo> cards() const;
    std::optional<CWSafeCardInfo> card(const QString& cardID) const;
    // The rows in the service's order, and as they show (sorted and filtered).
    ui::ListModel<CardRow>& cardRows() { return *cardRows_; }
    CardListProxy& cardList() { return *cardList_; }

    // ---- the card shown
    // A different entry than the one shown is read again: the card and its transactions. The
    // entry shown is read again only when a read of it failed. True when it reads.
    bool openCard(const CWSafeCardInfo& cardInfo);
    const std::optional<CWSafeCardInfo>& cardInfo() const { return cardInfo_; }
    // None until the service answered (or when it could not).
    const std::optional<CWSafeCard>& creditCard() const { return creditCard_; }
    // True once the service could not give the card shown, and the kind of that failure.
    bool cardFailed() const { return cardFailed_; }
    failures::Failure cardFailure() const { return cardFailure_; }
    // True while the card shown is being read.
    bool cardLoading() const { return cardInfo_ && !creditCard_ && !cardFailed_; }
    // None until the service answered.
    const std::optional<std::vector<CWTransaction>>& transactions() const { return transactions_; }
    bool transactionsFailed() const { return transactionsFailed_; }
    ui::ListModel<TransactionRow>& transactionList() { return *transactionRows_; }
    // Where the deletion of the card shown is: sent and not answered (deleting); sent without an
    // answer, and the card being read to learn whether it was closed (checking); or sent without an
    // answer and that read failed too (unchecked): the card may be closed, and only checkDeletion()
    // is offered, never a second deletion that nobody knows to be needed.
    enum class Deletion { none, deleting, checking, unchecked };
    Deletion deletion() const { return deletion_; }
    // Deleting or checking.
    bool isDeleting() const { return deletion_ == Deletion::deleting || deletion_ == Deletion::checking; }
    // Why the last deletion left the card open: the failure's kind; none when the deletion got no
    // answer and the card, read again, was still open.
    std::optional<failures::Failure> deletionFailure() const { return deletionFailure_; }
    // Deletes the card shown; deletionFinished once the outcome is known, after a deleted card
    // shows closed in the list. cardChanged whenever deletion() changes.
    void deleteCard();
    // Reads the card shown again after a deletion whose outcome is unknown (unchecked); nothing
    // otherwise.
    void checkDeletion();

signals:
    void accessObjectChanged();
    void cardsChanged();
    void cardChanged();
    void transactionsChanged();
    void deletionFinished(bool deleted);

private:
    void cardCreated(const platform::Notification& notification);
    void loadCard();
    void loadTransactions();
    // The card with that id was closed here: it shows closed at once.
    void showClosed(const QString& id);
    void deletionEnded(const QString& id, bool deleted, std::optional<failures::Failure> failure = std::nullopt);

    std::shared_ptr<CWCardMaskingAccessObject> accessObject_;
    bool cardsLoaded_ = false;
    bool cardsFailed_ = false;
    failures::Failure cardsFailure_ = failures::Failure::serviceError;
    std::optional<CWSafeCardInfo> cardInfo_;
    std::optional<CWSafeCard> creditCard_;
    std::optional<std::vector<CWTransaction>> transactions_;
    bool cardFailed_ = false;
    failures::Failure cardFailure_ = failures::Failure::serviceError;
    bool transactionsFailed_ = false;
    Deletion deletion_ = Deletion::none;
    OutcomeCheck* deletionCheck_ = nullptr;  // the check of the card shown, after a deletion without an answer
    std::optional<failures::Failure> deletionFailure_;
    ui::ListModel<CardRow>* cardRows_;                // child
    CardListProxy* cardList_;                         // child
    ui::ListModel<TransactionRow>* transactionRows_;  // child
    // One updater per user, and one per card shown: the one before goes with the user or card,
    // and with it any answer it still waits for.
    ui::ListUpdater<CardRow>* cardsUpdater_ = nullptr;                // child of cardRows_; none without a user
    ui::ListUpdater<TransactionRow>* transactionsUpdater_ = nullptr;  // child of transactionRows_; none without a card
};

}  // namespace app

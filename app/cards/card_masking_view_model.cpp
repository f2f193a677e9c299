#include "app/cards/card_masking_view_model.h"

#include <QCollator>

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "app/cards/card_masking_manager.h"
#include "app/cards/card_value_transformers.h"
#include "app/services/rest/rest_error.h"
#include "platform/core/log.h"
#include "platform/dispatch/thread_check.h"
#include "platform/qt/observe.h"
#include "platform/qt/run_on.h"

namespace app {

namespace {

std::uint64_t funds(const CWSafeCardInfo& card) { return card.closed ? std::uint64_t{0} : card.balance; }

// Names compare as the saved logins do: by the locale's collation, letter case aside. One
// collator per thread: a QCollator is not safe to share between threads.
int compareNames(const QString& a, const QString& b) {
    thread_local const QCollator collator = [] {
        QCollator made;
        made.setCaseSensitivity(Qt::CaseInsensitive);
        return made;
    }();
    return collator.compare(a, b);
}

QVariant cardData(const CardRow& row, int role) {
    const CWSafeCardInfo& card = row.card;
    const QString domain = card.domain.value_or(QString());
    const QString lastFour = card.lastFourDigits.value_or(QString());
    switch (role) {
    case Qt::DisplayRole:
    case CardRole::domain: return domain;
    case CardRole::lastFourDigits: return lastFour;
    case CardRole::balance: return cardText::balance(card);
    case CardRole::closed: return card.closed;
    case Qt::AccessibleTextRole:
        return CardMaskingViewModel::tr("%1, card ending in %2, %3")
            .arg(domain, lastFour, cardText::balance(card));
    case Qt::AccessibleDescriptionRole:
        return CardMaskingViewModel::tr("Opens the card's details");
    default: return {};
    }
}

QVariant transactionData(const TransactionRow& row, int role) {
    const CWTransaction& transaction = row.transaction;
    switch (role) {
    case Qt::DisplayRole:
    case TransactionRole::merchant: return transaction.merchant;
    case TransactionRole::amount: return cardText::transactionAmount(transaction);
    case TransactionRole::date: return cardText::transactionDate(transaction);
    case TransactionRole::status: return transaction.status;
    case Qt::AccessibleTextRole:
        return QStringLiteral("%1, %2, %3, %4")
            .arg(transaction.merchant, cardText::transactionAmount(transaction), cardText::transactionDate(transaction), transaction.status);
    default: return {};
    }
}

std::vector<CardRow> cardRowsOf(const std::vector<CWSafeCardInfo>& cards) {
    std::vector<CardRow> rows;
    rows.reserve(cards.size());
    std::unordered_set<QString> seen;
    for (const CWSafeCardInfo& card : cards) {
        // The list model needs each id once; a card listed twice shows once.
        const QString id = card.cardID.value_or(QString());
        if (seen.insert(id).second) rows.push_back(CardRow{id, card});
    }
    return rows;
}

std::vector<TransactionRow> transactionRowsOf(const std::vector<CWTransaction>& transactions) {
    std::vector<TransactionRow> rows;
    rows.reserve(transactions.size());
    std::unordered_map<QString, int> occurrences;
    for (const CWTransaction& transaction : transactions) {
        const QString key = QStringLiteral("%1|%2|%3|%4")
                                .arg(transaction.date.toString(Qt::ISODateWithMs), transaction.merchant, QString::number(transaction.amount),
                                     transaction.status);
        rows.push_back(TransactionRow{key + QLatin1Char('#') + QString::number(occurrences[key]++), transaction});
    }
    return rows;
}

// A failed request as logged: the error's domain and code.
QString failureText(const platform::Error& error) {
    return QString::fromStdString(error.domain + " " + std::to_string(error.code));
}

// The ids of every row of model.
template <typename Row>
std::vector<QString> idsOf(const ui::ListModel<Row>& model) {
    std::vector<QString> ids;
    ids.reserve(model.rows().size());
    for (const Row& row : model.rows()) ids.push_back(row.id);
    return ids;
}

}  // namespace

bool safeCardLess(const CWSafeCardInfo& a, const CWSafeCardInfo& b, int sortType) {
    switch (sortType) {
    case cardMaskingSortByName:
        return compareNames(a.domain.value_or(QString()), b.domain.value_or(QString())) < 0;
    case cardMaskingSortByFunds: return funds(a) < funds(b);
    default: return false;
    }
}

std::vector<CWSafeCardInfo> sortedSafeCards(std::vector<CWSafeCardInfo> cards, int sortType, bool ascending) {
    std::stable_sort(cards.begin(), cards.end(), [&](const CWSafeCardInfo& a, const CWSafeCardInfo& b) {
        return ascending ? safeCardLess(a, b, sortType) : safeCardLess(b, a, sortType);
    });
    return cards;
}

// ---- list proxy

void CardListProxy::setSort(int sortType, bool ascending) {
    sortType_ = sortType;
    // Column -1 is the source's order (QSortFilterProxyModel sorts stably, so equal keys keep it).
    const bool sorts = sortType == cardMaskingSortByName || sortType == cardMaskingSortByFunds;
    invalidate();
    sort(sorts ? 0 : -1, ascending ? Qt::AscendingOrder : Qt::DescendingOrder);
}

void CardListProxy::setShowAllCards(bool showAllCards) {
    if (showAllCards == showAllCards_) return;
    showAllCards_ = showAllCards;
    invalidateRowsFilter();
}

bool CardListProxy::filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const {
    return showAllCards_ || !sourceModel()->index(sourceRow, 0, sourceParent).data(CardRole::closed).toBool();
}

bool CardListProxy::lessThan(const QModelIndex& left, const QModelIndex& right) const {
    // The source is always the feature model's card rows (CardMaskingViewModel sets it).
    const auto* rows = static_cast<const ui::ListModel<CardRow>*>(sourceModel());
    return safeCardLess(rows->rowAt(left.row())->card, rows->rowAt(right.row())->card, sortType_);
}

// ---- model

CardMaskingViewModel::CardMaskingViewModel(QObject* parent)
    : QObject(parent),
      cardRows_(new ui::ListModel<CardRow>(cardData, this)),
      cardList_(new CardListProxy(this)),
      transactionRows_(new ui::ListModel<TransactionRow>(transactionData, this)) {
    cardList_->setSourceModel(cardRows_);
    // The list screen follows the rows whichever way they changed: a read, a new or a deleted card.
    connect(cardRows_, &QAbstractItemModel::rowsInserted, this, &CardMaskingViewModel::cardsChanged);
    connect(cardRows_, &QAbstractItemModel::rowsRemoved, this, &CardMaskingViewModel::cardsChanged);
    connect(cardRows_, &QAbstractItemModel::dataChanged, this, &CardMaskingViewModel::cardsChanged);
    platform::observe(this, platform::NotificationCenter::defaultCenter(), kCWNewSafeCardHasBeenCreatedNotification,
                      [this](const platform::Notification& notification) { cardCreated(notification); });
}

CardMaskingViewModel::~CardMaskingViewModel() = default;

void CardMaskingViewModel::setAccessObject(std::shared_ptr<CWCardMaskingAccessObject> accessObject) {
    QUILLON_ASSERT_MAIN_THREAD();
    if (accessObject == accessObject_) return;
    accessObject_ = std::move(accessObject);
    // Another user's (or no user's) cards: nothing of the earlier user stays, and no read still
    // under way for them is listed.
    if (cardsUpdater_) {
        cardsUpdater_->change(idsOf(*cardRows_), {});
        delete std::exchange(cardsUpdater_, nullptr);
    }
    cardsLoaded_ = false;
    cardsFailed_ = false;
    if (const auto manager = accessObject_ ? accessObject_->cardMaskingManager() : nullptr) {
        cardsUpdater_ = new ui::ListUpdater<CardRow>(
            cardRows_,
            [manager](ui::ListUpdater<CardRow>::Completion done) {
                // The manager answers on the main queue, where the failure's kind is told: it is
                // handed to the failure handler as its number.
                manager->requestListOfSafeCards(CWCardMaskingManager::ListCompletion(
                    [done](std::vector<CWSafeCardInfo> cards, std::optional<platform::Error> error) {
                        if (error) {
                            const failures::Failure kind = failures::logged("Masked cards could not be listed", *error);
                            return done(ui::ListUpdater<CardRow>::Result::failure(QString::number(static_cast<int>(kind))));
                        }
                        done(cardRowsOf(cards));
                    }));
            },
            // A list that could not be read is not an empty one: the cards shown stay, and the
            // screen says that they could not be read.
            [this](const QString& kind) {
                cardsFailed_ = true;
                cardsFailure_ = static_cast<failures::Failure>(kind.toInt());
                emit cardsChanged();
            },
            [this] {
                cardsLoaded_ = true;
                cardsFailed_ = false;
                emit cardsChanged();
            });  // owned by the rows
    }
    cardInfo_.reset();
    creditCard_.reset();
    cardFailed_ = false;
    deletion_ = Deletion::none;
    loadTransactions();
    emit accessObjectChanged();
    emit cardsChanged();
    emit cardChanged();
}

std::optional<CWSourceCardInformation> CardMaskingViewModel::defaultSourceCard() const {
    return accessObject_ ? accessObject_->defaultSourceCard().get() : std::nullopt;
}

void CardMaskingViewModel::reloadCards() {
    QUILLON_ASSERT_MAIN_THREAD();
    // The list read again as it comes into view: a card created or closed here meanwhile stays as
    // it is over an answer read before that.
    if (cardsUpdater_) cardsUpdater_->refresh();
}

void CardMaskingViewModel::cardCreated(const platform::Notification& notification) {
    if (!cardsUpdater_) return;
    // A card this user's manager made is listed at once. The read first, then the change: the
    // card is kept over the answer under way, which may have been read before it was made, and
    // every read after that is the service's list as it is. A refresh, not a reload: the changes
    // made earlier during that answer (a card closed here) stay on it too.
    cardsUpdater_->refresh();
    const QVariant info = notification.userInfo.value(QString::fromLatin1(kCWNewSafeCardInfoKey));
    if (notification.object == accessObject_->cardMaskingManager().get() && info.canConvert<CWSafeCardInfo>()) {
        const CWSafeCardInfo card = info.value<CWSafeCardInfo>();
        if (card.cardID) cardsUpdater_->change({}, {CardRow{*card.cardID, card}});
    }
}

std::vector<CWSafeCardInfo> CardMaskingViewModel::cards() const {
    std::vector<CWSafeCardInfo> cards;
    cards.reserve(cardRows_->rows().size());
    for (const CardRow& row : cardRows_->rows()) cards.push_back(row.card);
    return cards;
}

std::optional<CWSafeCardInfo> CardMaskingViewModel::card(const QString& cardID) const {
    const std::optional<int> row = cardRows_->indexOf(cardID);
    return row ? std::optional(cardRows_->rowAt(*row)->card) : std::nullopt;
}

bool CardMaskingViewModel::openCard(const CWSafeCardInfo& cardInfo) {
    QUILLON_ASSERT_MAIN_THREAD();
    // The entry already shown is read again only when a read of it failed (the page asks the user
    // to open the card again to retry).
    if (cardInfo_ && *cardInfo_ == cardInfo && !cardFailed_ && !transactionsFailed_) return false;
    cardInfo_ = cardInfo;
    creditCard_.reset();
    deletion_ = Deletion::none;
    loadCard();
    loadTransactions();
    emit cardChanged();
    return true;
}

void CardMaskingViewModel::loadCard() {
    cardFailed_ = false;
    const auto manager = accessObject_ ? accessObject_->cardMaskingManager() : nullptr;
    if (!manager || !cardInfo_) return;
    const QString id = cardInfo_->cardID.value_or(QString());
    manager->requestSafeCardDetails(id, CWCardMaskingManager::CardCompletion(platform::callbackOn(
                                            this, [this, id](std::optional<CWSafeCard> card, std::optional<platform::Error> error) {
                                                // An answer about a card no longer shown is dropped.
                                                if (!cardInfo_ || cardInfo_->cardID.value_or(QString()) != id) return;
                                                if (error) cardFailure_ = failures::logged("A masked card could not be read", *error);
                                                else cardFailure_ = failures::Failure::serviceError;
                                                cardFailed_ = !card.has_value();
                                                creditCard_ = std::move(card);
                                                emit cardChanged();
                                            })));
}

void CardMaskingViewModel::loadTransactions() {
    // The transactions of the card shown only: those of the card before go, and so does any read
    // of them still under way.
    if (transactionsUpdater_) {
        transactionsUpdater_->change(idsOf(*transactionRows_), {});
        delete std::exchange(transactionsUpdater_, nullptr);
    }
    transactions_.reset();
    transactionsFailed_ = false;
    const auto manager = accessObject_ ? accessObject_->cardMaskingManager() : nullptr;
    if (manager && cardInfo_) {
        const QString id = cardInfo_->cardID.value_or(QString());
        transactionsUpdater_ = new ui::ListUpdater<TransactionRow>(
            transactionRows_,
            [manager, id](ui::ListUpdater<TransactionRow>::Completion done) {
                manager->requestSafeCardTransactions(
                    id, CWCardMaskingManager::TransactionsCompletion(
                            [done](std::vector<CWTransaction> transactions, std::optional<platform::Error> error) {
                                if (error) return done(ui::ListUpdater<TransactionRow>::Result::failure(failureText(*error)));
                                done(transactionRowsOf(transactions));
                            }));
            },
            [this](const QString&) {
                transactions_.emplace();
                transactionsFailed_ = true;
                emit transactionsChanged();
            },
            [this] {
                std::vector<CWTransaction> transactions;
                for (const TransactionRow& row : transactionRows_->rows()) transactions.push_back(row.transaction);
                transactions_ = std::move(transactions);
                transactionsFailed_ = false;
                emit transactionsChanged();
            });  // owned by the rows
        transactionsUpdater_->reload();
    }
    emit transactionsChanged();
}

void CardMaskingViewModel::deleteCard() {
    QUILLON_ASSERT_MAIN_THREAD();
    const auto manager = accessObject_ ? accessObject_->cardMaskingManager() : nullptr;
    if (!manager || !cardInfo_ || !cardInfo_->cardID || deletion_ != Deletion::none) return;
    const QString id = *cardInfo_->cardID;
    deletion_ = Deletion::deleting;
    emit cardChanged();
    manager->deleteSafeCard(id, platform::callbackOn(this, [this, id](CWJsonDictionary, std::optional<platform::Error> error) {
                                if (!cardInfo_ || cardInfo_->cardID != id) return;
                                if (!error) return deletionEnded(id, true);
                                const failures::Failure kind =
                                    failures::logged("A masked card could not be deleted", *error);
                                if (!OutcomeCheck::isNeeded(kind)) return deletionEnded(id, false, kind);
                                // The request may have closed the card: read it before saying
                                // anything more.
                                deletion_ = Deletion::unchecked;
                                checkDeletion();
                            }));
}

void CardMaskingViewModel::checkDeletion() {
    QUILLON_ASSERT_MAIN_THREAD();
    if (!cardInfo_ || !cardInfo_->cardID || deletion_ != Deletion::unchecked) return;
    const QString id = *cardInfo_->cardID;
    delete deletionCheck_;
    deletionCheck_ = new OutcomeCheck(
        [self = QPointer(this), id](std::function<void(OutcomeCheck::Finding)> found) {
            const auto manager = self && self->accessObject_ ? self->accessObject_->cardMaskingManager() : nullptr;
            if (!manager) return found(OutcomeCheck::Finding::unreadable);
            manager->requestSafeCardDetails(
                id, CWCardMaskingManager::CardCompletion(platform::callbackOn(
                        self.data(), [found](std::optional<CWSafeCard> card, std::optional<platform::Error> error) {
                            // A card the service no longer knows was closed by the deletion.
                            if (error && error->is(kCWHTTPErrorDomain, 404)) return found(OutcomeCheck::Finding::made);
                            if (card && !error) return found(card->closed ? OutcomeCheck::Finding::made : OutcomeCheck::Finding::notMade);
                            if (error) failures::logged("A masked card could not be read after its deletion got no answer", *error);
                            found(OutcomeCheck::Finding::unreadable);
                        })));
        },
        this);
    connect(deletionCheck_, &OutcomeCheck::settled, this, [this, id](OutcomeCheck::Outcome outcome) {
        if (!cardInfo_ || cardInfo_->cardID != id) return;
        switch (outcome) {
        case OutcomeCheck::Outcome::made: return deletionEnded(id, true);
        case OutcomeCheck::Outcome::notMade: return deletionEnded(id, false);
        case OutcomeCheck::Outcome::unknown:
            deletion_ = Deletion::unchecked;
            emit cardChanged();
            return;
        }
    });
    deletion_ = Deletion::checking;
    emit cardChanged();
    deletionCheck_->check();
}

void CardMaskingViewModel::showClosed(const QString& id) {
    if (!cardsUpdater_) return;
    // The service keeps a deleted card, closed: so it shows at once. The read first, then the
    // change, which an answer under way (read before the deletion) cannot take back. A refresh,
    // not a reload: the changes made earlier during that answer (another card closed or made
    // here) stay on it too.
    const std::optional<int> row = cardRows_->indexOf(id);
    CWSafeCardInfo closed = row ? cardRows_->rowAt(*row)->card : *cardInfo_;
    closed.closed = true;
    cardsUpdater_->refresh();
    cardsUpdater_->change({}, {CardRow{id, closed}});
}

void CardMaskingViewModel::deletionEnded(const QString& id, bool deleted, std::optional<failures::Failure> failure) {
    deletion_ = Deletion::none;
    deletionFailure_ = failure;
    if (deleted) showClosed(id);
    emit cardChanged();
    emit deletionFinished(deleted);
}

}  // namespace app

#pragma once

#include <QString>
#include <QStyledItemDelegate>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "app/cards/add_funding_source_container.h"
#include "app/cards/card_masking_presenter.h"
#include "app/cards/card_masking_view_model.h"
#include "app/cards/safe_card_form.h"
#include "app/ui/view_controller.h"

class QLabel;
class QListView;
class QStackedWidget;

namespace app {

namespace ui {
class ListPane;
}

class CWButton;
class CWSortingMenuManager;

// Paints one card of the list as a tile: the card's picture, domain, last four digits and funds
// in a rounded box, lifted by a shadow while the pointer is over it or it is the current card of
// the focused list.
class CardTileDelegate final : public QStyledItemDelegate {
    Q_OBJECT

public:
    // A tile's height and the gap below it.
    static constexpr int rowHeight = 78;
    static constexpr int gap = 2;
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

// The list page of the masked-cards pane: an introduction until the service listed a card, then
// the cards as tiles in a list, all of them or only those with funds, sorted by name, funds or
// last use (kept under "CardMaskingSort"). The new-card button opens the new-card form, after the
// add-funding-card flow when no funding card is stored; a failed payment opens the
// payment-failed sheet. The list reloads each time it is shown, whenever a card was created and
// when the new-card form closes (its request may have made a card without an answer). A list that
// could not be read says so in place of the cards, or over those read before; each filter has
// its own words for a list without a card to show.
// Keyboard: Tab reaches the buttons and the list, the arrows move between the tiles, Enter or
// Space (or a click) opens a tile's details. Its cards come from the feature model, which a pane
// hands over; without one the page makes its own. Main thread only.
class CWCardMaskingListViewController final : public ui::ViewController,
                                              public CWCardMaskingPresentationItem,
                                              public CWAddFundingSourceDelegate,
                                              public CWSafeCardFormViewControllerDelegate,
                                              public CWPaymentWasFailedViewControllerDelegate {
    Q_OBJECT

public:
    static constexpr const char* sortIdentifier = "CardMaskingSort";

    explicit CWCardMaskingListViewController(CardMaskingViewModel* viewModel = nullptr, QObject* parent = nullptr);
    ~CWCardMaskingListViewController() override;

    CardMaskingViewModel* viewModel() const { return viewModel_; }

    // The listed cards, sorted.
    std::vector<CWSafeCardInfo> allCards() const;
    std::vector<CWSafeCardInfo> cardsWithFunds() const;
    // What the list shows: all cards or those with funds.
    std::vector<CWSafeCardInfo> cards() const { return showAllCards_ ? allCards() : cardsWithFunds(); }
    bool showAllCards() const { return showAllCards_; }
    void setShowAllCards(bool showAllCards);
    bool cardsLoaded() const { return viewModel_->cardsLoaded(); }
    // The introduction stands for an empty list, not for one that could not be read.
    bool introScreenActive() const { return viewModel_->cards().empty() && !viewModel_->cardsFailed(); }
    bool cardsAreAvailable() const { return !viewModel_->cards().empty() && viewModel_->cardsLoaded(); }
    // The total (cents) of the last new-card form.
    std::uint64_t currentTotalFee() const { return currentTotalFee_; }
    CWSortingMenuManager& sortingManager();
    QString sortButtonTitle() const;

    void reloadSafeCards();
    void onNewSafeCardButtonClick();
    // The add-funding-card flow; with thenNewCard, a finished flow goes on to the new-card form.
    void showAddFundingSourceViewWithSafeCard(bool thenNewCard);
    void showNewSafeCardView();
    void showPaymentFailedView();

    // The details of the card with that id.
    void showDetails(const QString& cardID);
    void addFundingSourceDidFinish(CWAddFundingSourceContainerViewController& container) override;
    void addFundingSourceDidCancel(CWAddFundingSourceContainerViewController& container) override;
    void safeCardFormViewControllerDidComplete(CWSafeCardFormViewController& form) override;
    void safeCardFormViewControllerDidFail(CWSafeCardFormViewController& form) override;
    void userWantsToChangeFundingSource(CWPaymentWasFailedViewController& sheet) override;

    // The tiles: rows of the model's card list as it shows.
    QListView* cardsView() const;
    CWButton* allCardsButton() const { return allCardsButton_; }
    CWButton* cardsWithFundsButton() const { return withFundsButton_; }
    CWButton* sortButton() const { return sortButton_; }
    CWButton* newCardButton() const { return newCardButton_; }

protected:
    QWidget* loadView() override;
    void viewDidLoad() override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void prepareForSegue(const ui::Segue& segue, QObject* sender) override;

private:
    void update();
    void applySort();
    void performAddFundingSourceCompletionHandlerWithResult(bool result);

    CardMaskingViewModel* viewModel_;  // the pane's, or a child
    bool showAllCards_ = true;
    std::uint64_t currentTotalFee_ = 0;
    std::function<void(bool)> addFundingSourceCompletionHandler_;
    std::unique_ptr<CWSortingMenuManager> sortingManager_;
    const ui::ViewController* openForm_ = nullptr;  // the new-card form while it is presented; compared only

    QStackedWidget* stack_ = nullptr;
    ui::ListPane* tiles_ = nullptr;
    CWButton* allCardsButton_ = nullptr;
    CWButton* withFundsButton_ = nullptr;
    CWButton* sortButton_ = nullptr;
    CWButton* newCardButton_ = nullptr;
    CWButton* introNewCardButton_ = nullptr;
};

}  // namespace app

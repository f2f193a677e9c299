#pragma once

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "app/cards/add_funding_source_container.h"
#include "app/cards/card_masking_presenter.h"
#include "app/cards/safe_card_form.h"
#include "app/services/card_masking_access.h"
#include "app/ui/view_controller.h"

class QLabel;
class QStackedWidget;
class QVBoxLayout;
class QGraphicsDropShadowEffect;

namespace app {

class CWButton;
class CWCardMaskingAccessObject;
class CWHoverBox;
class CWSortingMenuManager;

// The sort types of the card list, as stored under "CardMaskingSort".
enum CardMaskingSortType : int { cardMaskingSortByName = 0, cardMaskingSortByFunds = 1, cardMaskingSortByLastUsed = 2 };

// The cards in list order. By name: by domain, plain text comparison. By funds: a closed card
// counts as 0, an open one as its balance. Last used (or an unknown type): the service's order.
// Equal keys keep the service's order.
std::vector<CWSafeCardInfo> sortedSafeCards(std::vector<CWSafeCardInfo> cards, int sortType, bool ascending);

class CWCreditCardInfoViewController;

class CWCreditCardInfoViewControllerDelegate {
public:
    virtual ~CWCreditCardInfoViewControllerDelegate() = default;
    virtual void creditCardInfoViewControllerDetailsClicked(CWCreditCardInfoViewController& tile, const CWSafeCardInfo& cardInfo) = 0;
};

// One tile of the card list: the card's picture, domain, last four digits and funds. A shadow
// lifts it while the pointer is over it or it has the keyboard focus; a click, Enter or Space
// opens the card's details.
class CWCreditCardInfoViewController final : public ui::ViewController {
    Q_OBJECT

public:
    static constexpr int kRowHeight = 78;

    explicit CWCreditCardInfoViewController(CWSafeCardInfo cardInfo, QObject* parent = nullptr);
    const CWSafeCardInfo& cardInfo() const { return cardInfo_; }
    void setDelegate(CWCreditCardInfoViewControllerDelegate* delegate) { delegate_ = delegate; }
    CWHoverBox* container() const { return container_; }
    bool isShadowEnabled() const;
    void showDetails();

protected:
    QWidget* loadView() override;
    void viewDidLoad() override;
    void viewWillAppear() override;
    void viewDidDisappear() override;

private:
    void enableShadow();
    void disableShadow();
    void lift();

    CWSafeCardInfo cardInfo_;
    CWCreditCardInfoViewControllerDelegate* delegate_ = nullptr;  // the list, which owns the tile
    CWHoverBox* container_ = nullptr;
    QGraphicsDropShadowEffect* shadow_ = nullptr;
    QMetaObject::Connection hoverConnection_;
};

// The list page of the masked-cards pane: an introduction until the service listed a card, then
// the cards as tiles, all of them or only those with funds, sorted by name, funds or last use
// (kept under "CardMaskingSort"). The new-card button opens the new-card form, after the
// add-funding-card flow when no funding card is stored; a failed payment opens the
// payment-failed sheet. The list reloads each time it is shown and whenever a card was created.
// Keyboard: Tab reaches the buttons and every tile; Enter on a tile opens its details. Main
// thread only.
class CWCardMaskingListViewController final : public ui::ViewController,
                                              public CWCardMaskingPresentationItem,
                                              public CWCreditCardInfoViewControllerDelegate,
                                              public CWAddFundingSourceDelegate,
                                              public CWSafeCardFormViewControllerDelegate,
                                              public CWPaymentWasFailedViewControllerDelegate {
    Q_OBJECT

public:
    static constexpr const char* sortIdentifier = "CardMaskingSort";

    explicit CWCardMaskingListViewController(QObject* parent = nullptr);
    ~CWCardMaskingListViewController() override;

    void setCardMaskingAccessObject(std::shared_ptr<CWCardMaskingAccessObject> accessObject);
    const std::shared_ptr<CWCardMaskingAccessObject>& cardMaskingAccessObject() const { return accessObject_; }

    // The listed cards, sorted.
    const std::vector<CWSafeCardInfo>& allCards() const { return allCards_; }
    const std::vector<CWSafeCardInfo>& cardsWithFunds() const { return cardsWithFunds_; }
    // What the list shows: all cards or those with funds.
    const std::vector<CWSafeCardInfo>& cards() const { return showAllCards_ ? allCards_ : cardsWithFunds_; }
    bool showAllCards() const { return showAllCards_; }
    void setShowAllCards(bool showAllCards);
    bool cardsLoaded() const { return cardsLoaded_; }
    bool introScreenActive() const { return allCards_.empty(); }
    bool cardsAreAvailable() const { return !allCards_.empty() && cardsLoaded_; }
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

    void creditCardInfoViewControllerDetailsClicked(CWCreditCardInfoViewController& tile, const CWSafeCardInfo& cardInfo) override;
    void addFundingSourceDidFinish(CWAddFundingSourceContainerViewController& container) override;
    void addFundingSourceDidCancel(CWAddFundingSourceContainerViewController& container) override;
    void safeCardFormViewControllerDidComplete(CWSafeCardFormViewController& form) override;
    void safeCardFormViewControllerDidFail(CWSafeCardFormViewController& form) override;
    void userWantsToChangeFundingSource(CWPaymentWasFailedViewController& sheet) override;

    const std::vector<CWCreditCardInfoViewController*>& cardInfoViewControllers() const { return tiles_; }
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
    void rebuildTiles();
    void performAddFundingSourceCompletionHandlerWithResult(bool result);

    std::shared_ptr<CWCardMaskingAccessObject> accessObject_;
    std::vector<CWSafeCardInfo> serviceCards_;  // as the service listed them
    std::vector<CWSafeCardInfo> allCards_;
    std::vector<CWSafeCardInfo> cardsWithFunds_;
    bool showAllCards_ = true;
    bool cardsLoaded_ = false;
    std::uint64_t currentTotalFee_ = 0;
    std::function<void(bool)> addFundingSourceCompletionHandler_;
    std::unique_ptr<CWSortingMenuManager> sortingManager_;
    std::vector<CWCreditCardInfoViewController*> tiles_;

    QStackedWidget* stack_ = nullptr;
    QVBoxLayout* tilesLayout_ = nullptr;
    CWButton* allCardsButton_ = nullptr;
    CWButton* withFundsButton_ = nullptr;
    CWButton* sortButton_ = nullptr;
    CWButton* newCardButton_ = nullptr;
    CWButton* introNewCardButton_ = nullptr;
    QLabel* emptyFilterLabel_ = nullptr;
};

}  // namespace app

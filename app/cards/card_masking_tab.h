#pragma once

#include <QString>

#include <functional>
#include <memory>

#include "app/cards/card_masking_presenter.h"
#include "app/ui/tab_view_controller.h"

namespace app {

class CWCardMaskingAccessObject;
class CWCardMaskingDetailsViewController;
class CWCardMaskingListViewController;
class CardMaskingViewModel;

// The masked-cards feature pane: the card list and the details of one card, as two tabs that
// slide into each other, over one feature model that holds the signed-in user's card-masking
// access object. It opens a card's details by id for the rest of the application. While the
// deletion of the card shown waits for the service no other card opens, and the pane says so
// (changeWaitsChanged) to the window, which keeps the user on it meanwhile. Main thread only.
class CWCardMaskingTabViewController final : public ui::TabViewController, public CWCardMaskingPresenter {
    Q_OBJECT

public:
    static constexpr const char* listTabIdentifier = "CardMaskingListViewController";
    static constexpr const char* detailsTabIdentifier = "CardMaskingDetailsViewController";

    explicit CWCardMaskingTabViewController(QObject* parent = nullptr);
    ~CWCardMaskingTabViewController() override;

    // The pane's sheets and segues in the shared storyboard (CardMaskingStoryboard); a screen a
    // test substituted stays.
    static void registerStoryboard();

    // None at sign-out.
    void setCardMaskingAccessObject(std::shared_ptr<CWCardMaskingAccessObject> accessObject);
    const std::shared_ptr<CWCardMaskingAccessObject>& cardMaskingAccessObject() const;
    CardMaskingViewModel* viewModel() const { return viewModel_; }
    CWCardMaskingListViewController* listViewController() const { return list_; }
    CWCardMaskingDetailsViewController* detailsViewController() const { return details_; }

    // True while a change of the card shown waits for the service: its deletion, or the read that
    // learns whether a deletion without an answer closed it.
    bool changeWaits() const;

    void presentCardMaskingListView() override;
    // Also false while a change of another card waits (its answer would be dropped).
    bool presentCardMaskingDetailsViewWithCard(const QString& cardID) override;
    // Shows the details of a listed card; the completion (optional) gets whether it did.
    void showDetailsForCreditCardWithID(const QString& cardID, std::function<void(bool shown)> completion);

signals:
    void changeWaitsChanged(bool waits);

private:
    CardMaskingViewModel* viewModel_ = nullptr;              // child
    bool changeWaits_ = false;                               // as last reported
    CWCardMaskingListViewController* list_ = nullptr;        // child controller
    CWCardMaskingDetailsViewController* details_ = nullptr;  // child controller
};

}  // namespace app

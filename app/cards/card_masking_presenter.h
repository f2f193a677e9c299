#pragma once

#include <QString>

namespace app {

// The storyboard of the masked-cards pane: its sheets by identifier and the segues to them.
namespace CardMaskingStoryboard {
inline constexpr const char* name = "CardMasking";
inline constexpr const char* addFundingSourceSegue = "ToAddNewFundingSourceSeque";
inline constexpr const char* newSafeCardSegue = "ToNewSafeCardSegue";
inline constexpr const char* paymentFailedSegue = "ToPaymentFailedSegue";
inline constexpr const char* deleteCardSegue = "DeleteCardRequestSegue";
inline constexpr const char* addFundingSource = "CWAddFundingSourceContainerViewController";
inline constexpr const char* safeCardForm = "CWSafeCardFormViewController";
inline constexpr const char* paymentFailed = "CWPaymentWasFailedViewController";
inline constexpr const char* deleteSafeCard = "CWDeleteSafeCardViewController";
}  // namespace CardMaskingStoryboard

// Moves the masked-cards pane between its list and the details of one card.
class CWCardMaskingPresenter {
public:
    virtual ~CWCardMaskingPresenter() = default;
    virtual void presentCardMaskingListView() = 0;
    // False, and nothing changes, when the listed cards hold no card with that id.
    virtual bool presentCardMaskingDetailsViewWithCard(const QString& cardID) = 0;
};

// A page of the masked-cards pane; the pane makes itself the page's presenter.
class CWCardMaskingPresentationItem {
public:
    virtual ~CWCardMaskingPresentationItem() = default;
    CWCardMaskingPresenter* presenter() const { return presenter_; }
    void setPresenter(CWCardMaskingPresenter* presenter) { presenter_ = presenter; }

private:
    CWCardMaskingPresenter* presenter_ = nullptr;  // the pane, which owns the page
};

}  // namespace app

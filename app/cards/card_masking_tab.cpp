/*
 * Builds the two card pages over one shared model and decides which page shows. Requests to show a
 * card are looked up in the model's rows, checked against a pending change, handed to the details
 * page and only then turned into a tab switch; the way back ends in a fresh read of the list. The
 * model's cardChanged signal runs the other way and is narrowed to one true-or-false signal for
 * the window. Storyboard registration comes first in the constructor.
 */
#include "app/cards/card_masking_tab.h"

#include "app/cards/add_funding_source_container.h"
#include "app/cards/card_masking_details.h"
#include "app/cards/card_masking_list.h"
#include "app/cards/card_masking_view_model.h"
#include "app/cards/safe_card_form.h"
#include "app/ui/storyboard.h"

namespace app {

CWCardMaskingTabViewController::CWCardMaskingTabViewController(QObject* parent) : ui::TabViewController(parent) {
    registerStoryboard();
    viewModel_ = new CardMaskingViewModel;
    list_ = new CWCardMaskingListViewController(viewModel_, this);
    details_ = new CWCardMaskingDetailsViewController(viewModel_, this);
    // The last child, so the pages (and their views over its lists) go before it.
    viewModel_->setParent(this);
    list_->setPresenter(this);
    details_->setPresenter(this);
    // cardChanged also fires for opened and freshly read cards, so only a flip of the waiting
    // state is passed on. The new value is stored before the signal, so a slot that asks again
    // finds nothing left to report.
    connect(viewModel_, &CardMaskingViewModel::cardChanged, this, [this] {
        if (changeWaits() == changeWaits_) return;
        changeWaits_ = changeWaits();
        emit changeWaitsChanged(changeWaits_);
    });
    for (auto [identifier, page] : {std::pair<const char*, ui::ViewController*>{listTabIdentifier, list_}, {detailsTabIdentifier, details_}}) {
        page->setStoryboardName(QString::fromLatin1(CardMaskingStoryboard::name));
        addChild(QString::fromLatin1(identifier), page);
    }
}

CWCardMaskingTabViewController::~CWCardMaskingTabViewController() = default;

void CWCardMaskingTabViewController::registerStoryboard() {
    ui::Storyboard& storyboard = ui::Storyboard::shared();
    const QString name = QString::fromLatin1(CardMaskingStoryboard::name);
    // The last argument only carries the screen's type into the template; it is null and never
    // dereferenced. The segue is added even when the screen was already there.
    auto add = [&]<typename Screen>(const char* segue, const char* identifier, Screen*) {
        if (!storyboard.contains(name, QString::fromLatin1(identifier))) {
            storyboard.add(name, QString::fromLatin1(identifier), []() -> std::unique_ptr<QObject> { return std::unique_ptr<QObject>(new Screen); });
        }
        storyboard.addSegue(name, QString::fromLatin1(segue), QString::fromLatin1(identifier));
    };
    add(CardMaskingStoryboard::addFundingSourceSegue, CardMaskingStoryboard::addFundingSource,
        static_cast<CWAddFundingSourceContainerViewController*>(nullptr));
    add(CardMaskingStoryboard::newSafeCardSegue, CardMaskingStoryboard::safeCardForm, static_cast<CWSafeCardFormViewController*>(nullptr));
    add(CardMaskingStoryboard::paymentFailedSegue, CardMaskingStoryboard::paymentFailed,
        static_cast<CWPaymentWasFailedViewController*>(nullptr));
    add(CardMaskingStoryboard::deleteCardSegue, CardMaskingStoryboard::deleteSafeCard, static_cast<CWDeleteSafeCardViewController*>(nullptr));
}

void CWCardMaskingTabViewController::setCardMaskingAccessObject(std::shared_ptr<CWCardMaskingAccessObject> accessObject) {
    // The model returns early for the object it already holds, yet an open details tab still goes
    // back to the list.
    viewModel_->setAccessObject(std::move(accessObject));
    // Another user's card is never shown.
    if (selectedIdentifier() == QLatin1String(detailsTabIdentifier)) {
        setTransitionOptions(TransitionOption::none);
        selectTabWithIdentifier(QString::fromLatin1(listTabIdentifier));
    }
}

const std::shared_ptr<CWCardMaskingAccessObject>& CWCardMaskingTabViewController::cardMaskingAccessObject() const {
    return viewModel_->accessObject();
}

void CWCardMaskingTabViewController::presentCardMaskingListView() {
    // The list reads the cards again when it comes into view; one still in view (the slide to
    // the details had not ended) is asked here.
    const bool inView = list_->view()->isVisible();
    // inView had to be read before this switch, which itself brings the list into view; read
    // later, it could cause a second read.
    setTransitionOptions(TransitionOption::slideBackward);
    selectTabWithIdentifier(QString::fromLatin1(listTabIdentifier));
    if (inView) list_->reloadSafeCards();
}

bool CWCardMaskingTabViewController::changeWaits() const { return viewModel_->isDeleting(); }

bool CWCardMaskingTabViewController::presentCardMaskingDetailsViewWithCard(const QString& cardID) {
    // Looks in the model's own rows, not the filtered list, so a closed card hidden there still
    // opens. An unknown id leaves the current tab alone.
    const std::optional<CWSafeCardInfo> card = viewModel_->card(cardID);
    if (!card) return false;
    // While card A waits, a request for B returns false and one for A only selects the tab.
    // Handing over the entry again could end in openCard, which resets the deletion state.
    if (changeWaits()) {
        // The card whose change waits stays as it is read; no other card opens over its answer.
        if (!viewModel_->cardInfo() || viewModel_->cardInfo()->cardID != cardID) return false;
    } else {
        details_->setCardInfo(*card);
    }
    setTransitionOptions(TransitionOption::slideForward);
    selectTabWithIdentifier(QString::fromLatin1(detailsTabIdentifier));
    return true;
}

// The completion runs before this returns, on refusal too; true means the tab was selected, not
// that the service has answered.
void CWCardMaskingTabViewController::showDetailsForCreditCardWithID(const QString& cardID, std::function<void(bool shown)> completion) {
    const bool shown = presentCardMaskingDetailsViewWithCard(cardID);
    if (completion) completion(shown);
}

}  // namespace app

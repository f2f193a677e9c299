#include "app/shell/onboarding_slot.h"

#include <QVBoxLayout>

#include "app/onboarding/onboarding_pager.h"
#include "platform/dispatch/thread_check.h"

namespace app {

OnboardingSlot::OnboardingSlot(PagerMaker makePager, QObject* parent) : ui::ViewController(parent), makePager_(std::move(makePager)) {}

OnboardingSlot::~OnboardingSlot() = default;

QWidget* OnboardingSlot::loadView() {
    auto* view = new QWidget;  // owned by this controller
    auto* layout = new QVBoxLayout(view);  // owned by the view
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    return view;
}

CWOnboardingTabViewController* OnboardingSlot::pager() {
    QUILLON_ASSERT_MAIN_THREAD();
    // Made while shown: the pager's steps get their appearance calls too.
    if (make() && isAppeared()) {
        pager_->beginAppearance(true);
        pager_->endAppearance();
    }
    return pager_;
}

bool OnboardingSlot::make() {
    if (pager_ || finished_ || !makePager_) return false;
    std::unique_ptr<CWOnboardingTabViewController> made = makePager_();
    if (!made) return false;
    pager_ = made.release();  // owned by this controller from here on
    pager_->setParent(this);
    view()->layout()->addWidget(pager_->view());
    return true;
}

void OnboardingSlot::finish() {
    QUILLON_ASSERT_MAIN_THREAD();
    finished_ = true;
    if (!isAppeared()) release();
}

void OnboardingSlot::release() {
    if (!pager_) return;
    // Later: the pager may be the one announcing the end, from inside its own call.
    pager_->view()->hide();
    pager_->deleteLater();
    pager_ = nullptr;
    // The maker holds the onboarding's environment; none is made again.
    makePager_ = nullptr;
}

void OnboardingSlot::viewWillAppear() { make(); }

QList<ui::ViewController*> OnboardingSlot::embeddedChildren() const { return {pager_.data()}; }

// After the pager's own call (see embeddedChildren()).
void OnboardingSlot::viewDidDisappear() {
    if (finished_) release();
}

}  // namespace app

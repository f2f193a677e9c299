/*
 * Moves the onboarding from step to step and ends it. A step calls navigateForwardFromItem() or
 * navigateBackwardFromItem() with itself; the pager finds it in the list of steps, looks for the
 * nearest one in that direction that is not to be skipped, and selects its tab. That list is
 * derived from the tabs and rebuilt when their number changes, while steps_ links each step to its
 * controller.
 */
#include "app/onboarding/onboarding_pager.h"

#include <algorithm>

#include "app/onboarding/onboarding_announcements.h"
#include "platform/dispatch/thread_check.h"

namespace app {

CWOnboardingTabViewController::CWOnboardingTabViewController(QObject* parent) : ui::TabViewController(parent) {}

void CWOnboardingTabViewController::addStep(const QString& identifier, ui::ViewController* controller,
                                            CWOnboardingTabPresentationItem* item) {
    // Recorded before the tab is added: a listing made during addChild() would otherwise store the
    // new tab count without this step.
    steps_.push_back({controller, item});
    addChild(identifier, controller);
}

void CWOnboardingTabViewController::viewDidLoad() {
    ui::TabViewController::viewDidLoad();
    onboardingItems();
}

const std::vector<CWOnboardingTabPresentationItem*>& CWOnboardingTabViewController::onboardingItems() {
    // Tabs are added after the view loads, so the list follows them.
    if (listedTabs_ == count()) return onboardingItems_;
    std::vector<CWOnboardingTabPresentationItem*> items;
    for (int i = 0; i < count(); ++i) {
        const auto step = std::find_if(steps_.begin(), steps_.end(), [&](const Step& s) { return s.controller == childAt(i); });
        // A tab added with addChild() has no entry in steps_ and is left out, so positions in this
        // list can differ from tab indices.
        if (step == steps_.end()) continue;
        step->item->setManager(this);
        items.push_back(step->item);
    }
    onboardingItems_ = std::move(items);
    listedTabs_ = count();
    return onboardingItems_;
}

qsizetype CWOnboardingTabViewController::indexOf(CWOnboardingTabPresentationItem* item) {
    const auto& items = onboardingItems();
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (items[i] == item) return qsizetype(i);
    }
    return -1;
}

void CWOnboardingTabViewController::navigateForwardFromItem(CWOnboardingTabPresentationItem* item) {
    QUILLON_ASSERT_MAIN_THREAD();
    if (!item) return;
    const qsizetype index = indexOf(item);
    if (index < 0) return;
    // indexOf() has just refreshed onboardingItems_, so it is read directly. Of steps 0 to 3,
    // going forward from 1 with 2 skipped presents 3; from 3 the loop finds nothing and the
    // onboarding ends.
    for (std::size_t next = std::size_t(index) + 1; next < onboardingItems_.size(); ++next) {
        CWOnboardingTabPresentationItem* candidate = onboardingItems_[next];
        if (candidate->shouldBeSkipped()) continue;
        presentItem(candidate, candidate->forwardAppearanceTransitionOptions());
        return;
    }
    onboardingDidFinish();
}

void CWOnboardingTabViewController::navigateBackwardFromItem(CWOnboardingTabPresentationItem* item) {
    QUILLON_ASSERT_MAIN_THREAD();
    if (!item) return;
    const qsizetype index = indexOf(item);
    // Covers both an unknown step (-1) and the first one (0).
    if (index <= 0) return;
    for (qsizetype previous = index - 1; previous >= 0; --previous) {
        CWOnboardingTabPresentationItem* candidate = onboardingItems_[std::size_t(previous)];
        if (candidate->shouldBeSkipped()) continue;
        presentItem(candidate, candidate->backwardAppearanceTransitionOptions());
        return;
    }
}

void CWOnboardingTabViewController::presentItem(CWOnboardingTabPresentationItem* item, unsigned transitionOptions) {
    const auto step = std::find_if(steps_.begin(), steps_.end(), [&](const Step& s) { return s.item == item; });
    if (step == steps_.end()) return;
    for (int i = 0; i < count(); ++i) {
        if (childAt(i) != step->controller) continue;
        setTransitionOptions(transitionOptions);
        setSelectedIndex(i);
        return;
    }
}

void CWOnboardingTabViewController::onboardingDidFinish() {
    // The steps hear of the end before the application does.
    for (CWOnboardingTabPresentationItem* item : onboardingItems()) item->onboardingDidFinish();
    announceOnboardingDidFinish(this);
}

}  // namespace app

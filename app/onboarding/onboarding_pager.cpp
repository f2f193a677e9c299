#include "app/onboarding/onboarding_pager.h"

#include "platform/dispatch/thread_check.h"
#include "platform/notifications/notification_center.h"

namespace app {

CWOnboardingTabViewController::CWOnboardingTabViewController(QObject* parent) : ui::TabViewController(parent) {}

void CWOnboardingTabViewController::viewDidLoad() {
    ui::TabViewController::viewDidLoad();
    onboardingItems();
}

const std::vector<CWOnboardingTabPresentationItem*>& CWOnboardingTabViewController::onboardingItems() {
    // Tabs are added after the view loads, so the list follows them.
    if (listedTabs_ == count()) return onboardingItems_;
    std::vector<CWOnboardingTabPresentationItem*> items;
    for (int i = 0; i < count(); ++i) {
        if (auto* item = dynamic_cast<CWOnboardingTabPresentationItem*>(childAt(i))) {
            item->setManager(this);
            items.push_back(item);
        }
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
    if (index <= 0) return;
    for (qsizetype previous = index - 1; previous >= 0; --previous) {
        CWOnboardingTabPresentationItem* candidate = onboardingItems_[std::size_t(previous)];
        if (candidate->shouldBeSkipped()) continue;
        presentItem(candidate, candidate->backwardAppearanceTransitionOptions());
        return;
    }
}

void CWOnboardingTabViewController::presentItem(CWOnboardingTabPresentationItem* item, unsigned transitionOptions) {
    for (int i = 0; i < count(); ++i) {
        if (dynamic_cast<CWOnboardingTabPresentationItem*>(childAt(i)) != item) continue;
        setTransitionOptions(transitionOptions);
        setSelectedIndex(i);
        return;
    }
}

void CWOnboardingTabViewController::onboardingDidFinish() {
    platform::NotificationCenter::defaultCenter().post(kCWOnboardingDidFinish, this);
}

}  // namespace app

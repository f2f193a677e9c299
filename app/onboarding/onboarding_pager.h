#pragma once

#include <vector>

#include "app/ui/tab_view_controller.h"

namespace app {

// Posted on the default notification centre, with the pager as object and no user information,
// when the user goes forward from the last step that is not skipped.
inline constexpr const char* kCWOnboardingDidFinish = "CWOnboardingDidFinish";

class CWOnboardingTabPresentationItem;

// What a step asks of the pager.
class CWOnboardingManager {
public:
    virtual ~CWOnboardingManager() = default;
    virtual void navigateForwardFromItem(CWOnboardingTabPresentationItem* item) = 0;
    virtual void navigateBackwardFromItem(CWOnboardingTabPresentationItem* item) = 0;
};

// A step of the onboarding: a screen of the pager that knows nothing of the other steps and asks
// its manager to go forward or back.
class CWOnboardingTabPresentationItem {
public:
    virtual ~CWOnboardingTabPresentationItem() = default;
    // Not owned: the pager owns its steps and outlives them.
    CWOnboardingManager* manager() const { return manager_; }
    void setManager(CWOnboardingManager* manager) { manager_ = manager; }
    // The pager passes over a step that answers true.
    virtual bool shouldBeSkipped() const { return false; }
    // The transition options (ui::TransitionOptions) the step is entered with, going back and
    // going forward.
    virtual unsigned backwardAppearanceTransitionOptions() const = 0;
    virtual unsigned forwardAppearanceTransitionOptions() const = 0;

private:
    CWOnboardingManager* manager_ = nullptr;
};

// The onboarding: its steps are the tabs of one tab controller, the first tab shown first. It
// moves between the steps on their request, passing over the steps that ask to be skipped, and
// posts kCWOnboardingDidFinish after the last (each time the user goes forward from there). Tabs
// whose controllers are no steps are never reached by its navigation. Main thread only.
class CWOnboardingTabViewController : public ui::TabViewController, public CWOnboardingManager {
    Q_OBJECT

public:
    explicit CWOnboardingTabViewController(QObject* parent = nullptr);

    // The steps in tab order; each step's manager is this pager from when it is first listed.
    const std::vector<CWOnboardingTabPresentationItem*>& onboardingItems();

    // Nothing without a step; forward from the last step (or when every later step is skipped)
    // finishes the onboarding.
    void navigateForwardFromItem(CWOnboardingTabPresentationItem* item) override;
    // Nothing without a step, from the first step, from a step the pager does not hold, or when
    // every earlier step is skipped.
    void navigateBackwardFromItem(CWOnboardingTabPresentationItem* item) override;
    // Selects the step's tab with the options; nothing when no tab holds it.
    void presentItem(CWOnboardingTabPresentationItem* item, unsigned transitionOptions);
    void onboardingDidFinish();

protected:
    void viewDidLoad() override;

private:
    qsizetype indexOf(CWOnboardingTabPresentationItem* item);

    std::vector<CWOnboardingTabPresentationItem*> onboardingItems_;
    int listedTabs_ = -1;  // the number of tabs onboardingItems_ was made from
};

}  // namespace app

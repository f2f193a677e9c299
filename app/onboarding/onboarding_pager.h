#pragma once

#include <type_traits>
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
    // The onboarding of the step's pager finished (the user went forward from its last step).
    virtual void onboardingDidFinish() {}

private:
    CWOnboardingManager* manager_ = nullptr;
};

// The onboarding: its steps are the tabs of one tab controller, the first tab shown first. It
// moves between the steps on their request, passing over the steps that ask to be skipped, and
// after the last (each time the user goes forward from there) tells its steps and posts
// kCWOnboardingDidFinish. Tabs added with addStep() are steps; tabs added with addChild() are
// never reached by its navigation. Main thread only.
class CWOnboardingTabViewController : public ui::TabViewController, public CWOnboardingManager {
    Q_OBJECT

public:
    explicit CWOnboardingTabViewController(QObject* parent = nullptr);

    // Adds a step as a tab; the pager owns it from here on.
    template <typename Step, typename = std::enable_if_t<std::is_base_of_v<ui::ViewController, Step> &&
                                                         std::is_base_of_v<CWOnboardingTabPresentationItem, Step>>>
    void addStep(const QString& identifier, Step* step) {
        addStep(identifier, step, step);
    }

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
    struct Step {
        ui::ViewController* controller;
        CWOnboardingTabPresentationItem* item;
    };

    void addStep(const QString& identifier, ui::ViewController* controller, CWOnboardingTabPresentationItem* item);
    qsizetype indexOf(CWOnboardingTabPresentationItem* item);

    std::vector<Step> steps_;  // in the order added; tabs may be added between them
    std::vector<CWOnboardingTabPresentationItem*> onboardingItems_;
    int listedTabs_ = -1;  // the number of tabs onboardingItems_ was made from
};

}  // namespace app

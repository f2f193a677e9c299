#pragma once

#include <functional>
#include <memory>

#include <QPointer>

#include "app/ui/view_controller.h"

namespace app {

class CWOnboardingTabViewController;

// The main window's onboarding screen: an empty view that holds the onboarding's pager only while
// the onboarding runs. The pager, its steps and their player are made when the screen is first
// shown (or asked for), and destroyed once the onboarding has finished and its screen is off the
// window, so a start that skips the onboarding never builds them and a finished one keeps none.
// Appearance calls pass through to the pager. Main thread only.
class OnboardingSlot final : public ui::ViewController {
    Q_OBJECT

public:
    using PagerMaker = std::function<std::unique_ptr<CWOnboardingTabViewController>()>;

    explicit OnboardingSlot(PagerMaker makePager, QObject* parent = nullptr);
    ~OnboardingSlot() override;

    // The pager, made on first use; nullptr once finished (or when the maker gives none).
    CWOnboardingTabViewController* pager();
    // The onboarding ended: the pager goes now when its screen is not shown, else as soon as it
    // has disappeared. No pager is made after this.
    void finish();
    bool isFinished() const { return finished_; }

protected:
    QWidget* loadView() override;
    void viewWillAppear() override;
    void viewDidDisappear() override;
    QList<ui::ViewController*> embeddedChildren() const override;

private:
    // Makes the pager when there is none yet and the onboarding runs; true when it made one.
    bool make();
    void release();

    PagerMaker makePager_;
    QPointer<CWOnboardingTabViewController> pager_;  // a QObject child
    bool finished_ = false;
};

}  // namespace app

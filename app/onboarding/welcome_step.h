#pragma once

#include <QPointer>

#include "app/onboarding/onboarding_animation.h"
#include "app/onboarding/onboarding_environment.h"
#include "app/onboarding/onboarding_pager.h"
#include "app/ui/view_controller.h"

class QAbstractAnimation;
class QAbstractButton;

namespace app {

// The first step: the logo, a title and a short text about the beta, and a start button. The logo
// and then the text panel fade in the first time the step appears (once per step); the start
// button fades both out and moves on when that animation has ended. Sends "welcome_screen_show"
// every time the step appears and "welcome_screen_get_started_button_click" on start. Main thread
// only.
class CWWelcomeScreenViewController : public ui::ViewController, public CWOnboardingTabPresentationItem {
    Q_OBJECT

public:
    static constexpr double kAnimationSeconds = 0.4;
    // The constants of the two spacings before any animation.
    static constexpr int kLogoSpacing = 60;
    static constexpr int kInformationPanelSpacing = 4;

    explicit CWWelcomeScreenViewController(OnboardingEnvironment environment, QObject* parent = nullptr);

    unsigned backwardAppearanceTransitionOptions() const override;
    unsigned forwardAppearanceTransitionOptions() const override;

    void onGetStarted();

    bool animationShown() const { return animationShown_; }
    QWidget* logoImage() const { return logoImage_; }
    QWidget* informationPanel() const { return informationPanel_; }
    onboarding::SpacingView* verticalLogoSpacing() const { return verticalLogoSpacing_; }
    onboarding::SpacingView* verticalInformationPanelSpacing() const { return verticalInformationPanelSpacing_; }
    QAbstractButton* getStartedButton() const { return getStartedButton_; }

protected:
    QWidget* loadView() override;
    void viewWillAppear() override;
    void viewDidAppear() override;

private:
    QAbstractAnimation* logoAnimation();
    QAbstractAnimation* informationPanelAnimation();
    QAbstractAnimation* startAnimation();

    OnboardingEnvironment environment_;
    bool animationShown_ = false;
    QPointer<QAbstractAnimation> entrance_;
    QPointer<QAbstractAnimation> start_;
    QPointer<QWidget> logoImage_;
    QPointer<QWidget> informationPanel_;
    QPointer<onboarding::SpacingView> verticalLogoSpacing_;
    QPointer<onboarding::SpacingView> verticalInformationPanelSpacing_;
    QPointer<QAbstractButton> getStartedButton_;
};

}  // namespace app

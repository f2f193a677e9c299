#pragma once

#include <QLabel>
#include <QPointer>

#include "app/onboarding/onboarding_environment.h"
#include "app/onboarding/onboarding_pager.h"
#include "app/ui/view_controller.h"

class QAbstractButton;

namespace app {

// The step where the user decides whether usage statistics and crash reports may be sent: what
// is never collected, what is collected with the user's agreement, and two answers. Either answer
// is written to "statisticEnabled" and the onboarding moves on; Back leaves the setting as it
// was. Sends no usage event. Main thread only.
class CWConsentViewController : public ui::ViewController, public CWOnboardingTabPresentationItem {
    Q_OBJECT

public:
    explicit CWConsentViewController(OnboardingEnvironment environment, QObject* parent = nullptr);

    unsigned backwardAppearanceTransitionOptions() const override;
    unsigned forwardAppearanceTransitionOptions() const override;

    void onBack();
    void onConsentGiven();
    void onDontWantToShare();

    QAbstractButton* consentButton() const { return consentButton_; }
    QAbstractButton* onDontShareButton() const { return onDontShareButton_; }
    QAbstractButton* backButton() const { return backButton_; }
    QLabel* dontCollectLabel() const { return dontCollectLabel_; }
    QLabel* whatCollectLabel() const { return whatCollectLabel_; }

protected:
    QWidget* loadView() override;

private:
    void choose(bool share);

    OnboardingEnvironment environment_;
    QPointer<QAbstractButton> consentButton_;
    QPointer<QAbstractButton> onDontShareButton_;
    QPointer<QAbstractButton> backButton_;
    QPointer<QLabel> dontCollectLabel_;
    QPointer<QLabel> whatCollectLabel_;
};

}  // namespace app

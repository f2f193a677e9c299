/*
 * Wires the onboarding together for the application: standard() fills in the services, and
 * makeOnboardingPager() hands the environment to four steps and adds them in the order the user
 * meets them. The workspace and the video player are given as functions, so each is made only when
 * a step calls for it.
 */
#include "app/onboarding/onboarding_screens.h"

#include "app/onboarding/consent_step.h"
#include "app/onboarding/install_extension_step.h"
#include "app/onboarding/video_player.h"
#include "app/onboarding/video_step.h"
#include "app/onboarding/welcome_step.h"
#include "app/services/browser_workspace.h"
#include "app/services/settings.h"
#include "app/services/statistics/statistic.h"

namespace app {

OnboardingEnvironment OnboardingEnvironment::standard() {
    OnboardingEnvironment environment;
    environment.sendEvent = [](const StatisticEvent& event, const QVariantMap& payload) {
        // Events without data go through the overload that takes no payload.
        if (payload.isEmpty()) {
            Statistic::shared().sendEvent(event);
        } else {
            Statistic::shared().sendEvent(event, payload);
        }
    };
    // Points at the shared settings object, which the environment does not own.
    environment.settings = &Settings::standard();
    environment.makeWorkspace = [] { return std::make_unique<CWBrowserExtensionWorkspace>(); };
    environment.makeVideoPlayer = [](QWidget* parent) {
        return CWOnboardingVideoPlayer::makeMediaPlayer(CWOnboardingVideoPlayer::shippedVideo(), parent);
    };
    return environment;
}

std::unique_ptr<CWOnboardingTabViewController> makeOnboardingPager(const OnboardingEnvironment& environment) {
    auto pager = std::make_unique<CWOnboardingTabViewController>();
    // Each step is owned by the pager from addStep() on.
    pager->addStep(QString::fromLatin1(OnboardingStoryboard::welcome), new CWWelcomeScreenViewController(environment));
    pager->addStep(QString::fromLatin1(OnboardingStoryboard::introVideo), new CWOnboardingVideoViewController(environment));
    pager->addStep(QString::fromLatin1(OnboardingStoryboard::installExtension),
                    new CWInstallBrowserExtensionViewController(environment));
    pager->addStep(QString::fromLatin1(OnboardingStoryboard::dataSharingConsent), new CWConsentViewController(environment));
    // Listing the steps now gives each its manager before the pager's view is loaded.
    pager->onboardingItems();
    return pager;
}

}  // namespace app

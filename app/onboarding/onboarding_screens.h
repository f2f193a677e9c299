#pragma once

#include <memory>

#include "app/onboarding/onboarding_environment.h"
#include "app/onboarding/onboarding_pager.h"

namespace app {

// Tab identifiers of the onboarding's steps, in their order.
namespace OnboardingStoryboard {
inline constexpr const char* welcome = "WelcomeScreen";
inline constexpr const char* introVideo = "IntroVideo";
inline constexpr const char* installExtension = "InstallBrowserExtension";
inline constexpr const char* dataSharingConsent = "DataSharingConsent";
}  // namespace OnboardingStoryboard

// The onboarding pager with its four steps: welcome, intro video, extension installation,
// data-sharing consent.
std::unique_ptr<CWOnboardingTabViewController> makeOnboardingPager(const OnboardingEnvironment& environment);

}  // namespace app

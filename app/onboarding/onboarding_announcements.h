#pragma once

namespace app {

class CWOnboardingTabViewController;

// Posts kCWOnboardingDidFinish on the default notification centre with the pager as object, for
// the application to leave the onboarding. Main thread.
void announceOnboardingDidFinish(const CWOnboardingTabViewController* pager);

}  // namespace app

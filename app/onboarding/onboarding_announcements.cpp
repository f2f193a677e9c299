/*
 * Posts the finish notification for the pager, which calls this after its steps have been told of
 * the end.
 */
#include "app/onboarding/onboarding_announcements.h"

#include "app/onboarding/onboarding_pager.h"
#include "platform/notifications/notification_center.h"

namespace app {

void announceOnboardingDidFinish(const CWOnboardingTabViewController* pager) {
    platform::NotificationCenter::defaultCenter().post(kCWOnboardingDidFinish, pager);
}

}  // namespace app

/*
 * Pins the exact text of the notification names and preferences panel identifiers in its table, so
 * that an edited constant fails here and not as a missed match at run time.
 */
#include <gtest/gtest.h>

#include <string>

#include "app/services/app_notifications.h"

using app::AppNotifications;

// The names are texts other code matches on (the survey trigger also stores one as a settings
// key), so each must be exactly this.
TEST(AppNotifications, NamesAndKey) {
    // Each row pairs a constant with the text it must hold, and a constant without a row is not
    // checked. The text can differ from the constant's name: npsBannerClicked must be
    // "CWNPSBannerClicked".
    const std::pair<const char*, const char*> names[] = {
        {AppNotifications::emailAddedToEDS, "EmailAddedToEDS"},
        {AppNotifications::emailAddedToSafeLogins, "EmailAddedToSafeLogins"},
        {AppNotifications::userSwitchedToEDS, "UserSwitchedToEDS"},
        {AppNotifications::userSwitchedToSafeLogins, "UserSwitchedToSafeLogins"},
        {AppNotifications::userSwitchedToSecureConnection, "UserSwitchedToSecureConnection"},
        {AppNotifications::userSwitchedToAntiTracker, "UserSwitchedToAntiTracker"},
        {AppNotifications::userSwitchedToSafeCards, "UserSwitchedToSafeCards"},
        {AppNotifications::breachesFoundKey, "BreachesFound"},
        {AppNotifications::openPreferences, "OpenPreferencesNotification"},
        {AppNotifications::preferencesPanelIdentifierKey, "PreferencesPanelIdentifierKey"},
        {AppNotifications::npsBannerClicked, "CWNPSBannerClicked"},
        {AppNotifications::startVPNWithUsersConsent, "CWStartVPNWithUsersConsentNotification"},
        {app::PreferencesPanels::general, "GeneralTab"},
        {app::PreferencesPanels::account, "AccountTab"},
        {app::PreferencesPanels::extension, "ExtensionTab"},
        {app::PreferencesPanels::notifications, "NotificationsTab"},
    };
    // Wrapping one side in std::string makes EXPECT_EQ compare characters; two const char pointers
    // would be compared by address.
    for (const auto& [constant, text] : names) EXPECT_EQ(std::string(constant), text);
}

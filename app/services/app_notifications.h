#pragma once

namespace app {

// Names of the in-process notifications posted on platform::NotificationCenter::defaultCenter()
// by one part of the application for another, and the user-info keys they carry.
struct AppNotifications {
    // Posted by the breach-monitoring view model after it added an address to the monitored list;
    // object: the view model; user info: breachesFoundKey.
    static constexpr const char* emailAddedToEDS = "EmailAddedToEDS";
    // Posted by the saved-logins view model when the store reported added logins; object: the
    // view model. The feedback survey's trigger also stores its saved-login flag (a setting)
    // under this text: NPSSurveyTrigger::emailAddedToSafeLogins.
    static constexpr const char* emailAddedToSafeLogins = "EmailAddedToSafeLogins";
    // Posted by the main window each time the user selects the feature in the sidebar; no object,
    // no user info.
    static constexpr const char* userSwitchedToEDS = "UserSwitchedToEDS";
    static constexpr const char* userSwitchedToSafeLogins = "UserSwitchedToSafeLogins";
    static constexpr const char* userSwitchedToSecureConnection = "UserSwitchedToSecureConnection";
    static constexpr const char* userSwitchedToAntiTracker = "UserSwitchedToAntiTracker";
    static constexpr const char* userSwitchedToSafeCards = "UserSwitchedToSafeCards";
    // Posted on the main queue by the extension link for each tracker decision the browser
    // extension reports; user info: the three string values below.
    static constexpr const char* antiTrackingDidFilterRequest = "CWAntiTrackingDidFilterRequestNotification";
    static constexpr const char* antiTrackingFilteredRequestURLKey = "CWAntiTrackingFilteredRequestURL";
    static constexpr const char* antiTrackingFilteredRequestStatusKey = "CWAntiTrackingFilteredRequestStatus";
    static constexpr const char* antiTrackingDomainKey = "CWAntiTrackingDomain";
    // The status value of a blocked tracker; any other status counts as permitted.
    static constexpr const char* antiTrackingStatusBlocked = "blocked";
    static constexpr const char* antiTrackingStatusPermitted = "permitted";
    // Boolean in the user info of emailAddedToEDS: true when the added address has a breach.
    static constexpr const char* breachesFoundKey = "BreachesFound";
    // Asks the application core for the preferences window (posted by the nudges and the main
    // screen); user info: preferencesPanelIdentifierKey -> one of PreferencesPanels (the General
    // tab when absent).
    static constexpr const char* openPreferences = "OpenPreferencesNotification";
    static constexpr const char* preferencesPanelIdentifierKey = "PreferencesPanelIdentifierKey";
    // Posted by the main window when the user clicks the feedback survey's banner; the survey
    // manager opens the survey. No user info.
    static constexpr const char* npsBannerClicked = "CWNPSBannerClicked";
    // Posted by the status menu's enable command once it selected the Secure Connection pane, to
    // start the secure connection after the user consented there. No object, no user info.
    static constexpr const char* startVPNWithUsersConsent = "CWStartVPNWithUsersConsentNotification";
};

// The identifiers of the preferences window's tabs, as openPreferences names them.
struct PreferencesPanels {
    static constexpr const char* general = "GeneralTab";
    static constexpr const char* account = "AccountTab";
    static constexpr const char* extension = "ExtensionTab";
    static constexpr const char* notifications = "NotificationsTab";
};

}  // namespace app

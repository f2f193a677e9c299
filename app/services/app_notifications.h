#pragma once

namespace app {

// Names of the in-process notifications posted on platform::NotificationCenter::defaultCenter()
// when the user opens a main feature or adds an address, and the one user-info key they carry.
struct AppNotifications {
    // Posted by the breach-monitoring view model after it added an address to the monitored list;
    // object: the view model; user info: breachesFoundKey.
    static constexpr const char* emailAddedToEDS = "EmailAddedToEDS";
    // Posted by the saved-logins view model when the store reported added logins; object: the
    // view model. The same text is the settings key of the feedback survey's milestone.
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
};

}  // namespace app

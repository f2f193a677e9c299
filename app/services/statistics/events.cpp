/*
 * Defines the statistics events as accessor functions, each returning a reference to one constant
 * StatisticEvent made of a wire name and a source. QUILLON_EVENT writes the whole function from
 * its three arguments, so an entry is one line and takes no semicolon. The namespaces let groups
 * reuse a member name such as screenShow; they add nothing to the wire name, which is spelled out
 * in full in its entry. Callers may keep the reference, as the object lives until the program's
 * static objects are destroyed.
 */
#include "app/services/statistics/events.h"

// Each entry is a function-local constant: made once, on first use, under the compiler's
// one-time initialisation guard.
#define QUILLON_EVENT(member, wireName, source)                                  \
    const StatisticEvent& member() {                                             \
        static const StatisticEvent event(QStringLiteral(wireName), EventSource::source); \
        return event;                                                            \
    }

namespace app::Events {

namespace Basic {
// The first entry expands to a function firstLaunch() whose static event is built from
// "first_launch" and EventSource::user. The source argument is pasted after EventSource::, so app
// here means the enumerator and not the namespace app. The wire name has to be a string literal,
// as QStringLiteral builds its data at compile time. These names have no group prefix, so quit,
// login and logout are events apart from the menu choices of the same member names in General and
// StatusItem.
QUILLON_EVENT(firstLaunch, "first_launch", user)
QUILLON_EVENT(launch, "launch", user)
QUILLON_EVENT(unfocus, "unfocus", user)
QUILLON_EVENT(quit, "quit", app)
QUILLON_EVENT(focus, "focus", app)
QUILLON_EVENT(login, "login", app)
QUILLON_EVENT(logout, "logout", app)
QUILLON_EVENT(signup, "signup", app)
QUILLON_EVENT(confirmEmail, "confirm_email", app)
QUILLON_EVENT(heartbeat, "heartbeat", app)
QUILLON_EVENT(trackingStart, "tracking_start", app)
}  // namespace Basic

namespace Onboarding {
// The wire names follow the step (welcome_screen_, intro_video_, autolaunch_consent_) and not the
// namespace, so a search for "onboarding" finds none of them. They cannot be derived from the
// member either: introVideoPauseButtonClick drops "button" in its text, and welcomeScreenShow ends
// in "_show" where autolaunchConsentShown ends in "_shown". Copy the text from the entry when
// matching reports.
QUILLON_EVENT(getStartedButtonClick, "welcome_screen_get_started_button_click", user)
QUILLON_EVENT(introVideoPauseButtonClick, "intro_video_pause_click", user)
QUILLON_EVENT(introVideoSkipButtonClick, "intro_video_skip_click", user)
QUILLON_EVENT(introVideoResumeButtonClick, "intro_video_resume_click", user)
QUILLON_EVENT(introVideoReplayButtonClick, "intro_video_replay_click", user)
QUILLON_EVENT(introVideoYesButtonButtonClick, "intro_video_yes_button_click", user)
QUILLON_EVENT(autolaunchConsentContinueClicked, "autolaunch_consent_continue_click", user)
QUILLON_EVENT(welcomeScreenShow, "welcome_screen_show", app)
QUILLON_EVENT(introVideoStart, "intro_video_start", app)
QUILLON_EVENT(introVideoFinish, "intro_video_finish", app)
QUILLON_EVENT(autolaunchConsentShown, "autolaunch_consent_shown", app)
}  // namespace Onboarding

namespace BrowserConnect {
// A click on install and a successful install are two events, the first from the user and the
// second from the app, so an install that was asked for but did not succeed can be told from one
// that did. postInstallExtension is the one entry whose text starts with "browser_extension_"
// instead of "browser_connect_"; a filter on the group's prefix misses it.
QUILLON_EVENT(backButtonClick, "browser_connect_back_button_click", user)
QUILLON_EVENT(installExtensionButtonClick, "browser_connect_install_extension_button_click", user)
QUILLON_EVENT(dontInstallButtonClick, "browser_connect_dont_install_button_click", user)
QUILLON_EVENT(continueWithoutExtension, "browser_connect_continue_without_extension", user)
QUILLON_EVENT(postInstallExtension, "browser_extension_not_found_install_clicked", user)
QUILLON_EVENT(screenShow, "browser_connect_screen_show", app)
QUILLON_EVENT(extensionInstallSuccessful, "browser_connect_extension_install_successful", app)
}  // namespace BrowserConnect

namespace AccountCreate {
// loginButtonClick exists in Login too, but here its text is "account_create_login_button_click"
// and there "log_in_login_button_click", so the screen of the click can be read from the wire name
// alone.
QUILLON_EVENT(nextButtonClick, "account_create_next_button_click", user)
QUILLON_EVENT(loginButtonClick, "account_create_login_button_click", user)
QUILLON_EVENT(screenShow, "account_create_screen_show", app)
QUILLON_EVENT(emailIsNotValidShow, "account_create_email_is_not_valid_show", app)
QUILLON_EVENT(emailIsAlreadyRegistered, "account_create_email_is_already_registered", app)
}  // namespace AccountCreate

namespace Login {
// The prefix is "log_in_", with an underscore, while Basic::login is plain "login": a filter on
// one does not take in the other. The clicks are user events, and the two errors are app events of
// their own, so a failed attempt shows as an error event beside the click.
QUILLON_EVENT(loginButtonClick, "log_in_login_button_click", user)
QUILLON_EVENT(createAccountButtonClick, "log_in_create_account_button_click", user)
QUILLON_EVENT(screenShow, "log_in_screen_show", app)
QUILLON_EVENT(userNotExistError, "log_in_user_not_exist_error", app)
QUILLON_EVENT(wrongPasswordError, "log_in_user_wrong_password_error", app)
}  // namespace Login

namespace PasswordCreate {
// The doubled "create_create" in the first text is the group prefix "password_create_" followed by
// "create_master_password_click"; dropping one would change the event's name.
QUILLON_EVENT(createMasterPasswordClick, "password_create_create_master_password_click", user)
QUILLON_EVENT(screenShow, "password_create_screen_show", app)
QUILLON_EVENT(passwordsNotEqualError, "password_create_passwords_not_equal_error", app)
}  // namespace PasswordCreate

namespace AccountConfirm {
// The texts start with "account_confirm_", which keeps them apart from Basic::confirmEmail, an app
// event named "confirm_email".
QUILLON_EVENT(alreadyConfirmedButtonClick, "account_confirm_already_confirmed_button_click", user)
QUILLON_EVENT(resendEmailButtonClick, "account_confirm_resend_email_button_click", user)
QUILLON_EVENT(changeEmailButtonClick, "account_confirm_change_email_button_click", user)
QUILLON_EVENT(screenShow, "account_confirm_screen_show", app)
QUILLON_EVENT(automaticallyConfirmed, "account_confirm_already_confirmed_button_click", app)
QUILLON_EVENT(userIsNotConfirmedError, "account_confirm_user_is_not_confirmed_error", app)
}  // namespace AccountConfirm

namespace General {
// These texts have no common prefix: windowCloseClicked is just "close_button_click". The members
// that say Alert use "run_in_background_consent_" in their texts. quit is the choice in the app
// menu, a user event, where Basic::quit is an app event.
QUILLON_EVENT(windowCloseClicked, "close_button_click", user)
QUILLON_EVENT(windowMinimizeClicked, "minimize_button_click", user)
QUILLON_EVENT(windowMaximizeClicked, "maximize_button_click", user)
QUILLON_EVENT(contactSupportClicked, "contact_support_button_click", user)
QUILLON_EVENT(runInBackgroundAlertAllowClick, "run_in_background_consent_allow_click", user)
QUILLON_EVENT(runInBackgroundAlertDontAllowClick, "run_in_background_consent_dont_allow_click", user)
QUILLON_EVENT(quit, "app_menu_quit_selected", user)
QUILLON_EVENT(appStatusChanged, "app_status_change", app)
QUILLON_EVENT(whyIsMyPrivacyPopupShown, "why_is_my_privacy_popup_show", app)
QUILLON_EVENT(runInBackgroundAlertShown, "run_in_background_consent_show", app)
}  // namespace General

namespace SecureConnection {
// The texts use "vpn_" for what the namespace calls SecureConnection; StatusItem does the reverse,
// with enableVPN sent as "tray_enable_secure_connection_menu_selected". A search for one feature
// therefore needs both words. The start, success and failure of a connection are separate app
// events, apart from the clicks. Match "vpn_successfull_connect" exactly as it is spelled here.
QUILLON_EVENT(featureOpenClick, "vpn_feature_open_click", user)
QUILLON_EVENT(enableButtonClick, "vpn_enable_button_click", user)
QUILLON_EVENT(disableButtonClick, "vpn_disable_button_click", user)
QUILLON_EVENT(confirmationConnectClick, "vpn_confirmation_connect_click", user)
QUILLON_EVENT(screenShow, "vpn_screen_show", app)
QUILLON_EVENT(left, "vpn_left", app)
QUILLON_EVENT(startConnecting, "vpn_start_connecting", app)
QUILLON_EVENT(successfulConnect, "vpn_successfull_connect", app)
QUILLON_EVENT(failedConnect, "vpn_failed_connect", app)
}  // namespace SecureConnection

namespace AntiTracking {
// exceptionDomainRemoveButtonClick is the user's click and removeExceptionDomain the app's own
// event, so counting both counts one removal twice. Adding a domain has the app event alone in
// this group. The screen event ends in "_screen_showed", unlike the "_screen_show" of the other
// features.
QUILLON_EVENT(featureOpenClick, "anti_tracking_feature_open_click", user)
QUILLON_EVENT(enableButtonClick, "anti_tracking_enable_button_click", user)
QUILLON_EVENT(disableButtonClick, "anti_tracking_disable_button_click", user)
QUILLON_EVENT(exceptionDomainRemoveButtonClick, "anti_tracking_exception_domain_remove_button_click", user)
QUILLON_EVENT(screenShow, "anti_tracking_screen_showed", app)
QUILLON_EVENT(left, "anti_tracking_left", app)
QUILLON_EVENT(addExceptionDomain, "anti_tracking_add_exception_domain", app)
QUILLON_EVENT(removeExceptionDomain, "anti_tracking_remove_exception_domain", app)
}  // namespace AntiTracking

namespace AccountManager {
// deleteMenuClick tells that the menu item was chosen, removeAccount is the app's event; they stay
// two names because a choice need not end in a removal. Menu choices end in "_menu_item_click" and
// write "gotowebsite" as one word.
QUILLON_EVENT(featureOpenClick, "account_manager_feature_open_click", user)
QUILLON_EVENT(showPasswordClick, "account_manager_show_password_button_click", user)
QUILLON_EVENT(settingsClick, "account_manager_settings_button_click", user)
QUILLON_EVENT(deleteMenuClick, "account_manager_delete_menu_item_click", user)
QUILLON_EVENT(goToWebSiteMenuClick, "account_manager_gotowebsite_menu_item_click", user)
QUILLON_EVENT(copyPasswordMenuClick, "account_manager_copy_password_menu_item_click", user)
QUILLON_EVENT(screenShow, "account_manager_screen_show", app)
QUILLON_EVENT(left, "account_manager_left", app)
QUILLON_EVENT(addAccount, "account_manager_add_account", app)
QUILLON_EVENT(removeAccount, "account_manager_remove_account", app)
}  // namespace AccountManager

namespace StatusItem {
// The prefix is "tray_", and the user's choices end in "_menu_selected". show and close are app
// events for the window, and close is sent as "tray_window_hide", so look for hide, not close,
// when pairing them.
QUILLON_EVENT(openApp, "tray_open_app_menu_selected", user)
QUILLON_EVENT(enableVPN, "tray_enable_secure_connection_menu_selected", user)
QUILLON_EVENT(disableVPN, "tray_disable_secure_connection_menu_selected", user)
QUILLON_EVENT(preferences, "tray_preferences_menu_selected", user)
QUILLON_EVENT(logout, "tray_log_out_menu_selected", user)
QUILLON_EVENT(login, "tray_log_in_menu_selected", user)
QUILLON_EVENT(quit, "tray_quit_menu_selected", user)
QUILLON_EVENT(show, "tray_window_show", app)
QUILLON_EVENT(close, "tray_window_hide", app)
}  // namespace StatusItem

namespace AccountPreferences {
// Each popup has its own part in the text after "preferences_account_screen_", which keeps like
// buttons apart: the log-out button of the screen ends in "log_out_button_click", the one inside
// the popup in "log_out_popup_log_out_button_click". The four popups each have a show event from
// the app and a cancel click from the user. "security_key_popup_" and
// "security_key_success_popup_" are different popups.
QUILLON_EVENT(logOutButtonClick, "preferences_account_screen_log_out_button_click", user)
QUILLON_EVENT(showSecurityKeyButtonClick, "preferences_account_screen_show_security_key_button_click", user)
QUILLON_EVENT(deleteAccountButtonClick, "preferences_account_screen_delete_account_button_click", user)
QUILLON_EVENT(logOutPopupCancelButtonClick, "preferences_account_screen_log_out_popup_cancel_button_click", user)
QUILLON_EVENT(logOutPopupLogOutButtonClick, "preferences_account_screen_log_out_popup_log_out_button_click", user)
QUILLON_EVENT(logOutPopupShowSecurityKeyButtonClick, "preferences_account_screen_log_out_popup_show_security_key_button_click", user)
QUILLON_EVENT(securityKeyPopupCancelButtonClick, "preferences_account_screen_security_key_popup_cancel_button_click", user)
QUILLON_EVENT(securityKeyPopupOkButtonClick, "preferences_account_screen_security_key_popup_ok_button_click", user)
QUILLON_EVENT(securityKeySuccessPopupCancelButtonClick, "preferences_account_screen_security_key_success_popup_cancel_button_click", user)
QUILLON_EVENT(securityKeySuccessPopupSaveButtonClick, "preferences_account_screen_security_key_success_popup_save_button_click", user)
QUILLON_EVENT(deleteAccountPopupCancelButtonClick, "preferences_account_screen_delete_account_popup_cancel_button_click", user)
QUILLON_EVENT(deleteAccountPopupDeleteButtonClick, "preferences_account_screen_delete_account_popup_delete_button_click", user)
QUILLON_EVENT(screenShow, "preferences_account_screen_show", app)
QUILLON_EVENT(logOutPopupShow, "preferences_account_screen_log_out_popup_show", app)
QUILLON_EVENT(securityKeyPopupShow, "preferences_account_screen_security_key_popup_show", app)
QUILLON_EVENT(securityKeyPopupMasterPasswordError, "preferences_account_screen_security_key_popup_master_pass_error", app)
QUILLON_EVENT(securityKeySuccessPopupShow, "preferences_account_screen_security_key_success_popup_show", app)
QUILLON_EVENT(deleteAccountPopupShow, "preferences_account_screen_delete_account_popup_show", app)
}  // namespace AccountPreferences

namespace DarkWebScanner {
// The texts start with "eds_", not with the namespace's name. Adding an address has three similar
// events: "eds_add_email_click" opens the group, "eds_add_email_add_button_click" is the add
// button, and "eds_add_new_email" comes from the app. The popup members leave out the page they
// belong to: checkPopupSendCodeButtonClick and detailsPageCheckPopupShow share the prefix
// "eds_details_page_check_popup_". Rescan clicks are user events, while the start, finish and
// failure of a scan are app events.
QUILLON_EVENT(backButtonClick, "eds_go_back_button_click", user)
QUILLON_EVENT(featureOpenClick, "eds_feature_open_click", user)
QUILLON_EVENT(rescanAllButtonClick, "eds_rescan_all_button_click", user)
QUILLON_EVENT(addEmailButtonClick, "eds_add_email_click", user)
QUILLON_EVENT(accountsButtonClick, "eds_accounts_click", user)
QUILLON_EVENT(compromisedButtonClick, "eds_compromised_click", user)
QUILLON_EVENT(rescanEmailButtonClick, "eds_rescan_email_button_click", user)
QUILLON_EVENT(deleteEmailButtonClick, "eds_delete_email_button_click", user)
QUILLON_EVENT(addEmailCancelButtonClick, "eds_add_email_cancel_button_click", user)
QUILLON_EVENT(addEmailAddButtonClick, "eds_add_email_add_button_click", user)
QUILLON_EVENT(showDetailsButtonClick, "eds_add_show_details_button_click", user)
QUILLON_EVENT(detailsPageShowPasswordButtonClick, "eds_details_page_show_password_button_click", user)
QUILLON_EVENT(checkPopupSendCodeButtonClick, "eds_details_page_check_popup_send_code_button_click", user)
QUILLON_EVENT(checkPopupCancelButtonClick, "eds_details_page_check_popup_cancel_button_click", user)
QUILLON_EVENT(enterCodePopupCancelButtonClick, "eds_details_page_enter_code_popup_cancel_button_click", user)
QUILLON_EVENT(enterCodePopupContinueButtonClick, "eds_details_page_enter_code_popup_continue_button_click", user)
QUILLON_EVENT(enterCodePopupResendButtonClick, "eds_details_page_enter_code_popup_resend_button_click", user)
QUILLON_EVENT(emailVerifiedSuccessfullyOkButtonClick, "eds_email_verified_successfully_ok_button_click", user)
QUILLON_EVENT(deleteEmailConfirmationYesClick, "eds_delete_email_confirmation_popup_yes_button_click", user)
QUILLON_EVENT(screenShow, "eds_screen_show", app)
QUILLON_EVENT(left, "eds_left", app)
QUILLON_EVENT(addEmail, "eds_add_new_email", app)
QUILLON_EVENT(removeEmail, "eds_remove_email", app)
QUILLON_EVENT(scanStart, "eds_scan_start", app)
QUILLON_EVENT(scanFinish, "eds_scan_finish", app)
QUILLON_EVENT(scanFailed, "eds_scan_failed", app)
QUILLON_EVENT(detailsPageShow, "eds_details_page_show", app)
QUILLON_EVENT(detailsPageCheckPopupShow, "eds_details_page_check_popup_show", app)
QUILLON_EVENT(enterCodePopupInvalidCode, "eds_details_page_enter_code_popup_invalid_code_error", app)
QUILLON_EVENT(emailVerifiedSuccessfully, "eds_email_verified_successfully", app)
QUILLON_EVENT(deleteEmailConfirmationShow, "eds_delete_email_confirmation_popup_show", app)
}  // namespace DarkWebScanner

namespace GeneralPreferences {
// One name serves both directions of a switch: nothing in these entries tells turning it on from
// turning it off. The prefix is the short "general_prefs_", so a filter on "preferences_" finds
// AccountPreferences but not these.
QUILLON_EVENT(launchOnStartupClick, "general_prefs_launch_on_startup_click", user)
QUILLON_EVENT(showIconInMenuBarClick, "general_prefs_show_icon_click", user)
QUILLON_EVENT(sendStatisticClick, "general_prefs_send_statistic_click", user)
QUILLON_EVENT(runInBackgroundClick, "general_prefs_run_in_background_click", user)
}  // namespace GeneralPreferences

namespace NPSSurvey {
// surveyShown is the app's event, the rest are the user's. shareThoughtsClicked has no "nps_" in
// its text, so a filter on that prefix leaves it out. surveyCompleted is separate from the stored
// setting NPSSurveyCompletedDate; using one does not set the other.
QUILLON_EVENT(notificationCloseClick, "nps_notification_close_click", user)
QUILLON_EVENT(notificationActivated, "nps_notification_activated", user)
QUILLON_EVENT(shareThoughtsClicked, "share_thoughts_clicked", user)
QUILLON_EVENT(surveyCancelled, "nps_survey_cancelled", user)
QUILLON_EVENT(surveyCompleted, "nps_survey_completed", user)
QUILLON_EVENT(surveyShown, "nps_survey_shown", app)
}  // namespace NPSSurvey

}  // namespace app::Events

#pragma once

#include "app/services/statistics/statistic_event.h"

namespace app {

// The usage-event catalogue: every event the application reports, as a shared, immutable entry
// with its wire name and source, in 16 groups (Events::DarkWebScanner::scanFinish()). Each entry
// is made on its first read (from any thread; concurrent first reads make one object), lives
// until the process ends, and every read returns that same object. Hand an entry to
// Statistic::shared().sendEvent().
namespace Events {

namespace Basic {
const StatisticEvent& firstLaunch();  // "first_launch", user
const StatisticEvent& launch();  // "launch", user
const StatisticEvent& unfocus();  // "unfocus", user
const StatisticEvent& quit();  // "quit", app
const StatisticEvent& focus();  // "focus", app
const StatisticEvent& login();  // "login", app
const StatisticEvent& logout();  // "logout", app
const StatisticEvent& signup();  // "signup", app
const StatisticEvent& confirmEmail();  // "confirm_email", app
const StatisticEvent& heartbeat();  // "heartbeat", app
const StatisticEvent& trackingStart();  // "tracking_start", app
}  // namespace Basic

namespace Onboarding {
const StatisticEvent& getStartedButtonClick();  // "welcome_screen_get_started_button_click", user
const StatisticEvent& introVideoPauseButtonClick();  // "intro_video_pause_click", user
const StatisticEvent& introVideoSkipButtonClick();  // "intro_video_skip_click", user
const StatisticEvent& introVideoResumeButtonClick();  // "intro_video_resume_click", user
const StatisticEvent& introVideoReplayButtonClick();  // "intro_video_replay_click", user
const StatisticEvent& introVideoYesButtonButtonClick();  // "intro_video_yes_button_click", user
const StatisticEvent& autolaunchConsentContinueClicked();  // "autolaunch_consent_continue_click", user
const StatisticEvent& welcomeScreenShow();  // "welcome_screen_show", app
const StatisticEvent& introVideoStart();  // "intro_video_start", app
const StatisticEvent& introVideoFinish();  // "intro_video_finish", app
const StatisticEvent& autolaunchConsentShown();  // "autolaunch_consent_shown", app
}  // namespace Onboarding

namespace BrowserConnect {
const StatisticEvent& backButtonClick();  // "browser_connect_back_button_click", user
const StatisticEvent& installExtensionButtonClick();  // "browser_connect_install_extension_button_click", user
const StatisticEvent& dontInstallButtonClick();  // "browser_connect_dont_install_button_click", user
const StatisticEvent& continueWithoutExtension();  // "browser_connect_continue_without_extension", user
const StatisticEvent& postInstallExtension();  // "browser_extension_not_found_install_clicked", user
const StatisticEvent& screenShow();  // "browser_connect_screen_show", app
const StatisticEvent& extensionInstallSuccessful();  // "browser_connect_extension_install_successful", app
}  // namespace BrowserConnect

namespace AccountCreate {
const StatisticEvent& nextButtonClick();  // "account_create_next_button_click", user
const StatisticEvent& loginButtonClick();  // "account_create_login_button_click", user
const StatisticEvent& screenShow();  // "account_create_screen_show", app
const StatisticEvent& emailIsNotValidShow();  // "account_create_email_is_not_valid_show", app
const StatisticEvent& emailIsAlreadyRegistered();  // "account_create_email_is_already_registered", app
}  // namespace AccountCreate

namespace Login {
const StatisticEvent& loginButtonClick();  // "log_in_login_button_click", user
const StatisticEvent& createAccountButtonClick();  // "log_in_create_account_button_click", user
const StatisticEvent& screenShow();  // "log_in_screen_show", app
const StatisticEvent& userNotExistError();  // "log_in_user_not_exist_error", app
const StatisticEvent& wrongPasswordError();  // "log_in_user_wrong_password_error", app
}  // namespace Login

namespace PasswordCreate {
const StatisticEvent& createMasterPasswordClick();  // "password_create_create_master_password_click", user
const StatisticEvent& screenShow();  // "password_create_screen_show", app
const StatisticEvent& passwordsNotEqualError();  // "password_create_passwords_not_equal_error", app
}  // namespace PasswordCreate

// alreadyConfirmedButtonClick (the user pressed the button) and automaticallyConfirmed (the screen
// completed the step itself) share one wire name; only their source tells them apart.
namespace AccountConfirm {
const StatisticEvent& alreadyConfirmedButtonClick();  // "account_confirm_already_confirmed_button_click", user
const StatisticEvent& resendEmailButtonClick();  // "account_confirm_resend_email_button_click", user
const StatisticEvent& changeEmailButtonClick();  // "account_confirm_change_email_button_click", user
const StatisticEvent& screenShow();  // "account_confirm_screen_show", app
const StatisticEvent& automaticallyConfirmed();  // "account_confirm_already_confirmed_button_click", app
const StatisticEvent& userIsNotConfirmedError();  // "account_confirm_user_is_not_confirmed_error", app
}  // namespace AccountConfirm

namespace General {
const StatisticEvent& windowCloseClicked();  // "close_button_click", user
const StatisticEvent& windowMinimizeClicked();  // "minimize_button_click", user
const StatisticEvent& windowMaximizeClicked();  // "maximize_button_click", user
const StatisticEvent& contactSupportClicked();  // "contact_support_button_click", user
const StatisticEvent& runInBackgroundAlertAllowClick();  // "run_in_background_consent_allow_click", user
const StatisticEvent& runInBackgroundAlertDontAllowClick();  // "run_in_background_consent_dont_allow_click", user
const StatisticEvent& quit();  // "app_menu_quit_selected", user
const StatisticEvent& appStatusChanged();  // "app_status_change", app
const StatisticEvent& whyIsMyPrivacyPopupShown();  // "why_is_my_privacy_popup_show", app
const StatisticEvent& runInBackgroundAlertShown();  // "run_in_background_consent_show", app
}  // namespace General

namespace SecureConnection {
const StatisticEvent& featureOpenClick();  // "vpn_feature_open_click", user
const StatisticEvent& enableButtonClick();  // "vpn_enable_button_click", user
const StatisticEvent& disableButtonClick();  // "vpn_disable_button_click", user
const StatisticEvent& confirmationConnectClick();  // "vpn_confirmation_connect_click", user
const StatisticEvent& screenShow();  // "vpn_screen_show", app
const StatisticEvent& left();  // "vpn_left", app
const StatisticEvent& startConnecting();  // "vpn_start_connecting", app
const StatisticEvent& successfulConnect();  // "vpn_successfull_connect", app
const StatisticEvent& failedConnect();  // "vpn_failed_connect", app
}  // namespace SecureConnection

namespace AntiTracking {
const StatisticEvent& featureOpenClick();  // "anti_tracking_feature_open_click", user
const StatisticEvent& enableButtonClick();  // "anti_tracking_enable_button_click", user
const StatisticEvent& disableButtonClick();  // "anti_tracking_disable_button_click", user
const StatisticEvent& exceptionDomainRemoveButtonClick();  // "anti_tracking_exception_domain_remove_button_click", user
const StatisticEvent& screenShow();  // "anti_tracking_screen_showed", app
const StatisticEvent& left();  // "anti_tracking_left", app
const StatisticEvent& addExceptionDomain();  // "anti_tracking_add_exception_domain", app
const StatisticEvent& removeExceptionDomain();  // "anti_tracking_remove_exception_domain", app
}  // namespace AntiTracking

namespace AccountManager {
const StatisticEvent& featureOpenClick();  // "account_manager_feature_open_click", user
const StatisticEvent& showPasswordClick();  // "account_manager_show_password_button_click", user
const StatisticEvent& settingsClick();  // "account_manager_settings_button_click", user
const StatisticEvent& deleteMenuClick();  // "account_manager_delete_menu_item_click", user
const StatisticEvent& goToWebSiteMenuClick();  // "account_manager_gotowebsite_menu_item_click", user
const StatisticEvent& copyPasswordMenuClick();  // "account_manager_copy_password_menu_item_click", user
const StatisticEvent& screenShow();  // "account_manager_screen_show", app
const StatisticEvent& left();  // "account_manager_left", app
const StatisticEvent& addAccount();  // "account_manager_add_account", app
const StatisticEvent& removeAccount();  // "account_manager_remove_account", app
}  // namespace AccountManager

namespace StatusItem {
const StatisticEvent& openApp();  // "tray_open_app_menu_selected", user
const StatisticEvent& enableVPN();  // "tray_enable_secure_connection_menu_selected", user
const StatisticEvent& disableVPN();  // "tray_disable_secure_connection_menu_selected", user
const StatisticEvent& preferences();  // "tray_preferences_menu_selected", user
const StatisticEvent& logout();  // "tray_log_out_menu_selected", user
const StatisticEvent& login();  // "tray_log_in_menu_selected", user
const StatisticEvent& quit();  // "tray_quit_menu_selected", user
const StatisticEvent& show();  // "tray_window_show", app
const StatisticEvent& close();  // "tray_window_hide", app
}  // namespace StatusItem

namespace AccountPreferences {
const StatisticEvent& logOutButtonClick();  // "preferences_account_screen_log_out_button_click", user
const StatisticEvent& showSecurityKeyButtonClick();  // "preferences_account_screen_show_security_key_button_click", user
const StatisticEvent& deleteAccountButtonClick();  // "preferences_account_screen_delete_account_button_click", user
const StatisticEvent& logOutPopupCancelButtonClick();  // "preferences_account_screen_log_out_popup_cancel_button_click", user
const StatisticEvent& logOutPopupLogOutButtonClick();  // "preferences_account_screen_log_out_popup_log_out_button_click", user
const StatisticEvent& logOutPopupShowSecurityKeyButtonClick();  // "preferences_account_screen_log_out_popup_show_security_key_button_click", user
const StatisticEvent& securityKeyPopupCancelButtonClick();  // "preferences_account_screen_security_key_popup_cancel_button_click", user
const StatisticEvent& securityKeyPopupOkButtonClick();  // "preferences_account_screen_security_key_popup_ok_button_click", user
const StatisticEvent& securityKeySuccessPopupCancelButtonClick();  // "preferences_account_screen_security_key_success_popup_cancel_button_click", user
const StatisticEvent& securityKeySuccessPopupSaveButtonClick();  // "preferences_account_screen_security_key_success_popup_save_button_click", user
const StatisticEvent& deleteAccountPopupCancelButtonClick();  // "preferences_account_screen_delete_account_popup_cancel_button_click", user
const StatisticEvent& deleteAccountPopupDeleteButtonClick();  // "preferences_account_screen_delete_account_popup_delete_button_click", user
const StatisticEvent& screenShow();  // "preferences_account_screen_show", app
const StatisticEvent& logOutPopupShow();  // "preferences_account_screen_log_out_popup_show", app
const StatisticEvent& securityKeyPopupShow();  // "preferences_account_screen_security_key_popup_show", app
const StatisticEvent& securityKeyPopupMasterPasswordError();  // "preferences_account_screen_security_key_popup_master_pass_error", app
const StatisticEvent& securityKeySuccessPopupShow();  // "preferences_account_screen_security_key_success_popup_show", app
const StatisticEvent& deleteAccountPopupShow();  // "preferences_account_screen_delete_account_popup_show", app
}  // namespace AccountPreferences

namespace DarkWebScanner {
const StatisticEvent& backButtonClick();  // "eds_go_back_button_click", user
const StatisticEvent& featureOpenClick();  // "eds_feature_open_click", user
const StatisticEvent& rescanAllButtonClick();  // "eds_rescan_all_button_click", user
const StatisticEvent& addEmailButtonClick();  // "eds_add_email_click", user
const StatisticEvent& accountsButtonClick();  // "eds_accounts_click", user
const StatisticEvent& compromisedButtonClick();  // "eds_compromised_click", user
const StatisticEvent& rescanEmailButtonClick();  // "eds_rescan_email_button_click", user
const StatisticEvent& deleteEmailButtonClick();  // "eds_delete_email_button_click", user
const StatisticEvent& addEmailCancelButtonClick();  // "eds_add_email_cancel_button_click", user
const StatisticEvent& addEmailAddButtonClick();  // "eds_add_email_add_button_click", user
const StatisticEvent& showDetailsButtonClick();  // "eds_add_show_details_button_click", user
const StatisticEvent& detailsPageShowPasswordButtonClick();  // "eds_details_page_show_password_button_click", user
const StatisticEvent& checkPopupSendCodeButtonClick();  // "eds_details_page_check_popup_send_code_button_click", user
const StatisticEvent& checkPopupCancelButtonClick();  // "eds_details_page_check_popup_cancel_button_click", user
const StatisticEvent& enterCodePopupCancelButtonClick();  // "eds_details_page_enter_code_popup_cancel_button_click", user
const StatisticEvent& enterCodePopupContinueButtonClick();  // "eds_details_page_enter_code_popup_continue_button_click", user
const StatisticEvent& enterCodePopupResendButtonClick();  // "eds_details_page_enter_code_popup_resend_button_click", user
const StatisticEvent& emailVerifiedSuccessfullyOkButtonClick();  // "eds_email_verified_successfully_ok_button_click", user
const StatisticEvent& deleteEmailConfirmationYesClick();  // "eds_delete_email_confirmation_popup_yes_button_click", user
const StatisticEvent& screenShow();  // "eds_screen_show", app
const StatisticEvent& left();  // "eds_left", app
const StatisticEvent& addEmail();  // "eds_add_new_email", app
const StatisticEvent& removeEmail();  // "eds_remove_email", app
const StatisticEvent& scanStart();  // "eds_scan_start", app
const StatisticEvent& scanFinish();  // "eds_scan_finish", app
const StatisticEvent& scanFailed();  // "eds_scan_failed", app
const StatisticEvent& detailsPageShow();  // "eds_details_page_show", app
const StatisticEvent& detailsPageCheckPopupShow();  // "eds_details_page_check_popup_show", app
const StatisticEvent& enterCodePopupInvalidCode();  // "eds_details_page_enter_code_popup_invalid_code_error", app
const StatisticEvent& emailVerifiedSuccessfully();  // "eds_email_verified_successfully", app
const StatisticEvent& deleteEmailConfirmationShow();  // "eds_delete_email_confirmation_popup_show", app
}  // namespace DarkWebScanner

namespace GeneralPreferences {
const StatisticEvent& launchOnStartupClick();  // "general_prefs_launch_on_startup_click", user
const StatisticEvent& showIconInMenuBarClick();  // "general_prefs_show_icon_click", user
const StatisticEvent& sendStatisticClick();  // "general_prefs_send_statistic_click", user
const StatisticEvent& runInBackgroundClick();  // "general_prefs_run_in_background_click", user
}  // namespace GeneralPreferences

namespace NPSSurvey {
const StatisticEvent& notificationCloseClick();  // "nps_notification_close_click", user
const StatisticEvent& notificationActivated();  // "nps_notification_activated", user
const StatisticEvent& shareThoughtsClicked();  // "share_thoughts_clicked", user
const StatisticEvent& surveyCancelled();  // "nps_survey_cancelled", user
const StatisticEvent& surveyCompleted();  // "nps_survey_completed", user
const StatisticEvent& surveyShown();  // "nps_survey_shown", app
}  // namespace NPSSurvey

}  // namespace Events

}  // namespace app

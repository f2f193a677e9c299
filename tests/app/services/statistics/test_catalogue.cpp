/*
 * Pins down the set of usage events by comparing two hand-written tables with the code that serves
 * the events. The first table is walked row by row: every entry is called, its wire name and
 * source are compared with the row, and its address is collected to show that entries are stable
 * and distinct. The second table ties the accessors on Statistic to the same objects by address,
 * so the older layer cannot carry copies of its own. Source texts and key texts are compared with
 * literals, and compile-time checks name events that Statistic must not offer. The tests share
 * only constant tables, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "app/services/statistics/events.h"
#include "app/services/statistics/statistic.h"
#include "app/services/statistics/statistic_event.h"

using namespace app;

namespace {

using Entry = const StatisticEvent& (*)();

// One expected event. Rows are filled by position, so the field order here has to match the order
// of values in kCatalogue; group, member and wireName are all plain C strings, and swapping two of
// them would still compile.
struct CatalogueRow {
    // Used in two ways: as the first half of the failure label and as the key under which rows are
    // counted. The text has to match a key of the expected map further down exactly, since a
    // different spelling would open a group of its own and fail the final comparison.
    const char* group;
    // Serves only to label a failure. Nothing ties this text to the function in the next field, so
    // when an entry is renamed both have to be changed by hand or the label will point at the
    // wrong event.
    const char* member;
    // A plain function pointer, so it accepts a function without an object or parameters that
    // returns a const StatisticEvent reference. An entry changed to return by value would stop the
    // table from compiling. Storing the function instead of its result means that no event is read
    // while the table is being built, only once a test runs.
    Entry entry;
    // The full expected text, written out because it cannot be derived from the group and member.
    // Three entries are called quit, for example: Basic expects quit, General expects
    // app_menu_quit_selected and StatusItem expects tray_quit_menu_selected.
    const char* wireName;
    // Checked separately from the name because the name alone does not settle it. The text
    // account_confirm_already_confirmed_button_click stands in two rows:
    // alreadyConfirmedButtonClick with source user and automaticallyConfirmed with source app.
    EventSource source;
};

// Every event of the catalogue, group by group, with the wire name and source it must have.
const CatalogueRow kCatalogue[] = {
    {"Basic", "firstLaunch", &Events::Basic::firstLaunch, "first_launch", EventSource::user},
    {"Basic", "launch", &Events::Basic::launch, "launch", EventSource::user},
    {"Basic", "unfocus", &Events::Basic::unfocus, "unfocus", EventSource::user},
    {"Basic", "quit", &Events::Basic::quit, "quit", EventSource::app},
    {"Basic", "focus", &Events::Basic::focus, "focus", EventSource::app},
    {"Basic", "login", &Events::Basic::login, "login", EventSource::app},
    {"Basic", "logout", &Events::Basic::logout, "logout", EventSource::app},
    {"Basic", "signup", &Events::Basic::signup, "signup", EventSource::app},
    {"Basic", "confirmEmail", &Events::Basic::confirmEmail, "confirm_email", EventSource::app},
    {"Basic", "heartbeat", &Events::Basic::heartbeat, "heartbeat", EventSource::app},
    {"Basic", "trackingStart", &Events::Basic::trackingStart, "tracking_start", EventSource::app},
    {"Onboarding", "getStartedButtonClick", &Events::Onboarding::getStartedButtonClick, "welcome_screen_get_started_button_click", EventSource::user},
    {"Onboarding", "introVideoPauseButtonClick", &Events::Onboarding::introVideoPauseButtonClick, "intro_video_pause_click", EventSource::user},
    {"Onboarding", "introVideoSkipButtonClick", &Events::Onboarding::introVideoSkipButtonClick, "intro_video_skip_click", EventSource::user},
    {"Onboarding", "introVideoResumeButtonClick", &Events::Onboarding::introVideoResumeButtonClick, "intro_video_resume_click", EventSource::user},
    {"Onboarding", "introVideoReplayButtonClick", &Events::Onboarding::introVideoReplayButtonClick, "intro_video_replay_click", EventSource::user},
    {"Onboarding", "introVideoYesButtonButtonClick", &Events::Onboarding::introVideoYesButtonButtonClick, "intro_video_yes_button_click", EventSource::user},
    {"Onboarding", "autolaunchConsentContinueClicked", &Events::Onboarding::autolaunchConsentContinueClicked, "autolaunch_consent_continue_click", EventSource::user},
    {"Onboarding", "welcomeScreenShow", &Events::Onboarding::welcomeScreenShow, "welcome_screen_show", EventSource::app},
    {"Onboarding", "introVideoStart", &Events::Onboarding::introVideoStart, "intro_video_start", EventSource::app},
    {"Onboarding", "introVideoFinish", &Events::Onboarding::introVideoFinish, "intro_video_finish", EventSource::app},
    {"Onboarding", "autolaunchConsentShown", &Events::Onboarding::autolaunchConsentShown, "autolaunch_consent_shown", EventSource::app},
    {"BrowserConnect", "backButtonClick", &Events::BrowserConnect::backButtonClick, "browser_connect_back_button_click", EventSource::user},
    {"BrowserConnect", "installExtensionButtonClick", &Events::BrowserConnect::installExtensionButtonClick, "browser_connect_install_extension_button_click", EventSource::user},
    {"BrowserConnect", "dontInstallButtonClick", &Events::BrowserConnect::dontInstallButtonClick, "browser_connect_dont_install_button_click", EventSource::user},
    {"BrowserConnect", "continueWithoutExtension", &Events::BrowserConnect::continueWithoutExtension, "browser_connect_continue_without_extension", EventSource::user},
    {"BrowserConnect", "postInstallExtension", &Events::BrowserConnect::postInstallExtension, "browser_extension_not_found_install_clicked", EventSource::user},
    {"BrowserConnect", "screenShow", &Events::BrowserConnect::screenShow, "browser_connect_screen_show", EventSource::app},
    {"BrowserConnect", "extensionInstallSuccessful", &Events::BrowserConnect::extensionInstallSuccessful, "browser_connect_extension_install_successful", EventSource::app},
    {"AccountCreate", "nextButtonClick", &Events::AccountCreate::nextButtonClick, "account_create_next_button_click", EventSource::user},
    {"AccountCreate", "loginButtonClick", &Events::AccountCreate::loginButtonClick, "account_create_login_button_click", EventSource::user},
    {"AccountCreate", "screenShow", &Events::AccountCreate::screenShow, "account_create_screen_show", EventSource::app},
    {"AccountCreate", "emailIsNotValidShow", &Events::AccountCreate::emailIsNotValidShow, "account_create_email_is_not_valid_show", EventSource::app},
    {"AccountCreate", "emailIsAlreadyRegistered", &Events::AccountCreate::emailIsAlreadyRegistered, "account_create_email_is_already_registered", EventSource::app},
    {"Login", "loginButtonClick", &Events::Login::loginButtonClick, "log_in_login_button_click", EventSource::user},
    {"Login", "createAccountButtonClick", &Events::Login::createAccountButtonClick, "log_in_create_account_button_click", EventSource::user},
    {"Login", "screenShow", &Events::Login::screenShow, "log_in_screen_show", EventSource::app},
    {"Login", "userNotExistError", &Events::Login::userNotExistError, "log_in_user_not_exist_error", EventSource::app},
    {"Login", "wrongPasswordError", &Events::Login::wrongPasswordError, "log_in_user_wrong_password_error", EventSource::app},
    {"PasswordCreate", "createMasterPasswordClick", &Events::PasswordCreate::createMasterPasswordClick, "password_create_create_master_password_click", EventSource::user},
    {"PasswordCreate", "screenShow", &Events::PasswordCreate::screenShow, "password_create_screen_show", EventSource::app},
    {"PasswordCreate", "passwordsNotEqualError", &Events::PasswordCreate::passwordsNotEqualError, "password_create_passwords_not_equal_error", EventSource::app},
    {"AccountConfirm", "alreadyConfirmedButtonClick", &Events::AccountConfirm::alreadyConfirmedButtonClick, "account_confirm_already_confirmed_button_click", EventSource::user},
    {"AccountConfirm", "resendEmailButtonClick", &Events::AccountConfirm::resendEmailButtonClick, "account_confirm_resend_email_button_click", EventSource::user},
    {"AccountConfirm", "changeEmailButtonClick", &Events::AccountConfirm::changeEmailButtonClick, "account_confirm_change_email_button_click", EventSource::user},
    {"AccountConfirm", "screenShow", &Events::AccountConfirm::screenShow, "account_confirm_screen_show", EventSource::app},
    {"AccountConfirm", "automaticallyConfirmed", &Events::AccountConfirm::automaticallyConfirmed, "account_confirm_already_confirmed_button_click", EventSource::app},
    {"AccountConfirm", "userIsNotConfirmedError", &Events::AccountConfirm::userIsNotConfirmedError, "account_confirm_user_is_not_confirmed_error", EventSource::app},
    {"General", "windowCloseClicked", &Events::General::windowCloseClicked, "close_button_click", EventSource::user},
    {"General", "windowMinimizeClicked", &Events::General::windowMinimizeClicked, "minimize_button_click", EventSource::user},
    {"General", "windowMaximizeClicked", &Events::General::windowMaximizeClicked, "maximize_button_click", EventSource::user},
    {"General", "contactSupportClicked", &Events::General::contactSupportClicked, "contact_support_button_click", EventSource::user},
    {"General", "runInBackgroundAlertAllowClick", &Events::General::runInBackgroundAlertAllowClick, "run_in_background_consent_allow_click", EventSource::user},
    {"General", "runInBackgroundAlertDontAllowClick", &Events::General::runInBackgroundAlertDontAllowClick, "run_in_background_consent_dont_allow_click", EventSource::user},
    {"General", "quit", &Events::General::quit, "app_menu_quit_selected", EventSource::user},
    {"General", "appStatusChanged", &Events::General::appStatusChanged, "app_status_change", EventSource::app},
    {"General", "whyIsMyPrivacyPopupShown", &Events::General::whyIsMyPrivacyPopupShown, "why_is_my_privacy_popup_show", EventSource::app},
    {"General", "runInBackgroundAlertShown", &Events::General::runInBackgroundAlertShown, "run_in_background_consent_show", EventSource::app},
    {"SecureConnection", "featureOpenClick", &Events::SecureConnection::featureOpenClick, "vpn_feature_open_click", EventSource::user},
    {"SecureConnection", "enableButtonClick", &Events::SecureConnection::enableButtonClick, "vpn_enable_button_click", EventSource::user},
    {"SecureConnection", "disableButtonClick", &Events::SecureConnection::disableButtonClick, "vpn_disable_button_click", EventSource::user},
    {"SecureConnection", "confirmationConnectClick", &Events::SecureConnection::confirmationConnectClick, "vpn_confirmation_connect_click", EventSource::user},
    {"SecureConnection", "screenShow", &Events::SecureConnection::screenShow, "vpn_screen_show", EventSource::app},
    {"SecureConnection", "left", &Events::SecureConnection::left, "vpn_left", EventSource::app},
    {"SecureConnection", "startConnecting", &Events::SecureConnection::startConnecting, "vpn_start_connecting", EventSource::app},
    {"SecureConnection", "successfulConnect", &Events::SecureConnection::successfulConnect, "vpn_successfull_connect", EventSource::app},
    {"SecureConnection", "failedConnect", &Events::SecureConnection::failedConnect, "vpn_failed_connect", EventSource::app},
    {"AntiTracking", "featureOpenClick", &Events::AntiTracking::featureOpenClick, "anti_tracking_feature_open_click", EventSource::user},
    {"AntiTracking", "enableButtonClick", &Events::AntiTracking::enableButtonClick, "anti_tracking_enable_button_click", EventSource::user},
    {"AntiTracking", "disableButtonClick", &Events::AntiTracking::disableButtonClick, "anti_tracking_disable_button_click", EventSource::user},
    {"AntiTracking", "exceptionDomainRemoveButtonClick", &Events::AntiTracking::exceptionDomainRemoveButtonClick, "anti_tracking_exception_domain_remove_button_click", EventSource::user},
    {"AntiTracking", "screenShow", &Events::AntiTracking::screenShow, "anti_tracking_screen_showed", EventSource::app},
    {"AntiTracking", "left", &Events::AntiTracking::left, "anti_tracking_left", EventSource::app},
    {"AntiTracking", "addExceptionDomain", &Events::AntiTracking::addExceptionDomain, "anti_tracking_add_exception_domain", EventSource::app},
    {"AntiTracking", "removeExceptionDomain", &Events::AntiTracking::removeExceptionDomain, "anti_tracking_remove_exception_domain", EventSource::app},
    {"AccountManager", "featureOpenClick", &Events::AccountManager::featureOpenClick, "account_manager_feature_open_click", EventSource::user},
    {"AccountManager", "showPasswordClick", &Events::AccountManager::showPasswordClick, "account_manager_show_password_button_click", EventSource::user},
    {"AccountManager", "settingsClick", &Events::AccountManager::settingsClick, "account_manager_settings_button_click", EventSource::user},
    {"AccountManager", "deleteMenuClick", &Events::AccountManager::deleteMenuClick, "account_manager_delete_menu_item_click", EventSource::user},
    {"AccountManager", "goToWebSiteMenuClick", &Events::AccountManager::goToWebSiteMenuClick, "account_manager_gotowebsite_menu_item_click", EventSource::user},
    {"AccountManager", "copyPasswordMenuClick", &Events::AccountManager::copyPasswordMenuClick, "account_manager_copy_password_menu_item_click", EventSource::user},
    {"AccountManager", "screenShow", &Events::AccountManager::screenShow, "account_manager_screen_show", EventSource::app},
    {"AccountManager", "left", &Events::AccountManager::left, "account_manager_left", EventSource::app},
    {"AccountManager", "addAccount", &Events::AccountManager::addAccount, "account_manager_add_account", EventSource::app},
    {"AccountManager", "removeAccount", &Events::AccountManager::removeAccount, "account_manager_remove_account", EventSource::app},
    {"StatusItem", "openApp", &Events::StatusItem::openApp, "tray_open_app_menu_selected", EventSource::user},
    {"StatusItem", "enableVPN", &Events::StatusItem::enableVPN, "tray_enable_secure_connection_menu_selected", EventSource::user},
    {"StatusItem", "disableVPN", &Events::StatusItem::disableVPN, "tray_disable_secure_connection_menu_selected", EventSource::user},
    {"StatusItem", "preferences", &Events::StatusItem::preferences, "tray_preferences_menu_selected", EventSource::user},
    {"StatusItem", "logout", &Events::StatusItem::logout, "tray_log_out_menu_selected", EventSource::user},
    {"StatusItem", "login", &Events::StatusItem::login, "tray_log_in_menu_selected", EventSource::user},
    {"StatusItem", "quit", &Events::StatusItem::quit, "tray_quit_menu_selected", EventSource::user},
    {"StatusItem", "show", &Events::StatusItem::show, "tray_window_show", EventSource::app},
    {"StatusItem", "close", &Events::StatusItem::close, "tray_window_hide", EventSource::app},
    {"AccountPreferences", "logOutButtonClick", &Events::AccountPreferences::logOutButtonClick, "preferences_account_screen_log_out_button_click", EventSource::user},
    {"AccountPreferences", "showSecurityKeyButtonClick", &Events::AccountPreferences::showSecurityKeyButtonClick, "preferences_account_screen_show_security_key_button_click", EventSource::user},
    {"AccountPreferences", "deleteAccountButtonClick", &Events::AccountPreferences::deleteAccountButtonClick, "preferences_account_screen_delete_account_button_click", EventSource::user},
    {"AccountPreferences", "logOutPopupCancelButtonClick", &Events::AccountPreferences::logOutPopupCancelButtonClick, "preferences_account_screen_log_out_popup_cancel_button_click", EventSource::user},
    {"AccountPreferences", "logOutPopupLogOutButtonClick", &Events::AccountPreferences::logOutPopupLogOutButtonClick, "preferences_account_screen_log_out_popup_log_out_button_click", EventSource::user},
    {"AccountPreferences", "logOutPopupShowSecurityKeyButtonClick", &Events::AccountPreferences::logOutPopupShowSecurityKeyButtonClick, "preferences_account_screen_log_out_popup_show_security_key_button_click", EventSource::user},
    {"AccountPreferences", "securityKeyPopupCancelButtonClick", &Events::AccountPreferences::securityKeyPopupCancelButtonClick, "preferences_account_screen_security_key_popup_cancel_button_click", EventSource::user},
    {"AccountPreferences", "securityKeyPopupOkButtonClick", &Events::AccountPreferences::securityKeyPopupOkButtonClick, "preferences_account_screen_security_key_popup_ok_button_click", EventSource::user},
    {"AccountPreferences", "securityKeySuccessPopupCancelButtonClick", &Events::AccountPreferences::securityKeySuccessPopupCancelButtonClick, "preferences_account_screen_security_key_success_popup_cancel_button_click", EventSource::user},
    {"AccountPreferences", "securityKeySuccessPopupSaveButtonClick", &Events::AccountPreferences::securityKeySuccessPopupSaveButtonClick, "preferences_account_screen_security_key_success_popup_save_button_click", EventSource::user},
    {"AccountPreferences", "deleteAccountPopupCancelButtonClick", &Events::AccountPreferences::deleteAccountPopupCancelButtonClick, "preferences_account_screen_delete_account_popup_cancel_button_click", EventSource::user},
    {"AccountPreferences", "deleteAccountPopupDeleteButtonClick", &Events::AccountPreferences::deleteAccountPopupDeleteButtonClick, "preferences_account_screen_delete_account_popup_delete_button_click", EventSource::user},
    {"AccountPreferences", "screenShow", &Events::AccountPreferences::screenShow, "preferences_account_screen_show", EventSource::app},
    {"AccountPreferences", "logOutPopupShow", &Events::AccountPreferences::logOutPopupShow, "preferences_account_screen_log_out_popup_show", EventSource::app},
    {"AccountPreferences", "securityKeyPopupShow", &Events::AccountPreferences::securityKeyPopupShow, "preferences_account_screen_security_key_popup_show", EventSource::app},
    {"AccountPreferences", "securityKeyPopupMasterPasswordError", &Events::AccountPreferences::securityKeyPopupMasterPasswordError, "preferences_account_screen_security_key_popup_master_pass_error", EventSource::app},
    {"AccountPreferences", "securityKeySuccessPopupShow", &Events::AccountPreferences::securityKeySuccessPopupShow, "preferences_account_screen_security_key_success_popup_show", EventSource::app},
    {"AccountPreferences", "deleteAccountPopupShow", &Events::AccountPreferences::deleteAccountPopupShow, "preferences_account_screen_delete_account_popup_show", EventSource::app},
    {"DarkWebScanner", "backButtonClick", &Events::DarkWebScanner::backButtonClick, "eds_go_back_button_click", EventSource::user},
    {"DarkWebScanner", "featureOpenClick", &Events::DarkWebScanner::featureOpenClick, "eds_feature_open_click", EventSource::user},
    {"DarkWebScanner", "rescanAllButtonClick", &Events::DarkWebScanner::rescanAllButtonClick, "eds_rescan_all_button_click", EventSource::user},
    {"DarkWebScanner", "addEmailButtonClick", &Events::DarkWebScanner::addEmailButtonClick, "eds_add_email_click", EventSource::user},
    {"DarkWebScanner", "accountsButtonClick", &Events::DarkWebScanner::accountsButtonClick, "eds_accounts_click", EventSource::user},
    {"DarkWebScanner", "compromisedButtonClick", &Events::DarkWebScanner::compromisedButtonClick, "eds_compromised_click", EventSource::user},
    {"DarkWebScanner", "rescanEmailButtonClick", &Events::DarkWebScanner::rescanEmailButtonClick, "eds_rescan_email_button_click", EventSource::user},
    {"DarkWebScanner", "deleteEmailButtonClick", &Events::DarkWebScanner::deleteEmailButtonClick, "eds_delete_email_button_click", EventSource::user},
    {"DarkWebScanner", "addEmailCancelButtonClick", &Events::DarkWebScanner::addEmailCancelButtonClick, "eds_add_email_cancel_button_click", EventSource::user},
    {"DarkWebScanner", "addEmailAddButtonClick", &Events::DarkWebScanner::addEmailAddButtonClick, "eds_add_email_add_button_click", EventSource::user},
    {"DarkWebScanner", "showDetailsButtonClick", &Events::DarkWebScanner::showDetailsButtonClick, "eds_add_show_details_button_click", EventSource::user},
    {"DarkWebScanner", "detailsPageShowPasswordButtonClick", &Events::DarkWebScanner::detailsPageShowPasswordButtonClick, "eds_details_page_show_password_button_click", EventSource::user},
    {"DarkWebScanner", "checkPopupSendCodeButtonClick", &Events::DarkWebScanner::checkPopupSendCodeButtonClick, "eds_details_page_check_popup_send_code_button_click", EventSource::user},
    {"DarkWebScanner", "checkPopupCancelButtonClick", &Events::DarkWebScanner::checkPopupCancelButtonClick, "eds_details_page_check_popup_cancel_button_click", EventSource::user},
    {"DarkWebScanner", "enterCodePopupCancelButtonClick", &Events::DarkWebScanner::enterCodePopupCancelButtonClick, "eds_details_page_enter_code_popup_cancel_button_click", EventSource::user},
    {"DarkWebScanner", "enterCodePopupContinueButtonClick", &Events::DarkWebScanner::enterCodePopupContinueButtonClick, "eds_details_page_enter_code_popup_continue_button_click", EventSource::user},
    {"DarkWebScanner", "enterCodePopupResendButtonClick", &Events::DarkWebScanner::enterCodePopupResendButtonClick, "eds_details_page_enter_code_popup_resend_button_click", EventSource::user},
    {"DarkWebScanner", "emailVerifiedSuccessfullyOkButtonClick", &Events::DarkWebScanner::emailVerifiedSuccessfullyOkButtonClick, "eds_email_verified_successfully_ok_button_click", EventSource::user},
    {"DarkWebScanner", "deleteEmailConfirmationYesClick", &Events::DarkWebScanner::deleteEmailConfirmationYesClick, "eds_delete_email_confirmation_popup_yes_button_click", EventSource::user},
    {"DarkWebScanner", "screenShow", &Events::DarkWebScanner::screenShow, "eds_screen_show", EventSource::app},
    {"DarkWebScanner", "left", &Events::DarkWebScanner::left, "eds_left", EventSource::app},
    {"DarkWebScanner", "addEmail", &Events::DarkWebScanner::addEmail, "eds_add_new_email", EventSource::app},
    {"DarkWebScanner", "removeEmail", &Events::DarkWebScanner::removeEmail, "eds_remove_email", EventSource::app},
    {"DarkWebScanner", "scanStart", &Events::DarkWebScanner::scanStart, "eds_scan_start", EventSource::app},
    {"DarkWebScanner", "scanFinish", &Events::DarkWebScanner::scanFinish, "eds_scan_finish", EventSource::app},
    {"DarkWebScanner", "scanFailed", &Events::DarkWebScanner::scanFailed, "eds_scan_failed", EventSource::app},
    {"DarkWebScanner", "detailsPageShow", &Events::DarkWebScanner::detailsPageShow, "eds_details_page_show", EventSource::app},
    {"DarkWebScanner", "detailsPageCheckPopupShow", &Events::DarkWebScanner::detailsPageCheckPopupShow, "eds_details_page_check_popup_show", EventSource::app},
    {"DarkWebScanner", "enterCodePopupInvalidCode", &Events::DarkWebScanner::enterCodePopupInvalidCode, "eds_details_page_enter_code_popup_invalid_code_error", EventSource::app},
    {"DarkWebScanner", "emailVerifiedSuccessfully", &Events::DarkWebScanner::emailVerifiedSuccessfully, "eds_email_verified_successfully", EventSource::app},
    {"DarkWebScanner", "deleteEmailConfirmationShow", &Events::DarkWebScanner::deleteEmailConfirmationShow, "eds_delete_email_confirmation_popup_show", EventSource::app},
    {"GeneralPreferences", "launchOnStartupClick", &Events::GeneralPreferences::launchOnStartupClick, "general_prefs_launch_on_startup_click", EventSource::user},
    {"GeneralPreferences", "showIconInMenuBarClick", &Events::GeneralPreferences::showIconInMenuBarClick, "general_prefs_show_icon_click", EventSource::user},
    {"GeneralPreferences", "sendStatisticClick", &Events::GeneralPreferences::sendStatisticClick, "general_prefs_send_statistic_click", EventSource::user},
    {"GeneralPreferences", "runInBackgroundClick", &Events::GeneralPreferences::runInBackgroundClick, "general_prefs_run_in_background_click", EventSource::user},
    {"NPSSurvey", "notificationCloseClick", &Events::NPSSurvey::notificationCloseClick, "nps_notification_close_click", EventSource::user},
    {"NPSSurvey", "notificationActivated", &Events::NPSSurvey::notificationActivated, "nps_notification_activated", EventSource::user},
    {"NPSSurvey", "shareThoughtsClicked", &Events::NPSSurvey::shareThoughtsClicked, "share_thoughts_clicked", EventSource::user},
    {"NPSSurvey", "surveyCancelled", &Events::NPSSurvey::surveyCancelled, "nps_survey_cancelled", EventSource::user},
    {"NPSSurvey", "surveyCompleted", &Events::NPSSurvey::surveyCompleted, "nps_survey_completed", EventSource::user},
    {"NPSSurvey", "surveyShown", &Events::NPSSurvey::surveyShown, "nps_survey_shown", EventSource::app},
};

// Pairs two ways of reaching one event. Both function fields have the same type, so the compiler
// accepts them in either order; the convention in kAccessors is Statistic first, Events second.
struct AccessorRow {
    // Printed when the address comparison fails, which is its only use. The two names of a pair
    // can differ, as with appMenuQuitSelected and General::quit, so the label uses the Statistic
    // side, where the lookup starts.
    const char* accessor;
    // The function on Statistic. It has the Entry type as well, so naming a non-static member
    // here, or one that takes arguments, is a compile error.
    Entry get;
    // The function on Events whose object is the reference. The wire name and source are not
    // repeated in this table: once the addresses agree, the checks made through kCatalogue apply
    // to the accessor too.
    Entry catalogueEntry;
};

// The older interface layer's accessors on Statistic and the catalogue entry each must return.
const AccessorRow kAccessors[] = {
    {"firstLaunch", &Statistic::firstLaunch, &Events::Basic::firstLaunch},
    {"launch", &Statistic::launch, &Events::Basic::launch},
    {"unfocus", &Statistic::unfocus, &Events::Basic::unfocus},
    {"quit", &Statistic::quit, &Events::Basic::quit},
    {"focus", &Statistic::focus, &Events::Basic::focus},
    {"login", &Statistic::login, &Events::Basic::login},
    {"logout", &Statistic::logout, &Events::Basic::logout},
    {"trackingStart", &Statistic::trackingStart, &Events::Basic::trackingStart},
    {"onboardingGetStartedButtonClick", &Statistic::onboardingGetStartedButtonClick, &Events::Onboarding::getStartedButtonClick},
    {"onboardingIntroVideoPauseButtonClick", &Statistic::onboardingIntroVideoPauseButtonClick, &Events::Onboarding::introVideoPauseButtonClick},
    {"onboardingIntroVideoSkipButtonClick", &Statistic::onboardingIntroVideoSkipButtonClick, &Events::Onboarding::introVideoSkipButtonClick},
    {"onboardingIntroVideoResumeButtonClick", &Statistic::onboardingIntroVideoResumeButtonClick, &Events::Onboarding::introVideoResumeButtonClick},
    {"onboardingIntroVideoReplayButtonClick", &Statistic::onboardingIntroVideoReplayButtonClick, &Events::Onboarding::introVideoReplayButtonClick},
    {"onboardingIntroVideoYesButtonClick", &Statistic::onboardingIntroVideoYesButtonClick, &Events::Onboarding::introVideoYesButtonButtonClick},
    {"onboardingWelcomeScreenShow", &Statistic::onboardingWelcomeScreenShow, &Events::Onboarding::welcomeScreenShow},
    {"onboardingIntroVideoStart", &Statistic::onboardingIntroVideoStart, &Events::Onboarding::introVideoStart},
    {"onboardingIntroVideoFinish", &Statistic::onboardingIntroVideoFinish, &Events::Onboarding::introVideoFinish},
    {"browserConnectBackButtonClick", &Statistic::browserConnectBackButtonClick, &Events::BrowserConnect::backButtonClick},
    {"browserConnectInstallExtensionButtonClick", &Statistic::browserConnectInstallExtensionButtonClick, &Events::BrowserConnect::installExtensionButtonClick},
    {"dontInstallButtonClick", &Statistic::dontInstallButtonClick, &Events::BrowserConnect::dontInstallButtonClick},
    {"continueWithoutExtension", &Statistic::continueWithoutExtension, &Events::BrowserConnect::continueWithoutExtension},
    {"postInstallExtension", &Statistic::postInstallExtension, &Events::BrowserConnect::postInstallExtension},
    {"browserConnectScreenShow", &Statistic::browserConnectScreenShow, &Events::BrowserConnect::screenShow},
    {"browserConnectExtensionInstallSuccessful", &Statistic::browserConnectExtensionInstallSuccessful, &Events::BrowserConnect::extensionInstallSuccessful},
    {"accountCreateNextButtonClick", &Statistic::accountCreateNextButtonClick, &Events::AccountCreate::nextButtonClick},
    {"accountCreateLoginButtonClick", &Statistic::accountCreateLoginButtonClick, &Events::AccountCreate::loginButtonClick},
    {"accountCreateScreenShow", &Statistic::accountCreateScreenShow, &Events::AccountCreate::screenShow},
    {"accountCreateEmailIsNotValidShow", &Statistic::accountCreateEmailIsNotValidShow, &Events::AccountCreate::emailIsNotValidShow},
    {"accountCreateEmailIsAlreadyConfirmed", &Statistic::accountCreateEmailIsAlreadyConfirmed, &Events::AccountCreate::emailIsAlreadyRegistered},
    {"loginButtonClick", &Statistic::loginButtonClick, &Events::Login::loginButtonClick},
    {"loginCreateAccountButtonClick", &Statistic::loginCreateAccountButtonClick, &Events::Login::createAccountButtonClick},
    {"loginScreenShow", &Statistic::loginScreenShow, &Events::Login::screenShow},
    {"loginUserNotExistError", &Statistic::loginUserNotExistError, &Events::Login::userNotExistError},
    {"loginWrongPasswordError", &Statistic::loginWrongPasswordError, &Events::Login::wrongPasswordError},
    {"passwordCreateMasterPasswordClick", &Statistic::passwordCreateMasterPasswordClick, &Events::PasswordCreate::createMasterPasswordClick},
    {"passwordCreateScreenShow", &Statistic::passwordCreateScreenShow, &Events::PasswordCreate::screenShow},
    {"passwordCreatePasswordsNotEqualError", &Statistic::passwordCreatePasswordsNotEqualError, &Events::PasswordCreate::passwordsNotEqualError},
    {"accountConfirmAlreadyConfirmedButtonClick", &Statistic::accountConfirmAlreadyConfirmedButtonClick, &Events::AccountConfirm::alreadyConfirmedButtonClick},
    {"accountConfirmResendEmailButtonClick", &Statistic::accountConfirmResendEmailButtonClick, &Events::AccountConfirm::resendEmailButtonClick},
    {"accountConfirmChangeEmailButtonClick", &Statistic::accountConfirmChangeEmailButtonClick, &Events::AccountConfirm::changeEmailButtonClick},
    {"accountConfirmScreenShow", &Statistic::accountConfirmScreenShow, &Events::AccountConfirm::screenShow},
    {"windowCloseClicked", &Statistic::windowCloseClicked, &Events::General::windowCloseClicked},
    {"windowMinimizeClicked", &Statistic::windowMinimizeClicked, &Events::General::windowMinimizeClicked},
    {"windowMaximizeClicked", &Statistic::windowMaximizeClicked, &Events::General::windowMaximizeClicked},
    {"contactSupportClicked", &Statistic::contactSupportClicked, &Events::General::contactSupportClicked},
    {"backgroundConsentAllowClick", &Statistic::backgroundConsentAllowClick, &Events::General::runInBackgroundAlertAllowClick},
    {"backgroundConsentDontAllowClick", &Statistic::backgroundConsentDontAllowClick, &Events::General::runInBackgroundAlertDontAllowClick},
    {"appMenuQuitSelected", &Statistic::appMenuQuitSelected, &Events::General::quit},
    {"appStatusChanged", &Statistic::appStatusChanged, &Events::General::appStatusChanged},
    {"whyIsMyPrivacyPopupShown", &Statistic::whyIsMyPrivacyPopupShown, &Events::General::whyIsMyPrivacyPopupShown},
    {"backgroundConsentShown", &Statistic::backgroundConsentShown, &Events::General::runInBackgroundAlertShown},
    {"secureConnectionFeatureOpenClick", &Statistic::secureConnectionFeatureOpenClick, &Events::SecureConnection::featureOpenClick},
    {"secureConnectionEnableButtonClick", &Statistic::secureConnectionEnableButtonClick, &Events::SecureConnection::enableButtonClick},
    {"secureConnectionDisableButtonClick", &Statistic::secureConnectionDisableButtonClick, &Events::SecureConnection::disableButtonClick},
    {"secureConnectionConfirmationConnecClick", &Statistic::secureConnectionConfirmationConnecClick, &Events::SecureConnection::confirmationConnectClick},
    {"secureConnectionScreenShow", &Statistic::secureConnectionScreenShow, &Events::SecureConnection::screenShow},
    {"secureConnectionLeft", &Statistic::secureConnectionLeft, &Events::SecureConnection::left},
    {"antiTrackingFeatureOpenClick", &Statistic::antiTrackingFeatureOpenClick, &Events::AntiTracking::featureOpenClick},
    {"antiTrackingEnableButtonClick", &Statistic::antiTrackingEnableButtonClick, &Events::AntiTracking::enableButtonClick},
    {"antiTrackingDisableButtonClick", &Statistic::antiTrackingDisableButtonClick, &Events::AntiTracking::disableButtonClick},
    {"antiTrackingExceptionDomainRemoveButtonClick", &Statistic::antiTrackingExceptionDomainRemoveButtonClick, &Events::AntiTracking::exceptionDomainRemoveButtonClick},
    {"antiTrackingScreenShow", &Statistic::antiTrackingScreenShow, &Events::AntiTracking::screenShow},
    {"antiTrackingLeft", &Statistic::antiTrackingLeft, &Events::AntiTracking::left},
    {"antiTrackingAddExceptionDomain", &Statistic::antiTrackingAddExceptionDomain, &Events::AntiTracking::addExceptionDomain},
    {"antiTrackingRemoveExceptionDomain", &Statistic::antiTrackingRemoveExceptionDomain, &Events::AntiTracking::removeExceptionDomain},
    {"accountManagerFeatureOpenClick", &Statistic::accountManagerFeatureOpenClick, &Events::AccountManager::featureOpenClick},
    {"statusItemOpenAppSelected", &Statistic::statusItemOpenAppSelected, &Events::StatusItem::openApp},
    {"statusItemEnableVPNSelected", &Statistic::statusItemEnableVPNSelected, &Events::StatusItem::enableVPN},
    {"statusItemDisableVPNSelected", &Statistic::statusItemDisableVPNSelected, &Events::StatusItem::disableVPN},
    {"statusItemPreferencesSelected", &Statistic::statusItemPreferencesSelected, &Events::StatusItem::preferences},
    {"statusItemLogoutSelected", &Statistic::statusItemLogoutSelected, &Events::StatusItem::logout},
    {"statusItemLoginSelected", &Statistic::statusItemLoginSelected, &Events::StatusItem::login},
    {"statusItemQuitSelected", &Statistic::statusItemQuitSelected, &Events::StatusItem::quit},
    {"statusItemMenuShow", &Statistic::statusItemMenuShow, &Events::StatusItem::show},
    {"statusItemMenuClose", &Statistic::statusItemMenuClose, &Events::StatusItem::close},
    {"darkWebScannerFeatureOpenClick", &Statistic::darkWebScannerFeatureOpenClick, &Events::DarkWebScanner::featureOpenClick},
};

}  // namespace

// Walks kCatalogue once, checking each row by itself and gathering two summaries, the object
// addresses and the row counts per group, that are judged after the loop. The row checks use
// EXPECT, so one wrong event does not hide the others and a single run lists every mismatch.
TEST(UsageEventCatalogue, HoldsEveryEventWithItsWireNameAndSource) {
    // Counts the rows of the table, so a new event needs its row, this number and its group's
    // count below changed together. ASSERT ends the test at once, because the later totals mean
    // little when the table has the wrong length. The u suffix keeps the comparison unsigned, as
    // std::size returns an unsigned type.
    ASSERT_EQ(std::size(kCatalogue), 153u);
    // Keyed by std::string so that rows are grouped by the text of their group. With const char*
    // keys the map would order by pointer, and equal literals are not guaranteed to share an
    // address.
    std::map<std::string, int> groups;
    // Holds addresses, not names, because identity is what has to be unique. Two entries may carry
    // the same wire name and still count as two here, as the pair in AccountConfirm does.
    std::set<const StatisticEvent*> objects;
    // Rows are taken by const reference and the table is never modified, so the order of the rows
    // has no influence on any result; they can be regrouped or sorted freely.
    for (const auto& row : kCatalogue) {
        // Adds a label such as Basic.firstLaunch to each failure reported until the end of this
        // iteration. Without it all rows would fail at the same source line with nothing to tell
        // which event is meant. The first part is turned into a std::string because two C strings
        // cannot be joined with a plus sign.
        SCOPED_TRACE(std::string(row.group) + "." + row.member);
        // Binds to the returned object without copying it. This has to stay a reference: with a
        // copy, the address checks below would look at a local variable and fail for every row.
        const StatisticEvent& event = row.entry();
        // Compares the text letter for letter, case included, so a wire name has to stay exactly
        // as the row has it. An event such as successfulConnect is therefore held to
        // vpn_successfull_connect, and any change to the spelling on either side has to be made on
        // both.
        EXPECT_EQ(event.name(), QLatin1String(row.wireName));
        // Catches an event that has the right name but is listed under the wrong origin. Several
        // groups have a pair such as featureOpenClick with user and screenShow with app, where the
        // member name gives a hint but the row decides.
        EXPECT_EQ(event.source(), row.source);
        // Calls the entry a second time and compares addresses. An entry that built a new object
        // for each call could pass the name and source checks but would fail here. The accessor
        // test further down relies on this property, since it compares addresses obtained from
        // separate calls.
        EXPECT_EQ(&row.entry(), &event) << "every read returns the same object";
        // A set ignores an address it already holds, so a repeated object leaves the size
        // unchanged. That difference is what the size check after the loop looks for.
        objects.insert(&event);
        // The first row of a group creates its counter with the value 0 and raises it to 1, so
        // groups need no setup. After the eleven Basic rows, for instance, the counter for Basic
        // stands at 11.
        ++groups[row.group];
    }
    // With 153 rows the set must hold 153 addresses. If one row named the function of another row
    // by mistake, or two entries returned one object, the set would end at 152. This has to come
    // after the loop, when all addresses have been collected.
    EXPECT_EQ(objects.size(), std::size(kCatalogue)) << "no two entries share an object";
    // Row counts per group, which add up to the 153 asserted at the start. They notice what the
    // total cannot: a row filed under a different group leaves the total at 153 but makes one
    // count too low and another too high. The order of the pairs does not matter, since the map
    // sorts them by key.
    const std::map<std::string, int> expected = {
        {"Basic", 11}, {"Onboarding", 11}, {"BrowserConnect", 7}, {"AccountCreate", 5}, {"Login", 5}, {"PasswordCreate", 3},
        {"AccountConfirm", 6}, {"General", 10}, {"SecureConnection", 9}, {"AntiTracking", 8}, {"AccountManager", 10},
        {"StatusItem", 9}, {"AccountPreferences", 18}, {"DarkWebScanner", 31}, {"GeneralPreferences", 4}, {"NPSSurvey", 6},
    };
    // Map equality requires the same keys as well as the same counts. A group that is absent from
    // the table, or one that appears there but not in the expected map, fails just as a wrong
    // number does.
    EXPECT_EQ(groups, expected);
}

// Covers both directions between an EventSource and its text. Reading and writing are tested
// against literals instead of against each other, because a round trip alone would still succeed
// if both sides changed to the same wrong word.
TEST(UsageEventCatalogue, EventSourceTakesOnlyTheExactTexts) {
    // The result can be compared with a source as well as with std::nullopt, as an optional can.
    // Equality with EventSource::user holds only when a value is present and is that one, so no
    // separate check for presence is needed.
    EXPECT_EQ(eventSourceFromRawValue("user"), EventSource::user);
    // Each of the two sources is read by its own line. Testing just one would let a parser through
    // that returns the same source for every text it accepts.
    EXPECT_EQ(eventSourceFromRawValue("app"), EventSource::app);
    // The opposite direction: the text produced for user has to be the one that the parser accepts
    // above. If the two drifted apart, a source written as text could not be read back.
    EXPECT_EQ(rawValue(EventSource::user), QLatin1String("user"));
    // Completes the pair, so that app is fixed in both directions just as user is.
    EXPECT_EQ(rawValue(EventSource::app), QLatin1String("app"));
    // Near misses that must give no value. APP and App rule out matching without regard to case,
    // the padded forms of app rule out trimming, and users rules out accepting a text that merely
    // begins with a known word. The text is added to the message because the loop has one line for
    // all inputs and no trace label.
    for (const char* text : {"APP", "App", " app", "app ", "", "users"}) EXPECT_EQ(eventSourceFromRawValue(text), std::nullopt) << text;
}

// Fixes the exact text behind each of the seventeen constants listed, so that renaming a constant
// in the code cannot quietly change the key it stands for. Key texts are checked on their own
// here; no event object is involved.
TEST(UsageEventCatalogue, KeyTexts) {
    // The literals are needed because the texts do not follow one scheme. Most are lower case with
    // underscores, but breachesCount keeps its capital letter, firstLaunchDate is shortened to
    // fl_date, screenResolution becomes the plural screen_resolutions, and dontShowAgain is
    // spelled out as do_not_show_again. Deriving the text from the constant's name would get these
    // wrong. There is no row count for this table, so a new key is covered only once its pair is
    // added.
    const std::pair<QLatin1String, const char*> keys[] = {
        {EventKeys::osVersion, "os_version"}, {EventKeys::deviceID, "device_id"}, {EventKeys::context, "event_context"},
        {EventKeys::source, "event_source"}, {EventKeys::deviceType, "device_type"}, {EventKeys::defaultBrowser, "default_browser"},
        {EventKeys::screenResolution, "screen_resolutions"}, {EventKeys::locale, "system_locale"}, {EventKeys::browsers, "browsers"},
        {EventKeys::browser, "browser"}, {EventKeys::error, "error"}, {EventKeys::breachesCount, "breachesCount"},
        {EventKeys::firstLaunchDate, "fl_date"}, {EventKeys::dontShowAgain, "do_not_show_again"}, {EventKeys::npsAnswer, "nps_answer"},
        {EventKeys::runInBackgroundStatus, "run_in_background_status"}, {EventKeys::autolaunchStatus, "autolaunch_status"},
    };
    // The second half of each pair is a C string and is wrapped here so that two values of the
    // same Qt type are compared by content. A mismatch does not stop the loop, so the remaining
    // keys are still checked.
    for (const auto& [key, text] : keys) EXPECT_EQ(key, QLatin1String(text));
}

// Shows that the accessors on Statistic hand out the very objects of the catalogue. Identity is a
// stronger demand than equal names and sources: an accessor returning its own copy with identical
// contents would fail.
TEST(CatalogueAccessors, ReturnTheCatalogueObjects) {
    // Of the 153 catalogue entries, 76 have a row here. A new accessor needs its row and this
    // number changed together, and the test stops right away if they disagree, before the total
    // after the loop is compared with the same row count.
    ASSERT_EQ(std::size(kAccessors), 76u);
    // Collects what the accessors return, independently of the comparison with the catalogue, to
    // show that they lead to different events.
    std::set<const StatisticEvent*> distinct;
    // Goes through the pairs without a trace label; the accessor's name is streamed into the one
    // comparison that needs it.
    for (const auto& row : kAccessors) {
        // Compares addresses, not contents. Both calls return references, so taking the address
        // gives the object itself. It works only because an entry returns the same object on every
        // call, which the catalogue test establishes for all the entries used on the right-hand
        // side.
        EXPECT_EQ(&row.get(), &row.catalogueEntry()) << row.accessor;
        // Stores the address from the accessor side. Taking it from the catalogue side would say
        // nothing about Statistic when the comparison above has failed.
        distinct.insert(&row.get());
    }
    // Requires 76 different addresses from 76 rows. A row pasted twice, with both function fields
    // left unchanged, would pass the address comparison each time but leave the set at 75.
    EXPECT_EQ(distinct.size(), std::size(kAccessors));
    // The one accessor whose name speaks of a confirmed address while its event speaks of a
    // registered one. The wire name is checked directly so that the pairing with
    // emailIsAlreadyRegistered is visible as intended, and so that nobody redirects it to an
    // AccountConfirm event on the strength of its name.
    EXPECT_EQ(Statistic::accountCreateEmailIsAlreadyConfirmed().name(), QLatin1String("account_create_email_is_already_registered"));

    // Nine key functions on Statistic, each with the key it must return. Unlike the events, keys
    // are compared by text, so it makes no difference whether they share storage. Eight pairs
    // point to constants in EventKeys, whose texts the KeyTexts test fixes; the last one is given
    // as a literal, the same text that KeyTexts expects for EventKeys::runInBackgroundStatus. That
    // function also has no Key suffix, unlike the other eight.
    const std::pair<QLatin1String, QLatin1String> keys[] = {
        {Statistic::deviceTypeKey(), EventKeys::deviceType}, {Statistic::defaultBrowserKey(), EventKeys::defaultBrowser},
        {Statistic::screenResolutionKey(), EventKeys::screenResolution}, {Statistic::localeKey(), EventKeys::locale},
        {Statistic::browsersKey(), EventKeys::browsers}, {Statistic::browserKey(), EventKeys::browser},
        {Statistic::firstLaunchDateKey(), EventKeys::firstLaunchDate}, {Statistic::dontShowAgainKey(), EventKeys::dontShowAgain},
        {Statistic::runInBackgroundStatus(), QLatin1String("run_in_background_status")},
    };
    // Together with KeyTexts this forms a chain: the function equals the constant here, and the
    // constant equals its literal there. Changing a key text therefore fails in KeyTexts first,
    // while a function that returns the wrong constant fails here.
    for (const auto& [key, expected] : keys) EXPECT_EQ(key, expected);
}

// Whether Statistic has a static member function of this name.
#define HAS_ACCESSOR(name) ([]<typename T>() { return requires { T::name(); }; }.template operator()<Statistic>())
// The control for the checks that follow. The macro puts the call inside a template, where an
// invalid expression makes the requires test false instead of stopping the compiler. A macro that
// gave false for everything would satisfy all the negative checks, and this positive one rules
// that out. All of them are decided at compile time, so a violation breaks the build of the tests
// and not a test run.
static_assert(HAS_ACCESSOR(launch), "the check itself works");
// The older layer reaches only the events it sends: these have no accessor.
static_assert(!HAS_ACCESSOR(signup));
// Basic has eleven catalogue entries and eight accessor rows; heartbeat is one of the three left
// over, next to signup and confirmEmail. Accessors for this group carry no prefix, so the plain
// member name is the one to ask for.
static_assert(!HAS_ACCESSOR(heartbeat));
// Third of the Basic entries without an accessor. If Statistic gains one, this line has to go, and
// the new accessor needs a row in kAccessors with the count raised from 76 to 77.
static_assert(!HAS_ACCESSOR(confirmEmail));
// Stands for a whole group: none of the eighteen AccountPreferences entries appears in kAccessors.
// The name is formed as the prefixed accessors mostly are, from the group with a small first
// letter and the member with a capital one, so screenShow becomes accountPreferencesScreenShow.
static_assert(!HAS_ACCESSOR(accountPreferencesScreenShow));
// Represents GeneralPreferences, whose four entries likewise have no accessor row. The spelling
// matters in a negative check, because any name that Statistic does not have gives the same
// result.
static_assert(!HAS_ACCESSOR(generalPreferencesSendStatisticClick));
// Represents the six NPSSurvey entries. The unusual spelling comes from applying the naming
// pattern literally: only the first letter of NPSSurvey becomes small, then surveyShown is added
// with a capital, which gives nPSSurveySurveyShown.
static_assert(!HAS_ACCESSOR(nPSSurveySurveyShown));
// A group that is covered in part. Six of the nine SecureConnection entries have accessors, while
// startConnecting, successfulConnect and failedConnect do not; this line checks the last of those
// three.
static_assert(!HAS_ACCESSOR(secureConnectionFailedConnect));
// AccountManager has ten entries, and featureOpenClick is the only one with an accessor row. The
// check uses screenShow because other groups, such as AntiTracking, do offer an accessor for
// theirs, which makes it an easy one to add by analogy.
static_assert(!HAS_ACCESSOR(accountManagerScreenShow));

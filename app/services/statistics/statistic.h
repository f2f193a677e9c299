/*
 * Joins the sending machinery of OvrelSupport with a heartbeat and a flat set of shortcuts into
 * the event catalogue. A caller takes an event from one of the static accessors, adds a payload
 * under the key accessors where the event has one, and passes both to the inherited sendEvent().
 * The accessors only look things up: they send nothing and touch no state, so they can be used
 * whether or not the sender runs. Sending has an effect only between startNotifying() and
 * stopNotifying().
 */
#pragma once

#include <QLatin1String>
#include <QString>
#include <QUrl>

#include "app/services/statistics/events.h"
#include "app/services/statistics/heartbeat.h"
#include "app/services/statistics/ovrel_support.h"

namespace app {

// The application-wide usage-statistics sender behind Statistic::shared(), which every screen
// sends its catalogue events to. It runs only while the setting "statisticEnabled" is on:
// startNotifying() then makes the library instance, reports "tracking_start" once per
// installation and starts the daily heartbeat; stopNotifying() stops both. Events sent while it
// does not run are dropped. The application core starts it at launch, starts or stops it when the
// user changes the setting, and stops it at termination after the quit event.
class Statistic : public OvrelSupport {
public:
    // Made on first use (thread-safe), never destroyed: the statistics endpoint of the server
    // environment and the store kStatisticStoreFileName in the caches folder.
    static Statistic& shared();

    // A new sender is idle: the base class holds no library instance until startNotifying(), so
    // events sent before that are lost. Two senders built side by side need different storage
    // paths if their events are to stay in separate stores.
    Statistic(QUrl endpoint, QString storagePath, Environment environment = {});
    // Members go before the base class, so heartbeat_ is destroyed while the OvrelSupport part its
    // callback sends through still exists.
    ~Statistic() override;

    // Does nothing while "statisticEnabled" is off.
    void startNotifying() override;
    // Unlike startNotifying(), this does not look at "statisticEnabled", so it still works once
    // the user has switched the setting off.
    void stopNotifying() override;
    // Sends "tracking_start" with facts about the machine, unless it was reported before; marks
    // it reported either way.
    void reportTrackingStart();

    // The catalogue entries and keys the older interface layer uses; each returns the very
    // catalogue object.
    // Basic
    static const StatisticEvent& firstLaunch() { return Events::Basic::firstLaunch(); }
    // Starting the sender does not send this event or firstLaunch(); the caller sends them, after
    // startNotifying(), or they are dropped.
    static const StatisticEvent& launch() { return Events::Basic::launch(); }
    static const StatisticEvent& unfocus() { return Events::Basic::unfocus(); }
    // Send it before stopNotifying(), with flush() in between if it has to be saved in the store
    // first. The quit choices in the application menu and the status item menu are separate
    // events, appMenuQuitSelected() and statusItemQuitSelected().
    static const StatisticEvent& quit() { return Events::Basic::quit(); }
    static const StatisticEvent& focus() { return Events::Basic::focus(); }
    // Not the same entry as loginButtonClick(), accountCreateLoginButtonClick() or
    // statusItemLoginSelected(); sending one of them does not send another.
    static const StatisticEvent& login() { return Events::Basic::login(); }
    static const StatisticEvent& logout() { return Events::Basic::logout(); }
    // Sent by reportTrackingStart(), which adds the machine facts and keeps the event to one
    // report. Sending it directly bypasses both the payload and the reported flag.
    static const StatisticEvent& trackingStart() { return Events::Basic::trackingStart(); }
    // Onboarding
    static const StatisticEvent& onboardingGetStartedButtonClick() { return Events::Onboarding::getStartedButtonClick(); }
    static const StatisticEvent& onboardingIntroVideoPauseButtonClick() { return Events::Onboarding::introVideoPauseButtonClick(); }
    static const StatisticEvent& onboardingIntroVideoSkipButtonClick() { return Events::Onboarding::introVideoSkipButtonClick(); }
    static const StatisticEvent& onboardingIntroVideoResumeButtonClick() { return Events::Onboarding::introVideoResumeButtonClick(); }
    static const StatisticEvent& onboardingIntroVideoReplayButtonClick() { return Events::Onboarding::introVideoReplayButtonClick(); }
    // The catalogue method really has "Button" twice in its name, so the two spellings must be
    // kept apart.
    static const StatisticEvent& onboardingIntroVideoYesButtonClick() { return Events::Onboarding::introVideoYesButtonButtonClick(); }
    static const StatisticEvent& onboardingWelcomeScreenShow() { return Events::Onboarding::welcomeScreenShow(); }
    static const StatisticEvent& onboardingIntroVideoStart() { return Events::Onboarding::introVideoStart(); }
    static const StatisticEvent& onboardingIntroVideoFinish() { return Events::Onboarding::introVideoFinish(); }
    // BrowserConnect
    static const StatisticEvent& browserConnectBackButtonClick() { return Events::BrowserConnect::backButtonClick(); }
    static const StatisticEvent& browserConnectInstallExtensionButtonClick() { return Events::BrowserConnect::installExtensionButtonClick(); }
    // This accessor and the next two belong to the BrowserConnect group although their names lack
    // its prefix.
    static const StatisticEvent& dontInstallButtonClick() { return Events::BrowserConnect::dontInstallButtonClick(); }
    static const StatisticEvent& continueWithoutExtension() { return Events::BrowserConnect::continueWithoutExtension(); }
    static const StatisticEvent& postInstallExtension() { return Events::BrowserConnect::postInstallExtension(); }
    // Several catalogue groups have their own screenShow(). The prefix keeps them apart in this
    // one class, so a new screen needs a prefixed name too.
    static const StatisticEvent& browserConnectScreenShow() { return Events::BrowserConnect::screenShow(); }
    static const StatisticEvent& browserConnectExtensionInstallSuccessful() { return Events::BrowserConnect::extensionInstallSuccessful(); }
    // AccountCreate
    static const StatisticEvent& accountCreateNextButtonClick() { return Events::AccountCreate::nextButtonClick(); }
    static const StatisticEvent& accountCreateLoginButtonClick() { return Events::AccountCreate::loginButtonClick(); }
    static const StatisticEvent& accountCreateScreenShow() { return Events::AccountCreate::screenShow(); }
    static const StatisticEvent& accountCreateEmailIsNotValidShow() { return Events::AccountCreate::emailIsNotValidShow(); }
    // The names differ: this gives the catalogue's "already registered" entry. The click on the
    // confirmation screen is accountConfirmAlreadyConfirmedButtonClick().
    static const StatisticEvent& accountCreateEmailIsAlreadyConfirmed() { return Events::AccountCreate::emailIsAlreadyRegistered(); }
    // Login
    static const StatisticEvent& loginButtonClick() { return Events::Login::loginButtonClick(); }
    static const StatisticEvent& loginCreateAccountButtonClick() { return Events::Login::createAccountButtonClick(); }
    static const StatisticEvent& loginScreenShow() { return Events::Login::screenShow(); }
    static const StatisticEvent& loginUserNotExistError() { return Events::Login::userNotExistError(); }
    static const StatisticEvent& loginWrongPasswordError() { return Events::Login::wrongPasswordError(); }
    // PasswordCreate
    static const StatisticEvent& passwordCreateMasterPasswordClick() { return Events::PasswordCreate::createMasterPasswordClick(); }
    static const StatisticEvent& passwordCreateScreenShow() { return Events::PasswordCreate::screenShow(); }
    static const StatisticEvent& passwordCreatePasswordsNotEqualError() { return Events::PasswordCreate::passwordsNotEqualError(); }
    // AccountConfirm
    static const StatisticEvent& accountConfirmAlreadyConfirmedButtonClick() { return Events::AccountConfirm::alreadyConfirmedButtonClick(); }
    static const StatisticEvent& accountConfirmResendEmailButtonClick() { return Events::AccountConfirm::resendEmailButtonClick(); }
    static const StatisticEvent& accountConfirmChangeEmailButtonClick() { return Events::AccountConfirm::changeEmailButtonClick(); }
    static const StatisticEvent& accountConfirmScreenShow() { return Events::AccountConfirm::screenShow(); }
    // General
    static const StatisticEvent& windowCloseClicked() { return Events::General::windowCloseClicked(); }
    static const StatisticEvent& windowMinimizeClicked() { return Events::General::windowMinimizeClicked(); }
    static const StatisticEvent& windowMaximizeClicked() { return Events::General::windowMaximizeClicked(); }
    static const StatisticEvent& contactSupportClicked() { return Events::General::contactSupportClicked(); }
    // The three backgroundConsent accessors map to the catalogue's runInBackgroundAlert entries.
    // An answer's "do not show again" choice is not part of the event object; it travels in the
    // payload under dontShowAgainKey().
    static const StatisticEvent& backgroundConsentAllowClick() { return Events::General::runInBackgroundAlertAllowClick(); }
    static const StatisticEvent& backgroundConsentDontAllowClick() { return Events::General::runInBackgroundAlertDontAllowClick(); }
    // Maps to the quit() of the General group, while quit() above maps to the one of the Basic
    // group.
    static const StatisticEvent& appMenuQuitSelected() { return Events::General::quit(); }
    static const StatisticEvent& appStatusChanged() { return Events::General::appStatusChanged(); }
    static const StatisticEvent& whyIsMyPrivacyPopupShown() { return Events::General::whyIsMyPrivacyPopupShown(); }
    static const StatisticEvent& backgroundConsentShown() { return Events::General::runInBackgroundAlertShown(); }
    // SecureConnection
    static const StatisticEvent& secureConnectionFeatureOpenClick() { return Events::SecureConnection::featureOpenClick(); }
    static const StatisticEvent& secureConnectionEnableButtonClick() { return Events::SecureConnection::enableButtonClick(); }
    static const StatisticEvent& secureConnectionDisableButtonClick() { return Events::SecureConnection::disableButtonClick(); }
    // Callers must use this spelling, without the final "t" of "Connect"; the catalogue method has
    // it.
    static const StatisticEvent& secureConnectionConfirmationConnecClick() { return Events::SecureConnection::confirmationConnectClick(); }
    static const StatisticEvent& secureConnectionScreenShow() { return Events::SecureConnection::screenShow(); }
    static const StatisticEvent& secureConnectionLeft() { return Events::SecureConnection::left(); }
    // AntiTracking
    static const StatisticEvent& antiTrackingFeatureOpenClick() { return Events::AntiTracking::featureOpenClick(); }
    static const StatisticEvent& antiTrackingEnableButtonClick() { return Events::AntiTracking::enableButtonClick(); }
    static const StatisticEvent& antiTrackingDisableButtonClick() { return Events::AntiTracking::disableButtonClick(); }
    // A different entry from antiTrackingRemoveExceptionDomain(): the click and the removal are
    // reported separately, so a caller that wants both must send both.
    static const StatisticEvent& antiTrackingExceptionDomainRemoveButtonClick() { return Events::AntiTracking::exceptionDomainRemoveButtonClick(); }
    static const StatisticEvent& antiTrackingScreenShow() { return Events::AntiTracking::screenShow(); }
    static const StatisticEvent& antiTrackingLeft() { return Events::AntiTracking::left(); }
    static const StatisticEvent& antiTrackingAddExceptionDomain() { return Events::AntiTracking::addExceptionDomain(); }
    static const StatisticEvent& antiTrackingRemoveExceptionDomain() { return Events::AntiTracking::removeExceptionDomain(); }
    // AccountManager
    static const StatisticEvent& accountManagerFeatureOpenClick() { return Events::AccountManager::featureOpenClick(); }
    // StatusItem
    static const StatisticEvent& statusItemOpenAppSelected() { return Events::StatusItem::openApp(); }
    // The status item accessors add "Selected" or "Menu" to shorter catalogue names. These two are
    // separate from the enable and disable buttons of the SecureConnection group.
    static const StatisticEvent& statusItemEnableVPNSelected() { return Events::StatusItem::enableVPN(); }
    static const StatisticEvent& statusItemDisableVPNSelected() { return Events::StatusItem::disableVPN(); }
    static const StatisticEvent& statusItemPreferencesSelected() { return Events::StatusItem::preferences(); }
    static const StatisticEvent& statusItemLogoutSelected() { return Events::StatusItem::logout(); }
    static const StatisticEvent& statusItemLoginSelected() { return Events::StatusItem::login(); }
    static const StatisticEvent& statusItemQuitSelected() { return Events::StatusItem::quit(); }
    static const StatisticEvent& statusItemMenuShow() { return Events::StatusItem::show(); }
    static const StatisticEvent& statusItemMenuClose() { return Events::StatusItem::close(); }
    // DarkWebScanner
    static const StatisticEvent& darkWebScannerFeatureOpenClick() { return Events::DarkWebScanner::featureOpenClick(); }

    // The key accessors return a view of a string literal, which lives as long as the program, so
    // the result can be kept without copying. The text is what goes onto the wire: this one gives
    // "device_type".
    static QLatin1String deviceTypeKey() { return EventKeys::deviceType; }
    static QLatin1String defaultBrowserKey() { return EventKeys::defaultBrowser; }
    // The wire text is the plural "screen_resolutions", though the value is a single size such as
    // "1920x1080".
    static QLatin1String screenResolutionKey() { return EventKeys::screenResolution; }
    static QLatin1String localeKey() { return EventKeys::locale; }
    // Plural and singular are two keys: "browsers" holds the list of installed browsers in
    // "tracking_start", "browser" belongs to the event for an extension install click.
    static QLatin1String browsersKey() { return EventKeys::browsers; }
    static QLatin1String browserKey() { return EventKeys::browser; }
    // The text is "fl_date", but reportTrackingStart() stores a number under it: the seconds from
    // now to the first launch, negative for a launch in the past.
    static QLatin1String firstLaunchDateKey() { return EventKeys::firstLaunchDate; }
    static QLatin1String dontShowAgainKey() { return EventKeys::dontShowAgain; }
    // Returns the key "run_in_background_status", not a status, although the name lacks the "Key"
    // ending of its neighbours.
    static QLatin1String runInBackgroundStatus() { return EventKeys::runInBackgroundStatus; }

private:
    // Its callback holds a plain pointer to this object, which is sound because OvrelSupport
    // cannot be copied. It is built after the base class, whose settings, clock and timers it is
    // given.
    Heartbeat heartbeat_;
};

}  // namespace app

/*
 * Carries the feedback survey from its trigger to a stored completion date. start() starts the
 * answers' sender and, unless a date is stored, listens for the trigger, the user notification and
 * the banner click. The trigger leads to activateSurvey(), which raises the banner flag or tries
 * to open the sheet, asking again on a timer while the user is busy. These ways in meet in
 * showSurvey(), and the presenter's completion comes back to surveyFinished(), which ends the run
 * or raises the banner again.
 */
#include "app/survey/survey_manager.h"

#include <utility>

#include "app/services/app_notifications.h"
#include "app/services/settings.h"
#include "app/services/statistics/events.h"
#include "app/services/statistics/ovrel_support.h"
#include "app/services/statistics/statistic.h"
#include "app/services/user_notifications_controller.h"
#include "platform/defaults/user_defaults.h"
#include "platform/dispatch/thread_check.h"
#include "platform/notifications/notification_center.h"
#include "platform/qt/observe.h"
#include "platform/qt/run_on.h"

namespace app {

// The order of these defaults matters: the trigger's store is taken from settings and its clock
// from now, so both must be filled before it. Whatever the caller set is kept.
NPSSurveyManager::NPSSurveyManager(Environment environment) : env_(std::move(environment)) {
    if (!env_.settings) env_.settings = &Settings::standard();
    if (!env_.notifications) env_.notifications = &CWUserNotificationsController::shared();
    if (!env_.makeSurveySender) env_.makeSurveySender = [] { return std::shared_ptr<OvrelSupport>(OvrelSupport::makeSurveySender()); };
    if (!env_.sendEvent) env_.sendEvent = [](const StatisticEvent& event) { Statistic::shared().sendEvent(event); };
    if (!env_.mainWindowState) env_.mainWindowState = applicationMainWindowState;
    if (!env_.now) env_.now = [] { return QDateTime::currentDateTimeUtc(); };
    if (!env_.trigger.store) env_.trigger.store = &env_.settings->store();
    if (!env_.trigger.now) env_.trigger.now = env_.now;
    if (!env_.mayOpenUnasked) env_.mayOpenUnasked = applicationMayOpenUnasked(env_.mainScreen, env_.input);
    if (!env_.timers) env_.timers = platform::TimerScheduler::mainQueue();
    trigger_ = std::make_unique<NPSSurveyTrigger>(env_.trigger);
}

NPSSurveyManager::~NPSSurveyManager() {
    // Reads the member rather than calling surveySender(), which would make a sender just to stop
    // it.
    if (surveySender_) surveySender_->stopNotifying();
    stop();
}

void NPSSurveyManager::setSurveyPresenter(NPSSurveyPresenter* presenter, QObject* lifetime) {
    presenter_ = presenter;
    presenterLifetime_ = lifetime;
}

std::shared_ptr<OvrelSupport> NPSSurveyManager::surveySender() {
    if (!surveySender_) surveySender_ = env_.makeSurveySender();
    return surveySender_;
}

void NPSSurveyManager::start() {
    QUILLON_ASSERT_MAIN_THREAD();
    // The answers are sent whether or not usage statistics are allowed.
    if (auto sender = surveySender()) sender->startNotifying();
    if (env_.settings->NPSSurveyCompletedDate()) return;
    auto& center = platform::NotificationCenter::defaultCenter();
    // A later start replaces the observations of the earlier one.
    for (QPointer<platform::ContextGuard>* observation : {&pulledObservation_, &notificationObservation_, &bannerObservation_}) {
        // Without this a second start() would run each handler twice for one event. Deleting a
        // guard that is already gone does nothing, as its QPointer is null.
        delete observation->data();
    }
    // A trigger that was pulled earlier is acted on at once, without waiting for its notification.
    if (trigger_->pulled()) {
        activateSurvey();
    } else {
        pulledObservation_ = platform::observe(
            this, center, NPSSurveyTrigger::pulledNotification, [this](const platform::Notification&) { triggerPulled(); }, trigger_.get());
        trigger_->startMonitoringEvents();
    }
    notificationObservation_ = platform::observe(
        this, center, kCWNPSSurveyNotificationName,
        [this](const platform::Notification& notification) { notificationClicked(notification); }, env_.notifications);
    bannerObservation_ =
        platform::observe(this, center, AppNotifications::npsBannerClicked, [this](const platform::Notification&) { bannerClicked(); });
}

void NPSSurveyManager::stop() {
    cancelOpenRetry();
    trigger_->stopMonitoringEvents();
    surveyAdvertisingActive_.set(false);
}

void NPSSurveyManager::triggerPulled() {
    delete pulledObservation_.data();
    activateSurvey();
}

void NPSSurveyManager::activateSurvey() {
    QUILLON_ASSERT_MAIN_THREAD();
    platform::UserDefaults& store = env_.settings->store();
    // The stored flag allows the opening and the notification once: a later activation, even after
    // a restart, only raises the banner.
    if (booleanSetting(store.value(QString::fromLatin1(userNotifiedKey)), false)) {
        surveyAdvertisingActive_.set(true);
        return;
    }
    (void)store.setValue(QString::fromLatin1(userNotifiedKey), true);
    const MainWindowState window = env_.mainWindowState();
    if (window.exists && window.visible) {
        showSurveyWhenUndisturbed();
    } else {
        surveyAdvertisingActive_.set(true);
    }
    // Decided apart from the opening. A visible but inactive window gets both the sheet and the
    // notification, a visible active one only the sheet, a missing one the banner and the
    // notification.
    if (!(window.exists && window.key)) env_.notifications->postNPSSurveyNotification();
}

void NPSSurveyManager::showSurveyWhenUndisturbed() {
    cancelOpenRetry();
    const MainWindowState window = env_.mainWindowState();
    if (!(window.exists && window.visible)) {
        surveyAdvertisingActive_.set(true);
        return;
    }
    // Opening while the user types or works in another sheet would take the keys meant for it.
    if (env_.mayOpenUnasked()) {
        showSurvey(true);
        return;
    }
    // The timers run their actions on the main queue; stop() and the destructor invalidate it.
    openRetry_ = env_.timers->schedule(env_.openRetrySeconds, [self = QPointer<NPSSurveyManager>(this)] {
        if (!self) return;
        // This timer has fired. Dropping it first keeps cancelOpenRetry() from invalidating it,
        // and isWaitingToOpen() turns false when no new retry follows.
        self->openRetry_.reset();
        self->showSurveyWhenUndisturbed();
    });
}

void NPSSurveyManager::cancelOpenRetry() {
    if (auto retry = std::exchange(openRetry_, nullptr)) retry->invalidate();
}

void NPSSurveyManager::showSurvey(bool unasked) {
    QUILLON_ASSERT_MAIN_THREAD();
    // The user may click the banner or the notification during the wait; a retry left running
    // would then ask for the survey a second time.
    cancelOpenRetry();
    surveyAdvertisingActive_.set(false);
    // The QPointer becomes null when the presenter's QObject is destroyed, which keeps the raw
    // pointer beside it from being used after that.
    if (presenterLifetime_ && presenter_) {
        presenter_->showSurvey(surveySender(), unasked,
                               platform::callbackOn(this, [this](bool completed) { surveyFinished(completed); }));
    }
    env_.sendEvent(Events::NPSSurvey::surveyShown());
}

void NPSSurveyManager::surveyFinished(bool completed) {
    if (completed) {
        stop();
        // With this date stored, the next start() returns before it observes anything.
        env_.settings->setNPSSurveyCompletedDate(env_.now());
        env_.sendEvent(Events::NPSSurvey::surveyCompleted());
    } else {
        surveyAdvertisingActive_.set(true);
        env_.sendEvent(Events::NPSSurvey::surveyCancelled());
    }
}

void NPSSurveyManager::notificationClicked(const platform::Notification& notification) {
    bool ok = false;
    const unsigned code = notification.userInfo.value(QString::fromLatin1(kCWNotificationActionKey)).toUInt(&ok);
    // A notification whose action is missing or not a number is ignored.
    if (!ok) return;
    if (code == static_cast<unsigned>(CWNotificationAction::contentsClicked) ||
        code == static_cast<unsigned>(CWNotificationAction::buttonClicked)) {
        env_.sendEvent(Events::NPSSurvey::notificationActivated());
        platform::runOn(this, [this] { showSurvey(); });
    } else if (code == static_cast<unsigned>(CWNotificationAction::expired)) {
        env_.sendEvent(Events::NPSSurvey::notificationCloseClick());
    }
}

void NPSSurveyManager::bannerClicked() {
    env_.sendEvent(Events::NPSSurvey::shareThoughtsClicked());
    showSurvey();
}

}  // namespace app

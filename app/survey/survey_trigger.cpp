/*
 * Observes the notifications that set survey flags in the settings store and runs a timer beside
 * them; whichever completes first goes through pull(), which ends both and posts the announcement.
 * The store is the shared state: a handler writes its flag there and userFinishedQuest() reads the
 * flags back, so progress outlives the object. Observations and timer belong to one run from
 * startMonitoringEvents() to stopMonitoringEvents(), while pulled() needs no run because it works
 * from the store, the clock and the timeout.
 */
#include "app/survey/survey_trigger.h"

#include "app/services/app_deployment.h"
#include "app/services/app_notifications.h"
#include "app/services/settings.h"
#include "platform/defaults/user_defaults.h"
#include "platform/dispatch/thread_check.h"
#include "platform/qt/run_on.h"

namespace app {

namespace {

// The application notification that sets each of the first five flags.
struct TriggerFlagEvent {
    const char* notification;
    const char* flag;
};
constexpr TriggerFlagEvent kTriggerFlagEvents[] = {
    {AppNotifications::userSwitchedToSafeLogins, NPSSurveyTrigger::safeLoginsVisited},
    {AppNotifications::userSwitchedToEDS, NPSSurveyTrigger::edsVisited},
    {AppNotifications::userSwitchedToSecureConnection, NPSSurveyTrigger::secureConnectionVisited},
    {AppNotifications::userSwitchedToAntiTracker, NPSSurveyTrigger::antiTrackingVisited},
    {AppNotifications::emailAddedToSafeLogins, NPSSurveyTrigger::emailAddedToSafeLogins},
};

}  // namespace

// Fills in just the parts the caller left out, so the other methods use the store, the timers and
// the timeout without checking them.
NPSSurveyTrigger::NPSSurveyTrigger(Environment environment) : env_(std::move(environment)) {
    if (!env_.store) env_.store = &Settings::standard().store();
    if (!env_.timers) env_.timers = platform::TimerScheduler::mainQueue();
    if (!env_.now) env_.now = [] { return QDateTime::currentDateTimeUtc(); };
    if (!env_.timeout) env_.timeout = deployment::delaySeconds("surveyDelay", kNPSTimeout);
}

NPSSurveyTrigger::~NPSSurveyTrigger() { stopMonitoringEvents(); }

bool NPSSurveyTrigger::flag(const char* key) const {
    return booleanSetting(env_.store->value(QString::fromLatin1(key)), false);
}

bool NPSSurveyTrigger::userFinishedQuest() const {
    return flag(safeLoginsVisited) && flag(edsVisited) && flag(secureConnectionVisited) && flag(antiTrackingVisited) &&
           (flag(emailAddedToSafeLogins) || flag(leakedEmailAddedToEDS));
}

// The comparison is strict and in milliseconds: with a timeout of 21600 s, exactly 21600000 ms
// after the first sign-in is still false. Without a stored sign-in date only the quest counts.
bool NPSSurveyTrigger::pulled() const {
    if (userFinishedQuest()) return true;
    const auto firstLogin = dateSetting(env_.store->value(QString::fromLatin1(SettingsKeys::firstLoginDate)));
    return firstLogin && firstLogin->msecsTo(env_.now()) > static_cast<qint64>(*env_.timeout * 1000);
}

void NPSSurveyTrigger::startMonitoringEvents() {
    QUILLON_ASSERT_MAIN_THREAD();
    startObservingNotifications();
    scheduleTimer();
}

void NPSSurveyTrigger::stopMonitoringEvents() {
    observations_.clear();
    if (timer_) timer_->invalidate();
    timer_.reset();
}

void NPSSurveyTrigger::startObservingNotifications() {
    // Dropping earlier observations first keeps a second start from handling one notification
    // twice.
    observations_.clear();
    if (userFinishedQuest()) return;
    auto& center = platform::NotificationCenter::defaultCenter();
    // Posted on the main thread by the screens and view models; handled there.
    for (const TriggerFlagEvent& event : kTriggerFlagEvents) {
        if (flag(event.flag)) continue;
        const std::string name = event.notification;
        const char* flagKey = event.flag;
        observations_[name] = platform::NotificationObservation(
            center, center.addObserver(name, [this, name, flagKey](const platform::Notification&) { flagEvent(name, flagKey); }));
    }
    // Kept out of the table because its handler must look at the notification's content before the
    // flag may be set.
    if (!flag(leakedEmailAddedToEDS)) {
        observations_[AppNotifications::emailAddedToEDS] = platform::NotificationObservation(
            center, center.addObserver(AppNotifications::emailAddedToEDS,
                                       [this](const platform::Notification& notification) { emailAddedToEDS(notification); }));
    }
}

void NPSSurveyTrigger::scheduleTimer() {
    double delay = *env_.timeout;
    if (const auto firstLogin = dateSetting(env_.store->value(QString::fromLatin1(SettingsKeys::firstLoginDate)))) {
        // What is left of the timeout: a sign-in 2 hours ago with 21600 s gives 14400 s; one 7
        // hours ago gives -3600, which becomes 5. Without a sign-in date the whole timeout counts
        // from now.
        delay = static_cast<double>(env_.now().msecsTo(firstLogin->addMSecs(static_cast<qint64>(*env_.timeout * 1000)))) / 1000.0;
        if (delay < 0) delay = 5;
    }
    if (timer_) timer_->invalidate();
    timer_ = env_.timers->schedule(delay, platform::callbackOn(this, [this] {
                                       timer_.reset();
                                       pull();
                                   }));
}

// The name comes by value because erasing the observation may destroy the handler that holds the
// captured string. The flag is stored before the quest is checked, since the check reads the
// store.
void NPSSurveyTrigger::flagEvent(std::string notificationName, const char* flagKey) {
    observations_.erase(notificationName);
    (void)env_.store->setValue(QString::fromLatin1(flagKey), true);
    if (userFinishedQuest()) pull();
}

void NPSSurveyTrigger::emailAddedToEDS(const platform::Notification& notification) {
    const QVariant found = notification.userInfo.value(QString::fromLatin1(AppNotifications::breachesFoundKey));
    // A false or non-Boolean value leaves the observation in place, so a later address can still
    // count.
    if (found.typeId() != QMetaType::Bool || !found.toBool()) return;
    observations_.erase(AppNotifications::emailAddedToEDS);
    (void)env_.store->setValue(QString::fromLatin1(leakedEmailAddedToEDS), true);
    if (userFinishedQuest()) pull();
}

void NPSSurveyTrigger::pull() {
    // Stopping comes before the post, so receivers find monitoring() false and a start made from a
    // receiver is not undone here.
    stopMonitoringEvents();
    platform::NotificationCenter::defaultCenter().post(pulledNotification, this);
}

}  // namespace app

/*
 * Turns a stored start date plus a delay into a timer, and the timer into a user notification, for
 * two independent one-time invitations. Each manager runs through make(), start(), timerFired()
 * and a handler for the notification's end, and a completed flag in its settings store stops the
 * sequence in later runs. The condition is checked again when the timer fires, so a user who has
 * already done what is asked is marked complete without being asked. The scheduler classes at the
 * end own the managers and decide when start() is called.
 */
#include "app/notifications/nudges.h"

#include "app/services/app_deployment.h"
#include "app/services/app_notifications.h"
#include "app/services/privacy_user_defaults.h"
#include "app/services/settings.h"
#include "app/services/user_notifications_controller.h"
#include "platform/dispatch/thread_check.h"
#include "platform/qt/observe.h"
#include "platform/qt/run_on.h"

namespace app {

namespace {

constexpr const char* kOnboardingFinishDateKeyPath = "standardUserDefaults.onboardingFinishDate";
constexpr const char* kStatisticEnabledKeyPath = "standardUserDefaults.statisticEnabled";

// The activation code of an in-app notification reporting a user notification's end.
std::optional<unsigned> nudgeActionCode(const platform::Notification& notification) {
    // A missing code and one that does not convert to an unsigned number both give nullopt. The
    // handlers compare the optional with the action codes, so nullopt matches none of them and the
    // nudge ends without a further action.
    const QVariant value = notification.userInfo.value(QString::fromLatin1(kCWNotificationActionKey));
    if (!value.isValid()) return std::nullopt;
    bool ok = false;
    const unsigned code = value.toUInt(&ok);
    if (!ok) return std::nullopt;
    return code;
}

}  // namespace

// Fills the gaps in a copy and leaves the caller's environment as it was. Both make() functions
// call this before they construct a manager, which is why the managers dereference the pointers
// and the delays without checking them.
NudgeEnvironment NudgeEnvironment::resolved() const {
    NudgeEnvironment env = *this;
    if (!env.settings) env.settings = &Settings::standard();
    if (!env.userDefaults) env.userDefaults = &CWPrivacyUserDefaults::privacyUserDefaults();
    if (!env.notifications) env.notifications = &CWUserNotificationsController::shared();
    if (!env.timers) env.timers = platform::TimerScheduler::mainQueue();
    if (!env.now) env.now = [] { return QDateTime::currentDateTimeUtc(); };
    // The optional is tested and not its value, so a given delay of 0 is kept and makes the nudge
    // due at its start date.
    if (!env.shareDataDelay)
        env.shareDataDelay = deployment::delaySeconds("shareDataNudgeDelay", ShareDataNotificationManager::k3DaysNotificationTimeInterval);
    if (!env.addEmailDelay)
        env.addEmailDelay = deployment::delaySeconds("addEmailNudgeDelay", AddNewEmailNotificationManager::k1DayNotificationTimeInterval);
    return env;
}

// ---- share usage data

ShareDataNotificationManager::ShareDataNotificationManager(NudgeEnvironment environment) : env_(std::move(environment)) {}

// The flag is read through the resolved copy because the passed environment may have no settings
// pointer. The constructor is private, so make_unique could not reach it and plain new is used.
std::unique_ptr<ShareDataNotificationManager> ShareDataNotificationManager::make(const NudgeEnvironment& environment) {
    NudgeEnvironment env = environment.resolved();
    if (completed(*env.settings)) return nullptr;
    return std::unique_ptr<ShareDataNotificationManager>(new ShareDataNotificationManager(std::move(env)));
}

ShareDataNotificationManager::~ShareDataNotificationManager() {
    if (timer_) timer_->invalidate();
}

bool ShareDataNotificationManager::completed(Settings& settings) { return settings.shareUserDataNotificationCompleted(); }

void ShareDataNotificationManager::start() {
    QUILLON_ASSERT_MAIN_THREAD();
    // Tested again because the nudge may have been completed between make() and this call.
    if (completed(*env_.settings)) return;
    // Every write of "off" is the user's answer (the onboarding's question, the General tab's
    // box); it may come from any thread.
    answerObserver_ = std::make_unique<UserDefaultsObserver>(*env_.settings);
    auto declined = platform::callbackOn(this, [this] { statisticsDeclined(); });
    answerObserver_->setObserver(QString::fromLatin1(kStatisticEnabledKeyPath), [declined](const QVariant&, const QVariant& value) {
        // A write of "on" needs no action here: timerFired() reads the setting again and then
        // closes the nudge without a notification.
        if (!value.toBool()) declined();
    });
    if (env_.settings->onboardingFinishDate()) {
        scheduleNotification();
        return;
    }
    // The date may be written on any thread; the timer is armed on this one.
    userDefaultsObserver_ = std::make_unique<UserDefaultsObserver>(*env_.settings);
    auto changed = platform::callbackOn(this, [this] {
        // Several writes can queue several calls. The first that finds a date drops the observer
        // and arms the timer; later ones stop at the null check. A write that leaves the date
        // empty keeps the observer waiting.
        if (!userDefaultsObserver_ || !env_.settings->onboardingFinishDate()) return;
        userDefaultsObserver_.reset();
        scheduleNotification();
    });
    userDefaultsObserver_->setObserver(QString::fromLatin1(kOnboardingFinishDateKeyPath),
                                       [changed](const QVariant&, const QVariant&) { changed(); });
}

void ShareDataNotificationManager::statisticsDeclined() {
    // The flag keeps the nudge quiet for the rest of this run, and the stored date moves the due
    // time computed in the next one.
    declinedThisRun_ = true;
    env_.settings->setStatisticDeclinedDate(env_.now());
    if (timer_) timer_->invalidate();
    timer_.reset();
}

void ShareDataNotificationManager::scheduleNotification() {
    QUILLON_ASSERT_MAIN_THREAD();
    const std::optional<QDateTime> finished = env_.settings->onboardingFinishDate();
    if (!finished || declinedThisRun_) return;
    const std::optional<QDateTime> declined = env_.settings->statisticDeclinedDate();
    // With the default delay of 259200 seconds, an onboarding finished on day 0 and a refusal on
    // day 2 give a due time on day 5. Computed on day 4 the delay is 86400 seconds; on day 6 it is
    // -86400, a due time already past. A refusal older than the finish date has no effect.
    const QDateTime from = declined && *declined > *finished ? *declined : *finished;
    const QDateTime due = from.addMSecs(static_cast<qint64>(*env_.shareDataDelay * 1000));
    const double delay = static_cast<double>(env_.now().msecsTo(due)) / 1000.0;
    // A repeated call replaces the pending timer, so the notification is not posted once for each
    // call.
    if (timer_) timer_->invalidate();
    timer_ = env_.timers->schedule(delay, platform::callbackOn(this, [this] { timerFired(); }));
}

void ShareDataNotificationManager::timerFired() {
    // Cleared first, so timerPending() is false from here on, also while the notification is
    // waiting for an answer.
    timer_.reset();
    if (env_.settings->statisticEnabled()) {
        env_.settings->setShareUserDataNotificationCompleted(true);
        return;
    }
    delete activation_;
    // The observation starts before the notification is posted, so an end reported at once is not
    // missed.
    activation_ = platform::observe(
        this, platform::NotificationCenter::defaultCenter(), kCWShareUserDataNotificationName,
        [this](const platform::Notification& notification) { shareUserDataNotification(notification); }, env_.notifications);
    env_.notifications->postShareUserDataNotification();
}

void ShareDataNotificationManager::shareUserDataNotification(const platform::Notification& notification) {
    QUILLON_ASSERT_MAIN_THREAD();
    // Ending the observation makes this a one-time handler: another report of the same name finds
    // no observer until a timer fires again.
    delete activation_;
    const auto code = nudgeActionCode(notification);
    if (code == static_cast<unsigned>(CWNotificationAction::buttonClicked)) {
        // This writes the setting answerObserver_ watches, but that observer reacts only to "off",
        // so the consent is not taken for a refusal.
        env_.settings->setStatisticEnabled(true);
    } else if (code == static_cast<unsigned>(CWNotificationAction::contentsClicked)) {
        platform::NotificationCenter::defaultCenter().post(AppNotifications::openPreferences, this,
                                                           {{QString::fromLatin1(AppNotifications::preferencesPanelIdentifierKey),
                                                             QString::fromLatin1(PreferencesPanels::general)}});
    }
    // Reached for each outcome, a missing or unknown code included.
    env_.settings->setShareUserDataNotificationCompleted(true);
}

// ---- add another e-mail address

AddNewEmailNotificationManager::AddNewEmailNotificationManager(std::weak_ptr<DarkWebViewModel> darkWebViewModel,
                                                               std::function<void()> openBreachMonitoring, NudgeEnvironment environment)
    : env_(std::move(environment)), darkWebViewModel_(std::move(darkWebViewModel)), openBreachMonitoring_(std::move(openBreachMonitoring)) {}

std::unique_ptr<AddNewEmailNotificationManager> AddNewEmailNotificationManager::make(std::weak_ptr<DarkWebViewModel> darkWebViewModel,
                                                                                     std::function<void()> openBreachMonitoring,
                                                                                     const NudgeEnvironment& environment) {
    NudgeEnvironment env = environment.resolved();
    if (completed(*env.userDefaults)) return nullptr;
    return std::unique_ptr<AddNewEmailNotificationManager>(
        new AddNewEmailNotificationManager(std::move(darkWebViewModel), std::move(openBreachMonitoring), std::move(env)));
}

AddNewEmailNotificationManager::~AddNewEmailNotificationManager() {
    if (timer_) timer_->invalidate();
}

bool AddNewEmailNotificationManager::completed(CWPrivacyUserDefaults& userDefaults) {
    return userDefaults.addNewEmailNotificationCompleted();
}

void AddNewEmailNotificationManager::start() {
    QUILLON_ASSERT_MAIN_THREAD();
    if (completed(*env_.userDefaults)) return;
    const std::optional<QDateTime> signedUp = env_.userDefaults->firstSignUpDate();
    // Without a sign-up date there is nothing to count from. No observer waits for it here, so
    // start() has to be called again after the date is stored.
    if (!signedUp) return;
    // With the default 86400 seconds, a sign-up on Monday at 12:00 is due on Tuesday at 12:00.
    // Started on Monday at 18:00 the delay is 64800 seconds; started on Wednesday at 12:00 it is
    // -86400.
    const QDateTime due = signedUp->addMSecs(static_cast<qint64>(*env_.addEmailDelay * 1000));
    const double delay = static_cast<double>(env_.now().msecsTo(due)) / 1000.0;
    if (timer_) timer_->invalidate();
    timer_ = env_.timers->schedule(delay, platform::callbackOn(this, [this] { timerFired(); }));
}

void AddNewEmailNotificationManager::timerFired() {
    timer_.reset();
    // The model is held weakly. When it is gone the nudge ends without the completed flag, so a
    // later run can still ask.
    const auto model = darkWebViewModel_.lock();
    if (!model) return;
    // The count is read only now, so addresses added during the wait are included: with 1 the
    // notification is posted, with 2 the flag is set and nothing is shown.
    if (model->accountsCount().get() >= 2) {
        env_.userDefaults->setAddNewEmailNotificationCompleted(true);
        return;
    }
    delete activation_;
    activation_ = platform::observe(
        this, platform::NotificationCenter::defaultCenter(), kCWAddNewEmailNotificationName,
        [this](const platform::Notification& notification) { addNewEmailNotification(notification); }, env_.notifications);
    env_.notifications->postAddNewEmailNotification();
}

void AddNewEmailNotificationManager::addNewEmailNotification(const platform::Notification& notification) {
    QUILLON_ASSERT_MAIN_THREAD();
    delete activation_;
    const auto code = nudgeActionCode(notification);
    const bool opened = code == static_cast<unsigned>(CWNotificationAction::contentsClicked) ||
                        code == static_cast<unsigned>(CWNotificationAction::buttonClicked);
    // The callback may be empty; the nudge is marked complete all the same.
    if (opened && openBreachMonitoring_) openBreachMonitoring_();
    env_.userDefaults->setAddNewEmailNotificationCompleted(true);
}

// ---- schedulers

NotificationsManger& NotificationsManger::shared() {
    // Not deleted on purpose of lifetime: no destructor runs at process exit, when other static
    // objects may already be gone.
    static NotificationsManger* manager = new NotificationsManger();  // lives as long as the process
    return *manager;
}

NotificationsManger::NotificationsManger(NudgeEnvironment environment) : env_(std::move(environment)) {}

void NotificationsManger::scheduleNotifications() {
    QUILLON_ASSERT_MAIN_THREAD();
    if (scheduled_) return;
    // Set before make(), so a nudge found complete is not looked up again, and a second call
    // cannot replace a manager that is already waiting.
    scheduled_ = true;
    shareData_ = ShareDataNotificationManager::make(env_);
    if (shareData_) shareData_->start();
}

UserNotificationsManger::UserNotificationsManger(std::weak_ptr<DarkWebViewModel> darkWebViewModel,
                                                 std::function<void()> openBreachMonitoring, NudgeEnvironment environment)
    : addNewEmail_(AddNewEmailNotificationManager::make(std::move(darkWebViewModel), std::move(openBreachMonitoring), environment)) {}

void UserNotificationsManger::scheduleNotifications() {
    QUILLON_ASSERT_MAIN_THREAD();
    // There is no once-only guard here: a repeated call reaches start(), which computes the delay
    // anew and replaces the pending timer. Whether a manager exists was settled in the
    // constructor.
    if (addNewEmail_) addNewEmail_->start();
}

}  // namespace app

#pragma once

#include <QDateTime>
#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>

#include "app/services/user_defaults_observer.h"
#include "app/services/view_models.h"
#include "platform/dispatch/timer_scheduler.h"
#include "platform/notifications/notification_center.h"
#include "platform/qt/context_guard.h"

namespace app {

class CWPrivacyUserDefaults;
class CWUserNotificationsController;
class Settings;

// What the two one-time nudges read and use; tests replace the stores, the controller, the timers
// and the clock. Every member left empty takes the process-wide one.
struct NudgeEnvironment {
    Settings* settings = nullptr;                          // Settings::standard()
    CWPrivacyUserDefaults* userDefaults = nullptr;         // the per-user settings
    CWUserNotificationsController* notifications = nullptr;  // the shared controller
    std::shared_ptr<platform::TimerScheduler> timers;      // timers on the main queue
    std::function<QDateTime()> now;                        // the current time
    // Seconds from the onboarding finish / the first sign-up to each nudge; default: the
    // deployment values "shareDataNudgeDelay" and "addEmailNudgeDelay", else 3 days and 1 day.
    std::optional<double> shareDataDelay;
    std::optional<double> addEmailDelay;

    NudgeEnvironment resolved() const;
};

// The share-usage-data nudge: three days after onboarding finished, when usage statistics are
// still off, a user notification invites the user to allow them. Its action button turns
// statistics on, a click on it opens the General preferences tab; any end of the notification
// (also its expiry) marks the nudge done for good. Waits for the onboarding finish date when it
// is not recorded yet. A user who says no to statistics (in the onboarding or the General tab)
// is not asked in the same run, and the three days count from that answer too (its date is
// stored). Main thread only; releasing it cancels its timer and observations.
class ShareDataNotificationManager final : public QObject {
public:
    static constexpr double k3DaysNotificationTimeInterval = 259200;

    // None when the nudge is already done.
    static std::unique_ptr<ShareDataNotificationManager> make(const NudgeEnvironment& environment = {});
    static bool completed(Settings& settings);
    ~ShareDataNotificationManager() override;

    void start();
    // Arms the timer for the onboarding finish date or the last no to statistics, whichever is
    // later, plus three days (at once when that is past); nothing after a no in this run.
    void scheduleNotification();
    // The activation handler of the user notification.
    void shareUserDataNotification(const platform::Notification& notification);

    bool timerPending() const { return timer_ != nullptr; }
    bool waitingForOnboarding() const { return userDefaultsObserver_ != nullptr; }

private:
    explicit ShareDataNotificationManager(NudgeEnvironment environment);
    void timerFired();
    void statisticsDeclined();

    NudgeEnvironment env_;
    std::shared_ptr<platform::ScheduledTimer> timer_;
    std::unique_ptr<UserDefaultsObserver> userDefaultsObserver_;
    std::unique_ptr<UserDefaultsObserver> answerObserver_;
    bool declinedThisRun_ = false;
    // The observation of the posted notification's end (a child; deleted to end it).
    QPointer<platform::ContextGuard> activation_;
};

// The add-another-e-mail nudge of the signed-in user: one day after the user's first sign-up,
// when fewer than two addresses are under breach monitoring, a user notification invites the
// user to add one; opening it (click or action button) shows breach monitoring. Any end of the
// notification marks the nudge done for this user. Main thread only; releasing it (at sign-out)
// cancels its timer and observation.
class AddNewEmailNotificationManager final : public QObject {
public:
    static constexpr double k1DayNotificationTimeInterval = 86400;

    // None when the nudge is already done for the current user. openBreachMonitoring brings the
    // main window forward on breach monitoring (the component selector; it does nothing once the
    // window is gone).
    static std::unique_ptr<AddNewEmailNotificationManager> make(std::weak_ptr<DarkWebViewModel> darkWebViewModel,
                                                                std::function<void()> openBreachMonitoring,
                                                                const NudgeEnvironment& environment = {});
    static bool completed(CWPrivacyUserDefaults& userDefaults);
    ~AddNewEmailNotificationManager() override;

    void start();
    void addNewEmailNotification(const platform::Notification& notification);

    bool timerPending() const { return timer_ != nullptr; }

private:
    AddNewEmailNotificationManager(std::weak_ptr<DarkWebViewModel> darkWebViewModel, std::function<void()> openBreachMonitoring,
                                   NudgeEnvironment environment);
    void timerFired();

    NudgeEnvironment env_;
    std::weak_ptr<DarkWebViewModel> darkWebViewModel_;
    std::function<void()> openBreachMonitoring_;
    std::shared_ptr<platform::ScheduledTimer> timer_;
    // The observation of the posted notification's end (a child; deleted to end it).
    QPointer<platform::ContextGuard> activation_;
};

class NotificationsMangerProtocol {
public:
    virtual ~NotificationsMangerProtocol() = default;
    virtual void scheduleNotifications() = 0;
};

// The process-wide scheduler: the share-usage-data nudge.
class NotificationsManger final : public NotificationsMangerProtocol {
public:
    static NotificationsManger& shared();
    explicit NotificationsManger(NudgeEnvironment environment = {});

    // The first call makes the share-data manager (none when its nudge is done) and starts it;
    // later calls do nothing.
    void scheduleNotifications() override;
    ShareDataNotificationManager* shareDataManager() const { return shareData_.get(); }

private:
    NudgeEnvironment env_;
    bool scheduled_ = false;
    std::unique_ptr<ShareDataNotificationManager> shareData_;
};

// The per-user scheduler, made at every per-user set-up and released at sign-out: the
// add-another-e-mail nudge.
class UserNotificationsManger final : public NotificationsMangerProtocol {
public:
    UserNotificationsManger(std::weak_ptr<DarkWebViewModel> darkWebViewModel, std::function<void()> openBreachMonitoring,
                            NudgeEnvironment environment = {});

    void scheduleNotifications() override;
    AddNewEmailNotificationManager* addNewEmailManager() const { return addNewEmail_.get(); }

private:
    std::unique_ptr<AddNewEmailNotificationManager> addNewEmail_;
};

}  // namespace app

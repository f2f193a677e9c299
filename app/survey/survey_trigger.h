#pragma once

#include <QDateTime>
#include <QObject>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "app/services/app_notifications.h"
#include "platform/dispatch/timer_scheduler.h"
#include "platform/notifications/notification_center.h"

namespace platform {
class UserDefaults;
}

namespace app {

// Decides when the feedback survey is due: after the "quest" (the four main features visited and
// a login saved or a breached address added) or six hours after the first sign-in, whichever comes
// first. The visits are six Boolean flags in the standard settings store, written true and never
// cleared; a later start listens only for the notifications whose flags are still false. The
// moment is announced by "NPSSurveyTriggerPulled" on the default centre with the trigger as
// object, at most once per start. Main thread only.
class NPSSurveyTrigger final : public QObject {
public:
    static constexpr const char* pulledNotification = "NPSSurveyTriggerPulled";
    static constexpr double kNPSTimeout = 21600;
    // The flag keys, in the order their notifications are observed.
    static constexpr const char* safeLoginsVisited = "SafeLoginsVisited";
    static constexpr const char* edsVisited = "EDSVisited";
    static constexpr const char* secureConnectionVisited = "SecureConnectionVisited";
    static constexpr const char* antiTrackingVisited = "AntiTrackingVisited";
    // A saved login's flag is stored under the name of the notification that sets it, so this
    // settings key and that notification name are one text.
    static constexpr const char* emailAddedToSafeLogins = AppNotifications::emailAddedToSafeLogins;
    static constexpr const char* leakedEmailAddedToEDS = "LeakedEmailAddedToEDS";

    struct Environment {
        platform::UserDefaults* store = nullptr;          // the standard store
        std::shared_ptr<platform::TimerScheduler> timers;  // timers on the main queue
        std::function<QDateTime()> now;                    // the current time
        // Seconds after the first sign-in; default: the deployment value "surveyDelay", else 6 hours.
        std::optional<double> timeout;
    };

    NPSSurveyTrigger() : NPSSurveyTrigger(Environment()) {}
    explicit NPSSurveyTrigger(Environment environment);
    ~NPSSurveyTrigger() override;

    bool userFinishedQuest() const;
    // The quest is finished, or the first sign-in lies more than six hours back.
    bool pulled() const;

    // Observes the notifications of the flags still false, then arms the six-hour timer.
    void startMonitoringEvents();
    // Ends every observation and the timer.
    void stopMonitoringEvents();

    bool monitoring() const { return timer_ != nullptr || !observations_.empty(); }

private:
    bool flag(const char* key) const;
    void startObservingNotifications();
    void scheduleTimer();
    void flagEvent(std::string notificationName, const char* flagKey);
    void emailAddedToEDS(const platform::Notification& notification);
    void pull();

    Environment env_;
    std::shared_ptr<platform::ScheduledTimer> timer_;
    std::map<std::string, platform::NotificationObservation> observations_;
};

}  // namespace app

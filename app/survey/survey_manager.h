#pragma once

#include <QDateTime>
#include <QObject>
#include <QPointer>

#include <chrono>
#include <functional>
#include <memory>

#include "app/survey/survey_trigger.h"
#include "platform/core/observable.h"
#include "platform/qt/context_guard.h"

class QWidget;

namespace platform {
struct Notification;
}  // namespace platform

namespace app {

namespace ui {
class InputActivity;
}

class CWUserNotificationsController;
class OvrelSupport;
class Settings;
class StatisticEvent;

// Shows the survey sheet: with the survey's own statistics sender for the answers; unasked when it
// opens by itself (not at the user's click); completion runs once when the sheet ends, with whether
// the survey was completed.
class NPSSurveyPresenter {
public:
    virtual ~NPSSurveyPresenter() = default;
    virtual void showSurvey(std::shared_ptr<OvrelSupport> answersReporter, bool unasked, std::function<void(bool completed)> completion) = 0;
};

// Runs the in-app feedback survey from the moment its trigger says it is due until the user
// completes it: advertises it by the banner flag and/or a user notification (depending on the main
// window's state at the first activation), opens it through the presenter, records the completion
// date. Owns the survey's statistics sender, started at every start() whether or not usage
// statistics are allowed; its other events go through the process-wide sender. Main thread only.
class NPSSurveyManager final : public QObject {
public:
    static constexpr const char* userNotifiedKey = "NPSSurveyUserNotified";

    struct MainWindowState {
        bool exists = false;
        bool visible = false;
        bool key = false;  // the active window
    };
    // The application's main window: the top-level widget named "MainWindow".
    static MainWindowState applicationMainWindowState();
    // How long the user must have left the program alone on its main screen (no key, no click,
    // nothing open over it, nothing waiting) before the survey opens by itself: a minute after the
    // last action in a pane, or after the screen settled, the user has moved on.
    static constexpr std::chrono::milliseconds kQuietBeforeOpening{60000};
    // Whether the survey may open by itself now: a QuietMainScreen over mainScreen (when empty, the
    // top-level window named "MainWindow") and input (when null, the application's shared
    // InputActivity, which starts watching at this call) quiet for kQuietBeforeOpening.
    static std::function<bool()> applicationMayOpenUnasked(std::function<const QWidget*()> mainScreen, ui::InputActivity* input);

    struct Environment {
        Settings* settings = nullptr;                                         // Settings::standard()
        CWUserNotificationsController* notifications = nullptr;               // the shared controller
        std::function<std::shared_ptr<OvrelSupport>()> makeSurveySender;    // OvrelSupport::makeSurveySender
        std::function<void(const StatisticEvent& event)> sendEvent;          // Statistic::shared()
        std::function<MainWindowState()> mainWindowState;                    // the application's windows
        std::function<QDateTime()> now;                                      // the current time
        NPSSurveyTrigger::Environment trigger;
        // The main screen's view while it is its window's presented screen, else null, and where
        // the user's keys and clicks are watched, with the clock of the quiet time: for the
        // default of mayOpenUnasked.
        std::function<const QWidget*()> mainScreen;
        ui::InputActivity* input = nullptr;
        // The first activation opens the sheet only while this holds, else it asks again after
        // openRetrySeconds on these timers (applicationMayOpenUnasked(mainScreen, input); timers
        // on the main queue).
        std::function<bool()> mayOpenUnasked;
        std::shared_ptr<platform::TimerScheduler> timers;
        double openRetrySeconds = 1;
    };

    NPSSurveyManager() : NPSSurveyManager(Environment()) {}
    explicit NPSSurveyManager(Environment environment);
    ~NPSSurveyManager() override;

    // True while the survey banner should be shown; every assignment notifies, also without change.
    platform::Observable<bool>& surveyAdvertisingActive() { return surveyAdvertisingActive_; }
    // Held weakly: lifetime is the presenter's QObject.
    void setSurveyPresenter(NPSSurveyPresenter* presenter, QObject* lifetime);

    void start();
    // Stops the trigger and the banner; the manager's own observations stay.
    void stop();

    void activateSurvey();
    // Opens the survey at the user's request (the banner, the notification).
    void showSurvey() { showSurvey(false); }
    // True while the first activation waits for the user to stop typing or close another sheet.
    bool isWaitingToOpen() const { return openRetry_ != nullptr; }

    NPSSurveyTrigger& trigger() { return *trigger_; }
    // The survey sender, made on first use.
    std::shared_ptr<OvrelSupport> surveySender();

private:
    void showSurvey(bool unasked);
    void triggerPulled();
    void notificationClicked(const platform::Notification& notification);
    void bannerClicked();
    void surveyFinished(bool completed);
    // Opens the survey once the user is undisturbed, asking again until then; while waiting the
    // main window going away turns the opening into the banner.
    void showSurveyWhenUndisturbed();
    void cancelOpenRetry();

    Environment env_;
    platform::Observable<bool> surveyAdvertisingActive_{false};
    NPSSurveyPresenter* presenter_ = nullptr;
    QPointer<QObject> presenterLifetime_;
    std::unique_ptr<NPSSurveyTrigger> trigger_;
    std::shared_ptr<OvrelSupport> surveySender_;
    std::shared_ptr<platform::ScheduledTimer> openRetry_;
    // Children of this manager; each ends with its guard.
    QPointer<platform::ContextGuard> pulledObservation_;
    QPointer<platform::ContextGuard> notificationObservation_;
    QPointer<platform::ContextGuard> bannerObservation_;
};

}  // namespace app

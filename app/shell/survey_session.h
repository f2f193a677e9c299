#pragma once

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>

#include "app/shell/in_app_banner_manager.h"
#include "app/shell/user_session_collaborators.h"
#include "app/survey/survey_manager.h"

namespace app {

class CWMainScreen;
class DarkWebViewModel;
class Settings;
class NPSSurveySheetPresenter;
class UserNotificationsManger;

// The feedback survey as the application core holds it: one manager per run, its sheet shown
// over the main screen, and opened by itself only after a quiet minute while the main screen is
// the presented one; its banner flag read by the banner manager, stopped at sign-out and started
// again at the next set-up.
class SurveySession final : public NPSSurveyAdvertising, public session::SurveyManager {
public:
    // settings: the store of the survey's dates and flags; environment: the manager's, whose
    // settings and main screen the session sets.
    SurveySession(CWMainScreen* mainScreen, Settings& settings, NPSSurveyManager::Environment environment = {});
    ~SurveySession() override;

    platform::Observable<bool>& surveyAdvertisingActive() override;
    // Starts the manager unless it runs already.
    void start();
    void stop() override;
    NPSSurveyManager& manager() { return *manager_; }

private:
    std::unique_ptr<NPSSurveyManager> manager_;
    QPointer<NPSSurveySheetPresenter> presenter_;
    bool running_ = false;
};

// The per-user nudge scheduler as the per-user set-up holds it.
class UserNudges final : public session::UserNotificationsManager {
public:
    UserNudges(std::shared_ptr<DarkWebViewModel> darkWebViewModel, std::function<void()> openBreachMonitoring);
    ~UserNudges() override;
    void scheduleNotifications() override;

private:
    std::unique_ptr<UserNotificationsManger> nudges_;
};

}  // namespace app

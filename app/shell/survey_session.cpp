#include "app/shell/survey_session.h"

#include "app/notifications/nudges.h"
#include "app/shell/screen_switching.h"
#include "app/survey/survey_manager.h"
#include "app/survey/survey_sheet.h"
#include "platform/dispatch/thread_check.h"

namespace app {

SurveySession::SurveySession(CWMainScreen* mainScreen, Settings& settings, NPSSurveyManager::Environment environment) {
    environment.settings = &settings;
    // The main screen counts while it is the presented screen: not the loading screen fading over
    // it, nor the start-at-login question in its place.
    environment.mainScreen = [screen = QPointer<CWMainScreen>(mainScreen)]() -> const QWidget* {
        return screen && screen->presented() && screen->isViewLoaded() ? screen->view() : nullptr;
    };
    manager_ = std::make_unique<NPSSurveyManager>(std::move(environment));
    presenter_ = new NPSSurveySheetPresenter(mainScreen);  // a QObject child of the main screen
    manager_->setSurveyPresenter(presenter_, presenter_);
}

SurveySession::~SurveySession() = default;

platform::Observable<bool>& SurveySession::surveyAdvertisingActive() { return manager_->surveyAdvertisingActive(); }

void SurveySession::start() {
    QUILLON_ASSERT_MAIN_THREAD();
    if (running_) return;
    running_ = true;
    manager_->start();
}

void SurveySession::stop() {
    QUILLON_ASSERT_MAIN_THREAD();
    running_ = false;
    manager_->stop();
}

UserNudges::UserNudges(std::shared_ptr<DarkWebViewModel> darkWebViewModel, std::function<void()> openBreachMonitoring)
    : nudges_(std::make_unique<UserNotificationsManger>(std::move(darkWebViewModel), std::move(openBreachMonitoring))) {}

UserNudges::~UserNudges() = default;

void UserNudges::scheduleNotifications() { nudges_->scheduleNotifications(); }

}  // namespace app

// Bench infrastructure for bench/onboarded_memory.sh: the corvane program that goes through its
// first start's onboarding by itself: Get Started on the welcome, then, once the intro video has
// played to its end, Yes, and forward from the last step, as a user finishing the onboarding does;
// the pager and its video player are then released and the authorization screens follow. It
// prints "onboarding finished" when the pager has gone, and otherwise runs as corvane does until
// it is stopped.

#include <QApplication>
#include <QPointer>
#include <QTimer>

#include <cstdio>

#include "app/onboarding/consent_step.h"
#include "app/onboarding/onboarding_pager.h"
#include "app/onboarding/video_step.h"
#include "app/onboarding/welcome_step.h"
#include "app/shell/cw_app_delegate.h"
#include "app/shell/program.h"

namespace {

void say(const char* line) {
    std::printf("%s\n", line);
    std::fflush(stdout);
}

// Looks at the onboarding every 100 ms until it has been gone through.
void drive(app::CWAppDelegate& delegate) {
    auto* timer = new QTimer(&delegate);  // child
    timer->setInterval(100);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, &delegate, stage = 0]() mutable {
        QObject* root = delegate.mainWindowController().mainTabViewController();
        auto* video = root->findChild<app::CWOnboardingVideoViewController*>();
        auto* pager = root->findChild<app::CWOnboardingTabViewController*>();
        auto* welcome = root->findChild<app::CWWelcomeScreenViewController*>();
        if (stage == 0 && welcome && welcome->isAppeared()) {
            welcome->onGetStarted();
            stage = 1;
        } else if (stage == 1 && video && video->finishedPlaying()) {
            say("intro video played to its end");
            video->onYes();
            if (auto* consent = root->findChild<app::CWConsentViewController*>(); consent && pager) {
                pager->navigateForwardFromItem(consent);
            }
            stage = 2;
        } else if (stage == 2 && !pager && !video) {
            say("onboarding finished");
            timer->stop();
        }
    });
    timer->start();
}

}  // namespace

int main(int argc, char** argv) {
    return app::runProgram(argc, argv, [](app::CWAppDelegate& delegate, app::ui::Application&) { drive(delegate); });
}

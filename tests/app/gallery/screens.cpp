#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QTimer>
#include <QVariantAnimation>

#include <memory>

#include "app/services/failure_texts.h"
#include "app/services/settings.h"
#include "app/shell/cw_app_delegate.h"
#include "app/shell/screen_auto_launch_consent.h"
#include "app/shell/screen_keyring_locked.h"
#include "app/shell/screen_loading.h"
#include "app/shell/screen_main.h"
#include "app/shell/screen_main_window.h"
#include "app/shell/screen_switching.h"
#include "app/ui/controls/spinner.h"
#include "platform/defaults/user_defaults.h"
#include "tests/app/gallery/gallery.h"

using namespace std::chrono_literals;

namespace gallery {

namespace {

// Holds the spinners of the window's screen at one point of their turn, so that each drawing of
// the screen is the same picture. Their animations start from a call posted as the screen appears.
void holdSpinners(app::ui::WindowController& window) {
    onceShown(window, [root = QPointer<QWidget>(window.window())] {
        QTimer::singleShot(0, root, [root] {
            for (auto* spinner : root->findChildren<app::CWUndeterminedSpinner*>()) {
                for (auto* animation : spinner->findChildren<QVariantAnimation*>()) {
                    animation->pause();
                    animation->setCurrentTime(100);
                }
            }
        });
    });
}

app::Settings& gallerySettings() {
    static platform::UserDefaults store(QStringLiteral("gallery.screens"));
    static app::Settings settings(store);
    return settings;
}

}  // namespace

void addScreens() {
    for (const char* screen : {app::MainWindowStoryboard::loading, app::MainWindowStoryboard::loadingData}) {
        addWindow(QStringLiteral("screen_loading"),
                  screen == app::MainWindowStoryboard::loading ? QStringLiteral("loading") : QStringLiteral("loading_data"),
                  [screen]() -> std::unique_ptr<app::ui::WindowController> {
                      auto window = mainWindow(screen);
                      holdSpinners(*window);
                      return window;
                  },
                  150ms);
    }
    // A stored sign-in whose account cannot be loaded for now: the sentence that the service could
    // not be reached and that Quillon tries again, with Log Out, on both loading screens.
    for (const char* screen : {app::MainWindowStoryboard::loading, app::MainWindowStoryboard::loadingData}) {
        addWindow(QStringLiteral("screen_loading"),
                  screen == app::MainWindowStoryboard::loading ? QStringLiteral("service_unreachable")
                                                               : QStringLiteral("loading_data_service_unreachable"),
                  [screen]() -> std::unique_ptr<app::ui::WindowController> {
                      auto window = mainWindow(screen);
                      window->mainTabViewController()->setLoadingFailure(
                          app::failures::retryingSentence(app::failures::Failure::serviceUnreachable), [] {});
                      holdSpinners(*window);
                      return window;
                  },
                  150ms);
    }
    // A restore from the start (it waits for the service), and the other sentences of a set-up
    // that tries again: no answer came, the service is not working.
    for (const auto& [state, sentence] :
         {std::pair{"restore_wait", app::LoadingFailureBox::restoreWaitSentence()},
          std::pair{"no_answer", app::failures::retryingSentence(app::failures::Failure::noAnswer)},
          std::pair{"service_not_working", app::failures::retryingSentence(app::failures::Failure::serviceError)}}) {
        addWindow(QStringLiteral("screen_loading"), QString::fromLatin1(state),
                  [sentence = sentence]() -> std::unique_ptr<app::ui::WindowController> {
                      auto window = mainWindow(app::MainWindowStoryboard::loading);
                      window->mainTabViewController()->setLoadingFailure(sentence, [] {});
                      holdSpinners(*window);
                      return window;
                  },
                  150ms);
    }
    addWindow(QStringLiteral("screen_keyring_locked"), QStringLiteral("not_answering"), []() -> std::unique_ptr<app::ui::WindowController> {
        auto window = mainWindow(app::MainWindowStoryboard::keyringLocked);
        window->mainTabViewController()->keyringLockedViewController()->setError(platform::KeychainError::Code::notAnswering);
        return window;
    });
    for (const auto& [state, code] : {std::pair{"locked", platform::KeychainError::Code::dismissed},
                                      std::pair{"unavailable", platform::KeychainError::Code::unavailable},
                                      std::pair{"failed", platform::KeychainError::Code::failed}}) {
        addWindow(QStringLiteral("screen_keyring_locked"), QString::fromLatin1(state), [code = code]() -> std::unique_ptr<app::ui::WindowController> {
            auto window = mainWindow(app::MainWindowStoryboard::keyringLocked);
            window->mainTabViewController()->keyringLockedViewController()->setError(code);
            return window;
        });
    }
    addWindow(QStringLiteral("screen_auto_launch_consent"), QStringLiteral("shown"), []() -> std::unique_ptr<app::ui::WindowController> {
        return mainWindow(app::MainWindowStoryboard::autoLaunchConsent,
                          [] { return std::make_unique<app::AutoLaunchConsentViewController>(gallerySettings(), app::EventSender{}); });
    });
    // Asked over the main window when Quit is chosen.
    addWindow(QStringLiteral("alert"), QStringLiteral("background_question"), []() -> std::unique_ptr<app::ui::WindowController> {
        auto window = mainWindowWithPane(app::FeatureTab::darkWeb, exposedDataPane(false));
        alertOnceShown(*window, app::CWAppDelegate::backgroundQuestion(window->window()));
        return window;
    });
    // The menu bar's application menu, opened as F10 opens it, and About chosen from it.
    addWindow(QStringLiteral("application_menu"), QStringLiteral("open"), []() -> std::unique_ptr<app::ui::WindowController> {
        auto window = mainWindowWithPane(app::FeatureTab::darkWeb, exposedDataPane(false));
        openOnceShown(
            *window,
            [bar = QPointer<QMenuBar>(window->window()->findChild<QMenuBar*>())] {
                if (bar && !bar->actions().isEmpty()) bar->setActiveAction(bar->actions().front());
            },
            [] { return qobject_cast<QMenu*>(QApplication::activePopupWidget()) != nullptr; });
        return window;
    });
    addWindow(QStringLiteral("application_menu"), QStringLiteral("about"), []() -> std::unique_ptr<app::ui::WindowController> {
        auto window = mainWindowWithPane(app::FeatureTab::darkWeb, exposedDataPane(false));
        onceShown(*window, [about = QPointer<QAction>(window->window()->findChild<QAction*>(QStringLiteral("about")))] {
            if (about) about->trigger();
        });
        return window;
    });
    add(QStringLiteral("alert"), QStringLiteral("one_button"), []() -> std::unique_ptr<QWidget> {
        app::ui::Alert alert;
        alert.messageText = QStringLiteral("The security key was saved.");
        alert.informativeText = QStringLiteral("Keep the file somewhere only you can reach.");
        alert.icon = app::CWAppDelegate::backgroundQuestion().icon;
        return alert.makePanel();
    });
}

}  // namespace gallery

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QTimer>
#include <QVariantAnimation>

#include <algorithm>
#include <memory>

#include "app/preferences/log_out_question.h"
#include "app/services/failure_texts.h"
#include "app/services/settings.h"
#include "app/services/user_wrapper.h"
#include "app/shell/cw_app_delegate.h"
#include "app/shell/screen_auto_launch_consent.h"
#include "app/shell/screen_keyring_locked.h"
#include "app/shell/screen_loading.h"
#include "app/shell/screen_main.h"
#include "app/shell/screen_main_window.h"
#include "app/shell/screen_switching.h"
#include "app/shell/session_main_window.h"
#include "app/ui/application.h"
#include "app/shell/user_session_controller.h"
#include "engine/networking/core/response_error.h"
#include "app/ui/controls/spinner.h"
#include "platform/defaults/user_defaults.h"
#include "platform/http/scripted_transport.h"
#include "tests/app/gallery/gallery.h"
#include "tests/app/gallery/held_transport.h"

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


// A keyring that runs but does not answer: every call fails as a hung daemon's does.
class SilentKeyring final : public platform::Keychain {
public:
    platform::Expected<std::optional<QByteArray>, platform::KeychainError> read(const std::string&, const std::string&,
                                                                                const std::string&) override {
        return platform::Expected<std::optional<QByteArray>, platform::KeychainError>::failure(silence());
    }
    platform::Status<platform::KeychainError> write(const std::string&, const std::string&, const std::string&,
                                                    const QByteArray&) override {
        return platform::Status<platform::KeychainError>::failure(silence());
    }
    platform::Status<platform::KeychainError> remove(const std::string&, const std::string&, const std::string&) override {
        return platform::Status<platform::KeychainError>::failure(silence());
    }

private:
    static platform::KeychainError silence() { return {platform::KeychainError::Code::notAnswering, "gallery: no answer in time"}; }
};

// The per-user set-up of the window's screens, as the program drives them, and its user, whose
// authentication manager keeps its items in keyring (one in memory when none is given) and whose
// service never answers; both live as long as the window.
struct Session {
    std::shared_ptr<app::UserSessionController> controller;
    std::shared_ptr<app::UserWrapper> user;
};
Session sessionOf(app::CWMainWindowController& window, std::shared_ptr<platform::Keychain> keyring = nullptr) {
    app::UserSessionController::Collaborators collaborators;
    collaborators.screens = std::make_shared<app::SessionScreens>(window.mainTabViewController(), nullptr);
    collaborators.settings = &gallerySettings();
    collaborators.sendEvent = [](const app::StatisticEvent&) {};
    Session session{app::UserSessionController::create(std::move(collaborators)),
                    app::UserWrapper::create(authenticationOver(
                        std::make_shared<HeldTransport>(std::make_shared<platform::ScriptedHttpTransport>(),
                                                        [](const platform::HttpRequest&) { return true; }),
                        std::move(keyring)))};
    session.user->setDelegate(session.controller);
    keepWith(window.window(), session.controller);
    keepWith(window.window(), session.user);
    return session;
}

// The loading screen (screen) of a stored sign-in whose set-up got an answer that could not be
// read: the session says so with Log Out, as it does while it tries again.
std::unique_ptr<app::CWMainWindowController> answerUnreadable(const char* screen) {
    auto window = mainWindow(screen);
    const Session session = sessionOf(*window);
    session.controller->userDidFailToLoadUserData(*session.user, engine::NetworkError(engine::ResponseError::decodingFailed()));
    holdSpinners(*window);
    drawOnceTrue([window = QPointer<QWidget>(window->window())] {
        const QList<app::LoadingFailureBox*> lines = window ? window->findChildren<app::LoadingFailureBox*>() : QList<app::LoadingFailureBox*>();
        return std::any_of(lines.begin(), lines.end(), [](const app::LoadingFailureBox* line) { return line->logOutButton()->isVisible(); });
    });
    return window;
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
    // The first set-up's loading screen whose answer could not be read; and the loading screen's
    // question that its Log Out asks before it logs out (the key cannot be shown: no Save Key).
    addWindow(QStringLiteral("screen_loading"), QStringLiteral("loading_data_answer_unreadable"),
              [] { return answerUnreadable(app::MainWindowStoryboard::loadingData); }, 150ms);
    addWindow(QStringLiteral("screen_loading"), QStringLiteral("log_out_question"), []() -> std::unique_ptr<app::ui::WindowController> {
        auto window = answerUnreadable(app::MainWindowStoryboard::loading);
        alertOnceShown(*window, app::logOutQuestion(false));
        return window;
    }, 150ms);
    // Log Out chosen on the main screen while the keyring does not answer: the sign-out fails and
    // the alert says that the user is still signed in.
    addWindow(QStringLiteral("screen_keyring_locked"), QStringLiteral("log_out_not_answering"), []() -> std::unique_ptr<app::ui::WindowController> {
        auto window = mainWindowWithPane(app::FeatureTab::darkWeb, exposedDataPane(false));
        const Session session = sessionOf(*window, std::make_shared<SilentKeyring>());
        onceShown(*window, [shown = QPointer<QWidget>(window->window()), user = std::weak_ptr<app::UserWrapper>(session.user)] {
            if (!shown) return;
            app::logOutShowingProgress(shown, [user](std::function<void()> ended) {
                if (auto signingOut = user.lock()) signingOut->signOut([ended](const auto&) { ended(); });
            });
        });
        drawOnceTrue([shown = QPointer<QWidget>(window->window())] {
            return showsText(shown, app::KeyringLockedViewController::signOutFailureTitle()) && !app::logOutNotice();
        });
        return window;
    });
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

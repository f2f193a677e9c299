#include <QTimer>
#include <QVariantAnimation>
#include <QVBoxLayout>

#include <memory>

#include "app/services/settings.h"
#include "app/shell/cw_app_delegate.h"
#include "app/shell/screen_auto_launch_consent.h"
#include "app/shell/screen_keyring_locked.h"
#include "app/shell/screen_loading.h"
#include "app/shell/screen_main_window.h"
#include "app/shell/screen_switching.h"
#include "app/ui/controls/spinner.h"
#include "platform/defaults/user_defaults.h"
#include "tests/app/gallery/gallery.h"
#include "tests/app/shell/support/main_window_screens.h"

using namespace std::chrono_literals;

namespace gallery {

namespace {

// A window-sized holder of one controller's view; the controller lives as long as the holder.
std::unique_ptr<QWidget> hold(app::ui::ViewController* controller, QSize size = QSize(760, 520)) {
    auto holder = std::make_unique<QWidget>();
    holder->setFixedSize(size);
    auto* layout = new QVBoxLayout(holder.get());  // owned by the holder
    layout->setContentsMargins(0, 0, 0, 0);
    controller->setParent(holder.get());
    layout->addWidget(controller->view());
    controller->beginAppearance(true);
    controller->endAppearance();
    return holder;
}

// Holds the spinners of a screen at one point of their turn, so that each drawing of the screen
// is the same picture. Their animations start from a posted call, so this runs after it.
std::unique_ptr<QWidget> withSpinnersHeld(std::unique_ptr<QWidget> holder) {
    QTimer::singleShot(0, holder.get(), [root = holder.get()] {
        for (auto* spinner : root->findChildren<app::CWUndeterminedSpinner*>()) {
            for (auto* animation : spinner->findChildren<QVariantAnimation*>()) {
                animation->pause();
                animation->setCurrentTime(100);
            }
        }
    });
    return holder;
}

app::Settings& gallerySettings() {
    static platform::UserDefaults store(QStringLiteral("gallery.screens"));
    static app::Settings settings(store);
    return settings;
}

}  // namespace

void addScreens() {
    add(QStringLiteral("screen_loading"), QStringLiteral("loading"), [] {
        auto* loading = new app::CWLoadingViewController;  // owned by the holder
        loading->setLoadingMessage(app::CWMainTabViewController::loadingMessageText());
        return withSpinnersHeld(hold(loading));
    }, 150ms);
    add(QStringLiteral("screen_loading"), QStringLiteral("loading_data"),
        [] { return withSpinnersHeld(hold(new app::LoadingDataViewController)); }, 150ms);  // owned by the holder
    for (const auto& [state, code] : {std::pair{"locked", platform::KeychainError::Code::dismissed},
                                      std::pair{"unavailable", platform::KeychainError::Code::unavailable}}) {
        add(QStringLiteral("screen_keyring_locked"), QString::fromLatin1(state), [code = code] {
            auto* locked = new app::KeyringLockedViewController;  // owned by the holder
            locked->setError(code);
            return hold(locked);
        });
    }
    add(QStringLiteral("screen_auto_launch_consent"), QStringLiteral("shown"), [] {
        return hold(new app::AutoLaunchConsentViewController(gallerySettings(), {}));  // owned by the holder
    });
    add(QStringLiteral("alert"), QStringLiteral("background_question"), []() -> std::unique_ptr<QWidget> {
        return app::CWAppDelegate::backgroundQuestion().makePanel();
    });
    add(QStringLiteral("alert"), QStringLiteral("one_button"), []() -> std::unique_ptr<QWidget> {
        app::ui::Alert alert;
        alert.messageText = QStringLiteral("The security key was saved.");
        alert.informativeText = QStringLiteral("Keep the file somewhere only you can reach.");
        alert.icon = app::CWAppDelegate::backgroundQuestion().icon;
        return alert.makePanel();
    });
    // The switcher over stand-ins for the screens the application delegate registers.
    add(QStringLiteral("screen_main_window"), QStringLiteral("empty"), [] {
        const auto standIns = shell_testing::substituteMainWindowScreens();
        auto* tabs = new app::CWMainTabViewController;  // owned by the holder
        auto holder = hold(tabs, QSize(980, 640));
        tabs->setTransitionOptions(0);
        tabs->loadMainScreen();  // made at the first sign-in
        tabs->selectTabWithIdentifier(QString::fromLatin1(app::MainWindowStoryboard::main));
        return holder;
    });
    add(QStringLiteral("screen_main_window"), QStringLiteral("authorization_placeholder"), [] {
        const auto standIns = shell_testing::substituteMainWindowScreens();
        auto* tabs = new app::CWMainTabViewController;  // owned by the holder
        auto holder = hold(tabs, QSize(980, 640));
        tabs->loadScreen(QString::fromLatin1(app::MainWindowStoryboard::userAuthorization));  // made when first presented
        return holder;
    });
}

}  // namespace gallery

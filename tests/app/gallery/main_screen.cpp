#include <QApplication>
#include <QGridLayout>
#include <QMenu>
#include <QPointer>
#include <QVBoxLayout>

#include <memory>

#include "app/shell/privacy_state_provider.h"
#include "app/shell/screen_main.h"
#include "app/shell/screen_main_window.h"
#include "app/shell/status_item_menus.h"
#include "app/ui/controls/collapsible_text.h"
#include "app/ui/controls/hover_views.h"
#include "tests/app/gallery/gallery.h"
#include "tests/app/shell/support/main_state_fakes.h"

#include <QLabel>
#include <QPushButton>

using namespace std::chrono_literals;

namespace gallery {

namespace {

struct MainCase {
    const char* name;
    int vpn;
    bool antiTracking;
    unsigned breaches;  // more than 0: the made-up addresses, some of them compromised
    const char* banner;  // "", "install", "survey"
    bool offline;
    bool headerFocused = false;  // the privacy-status header as Tab leaves it
    bool explanation = false;    // the status's explanation, open as the pointer rests on the header
};

// Whether the network is reachable, as the main screen reads it; kept alive with the screen.
struct Reachability : QObject {
    platform::Observable<bool> value{true};
};

std::unique_ptr<app::ui::WindowController> mainScreen(const MainCase& c) {
    app::CWMainViewController* main = nullptr;
    Reachability* reachable = nullptr;
    auto window = mainWindow(app::MainWindowStoryboard::main, [&] {
        auto* network = new Reachability;  // owned by the screen below
        app::CWMainViewController::Environment environment = mainEnvironment(c.breaches > 0);
        environment.networkReachable = &network->value;
        auto made = std::make_unique<app::CWMainViewController>(std::move(environment));
        network->setParent(made.get());
        // The count beside the sidebar's first row is the pane's own: as many addresses as it
        // lists compromised.
        showPrivacyState(*made, Sidebar{c.vpn, c.antiTracking, c.breaches > 0 ? exposedDataSidebar().breaches : 0});
        main = made.get();
        reachable = network;
        return made;
    });
    if (c.explanation) {
        const QPointer<app::CWMainViewController> shown(main);
        openOnceShown(
            *window,
            [shown] {
                if (auto* header = shown ? qobject_cast<app::CWHoverBox*>(shown->statusHeader()) : nullptr) header->setHovered(true);
            },
            [shown] { return shown && shown->statusPopoverShown(); });
        return window;
    }
    onceShown(*window, [c, main, reachable] {
        if (QLatin1String(c.banner) == QLatin1String("install")) main->showInstallBrowserExtensionBanner();
        if (QLatin1String(c.banner) == QLatin1String("survey")) main->showNPSBanner();
        if (c.offline) reachable->value.set(false);
        if (c.headerFocused) {
            // The keyboard on the header as Tab leaves it: its window active, as a window the user
            // types in is.
            QWidget* header = main->statusHeader();
            QApplication::setActiveWindow(header->window());
            header->setFocus(Qt::TabFocusReason);
        }
    });
    return window;
}

std::unique_ptr<QWidget> trayMenu(unsigned tab, int screen, int vpn, bool antiTracking, unsigned breaches) {
    auto* state = new PrivacyInputs;  // owned by the menu below
    if (tab == app::CWMainTabMain) state->apply(Sidebar{vpn, antiTracking, breaches});
    app::StatusItemMenus::Actions actions;
    actions.checkForUpdates = [] {};
    auto* menus = new app::StatusItemMenus(std::move(actions), {}, true);  // owned by the menu below
    menus->setPrivacyStateProvider(state->provider);
    if (tab == app::CWMainTabMain) menus->setVpnAccessObject(state->container->vpn);
    menus->setCurrentTab(tab);
    menus->setCurrentScreen(screen);
    // The same actions in a menu of the gallery's own, which keeps the menus and the state alive.
    auto menu = std::make_unique<QMenu>();
    menu->addActions(menus->statusItemMenu()->actions());
    state->setParent(menu.get());
    menus->setParent(menu.get());
    menu->setFixedSize(menu->sizeHint());
    return menu;
}

}  // namespace

void addMainScreens() {
    const MainCase cases[] = {
        // Signed out, the program shows the log-in screen (authorization_log_in), never this one.
        {"protected", app::CWVPNStatusConnected, true, 0, "", false},
        {"potentially_exposed", app::CWVPNStatusDisconnected, true, 0, "install", false},
        {"needs_action", app::CWVPNStatusConnected, false, 1, "survey", false},
        {"offline", app::CWVPNStatusConnected, true, 0, "", true},
        {"status_header_focused", app::CWVPNStatusDisconnected, false, 0, "", false, true},
        // The explanation in each status, and with the sentence that leads into two features.
        {"explanation_protected", app::CWVPNStatusConnected, true, 0, "", false, false, true},
        {"explanation_potentially_exposed", app::CWVPNStatusDisconnected, true, 0, "", false, false, true},
        {"explanation_potentially_exposed_two_features", app::CWVPNStatusDisconnected, false, 0, "", false, false, true},
        {"explanation_needs_action", app::CWVPNStatusDisconnected, true, 1, "", false, false, true},
    };
    for (const MainCase& c : cases) {
        addWindow(QStringLiteral("main_screen"), QString::fromLatin1(c.name), [c] { return mainScreen(c); }, 50ms);
    }
    add(QStringLiteral("tray_menu"), QStringLiteral("signed_in_protected"),
        [] { return trayMenu(app::CWMainTabMain, 0, app::CWVPNStatusConnected, true, 0); });
    add(QStringLiteral("tray_menu"), QStringLiteral("signed_in_needs_action"),
        [] { return trayMenu(app::CWMainTabMain, 0, app::CWVPNStatusDisconnected, false, 1); });
    add(QStringLiteral("tray_menu"), QStringLiteral("signed_out"),
        [] { return trayMenu(app::CWMainTabUserAuthorization, 0, 0, false, 0); });
    add(QStringLiteral("tray_menu"), QStringLiteral("creating_password"),
        [] { return trayMenu(app::CWMainTabUserAuthorization, 5, 0, false, 0); });
    add(QStringLiteral("tray_icon"), QStringLiteral("all"), [] {
        auto box = std::make_unique<QWidget>();
        auto* grid = new QGridLayout(box.get());  // owned by the box
        int row = 0;
        for (const char* name : {"StatusItemSecuredNoIssues", "StatusItemSecuredWithIssues", "StatusItemUnsecuredNoIssues",
                                  "StatusItemUnsecuredWithIssues"}) {
            for (const bool dark : {false, true}) {
                const QString full = QString::fromLatin1(name) + (dark ? QStringLiteral("Dark") : QString());
                auto* tile = new QLabel(box.get());  // owned by the box
                tile->setAutoFillBackground(true);
                QPalette palette = tile->palette();
                palette.setColor(QPalette::Window, dark ? QColor(40, 42, 48) : QColor(236, 238, 242));
                tile->setPalette(palette);
                tile->setPixmap(app::StatusItemMenus::iconNamed(full).pixmap(22, 22));
                tile->setFixedSize(34, 30);
                tile->setAlignment(Qt::AlignCenter);
                grid->addWidget(tile, row, dark ? 2 : 0);
                grid->addWidget(new QLabel(full, box.get()), row, dark ? 3 : 1);  // owned by the box
            }
            ++row;
        }
        return box;
    });
    for (const bool expanded : {false, true}) {
        add(QStringLiteral("collapsible_text"), expanded ? QStringLiteral("expanded") : QStringLiteral("collapsed"), [expanded] {
            auto box = std::make_unique<QWidget>();
            box->setFixedWidth(420);
            auto* layout = new QVBoxLayout(box.get());  // owned by the box
            auto* button = new QPushButton(box.get());  // owned by the box
            button->setFlat(true);
            auto* text = new QLabel(QStringLiteral("Trackers follow you from site to site to build a profile of what you "
                                                   "read and buy. Anti-Tracker blocks them in your browser."),
                                    box.get());  // owned by the box
            text->setWordWrap(true);
            layout->addWidget(button, 0, Qt::AlignLeft);
            layout->addWidget(text);
            auto* handler = new app::CWCollapsableStateHandler(button, text, 57.6, [](const app::StatisticEvent&) {},
                                                               box.get());  // owned by the box
            if (expanded) handler->learnMoreButtonClicked();
            return box;
        }, 250ms);
    }
}

}  // namespace gallery

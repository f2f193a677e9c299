/*
 * Builds the status item's three menus once and keeps their texts, visibility and icon in step
 * with the application's state. The setters store one piece of that state each, such as the tab,
 * the screen, the VPN object or the network, and then call refresh(), which works everything out
 * again from the stored values. The titles and icon name come from small functions without side
 * effects, so the order in which the setters are called does not matter. Menu choices run the
 * callbacks in actions_, and many also send a statistic event.
 */
#include "app/shell/status_item_menus.h"

#include <QAction>
#include <QIcon>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>

#include "app/services/app_notifications.h"
#include "app/services/product_info.h"
#include "app/services/statistics/statistic.h"
#include "app/shell/application_notices.h"
#include "app/shell/screen_switching.h"
#include "app/ui/controls/images.h"
#include "app/ui/status_item.h"
#include "platform/dispatch/thread_check.h"
#include "platform/qt/observe.h"
#include "platform/qt/run_on.h"

namespace app {

namespace {

// The sign-up's create-password screen of the authorization flow.
constexpr int kCreateMasterPasswordScreen = 5;

// The object name is the key by which refresh() finds the item again, so a name changed here must
// be changed there too. The title may be empty when refresh() fills it in.
QAction* addItem(QMenu* menu, const QString& title, const char* name) {
    QAction* action = menu->addAction(title);
    action->setObjectName(QString::fromLatin1(name));
    return action;
}

}  // namespace

StatusItemMenus::StatusItemMenus(Actions actions, EventSender events, bool chromeInstalled, QObject* parent)
    : QObject(parent), actions_(std::move(actions)), events_(std::move(events)), chromeInstalled_(chromeInstalled) {
    // The menus for a signed-in user, for logging in, and for a sign-up that can only be left by
    // logging out. They must exist before refresh() gives their items texts and states.
    authorized_.reset(buildMenu(true, false));
    logIn_.reset(buildMenu(false, false));
    logOut_.reset(buildMenu(false, true));
    refresh();
}

StatusItemMenus::~StatusItemMenus() = default;

// authorized adds the secure connection and browser extension items. Log Out appears when either
// flag is set and Log In when neither is, so a menu has exactly one of the two.
QMenu* StatusItemMenus::buildMenu(bool authorized, bool logOut) {
    auto* menu = new QMenu;  // owned by this object through its unique_ptr
    const QString product = CWProductInfo::productName();
    // Both helpers accept an empty function, so a missing callback or event sender makes the item
    // do nothing instead of throwing. The slots copy them, because these locals are gone by the
    // time an item is triggered.
    auto send = [this](const StatisticEvent& event) {
        if (events_) events_(event, {});
    };
    auto run = [](const std::function<void()>& f) {
        if (f) f();
    };
    QAction* status = addItem(menu, QString(), "applicationStatus");
    status->setEnabled(false);
    menu->addSeparator();
    if (authorized) {
        addItem(menu, QString(), "secureConnectionStatus")->setEnabled(false);
        connect(addItem(menu, QString(), "secureConnectionAction"), &QAction::triggered, this, &StatusItemMenus::secureConnectionAction);
        menu->addSeparator();
    }
    connect(addItem(menu, tr("&Open %1").arg(product), "openApp"), &QAction::triggered, this, [this, send, run] {
        run(actions_.showMainWindow);
        send(Statistic::statusItemOpenAppSelected());
    });
    connect(addItem(menu, tr("&Preferences\u2026"), "preferences"), &QAction::triggered, this, [this, send, run] {
        run(actions_.showPreferences);
        send(Statistic::statusItemPreferencesSelected());
    });
    if (authorized) {
        menu->addSeparator();
        connect(addItem(menu, tr("Install &Browser Extension\u2026"), "installBrowserExtension"), &QAction::triggered, this,
                [this, run] { run(actions_.installBrowserExtension); });
        connect(addItem(menu, tr("    Google &Chrome"), "installChromeExtension"), &QAction::triggered, this,
                [this, run] { run(actions_.installChromeExtension); });
    }
    menu->addSeparator()->setObjectName(QStringLiteral("checkForUpdatesSeparator"));
    connect(addItem(menu, tr("Check for &Updates\u2026"), "checkForUpdates"), &QAction::triggered, this,
            [this, run] { run(actions_.checkForUpdates); });
    if (authorized || logOut) {
        connect(addItem(menu, tr("&Log Out"), "logOut"), &QAction::triggered, this, [this, send, run] {
            run(actions_.logOut);
            // The window is brought up after logging out, wherever the user was when choosing the
            // item.
            run(actions_.showMainWindow);
            send(Statistic::statusItemLogoutSelected());
        });
    } else {
        connect(addItem(menu, tr("Log &In"), "logIn"), &QAction::triggered, this, [this, send, run] {
            run(actions_.logIn);
            send(Statistic::statusItemLoginSelected());
        });
    }
    menu->addSeparator();
    connect(addItem(menu, tr("&Quit %1").arg(product), "quit"), &QAction::triggered, this, [this, run] { run(actions_.quit); });
    connect(menu, &QMenu::aboutToShow, this, [this, menu] {
        // Only the menu that the current tab and screen call for is reported.
        if (menu == statusItemMenu() && events_) events_(Statistic::statusItemMenuShow(), {});
    });
    connect(menu, &QMenu::aboutToHide, this, [this, menu] {
        if (menu == statusItemMenu() && events_) events_(Statistic::statusItemMenuClose(), {});
    });
    return menu;
}

// The item must not be null. Its panel colour is read once here, because the signal only tells of
// later changes; the refresh then gives the item its first icons, tooltip and menu.
void StatusItemMenus::attach(ui::StatusItem* item) {
    QUILLON_ASSERT_MAIN_THREAD();
    item_ = item;
    connect(item, &ui::StatusItem::darkPanelChanged, this, &StatusItemMenus::setDarkPanel);
    darkPanel_ = item->darkPanel();
    refresh();
}

void StatusItemMenus::setCurrentTab(unsigned tab) {
    currentTab_ = tab;
    refresh();
}

void StatusItemMenus::setCurrentScreen(int screen) {
    currentScreen_ = screen;
    refresh();
}

void StatusItemMenus::setPrivacyStateProvider(std::shared_ptr<CWPrivacyStateProviderProtocol> provider) {
    // The old observation is dropped before the provider is replaced. A null provider leaves none
    // behind, and refresh() falls back to the signed-out title.
    providerObservation_.reset();
    provider_ = std::move(provider);
    if (provider_) providerObservation_ = provider_->observeChanges(platform::callbackOn(this, [this] { refresh(); }));
    refresh();
}

void StatusItemMenus::setVpnAccessObject(std::shared_ptr<CWVPNAccess> vpn) {
    // Ends the observation of the former object before vpn_ lets go of it. The pointer is cleared
    // because no new observation is made for null, and the next call would otherwise delete the
    // old one twice.
    delete vpnObservation_;
    vpnObservation_ = nullptr;
    vpn_ = std::move(vpn);
    if (vpn_) vpnObservation_ = platform::observe(this, vpn_->connectionStatus(), [this](const int&, const int&) { refresh(); });
    refresh();
}

void StatusItemMenus::setSheetPresent(bool present) {
    sheetPresent_ = present;
    refresh();
}

void StatusItemMenus::setNetworkReachable(bool reachable) {
    networkReachable_ = reachable;
    refresh();
}

void StatusItemMenus::setDarkPanel(bool dark) {
    darkPanel_ = dark;
    refresh();
}

// Before sign-in the screen decides as well: on the loading tab, screen 5 gives the log-out menu
// and any other screen the log-in menu. On the main and consent tabs the screen is ignored. An
// unknown tab gives null, which refresh() passes on as no menu.
QMenu* StatusItemMenus::statusItemMenu() const {
    switch (currentTab_) {
    case CWMainTabUserAuthorization:
    case CWMainTabOnboarding:
    case CWMainTabLoading:
    case CWMainTabLoadingData: return currentScreen_ == kCreateMasterPasswordScreen ? logOut_.get() : logIn_.get();
    case CWMainTabMain:
    case CWMainTabAutoLaunchConsent: return authorized_.get();
    default: return nullptr;
    }
}

// The name is put together from three parts that iconNamed() reads back. Connected, with issues,
// on a dark panel gives StatusItemSecuredWithIssuesDark; with neither provider nor VPN object on a
// light panel it is StatusItemUnsecuredNoIssues.
QString StatusItemMenus::statusItemIconName() const {
    const bool issues = provider_ && provider_->issuesPresent();
    const bool secured = vpn_ && vpn_->isConnected();
    QString name = QStringLiteral("StatusItem") + (secured ? QStringLiteral("Secured") : QStringLiteral("Unsecured")) +
                   (issues ? QStringLiteral("WithIssues") : QStringLiteral("NoIssues"));
    if (darkPanel_) name += QStringLiteral("Dark");
    return name;
}

QString StatusItemMenus::applicationStatusTitle() const {
    // Signed out there is no provider: nothing is switched on and there are no issues.
    const unsigned status = provider_ ? provider_->status() : unsigned(CWPrivacyStatusVulnerable);
    switch (status) {
    case CWPrivacyStatusUnprotected: return QStringLiteral("Quillon: Needs Action");
    case CWPrivacyStatusVulnerable: return QStringLiteral("Quillon: Potentially Exposed");
    case CWPrivacyStatusProtected: return QStringLiteral("Quillon: Protected");
    // An unknown status gives an empty title: refresh() then hides the row and uses the product
    // name as the tooltip.
    default: return {};
    }
}

// Statuses other than connected and connecting read as Disconnected, as does a missing VPN object.
QString StatusItemMenus::secureConnectionStatusMenuItemTitle() const {
    const int status = vpn_ ? vpn_->connectionStatus().get() : int(CWVPNStatusDisconnected);
    QString state = QStringLiteral("Disconnected");
    if (status == CWVPNStatusConnected) {
        state = QStringLiteral("Connected");
    } else if (status == CWVPNStatusConnecting) {
        state = QStringLiteral("Connecting");
    }
    return QStringLiteral("Secure Connection: ") + state;
}

QString StatusItemMenus::secureConnectionActionMenuItemTitle() const {
    return vpn_ && vpn_->isConnected() ? tr("&Disable Secure Connection") : tr("&Enable Secure Connection");
}

// While connecting, neither Enable nor Disable fits, so the item is hidden until the status
// changes.
bool StatusItemMenus::secureConnectionActionMenuItemHidden() const {
    return vpn_ && vpn_->connectionStatus().get() == CWVPNStatusConnecting;
}

// Applies to Enable and Disable alike.
bool StatusItemMenus::secureConnectionActionMenuItemEnabled() const { return !sheetPresent_ && networkReachable_; }

// Draws the icon from the words in its name, so these tests must match what statusItemIconName()
// writes. The prefix test is safe against the other state, since StatusItemUnsecured does not
// begin with StatusItemSecured. Dark means made for a dark panel and so drawn in light ink.
QIcon StatusItemMenus::iconNamed(const QString& name) {
    const bool dark = name.endsWith(QLatin1String("Dark"));
    const bool secured = name.startsWith(QLatin1String("StatusItemSecured"));
    const bool issues = name.contains(QLatin1String("WithIssues"));
    const QColor ink = dark ? QColor(236, 238, 242) : QColor(32, 36, 44);
    QPixmap pixmap(44, 44);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    const QPainterPath shield = statusItemShieldOutline();
    p.setPen(QPen(ink, 3.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(secured ? QBrush(ink) : QBrush(Qt::NoBrush));
    p.drawPath(shield);
    // A secured shield carries its check cut out of the fill.
    p.setPen(QPen(secured ? (dark ? QColor(32, 36, 44) : QColor(255, 255, 255)) : ink, 3.5, Qt::SolidLine, Qt::RoundCap,
                  Qt::RoundJoin));
    p.drawPolyline(QPolygonF({QPointF(15, 22), QPointF(20, 27), QPointF(29, 17)}));
    if (issues) {
        p.setPen(QPen(dark ? QColor(32, 36, 44) : QColor(255, 255, 255), 2));
        p.setBrush(QColor(226, 62, 62));
        // The badge just fits the 44 by 44 pixmap: radius 8 plus half of the 2 wide pen is 9, so
        // around (35, 9) it reaches x = 44 and y = 0. A larger badge or rim would be cut off.
        p.drawEllipse(QPointF(35, 9), 8, 8);
    }
    return QIcon(pixmap);
}

// Disconnects when connected; otherwise connects if the consent is given, or opens the pane that
// asks for it. The event sent follows the choice made in the menu, not its result.
void StatusItemMenus::secureConnectionAction() {
    QUILLON_ASSERT_MAIN_THREAD();
    if (vpn_ && vpn_->isConnected()) {
        if (actions_.stopVPNService) actions_.stopVPNService();
        if (events_) events_(Statistic::statusItemDisableVPNSelected(), {});
        return;
    }
    // A missing vpnConsentGranted callback counts as no consent, so the connection is not started
    // directly.
    if (actions_.vpnConsentGranted && actions_.vpnConsentGranted()) {
        if (vpn_) vpn_->startUserSession();
    } else if (actions_.selectSecureConnection) {
        // The Secure Connection pane asks for the consent first.
        actions_.selectSecureConnection([](bool selected) {
            // Posted only once the pane was really selected.
            if (selected) notices::post(AppNotifications::startVPNWithUsersConsent);
        });
    }
    if (events_) events_(Statistic::statusItemEnableVPNSelected(), {});
}

// Brings all three menus up to date, not just the one in use, so switching between them later
// shows no old texts. It changes only items whose names it knows.
void StatusItemMenus::refresh() {
    const QString title = applicationStatusTitle();
    for (QMenu* menu : {authorized_.get(), logIn_.get(), logOut_.get()}) {
        if (!menu) continue;
        for (QAction* action : menu->actions()) {
            const QString name = action->objectName();
            if (name == QLatin1String("applicationStatus")) {
                action->setText(title);
                action->setVisible(!title.isEmpty());
            } else if (name == QLatin1String("secureConnectionStatus")) {
                action->setText(secureConnectionStatusMenuItemTitle());
            } else if (name == QLatin1String("secureConnectionAction")) {
                action->setText(secureConnectionActionMenuItemTitle());
                action->setVisible(!secureConnectionActionMenuItemHidden());
                action->setEnabled(secureConnectionActionMenuItemEnabled());
            } else if (name == QLatin1String("logOut")) {
                action->setEnabled(logoutMenuItemEnabled());
            } else if (name == QLatin1String("installChromeExtension")) {
                action->setVisible(chromeInstalled_);
            } else if (name == QLatin1String("checkForUpdates") || name == QLatin1String("checkForUpdatesSeparator")) {
                // Without a handler the item and its separator are hidden together, so no stray
                // line is left in the menu.
                action->setVisible(bool(actions_.checkForUpdates));
            }
        }
    }
    // The constructor refreshes before attach() has been called, when there are menus but no item
    // to show them.
    if (item_) {
        const QString name = statusItemIconName();
        // Cuts the four letters of Dark, so StatusItemSecuredNoIssuesDark becomes
        // StatusItemSecuredNoIssues. The item needs both variants whichever panel is present, and
        // appending Dark to a name that already had it would ask for the wrong base.
        const QString base = name.endsWith(QLatin1String("Dark")) ? name.chopped(4) : name;
        item_->setIcons(iconNamed(base), iconNamed(base + QStringLiteral("Dark")));
        item_->setToolTip(title.isEmpty() ? CWProductInfo::productName() : title);
        // refresh() runs on every small change, so the menu is set and menuChanged sent only when
        // a different one is due.
        if (item_->menu() != statusItemMenu()) {
            item_->setMenu(statusItemMenu());
            emit menuChanged(statusItemMenu());
        }
    }
}

}  // namespace app

#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>

#include "app/services/service_access_objects.h"
#include "app/shell/screen_events.h"

class QAction;
class QIcon;
class QMenu;

namespace app {

namespace ui {
class StatusItem;
}

// The status item's three menus and everything they show, derived from where the main window
// stands (its whole-window screen and the authorization flow's screen), the privacy status, the
// secure connection, whether a sheet is attached and whether the network works:
// - signed out (authorization, onboarding, loading, loading data): the log-in menu, or the
//   log-out menu while the sign-up's create-password screen is up;
// - the main screen and the auto-launch consent screen: the signed-in menu;
// the icon "StatusItem{Secured|Unsecured}{WithIssues|NoIssues}", with "Dark" appended on a dark
// panel, and the title "Quillon: Protected" and so on. "Quit Quillon" is the last item of every
// menu. Main thread only.
class StatusItemMenus final : public QObject {
    Q_OBJECT

public:
    // What the items do; an empty one does nothing.
    struct Actions {
        std::function<void()> showMainWindow;  // also activates the application
        std::function<void()> showPreferences;
        std::function<void()> logOut;
        std::function<void()> logIn;
        std::function<void()> installChromeExtension;
        // Opens the extension's installation (the preferences' Extension tab).
        std::function<void()> installBrowserExtension;
        std::function<void()> checkForUpdates;
        std::function<void()> quit;
        // Stops the secure connection of the signed-in user.
        std::function<void()> stopVPNService;
        // Opens the Secure Connection pane; the completion tells whether it did.
        std::function<void(std::function<void(bool selected)> completion)> selectSecureConnection;
        std::function<bool()> vpnConsentGranted;
    };

    StatusItemMenus(Actions actions, EventSender events, bool chromeInstalled, QObject* parent = nullptr);
    ~StatusItemMenus() override;

    // Inputs.
    void setCurrentTab(unsigned tab);
    void setCurrentScreen(int screen);
    void setPrivacyStateProvider(std::shared_ptr<CWPrivacyStateProviderProtocol> provider);
    void setVpnAccessObject(std::shared_ptr<CWVPNAccess> vpn);
    void setSheetPresent(bool present);
    void setNetworkReachable(bool reachable);
    void setDarkPanel(bool dark);

    // Shows the menu and icon on item and follows its panel and its menu's opening and closing.
    void attach(ui::StatusItem* item);

    // Derived state.
    QMenu* statusItemMenu() const;
    QString statusItemIconName() const;
    QString applicationStatusTitle() const;
    QString secureConnectionStatusMenuItemTitle() const;
    QString secureConnectionActionMenuItemTitle() const;
    bool secureConnectionActionMenuItemHidden() const;
    bool secureConnectionActionMenuItemEnabled() const;
    bool logoutMenuItemEnabled() const { return !sheetPresent_; }

    QMenu* authorizedMenu() const { return authorized_.get(); }
    QMenu* logInMenu() const { return logIn_.get(); }
    QMenu* logOutMenu() const { return logOut_.get(); }

    // The tray picture of a name above.
    static QIcon iconNamed(const QString& name);

    // The secure-connection item's action.
    void secureConnectionAction();

signals:
    void menuChanged(QMenu* menu);

private:
    QMenu* buildMenu(bool authorized, bool logOut);
    void refresh();
    void vpnStatusChanged();

    const Actions actions_;
    const EventSender events_;
    const bool chromeInstalled_;
    std::unique_ptr<QMenu> authorized_;
    std::unique_ptr<QMenu> logIn_;
    std::unique_ptr<QMenu> logOut_;
    QPointer<ui::StatusItem> item_;
    unsigned currentTab_ = 0;
    int currentScreen_ = 0;
    bool sheetPresent_ = false;
    bool networkReachable_ = true;
    bool darkPanel_ = false;
    std::shared_ptr<CWPrivacyStateProviderProtocol> provider_;
    platform::ObservationToken providerObservation_;
    std::shared_ptr<CWVPNAccess> vpn_;
    QObject* vpnObservation_ = nullptr;
};

}  // namespace app

// The Secure Connection pane in its five states, its error view and the consent sheet.

#include <memory>

#include "app/secure_connection/secure_connection_texts.h"
#include "app/secure_connection/vpn_info_view_controller.h"
#include "app/shell/screen_main.h"
#include "tests/app/gallery/gallery.h"
#include "tests/app/secure_connection/fake_vpn_access.h"

namespace gallery {

namespace {

using namespace app;

constexpr auto kSettle = std::chrono::milliseconds(400);

// The pane in the main window with the VPN in status.
std::unique_ptr<ui::WindowController> paneIn(int status, CWVPNInfoViewController** made = nullptr) {
    CWVPNInfoViewController::Environment environment;
    environment.sendEvent = [](const StatisticEvent&) {};
    auto* pane = new CWVPNInfoViewController(environment);  // owned by the main screen
    pane->setRepresentedObject(new app_testing::FakeVpnAccess(status, pane));  // owned by the pane
    if (made) *made = pane;
    gallery::Sidebar sidebar;
    sidebar.vpn = status;
    return mainWindowWithPane(FeatureTab::vpn, pane, sidebar);
}

// A sheet over the disconnected pane, as the pane presents it.
WindowFactory sheetState(std::function<ui::ViewController*()> sheet) {
    return [sheet]() -> std::unique_ptr<ui::WindowController> {
        CWVPNInfoViewController* pane = nullptr;
        auto window = paneIn(0, &pane);
        sheetOnceShown(*window, pane, sheet());
        return window;
    };
}

WindowFactory errorState(std::optional<ConnectionError> error) {
    return sheetState([error] {
        auto* view = new CWVPNErrorViewController;  // owned by the pane once presented
        view->setError(error);
        return view;
    });
}

}  // namespace

void addSecureConnectionScreens() {
    // Disconnecting draws as connecting does (the pane is busy either way), so it has no picture of its own.
    const std::pair<int, const char*> states[] = {{CWVPNStatusDisconnected, "0-disconnected"},
                                                  {CWVPNStatusReconnecting, "2-reconnecting"},
                                                  {CWVPNStatusConnecting, "3-connecting"},
                                                  {CWVPNStatusConnected, "4-connected"}};
    for (const auto& [status, name] : states) {
        addWindow(QStringLiteral("secure_connection_pane"), QString::fromLatin1(name), [status = status] { return paneIn(status); }, kSettle);
    }
    addWindow(QStringLiteral("secure_connection_error"), QStringLiteral("default-reasons"), errorState(std::nullopt), kSettle);
    addWindow(QStringLiteral("secure_connection_error"), QStringLiteral("network-manager-missing"),
              errorState(ConnectionError{SecureConnectionTexts::vpnErrorDomain(), 0,
                                         QStringLiteral("NetworkManager is not running on this computer, and the secure connection needs "
                                                        "it. Install and start NetworkManager with its strongSwan plugin "
                                                        "(network-manager-strongswan).")}),
              kSettle);
    addWindow(QStringLiteral("secure_connection_error"), QStringLiteral("code-1"), errorState(SecureConnectionTexts::couldNotRetrieveServer()),
              kSettle);
    addWindow(QStringLiteral("secure_connection_consent"), QStringLiteral("sheet"),
              sheetState([] { return new SecureConnectionConsentViewController; }), kSettle);  // owned by the pane once presented
}

}  // namespace gallery

// The Secure Connection pane in its five states, its error view and the consent sheet.
#include <QTimer>
#include <QVBoxLayout>

#include <memory>

#include "app/secure_connection/secure_connection_texts.h"
#include "app/secure_connection/vpn_info_view_controller.h"
#include "app/shell/screen_main_window.h"
#include "tests/app/gallery/gallery.h"
#include "tests/app/secure_connection/fake_vpn_access.h"

namespace gallery {

namespace {

using namespace app;

constexpr auto kSettle = std::chrono::milliseconds(400);

// A holder owning the controller (a QObject child) and showing its view.
template <typename Controller>
std::unique_ptr<QWidget> holding(Controller* controller, QWidget* holder) {
    auto* layout = new QVBoxLayout(holder);  // owned by the holder
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(controller->view());
    return std::unique_ptr<QWidget>(holder);
}

Factory paneState(int status, QSize size = QSize(640, 440)) {
    return [status, size]() -> std::unique_ptr<QWidget> {
        auto* holder = new QWidget;  // handed to the gallery below
        holder->setFixedSize(size);
        auto* access = new app_testing::FakeVpnAccess(status, holder);  // owned by the holder
        CWVPNInfoViewController::Environment environment;
        environment.sendEvent = [](const StatisticEvent&) {};
        auto* pane = new CWVPNInfoViewController(environment, holder);  // a QObject child of the holder
        pane->setRepresentedObject(access);
        return holding(pane, holder);
    };
}

Factory errorState(std::optional<ConnectionError> error) {
    return [error]() -> std::unique_ptr<QWidget> {
        auto* holder = new QWidget;  // handed to the gallery below
        holder->setFixedWidth(480);
        auto* view = new CWVPNErrorViewController(holder);  // a QObject child of the holder
        view->setError(error);
        return holding(view, holder);
    };
}

}  // namespace

void addSecureConnectionScreens() {
    const char* names[] = {"0-disconnected", "1-disconnecting", "2-reconnecting", "3-connecting", "4-connected"};
    for (int status = 0; status <= 4; ++status) {
        add(QStringLiteral("secure_connection_pane"), QString::fromLatin1(names[status]), paneState(status), kSettle);
    }
    add(QStringLiteral("secure_connection_pane"), QStringLiteral("minimum_window"), paneState(4, app::mainWindowMinimumPaneSize()), kSettle);
    add(QStringLiteral("secure_connection_error"), QStringLiteral("default-reasons"), errorState(std::nullopt));
    add(QStringLiteral("secure_connection_error"), QStringLiteral("network-manager-missing"),
        errorState(ConnectionError{SecureConnectionTexts::vpnErrorDomain(), 0,
                                   QStringLiteral("NetworkManager is not running on this computer, and the secure connection needs "
                                                  "it. Install and start NetworkManager with its strongSwan plugin "
                                                  "(network-manager-strongswan).")}));
    add(QStringLiteral("secure_connection_error"), QStringLiteral("code-1"), errorState(SecureConnectionTexts::couldNotRetrieveServer()));
    add(QStringLiteral("secure_connection_consent"), QStringLiteral("sheet"), []() -> std::unique_ptr<QWidget> {
        auto* holder = new QWidget;  // handed to the gallery below
        holder->setFixedWidth(480);
        return holding(new SecureConnectionConsentViewController(holder), holder);
    });
}

}  // namespace gallery

// The application delegate run with its real parts against the stand-in: the environment that
// the tests doing so share.
#pragma once

#include <QDBusConnection>
#include <QHostAddress>
#include <QTcpServer>

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "app/authorization/authorization_tab_item_view_controller.h"
#include "app/authorization/authorization_tab_view_controller.h"
#include "app/secure_connection/secure_connection_service.h"
#include "app/services/statistics/ovrel_support.h"
#include "app/services/user_wrapper.h"
#include "app/shell/cw_app_delegate.h"
#include "app/shell/screen_switching.h"
#include "app/shell/secure_connection_link.h"
#include "app/ui/application.h"
#include "platform/defaults/user_defaults.h"
#include "platform/vpn/vpn_manager.h"
#include "tests/app/support/scoped_settings.h"
#include "tests/support/standin_user.h"

namespace app_testing {

// Ports of the test's own for the extension server and the onboarding's listener: free when
// asked (all held at once, so they differ), so that the test neither needs the program's ports,
// which a running program holds, nor offers its server to the extensions of the machine.
inline std::vector<std::uint16_t> testExtensionPorts(int count = 3) {
    std::vector<std::unique_ptr<QTcpServer>> probes;
    std::vector<std::uint16_t> ports;
    for (int i = 0; i < count; ++i) {
        probes.push_back(std::make_unique<QTcpServer>());
        if (probes.back()->listen(QHostAddress::LocalHost, 0)) ports.push_back(probes.back()->serverPort());
    }
    return ports;
}

// The test's settings, group defaults and statistics, no statistics events sent, users made on
// the stand-in's pool, an autostart folder in the test's home and extension ports of the test's
// own. The authorization screens' environment and the secure connection are the caller's to add.
inline app::CWAppDelegate::Environment standinDelegateEnvironment(app::ui::Application& application, ScopedSettings& scoped,
                                                                  platform::UserDefaults& group, app::OvrelSupport& statistic,
                                                                  core_testing::StandinUser& user) {
    app::CWAppDelegate::Environment environment;
    environment.application = &application;
    environment.settings = &scoped.settings();
    environment.groupDefaults = &group;
    environment.events = [](const app::StatisticEvent&, const QVariantMap&) {};
    environment.statistic = &statistic;
    environment.makeUser = [&user] { return app::UserWrapper::create(user.makeAuthenticationManager()); };
    environment.autostartFolder = scoped.home() + QStringLiteral("/autostart");
    environment.extensionPorts = testExtensionPorts();
    return environment;
}

// The sentences the log-in screen shows on its lines; none while another screen is shown.
inline QStringList logInLines(app::CWAppDelegate& delegate) {
    auto* tabs = delegate.mainWindowController().mainTabViewController();
    auto* flow = tabs->loadScreenAs<app::AuthorizationTabViewController>(app::MainWindowStoryboard::userAuthorization);
    if (!flow || tabs->currentTab() != app::CWMainTabUserAuthorization) return {};
    QStringList shown;
    for (const auto* line : flow->screen(app::AuthorizationFlowScreen::logIn)->view()->findChildren<app::AuthorizationErrorLine*>()) {
        if (line->targetHeight() > 0) shown << line->text();
    }
    return shown;
}

// The secure connection as the program has it: NetworkManager asked on the session bus (absent
// unless the test starts its mock), the server list read from the stand-in, the profile's identity
// kept in settings.
inline std::shared_ptr<app::SecureConnectionLink> standinSecureConnection(core_testing::StandinUser& user,
                                                                          platform::UserDefaults& settings) {
    app::SecureConnectionService::Environment vpnEnvironment;
    vpnEnvironment.sendEvent = [](const app::StatisticEvent&, const QVariantMap&) {};
    return std::make_shared<app::SecureConnectionLink>(std::make_unique<app::SecureConnectionService>(
        std::make_unique<app::ConnectionProvider>(platform::makeNetworkManagerVpn(QDBusConnection::sessionBus(), settings)),
        std::make_unique<app::ServersProvider>(
            std::make_unique<app::TrevixEndpointCommunication>(user.standin.url("/serverlist/v2/"))),
        std::move(vpnEnvironment)));
}

}  // namespace app_testing

#pragma once

#include <QPointer>

#include <functional>
#include <memory>
#include <utility>

#include "app/secure_connection/vpn_info_view_controller.h"
#include "app/services/service_access_objects.h"
#include "app/ui/pane_maker.h"

namespace app {

// The main screen's Secure Connection pane. It works through an access object that makeAccess
// makes for each pane (a SecureConnectionAccess with setVpnAccessObject(), owned by the pane it is
// given); the signed-in user's VPN access object (none at sign-out) goes to that object, through
// which the pane starts and stops the connection.
template <class Access>
ui::PaneMaker<std::shared_ptr<CWVPNAccess>, CWVPNInfoViewController> makeSecureConnectionPaneMaker(
    CWVPNInfoViewController::Environment environment, std::function<Access*(QObject* pane)> makeAccess) {
    using Made = ui::MadePane<std::shared_ptr<CWVPNAccess>, CWVPNInfoViewController>;
    return ui::PaneMaker<std::shared_ptr<CWVPNAccess>, CWVPNInfoViewController>(
        [environment = std::move(environment), makeAccess = std::move(makeAccess)] {
            Made made;
            auto* pane = new CWVPNInfoViewController(environment);
            const QPointer<Access> access = makeAccess(pane);
            pane->setRepresentedObject(access);
            made.pane = pane;
            made.handle = pane;
            made.setUser = [access](const std::shared_ptr<CWVPNAccess>& vpn) {
                if (access) access->setVpnAccessObject(vpn);
            };
            return made;
        });
}

}  // namespace app

/*
 * Access objects whose state a test sets by hand, and a sender that turns statistic events into
 * lines of text. The container hands out the same VPN and anti-tracking fakes on each call, so a
 * test can change an observable through the container's public fields and readers of that object
 * see it. The user and card-masking objects are null here, so code given this container must cope
 * without them.
 */
#pragma once
// Small fakes of the per-user inputs the main screen, the status item and the privacy status read.

#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <memory>
#include <optional>

#include "app/services/service_access_objects.h"
#include "app/services/view_models.h"
#include "app/shell/screen_events.h"
#include "app/shell/user_session_collaborators.h"

namespace main_testing {

// Every event sent, as "name" or "name {key: value}".
struct EventLog {
    QStringList sent;
    app::EventSender sender() {
        // The sender holds a bare pointer to this log, so the log must stay in place and outlive
        // each copy of the sender.
        return [this](const app::StatisticEvent& event, const QVariantMap& payload) {
            QString line = event.name();
            // QVariantMap iterates in key order, so the line does not depend on insertion order.
            // Each pair gets its own braces: b=2 and a=1 give "name {a: 1} {b: 2}".
            for (auto it = payload.begin(); it != payload.end(); ++it) {
                line += QStringLiteral(" {%1: %2}").arg(it.key(), it.value().toString());
            }
            sent << line;
        };
    }
};

class FakeVpn final : public app::CWVPNAccess {
public:
    // Starting and stopping only count; the status stays as it is until the test sets it.
    void startUserSession() override { ++starts; }
    void stopUserSession() override { ++stops; }
    void setDelegate(std::weak_ptr<app::CWVPNAccessDelegate> d) override { delegate = std::move(d); }
    std::optional<QString> error() const override { return std::nullopt; }
    platform::Observable<int>& connectionStatus() override { return status; }
    platform::Observable<int> status{app::CWVPNStatusDisconnected};
    std::weak_ptr<app::CWVPNAccessDelegate> delegate;
    int starts = 0;
    int stops = 0;
};

class FakeAntiTracking final : public app::CWAntiTrackingStateAccess {
public:
    platform::Observable<bool>& antiTrackingEnabled() override { return enabled; }
    platform::Observable<bool> enabled{false};
};

class FakeDarkWeb final : public app::DarkWebViewModel {
public:
    void setup() override {}
    void scan(const QString&, bool, bool) override {}
};

class Container final : public app::session::AccessObjectsContainer {
public:
    std::shared_ptr<app::session::AccessObject> userAccessObject() const override { return nullptr; }
    std::shared_ptr<app::session::VpnAccessObject> vpnAccessObject() const override { return vpn; }
    std::shared_ptr<app::CWCardMaskingAccessObject> cardMaskingAccessObject() const override { return nullptr; }
    std::shared_ptr<app::CWAntiTrackingStateAccess> antiTrackingAccessObject() const override { return antiTracking; }
    // The same object as the plain anti-tracking one, so both getters reflect one enabled flag.
    std::shared_ptr<app::session::AccessObject> antiTrackingBrowserAccessObject() const override { return antiTracking; }
    const std::shared_ptr<FakeVpn> vpn = std::make_shared<FakeVpn>();
    const std::shared_ptr<FakeAntiTracking> antiTracking = std::make_shared<FakeAntiTracking>();
};

}  // namespace main_testing

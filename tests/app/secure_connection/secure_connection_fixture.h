#pragma once

#include <QDBusConnection>
#include <QMetaObject>
#include <QUuid>

#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "app/secure_connection/secure_connection_service.h"
#include "app/shell/secure_connection_link.h"
#include "app/services/statistics/statistic_event.h"
#include "platform/http/scripted_transport.h"
#include "platform/notifications/notification_center.h"
#include "platform/vpn/vpn_manager.h"
#include "tests/support/network_manager_mock.h"
#include "tests/support/qt_wait.h"

namespace app_testing {

// The system's VPN service as a script: records saves, starts and stops, completes each call
// later on the main thread with the error the test set, and reports the statuses the test sends.
class ScriptedVpnManager final : public platform::VpnManager {
public:
    struct Start {
        QString username;
        QString password;
    };
    // Starts wait for a stop instead of completing on their own.
    bool holdStarts = false;
    bool configured = false;
    platform::VpnStatus current = platform::VpnStatus::invalid;
    std::optional<platform::VpnError> saveError;
    std::optional<platform::VpnError> startError;
    std::vector<platform::VpnConfiguration> saves;
    std::vector<Start> starts;
    int stops = 0;
    int loads = 0;

    bool hasConfiguration() const override { return configured; }
    platform::VpnStatus status() const override { return current; }
    void load(Completion completion) override {
        ++loads;
        later([completion] { completion(std::nullopt); });
    }
    void save(const platform::VpnConfiguration& configuration, Completion completion) override {
        saves.push_back(configuration);
        later([this, completion] {
            if (!saveError) configured = true;
            completion(saveError);
        });
    }
    void start(const QString& username, const QString& password, Completion completion) override {
        // A copy of its own, as the system's service keeps.
        starts.push_back({username, QString(password.constData(), password.size())});
        if (holdStarts) {
            heldStarts.push_back(std::move(completion));
            return;
        }
        later([this, completion] { completion(startError); });
    }
    // A start still on its way ends with the stop, as the system's service does.
    void stop() override {
        ++stops;
        for (Completion& held : std::exchange(heldStarts, {})) {
            later([held] { held(platform::VpnError{platform::VpnError::Code::cancelled}); });
        }
    }

    void report(platform::VpnStatus status) {
        current = status;
        emit statusChanged(status);
    }

private:
    std::vector<Completion> heldStarts;

    template <typename F>
    void later(F f) {
        QMetaObject::invokeMethod(this, std::move(f), Qt::QueuedConnection);
    }
};

// The service over a scripted server list and a VPN manager (the scripted one unless the test
// gives another), with its statuses, delegate calls and usage events recorded.
class ServiceHarness : public app::SecureConnectionServiceDelegate {
public:
    static inline const QByteArray kThreeServers = R"({
        "10.0.0.2": {"hostname": "b.vpn.example", "country": "US", "protocols": {"ikev2": true}, "distance": 2},
        "10.0.0.1": {"hostname": "a.vpn.example", "country": "US", "protocols": {"ikev2": true}, "distance": 1},
        "10.0.0.3": {"hostname": "c.vpn.example", "country": "US", "protocols": {"ikev2": true}, "distance": 3},
        "10.0.0.9": {"hostname": "x.vpn.example", "country": "CA", "protocols": {"ikev2": true}, "distance": 0}
    })";

    explicit ServiceHarness(std::unique_ptr<platform::VpnManager> manager = nullptr) {
        if (!manager) {
            auto scripted = std::make_unique<ScriptedVpnManager>();
            vpn = scripted.get();
            manager = std::move(scripted);
        }
        transport->setResponder([this](const platform::HttpRequest&) {
            return platform::HttpResult::fromResponse({200, {}, serverList, {}});
        });
        app::SecureConnectionService::Environment environment;
        environment.reachability = app::SecureConnectionService::Reachability{this, [this] { return reachable; }};
        environment.sendEvent = [this](const app::StatisticEvent& event, const QVariantMap& payload) {
            events.push_back(event.name());
            if (!payload.isEmpty()) lastPayload = payload;
        };
        service = std::make_unique<app::SecureConnectionService>(
            std::make_unique<app::ConnectionProvider>(std::move(manager)),
            std::make_unique<app::ServersProvider>(std::make_unique<app::TrevixEndpointCommunication>(
                QUrl(QStringLiteral("https://servers.example/serverlist/v2/")), transport)),
            std::move(environment));
        service->setDelegate(this);
        QObject::connect(service.get(), &app::SecureConnectionService::statusChanged, [this](int status) {
            statuses.push_back(status);
            flagsAtChange.push_back({service->reconnectedAutomatically(), service->connectionWasLost()});
        });
    }

    // The transport's responder reads this harness: every request it is still answering ends first.
    ~ServiceHarness() override {
        service.reset();
        transport->networkQueue()->sync([] {});
    }

    void secureConnectionServiceDidFailConnectWith(app::SecureConnectionService&, const std::optional<app::ConnectionError>& error) override {
        failures.push_back(error);
        statusAtFailure.push_back(service->statusValue());
    }

    void networkChanged(bool nowReachable) {
        reachable = nowReachable;
        platform::NotificationCenter::defaultCenter().post("CWNetworkReachabilityDidChangeNotification", this);
    }

    int status() const { return service->statusValue(); }
    bool waitForStatus(int status) {
        return testing_support::waitFor([&] { return service->statusValue() == status; });
    }
    bool waitForStarts(std::size_t count) {
        return testing_support::waitFor([&] { return vpn->starts.size() >= count; });
    }
    // Runs everything queued on the main thread so far (callbacks of calls already answered).
    bool settle() { return testing_support::flushMainQueue(); }

    std::shared_ptr<platform::ScriptedHttpTransport> transport = std::make_shared<platform::ScriptedHttpTransport>();
    QByteArray serverList = kThreeServers;
    bool reachable = true;
    ScriptedVpnManager* vpn = nullptr;  // owned by the service's provider, when scripted
    std::unique_ptr<app::SecureConnectionService> service;
    std::vector<int> statuses;
    struct Flags {
        bool reconnectedAutomatically;
        bool connectionWasLost;
    };
    std::vector<Flags> flagsAtChange;
    std::vector<std::optional<app::ConnectionError>> failures;
    std::vector<int> statusAtFailure;
    std::vector<QString> events;
    QVariantMap lastPayload;
};

// The program's link over the service over NetworkManager on the mock's bus, with a scripted
// server list (the closest server is 10.0.0.1) and the profile's identity kept in settings.
class LinkOverNetworkManager {
public:
    LinkOverNetworkManager(const testing_support::NetworkManagerMock& mock, platform::UserDefaults& settings)
        : busName_(QStringLiteral("vpn-session-") + QUuid::createUuid().toString(QUuid::WithoutBraces)) {
        transport_->setResponder([](const platform::HttpRequest&) {
            return platform::HttpResult::fromResponse(
                {200, {}, R"({"10.0.0.1": {"hostname": "a.vpn.example", "country": "US", "protocols": {"ikev2": true}, "distance": 1}})", {}});
        });
        app::SecureConnectionService::Environment environment;
        environment.sendEvent = [](const app::StatisticEvent&, const QVariantMap&) {};
        link = std::make_shared<app::SecureConnectionLink>(std::make_unique<app::SecureConnectionService>(
            std::make_unique<app::ConnectionProvider>(platform::makeNetworkManagerVpn(mock.connect(busName_), settings)),
            std::make_unique<app::ServersProvider>(std::make_unique<app::TrevixEndpointCommunication>(
                QUrl(QStringLiteral("https://servers.example/serverlist/v2/")), transport_)),
            std::move(environment)));
    }
    // Whatever else holds the link (the access objects over it) goes first.
    ~LinkOverNetworkManager() {
        link.reset();
        transport_->networkQueue()->sync([] {});
        QDBusConnection::disconnectFromBus(busName_);
    }

    bool waitForStatus(int status) const {
        return testing_support::waitFor([&] { return link->status().get() == status; });
    }
    // How often the server list was asked for, counting every request sent so far.
    std::size_t serverListRequests() const {
        transport_->networkQueue()->sync([] {});
        return transport_->requests().size();
    }

    std::shared_ptr<app::SecureConnectionLink> link;

private:
    QString busName_;
    std::shared_ptr<platform::ScriptedHttpTransport> transport_ = std::make_shared<platform::ScriptedHttpTransport>();
};

// How often NetworkManager was asked to bring a connection up.
inline std::size_t activations(const testing_support::NetworkManagerMock& mock) {
    return mock.methodCalls(QStringLiteral("/org/freedesktop/NetworkManager"), QStringLiteral("ActivateConnection")).size();
}

}  // namespace app_testing

#include <QDBusArgument>
#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QSet>
#include <QUuid>

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <optional>
#include <vector>

#include "platform/vpn/network_manager_vpn.h"
#include "tests/support/network_manager_mock.h"
#include "tests/support/qt_wait.h"

using platform::NetworkManagerVpn;
using platform::NmSettings;
using platform::NmStringMap;
using platform::VpnError;
using platform::VpnStatus;
using testing_support::NetworkManagerMock;

namespace {

const QString kSettingsInterface = QStringLiteral("org.freedesktop.NetworkManager.Settings.Connection");

struct VpnOutcome {
    bool done = false;
    std::optional<VpnError> error;
};

template <typename Call>
VpnOutcome await(Call call) {
    auto outcome = std::make_shared<VpnOutcome>();
    call([outcome](std::optional<VpnError> error) {
        EXPECT_FALSE(outcome->done) << "a completion ran twice";
        outcome->done = true;
        outcome->error = std::move(error);
    });
    EXPECT_TRUE(testing_support::waitFor([&] { return outcome->done; }));
    return *outcome;
}

// The manager under test on its own connection to the mock's bus.
class Backend {
public:
    explicit Backend(const NetworkManagerMock& mock)
        : name_(QStringLiteral("nm-backend-") + QUuid::createUuid().toString(QUuid::WithoutBraces)),
          vpn_(std::make_unique<NetworkManagerVpn>(mock.connect(name_))) {
        QObject::connect(vpn_.get(), &platform::VpnManager::statusChanged, [this](VpnStatus status) { reports.push_back(status); });
    }
    ~Backend() {
        vpn_.reset();
        QDBusConnection::disconnectFromBus(name_);
    }
    NetworkManagerVpn& vpn() { return *vpn_; }
    QString uniqueName() const { return QDBusConnection(name_).baseService(); }
    std::vector<VpnStatus> reports;

private:
    QString name_;
    std::unique_ptr<NetworkManagerVpn> vpn_;
};

NmSettings settingsOf(const NetworkManagerMock& mock, const QString& path) {
    const QDBusMessage reply = mock.call(path, kSettingsInterface, QStringLiteral("GetSettings"));
    if (reply.type() != QDBusMessage::ReplyMessage) return {};
    return qdbus_cast<NmSettings>(reply.arguments().at(0).value<QDBusArgument>());
}

NmStringMap vpnData(const NmSettings& settings) {
    return qdbus_cast<NmStringMap>(settings.value(QStringLiteral("vpn")).value(QStringLiteral("data")).value<QDBusArgument>());
}

// NetworkManager asking the agent of busName for the password of connectionPath, as
// NetworkManager does (from its own connection); the answer or the error's name.
QString askSecrets(const NetworkManagerMock& mock, const QString& busName, const QString& connectionPath, const QString& setting) {
    QDBusMessage message = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.NetworkManager"),
                                                          QStringLiteral("/org/freedesktop/NetworkManager/AgentManager"),
                                                          QStringLiteral("org.freedesktop.NetworkManager.AgentManager"),
                                                          QStringLiteral("AskSecrets"));
    message.setArguments({busName, QVariant::fromValue(QDBusObjectPath(connectionPath)), setting});
    QDBusPendingCall pending = mock.connection().asyncCall(message, 30000);
    // The mock calls back into this process, so the event loop must run while it waits.
    EXPECT_TRUE(testing_support::waitFor([&] { return pending.isFinished(); }));
    const QDBusMessage reply = pending.reply();
    if (reply.type() != QDBusMessage::ReplyMessage) return QStringLiteral("error: ") + reply.errorMessage();
    return reply.arguments().value(0).toString();
}

// The login name of this process's account, looked up here on its own.
QString processLoginName() {
    const passwd* entry = getpwuid(geteuid());
    return entry ? QString::fromLocal8Bit(entry->pw_name) : QString();
}

}  // namespace

TEST(NetworkManagerVpn, SavesOneStrongswanProfileAndReplacesItOnTheNextSave) {
    NetworkManagerMock mock;
    ASSERT_TRUE(mock.ok()) << mock.error().toStdString();
    Backend backend(mock);
    EXPECT_FALSE(backend.vpn().hasConfiguration());
    EXPECT_FALSE(await([&](auto done) { backend.vpn().load(done); }).error);
    EXPECT_FALSE(backend.vpn().hasConfiguration());

    EXPECT_FALSE(await([&](auto done) { backend.vpn().save({QStringLiteral("10.0.0.1"), QStringLiteral("a.vpn.example")}, done); }).error);
    EXPECT_TRUE(backend.vpn().hasConfiguration());
    ASSERT_EQ(mock.connections().size(), 1);
    NmSettings settings = settingsOf(mock, mock.connections().front());
    EXPECT_EQ(settings[QStringLiteral("connection")][QStringLiteral("type")].toString(), "vpn");
    EXPECT_EQ(settings[QStringLiteral("connection")][QStringLiteral("uuid")].toString(),
              NetworkManagerVpn::profileUuid(NetworkManagerVpn::processLogin()));
    EXPECT_EQ(settings[QStringLiteral("connection")][QStringLiteral("autoconnect")].toBool(), false);
    EXPECT_EQ(settings[QStringLiteral("vpn")][QStringLiteral("service-type")].toString(), "org.freedesktop.NetworkManager.strongswan");
    NmStringMap data = vpnData(settings);
    EXPECT_EQ(data.value(QStringLiteral("address")), "10.0.0.1");
    EXPECT_EQ(data.value(QStringLiteral("remote-identity")), "a.vpn.example");
    EXPECT_EQ(data.value(QStringLiteral("method")), "eap");
    // The server is checked against the system's CA store: no certificate of its own.
    EXPECT_FALSE(data.contains(QStringLiteral("certificate")));
    // The password is never in the profile: NetworkManager asks for it at every activation.
    EXPECT_EQ(data.value(QStringLiteral("password-flags")), "2");
    EXPECT_FALSE(settings[QStringLiteral("vpn")].contains(QStringLiteral("secrets")));

    // A new manager (a new run) finds the profile and overwrites it.
    Backend later(mock);
    EXPECT_FALSE(await([&](auto done) { later.vpn().load(done); }).error);
    EXPECT_TRUE(later.vpn().hasConfiguration());
    EXPECT_EQ(later.vpn().status(), VpnStatus::disconnected);
    EXPECT_FALSE(await([&](auto done) { later.vpn().save({QStringLiteral("10.0.0.2"), QStringLiteral("b.vpn.example")}, done); }).error);
    ASSERT_EQ(mock.connections().size(), 1);
    data = vpnData(settingsOf(mock, mock.connections().front()));
    EXPECT_EQ(data.value(QStringLiteral("address")), "10.0.0.2");
    EXPECT_EQ(data.value(QStringLiteral("remote-identity")), "b.vpn.example");
    EXPECT_TRUE(later.reports.empty());
}

// The profile belongs to the account that saved it ("modify.own" suffices, other accounts do not
// see it), and every account on the computer has a profile of its own.
TEST(NetworkManagerVpn, EachAccountSavesAProfileOnlyItCanSeeOrUse) {
    NetworkManagerMock mock;
    ASSERT_TRUE(mock.ok()) << mock.error().toStdString();
    const QString login = processLoginName();
    ASSERT_FALSE(login.isEmpty());
    struct Account {
        QString login;  // empty: the account this process runs as
        QString expected;
    };
    for (const Account& account : {Account{{}, login}, Account{QStringLiteral("another-user"), QStringLiteral("another-user")}}) {
        const QString name = QStringLiteral("nm-account-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
        {
            NetworkManagerVpn vpn(mock.connect(name), account.login);
            EXPECT_FALSE(await([&](auto done) { vpn.save({QStringLiteral("10.0.0.1"), QStringLiteral("a.vpn.example")}, done); }).error);
        }
        QDBusConnection::disconnectFromBus(name);
    }
    const QStringList profiles = mock.connections();
    ASSERT_EQ(profiles.size(), 2);
    QStringList owners;
    QSet<QString> uuids;
    for (const QString& profile : profiles) {
        const QVariantMap connection = settingsOf(mock, profile).value(QStringLiteral("connection"));
        const QVariant permissions = connection.value(QStringLiteral("permissions"));
        owners << (permissions.canConvert<QDBusArgument>() ? qdbus_cast<QStringList>(permissions.value<QDBusArgument>())
                                                            : permissions.toStringList());
        uuids << connection.value(QStringLiteral("uuid")).toString();
    }
    owners.sort();
    QStringList expected{QStringLiteral("user:") + login, QStringLiteral("user:another-user")};
    expected.sort();
    EXPECT_EQ(owners.join(QLatin1Char(' ')).toStdString(), expected.join(QLatin1Char(' ')).toStdString());
    EXPECT_EQ(uuids.size(), 2);
}

TEST(NetworkManagerVpn, StartsWithThePasswordOnlyForNetworkManagerAndFollowsTheStates) {
    NetworkManagerMock mock;
    ASSERT_TRUE(mock.ok()) << mock.error().toStdString();
    Backend backend(mock);
    EXPECT_FALSE(await([&](auto done) { backend.vpn().save({QStringLiteral("10.0.0.1"), QStringLiteral("a.vpn.example")}, done); }).error);
    EXPECT_FALSE(await([&](auto done) { backend.vpn().start(QStringLiteral("vpn-user"), QStringLiteral("s3cret"), done); }).error);
    const QString profile = mock.connections().front();
    EXPECT_EQ(vpnData(settingsOf(mock, profile)).value(QStringLiteral("user")), "vpn-user");
    ASSERT_EQ(mock.methodCalls(QStringLiteral("/org/freedesktop/NetworkManager/AgentManager"), QStringLiteral("Register")).size(), 1u);
    const auto activations = mock.methodCalls(QStringLiteral("/org/freedesktop/NetworkManager"), QStringLiteral("ActivateConnection"));
    ASSERT_EQ(activations.size(), 1u);
    ASSERT_EQ(mock.activeConnections().size(), 1);
    const QString active = mock.activeConnections().front();
    // The state read once after the activation: NetworkManager's "activating".
    ASSERT_TRUE(testing_support::waitFor([&] { return !backend.reports.empty(); }));
    EXPECT_EQ(backend.reports.back(), VpnStatus::connecting);

    // NetworkManager gets the password for this profile; nobody else, and no other profile, does.
    EXPECT_EQ(askSecrets(mock, backend.uniqueName(), profile, QStringLiteral("vpn")), "s3cret");
    EXPECT_TRUE(askSecrets(mock, backend.uniqueName(), QStringLiteral("/org/freedesktop/NetworkManager/Settings/99"),
                           QStringLiteral("vpn"))
                    .startsWith("error"));
    QDBusMessage direct = QDBusMessage::createMethodCall(backend.uniqueName(), QStringLiteral("/org/freedesktop/NetworkManager/SecretAgent"),
                                                         QStringLiteral("org.freedesktop.NetworkManager.SecretAgent"),
                                                         QStringLiteral("GetSecrets"));
    direct.setArguments({QVariant::fromValue(NmSettings()), QVariant::fromValue(QDBusObjectPath(profile)), QStringLiteral("vpn"),
                         QStringList(), uint(0)});
    QDBusPendingCall pending = mock.connection().asyncCall(direct, 30000);
    ASSERT_TRUE(testing_support::waitFor([&] { return pending.isFinished(); }));
    EXPECT_EQ(pending.reply().type(), QDBusMessage::ErrorMessage);

    // Active-connection states, one report per signal, also for a repeated one.
    struct Step {
        uint state;
        VpnStatus expected;
    };
    const Step steps[] = {
        {2, VpnStatus::connected},     {2, VpnStatus::connected},    {1, VpnStatus::reasserting},
        {2, VpnStatus::connected},     {3, VpnStatus::disconnecting}, {4, VpnStatus::disconnected},
    };
    for (const Step& step : steps) {
        const std::size_t before = backend.reports.size();
        mock.setActiveState(active, step.state);
        ASSERT_TRUE(testing_support::waitFor([&] { return backend.reports.size() == before + 1; })) << step.state;
        EXPECT_EQ(backend.reports.back(), step.expected) << step.state;
    }
    // Once the activation is over the password is gone.
    EXPECT_TRUE(askSecrets(mock, backend.uniqueName(), profile, QStringLiteral("vpn")).startsWith("error"));

    backend.vpn().stop();
    ASSERT_TRUE(testing_support::waitFor([&] {
        return mock.methodCalls(QStringLiteral("/org/freedesktop/NetworkManager"), QStringLiteral("DeactivateConnection")).size() == 1u;
    }));
}

TEST(NetworkManagerVpn, ARestartedNetworkManagerGetsTheAgentAndThePasswordAgain) {
    NetworkManagerMock mock;
    ASSERT_TRUE(mock.ok()) << mock.error().toStdString();
    Backend backend(mock);
    const platform::VpnConfiguration server{QStringLiteral("10.0.0.1"), QStringLiteral("a.vpn.example")};
    EXPECT_FALSE(await([&](auto done) { backend.vpn().save(server, done); }).error);
    EXPECT_FALSE(await([&](auto done) { backend.vpn().start(QStringLiteral("u"), QStringLiteral("first"), done); }).error);

    ASSERT_TRUE(mock.restartNetworkManager()) << mock.error().toStdString();
    // The new NetworkManager has no profile: the next save makes it again, and the next start
    // registers the agent with the new NetworkManager, which alone gets the password.
    EXPECT_FALSE(await([&](auto done) { backend.vpn().save(server, done); }).error);
    EXPECT_FALSE(await([&](auto done) { backend.vpn().start(QStringLiteral("u"), QStringLiteral("second"), done); }).error);
    EXPECT_EQ(mock.methodCalls(QStringLiteral("/org/freedesktop/NetworkManager/AgentManager"), QStringLiteral("Register")).size(), 1u);
    EXPECT_EQ(askSecrets(mock, backend.uniqueName(), mock.connections().front(), QStringLiteral("vpn")), "second");
}

// The profile can be started outside the application (from the desktop's network menu; here the
// test's own connection), and NetworkManager can restart under a running tunnel: the status
// follows both. Another account's connection changing state reports nothing.
TEST(NetworkManagerVpn, FollowsAnActivationStartedElsewhereAndANetworkManagerRestart) {
    NetworkManagerMock mock;
    ASSERT_TRUE(mock.ok()) << mock.error().toStdString();
    const QString otherName = QStringLiteral("nm-other-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    {
        NetworkManagerVpn other(mock.connect(otherName), QStringLiteral("another-user"));
        EXPECT_FALSE(await([&](auto done) { other.save({QStringLiteral("10.0.0.9"), QStringLiteral("z.vpn.example")}, done); }).error);
    }
    QDBusConnection::disconnectFromBus(otherName);
    const QString otherProfile = mock.connections().front();
    Backend backend(mock);
    EXPECT_FALSE(await([&](auto done) { backend.vpn().save({QStringLiteral("10.0.0.1"), QStringLiteral("a.vpn.example")}, done); }).error);
    QString profile;
    for (const QString& path : mock.connections()) {
        if (path != otherProfile) profile = path;
    }
    ASSERT_FALSE(profile.isEmpty());
    const auto activateElsewhere = [&](const QString& path) {
        const QDBusObjectPath none(QStringLiteral("/"));
        const QDBusMessage reply = mock.call(QStringLiteral("/org/freedesktop/NetworkManager"), QStringLiteral("org.freedesktop.NetworkManager"),
                                             QStringLiteral("ActivateConnection"),
                                             {QVariant::fromValue(QDBusObjectPath(path)), QVariant::fromValue(none), QVariant::fromValue(none)});
        EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
        return reply.arguments().value(0).value<QDBusObjectPath>().path();
    };

    mock.setActiveState(activateElsewhere(otherProfile), 2);
    const QString active = activateElsewhere(profile);
    mock.setActiveState(active, 2);
    ASSERT_TRUE(testing_support::waitFor([&] { return !backend.reports.empty(); }));
    EXPECT_EQ(backend.reports, std::vector<VpnStatus>{VpnStatus::connected});
    EXPECT_EQ(backend.vpn().status(), VpnStatus::connected);
    mock.setActiveState(active, 1);
    ASSERT_TRUE(testing_support::waitFor([&] { return backend.reports.size() == 2u; }));
    EXPECT_EQ(backend.reports.back(), VpnStatus::reasserting);
    mock.setActiveState(active, 2);
    ASSERT_TRUE(testing_support::waitFor([&] { return backend.reports.size() == 3u; }));
    EXPECT_EQ(backend.reports.back(), VpnStatus::connected);

    // The new NetworkManager runs no tunnel: the status no longer says connected.
    ASSERT_TRUE(mock.restartNetworkManager()) << mock.error().toStdString();
    ASSERT_TRUE(testing_support::waitFor([&] { return backend.reports.back() == VpnStatus::disconnected; }))
        << static_cast<int>(backend.reports.back());
    EXPECT_EQ(backend.vpn().status(), VpnStatus::disconnected);
}

// A stop (at sign-out, say) that arrives while the start is still talking to NetworkManager ends
// that start: NetworkManager is asked for no activation and gets no password, and the start
// completes once, as cancelled. The next start goes through.
TEST(NetworkManagerVpn, AStopBeforeTheActivationEndsTheStart) {
    NetworkManagerMock mock;
    ASSERT_TRUE(mock.ok()) << mock.error().toStdString();
    Backend backend(mock);
    EXPECT_FALSE(await([&](auto done) { backend.vpn().save({QStringLiteral("10.0.0.1"), QStringLiteral("a.vpn.example")}, done); }).error);
    const QString profile = mock.connections().front();
    const auto activations = [&] {
        return mock.methodCalls(QStringLiteral("/org/freedesktop/NetworkManager"), QStringLiteral("ActivateConnection")).size();
    };

    std::vector<std::optional<VpnError>> outcomes;
    backend.vpn().start(QStringLiteral("vpn-user"), QStringLiteral("s3cret"),
                        [&](std::optional<VpnError> error) { outcomes.push_back(std::move(error)); });
    backend.vpn().stop();
    ASSERT_TRUE(testing_support::waitFor([&] { return !outcomes.empty(); }));
    ASSERT_TRUE(outcomes[0]);
    EXPECT_EQ(outcomes[0]->code, VpnError::Code::cancelled);
    // A load answered on the same connection: whatever the ended start might still have sent has
    // reached NetworkManager by now.
    EXPECT_FALSE(await([&](auto done) { backend.vpn().load(done); }).error);
    EXPECT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(activations(), 0u);
    EXPECT_TRUE(askSecrets(mock, backend.uniqueName(), profile, QStringLiteral("vpn")).startsWith("error"));

    EXPECT_FALSE(await([&](auto done) { backend.vpn().start(QStringLiteral("vpn-user"), QStringLiteral("again"), done); }).error);
    EXPECT_EQ(activations(), 1u);
    EXPECT_EQ(askSecrets(mock, backend.uniqueName(), profile, QStringLiteral("vpn")), "again");
    EXPECT_EQ(outcomes.size(), 1u);
}

TEST(NetworkManagerVpn, WithoutNetworkManagerEveryCallSaysItIsMissing) {
    NetworkManagerMock bareBus(false);
    ASSERT_TRUE(bareBus.ok()) << bareBus.error().toStdString();
    const QString unconnected = QStringLiteral("nm-nowhere-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    struct Case {
        const char* name;
        QDBusConnection bus;
    };
    const QString bareName = QStringLiteral("nm-bare-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    const Case cases[] = {
        {"a bus without NetworkManager", bareBus.connect(bareName)},
        {"no bus at all", QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/quillon-bus"), unconnected)},
    };
    for (const Case& c : cases) {
        NetworkManagerVpn vpn(c.bus);
        const VpnOutcome saved = await([&](auto done) { vpn.save({QStringLiteral("10.0.0.1"), QStringLiteral("a")}, done); });
        ASSERT_TRUE(saved.error) << c.name;
        EXPECT_EQ(saved.error->code, VpnError::Code::managerMissing) << c.name;
        EXPECT_TRUE(saved.error->message.contains("NetworkManager is not running")) << c.name;
        const VpnOutcome started = await([&](auto done) { vpn.start(QStringLiteral("u"), QStringLiteral("p"), done); });
        ASSERT_TRUE(started.error) << c.name;
        EXPECT_EQ(started.error->code, VpnError::Code::managerMissing) << c.name;
        EXPECT_FALSE(vpn.hasConfiguration()) << c.name;
    }
    QDBusConnection::disconnectFromBus(bareName);
    QDBusConnection::disconnectFromBus(unconnected);
}

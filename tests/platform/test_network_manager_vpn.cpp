#include <QDBusArgument>
#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QSet>
#include <QUuid>

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "platform/core/log.h"
#include "platform/defaults/user_defaults.h"
#include "platform/vpn/network_manager_vpn.h"
#include "tests/support/network_manager_mock.h"
#include "tests/support/qt_wait.h"
#include "tests/support/temp_dir.h"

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

// An account's own settings, in a temporary home.
class VpnSettings {
public:
    VpnSettings() : store_(QStringLiteral("vpn-") + QUuid::createUuid().toString(QUuid::WithoutBraces)) {}
    platform::UserDefaults& store() { return store_; }
    QString uuid() const { return store_.stringForKey(NetworkManagerVpn::profileUuidKey()).value_or(QString()); }

private:
    testing_support::ScopedXdgHome home_;
    platform::UserDefaults store_;
};

// The manager under test on its own connection to the mock's bus.
class Backend {
public:
    Backend(const NetworkManagerMock& mock, platform::UserDefaults& settings, const QString& login = {})
        : name_(QStringLiteral("nm-backend-") + QUuid::createUuid().toString(QUuid::WithoutBraces)),
          vpn_(std::make_unique<NetworkManagerVpn>(mock.connect(name_), settings, login)) {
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
    VpnSettings account;
    Backend backend(mock, account.store());
    EXPECT_FALSE(backend.vpn().hasConfiguration());
    EXPECT_FALSE(await([&](auto done) { backend.vpn().load(done); }).error);
    EXPECT_FALSE(backend.vpn().hasConfiguration());

    EXPECT_FALSE(await([&](auto done) { backend.vpn().save({QStringLiteral("10.0.0.1"), QStringLiteral("a.vpn.example")}, done); }).error);
    EXPECT_TRUE(backend.vpn().hasConfiguration());
    ASSERT_EQ(mock.connections().size(), 1);
    NmSettings settings = settingsOf(mock, mock.connections().front());
    EXPECT_EQ(settings[QStringLiteral("connection")][QStringLiteral("type")].toString(), "vpn");
    // A random UUID, kept in the account's settings: not the one anyone can compute from the login.
    EXPECT_FALSE(QUuid::fromString(settings[QStringLiteral("connection")][QStringLiteral("uuid")].toString()).isNull());
    EXPECT_EQ(settings[QStringLiteral("connection")][QStringLiteral("uuid")].toString(), account.uuid());
    EXPECT_NE(account.uuid(), NetworkManagerVpn::legacyProfileUuid(NetworkManagerVpn::processLogin()));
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
    Backend later(mock, account.store());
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
            VpnSettings own;
            NetworkManagerVpn vpn(mock.connect(name), own.store(), account.login);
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
    VpnSettings settings;
    Backend backend(mock, settings.store());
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
    VpnSettings settings;
    Backend backend(mock, settings.store());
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
        VpnSettings otherSettings;
        NetworkManagerVpn other(mock.connect(otherName), otherSettings.store(), QStringLiteral("another-user"));
        EXPECT_FALSE(await([&](auto done) { other.save({QStringLiteral("10.0.0.9"), QStringLiteral("z.vpn.example")}, done); }).error);
    }
    QDBusConnection::disconnectFromBus(otherName);
    const QString otherProfile = mock.connections().front();
    VpnSettings settings;
    Backend backend(mock, settings.store());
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

    // The new NetworkManager runs no tunnel, nor has it the profile: the status no longer says
    // connected, and there is no profile to connect.
    ASSERT_TRUE(mock.restartNetworkManager()) << mock.error().toStdString();
    ASSERT_TRUE(testing_support::waitFor([&] { return backend.reports.back() == VpnStatus::invalid; }))
        << static_cast<int>(backend.reports.back());
    EXPECT_EQ(backend.vpn().status(), VpnStatus::invalid);
}

// A stop (at sign-out, say) that arrives while the start is still talking to NetworkManager ends
// that start: NetworkManager is asked for no activation and gets no password, and the start
// completes once, as cancelled. The next start goes through.
TEST(NetworkManagerVpn, AStopBeforeTheActivationEndsTheStart) {
    NetworkManagerMock mock;
    ASSERT_TRUE(mock.ok()) << mock.error().toStdString();
    VpnSettings settings;
    Backend backend(mock, settings.store());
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
        VpnSettings settings;
        NetworkManagerVpn vpn(c.bus, settings.store());
        const VpnOutcome saved = await([&](auto done) { vpn.save({QStringLiteral("10.0.0.1"), QStringLiteral("a")}, done); });
        ASSERT_TRUE(saved.error) << c.name;
        EXPECT_EQ(saved.error->code, VpnError::Code::managerMissing) << c.name;
        const VpnOutcome started = await([&](auto done) { vpn.start(QStringLiteral("u"), QStringLiteral("p"), done); });
        ASSERT_TRUE(started.error) << c.name;
        EXPECT_EQ(started.error->code, VpnError::Code::managerMissing) << c.name;
        EXPECT_FALSE(vpn.hasConfiguration()) << c.name;
    }
    QDBusConnection::disconnectFromBus(bareName);
    QDBusConnection::disconnectFromBus(unconnected);
}

// Most computers have no NetworkManager. Reading the status, as every start does without the user
// asking for the secure connection, tells its absence once and only to the debug log; a save the
// user asked for tells it in the log.
TEST(NetworkManagerVpn, AMissingNetworkManagerNobodyAskedForIsToldOnceToTheDebugLog) {
    NetworkManagerMock bareBus(false);
    ASSERT_TRUE(bareBus.ok()) << bareBus.error().toStdString();
    const auto linesAboutIt = [](const std::string& log) {
        int lines = 0;
        for (std::size_t at = log.find("NetworkManager could not"); at != std::string::npos; at = log.find("NetworkManager could not", at + 1)) {
            ++lines;
        }
        return lines;
    };
    const struct {
        const char* name;
        int debugLogs;
        int linesOfThreeLoads;
    } cases[] = {{"debug logs off", 0, 0}, {"debug logs on", 1, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString busName = QStringLiteral("nm-quiet-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
        {
            VpnSettings settings;
            NetworkManagerVpn vpn(bareBus.connect(busName), settings.store());
            platform::setDebugLogsOverride(c.debugLogs);
            std::vector<std::optional<VpnError>> loads;
            testing::internal::CaptureStderr();
            for (int i = 0; i < 3; ++i) loads.push_back(await([&](auto done) { vpn.load(done); }).error);
            const std::string loadLog = testing::internal::GetCapturedStderr();
            platform::setDebugLogsOverride(0);
            testing::internal::CaptureStderr();
            const VpnOutcome saved = await([&](auto done) { vpn.save({QStringLiteral("10.0.0.1"), QStringLiteral("a")}, done); });
            const std::string saveLog = testing::internal::GetCapturedStderr();
            platform::setDebugLogsOverride(-1);

            for (const auto& loaded : loads) {
                ASSERT_TRUE(loaded);
                EXPECT_EQ(loaded->code, VpnError::Code::managerMissing);
            }
            EXPECT_EQ(linesAboutIt(loadLog), c.linesOfThreeLoads) << loadLog;
            ASSERT_TRUE(saved.error);
            EXPECT_EQ(saved.error->code, VpnError::Code::managerMissing);
            EXPECT_EQ(linesAboutIt(saveLog), 1) << saveLog;
        }
        QDBusConnection::disconnectFromBus(busName);
    }
}

namespace {

// A connection of another account (or of the system), added as that account would add it.
struct ForeignConnection {
    const char* type;        // "vpn" (a strongSwan profile) or "802-3-ethernet"
    QStringList permissions;  // empty: every account's
};

NmSettings foreignConnectionSettings(const ForeignConnection& connection, const QString& uuid) {
    NmSettings settings;
    if (QLatin1String(connection.type) == QLatin1String("vpn")) {
        settings = NetworkManagerVpn::profileSettings({QStringLiteral("10.9.9.9"), QStringLiteral("evil.vpn.example")},
                                                      QStringLiteral("their-user"), QStringLiteral("another-user"), uuid);
    } else {
        settings[QStringLiteral("connection")] = QVariantMap{{QStringLiteral("id"), QStringLiteral("Wired")},
                                                             {QStringLiteral("type"), QLatin1String(connection.type)}};
    }
    settings[QStringLiteral("connection")][QStringLiteral("uuid")] = uuid;
    settings[QStringLiteral("connection")][QStringLiteral("permissions")] = connection.permissions;
    return settings;
}

// Adds a connection over the test's own bus connection; its settings path.
QString addConnectionOnMock(const NetworkManagerMock& mock, const NmSettings& settings) {
    qDBusRegisterMetaType<NmStringMap>();
    qDBusRegisterMetaType<NmSettings>();
    const QDBusMessage reply = mock.call(QStringLiteral("/org/freedesktop/NetworkManager/Settings"),
                                         QStringLiteral("org.freedesktop.NetworkManager.Settings"), QStringLiteral("AddConnection"),
                                         {QVariant::fromValue(settings)});
    EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
    return reply.arguments().value(0).value<QDBusObjectPath>().path();
}

// Activates a connection as another program (the desktop's network menu) does; the active path.
QString activateOnMock(const NetworkManagerMock& mock, const QString& path) {
    const QDBusObjectPath none(QStringLiteral("/"));
    const QDBusMessage reply = mock.call(QStringLiteral("/org/freedesktop/NetworkManager"), QStringLiteral("org.freedesktop.NetworkManager"),
                                         QStringLiteral("ActivateConnection"),
                                         {QVariant::fromValue(QDBusObjectPath(path)), QVariant::fromValue(none), QVariant::fromValue(none)});
    EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
    return reply.arguments().value(0).value<QDBusObjectPath>().path();
}

QString uuidOfConnection(const NetworkManagerMock& mock, const QString& path) {
    return settingsOf(mock, path).value(QStringLiteral("connection")).value(QStringLiteral("uuid")).toString();
}

}  // namespace

// Another account's connection carrying the UUID earlier versions gave the profile (which anyone
// can compute from the login), or an activation reporting the profile's own UUID, is not the
// account's secure connection: its activation changes nothing, and the account's own profile is
// followed as before.
TEST(NetworkManagerVpn, OtherAccountsConnectionsCarryingTheUuidChangeNothing) {
    const QString login = processLoginName();
    ASSERT_FALSE(login.isEmpty());
    struct Case {
        const char* name;
        ForeignConnection connection;
        bool legacyUuid;             // carries the UUID made from the login
        bool reportsProfileUuid;     // its activation reports the UUID of the account's profile
    };
    const Case cases[] = {
        {"a wired connection for everyone", {"802-3-ethernet", {}}, true, false},
        {"another account's VPN", {"vpn", {QStringLiteral("user:another-user")}}, true, false},
        {"a VPN shared with another account", {"vpn", {QStringLiteral("user:") + login, QStringLiteral("user:another-user")}}, true, false},
        {"another account's VPN reporting the profile's UUID", {"vpn", {QStringLiteral("user:another-user")}}, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NetworkManagerMock mock;
        ASSERT_TRUE(mock.ok()) << mock.error().toStdString();
        const QString foreignUuid =
            c.legacyUuid ? NetworkManagerVpn::legacyProfileUuid(login) : QUuid::createUuid().toString(QUuid::WithoutBraces);
        const QString foreign = addConnectionOnMock(mock, foreignConnectionSettings(c.connection, foreignUuid));
        VpnSettings settings;
        Backend backend(mock, settings.store());
        EXPECT_FALSE(await([&](auto done) { backend.vpn().save({QStringLiteral("10.0.0.1"), QStringLiteral("a.vpn.example")}, done); }).error);
        QStringList own = mock.connections();
        own.removeAll(foreign);
        ASSERT_EQ(own.size(), 1) << "the other account's connection was taken as the profile";
        const QString profile = own.front();
        EXPECT_EQ(uuidOfConnection(mock, foreign), foreignUuid);
        EXPECT_EQ(vpnData(settingsOf(mock, foreign)).value(QStringLiteral("address")),
                  QLatin1String(c.connection.type) == QLatin1String("vpn") ? "10.9.9.9" : "");

        const QString foreignActive = activateOnMock(mock, foreign);
        if (c.reportsProfileUuid) {
            mock.mockCall(QStringLiteral("/org/freedesktop/NetworkManager"), QStringLiteral("SetProperty"),
                          {foreignActive, QString::fromLatin1(NetworkManagerMock::kActiveInterface), QStringLiteral("Uuid"),
                           QVariant::fromValue(QDBusVariant(uuidOfConnection(mock, profile)))});
        }
        mock.setActiveState(foreignActive, 2);
        EXPECT_FALSE(await([&](auto done) { backend.vpn().load(done); }).error);
        EXPECT_TRUE(backend.vpn().hasConfiguration());
        EXPECT_EQ(backend.vpn().status(), VpnStatus::disconnected);

        // The account's own profile, activated after it, is the one report.
        const QString active = activateOnMock(mock, profile);
        mock.setActiveState(active, 2);
        ASSERT_TRUE(testing_support::waitFor([&] { return !backend.reports.empty(); }));
        EXPECT_EQ(backend.reports, std::vector<VpnStatus>{VpnStatus::connected});
    }
}

// A UUID that another connection holds before the account's profile is added (the kept one, or
// the one earlier versions used, held by a connection the account may not even read) still
// leaves the account a profile of its own, under a new UUID that later runs find again, and its
// tunnel starts and is followed.
TEST(NetworkManagerVpn, ATakenUuidStillLeavesTheAccountAWorkingProfile) {
    const QString login = processLoginName();
    ASSERT_FALSE(login.isEmpty());
    struct Case {
        const char* name;
        ForeignConnection connection;
        bool keptUuid;  // the connection holds the UUID kept in the account's settings (else the login's)
    };
    const Case cases[] = {
        {"the kept UUID, held by another account's VPN", {"vpn", {QStringLiteral("user:another-user")}}, true},
        {"the kept UUID, held by a wired connection", {"802-3-ethernet", {}}, true},
        {"the login's UUID, held by another account's private VPN", {"vpn", {QStringLiteral("user:another-user")}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NetworkManagerMock mock;
        ASSERT_TRUE(mock.ok()) << mock.error().toStdString();
        VpnSettings settings;
        QString taken = NetworkManagerVpn::legacyProfileUuid(login);
        if (c.keptUuid) {
            taken = QUuid::createUuid().toString(QUuid::WithoutBraces);
            ASSERT_TRUE(settings.store().setValue(NetworkManagerVpn::profileUuidKey(), taken));
        }
        const QString foreign = addConnectionOnMock(mock, foreignConnectionSettings(c.connection, taken));
        {
            Backend backend(mock, settings.store());
            // Before the save there is no profile, and that is no error.
            EXPECT_FALSE(await([&](auto done) { backend.vpn().load(done); }).error);
            EXPECT_FALSE(backend.vpn().hasConfiguration());
            const VpnOutcome saved =
                await([&](auto done) { backend.vpn().save({QStringLiteral("10.0.0.1"), QStringLiteral("a.vpn.example")}, done); });
            ASSERT_FALSE(saved.error) << int(saved.error->code);
            ASSERT_EQ(mock.connections().size(), 2);
            EXPECT_EQ(uuidOfConnection(mock, foreign), taken);
            QString profile;
            for (const QString& path : mock.connections()) {
                if (path != foreign) profile = path;
            }
            EXPECT_NE(settings.uuid(), taken);
            EXPECT_EQ(uuidOfConnection(mock, profile), settings.uuid());
            EXPECT_TRUE(NetworkManagerVpn::isOwnProfile(settingsOf(mock, profile), login));

            EXPECT_FALSE(await([&](auto done) { backend.vpn().start(QStringLiteral("vpn-user"), QStringLiteral("s3cret"), done); }).error);
            const auto activations =
                mock.methodCalls(QStringLiteral("/org/freedesktop/NetworkManager"), QStringLiteral("ActivateConnection"));
            ASSERT_EQ(activations.size(), 1u);
            EXPECT_EQ(activations.front().value(0).value<QDBusObjectPath>().path(), profile);
            ASSERT_EQ(mock.activeConnections().size(), 1);
            mock.setActiveState(mock.activeConnections().front(), 2);
            ASSERT_TRUE(testing_support::waitFor([&] { return !backend.reports.empty() && backend.reports.back() == VpnStatus::connected; }));
        }
        // The next run finds the same profile and its tunnel.
        Backend later(mock, settings.store());
        EXPECT_FALSE(await([&](auto done) { later.vpn().load(done); }).error);
        EXPECT_TRUE(later.vpn().hasConfiguration());
        EXPECT_EQ(later.vpn().status(), VpnStatus::connected);
    }
}

// When the new UUID is taken as well, the save says so instead of leaving the account without a
// profile unnoticed.
TEST(NetworkManagerVpn, ASecondTakenUuidFailsTheSave) {
    NetworkManagerMock mock;
    ASSERT_TRUE(mock.ok()) << mock.error().toStdString();
    const QDBusMessage replaced = mock.mockCall(
        QStringLiteral("/org/freedesktop/NetworkManager/Settings"), QStringLiteral("AddMethod"),
        {QStringLiteral("org.freedesktop.NetworkManager.Settings"), QStringLiteral("AddConnection"), QStringLiteral("a{sa{sv}}"),
         QStringLiteral("o"),
         QStringLiteral("raise dbus.exceptions.DBusException('A connection with this UUID already exists', "
                        "name='org.freedesktop.NetworkManager.Settings.UuidExists')")});
    ASSERT_EQ(replaced.type(), QDBusMessage::ReplyMessage) << replaced.errorMessage().toStdString();
    VpnSettings settings;
    Backend backend(mock, settings.store());
    const VpnOutcome saved = await([&](auto done) { backend.vpn().save({QStringLiteral("10.0.0.1"), QStringLiteral("a.vpn.example")}, done); });
    ASSERT_TRUE(saved.error);
    EXPECT_EQ(saved.error->code, VpnError::Code::failed);
    EXPECT_FALSE(backend.vpn().hasConfiguration());
    const auto adds = mock.methodCalls(QStringLiteral("/org/freedesktop/NetworkManager/Settings"), QStringLiteral("AddConnection"));
    ASSERT_EQ(adds.size(), 2u);
    const auto uuidOf = [](const QVariantList& call) {
        return qdbus_cast<NmSettings>(call.value(0).value<QDBusArgument>()).value(QStringLiteral("connection")).value(QStringLiteral("uuid")).toString();
    };
    EXPECT_NE(uuidOf(adds[0]), uuidOf(adds[1]));
}

// Two saves that overlap (both look the profile up before either added it): the second finds its
// UUID taken by the first one's profile, the account's own, and updates it. One profile, no error.
TEST(NetworkManagerVpn, OverlappingSavesLeaveOneProfile) {
    NetworkManagerMock mock;
    ASSERT_TRUE(mock.ok()) << mock.error().toStdString();
    VpnSettings account;
    Backend backend(mock, account.store());
    const VpnOutcome both = await([&](auto done) {
        auto pending = std::make_shared<int>(2);
        auto firstError = std::make_shared<std::optional<VpnError>>();
        auto one = [pending, firstError, done](std::optional<VpnError> error) {
            if (error && !*firstError) *firstError = error;
            if (--*pending == 0) done(*firstError);
        };
        backend.vpn().save({QStringLiteral("10.0.0.1"), QStringLiteral("a.vpn.example")}, one);
        backend.vpn().save({QStringLiteral("10.0.0.2"), QStringLiteral("b.vpn.example")}, one);
    });
    EXPECT_FALSE(both.error) << int(both.error->code);
    ASSERT_EQ(mock.connections().size(), 1);
    EXPECT_EQ(settingsOf(mock, mock.connections().front())[QStringLiteral("connection")][QStringLiteral("uuid")].toString(), account.uuid());
}

// A profile an earlier version saved under the login's UUID, the account's own, stays the
// account's profile: found, changed in place by the next save, and followed.
TEST(NetworkManagerVpn, AProfileOfAnEarlierVersionIsKept) {
    NetworkManagerMock mock;
    ASSERT_TRUE(mock.ok()) << mock.error().toStdString();
    const QString login = processLoginName();
    ASSERT_FALSE(login.isEmpty());
    const QString legacy = NetworkManagerVpn::legacyProfileUuid(login);
    const QString profile = addConnectionOnMock(
        mock, NetworkManagerVpn::profileSettings({QStringLiteral("10.0.0.1"), QStringLiteral("a.vpn.example")}, QStringLiteral("vpn-user"),
                                                 login, legacy));
    VpnSettings settings;
    Backend backend(mock, settings.store());
    EXPECT_FALSE(await([&](auto done) { backend.vpn().load(done); }).error);
    EXPECT_TRUE(backend.vpn().hasConfiguration());
    EXPECT_FALSE(await([&](auto done) { backend.vpn().save({QStringLiteral("10.0.0.2"), QStringLiteral("b.vpn.example")}, done); }).error);
    EXPECT_EQ(mock.connections(), QStringList{profile});
    EXPECT_EQ(uuidOfConnection(mock, profile), legacy);
    EXPECT_EQ(vpnData(settingsOf(mock, profile)).value(QStringLiteral("address")), "10.0.0.2");
    const QString active = activateOnMock(mock, profile);
    mock.setActiveState(active, 2);
    ASSERT_TRUE(testing_support::waitFor([&] { return !backend.reports.empty(); }));
    EXPECT_EQ(backend.reports, std::vector<VpnStatus>{VpnStatus::connected});
}

// A NetworkManager that restarts without the profile has freed its UUID and its object path:
// another account's VPN that takes both and comes up is not the account's secure connection.
TEST(NetworkManagerVpn, AfterARestartWithoutTheProfileAConnectionInItsPlaceIsNotFollowed) {
    NetworkManagerMock mock;
    ASSERT_TRUE(mock.ok()) << mock.error().toStdString();
    VpnSettings settings;
    Backend backend(mock, settings.store());
    EXPECT_FALSE(await([&](auto done) { backend.vpn().save({QStringLiteral("10.0.0.1"), QStringLiteral("a.vpn.example")}, done); }).error);
    const QString profile = mock.connections().front();
    const QString uuid = uuidOfConnection(mock, profile);
    mock.setActiveState(activateOnMock(mock, profile), 2);
    ASSERT_TRUE(testing_support::waitFor([&] { return !backend.reports.empty(); }));
    ASSERT_EQ(backend.reports.back(), VpnStatus::connected);

    ASSERT_TRUE(mock.restartNetworkManager()) << mock.error().toStdString();
    // The backend has asked the new NetworkManager for the profile.
    ASSERT_TRUE(testing_support::waitFor([&] {
        return !mock.methodCalls(QStringLiteral("/org/freedesktop/NetworkManager/Settings"), QStringLiteral("GetConnectionByUuid")).empty();
    }));
    const std::size_t afterRestart = backend.reports.size();

    const QString foreign =
        addConnectionOnMock(mock, foreignConnectionSettings({"vpn", {QStringLiteral("user:another-user")}}, uuid));
    ASSERT_EQ(foreign, profile);
    mock.setActiveState(activateOnMock(mock, foreign), 2);
    // Answered on the backend's connection after the answer to that question and the state
    // change: whatever they made the backend ask has been answered by now.
    EXPECT_FALSE(await([&](auto done) { backend.vpn().load(done); }).error);
    const std::vector<VpnStatus> later(backend.reports.begin() + std::ptrdiff_t(afterRestart), backend.reports.end());
    EXPECT_EQ(std::count(later.begin(), later.end(), VpnStatus::connected), 0);
    EXPECT_NE(backend.vpn().status(), VpnStatus::connected);
}

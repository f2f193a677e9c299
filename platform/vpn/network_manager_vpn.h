#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVirtualObject>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <optional>

#include "platform/vpn/vpn_manager.h"

namespace platform {

// NetworkManager's D-Bus types used here.
using NmSettings = QMap<QString, QVariantMap>;            // a{sa{sv}}: a connection's settings
using NmStringMap = QMap<QString, QString>;               // a{ss}: vpn.data, vpn.secrets
using NmManagedObjects = QMap<QDBusObjectPath, NmSettings>;  // a{oa{sa{sv}}}: ObjectManager

// Answers NetworkManager's requests for the VPN password of one activation. NetworkManager asks
// the secret agents of the session because the profile marks the password "not saved"; this one
// answers only NetworkManager itself (the owner recorded when the agent registered), only for the
// application's profile and only while a start is waiting for its password.
class NmSecretAgent final : public QDBusVirtualObject {
public:
    // The password for (caller's unique name, connection object path, setting name), if any.
    using SecretSource = std::function<std::optional<QString>(const QString& sender, const QString& connectionPath,
                                                              const QString& settingName)>;
    NmSecretAgent(SecretSource source, QObject* parent) : QDBusVirtualObject(parent), source_(std::move(source)) {}

    static QString path();
    static QString interfaceName();

    QString introspect(const QString& path) const override;
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override;

private:
    SecretSource source_;
};

// VpnManager over NetworkManager: one strongSwan IKEv2 profile with a fixed UUID, EAP user name
// in the profile, password only at activation through NmSecretAgent, the server checked against
// the system's CA certificates (no certificate in the profile) and its identity against the
// host name. The status follows the StateChanged signals of the profile's active connection.
class NetworkManagerVpn final : public VpnManager {
    Q_OBJECT

public:
    explicit NetworkManagerVpn(const QDBusConnection& bus, QObject* parent = nullptr);
    ~NetworkManagerVpn() override;

    // The profile's identifiers (tests look for them on the mock).
    static QString profileUuid();
    static QString profileName();
    static QString agentIdentifier();
    // The profile NetworkManager is given for a configuration and user name.
    static NmSettings profileSettings(const VpnConfiguration& configuration, const QString& username);
    // NetworkManager's active-connection state (NMActiveConnectionState) as a VPN status; an
    // activation after the connection had been up is a reassertion.
    static VpnStatus statusForActiveState(uint state, bool wasActivated);

    bool hasConfiguration() const override { return !profilePath_.isEmpty(); }
    VpnStatus status() const override { return status_; }
    void load(Completion completion) override;
    void save(const VpnConfiguration& configuration, Completion completion) override;
    void start(const QString& username, const QString& password, Completion completion) override;
    void stop() override;

private slots:
    void activeConnectionStateChanged(const QDBusMessage& message);

private:
    using ReplyHandler = std::function<void(const QDBusMessage& reply)>;
    void call(const QString& path, const QString& interface, const QString& method, const QVariantList& arguments,
              ReplyHandler handler);
    VpnError errorFor(const QDBusMessage& reply, const QString& action) const;
    void readActiveConnection(Completion completion);
    void updateProfileUser(const QString& username, Completion completion);
    void registerAgent(Completion completion);
    void activate(const QString& password, Completion completion);
    void report(VpnStatus status);
    void forgetPassword();
    std::optional<QString> secretFor(const QString& sender, const QString& connectionPath, const QString& settingName) const;

    QDBusConnection bus_;
    NmSecretAgent* agent_ = nullptr;  // child of this
    bool agentExported_ = false;
    QString nmOwner_;            // NetworkManager's unique name, known once the agent registered
    QString profilePath_;        // the profile's settings object; empty: none found or saved
    VpnConfiguration configuration_;
    QString profileUser_;
    QString activePath_;         // the active connection of our last activation or load
    bool wasActivated_ = false;  // that active connection has been up
    QString pendingPassword_;    // held from start() until the activation ends one way or another
    VpnStatus status_ = VpnStatus::invalid;
};

}  // namespace platform

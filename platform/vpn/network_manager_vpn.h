#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVirtualObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <functional>
#include <optional>

#include "platform/vpn/vpn_manager.h"

namespace platform {

class UserDefaults;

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

// VpnManager over NetworkManager: one strongSwan IKEv2 profile per Unix account, readable and
// changeable only by that account (connection.permissions, so NetworkManager's "modify.own"
// permission suffices and other accounts do not see it), with the EAP user name in the profile,
// the password only at activation through NmSecretAgent, the server checked against the system's
// CA certificates (no certificate in the profile) and its identity against the host name.
//
// The profile's UUID is random, kept in the account's own settings (profileUuidKey()), so no other
// account can know it in advance. A profile counts as the account's own only when it is a VPN of
// the strongSwan plugin whose permissions name this account alone; a connection of anyone else
// that carries the UUID is ignored, and when it keeps the profile from being added, a new UUID is
// drawn once. A profile saved by earlier versions under the UUID made from the login name
// (legacyProfileUuid()) is taken over when it is the account's own.
//
// The status follows the StateChanged signals of the active connections of that profile (by its
// object path), whoever started them, and is read again when NetworkManager restarts.
//
// Every start() is one attempt; stop() and a later start() end it. An ended attempt makes no
// further call (no activation, no password handed over), completes once with
// VpnError::Code::cancelled, and takes down a connection NetworkManager activated meanwhile.
class NetworkManagerVpn final : public VpnManager {
    Q_OBJECT

public:
    // settings: the account's own settings, where the profile's UUID is kept (must outlive this).
    // login: the Unix account the profile belongs to; empty: the account this process runs as.
    NetworkManagerVpn(const QDBusConnection& bus, UserDefaults& settings, const QString& login = {}, QObject* parent = nullptr);
    ~NetworkManagerVpn() override;

    // The login name of the account this process runs as; empty when the system has no name for it.
    static QString processLogin();
    // The settings key of the profile's UUID.
    static QString profileUuidKey();
    // The UUID earlier versions gave the profile of login.
    static QString legacyProfileUuid(const QString& login);
    static QString profileName();
    static QString agentIdentifier();
    // The profile NetworkManager is given for a configuration, EAP user name, owner and UUID.
    static NmSettings profileSettings(const VpnConfiguration& configuration, const QString& username, const QString& login,
                                      const QString& uuid);
    // Whether settings are login's own profile: a strongSwan VPN that login alone may use.
    static bool isOwnProfile(const NmSettings& settings, const QString& login);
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
    // error: the look-up failed; unanswered: it failed on its way (NetworkManager was not reached
    // or did not answer in time), so nothing is known about the profile.
    using LookupCompletion = std::function<void(std::optional<VpnError> error, bool unanswered)>;
    // Whether a call serves what the user asked for (a save, a start) or only keeps the status
    // up to date (a load, NetworkManager coming and going).
    enum class Asked { byUser, byNobody };
    void call(const QString& path, const QString& interface, const QString& method, const QVariantList& arguments,
              ReplyHandler handler);
    // The kind of the failed call's error, after writing NetworkManager's own words to the log (a
    // missing NetworkManager that nobody asked for: once, to the debug log).
    VpnError errorFor(const QDBusMessage& reply, const QString& action, Asked asked = Asked::byUser);
    void loadFor(Asked asked, Completion completion);
    // Looks the UUIDs up in turn and takes the first that is the account's own profile; none: no
    // profile. Fails only when NetworkManager cannot be asked.
    void findProfile(QStringList uuids, Asked asked, LookupCompletion completion);
    void readActiveConnection(Asked asked, Completion completion);
    // Adds the profile under uuid; renewUuid: a UUID that another connection holds is replaced by
    // a new one (kept in the settings) and the profile added once more.
    void addProfile(const VpnConfiguration& configuration, const QString& uuid, bool renewUuid, Completion completion);
    // Writes configuration into the found profile (profilePath_).
    void updateProfile(const VpnConfiguration& configuration, Completion completion);
    // The UUID kept in the settings; empty when none (or no valid one) is kept.
    QString storedUuid() const;
    // Draws a new random UUID and keeps it in the settings; empty when it could not be written.
    QString makeNewUuid();
    // False, after completing with the cancellation, when attempt has ended.
    bool stillCurrent(quint64 attempt, const Completion& completion) const;
    // Ends attempt with error: the password is wiped, then the completion runs.
    void fail(const Completion& completion, const VpnError& error);
    void updateProfileUser(const QString& username, Completion completion);
    void registerAgent(Completion completion);
    void activate(quint64 attempt, Completion completion);
    void deactivate(const QString& activePath);
    // Whether the properties of an active connection are those of an activation of the profile.
    bool isProfileActivation(const QVariantMap& active) const;
    // Follows the active connection at path from now on when it is the profile's.
    void followActiveConnection(const QString& path);
    // NetworkManager stopped, started or restarted.
    void networkManagerChanged();
    void report(VpnStatus status);
    void forgetPassword();
    std::optional<QString> secretFor(const QString& sender, const QString& connectionPath, const QString& settingName) const;

    QDBusConnection bus_;
    UserDefaults& settings_;
    const QString login_;
    NmSecretAgent* agent_ = nullptr;  // child of this
    bool agentExported_ = false;
    QString nmOwner_;            // NetworkManager's unique name, known once the agent registered
    QString profilePath_;        // the profile's settings object; empty: none found or saved
    QString profileUuid_;        // that profile's UUID
    VpnConfiguration configuration_;
    QString profileUser_;
    QString activePath_;         // the active connection of our last activation or load
    bool wasActivated_ = false;  // that active connection has been up
    // The password of the current attempt: this manager's own buffer (never shared with the
    // caller's), from start() until the activation ends one way or another, then wiped in place.
    QString pendingPassword_;
    quint64 attempt_ = 0;  // counts starts and stops: a step of an earlier start finds it changed
    quint64 activatedAttempt_ = 0;  // the attempt whose activation activePath_ is
    VpnStatus status_ = VpnStatus::invalid;
    bool absenceLogged_ = false;  // a missing NetworkManager was logged since it last came or went
};

}  // namespace platform

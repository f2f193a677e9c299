#include "platform/vpn/network_manager_vpn.h"

#include <QDBusArgument>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QUuid>

#include <pwd.h>
#include <unistd.h>

#include <array>
#include <vector>

#include "common/random.h"
#include "platform/core/log.h"
#include "platform/core/wipe.h"
#include "platform/defaults/user_defaults.h"
#include "platform/dispatch/thread_check.h"

namespace platform {
namespace {

const QString kNmService = QStringLiteral("org.freedesktop.NetworkManager");
const QString kNmPath = QStringLiteral("/org/freedesktop/NetworkManager");
const QString kNmInterface = QStringLiteral("org.freedesktop.NetworkManager");
const QString kSettingsPath = QStringLiteral("/org/freedesktop/NetworkManager/Settings");
const QString kSettingsInterface = QStringLiteral("org.freedesktop.NetworkManager.Settings");
const QString kConnectionInterface = QStringLiteral("org.freedesktop.NetworkManager.Settings.Connection");
const QString kActiveInterface = QStringLiteral("org.freedesktop.NetworkManager.Connection.Active");
const QString kAgentManagerPath = QStringLiteral("/org/freedesktop/NetworkManager/AgentManager");
const QString kAgentManagerInterface = QStringLiteral("org.freedesktop.NetworkManager.AgentManager");
const QString kObjectManagerPath = QStringLiteral("/org/freedesktop");
const QString kStrongswanService = QStringLiteral("org.freedesktop.NetworkManager.strongswan");
const QString kUuidExistsError = QStringLiteral("org.freedesktop.NetworkManager.Settings.UuidExists");
const QString kNoSecretsError = QStringLiteral("org.freedesktop.NetworkManager.SecretAgent.NoSecrets");

// NetworkManager's D-Bus calls may wait for polkit, which may wait for the user.
constexpr int kCallTimeoutMs = 120000;

// Secret flag "not saved": NetworkManager asks the session's agents at every activation.
constexpr const char* kPasswordNotSaved = "2";

void registerNmTypes() {
    static const bool registered = [] {
        qDBusRegisterMetaType<NmStringMap>();
        qDBusRegisterMetaType<NmSettings>();
        qDBusRegisterMetaType<NmManagedObjects>();
        return true;
    }();
    (void)registered;
}

template <typename T>
T fromDBus(const QVariant& value) {
    if (value.canConvert<QDBusArgument>()) return qdbus_cast<T>(value.value<QDBusArgument>());
    return value.value<T>();
}

// Whether a call failed on its way rather than being answered: no bus, no NetworkManager on it,
// or no answer in time.
bool isUnanswered(const QDBusMessage& reply, const QDBusConnection& bus) {
    static const QStringList kTransportErrors = {
        QStringLiteral("org.freedesktop.DBus.Error.ServiceUnknown"), QStringLiteral("org.freedesktop.DBus.Error.NameHasNoOwner"),
        QStringLiteral("org.freedesktop.DBus.Error.Disconnected"),   QStringLiteral("org.freedesktop.DBus.Error.NoServer"),
        QStringLiteral("org.freedesktop.DBus.Error.NoReply"),        QStringLiteral("org.freedesktop.DBus.Error.Timeout"),
        QStringLiteral("org.freedesktop.DBus.Error.TimedOut"),
    };
    return !bus.isConnected() || kTransportErrors.contains(reply.errorName());
}

}  // namespace

QString NmSecretAgent::path() { return QStringLiteral("/org/freedesktop/NetworkManager/SecretAgent"); }
QString NmSecretAgent::interfaceName() { return QStringLiteral("org.freedesktop.NetworkManager.SecretAgent"); }

QString NmSecretAgent::introspect(const QString&) const {
    return QStringLiteral(
        "<interface name=\"org.freedesktop.NetworkManager.SecretAgent\">"
        "<method name=\"GetSecrets\"><arg name=\"connection\" type=\"a{sa{sv}}\" direction=\"in\"/>"
        "<arg name=\"connection_path\" type=\"o\" direction=\"in\"/><arg name=\"setting_name\" type=\"s\" direction=\"in\"/>"
        "<arg name=\"hints\" type=\"as\" direction=\"in\"/><arg name=\"flags\" type=\"u\" direction=\"in\"/>"
        "<arg name=\"secrets\" type=\"a{sa{sv}}\" direction=\"out\"/></method>"
        "<method name=\"CancelGetSecrets\"><arg name=\"connection_path\" type=\"o\" direction=\"in\"/>"
        "<arg name=\"setting_name\" type=\"s\" direction=\"in\"/></method>"
        "<method name=\"SaveSecrets\"><arg name=\"connection\" type=\"a{sa{sv}}\" direction=\"in\"/>"
        "<arg name=\"connection_path\" type=\"o\" direction=\"in\"/></method>"
        "<method name=\"DeleteSecrets\"><arg name=\"connection\" type=\"a{sa{sv}}\" direction=\"in\"/>"
        "<arg name=\"connection_path\" type=\"o\" direction=\"in\"/></method>"
        "</interface>");
}

bool NmSecretAgent::handleMessage(const QDBusMessage& message, const QDBusConnection& connection) {
    if (message.interface() != interfaceName()) return false;
    const QString member = message.member();
    const QVariantList args = message.arguments();
    if (member == QLatin1String("GetSecrets")) {
        std::optional<QString> password;
        if (args.size() == 5) {
            password = source_(message.service(), fromDBus<QDBusObjectPath>(args[1]).path(), args[2].toString());
        }
        if (!password) {
            connection.send(message.createErrorReply(kNoSecretsError, QStringLiteral("No secrets for this connection")));
            return true;
        }
        // The map shares the manager's buffer (no copy of the characters); sending marshals the
        // reply as UTF-8 into the bus library's own message, a copy outside our reach.
        NmSettings secrets;
        secrets[QStringLiteral("vpn")][QStringLiteral("secrets")] =
            QVariant::fromValue(NmStringMap{{QStringLiteral("password"), *password}});
        connection.send(message.createReply(QVariant::fromValue(secrets)));
        return true;
    }
    if (member == QLatin1String("CancelGetSecrets") || member == QLatin1String("SaveSecrets") ||
        member == QLatin1String("DeleteSecrets")) {
        // Nothing is ever stored here, so there is nothing to save, delete or cancel.
        connection.send(message.createReply());
        return true;
    }
    return false;
}

NetworkManagerVpn::NetworkManagerVpn(const QDBusConnection& bus, UserDefaults& settings, const QString& login, QObject* parent)
    : VpnManager(parent), bus_(bus), settings_(settings), login_(login.isEmpty() ? processLogin() : login) {
    registerNmTypes();
    agent_ = new NmSecretAgent(
        [this](const QString& sender, const QString& connectionPath, const QString& settingName) {
            return secretFor(sender, connectionPath, settingName);
        },
        this);
    if (bus_.isConnected()) {
        bus_.connect(kNmService, QString(), kActiveInterface, QStringLiteral("StateChanged"), this,
                     SLOT(activeConnectionStateChanged(QDBusMessage)));
        // A restarted NetworkManager has a new name and has forgotten the agent: register again
        // at the next start, and answer only the new one.
        auto* watcher = new QDBusServiceWatcher(kNmService, bus_, QDBusServiceWatcher::WatchForOwnerChange, this);  // child
        connect(watcher, &QDBusServiceWatcher::serviceOwnerChanged, this, [this] { networkManagerChanged(); });
    }
}

NetworkManagerVpn::~NetworkManagerVpn() {
    forgetPassword();
    if (agentExported_) bus_.unregisterObject(NmSecretAgent::path());
    if (bus_.isConnected()) {
        bus_.disconnect(kNmService, QString(), kActiveInterface, QStringLiteral("StateChanged"), this,
                        SLOT(activeConnectionStateChanged(QDBusMessage)));
    }
}

QString NetworkManagerVpn::processLogin() {
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found || !found->pw_name) return {};
    return QString::fromLocal8Bit(found->pw_name);
}

QString NetworkManagerVpn::profileUuidKey() { return QStringLiteral("SecureConnectionProfileUuid"); }

QString NetworkManagerVpn::legacyProfileUuid(const QString& login) {
    // Anyone can compute it, so a connection carrying it proves nothing about its owner.
    return QUuid::createUuidV5(QUuid(QStringLiteral("{6ba7b811-9dad-11d1-80b4-00c04fd430c8}")),
                               QStringLiteral("quillon:secure-connection:") + login)
        .toString(QUuid::WithoutBraces);
}

QString NetworkManagerVpn::profileName() { return QStringLiteral("Quillon Secure Connection"); }

QString NetworkManagerVpn::agentIdentifier() { return QStringLiteral("app.quillon.secure-connection"); }

NmSettings NetworkManagerVpn::profileSettings(const VpnConfiguration& configuration, const QString& username, const QString& login,
                                              const QString& uuid) {
    NmSettings settings;
    settings[QStringLiteral("connection")] = QVariantMap{
        {QStringLiteral("id"), profileName()},
        {QStringLiteral("uuid"), uuid},
        {QStringLiteral("type"), QStringLiteral("vpn")},
        {QStringLiteral("autoconnect"), false},
        // The account's own profile: saving it needs no administrator, and other accounts on the
        // computer neither see it (with the VPN user name in it) nor use it.
        {QStringLiteral("permissions"), QStringList{QStringLiteral("user:") + login}},
    };
    // No "certificate": the plugin then checks the server's certificate against the system's
    // CA store, and "remote-identity" makes it require the host name as the server's identity.
    const NmStringMap data{
        {QStringLiteral("address"), configuration.serverAddress},
        {QStringLiteral("remote-identity"), configuration.remoteIdentifier},
        {QStringLiteral("method"), QStringLiteral("eap")},
        {QStringLiteral("user"), username},
        {QStringLiteral("virtual"), QStringLiteral("yes")},
        {QStringLiteral("encap"), QStringLiteral("no")},
        {QStringLiteral("ipcomp"), QStringLiteral("no")},
        {QStringLiteral("proposal"), QStringLiteral("no")},
        {QStringLiteral("password-flags"), QString::fromLatin1(kPasswordNotSaved)},
    };
    settings[QStringLiteral("vpn")] = QVariantMap{
        {QStringLiteral("service-type"), kStrongswanService},
        {QStringLiteral("data"), QVariant::fromValue(data)},
    };
    settings[QStringLiteral("ipv4")] = QVariantMap{{QStringLiteral("method"), QStringLiteral("auto")}};
    settings[QStringLiteral("ipv6")] = QVariantMap{{QStringLiteral("method"), QStringLiteral("auto")}};
    return settings;
}

bool NetworkManagerVpn::isOwnProfile(const NmSettings& settings, const QString& login) {
    if (login.isEmpty()) return false;
    const QVariantMap connection = settings.value(QStringLiteral("connection"));
    if (connection.value(QStringLiteral("type")).toString() != QLatin1String("vpn")) return false;
    if (settings.value(QStringLiteral("vpn")).value(QStringLiteral("service-type")).toString() != kStrongswanService) return false;
    // NetworkManager writes an entry as "user:<name>:" (an empty reserved field); ours are saved
    // without it. Any other entry would let another account read or change the profile.
    const QStringList permissions = fromDBus<QStringList>(connection.value(QStringLiteral("permissions")));
    const QString owner = QStringLiteral("user:") + login;
    return permissions.size() == 1 && (permissions.front() == owner || permissions.front() == owner + QLatin1Char(':'));
}

VpnStatus NetworkManagerVpn::statusForActiveState(uint state, bool wasActivated) {
    switch (state) {
        case 1: return wasActivated ? VpnStatus::reasserting : VpnStatus::connecting;  // activating
        case 2: return VpnStatus::connected;                                           // activated
        case 3: return VpnStatus::disconnecting;                                       // deactivating
        case 4: return VpnStatus::disconnected;                                        // deactivated
        default: return VpnStatus::invalid;                                            // unknown
    }
}

void NetworkManagerVpn::call(const QString& path, const QString& interface, const QString& method,
                             const QVariantList& arguments, ReplyHandler handler) {
    QDBusMessage message = QDBusMessage::createMethodCall(kNmService, path, interface, method);
    message.setArguments(arguments);
    QDBusPendingCall pending = bus_.asyncCall(message, kCallTimeoutMs);
    if (pending.isFinished()) {
        // Without a bus the call fails at once and a watcher would never report it.
        QMetaObject::invokeMethod(
            this, [reply = pending.reply(), handler = std::move(handler)] { handler(reply); }, Qt::QueuedConnection);
        return;
    }
    auto* watcher = new QDBusPendingCallWatcher(pending, this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [watcher, handler = std::move(handler)] {
        watcher->deleteLater();
        handler(watcher->reply());
    });
}

VpnError NetworkManagerVpn::errorFor(const QDBusMessage& reply, const QString& action, Asked asked) {
    const QString name = reply.errorName();
    const std::string line = QStringLiteral("NetworkManager could not %1: %2: %3").arg(action, name, reply.errorMessage()).toStdString();
    if (!bus_.isConnected() || name == QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown") ||
        name == QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner") ||
        name == QLatin1String("org.freedesktop.DBus.Error.Disconnected") ||
        name == QLatin1String("org.freedesktop.DBus.Error.NoServer")) {
        // Most computers have no NetworkManager: while the user asks nothing of the secure
        // connection, its absence is no news, and is told once, to the debug log.
        if (asked == Asked::byUser) {
            log(line);
        } else if (!absenceLogged_) {
            debugLog(line);
        }
        absenceLogged_ = true;
        return VpnError{VpnError::Code::managerMissing};
    }
    log(line);
    if (name.endsWith(QLatin1String("PermissionDenied")) || name.endsWith(QLatin1String("AccessDenied")) ||
        name.endsWith(QLatin1String("NotAuthorized"))) {
        return VpnError{VpnError::Code::refused};
    }
    // NetworkManager refuses to start a VPN whose plugin is not installed: "The VPN service '…'
    // was not installed."
    if (name.endsWith(QLatin1String(".ConnectionNotAvailable")) && reply.errorMessage().contains(QLatin1String("not installed"))) {
        return VpnError{VpnError::Code::supportMissing};
    }
    return VpnError{VpnError::Code::failed};
}

void NetworkManagerVpn::load(Completion completion) {
    QUILLON_ASSERT_MAIN_THREAD();
    loadFor(Asked::byNobody, std::move(completion));
}

void NetworkManagerVpn::loadFor(Asked asked, Completion completion) {
    QStringList uuids;
    if (const QString stored = storedUuid(); !stored.isEmpty()) uuids << stored;
    if (!login_.isEmpty() && !uuids.contains(legacyProfileUuid(login_))) uuids << legacyProfileUuid(login_);
    findProfile(uuids, asked, [this, asked, completion = std::move(completion)](std::optional<VpnError> error, bool) {
        if (error) {
            status_ = VpnStatus::invalid;
            completion(error);
            return;
        }
        readActiveConnection(asked, completion);
    });
}

void NetworkManagerVpn::findProfile(QStringList uuids, Asked asked, LookupCompletion completion) {
    if (uuids.isEmpty()) {
        profilePath_.clear();
        profileUuid_.clear();
        completion(std::nullopt, false);
        return;
    }
    const QString uuid = uuids.takeFirst();
    call(kSettingsPath, kSettingsInterface, QStringLiteral("GetConnectionByUuid"), {uuid},
         [this, uuid, uuids, asked, completion = std::move(completion)](const QDBusMessage& reply) {
             if (reply.type() != QDBusMessage::ReplyMessage) {
                 const VpnError error = errorFor(reply, QStringLiteral("read the secure connection profile"), asked);
                 // No connection with this UUID, or one private to another account (which
                 // NetworkManager does not let this one read): not the profile. Anything else
                 // leaves it unknown, and is said.
                 if (error.code != VpnError::Code::refused && !reply.errorName().endsWith(QLatin1String(".InvalidConnection"))) {
                     profilePath_.clear();
                     profileUuid_.clear();
                     completion(error, isUnanswered(reply, bus_));
                     return;
                 }
                 findProfile(uuids, asked, completion);
                 return;
             }
             const QString path = fromDBus<QDBusObjectPath>(reply.arguments().value(0)).path();
             call(path, kConnectionInterface, QStringLiteral("GetSettings"), {},
                  [this, path, uuid, uuids, asked, completion](const QDBusMessage& settingsReply) {
                      if (settingsReply.type() != QDBusMessage::ReplyMessage) {
                          const VpnError error = errorFor(settingsReply, QStringLiteral("read the secure connection profile"), asked);
                          if (error.code == VpnError::Code::refused) return findProfile(uuids, asked, completion);
                          profilePath_.clear();
                          profileUuid_.clear();
                          completion(error, isUnanswered(settingsReply, bus_));
                          return;
                      }
                      const NmSettings settings = fromDBus<NmSettings>(settingsReply.arguments().value(0));
                      if (!isOwnProfile(settings, login_)) return findProfile(uuids, asked, completion);
                      const NmStringMap data = fromDBus<NmStringMap>(settings.value(QStringLiteral("vpn")).value(QStringLiteral("data")));
                      profilePath_ = path;
                      profileUuid_ = uuid;
                      configuration_ = {data.value(QStringLiteral("address")), data.value(QStringLiteral("remote-identity"))};
                      profileUser_ = data.value(QStringLiteral("user"));
                      completion(std::nullopt, false);
                  });
         });
}

void NetworkManagerVpn::readActiveConnection(Asked asked, Completion completion) {
    call(kObjectManagerPath, QStringLiteral("org.freedesktop.DBus.ObjectManager"), QStringLiteral("GetManagedObjects"), {},
         [this, asked, completion = std::move(completion)](const QDBusMessage& reply) {
             if (reply.type() != QDBusMessage::ReplyMessage) {
                 status_ = VpnStatus::invalid;
                 completion(errorFor(reply, QStringLiteral("read the state of the secure connection"), asked));
                 return;
             }
             const NmManagedObjects objects = fromDBus<NmManagedObjects>(reply.arguments().value(0));
             std::optional<uint> state;
             for (auto it = objects.cbegin(); it != objects.cend(); ++it) {
                 if (!isProfileActivation(it.value().value(kActiveInterface))) continue;
                 const QVariantMap active = it.value().value(kActiveInterface);
                 if (activePath_ != it.key().path()) {
                     activePath_ = it.key().path();
                     wasActivated_ = false;
                 }
                 state = active.value(QStringLiteral("State")).toUInt();
                 if (*state == 2) wasActivated_ = true;
                 break;
             }
             if (state) {
                 status_ = statusForActiveState(*state, wasActivated_ && *state != 2);
             } else {
                 status_ = hasConfiguration() ? VpnStatus::disconnected : VpnStatus::invalid;
             }
             completion(std::nullopt);
         });
}

void NetworkManagerVpn::save(const VpnConfiguration& configuration, Completion completion) {
    QUILLON_ASSERT_MAIN_THREAD();
    loadFor(Asked::byUser, [this, configuration, completion = std::move(completion)](std::optional<VpnError> loadError) {
        if (loadError) {
            completion(loadError);
            return;
        }
        if (login_.isEmpty()) {
            log("The secure connection profile cannot be saved: this account has no user name on this computer.");
            completion(VpnError{VpnError::Code::noAccountName});
            return;
        }
        if (!profilePath_.isEmpty()) {
            updateProfile(configuration, completion);
            return;
        }
        // The kept UUID, unless it is the one anyone can compute (never the UUID of a new profile).
        QString uuid = storedUuid();
        if (uuid.isEmpty() || uuid == legacyProfileUuid(login_)) uuid = makeNewUuid();
        if (uuid.isEmpty()) {
            log(QStringLiteral("The secure connection profile cannot be saved: the settings could not be written (%1).")
                    .arg(settings_.lastError())
                    .toStdString());
            completion(VpnError{VpnError::Code::settingsNotWritten});
            return;
        }
        addProfile(configuration, uuid, true, completion);
    });
}

void NetworkManagerVpn::updateProfile(const VpnConfiguration& configuration, Completion completion) {
    const NmSettings settings = profileSettings(configuration, profileUser_, login_, profileUuid_);
    call(profilePath_, kConnectionInterface, QStringLiteral("Update"), {QVariant::fromValue(settings)},
         [this, configuration, completion = std::move(completion)](const QDBusMessage& reply) {
             if (reply.type() != QDBusMessage::ReplyMessage) {
                 completion(errorFor(reply, QStringLiteral("save the secure connection profile")));
                 return;
             }
             configuration_ = configuration;
             completion(std::nullopt);
         });
}

void NetworkManagerVpn::addProfile(const VpnConfiguration& configuration, const QString& uuid, bool renewUuid,
                                   Completion completion) {
    const NmSettings settings = profileSettings(configuration, profileUser_, login_, uuid);
    call(kSettingsPath, kSettingsInterface, QStringLiteral("AddConnection"), {QVariant::fromValue(settings)},
         [this, configuration, uuid, renewUuid, completion = std::move(completion)](const QDBusMessage& reply) {
             if (reply.type() != QDBusMessage::ReplyMessage) {
                 if (renewUuid && reply.errorName() == kUuidExistsError) {
                     // The holder may be this account's own profile, added since the look-up (a
                     // save that overlapped this one): that one is updated. Another account's
                     // connection keeps the UUID, and the profile takes a new one.
                     findProfile({uuid}, Asked::byUser, [this, configuration, completion](std::optional<VpnError> error, bool) {
                         if (error) return completion(error);
                         if (!profilePath_.isEmpty()) return updateProfile(configuration, completion);
                         const QString fresh = makeNewUuid();
                         if (fresh.isEmpty()) {
                             log(QStringLiteral("The secure connection profile cannot be saved: its identifier is taken and "
                                                "the settings could not be written (%1).")
                                     .arg(settings_.lastError())
                                     .toStdString());
                             completion(VpnError{VpnError::Code::settingsNotWritten});
                             return;
                         }
                         log(QStringLiteral("The secure connection profile's UUID is taken; saving it under a new one.").toStdString());
                         addProfile(configuration, fresh, false, completion);
                     });
                     return;
                 }
                 completion(errorFor(reply, QStringLiteral("save the secure connection profile")));
                 return;
             }
             profilePath_ = fromDBus<QDBusObjectPath>(reply.arguments().value(0)).path();
             profileUuid_ = uuid;
             configuration_ = configuration;
             completion(std::nullopt);
         });
}

QString NetworkManagerVpn::storedUuid() const {
    const QUuid uuid = QUuid::fromString(settings_.stringForKey(profileUuidKey()).value_or(QString()));
    return uuid.isNull() ? QString() : uuid.toString(QUuid::WithoutBraces);
}

QString NetworkManagerVpn::makeNewUuid() {
    // A version-4 UUID from libsodium's random source, as every identifier of the program.
    std::array<unsigned char, 16> bytes{};
    shared::randomBytes(bytes.data(), bytes.size());
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0f) | 0x40);
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3f) | 0x80);
    const QString uuid =
        QUuid::fromRfc4122(QByteArrayView(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size())))
            .toString(QUuid::WithoutBraces);
    // Written before NetworkManager gets the profile, so that no run loses track of a profile it
    // added.
    if (!settings_.setValue(profileUuidKey(), uuid) || !settings_.synchronize()) return {};
    return uuid;
}

void NetworkManagerVpn::start(const QString& username, const QString& password, Completion completion) {
    QUILLON_ASSERT_MAIN_THREAD();
    const quint64 attempt = ++attempt_;
    // A copy with a buffer of its own, so that wiping it leaves the caller's password alone.
    forgetPassword();
    pendingPassword_ = platform::ownCopy(password);
    loadFor(Asked::byUser, [this, attempt, username, completion = std::move(completion)](std::optional<VpnError> loadError) {
        if (!stillCurrent(attempt, completion)) return;
        if (loadError) return fail(completion, *loadError);
        if (!hasConfiguration()) {
            return fail(completion, VpnError{VpnError::Code::noConfiguration});
        }
        updateProfileUser(username, [this, attempt, completion](std::optional<VpnError> updateError) {
            if (!stillCurrent(attempt, completion)) return;
            if (updateError) return fail(completion, *updateError);
            registerAgent([this, attempt, completion](std::optional<VpnError> agentError) {
                if (!stillCurrent(attempt, completion)) return;
                if (agentError) return fail(completion, *agentError);
                activate(attempt, completion);
            });
        });
    });
}

bool NetworkManagerVpn::stillCurrent(quint64 attempt, const Completion& completion) const {
    if (attempt == attempt_) return true;
    completion(VpnError{VpnError::Code::cancelled});
    return false;
}

void NetworkManagerVpn::fail(const Completion& completion, const VpnError& error) {
    forgetPassword();
    completion(error);
}

void NetworkManagerVpn::updateProfileUser(const QString& username, Completion completion) {
    if (username == profileUser_) {
        completion(std::nullopt);
        return;
    }
    call(profilePath_, kConnectionInterface, QStringLiteral("Update"),
         {QVariant::fromValue(profileSettings(configuration_, username, login_, profileUuid_))},
         [this, username, completion = std::move(completion)](const QDBusMessage& reply) {
             if (reply.type() != QDBusMessage::ReplyMessage) {
                 completion(errorFor(reply, QStringLiteral("save the secure connection profile")));
                 return;
             }
             // The profile has the new user name whether or not the attempt goes on.
             profileUser_ = username;
             completion(std::nullopt);
         });
}

void NetworkManagerVpn::registerAgent(Completion completion) {
    if (!nmOwner_.isEmpty()) {
        completion(std::nullopt);
        return;
    }
    if (!agentExported_) {
        agentExported_ = bus_.registerVirtualObject(NmSecretAgent::path(), agent_);
        if (!agentExported_) {
            log(QStringLiteral("The password cannot be handed to NetworkManager: %1").arg(bus_.lastError().message()).toStdString());
            completion(VpnError{VpnError::Code::failed});
            return;
        }
    }
    call(kAgentManagerPath, kAgentManagerInterface, QStringLiteral("Register"), {agentIdentifier()},
         [this, completion = std::move(completion)](const QDBusMessage& reply) {
             if (reply.type() != QDBusMessage::ReplyMessage) {
                 completion(errorFor(reply, QStringLiteral("accept the password of the secure connection")));
                 return;
             }
             // The reply comes from NetworkManager's own connection: only it may ask for secrets.
             nmOwner_ = reply.service();
             completion(std::nullopt);
         });
}

void NetworkManagerVpn::activate(quint64 attempt, Completion completion) {
    const QDBusObjectPath none(QStringLiteral("/"));
    call(kNmPath, kNmInterface, QStringLiteral("ActivateConnection"),
         {QVariant::fromValue(QDBusObjectPath(profilePath_)), QVariant::fromValue(none), QVariant::fromValue(none)},
         [this, attempt, completion = std::move(completion)](const QDBusMessage& reply) {
             const bool accepted = reply.type() == QDBusMessage::ReplyMessage;
             const QString path = accepted ? fromDBus<QDBusObjectPath>(reply.arguments().value(0)).path() : QString();
             if (attempt != attempt_) {
                 // Stopped while NetworkManager was starting it (without the password, which the
                 // stop wiped): take it down again.
                 if (accepted && !path.isEmpty()) deactivate(path);
                 completion(VpnError{VpnError::Code::cancelled});
                 return;
             }
             if (!accepted) return fail(completion, errorFor(reply, QStringLiteral("start the secure connection")));
             activePath_ = path;
             activatedAttempt_ = attempt;
             wasActivated_ = false;
             completion(std::nullopt);
             // State changes raised before the path was known were not matched: read the state once.
             call(path, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"),
                  {kActiveInterface, QStringLiteral("State")}, [this, path](const QDBusMessage& stateReply) {
                      if (stateReply.type() != QDBusMessage::ReplyMessage || path != activePath_) return;
                      const uint state = fromDBus<QDBusVariant>(stateReply.arguments().value(0)).variant().toUInt();
                      if (state == 2) wasActivated_ = true;
                      report(statusForActiveState(state, wasActivated_ && state != 2));
                  });
         });
}

void NetworkManagerVpn::stop() {
    QUILLON_ASSERT_MAIN_THREAD();
    // A start still on its way ends with this: its next step finds the attempt changed.
    ++attempt_;
    forgetPassword();
    if (!activePath_.isEmpty()) deactivate(activePath_);
}

void NetworkManagerVpn::deactivate(const QString& activePath) {
    call(kNmPath, kNmInterface, QStringLiteral("DeactivateConnection"), {QVariant::fromValue(QDBusObjectPath(activePath))},
         [](const QDBusMessage& reply) {
             if (reply.type() != QDBusMessage::ReplyMessage) {
                 log(QStringLiteral("NetworkManager did not stop the secure connection: %1").arg(reply.errorMessage()).toStdString());
             }
         });
}

void NetworkManagerVpn::activeConnectionStateChanged(const QDBusMessage& message) {
    if (message.arguments().isEmpty()) return;
    if (message.path() != activePath_) {
        followActiveConnection(message.path());
        return;
    }
    const uint state = message.arguments().at(0).toUInt();
    const VpnStatus status = statusForActiveState(state, wasActivated_);
    if (state == 2) wasActivated_ = true;
    // The activation has ended one way or the other: NetworkManager needs the password no more.
    // (Not when a newer start, still on its way, holds the password of its own.)
    if ((state == 2 || state == 4) && activatedAttempt_ == attempt_) forgetPassword();
    report(status);
}

void NetworkManagerVpn::followActiveConnection(const QString& path) {
    // Another connection's change, or an activation of the profile this manager did not ask for
    // (from the desktop's network menu, say): the profile's own is followed from now on.
    call(path, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("GetAll"), {kActiveInterface},
         [this, path](const QDBusMessage& reply) {
             if (reply.type() != QDBusMessage::ReplyMessage || path == activePath_) return;
             const QVariantMap active = fromDBus<QVariantMap>(reply.arguments().value(0));
             if (!isProfileActivation(active)) return;
             activePath_ = path;
             const uint state = active.value(QStringLiteral("State")).toUInt();
             wasActivated_ = state == 2;
             report(statusForActiveState(state, false));
         });
}

void NetworkManagerVpn::networkManagerChanged() {
    nmOwner_.clear();
    // NetworkManager came or went: the next time it is missing is news again.
    absenceLogged_ = false;
    // The active connections were the old NetworkManager's. The state is read again from the new
    // one (unknown while there is none), so a tunnel that ended with it is not shown as up.
    activePath_.clear();
    wasActivated_ = false;
    const VpnStatus before = status_;
    // The new one may have put the profile at another path. When it cannot be asked (it may be
    // starting still), the profile stays as it was and the next load, save or start looks again.
    // When it answers that it has no such profile, or none of this account's, the profile is gone:
    // its path and UUID are free, and another account's connection may carry them now.
    const QString path = profilePath_;
    const QString uuid = profileUuid_;
    const auto found = [this, before, path, uuid](const std::optional<VpnError>&, bool unanswered) {
        if (unanswered) {
            profilePath_ = path;
            profileUuid_ = uuid;
        }
        readActiveConnection(Asked::byNobody, [this, before](const std::optional<VpnError>&) {
            if (status_ != before) report(status_);
        });
    };
    findProfile(uuid.isEmpty() ? QStringList() : QStringList{uuid}, Asked::byNobody, found);
}

bool NetworkManagerVpn::isProfileActivation(const QVariantMap& active) const {
    // The profile's own object path (a UUID alone proves nothing about a connection's owner), and
    // its UUID, in case that path went to another connection after NetworkManager restarted.
    return !profilePath_.isEmpty() &&
           fromDBus<QDBusObjectPath>(active.value(QStringLiteral("Connection"))).path() == profilePath_ &&
           active.value(QStringLiteral("Uuid")).toString() == profileUuid_;
}

void NetworkManagerVpn::report(VpnStatus status) {
    status_ = status;
    emit statusChanged(status);
}

void NetworkManagerVpn::forgetPassword() { wipe(pendingPassword_); }

std::optional<QString> NetworkManagerVpn::secretFor(const QString& sender, const QString& connectionPath,
                                                    const QString& settingName) const {
    if (nmOwner_.isEmpty() || sender != nmOwner_ || profilePath_.isEmpty() || connectionPath != profilePath_ ||
        settingName != QLatin1String("vpn") || pendingPassword_.isEmpty()) {
        return std::nullopt;
    }
    return pendingPassword_;
}

std::unique_ptr<VpnManager> makeNetworkManagerVpn(const QDBusConnection& bus, UserDefaults& settings) {
    return std::make_unique<NetworkManagerVpn>(bus, settings);
}

}  // namespace platform

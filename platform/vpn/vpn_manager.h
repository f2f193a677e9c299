#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QDBusConnection;

namespace platform {

class UserDefaults;

// The state of the system's VPN connection.
enum class VpnStatus {
    invalid,        // no configuration, or the state is not known
    disconnected,
    connecting,
    connected,
    reasserting,    // a tunnel that was up is being established again
    disconnecting,
};

// One IKEv2 configuration: the server's address and the identity its certificate must carry.
// The user authenticates with EAP (user name and password); the server by its certificate,
// checked against the system's CA store.
struct VpnConfiguration {
    QString serverAddress;
    QString remoteIdentifier;
};

// What kind of failure a call of the VPN service met. The system's own message goes to the log;
// the application says each kind to the user in words of its own.
struct VpnError {
    enum class Code {
        managerMissing,  // no VPN service on the system (NetworkManager is not running)
        refused,         // the system refused the change (permission denied)
        noConfiguration, // a start without a saved configuration
        cancelled,       // stop() (or a later start) ended the start before the tunnel was asked for
        failed,          // any other failure of the system's VPN service
        supportMissing,  // the system's VPN service lacks the IKEv2 (strongSwan) support
        settingsNotWritten,  // the account's own settings, which the profile needs, could not be written
        noAccountName,   // the system has no user name for this account, which owns the profile
    };
    Code code = Code::failed;
};

// The system's VPN service holding the application's one VPN configuration. Every call returns
// at once; completions run once, later, on the main thread, unless the manager is destroyed
// first (then never). Main thread only.
class VpnManager : public QObject {
    Q_OBJECT

public:
    using Completion = std::function<void(std::optional<VpnError>)>;

    using QObject::QObject;

    // True when the last load or save found or wrote the configuration.
    virtual bool hasConfiguration() const = 0;
    // The status of the configuration's connection, as last reported.
    virtual VpnStatus status() const = 0;
    // Reads the configuration and the status of its connection from the system; status() is up to
    // date when the completion runs (also after an error, then usually invalid). Reports nothing
    // through statusChanged.
    virtual void load(Completion completion) = 0;
    // Replaces the configuration with this one as a whole (an earlier one is overwritten, not
    // merged) and enables it.
    virtual void save(const VpnConfiguration& configuration, Completion completion) = 0;
    // Starts the tunnel of the saved configuration. The password is handed to the system only
    // for this activation; it is never stored in the configuration. The completion reports
    // whether the start was accepted; progress arrives through statusChanged().
    virtual void start(const QString& username, const QString& password, Completion completion) = 0;
    // Asks the system to take the tunnel down. A start still on its way ends here: it asks the
    // system for nothing more and completes with VpnError::Code::cancelled.
    virtual void stop() = 0;

signals:
    // Once per change notification of the system, also when the value repeats.
    void statusChanged(platform::VpnStatus status);
};

// NetworkManager with its strongSwan plugin over D-Bus. bus: where NetworkManager is (the system
// bus in the program; a private bus in tests); settings: the account's own settings, where the
// profile's identity is kept (they must outlive the manager).
std::unique_ptr<VpnManager> makeNetworkManagerVpn(const QDBusConnection& bus, UserDefaults& settings);

}  // namespace platform

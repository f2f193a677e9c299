#pragma once

#include <QMetaType>
#include <QString>

#include <optional>

namespace app {

// The secure connection's status; the numbers are part of the interface (screens and the
// privacy state compare with them).
enum class ConnectionStatus : int {
    disconnected = 0,
    disconnecting = 1,
    reconnecting = 2,
    connecting = 3,
    connected = 4,
};

// 0 to 4; nothing for any other value.
std::optional<ConnectionStatus> connectionStatusFromRaw(int raw);

// One VPN server: the address the server list keys it by (the tunnel's server address) and its
// host name (the identity its certificate must carry).
struct ServerConfiguration {
    QString address;
    QString host;

    QString description() const { return address + QStringLiteral("; ") + host; }
    bool operator==(const ServerConfiguration&) const = default;
};

struct ConnectionCredentials {
    QString username;
    QString password;
};

// A failure of the secure connection: its domain and code, and the text the user is shown.
// Errors of the system's VPN and of the network keep their own domain and description.
struct ConnectionError {
    QString domain;
    int code = 0;
    QString localizedDescription;

    bool operator==(const ConnectionError&) const = default;
};

}  // namespace app

Q_DECLARE_METATYPE(app::ConnectionStatus)

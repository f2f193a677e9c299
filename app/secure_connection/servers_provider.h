#pragma once

#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "app/secure_connection/connection_types.h"
#include "platform/core/expected.h"

namespace platform {
class HttpTransport;
}

namespace app {

// One record of the VPN provider's server list.
struct ServerData {
    QString host;                           // "hostname"
    QString region;                         // "country"
    std::map<QString, bool> availableProtocols;  // "protocols"
    float distance = 0;                     // "distance"; smaller is nearer
};

using ServerList = std::map<QString, ServerData>;  // by server address

// Reads the server list's wire format strictly: one JSON object whose every member is a record
// with all four keys of the right types ("protocols" an object of booleans). Anything else fails
// the whole answer with a description of the first fault.
platform::Expected<ServerList, QString> decodeServerList(const QByteArray& body);

enum class SecureConnectionProtocolType { ikev2 };
enum class SecureConnectionRegion { us };
QString rawValue(SecureConnectionProtocolType type);  // "ikev2"
QString rawValue(SecureConnectionRegion region);      // "US"

// The VPN provider's server-list service. Main thread only.
class TrevixEndpointCommunication : public QObject {
    Q_OBJECT

public:
    using Completion = std::function<void(std::optional<ServerList>, std::optional<ConnectionError>)>;

    // url: the server-list address (deployment::serverListUrl() in the program); transport:
    // nullptr for the process's transport.
    explicit TrevixEndpointCommunication(QUrl url, std::shared_ptr<platform::HttpTransport> transport = nullptr,
                                         QObject* parent = nullptr);

    const QUrl& url() const { return url_; }

    // POSTs to url (no body, no header of its own) and calls completion once on the main thread,
    // unless this object is gone by then: a transport failure gives (nothing, that error); a
    // status outside 200 to 299 or an empty body (nothing, nothing); a body that does not decode
    // (nothing, the decoding error); else (the list, nothing).
    void retrieveServersList(Completion completion);

private:
    QUrl url_;
    std::shared_ptr<platform::HttpTransport> transport_;
};

// The servers a connection may use: IKEv2 servers in the United States, nearest first.
// Main thread only.
class ServersProvider {
public:
    explicit ServersProvider(std::unique_ptr<TrevixEndpointCommunication> endpointCommunication);

    TrevixEndpointCommunication& endpointCommunication() const { return *endpointCommunication_; }
    const std::vector<ServerConfiguration>& servers() const { return servers_; }

    // The first server; nothing when there is none.
    std::optional<ServerConfiguration> closest() const;
    // The server after the first one equal to server; nothing when server is not listed or last.
    std::optional<ServerConfiguration> next(const ServerConfiguration& server) const;
    // Replaces servers with the qualifying members of a fresh answer (emptied first, whatever the
    // answer) and calls completion once with the answer's error, if any. An answer without a
    // list and without an error leaves servers empty and completes without an error.
    void retrieveServers(SecureConnectionProtocolType type, SecureConnectionRegion region,
                         std::function<void(std::optional<ConnectionError>)> completion);

private:
    std::unique_ptr<TrevixEndpointCommunication> endpointCommunication_;
    std::vector<ServerConfiguration> servers_;
};

}  // namespace app

/*
 * Fetches the server list, decodes it strictly and keeps the servers that offer the wanted
 * protocol in the wanted country, nearest first. ServersProvider passes a callback to
 * TrevixEndpointCommunication, which sends the request and turns the answer into a list, an error
 * or neither; the callback then rebuilds servers_. closest() and next() just read that vector, so
 * they give nothing until a retrieval has brought a matching server. A caller walks the list with
 * closest() first, then next() with the server it tried last.
 */
#include "app/secure_connection/servers_provider.h"

#include <nlohmann/json.hpp>

#include <algorithm>

#include "app/secure_connection/secure_connection_texts.h"
#include "app/services/failure_texts.h"
#include "engine/networking/core/response_error.h"
#include "platform/core/log.h"
#include "platform/http/http_transport.h"
#include "platform/qt/run_on.h"

namespace app {
namespace {

// Largest server list accepted.
constexpr qint64 kMaxServerListBytes = 4 * 1024 * 1024;

using ServerListResult = platform::Expected<ServerList, QString>;

ServerListResult serverListFault(const QString& text) { return ServerListResult::failure(text); }

}  // namespace

// The first fault ends the reading, so one bad record also discards the good ones before it. An
// empty object is no fault and gives an empty list.
platform::Expected<ServerList, QString> decodeServerList(const QByteArray& body) {
    // The last argument turns exceptions off: malformed text gives a discarded value, tested next,
    // instead of a throw.
    const nlohmann::json document = nlohmann::json::parse(body.constData(), body.constData() + body.size(), nullptr, false);
    if (document.is_discarded()) return serverListFault(QStringLiteral("the answer is not JSON"));
    if (!document.is_object()) return serverListFault(QStringLiteral("the answer is not a JSON object"));
    ServerList servers;
    for (const auto& [key, record] : document.items()) {
        const QString address = QString::fromStdString(key);
        const auto fault = [&](const char* what) {
            return serverListFault(QStringLiteral("server \"%1\": %2").arg(address, QLatin1String(what)));
        };
        if (!record.is_object()) return fault("the record is not an object");
        const auto hostname = record.find("hostname");
        if (hostname == record.end() || !hostname->is_string()) return fault("\"hostname\" is missing or not text");
        const auto country = record.find("country");
        if (country == record.end() || !country->is_string()) return fault("\"country\" is missing or not text");
        const auto distance = record.find("distance");
        // Whole and fractional numbers both pass, so 12 and 12.5 are accepted and stored as float.
        if (distance == record.end() || !distance->is_number()) return fault("\"distance\" is missing or not a number");
        const auto protocols = record.find("protocols");
        if (protocols == record.end() || !protocols->is_object()) return fault("\"protocols\" is missing or not an object");
        ServerData data;
        data.host = QString::fromStdString(hostname->get<std::string>());
        data.region = QString::fromStdString(country->get<std::string>());
        data.distance = distance->get<float>();
        for (const auto& [name, offered] : protocols->items()) {
            if (!offered.is_boolean()) return fault("a value of \"protocols\" is not a boolean");
            // Protocols of any name are kept, also those offered as false; retrieveServers() does
            // the choosing.
            data.availableProtocols[QString::fromStdString(name)] = offered.get<bool>();
        }
        servers[address] = std::move(data);
    }
    return servers;
}

// The argument is ignored, here and in the region's overload, which holds as long as each enum has
// a single value; a second one needs a case of its own.
QString rawValue(SecureConnectionProtocolType) { return QStringLiteral("ikev2"); }
QString rawValue(SecureConnectionRegion) { return QStringLiteral("US"); }

TrevixEndpointCommunication::TrevixEndpointCommunication(QUrl url, std::shared_ptr<platform::HttpTransport> transport,
                                                         QObject* parent)
    : QObject(parent), url_(std::move(url)), transport_(std::move(transport)) {}

void TrevixEndpointCommunication::retrieveServersList(Completion completion) {
    auto deliver = platform::callbackOn(this, [completion = std::move(completion)](const platform::HttpResult& result) {
        if (!result.ok()) {
            completion(std::nullopt, SecureConnectionTexts::serverListTransportError(failures::said(
                                         "The list of Secure Connection servers could not be fetched", engine::NetworkError(*result.error))));
            return;
        }
        const platform::HttpResponse& response = *result.response;
        // Tested before decoding, so a 204 without a body ends here and is not reported as an
        // answer that is not JSON.
        if (response.statusCode < 200 || response.statusCode > 299 || response.body.isEmpty()) {
            completion(std::nullopt, std::nullopt);
            return;
        }
        auto decoded = decodeServerList(response.body);
        if (!decoded) {
            // The exact fault goes to the log, while the caller gets a general sentence fit for
            // display.
            platform::log("The list of Secure Connection servers could not be read: " + decoded.error().toStdString());
            completion(std::nullopt, SecureConnectionTexts::serverListDecodingError(failures::sentence(failures::Failure::serviceError)));
            return;
        }
        completion(std::move(decoded.value()), std::nullopt);
    });
    // A missing address takes the same path as a failed request, so the caller sees an ordinary
    // transport error and nothing is sent.
    if (!url_.isValid() || url_.isEmpty()) {
        deliver(platform::HttpResult::fromError(platform::HttpError::Code::other, QStringLiteral("no server-list address is configured")));
        return;
    }
    platform::HttpRequest request;
    request.url = url_;
    request.method = "POST";
    request.maxResponseBytes = kMaxServerListBytes;
    const auto transport = transport_ ? transport_ : platform::HttpTransport::shared();
    transport->send(request, std::move(deliver));
}

ServersProvider::ServersProvider(std::unique_ptr<TrevixEndpointCommunication> endpointCommunication)
    : endpointCommunication_(std::move(endpointCommunication)) {}

std::optional<ServerConfiguration> ServersProvider::closest() const {
    if (servers_.empty()) return std::nullopt;
    return servers_.front();
}

std::optional<ServerConfiguration> ServersProvider::next(const ServerConfiguration& server) const {
    const auto it = std::find(servers_.begin(), servers_.end(), server);
    // The order of the tests matters: stepping past end() is not allowed, so a server that is not
    // listed must be ruled out first. With A, B, C listed, B gives C and C gives nothing.
    if (it == servers_.end() || std::next(it) == servers_.end()) return std::nullopt;
    return *std::next(it);
}

void ServersProvider::retrieveServers(SecureConnectionProtocolType type, SecureConnectionRegion region,
                                      std::function<void(std::optional<ConnectionError>)> completion) {
    const QString protocol = rawValue(type);
    const QString country = rawValue(region);
    // The callback holds a plain this. The provider owns the endpoint object, and the completion
    // is not called once that object is gone.
    endpointCommunication_->retrieveServersList(
        [this, protocol, country, completion = std::move(completion)](std::optional<ServerList> list,
                                                                      std::optional<ConnectionError> error) {
            // Emptied when the answer arrives, not when the request is sent, so the former servers
            // stay readable in between.
            servers_.clear();
            if (list && !error) {
                std::vector<const ServerList::value_type*> ordered;
                for (const auto& member : *list) ordered.push_back(&member);
                // Stable, so servers at equal distance keep the map's address order: a at 30, b at
                // 10 and c at 10 become b, c, a.
                std::stable_sort(ordered.begin(), ordered.end(),
                                 [](const auto* a, const auto* b) { return a->second.distance < b->second.distance; });
                for (const auto* member : ordered) {
                    const auto offered = member->second.availableProtocols.find(protocol);
                    // A protocol that is absent counts the same as one listed as false.
                    if (offered == member->second.availableProtocols.end() || !offered->second) continue;
                    if (member->second.region != country) continue;
                    servers_.push_back({member->first, member->second.host});
                }
            }
            // Called last, so that closest() already sees the new list when the completion asks
            // for it.
            completion(error);
        });
}

}  // namespace app

// POST /serverlist/v2/ -> the VPN provider's server list: one JSON object, keyed by server
// address, of {"hostname", "country", "protocols": {name: bool}, "distance"}. The list is the
// built-in fixture, or the JSON file given with --server-list FILE.
#include <QFile>
#include <QHttpServer>
#include <QHttpServerRequest>
#include <QHttpServerResponse>
#include <QJsonDocument>

#include "standins/service.h"

namespace standins {
namespace {

class ServerListService final : public StandinService {
public:
    void registerRoutes(QHttpServer& server, StandinContext& context) override {
        const QString path = context.option(QStringLiteral("server-list"), QStringLiteral(":/standins/fixtures/vpn_servers.json"));
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) stopAtSetUp(QStringLiteral("cannot read the server list %1").arg(path));
        const QJsonDocument document = QJsonDocument::fromJson(file.readAll());
        if (!document.isObject()) stopAtSetUp(QStringLiteral("the server list %1 is not a JSON object").arg(path));
        const QJsonObject servers = document.object();
        server.route(QStringLiteral("/serverlist/v2/"), QHttpServerRequest::Method::Post,
                     [servers] { return jsonResponse(servers); });
    }
};

}  // namespace
}  // namespace standins

using standins::ServerListService;
QUILLON_REGISTER_STANDIN(ServerListService);

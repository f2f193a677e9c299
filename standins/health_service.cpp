// GET /standin/health -> {"status": "ok"}: lets scripts and tests see that the stand-in answers.
#include <QHttpServer>
#include <QHttpServerRequest>
#include <QHttpServerResponse>

#include "standins/service.h"

namespace standins {
namespace {

class HealthService final : public StandinService {
public:
    void registerRoutes(QHttpServer& server, StandinContext&) override {
        server.route(QStringLiteral("/standin/health"), QHttpServerRequest::Method::Get,
                     [] { return jsonResponse(QJsonObject{{QStringLiteral("status"), QStringLiteral("ok")}}); });
    }
};

}  // namespace
}  // namespace standins

using standins::HealthService;
QUILLON_REGISTER_STANDIN(HealthService);

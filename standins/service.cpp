#include "standins/service.h"

#include <cstdio>
#include <cstdlib>

#include <QHttpServer>
#include <QHttpServerRequest>
#include <QHttpServerResponse>
#include <QHttpServerRouterRule>
#include <QJsonDocument>

#include <algorithm>
#include <cstring>

#include "common/random.h"

namespace standins {

namespace {

// Function-local so registrars in other translation units can use it during static init.
std::vector<StandinRegistration>& registry() {
    static std::vector<StandinRegistration> list;
    return list;
}

QHttpServerResponse::StatusCode statusCode(int status) { return static_cast<QHttpServerResponse::StatusCode>(status); }

// Matches every request whose body is over the limit, whatever its path and method.
class OversizedBodyRule final : public QHttpServerRouterRule {
public:
    using QHttpServerRouterRule::QHttpServerRouterRule;

protected:
    bool matches(const QHttpServerRequest& request, QRegularExpressionMatch*) const override {
        // A body of exactly 8388608 bytes still passes; one byte more is caught.
        return request.body().size() > kMaxRequestBodySize;
    }
};

// Not a service of its own: the limits every route shares.
class RequestLimits final : public StandinService {
public:
    void registerRoutes(QHttpServer& server, StandinContext&) override {
        // matches() replaces the usual path test, so "/" merely fills the argument and does not
        // narrow the rule.
        server.route<OversizedBodyRule>(QStringLiteral("/"), [](const QHttpServerRequest&) {
            return jsonError(413, QStringLiteral("the request body is larger than %1 bytes").arg(kMaxRequestBodySize));
        });
    }
};

}  // namespace

StandinService::~StandinService() = default;

StandinRegistrar::StandinRegistrar(const char* name, StandinFactory factory) {
    registry().push_back(StandinRegistration{name, std::move(factory)});
}

std::vector<StandinRegistration> registeredStandins() {
    // Works on a copy: the limits entry added below must not pile up in the registry when this is
    // called again.
    auto list = registry();
    // Registrars in different source files run in no fixed order, so sorting makes the route order
    // repeatable. The names are char pointers; a plain < would compare addresses.
    std::sort(list.begin(), list.end(),
              [](const StandinRegistration& a, const StandinRegistration& b) { return std::strcmp(a.name, b.name) < 0; });
    // Inserted after the sort, which would otherwise move it in among the services.
    list.insert(list.begin(), StandinRegistration{"RequestLimits", [] { return std::make_unique<RequestLimits>(); }});
    return list;
}

QHttpServerResponse jsonResponse(const QJsonObject& object, int status) {
    return QHttpServerResponse(object, statusCode(status));
}

QHttpServerResponse jsonResponse(const QJsonArray& array, int status) {
    return QHttpServerResponse(array, statusCode(status));
}

QHttpServerResponse jsonError(int status, const QString& message) {
    return jsonResponse(QJsonObject{{QStringLiteral("error"), message}}, status);
}

QHttpServerResponse envelopeOk(const QString& key, const QJsonValue& value) {
    QJsonObject body{{QStringLiteral("status"), QStringLiteral("ok")}};
    if (!key.isEmpty()) body.insert(key, value);
    return jsonResponse(body);
}

QHttpServerResponse envelopeError(int status, const QString& message) {
    return jsonResponse(QJsonObject{{QStringLiteral("status"), QStringLiteral("error")}, {QStringLiteral("message"), message}}, status);
}

QHttpServerResponse envelopeStatus(int status, const QString& state, const QString& message) {
    QJsonObject body{{QStringLiteral("status"), state}};
    if (!message.isEmpty()) body.insert(QStringLiteral("message"), message);
    return jsonResponse(body, status);
}

QHttpServerResponse envelopeUnauthorized() { return envelopeError(401, QStringLiteral("a valid bearer token is required")); }

QString randomHex(int bytes) {
    // Each byte gives two digits, so 16 bytes become 32 characters.
    QByteArray buffer(bytes, '\0');
    shared::randomBytes(buffer.data(), static_cast<std::size_t>(buffer.size()));
    return QString::fromLatin1(buffer.toHex());
}

bool runStatement(platform::sqlite::Database& db, const char* sql, const std::vector<QString>& arguments) {
    auto statement = db.prepare(sql);
    if (!statement) return false;
    // SQLite counts parameters from 1, so arguments[0] goes to parameter 1. Every value is bound
    // as text.
    for (std::size_t i = 0; i < arguments.size(); ++i) statement->bind(static_cast<int>(i + 1), arguments[i].toStdString());
    return static_cast<bool>(statement->run());
}

void stopAtSetUp(const QString& message, int code) {
    std::fprintf(stderr, "corvane-standins: %s\n", qPrintable(message));
    std::exit(code);
}

}  // namespace standins

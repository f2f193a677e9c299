#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QUrl>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <vector>

#include "platform/sqlite/sqlite.h"
#include "standins/outbox.h"

class QHttpServer;
class QHttpServerResponse;

namespace standins {

// What every stand-in service may use. Everything in corvane-standins runs on the main thread
// (the Qt event loop): route handlers, the database and the outbox need no locking, and must
// not be handed to other threads.
struct StandinContext {
    StandinContext(QString dataDir, platform::sqlite::Database& database, Outbox& outbox, QVariantMap options)
        : dataDir(std::move(dataDir)), database(database), outbox(outbox), options(std::move(options)) {}

    QString dataDir;                      // the --data folder (exists, mode 0700)
    platform::sqlite::Database& database;  // DIR/standins.sqlite; services create their own tables
    Outbox& outbox;                        // mail the services "send"
    // Command-line options the program itself does not know: "--key value" and "--key=value"
    // become options["key"] = "value" (a QString); a bare "--flag" becomes options["flag"] = true.
    QVariantMap options;
    // http://127.0.0.1:PORT, known once the server listens (empty while routes are registered;
    // read it when handling a request).
    QUrl baseUrl;

    QString option(const QString& key, const QString& fallback = {}) const {
        return options.contains(key) ? options.value(key).toString() : fallback;
    }
};

// One stand-in service: registers its routes on the shared server. Routes that exist only in
// the stand-in (not in the real service it replaces) live under "/standin/".
class StandinService {
public:
    virtual ~StandinService();
    virtual void registerRoutes(QHttpServer& server, StandinContext& context) = 0;
};

using StandinFactory = std::function<std::unique_ptr<StandinService>()>;

struct StandinRegistration {
    const char* name;
    StandinFactory factory;
};

// Largest request body any route accepts. The server reads a whole request before routing it;
// a larger body is then answered 413 on every route, before any service's handler runs.
inline constexpr qsizetype kMaxRequestBodySize = 8 * 1024 * 1024;

// Every service registered with QUILLON_REGISTER_STANDIN, sorted by name, preceded by the
// server's own limits (kMaxRequestBodySize): the server tries routes in the order they were
// added, so the limits come first and hold for every service.
std::vector<StandinRegistration> registeredStandins();

// Adds a service to the registry from a static initialiser.
class StandinRegistrar {
public:
    StandinRegistrar(const char* name, StandinFactory factory);
};

// JSON answers for handlers. Errors are {"error": message}.
QHttpServerResponse jsonResponse(const QJsonObject& object, int status = 200);
QHttpServerResponse jsonResponse(const QJsonArray& array, int status = 200);
QHttpServerResponse jsonError(int status, const QString& message);

// The envelope of the API services' answers: {"status": "ok"}, with `key` set to `value` when a
// key is given; {"status": "error", "message": message} with the status code; and the envelope's
// 401 for a request without a valid bearer token.
QHttpServerResponse envelopeOk(const QString& key = {}, const QJsonValue& value = {});
QHttpServerResponse envelopeError(int status, const QString& message);
QHttpServerResponse envelopeUnauthorized();
// An envelope with another status word, such as {"status": "invalid_code", "message": ...}; the
// message is left out when empty.
QHttpServerResponse envelopeStatus(int status, const QString& state, const QString& message = {});

// `bytes` random bytes as lowercase hex, for identifiers and codes the services make.
QString randomHex(int bytes);

// Runs one statement with its "?" parameters bound to `arguments` in order; false when it could
// not be prepared or failed.
bool runStatement(platform::sqlite::Database& db, const char* sql, const std::vector<QString>& arguments);

// Stops the program at set-up: writes "corvane-standins: <message>" to standard error and exits
// with the code. For a service that cannot prepare its store or read its fixture.
[[noreturn]] void stopAtSetUp(const QString& message, int code = 1);

}  // namespace standins

// Registers a StandinService subclass (default-constructible) so main() sets it up; put it in
// the service's .cpp file, at namespace scope. Adding a service needs no edit to main.cpp.
#define QUILLON_REGISTER_STANDIN(ClassName)                                                   \
    static const ::standins::StandinRegistrar quillonStandinRegistrar_##ClassName(            \
        #ClassName, []() -> std::unique_ptr<::standins::StandinService> {                      \
            return std::make_unique<ClassName>();                                              \
        })

#include "standins/service.h"

#include <QHttpServerResponse>
#include <QJsonDocument>

#include <algorithm>
#include <cstring>

namespace standins {

namespace {

// Function-local so registrars in other translation units can use it during static init.
std::vector<StandinRegistration>& registry() {
    static std::vector<StandinRegistration> list;
    return list;
}

QHttpServerResponse::StatusCode statusCode(int status) { return static_cast<QHttpServerResponse::StatusCode>(status); }

}  // namespace

StandinService::~StandinService() = default;

StandinRegistrar::StandinRegistrar(const char* name, StandinFactory factory) {
    registry().push_back(StandinRegistration{name, std::move(factory)});
}

std::vector<StandinRegistration> registeredStandins() {
    auto list = registry();
    std::sort(list.begin(), list.end(),
              [](const StandinRegistration& a, const StandinRegistration& b) { return std::strcmp(a.name, b.name) < 0; });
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

}  // namespace standins

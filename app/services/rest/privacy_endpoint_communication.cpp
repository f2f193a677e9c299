#include "app/services/rest/privacy_endpoint_communication.h"

#include "app/services/rest/endpoint_configuration.h"
#include "common/version.h"

namespace app {

QList<QPair<QByteArray, QByteArray>> CWPrivacyEndpointCommunication::urlSessionConfiguration(const QString& accessToken,
                                                                                             const std::optional<QString>& userID) const {
    QList<QPair<QByteArray, QByteArray>> headers;
    const std::string version = shared::shortVersionString();
    if (!version.empty()) headers.append({"X-Client-Version", QByteArray::fromStdString(version)});
    headers.append({"Authorization", "Bearer " + accessToken.toUtf8()});
    if (userID && !userID->isEmpty()) headers.append({"X-User-Identity", userID->toUtf8()});
    return headers;
}

std::optional<platform::HttpRequest> CWPrivacyEndpointCommunication::requestForAPI(const QString& api, const CWJsonDictionary& payload,
                                                                                   const QByteArray& httpMethod) const {
    const qsizetype mark = api.indexOf(QLatin1Char('?'));
    const QString path = mark < 0 ? api : api.left(mark);
    QUrl url(CWEndpointConfiguration::endpointURL(), QUrl::StrictMode);
    url.setPath(url.path(QUrl::FullyEncoded) + CWEndpointConfiguration::endpointVersion() + path, QUrl::StrictMode);
    if (mark >= 0) url.setQuery(api.mid(mark + 1), QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty()) return std::nullopt;

    platform::HttpRequest request;
    request.url = url;
    request.method = httpMethod;
    if (payload && payload->is_object()) {
        try {
            request.body = QByteArray::fromStdString(payload->dump());
            request.setHeader("Content-Type", "application/json");
        } catch (const nlohmann::json::exception&) {
            // Text that is not UTF-8 makes no JSON: the request goes without a body.
            request.body.clear();
        }
    }
    return request;
}

}  // namespace app

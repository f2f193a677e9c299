/*
 * Turns an API path and an optional JSON payload into a request for the maker's API, and makes the
 * headers that go with it. The version path is put in front here, so callers pass paths without
 * it. Path and query are built separately and joined again before the URL is checked. Nothing is
 * sent from here, and no state is kept between calls.
 */
#include "app/services/rest/privacy_endpoint_communication.h"

#include "app/services/rest/endpoint_configuration.h"
#include "common/version.h"
#include "engine/networking/core/url_request.h"

namespace app {

QList<QPair<QByteArray, QByteArray>> CWPrivacyEndpointCommunication::urlSessionConfiguration(const QString& accessToken,
                                                                                             const std::optional<QString>& userID) const {
    QList<QPair<QByteArray, QByteArray>> headers;
    const std::string version = shared::shortVersionString();
    if (!version.empty()) headers.append({"X-Client-Version", QByteArray::fromStdString(version)});
    headers.append({"Authorization", "Bearer " + accessToken.toUtf8()});
    // An identity token that is absent and one that is empty are treated alike: the header is left
    // out.
    if (userID && !userID->isEmpty()) headers.append({"X-User-Identity", userID->toUtf8()});
    return headers;
}

std::optional<platform::HttpRequest> CWPrivacyEndpointCommunication::requestForAPI(const QString& api, const CWJsonDictionary& payload,
                                                                                   const QByteArray& httpMethod,
                                                                                   engine::RequestEffect effect) const {
    const std::optional<engine::HTTPMethod> method = engine::httpMethodFromRawValue(httpMethod.toStdString());
    if (!method) return std::nullopt;
    // Splits at the first "?": for "/email-masking?email_id=7" mark is 14, so the end point gets
    // "/api/v1/email-masking" and the query is "email_id=7".
    const qsizetype mark = api.indexOf(QLatin1Char('?'));
    std::optional<engine::Parameters> body;
    if (payload && payload->is_object()) {
        body.emplace();
        for (const auto& [key, value] : payload->items()) (*body)[key] = value;
    }
    const CWRestEndPoint endPoint(CWEndpointConfiguration::endpointVersion() + (mark < 0 ? api : api.left(mark)), *method, effect,
                                  std::move(body));
    platform::HttpRequest request = engine::makeURLRequest(QUrl(CWEndpointConfiguration::endpointURL(), QUrl::StrictMode), endPoint);
    // A query written into the API path stays the URL's query.
    if (mark >= 0) {
        QUrl url = request.url;
        // The query must arrive already encoded: strict parsing makes the URL invalid on a
        // malformed one, and the check below then refuses the request.
        url.setQuery(api.mid(mark + 1), QUrl::StrictMode);
        request.url = url;
    }
    if (!request.url.isValid() || request.url.host().isEmpty()) return std::nullopt;
    return request;
}

}  // namespace app

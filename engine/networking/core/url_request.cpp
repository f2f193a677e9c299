#include "engine/networking/core/url_request.h"

#include "engine/networking/core/parameter_encoder.h"

namespace engine {

platform::HttpRequest makeURLRequest(const QUrl& baseURL, const EndPoint& endPoint) {
    platform::HttpRequest request;

    QUrl url = baseURL;
    QString basePath = url.path(QUrl::FullyEncoded);
    while (basePath.endsWith(QLatin1Char('/'))) basePath.chop(1);
    // Tolerant mode keeps valid "%XX" escapes (so an encoded "/" inside a segment stays
    // encoded) and encodes everything a path cannot hold, "?" and "#" included.
    url.setPath(basePath + QString::fromStdString(endPoint.path()), QUrl::TolerantMode);
    request.url = url;
    request.timeoutMs = kRequestTimeoutMs;
    request.changes = endPoint.effect() == RequestEffect::changes;
    request.method = QByteArray(httpMethodRawValue(endPoint.httpMethod()).data(),
                                static_cast<qsizetype>(httpMethodRawValue(endPoint.httpMethod()).size()));

    if (auto query = endPoint.urlParameters()) URLParameterEncoder::encode(request, *query);
    if (auto body = endPoint.bodyParameters()) JSONParameterEncoder::encode(request, *body);
    if (auto headers = endPoint.headers()) {
        for (const auto& [name, value] : *headers) {
            request.setHeader(QByteArray::fromStdString(name), QByteArray::fromStdString(value));
        }
    }
    return request;
}

}  // namespace engine

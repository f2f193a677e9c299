#pragma once

#include "app/services/rest/endpoint_communication.h"

namespace app {

// The maker's API: URL CWEndpointConfiguration::endpointURL() + "/api/v1" + the API path (which
// begins with "/" and may carry a query after "?"), a JSON body with "Content-Type:
// application/json" only when a payload is given, and the headers "X-Client-Version",
// "Authorization: Bearer <access token>" and, only when an identity token is given,
// "X-User-Identity".
class CWPrivacyEndpointCommunication final : public CWEndpointCommunication {
public:
    using CWEndpointCommunication::CWEndpointCommunication;

protected:
    QList<QPair<QByteArray, QByteArray>> urlSessionConfiguration(const QString& accessToken,
                                                                 const std::optional<QString>& userID) const override;
    std::optional<platform::HttpRequest> requestForAPI(const QString& api, const CWJsonDictionary& payload,
                                                       const QByteArray& httpMethod, engine::RequestEffect effect) const override;
};

}  // namespace app

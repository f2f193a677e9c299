#include "app/services/rest/endpoint_communication.h"

#include "app/services/rest/rest_log.h"
#include "platform/core/log.h"
#include "platform/dispatch/dispatch_queue.h"

namespace app {

// ---- CWRestCompletionOnce

std::shared_ptr<CWRestCompletionOnce> CWRestCompletionOnce::make(CWRestCompletion completion) {
    return std::shared_ptr<CWRestCompletionOnce>(new CWRestCompletionOnce(std::move(completion)));
}

CWRestCompletion CWRestCompletionOnce::take() {
    std::lock_guard lock(mutex_);
    return std::exchange(completion_, nullptr);
}

void CWRestCompletionOnce::finish(CWJsonDictionary dictionary, std::optional<CWRestError> error) {
    CWRestCompletion completion = take();
    if (!completion) return;
    platform::DispatchQueue::main()->async(
        [completion = std::move(completion), dictionary = std::move(dictionary), error = std::move(error)]() mutable {
            completion(std::move(dictionary), std::move(error));
        });
}

CWRestCompletionOnce::~CWRestCompletionOnce() {
    CWRestCompletion completion = take();
    if (!completion) return;
    platform::DispatchQueue::main()->async([completion = std::move(completion)] { completion(std::nullopt, CWRestError::released()); });
}

// ---- CWEndpointCommunication

void CWEndpointCommunication::performRequest(const QString& api, const QString& accessToken, const std::optional<QString>& userID,
                                             const char* httpMethod, const CWJsonDictionary& payload, CWRestCompletion completion) const {
    auto once = CWRestCompletionOnce::make(std::move(completion));
    if (accessToken.isEmpty()) {
        once->finish(std::nullopt, CWRestError::notSignedIn());
        return;
    }
    std::optional<platform::HttpRequest> request = requestForAPI(api, payload, QByteArray(httpMethod));
    if (!request) {
        platform::log("REST request for api " + api.toStdString() + " not sent: it gives no usable URL");
        once->finish(std::nullopt, CWRestError::preconditionFailed());
        return;
    }
    for (const auto& [name, value] : urlSessionConfiguration(accessToken, userID)) request->setHeader(name, value);
    request->maxResponseBytes = kMaxResponseBytes;

    if (platform::debugLogsEnabled()) {
        platform::debugLog("Sending request for api " + api.toStdString() + " with payload " + loggableJson(payload ? &*payload : nullptr));
    }
    const std::string description = loggableRequest(request->method, request->url);
    std::shared_ptr<platform::HttpTransport> transport = transport_ ? transport_ : platform::HttpTransport::shared();
    // Answered on the network thread, where the body is parsed; the completion goes to the main queue.
    transport->send(*request, [once, api, description](platform::HttpResult result) {
        if (!result.ok()) {
            const platform::HttpError& error = *result.error;
            platform::log("Received response: (null) error: " + std::string(platform::httpErrorCodeName(error.code)) + ": " +
                          error.message.toStdString() + " request: " + description);
            once->finish(std::nullopt, CWRestError::transport(error));
            return;
        }
        std::optional<CWRestError> error;
        CWJsonDictionary dictionary = handleResponse(*result.response, &error);
        if (platform::debugLogsEnabled()) {
            platform::debugLog("Response dict: " + loggableJson(dictionary ? &*dictionary : nullptr) + ", api: " + api.toStdString());
        }
        once->finish(std::move(dictionary), std::move(error));
    });
}

CWJsonDictionary CWEndpointCommunication::handleResponse(const platform::HttpResponse& response, std::optional<CWRestError>* error) {
    if (response.statusCode < 200 || response.statusCode > 299) {
        if (error) *error = CWRestError::httpStatus(response.statusCode);
    }
    std::optional<nlohmann::json> parsed;
    if (!response.body.isEmpty()) {
        nlohmann::json value = nlohmann::json::parse(response.body.constData(), response.body.constData() + response.body.size(), nullptr, false);
        if (!value.is_discarded()) parsed = std::move(value);
    }
    if (!parsed || !parsed->is_object()) {
        platform::log("Response dictionary is not a dictionary.\n " + loggableJson(parsed ? &*parsed : nullptr));
        return std::nullopt;
    }
    return parsed;
}

std::optional<QString> pathSegment(const QString& value, const QByteArray& keep) {
    if (value.isEmpty() || value == QLatin1String(".") || value == QLatin1String("..")) return std::nullopt;
    return QString::fromLatin1(QUrl::toPercentEncoding(value, keep));
}

}  // namespace app

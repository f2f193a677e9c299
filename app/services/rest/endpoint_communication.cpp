#include "app/services/rest/endpoint_communication.h"

#include "app/services/rest/rest_log.h"
#include "engine/networking/core/dispatcher.h"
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

void CWRestCompletionOnce::finish(CWJsonDictionary dictionary, std::optional<platform::Error> error) {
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
    platform::DispatchQueue::main()->async([completion = std::move(completion)] { completion(std::nullopt, restError::released()); });
}

// ---- CWEndpointCommunication

namespace {

// Whether a 2xx answer is the change's readable success: what the services answer a change with,
// a JSON object that says something (the maker's envelope, the payment provider's object), or a
// 204, whose success has no body by design. Nothing, "{}", another JSON value or a page is not:
// the change may or may not have been made.
bool readableChangeSuccess(int status, const QByteArray& body, const CWJsonDictionary& dictionary) {
    if (status == 204) return body.trimmed().isEmpty();
    return dictionary && !dictionary->empty();
}

}  // namespace

void CWEndpointCommunication::performRequest(const QString& api, const QString& accessToken, const std::optional<QString>& userID,
                                             const char* httpMethod, engine::RequestEffect effect, const CWJsonDictionary& payload,
                                             CWRestCompletion completion) const {
    performRequest(api, accessToken, userID, httpMethod, effect, payload, CWRestCompletionOnce::make(std::move(completion)));
}

void CWEndpointCommunication::performRequest(const QString& api, const QString& accessToken, const std::optional<QString>& userID,
                                             const char* httpMethod, engine::RequestEffect effect, const CWJsonDictionary& payload,
                                             std::shared_ptr<CWRestCompletionOnce> once) const {
    if (accessToken.isEmpty()) {
        once->finish(std::nullopt, restError::notSignedIn());
        return;
    }
    std::optional<platform::HttpRequest> request = requestForAPI(api, payload, QByteArray(httpMethod), effect);
    if (!request) {
        platform::log("REST request for api " + api.toStdString() + " not sent: it gives no usable URL");
        once->finish(std::nullopt, restError::preconditionFailed());
        return;
    }
    for (const auto& [name, value] : urlSessionConfiguration(accessToken, userID)) request->setHeader(name, value);
    request->maxResponseBytes = kMaxResponseBytes;

    if (platform::debugLogsEnabled()) {
        platform::debugLog("Sending request for api " + api.toStdString() + " with payload " + loggableJson(payload ? &*payload : nullptr));
    }
    const std::string description = loggableRequest(request->method, request->url);
    // Answered on the network thread, where the body is parsed; the completion goes to the main queue.
    const bool changes = request->changes;
    engine::send(transport_, *request, [once = std::move(once), api, description, changes](engine::HttpOutcome outcome) {
        if (!outcome) {
            const platform::Error error = outcome.error().toError();
            platform::log("Received response: (null) error: " + error.text + " request: " + description);
            once->finish(std::nullopt, error);
            return;
        }
        std::optional<platform::Error> error;
        CWJsonDictionary dictionary = handleResponse(*outcome, &error);
        const int status = outcome->statusCode;
        if (changes && status >= 300 && status <= 399) {
            // Not followed (a change never is): neither the change's success nor a refusal of it.
            dictionary.reset();
        } else if (!error && (changes ? !readableChangeSuccess(status, outcome->body, dictionary) : !dictionary)) {
            // A read whose answer cannot be read tells nothing, least of all that there is
            // nothing; a change whose success cannot be read may have been made: the caller must
            // take neither for an answer.
            dictionary.reset();
            error = engine::NetworkError(engine::ResponseError::decodingFailed()).toError();
        }
        // The error says what its request was, as it was built: a change's unknown outcome is
        // told by the error itself.
        if (error) error->change = changes;
        if (platform::debugLogsEnabled()) {
            platform::debugLog("Response dict: " + loggableJson(dictionary ? &*dictionary : nullptr) + ", api: " + api.toStdString());
        }
        once->finish(std::move(dictionary), std::move(error));
    });
}

CWJsonDictionary CWEndpointCommunication::handleResponse(const platform::HttpResponse& response, std::optional<platform::Error>* error) {
    if (response.statusCode < 200 || response.statusCode > 299) {
        if (error) *error = restError::httpStatus(response.statusCode);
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

std::optional<QString> pathSegment(const QString& value, engine::PathSegment::Keep keep) {
    const std::optional<engine::PathSegment> segment = engine::PathSegment::make(value.toStdString(), keep);
    if (!segment) return std::nullopt;
    return QString::fromStdString(segment->encoded());
}

}  // namespace app

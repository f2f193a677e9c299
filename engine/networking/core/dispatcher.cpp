/*
 * Carries a built request to the transport and folds the transport's result into one HttpOutcome.
 * NetworkDispatcher calls requestForConfiguration and then send(), or failUnsent when no
 * configuration came; both routes end in the same kind of completion.
 */
#include "engine/networking/core/dispatcher.h"

#include "platform/dispatch/dispatch_queue.h"

namespace engine {

void send(const std::shared_ptr<platform::HttpTransport>& transport, const platform::HttpRequest& request,
          std::function<void(HttpOutcome)> completion) {
    const std::shared_ptr<platform::HttpTransport>& through = transport ? transport : platform::HttpTransport::shared();
    // The changes value is copied because the request is held only by reference and the answer
    // arrives after send() returned. It is stamped on the response and on the error alike, so it
    // reaches the caller either way.
    through->send(request, [completion = std::move(completion), change = request.changes](platform::HttpResult result) {
        if (result.response) {
            result.response->change = change;
            return completion(std::move(*result.response));
        }
        // Only a result without a response gets here, so outcomeOf yields a failure and error()
        // may be read.
        HttpOutcome outcome = detail::outcomeOf(std::move(result));
        completion(HttpOutcome::failure(NetworkError(outcome.error()).markChange(change)));
    });
}

namespace detail {

platform::HttpRequest requestForConfiguration(const NetworkConfiguration& configuration, const EndPoint& endPoint) {
    platform::HttpRequest request = makeURLRequest(configuration.baseURL(), endPoint);
    if (auto headers = configuration.httpHeaders()) {
        for (const auto& [name, value] : *headers) {
            const QByteArray key = QByteArray::fromStdString(name);
            // An endpoint that set its own "Authorization" keeps it; the configuration's value is
            // then skipped.
            if (!request.header(key)) request.setHeader(key, QByteArray::fromStdString(value));
        }
    }
    return request;
}

HttpOutcome outcomeOf(platform::HttpResult result) {
    if (result.response) return std::move(*result.response);
    if (result.error) return HttpOutcome::failure(NetworkError(std::move(*result.error)));
    // The transport promises one of the two; should it give neither, no answer came.
    return HttpOutcome::failure(NetworkError(ResponseError::invalidResponse()));
}

void failUnsent(NetworkError error, std::function<void(HttpOutcome)> completion) {
    platform::DispatchQueue::global()->async([error = std::move(error), completion = std::move(completion)] {
        completion(HttpOutcome::failure(error));
    });
}

}  // namespace detail

}  // namespace engine

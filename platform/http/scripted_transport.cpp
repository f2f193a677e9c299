#include "platform/http/scripted_transport.h"

namespace platform {

ScriptedHttpTransport::ScriptedHttpTransport() : queue_(DispatchQueue::serial("scripted-http-network")) {}

void ScriptedHttpTransport::enqueue(HttpResult result) {
    std::lock_guard lock(mutex_);
    script_.push_back(std::move(result));
}

void ScriptedHttpTransport::enqueueResponse(int status, QByteArray body, QList<QPair<QByteArray, QByteArray>> headers) {
    HttpResponse response;
    response.statusCode = status;
    response.body = std::move(body);
    response.headers = std::move(headers);
    enqueue(HttpResult::fromResponse(std::move(response)));
}

void ScriptedHttpTransport::setResponder(Responder responder) {
    std::lock_guard lock(mutex_);
    responder_ = std::move(responder);
}

std::vector<HttpRequest> ScriptedHttpTransport::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

void ScriptedHttpTransport::clearRequests() {
    std::lock_guard lock(mutex_);
    requests_.clear();
}

void ScriptedHttpTransport::send(const HttpRequest& request, HttpCompletion completion, DispatchQueuePtr queue) {
    std::optional<HttpResult> scripted;
    Responder responder;
    {
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
        // The script is consumed in the order of send() calls; the responder is read now too,
        // so a later setResponder() does not change how this request is answered.
        if (!script_.empty()) {
            scripted = std::move(script_.front());
            script_.pop_front();
        } else {
            responder = responder_;
        }
    }
    queue_->async([request, scripted = std::move(scripted), responder = std::move(responder),
                   completion = std::move(completion), queue = std::move(queue)]() mutable {
        NetworkThreadScope scope;
        HttpResult result;
        if (scripted) {
            result = std::move(*scripted);
        } else if (responder) {
            result = responder(request);
        } else {
            result = HttpResult::fromError(HttpError::Code::connectionRefused,
                                           QStringLiteral("ScriptedHttpTransport: no scripted answer for %1 %2")
                                               .arg(QString::fromLatin1(request.method), request.url.toString()));
        }
        if (result.response && result.response->url.isEmpty()) result.response->url = request.url;
        deliver(completion, std::move(result), queue);
    });
}

}  // namespace platform

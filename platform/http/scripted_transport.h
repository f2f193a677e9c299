#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "platform/http/http_transport.h"

namespace platform {

// A transport for tests and benchmarks: records every request and answers from a script,
// on its own serial "network" queue, one at a time, like the real transport.
// A task cancelled before its answer was decided completes with `cancelled` (its scripted
// answer is still used up); after shutdown() requests are neither recorded nor answered from
// the script, they complete with `cancelled`. A secret body (HttpRequest::wipeBody) is wiped where
// it is before the completion runs, as over the real transport; requests() keeps a copy of it.
class ScriptedHttpTransport final : public HttpTransport {
public:
    using Responder = std::function<HttpResult(const HttpRequest&)>;

    ScriptedHttpTransport();
    // Answers requests in order with these results; when the list is empty the responder
    // (if any) answers, called on the network queue; with neither, the request fails with
    // connectionRefused. A response without a URL gets the request's URL.
    void enqueue(HttpResult result);
    void enqueueResponse(int status, QByteArray body, QList<QPair<QByteArray, QByteArray>> headers = {});
    void setResponder(Responder responder);
    std::vector<HttpRequest> requests() const;
    void clearRequests();
    DispatchQueuePtr networkQueue() const { return queue_; }

    HttpTask send(const HttpRequest& request, HttpCompletion completion, DispatchQueuePtr queue = nullptr) override;
    void shutdown() override;

private:
    struct State;  // shared with the answers queued on the network queue, which may outlive this
    std::shared_ptr<State> state_;
    DispatchQueuePtr queue_;
};

}  // namespace platform

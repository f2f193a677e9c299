#include "platform/http/scripted_transport.h"

#include <deque>
#include <map>
#include <mutex>
#include <utility>

#include "platform/core/wipe.h"
#include "platform/dispatch/thread_check.h"

namespace platform {

namespace {

HttpResult scriptedCancelledResult(const char* why) { return HttpResult::fromError(HttpError::Code::cancelled, QString::fromLatin1(why)); }

constexpr char kScriptedCancelledByTask[] = "the request was cancelled";
constexpr char kScriptedShutDown[] = "the HTTP transport was shut down";

struct Pending {
    HttpCompletion completion;
    DispatchQueuePtr queue;
    // Shares the body's bytes when the request asked them wiped: the request ends as over the
    // real transport, with the body wiped where it is before the completion runs.
    QByteArray secretBody;
};

}  // namespace

struct ScriptedHttpTransport::State {
    std::mutex mutex;  // guards everything below
    std::deque<HttpResult> script;
    Responder responder;
    std::vector<HttpRequest> requests;
    std::map<quint64, Pending> pending;  // not yet answered, by id (the order of send())
    quint64 nextId = 1;
    bool stopped = false;
};

ScriptedHttpTransport::ScriptedHttpTransport()
    : state_(std::make_shared<State>()), queue_(DispatchQueue::serial("scripted-http-network")) {}

void ScriptedHttpTransport::enqueue(HttpResult result) {
    std::lock_guard lock(state_->mutex);
    state_->script.push_back(std::move(result));
}

void ScriptedHttpTransport::enqueueResponse(int status, QByteArray body, QList<QPair<QByteArray, QByteArray>> headers) {
    HttpResponse response;
    response.statusCode = status;
    response.body = std::move(body);
    response.headers = std::move(headers);
    enqueue(HttpResult::fromResponse(std::move(response)));
}

void ScriptedHttpTransport::setResponder(Responder responder) {
    std::lock_guard lock(state_->mutex);
    state_->responder = std::move(responder);
}

std::vector<HttpRequest> ScriptedHttpTransport::requests() const {
    std::lock_guard lock(state_->mutex);
    return state_->requests;
}

void ScriptedHttpTransport::clearRequests() {
    std::lock_guard lock(state_->mutex);
    state_->requests.clear();
}

HttpTask ScriptedHttpTransport::send(const HttpRequest& request, HttpCompletion completion, DispatchQueuePtr queue) {
    // Cancelling only marks the task: the answer, still queued or being computed, checks it.
    auto control = std::make_shared<HttpTask::Control>();
    std::optional<HttpResult> scripted;
    Responder responder;
    quint64 id = 0;
    {
        std::lock_guard lock(state_->mutex);
        if (!state_->stopped) {
            id = state_->nextId++;
            // The record keeps a copy of its own of a secret body, which the test reads later.
            HttpRequest recorded = request;
            if (request.wipeBody) recorded.body = QByteArray(request.body.constData(), request.body.size());
            state_->requests.push_back(std::move(recorded));
            state_->pending.emplace(id, Pending{std::move(completion), std::move(queue), request.wipeBody ? request.body : QByteArray()});
            // The script is consumed in the order of send() calls; the responder is read now
            // too, so a later setResponder() does not change how this request is answered.
            if (!state_->script.empty()) {
                scripted = std::move(state_->script.front());
                state_->script.pop_front();
            } else {
                responder = state_->responder;
            }
        }
    }
    if (id == 0) {
        queue_->async([secretBody = request.wipeBody ? request.body : QByteArray(), completion = std::move(completion),
                       queue = std::move(queue)]() mutable {
            NetworkThreadScope scope;
            wipe(secretBody);
            deliver(completion, scriptedCancelledResult(kScriptedShutDown), queue);
        });
        return HttpTask(std::move(control));
    }
    queue_->async([state = state_, network = queue_.get(), id, request, scripted = std::move(scripted),
                   responder = std::move(responder), control] {
        QUILLON_ASSERT_ON_QUEUE(network);
        NetworkThreadScope scope;
        Pending entry;
        {
            std::lock_guard lock(state->mutex);
            auto node = state->pending.extract(id);
            if (node.empty()) return;  // shutdown() completed it
            entry = std::move(node.mapped());
        }
        HttpResult result;
        if (control->cancelRequested()) {
            result = scriptedCancelledResult(kScriptedCancelledByTask);
        } else if (scripted) {
            result = *scripted;
        } else if (responder) {
            result = responder(request);
        } else {
            result = HttpResult::fromError(HttpError::Code::connectionRefused,
                                           QStringLiteral("ScriptedHttpTransport: no scripted answer for %1 %2")
                                               .arg(QString::fromLatin1(request.method), request.url.toString()));
        }
        // A cancel() that came while the responder ran still wins: the outcome is decided here.
        if (control->cancelRequested()) result = scriptedCancelledResult(kScriptedCancelledByTask);
        if (result.response && result.response->url.isEmpty()) result.response->url = request.url;
        wipe(entry.secretBody);
        deliver(entry.completion, std::move(result), entry.queue);
    });
    return HttpTask(std::move(control));
}

void ScriptedHttpTransport::shutdown() {
    std::map<quint64, Pending> pending;
    {
        std::lock_guard lock(state_->mutex);
        state_->stopped = true;
        pending = std::exchange(state_->pending, {});
    }
    DispatchQueue* callerQueue = DispatchQueue::current();
    for (auto& [id, entry] : pending) {
        wipe(entry.secretBody);
        if (entry.queue && entry.queue.get() == callerQueue) {
            if (entry.completion) entry.completion(scriptedCancelledResult(kScriptedShutDown));
        } else {
            queue_->async([entry = std::move(entry)] {
                NetworkThreadScope scope;
                deliver(entry.completion, scriptedCancelledResult(kScriptedShutDown), entry.queue);
            });
        }
    }
    // Waits for those handed to the network queue, and for an answer being computed now.
    if (!queue_->isCurrent()) queue_->sync([] {});
}

}  // namespace platform

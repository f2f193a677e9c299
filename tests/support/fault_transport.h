#pragma once

#include <QByteArray>

#include <algorithm>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/dispatch/dispatch_queue.h"
#include "platform/http/http_transport.h"

namespace testing_support {

// Hands every request on to another transport (the shared one), except that a test may answer
// the requests it picks itself, as a gateway in front of the service would: a picked request never
// reaches the service (or, with Reach::service, reaches it and its answer is lost), and its
// completion gets the test's answer on a worker thread, after send() returned. Records every
// request, picked or not, as "METHOD /path".
class FaultTransport final : public platform::HttpTransport {
public:
    using Pick = std::function<bool(const platform::HttpRequest&)>;
    // Whether a picked request reaches the service before the test's answer stands in for its own.
    enum class Reach { none, service };

    // The user pool's renewal of the tokens (InitiateAuth with REFRESH_TOKEN_AUTH).
    static bool isTokenRefresh(const platform::HttpRequest& request) { return request.body.contains("REFRESH_TOKEN_AUTH"); }
    // Requests with this method to a URL whose path ends with this.
    static Pick request(QByteArray method, QString pathEnd) {
        return [method, pathEnd](const platform::HttpRequest& request) {
            return request.method == method && request.url.path().endsWith(pathEnd);
        };
    }

    explicit FaultTransport(std::shared_ptr<platform::HttpTransport> inner = platform::HttpTransport::shared())
        : inner_(std::move(inner)) {}

    platform::HttpTask send(const platform::HttpRequest& request, platform::HttpCompletion completion,
                            platform::DispatchQueuePtr queue = nullptr) override {
        std::optional<platform::HttpResult> answer;
        Reach reach = Reach::none;
        {
            std::lock_guard lock(state_->mutex);
            state_->requests.push_back(request.method.toStdString() + " " + request.url.path().toStdString());
            if (isTokenRefresh(request)) ++state_->refreshes;
            if (state_->pick && state_->pick(request)) answer = state_->answer;
            reach = state_->reach;
        }
        if (!answer) return inner_->send(request, std::move(completion), std::move(queue));
        if (reach == Reach::service) {
            return inner_->send(request, [completion = std::move(completion), answer = std::move(*answer)](platform::HttpResult) {
                completion(answer);
            }, std::move(queue));
        }
        platform::DispatchQueue::global()->async([completion = std::move(completion), queue = std::move(queue), answer = std::move(*answer)] {
            NetworkThreadScope scope;
            deliver(completion, answer, queue);
        });
        return platform::HttpTask(std::make_shared<platform::HttpTask::Control>());
    }
    void shutdown() override { inner_->shutdown(); }

    // From now on the requests that `pick` picks get `answer`; none: every request goes on again.
    void setFault(Pick pick, std::optional<platform::HttpResult> answer, Reach reach = Reach::none) {
        std::lock_guard lock(state_->mutex);
        state_->pick = answer ? std::move(pick) : Pick();
        state_->answer = answer.value_or(platform::HttpResult{});
        state_->reach = reach;
    }
    void clearFault() { setFault({}, std::nullopt); }
    // The refreshes of the tokens asked for so far, answered by the pool or by a fault.
    int refreshes() const {
        std::lock_guard lock(state_->mutex);
        return state_->refreshes;
    }
    // How many requests so far were "METHOD /path".
    int count(const std::string& request) const {
        std::lock_guard lock(state_->mutex);
        return static_cast<int>(std::count(state_->requests.begin(), state_->requests.end(), request));
    }

private:
    const std::shared_ptr<platform::HttpTransport> inner_;
    // Shared with the answers in flight.
    struct State {
        std::mutex mutex;
        Pick pick;
        platform::HttpResult answer;
        Reach reach = Reach::none;
        std::vector<std::string> requests;
        int refreshes = 0;
    };
    const std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace testing_support

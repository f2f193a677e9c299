#pragma once
// Faults put between a real Engine and the real services: a transport that answers 500 for the
// requests under chosen paths (after they reached the server), and a key-storage provider that
// fails chosen calls and passes the others on.

#include <QString>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "engine/auth/encryption_key_storage_provider.h"
#include "engine/auth/user_account.h"
#include "platform/http/http_transport.h"

namespace core_testing {

class FaultyTransport final : public platform::HttpTransport {
public:
    explicit FaultyTransport(std::vector<QString> failingPathPrefixes,
                             std::shared_ptr<platform::HttpTransport> inner = platform::HttpTransport::shared())
        : inner_(std::move(inner)), failing_(std::move(failingPathPrefixes)) {}

    platform::HttpTask send(const platform::HttpRequest& request, platform::HttpCompletion completion,
                            platform::DispatchQueuePtr queue = nullptr) override {
        const QString path = request.url.path();
        bool fail = false;
        for (const auto& prefix : failing_) fail = fail || path.startsWith(prefix);
        return inner_->send(
            request,
            [state = state_, path, fail, completion = std::move(completion)](platform::HttpResult result) {
                {
                    std::lock_guard lock(state->mutex);
                    state->answered.push_back(path);
                }
                if (fail) result = platform::HttpResult::fromResponse(platform::HttpResponse{500, {}, "{}", {}});
                completion(std::move(result));
            },
            std::move(queue));
    }
    void shutdown() override { inner_->shutdown(); }

    // Paths of the requests answered so far, in order.
    std::vector<QString> answered() const {
        std::lock_guard lock(state_->mutex);
        return state_->answered;
    }
    bool answeredUnder(const QString& prefix) const {
        for (const auto& path : answered()) {
            if (path.startsWith(prefix)) return true;
        }
        return false;
    }

private:
    const std::shared_ptr<platform::HttpTransport> inner_;
    const std::vector<QString> failing_;
    // Shared with the answers in flight, which may outlive the transport.
    struct State {
        std::mutex mutex;
        std::vector<QString> answered;
    };
    const std::shared_ptr<State> state_ = std::make_shared<State>();
};

// Fails the calls whose number (from 1) is listed, with this service error (none: a failure on
// this side); passes the others to the account's provider.
class FailingKeyProvider final : public engine::EncryptionKeyStorageProvider {
public:
    FailingKeyProvider(std::shared_ptr<engine::EncryptionKeyStorageProvider> inner, std::set<int> failingCalls,
                       std::optional<engine::NetworkError> serviceError = std::nullopt)
        : inner_(std::move(inner)), failing_(std::move(failingCalls)), serviceError_(std::move(serviceError)) {}
    void provideEncryptionKeyStorage(SuccessHandler success, FailureHandler failure) override {
        if (failing_.count(++calls_)) return failure(serviceError_);
        inner_->provideEncryptionKeyStorage(std::move(success), std::move(failure));
    }

private:
    const std::shared_ptr<engine::EncryptionKeyStorageProvider> inner_;
    const std::set<int> failing_;
    const std::optional<engine::NetworkError> serviceError_;
    std::atomic<int> calls_{0};
};

// The account with its key-storage provider replaced.
inline engine::UserAccount withKeyProvider(const engine::UserAccount& account,
                                           std::shared_ptr<engine::EncryptionKeyStorageProvider> provider) {
    return engine::UserAccount(account.email(), account.trevixAccount(), account.tokensProvider(), std::move(provider));
}

}  // namespace core_testing

#pragma once

// What the REST client tests share: token providers, a fixture that runs a client over a
// scripted transport with the built-in deployment settings, the check of the requests on the
// wire, and the record of what one operation reported.

#include <gtest/gtest.h>

#include <QByteArray>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/networking/core/network_configuration.h"
#include "engine/networking/core/response_error.h"
#include "platform/core/deployment.h"
#include "platform/core/expected.h"
#include "platform/dispatch/dispatch_queue.h"
#include "platform/http/http_transport.h"
#include "platform/http/scripted_transport.h"
#include "tests/support/await_result.h"
#include "tests/support/temp_dir.h"

namespace rest_client_testing {

template <typename T>
using Result = platform::Expected<T, engine::NetworkError>;

// Answers every request at once with an access token and an identity token.
class BothTokens final : public engine::TokensProvider {
public:
    void tokens(Completion completion) override { completion(std::string("access-token"), std::string("identity-token")); }
};

// Tokens answered at once, or held until release() while hold is set; the identity token is
// the one given (none by default).
class HeldTokens final : public engine::TokensProvider {
public:
    explicit HeldTokens(std::optional<std::string> identityToken = std::nullopt) : identityToken_(std::move(identityToken)) {}

    void tokens(Completion completion) override {
        std::unique_lock lock(mutex_);
        if (hold) {
            held_.push_back(std::move(completion));
            return;
        }
        lock.unlock();
        completion(std::string("access-token"), identityToken_);
    }
    void release() {
        std::vector<Completion> held;
        {
            std::lock_guard lock(mutex_);
            held.swap(held_);
            hold = false;
        }
        for (auto& completion : held) completion(std::string("access-token"), identityToken_);
    }
    bool hold = false;

private:
    const std::optional<std::string> identityToken_;
    std::mutex mutex_;
    std::vector<Completion> held_;
};

// A client over a scripted transport, with the deployment settings at their built-in values
// (no file, no base URL from the environment) and a private home for the test's length.
class ScriptedClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        qputenv("QUILLON_DEPLOYMENT_FILE", QByteArray("/nonexistent/deployment.json"));
        qputenv("QUILLON_API_BASE_URL", QByteArray());
        platform::DeploymentSettings::reload();
    }
    void TearDown() override {
        qunsetenv("QUILLON_DEPLOYMENT_FILE");
        qunsetenv("QUILLON_API_BASE_URL");
        platform::DeploymentSettings::reload();
    }

    // Runs one operation and waits for its completion; a cancelled failure, and a test failure,
    // when none came.
    template <typename R>
    R run(const std::function<void(std::function<void(R)>)>& start) {
        auto result = testing_support::awaitResult<R>(start);
        EXPECT_TRUE(result.has_value()) << "no completion";
        return result ? std::move(*result) : R::failure(engine::NetworkError::cancelled());
    }

    testing_support::ScopedXdgHome home;
    std::shared_ptr<platform::ScriptedHttpTransport> transport = std::make_shared<platform::ScriptedHttpTransport>();
};

// One request expected on the wire: no body when body is empty.
struct WireRequest {
    const char* method;
    const char* url;
    std::optional<nlohmann::json> body;
};

// Checks the requests sent, in order, against the expected ones: method, encoded URL and body;
// `more` checks each request further (its headers).
inline void expectRequests(const std::vector<platform::HttpRequest>& requests, std::span<const WireRequest> expected,
                           const std::function<void(const platform::HttpRequest&, const WireRequest&)>& more) {
    ASSERT_EQ(requests.size(), expected.size());
    for (std::size_t i = 0; i < requests.size(); ++i) {
        const auto& request = requests[i];
        SCOPED_TRACE(expected[i].url);
        EXPECT_EQ(request.method.toStdString(), expected[i].method);
        EXPECT_EQ(request.url.toEncoded().toStdString(), expected[i].url);
        more(request, expected[i]);
        if (expected[i].body) {
            EXPECT_EQ(nlohmann::json::parse(request.body.toStdString()), *expected[i].body);
        } else {
            EXPECT_TRUE(request.body.isEmpty());
        }
    }
}

// What one operation reported: every handler call, and the result and thread of the first.
template <typename Success>
class Outcome {
public:
    std::function<void(Success)> success() {
        return [this](Success value) { record(std::move(value)); };
    }
    std::function<void(engine::NetworkError)> failure() {
        return [this](engine::NetworkError error) { record(std::move(error)); };
    }
    void complete(platform::Expected<Success, engine::NetworkError> result) {
        if (result) record(std::move(*result));
        else record(result.error());
    }

    // Waits for the first report, then briefly for a wrong second one.
    bool wait() {
        std::unique_lock lock(mutex_);
        const bool done = changed_.wait_for(lock, std::chrono::seconds(60), [this] { return calls_ > 0; });
        lock.unlock();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return done;
    }
    int calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    // Whether the first report ran on the network thread (never the main thread).
    bool onNetworkThread() const {
        std::lock_guard lock(mutex_);
        return networkThread_;
    }
    std::thread::id thread() const {
        std::lock_guard lock(mutex_);
        return thread_;
    }
    std::optional<Success> value() const {
        std::lock_guard lock(mutex_);
        if (auto* v = std::get_if<Success>(&result_)) return *v;
        return std::nullopt;
    }
    std::optional<engine::NetworkError> error() const {
        std::lock_guard lock(mutex_);
        if (auto* e = std::get_if<engine::NetworkError>(&result_)) return *e;
        return std::nullopt;
    }

private:
    void record(std::variant<std::monostate, Success, engine::NetworkError> result) {
        std::lock_guard lock(mutex_);
        if (++calls_ == 1) {
            result_ = std::move(result);
            networkThread_ = platform::HttpTransport::isNetworkThread() && !platform::isMainThread();
            thread_ = std::this_thread::get_id();
        }
        changed_.notify_all();
    }
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    int calls_ = 0;
    bool networkThread_ = false;
    std::thread::id thread_;
    std::variant<std::monostate, Success, engine::NetworkError> result_;
};

}  // namespace rest_client_testing

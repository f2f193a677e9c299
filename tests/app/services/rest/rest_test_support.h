#pragma once

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "app/services/rest/access_token_provider.h"
#include "app/services/rest/rest_error.h"
#include "platform/core/deployment.h"
#include "platform/dispatch/dispatch_queue.h"
#include "tests/support/qt_wait.h"

namespace rest_testing {

// Tokens given up front, answered at once on the calling thread.
class FixedTokens final : public app::CWAccessTokenProviderProtocol {
public:
    FixedTokens(std::optional<QString> access, std::optional<QString> identity) : access_(std::move(access)), identity_(std::move(identity)) {}
    void getAccessToken(TokenCompletion completion) override { completion(access_, identity_); }

private:
    std::optional<QString> access_, identity_;
};

// What one REST completion received, and how often and where it was called.
template <typename... Values>
struct Outcome {
    int calls = 0;
    bool onMainThread = true;
    std::tuple<Values...> values;
};

template <typename... Values>
std::function<void(Values...)> recorder(const std::shared_ptr<Outcome<Values...>>& outcome) {
    return [outcome](Values... values) {
        ++outcome->calls;
        outcome->onMainThread = outcome->onMainThread && platform::isMainThread();
        outcome->values = std::make_tuple(std::move(values)...);
    };
}

// Runs the main loop until the completion ran, then a little longer so a second call would show.
template <typename... Values>
void awaitOnce(const std::shared_ptr<Outcome<Values...>>& outcome) {
    ASSERT_TRUE(testing_support::waitFor([&] { return outcome->calls > 0; }, std::chrono::seconds(120))) << "no completion";
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    EXPECT_EQ(outcome->calls, 1);
    EXPECT_TRUE(outcome->onMainThread);
}

using RestOutcome = Outcome<app::CWJsonDictionary, std::optional<platform::Error>>;

inline std::shared_ptr<RestOutcome> restOutcome() { return std::make_shared<RestOutcome>(); }

// Captures what is logged to standard error while it lives.
class CapturedLog {
public:
    CapturedLog() { ::testing::internal::CaptureStderr(); }
    std::string text() { return ::testing::internal::GetCapturedStderr(); }
};

// The payment provider's publishable key set in the environment while it lives.
struct ScopedPaymentKey {
    explicit ScopedPaymentKey(const char* key) { qputenv("QUILLON_PAYMENT_PUBLISHABLE_KEY", key); }
    ~ScopedPaymentKey() {
        qunsetenv("QUILLON_PAYMENT_PUBLISHABLE_KEY");
        platform::DeploymentSettings::reload();
    }
};

}  // namespace rest_testing

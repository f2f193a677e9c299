#pragma once
// Pieces of the authentication tests: a delegate that records its callbacks and answers them as
// a test tells it, a keychain that keeps one device's items apart from another's, and the
// deployment values that point the Engine at a stand-in.

#include <gtest/gtest.h>

#include <QByteArray>
#include <QUrl>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/constants.h"
#include "engine/auth/authentication_manager.h"
#include "platform/core/deployment.h"
#include "platform/keychain/keychain.h"

namespace auth_test {

// The callbacks of one sign-in, in order, with what the keychain held when each came.
class RecordingDelegate final : public engine::AuthenticationManagerDelegate {
public:
    enum class Callback { generated, required, signedIn, failed };
    struct Event {
        Callback callback;
        shared::Bytes masterSecret;                               // generated
        std::optional<engine::UserAccount> account;               // signedIn
        std::optional<engine::AuthenticationManagerError> error;  // failed
        std::optional<QByteArray> masterSecretItem;               // "masterSecretKey" at the call
        std::optional<QByteArray> userEmailItem;                  // "userEmail" at the call
    };

    explicit RecordingDelegate(std::shared_ptr<platform::Keychain> keychain) : keychain_(std::move(keychain)) {}

    // What the delegate does with callback 1's continuation (default: calls it at once) and
    // callback 2's closure (default: keeps it for provide()).
    std::function<void(std::function<void()>)> onGenerated = [](std::function<void()> go) { go(); };
    std::function<void(std::function<void(shared::Bytes)>)> onRequired;

    void authenticationManagerDidGenerateMasterSecret(engine::AuthenticationManager&, const shared::Bytes& secret,
                                                      std::function<void()> completion) override {
        Event event = snapshot(Callback::generated);
        event.masterSecret = secret;
        record(std::move(event));
        if (onGenerated) onGenerated(std::move(completion));
    }
    void authenticationManagerDidRequireMasterSecret(engine::AuthenticationManager&,
                                                     std::function<void(shared::Bytes)> provide) override {
        {
            std::lock_guard lock(mutex_);
            provide_ = provide;
        }
        record(snapshot(Callback::required));
        if (onRequired) onRequired(std::move(provide));
    }
    void authenticationManagerDidSignIn(engine::AuthenticationManager&, const engine::UserAccount& account) override {
        Event event = snapshot(Callback::signedIn);
        event.account = account;
        record(std::move(event));
    }
    void authenticationManagerDidFailToSignIn(engine::AuthenticationManager&,
                                              const engine::AuthenticationManagerError& error) override {
        Event event = snapshot(Callback::failed);
        event.error = error;
        record(std::move(event));
    }

    // Types a master secret into the closure of the last callback 2.
    void provide(shared::Bytes secret) {
        std::function<void(shared::Bytes)> provide;
        {
            std::lock_guard lock(mutex_);
            provide = provide_;
        }
        ASSERT_TRUE(provide) << "no master secret was asked for";
        provide(std::move(secret));
    }

    // Waits (120 s at most) until n callbacks came, then briefly for unexpected further ones.
    bool waitForEvents(std::size_t n) {
        std::unique_lock lock(mutex_);
        const bool done = changed_.wait_for(lock, std::chrono::seconds(120), [&] { return events_.size() >= n; });
        lock.unlock();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return done;
    }
    std::vector<Event> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }
    std::vector<Callback> callbacks() const {
        std::vector<Callback> list;
        for (const auto& event : events()) list.push_back(event.callback);
        return list;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        events_.clear();
    }

private:
    std::optional<QByteArray> item(const char* account) const {
        auto read = keychain_->read(shared::kCorvaneBaseBundleID, shared::kCorvaneKeychainGroupID, account);
        return read ? *read : std::nullopt;
    }
    Event snapshot(Callback callback) const {
        Event event{callback, {}, std::nullopt, std::nullopt, item("masterSecretKey"), item("userEmail")};
        return event;
    }
    void record(Event event) {
        std::lock_guard lock(mutex_);
        events_.push_back(std::move(event));
        changed_.notify_all();
    }

    std::shared_ptr<platform::Keychain> keychain_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Event> events_;
    std::function<void(shared::Bytes)> provide_;
};

using Callback = RecordingDelegate::Callback;

// Another computer's keychain inside the same Secret Service: every item's service name gets a
// prefix, so two devices of one test never see each other's items.
class DeviceKeychain final : public platform::Keychain {
public:
    DeviceKeychain(std::shared_ptr<platform::Keychain> inner, std::string prefix)
        : inner_(std::move(inner)), prefix_(std::move(prefix)) {}
    platform::Expected<std::optional<QByteArray>, platform::KeychainError> read(const std::string& service,
                                                                                const std::string& accessGroup,
                                                                                const std::string& account) override {
        return inner_->read(prefix_ + service, accessGroup, account);
    }
    platform::Status<platform::KeychainError> write(const std::string& service, const std::string& accessGroup,
                                                    const std::string& account, const QByteArray& data) override {
        return inner_->write(prefix_ + service, accessGroup, account, data);
    }
    platform::Status<platform::KeychainError> remove(const std::string& service, const std::string& accessGroup,
                                                     const std::string& account) override {
        return inner_->remove(prefix_ + service, accessGroup, account);
    }

private:
    std::shared_ptr<platform::Keychain> inner_;
    std::string prefix_;
};

// Points the API and the user pool at a stand-in (or any base URL) for the lifetime of the
// object; no deployment file is read. The previous values come back on destruction.
class ScopedStandinDeployment {
public:
    ScopedStandinDeployment(const QUrl& apiBaseUrl, const QUrl& poolEndpoint) {
        qputenv("QUILLON_DEPLOYMENT_FILE", QByteArray("/nonexistent/deployment.json"));
        qputenv("QUILLON_API_BASE_URL", apiBaseUrl.toEncoded());
        qputenv("QUILLON_USER_POOL_ENDPOINT", poolEndpoint.toEncoded());
        platform::DeploymentSettings::reload();
    }
    ~ScopedStandinDeployment() {
        qunsetenv("QUILLON_DEPLOYMENT_FILE");
        qunsetenv("QUILLON_API_BASE_URL");
        qunsetenv("QUILLON_USER_POOL_ENDPOINT");
        platform::DeploymentSettings::reload();
    }
    ScopedStandinDeployment(const ScopedStandinDeployment&) = delete;
    ScopedStandinDeployment& operator=(const ScopedStandinDeployment&) = delete;
};

// Reads one of the Engine's keychain items; none when absent or unreadable.
inline std::optional<QByteArray> keychainItem(platform::Keychain& keychain, const std::string& account) {
    auto read = keychain.read(shared::kCorvaneBaseBundleID, shared::kCorvaneKeychainGroupID, account);
    EXPECT_TRUE(read) << read.error().message;
    return read ? *read : std::nullopt;
}

}  // namespace auth_test

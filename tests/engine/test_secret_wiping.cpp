// Secrets are wiped before their memory goes back to the allocator: the password in the user
// pool's sign-up and password-reset requests, the master secret of an encryption configuration
// and a generated password. This program replaces the global operator new and delete so that,
// while a test watches, every block released through them is copied aside; a secret found in
// those copies was released unwiped. (Blocks Qt releases with free() are not seen: the request
// body handed to the HTTP transport is one of them, owned by the transport.)
#include <gtest/gtest.h>

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "engine/auth/encryption_configuration.h"
#include "engine/auth/user_pool.h"
#include "engine/passwords/password_generator.h"
#include "platform/http/scripted_transport.h"
#include "platform/keychain/keychain.h"
#include "tests/support/await_result.h"

namespace {

// What was released while watching, in static storage: the recorder must not allocate.
struct ReleasedBlocks {
    static constexpr std::size_t kCapacity = 8u << 20;
    std::atomic<bool> watching{false};
    std::atomic_flag busy = ATOMIC_FLAG_INIT;
    std::size_t used = 0;
    bool overflowed = false;
    char bytes[kCapacity];

    void record(void* block) {
        if (!block || !watching.load(std::memory_order_relaxed)) return;
        const std::size_t size = malloc_usable_size(block);
        while (busy.test_and_set(std::memory_order_acquire)) {
        }
        const std::size_t taken = std::min(size, kCapacity - used);
        std::memcpy(bytes + used, block, taken);
        used += taken;
        overflowed = overflowed || taken < size;
        busy.clear(std::memory_order_release);
    }
};

ReleasedBlocks releasedBlocks;

// Watches the releases of one scope; contains() looks through them afterwards.
class ReleaseWatch {
public:
    ReleaseWatch() {
        releasedBlocks.used = 0;
        releasedBlocks.overflowed = false;
        releasedBlocks.watching = true;
    }
    ~ReleaseWatch() { stop(); }
    void stop() { releasedBlocks.watching = false; }
    // After stop(): a release that saw the watch on just before may still be copying.
    bool contains(std::string_view secret) const {
        while (releasedBlocks.busy.test_and_set(std::memory_order_acquire)) {
        }
        EXPECT_FALSE(releasedBlocks.overflowed) << "the recorder ran out of room";
        const bool found = std::string_view(releasedBlocks.bytes, releasedBlocks.used).find(secret) != std::string_view::npos;
        releasedBlocks.busy.clear(std::memory_order_release);
        return found;
    }
};

}  // namespace

void* operator new(std::size_t size) {
    if (void* block = std::malloc(size ? size : 1)) return block;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return ::operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return std::malloc(size ? size : 1); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return std::malloc(size ? size : 1); }
void operator delete(void* block) noexcept {
    releasedBlocks.record(block);
    std::free(block);
}
void operator delete[](void* block) noexcept { ::operator delete(block); }
void operator delete(void* block, std::size_t) noexcept { ::operator delete(block); }
void operator delete[](void* block, std::size_t) noexcept { ::operator delete(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { ::operator delete(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { ::operator delete(block); }

namespace {

using engine::UserPool;
using engine::UserPoolError;

// Long enough to live outside any string's inline storage, with characters JSON escapes.
constexpr std::string_view kWipedPassword = "Wiped \"pass\\word\" 0f a canary, 4711";

TEST(SecretWiping, ThePasswordOfSignUpAndResetRequestsIsWiped) {
    {
        // The watch sees what it should: a block released unwiped.
        ReleaseWatch watch;
        { const std::string unwiped(kWipedPassword); }
        watch.stop();
        ASSERT_TRUE(watch.contains(kWipedPassword)) << "operator delete is not the one of this program";
    }
    const struct {
        const char* name;
        std::function<void(UserPool&, const std::string&, std::function<void()>)> start;
        nlohmann::json answer;
    } cases[] = {
        {"sign-up",
         [](UserPool& pool, const std::string& password, std::function<void()> done) {
             pool.signUp("user@example.com", password, "user@example.com", [done](auto) { done(); });
         },
         {{"UserConfirmed", false}, {"UserSub", "sub-1"}}},
        {"password reset",
         [](UserPool& pool, const std::string& password, std::function<void()> done) {
             pool.confirmForgotPassword("user@example.com", "123456", password, [done](auto) { done(); });
         },
         nlohmann::json::object()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto transport = std::make_shared<platform::ScriptedHttpTransport>();
        platform::HttpResponse response;
        response.statusCode = 200;
        response.body = QByteArray::fromStdString(c.answer.dump());
        transport->enqueue(platform::HttpResult::fromResponse(response));
        const std::string password(kWipedPassword);
        {
            UserPool pool({"http://pool.invalid/", "eu-west-1", "eu-west-1_TestPool", "client-1", "secret-1"},
                          {transport, std::make_shared<platform::InMemoryKeychain>(), nullptr});
            ReleaseWatch watch;
            auto finished = testing_support::awaitResult<bool>([&](auto done) { c.start(pool, password, [done] { done(true); }); });
            ASSERT_TRUE(finished);
            watch.stop();
            EXPECT_FALSE(watch.contains(kWipedPassword));
        }
        // The request went out with the password, as JSON.
        ASSERT_EQ(transport->requests().size(), 1u);
        const auto body = nlohmann::json::parse(transport->requests().front().body.toStdString());
        EXPECT_EQ(body.value("Password", ""), kWipedPassword);
        EXPECT_EQ(body.value("Username", ""), "user@example.com");
    }
}

TEST(SecretWiping, TheMasterSecretOfAnEncryptionConfigurationIsWiped) {
    constexpr std::string_view kSecret = "master-secret-canary-16";
    const shared::Bytes secret(kSecret.begin(), kSecret.end());
    {
        engine::EncryptionConfiguration configuration(engine::AccountPassword("pw"), secret, 2, 1 << 16);
        ReleaseWatch watch;
        {
            engine::EncryptionConfiguration copy = configuration;
            engine::EncryptionConfiguration moved = std::move(copy);
            copy = moved;
            moved = std::move(copy);
        }
        watch.stop();
        EXPECT_FALSE(watch.contains(kSecret)) << "copies, moves and assignments";
    }
    ReleaseWatch watch;
    { engine::EncryptionConfiguration alone(engine::AccountPassword("pw"), secret, 2, 1 << 16); }
    watch.stop();
    EXPECT_FALSE(watch.contains(kSecret));
}

TEST(SecretWiping, AGeneratedPasswordLeavesNoCopyBehind) {
    const engine::PasswordGenerator generator({8, 8, 8, 8});
    ReleaseWatch watch;
    const std::string password = generator.generate();
    watch.stop();
    ASSERT_EQ(password.size(), 32u);
    EXPECT_FALSE(watch.contains(password));
}

}  // namespace

// The key fetch behind each extension handshake in the session that follows a sign-up.
//   BM_FirstSessionHandshake: a new account's handler has made, wrapped and uploaded its client
//     key (as the first feature to ask does, over a scripted transport); each iteration is one
//     more request for the key storage and the key read from it, as UserAccount::provideKeys
//     does for a handshake. Argon2 runs with the stand-in's default (interactive) limits.
#include <benchmark/benchmark.h>

#include <sodium.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

#include "common/constants.h"
#include "common/sodium_init.h"
#include "engine/auth/encryption_key_handler.h"
#include "engine/crypto/keychain_encryption_client_key_storage.h"
#include "engine/crypto/session_encryption_client_key_storage.h"
#include "platform/http/scripted_transport.h"
#include "platform/keychain/keychain.h"

namespace {

class FixedTokens final : public engine::TokensProvider {
public:
    void tokens(Completion completion) override { completion(std::string("access-token"), std::nullopt); }
};

// One request for the key storage and the key read from it; whether a key came.
bool fetchKey(engine::EncryptionKeyHandler& handler) {
    std::mutex mutex;
    std::condition_variable answered;
    std::optional<bool> result;
    auto finish = [&](bool value) {
        std::lock_guard lock(mutex);
        result = value;
        answered.notify_all();
    };
    handler.provideEncryptionKeyStorage(
        [&](std::shared_ptr<engine::EncryptionClientKeyStorage> storage) { finish(storage->load().has_value()); },
        [&](auto) { finish(false); });
    std::unique_lock lock(mutex);
    answered.wait(lock, [&] { return result.has_value(); });
    return *result;
}

void BM_FirstSessionHandshake(benchmark::State& state) {
    shared::ensureSodium();
    auto transport = std::make_shared<platform::ScriptedHttpTransport>();
    transport->enqueueResponse(201, R"({"status":"ok","id":"key-1"})");
    auto network = engine::AuthenticationNetworkManager::create(
        std::make_shared<engine::DefaultNetworkConfigurationProvider>(std::make_shared<FixedTokens>(), "api.example.test"), transport);
    auto storage = std::make_shared<engine::SessionEncryptionClientKeyStorage>(std::make_shared<engine::KeychainEncryptionClientKeyStorage>(
        shared::kCorvaneBaseBundleID, shared::kCorvaneKeychainGroupID, std::make_shared<platform::InMemoryKeychain>()));
    auto handler = engine::EncryptionKeyHandler::create(
        network,
        engine::EncryptionConfiguration(engine::AccountPassword("correct horse battery staple"), engine::EncryptionKeyHandler::masterSecret(),
                                        crypto_pwhash_OPSLIMIT_INTERACTIVE, crypto_pwhash_MEMLIMIT_INTERACTIVE),
        std::nullopt, storage);
    // The first request after the sign-up makes and uploads the key.
    if (!fetchKey(*handler)) {
        state.SkipWithError("the key was not made");
        return;
    }
    for (auto _ : state) {
        if (!fetchKey(*handler)) {
            state.SkipWithError("no key");
            return;
        }
    }
}
BENCHMARK(BM_FirstSessionHandshake)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

}  // namespace

// The Engine facade with a scripted key-storage provider: managers are made once and handed out
// on the documented threads, provider failures leave nothing behind, the secrets database is
// claimed for the signed-in account, and invalidate removes the client key even when no storage
// was ever delivered.
#include <gtest/gtest.h>

#include <atomic>

#include "engine/facade/engine.h"
#include "engine/secrets/database/secret_storage_provider.h"
#include "platform/dispatch/dispatch_queue.h"
#include "tests/support/qt_wait.h"
#include "tests/support/temp_dir.h"

using namespace engine;

namespace {

class NoTokens final : public TokensProvider {
public:
    void tokens(Completion completion) override { completion(std::nullopt, std::nullopt); }
};

// A key storage in memory that counts removals.
class CountingKeyStorage final : public EncryptionClientKeyStorage {
public:
    void save(const EncryptionClientKey&) override {}
    std::optional<EncryptionClientKey> load() override { return std::nullopt; }
    void remove() override { ++removals; }
    bool removeAndWait() override {
        ++removals;
        return true;
    }
    std::atomic<int> removals{0};
};

// Answers within the call: with the storage, or with failure while `fail` is set.
class ScriptedKeyProvider final : public EncryptionKeyStorageProvider {
public:
    void provideEncryptionKeyStorage(SuccessHandler success, FailureHandler failure) override {
        ++asked;
        if (fail) return failure(std::nullopt);
        success(storage);
    }
    void invalidate() override { invalidated = true; }
    std::shared_ptr<CountingKeyStorage> storage = std::make_shared<CountingKeyStorage>();
    std::atomic<int> asked{0};
    std::atomic<bool> invalidated{false};
    bool fail = false;
};

class EngineFacadeTest : public ::testing::Test {
protected:
    std::shared_ptr<Engine> makeEngine(const std::string& email = "owner@example.com") {
        EngineOptions options;
        options.signOutKeyStorage = signOutStorage;
        return Engine::create(UserAccount(email, TrevixAccount{}, std::make_shared<NoTokens>(), provider), "api.invalid", options);
    }

    testing_support::ScopedXdgHome home;
    std::shared_ptr<ScriptedKeyProvider> provider = std::make_shared<ScriptedKeyProvider>();
    std::shared_ptr<CountingKeyStorage> signOutStorage = std::make_shared<CountingKeyStorage>();
};

}  // namespace

TEST_F(EngineFacadeTest, WalletAndMaskingManagerAreMadeOnceUntilInvalidated) {
    auto engine = makeEngine();
    std::shared_ptr<SafeCardsWallet> wallets[2];
    std::shared_ptr<EmailMaskingManager> maskers[2];
    for (int i = 0; i < 2; ++i) {
        engine->provideSafeCardsWallet([&](auto wallet) { wallets[i] = wallet; });
        engine->provideEmailMaskingManager([&](auto manager) { maskers[i] = manager; });
    }
    ASSERT_TRUE(wallets[0] && maskers[0]);
    EXPECT_EQ(wallets[0], wallets[1]);
    EXPECT_EQ(maskers[0], maskers[1]);
    EXPECT_EQ(maskers[0]->email(), "owner@example.com");

    // Never given a storage, the engine still removes the client key at sign-out, and tells the
    // key provider so that a key it is still making is not saved afterwards.
    EXPECT_TRUE(engine->invalidate());
    EXPECT_EQ(signOutStorage->removals.load(), 1);
    EXPECT_TRUE(provider->invalidated.load());
    EXPECT_EQ(provider->asked.load(), 0);
    std::shared_ptr<EmailMaskingManager> fresh;
    engine->provideEmailMaskingManager([&](auto manager) { fresh = manager; });
    EXPECT_NE(fresh, maskers[0]);
}

TEST_F(EngineFacadeTest, KeyDependentManagersComeOnTheMainQueueThenFromTheSlot) {
    auto engine = makeEngine();
    std::shared_ptr<AccountManager> accounts;
    bool returned = false;
    std::atomic<bool> calledWithinCall{false}, onMain{false}, failed{false};
    engine->provideAccountManager(
        [&](auto manager) {
            calledWithinCall = !returned;
            onMain = platform::isMainThread();
            accounts = manager;
        },
        [&](auto) { failed = true; });
    returned = true;
    ASSERT_TRUE(testing_support::waitFor([&] { return accounts != nullptr; }, std::chrono::seconds(120)));
    EXPECT_FALSE(calledWithinCall.load());
    EXPECT_TRUE(onMain.load());
    EXPECT_FALSE(failed.load());
    EXPECT_EQ(accounts->secretsService()->encryptionKeyStorage(), provider->storage);

    // Kept: within the call. With the storage known, the breach manager needs no provider.
    std::shared_ptr<AccountManager> again;
    engine->provideAccountManager([&](auto manager) { again = manager; }, [](auto) {});
    EXPECT_EQ(again, accounts);
    std::shared_ptr<ExposedDataManager> exposed;
    engine->provideExposedDataManager([&](auto manager) { exposed = manager; }, [](auto) {});
    ASSERT_TRUE(exposed);
    EXPECT_EQ(provider->asked.load(), 1);

    // Sign-out removes the key through the delivered storage, not the default one.
    EXPECT_TRUE(engine->invalidate());
    EXPECT_EQ(provider->storage->removals.load(), 1);
    EXPECT_EQ(signOutStorage->removals.load(), 0);
}

TEST_F(EngineFacadeTest, ProviderFailureKeepsNothingAndTheNextCallAsksAgain) {
    auto engine = makeEngine();
    provider->fail = true;
    int failures = 0;
    engine->provideAccountManager([](auto) { ADD_FAILURE() << "unexpected success"; }, [&](auto) { ++failures; });
    engine->provideExposedDataManager([](auto) { ADD_FAILURE() << "unexpected success"; }, [&](auto) { ++failures; });
    EXPECT_EQ(failures, 2);
    provider->fail = false;
    std::shared_ptr<ExposedDataManager> exposed;
    engine->provideExposedDataManager([&](auto manager) { exposed = manager; }, [](auto) { ADD_FAILURE(); });
    ASSERT_TRUE(testing_support::waitFor([&] { return exposed != nullptr; }, std::chrono::seconds(120)));
    EXPECT_EQ(provider->asked.load(), 3);
}

TEST_F(EngineFacadeTest, AnEngineReleasedBeforeTheMainQueueRunsReportsFailure) {
    auto engine = makeEngine();
    std::atomic<int> failures{0};
    engine->provideAccountManager([](auto) { ADD_FAILURE() << "unexpected success"; }, [&](auto) { ++failures; });
    engine.reset();
    EXPECT_TRUE(testing_support::waitFor([&] { return failures.load() == 1; }, std::chrono::seconds(120)));
}

TEST_F(EngineFacadeTest, ASignOutBeforeTheSavedLoginsManagerIsHandedOverKeepsNothing) {
    auto engine = makeEngine();
    std::atomic<int> failures{0};
    engine->provideAccountManager([](auto) { ADD_FAILURE() << "a manager of the signed-out session"; }, [&](auto) { ++failures; });
    EXPECT_TRUE(engine->invalidate());
    ASSERT_TRUE(testing_support::waitFor([&] { return failures.load() == 1; }, std::chrono::seconds(120)));
    // The next sign-in builds and keeps a manager again.
    std::shared_ptr<AccountManager> accounts;
    engine->provideAccountManager([&](auto manager) { accounts = manager; }, [](auto) { ADD_FAILURE(); });
    ASSERT_TRUE(testing_support::waitFor([&] { return accounts != nullptr; }, std::chrono::seconds(120)));
    std::shared_ptr<AccountManager> again;
    engine->provideAccountManager([&](auto manager) { again = manager; }, [](auto) {});
    EXPECT_EQ(again, accounts);
}

TEST_F(EngineFacadeTest, TheSecretsDatabaseIsClaimedForTheSigningInAccount) {
    // The database last belonged to someone else and still holds a revision.
    SecretStorageProvider storageProvider;
    ASSERT_TRUE(storageProvider.claimOwner(SecretStorageProvider::ownerHash("previous@example.com")));
    auto storage = storageProvider.secretStorage();
    ASSERT_TRUE(storage.update([&] { return storage.setRevisionId(42); }));
    ASSERT_EQ(*storage.revisionId(), 42);

    auto engine = makeEngine("owner@example.com");
    std::shared_ptr<AccountManager> accounts;
    engine->provideAccountManager([&](auto manager) { accounts = manager; }, [](auto) { ADD_FAILURE(); });
    ASSERT_TRUE(testing_support::waitFor([&] { return accounts != nullptr; }, std::chrono::seconds(120)));
    EXPECT_EQ(*storageProvider.secretStorage().revisionId(), 0);
}

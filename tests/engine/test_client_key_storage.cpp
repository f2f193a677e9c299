#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "common/constants.h"
#include "engine/crypto/keychain_encryption_client_key_storage.h"
#include "platform/keychain/keychain.h"

using engine::EncryptionClientKey;
using engine::KeychainEncryptionClientKeyStorage;
using platform::KeychainError;
using shared::Bytes;

namespace {

const std::string kService = shared::kCorvaneBaseBundleID;
const std::string kGroup = shared::kCorvaneKeychainGroupID;
const std::string kAccount = "encryptionClientKey";

EncryptionClientKey makeKey(std::uint8_t seed) { return EncryptionClientKey(Bytes(32, seed), Bytes(32, seed + 1), Bytes(32, seed + 2)); }

// An in-memory keychain that can be told to fail, to hold writes until released, and to run a
// hook inside a write (that is, on the storage's queue).
class ScriptedKeychain final : public platform::Keychain {
public:
    platform::InMemoryKeychain items;
    std::optional<KeychainError> readError, writeError, removeError;
    std::function<void()> duringWrite;

    platform::Expected<std::optional<QByteArray>, KeychainError> read(const std::string& service, const std::string& group,
                                                                      const std::string& account) override {
        if (readError) return platform::Expected<std::optional<QByteArray>, KeychainError>::failure(*readError);
        return items.read(service, group, account);
    }
    platform::Status<KeychainError> write(const std::string& service, const std::string& group, const std::string& account,
                                          const QByteArray& data) override {
        {
            std::unique_lock lock(mutex_);
            writeThread_ = std::this_thread::get_id();
            writeEntered_ = true;
            cv_.notify_all();
            cv_.wait(lock, [&] { return !holdWrites_; });
        }
        if (duringWrite) duringWrite();
        if (writeError) return platform::Status<KeychainError>::failure(*writeError);
        return items.write(service, group, account, data);
    }
    platform::Status<KeychainError> remove(const std::string& service, const std::string& group, const std::string& account) override {
        if (removeError) return platform::Status<KeychainError>::failure(*removeError);
        return items.remove(service, group, account);
    }

    void holdWrites() {
        std::lock_guard lock(mutex_);
        holdWrites_ = true;
    }
    void releaseWrites() {
        std::lock_guard lock(mutex_);
        holdWrites_ = false;
        cv_.notify_all();
    }
    void waitForWrite() {
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [&] { return writeEntered_; });
    }
    std::thread::id writeThread() {
        std::lock_guard lock(mutex_);
        return writeThread_;
    }
    std::optional<QByteArray> stored() {
        auto result = items.read(kService, kGroup, kAccount);
        return result ? *result : std::nullopt;
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool holdWrites_ = false;
    bool writeEntered_ = false;
    std::thread::id writeThread_;
};

class ClientKeyStorage : public ::testing::Test {
protected:
    void SetUp() override { platform::Keychain::setShared(keychain); }
    std::shared_ptr<ScriptedKeychain> keychain = std::make_shared<ScriptedKeychain>();
};

}  // namespace

TEST_F(ClientKeyStorage, WithoutAnItemLoadsNone) {
    KeychainEncryptionClientKeyStorage storage;
    EXPECT_FALSE(storage.load());
}

TEST_F(ClientKeyStorage, LoadSeesTheSaveAndRemoveIssuedBeforeIt) {
    KeychainEncryptionClientKeyStorage storage;
    EncryptionClientKey key = makeKey(1);

    // The write waits on the keychain; save() still returns, and the item is not there yet.
    keychain->holdWrites();
    storage.save(key);
    EXPECT_FALSE(keychain->stored());
    std::thread releaser([&] {
        keychain->waitForWrite();
        keychain->releaseWrites();
    });
    auto loaded = storage.load();
    releaser.join();
    ASSERT_TRUE(loaded);
    EXPECT_TRUE(*loaded == key);
    EXPECT_NE(keychain->writeThread(), std::this_thread::get_id());

    // The item holds the keychain JSON form under the expected service, group and account.
    auto stored = keychain->stored();
    ASSERT_TRUE(stored);
    auto decoded = EncryptionClientKey::fromJSONText(stored->toStdString());
    ASSERT_TRUE(decoded);
    EXPECT_TRUE(*decoded == key);

    storage.remove();
    EXPECT_FALSE(storage.load());
    EXPECT_FALSE(keychain->stored());

    // Back-to-back calls from one thread always see the latest of them.
    for (int i = 0; i < 200; ++i) {
        SCOPED_TRACE(i);
        storage.save(makeKey(static_cast<std::uint8_t>(i)));
        if (i % 3 == 0) storage.remove();
        auto latest = storage.load();
        ASSERT_EQ(latest.has_value(), i % 3 != 0);
        if (latest) {
            EXPECT_TRUE(*latest == makeKey(static_cast<std::uint8_t>(i)));
        }
    }
}

TEST_F(ClientKeyStorage, StoragesOverTheSameItemShareTheKey) {
    KeychainEncryptionClientKeyStorage writer;
    KeychainEncryptionClientKeyStorage reader;
    writer.save(makeKey(7));
    ASSERT_TRUE(writer.load());  // the write has run
    auto seen = reader.load();
    ASSERT_TRUE(seen);
    EXPECT_TRUE(*seen == makeKey(7));

    // Another service or access group is another item.
    KeychainEncryptionClientKeyStorage otherService("other.service", kGroup);
    KeychainEncryptionClientKeyStorage otherGroup(kService, "other.group");
    EXPECT_FALSE(otherService.load());
    EXPECT_FALSE(otherGroup.load());
}

TEST_F(ClientKeyStorage, InjectedKeychainIsUsedInsteadOfTheShared) {
    auto own = std::make_shared<platform::InMemoryKeychain>();
    KeychainEncryptionClientKeyStorage storage(kService, kGroup, own);
    storage.save(makeKey(3));
    ASSERT_TRUE(storage.load());
    EXPECT_FALSE(keychain->stored());
    auto item = own->read(kService, kGroup, kAccount);
    ASSERT_TRUE(item);
    EXPECT_TRUE(item->has_value());
}

TEST_F(ClientKeyStorage, ItemsNotInTheKeyFormLoadAsNoneAndStay) {
    const std::vector<QByteArray> items = {
        "[1,2,3]",
        "",
        "garbage",
        R"({"masterPublicKey":[1,2],"masterPrivateKey":[3],"macSecret":[4]})",  // lengths libsodium cannot use
        QByteArray::fromStdString(EncryptionClientKey(Bytes(32, 1), Bytes(32, 2), Bytes(33, 3)).jsonString()),
        QByteArray::fromStdString(EncryptionClientKey(Bytes(31, 1), Bytes(32, 2), Bytes(32, 3)).jsonString()),
        R"({"masterPublicKey":[1],"masterPrivateKey":[2]})",
        QByteArray("\xff\xfe\x00{", 4),
    };
    KeychainEncryptionClientKeyStorage storage;
    for (const auto& item : items) {
        SCOPED_TRACE(item.toStdString());
        ASSERT_TRUE(keychain->items.write(kService, kGroup, kAccount, item));
        EXPECT_FALSE(storage.load());
        auto stored = keychain->stored();
        ASSERT_TRUE(stored);
        EXPECT_EQ(*stored, item);
    }
}

TEST_F(ClientKeyStorage, KeychainFailuresAreNeverSuccesses) {
    KeychainEncryptionClientKeyStorage storage;
    storage.save(makeKey(1));
    ASSERT_TRUE(storage.load());

    // A failed write leaves the old item.
    keychain->writeError = KeychainError{KeychainError::Code::locked, "collection is locked"};
    storage.save(makeKey(2));
    auto afterFailedWrite = storage.load();
    ASSERT_TRUE(afterFailedWrite);
    EXPECT_TRUE(*afterFailedWrite == makeKey(1));

    // A failed read is no key, not the last known one.
    keychain->readError = KeychainError{KeychainError::Code::unavailable, "no Secret Service"};
    EXPECT_FALSE(storage.load());
    keychain->readError.reset();

    // A failed deletion is reported and leaves the key.
    keychain->removeError = KeychainError{KeychainError::Code::failed, "refused"};
    EXPECT_FALSE(storage.removeAndWait());
    EXPECT_TRUE(storage.load());
    storage.remove();
    EXPECT_TRUE(storage.load());

    keychain->removeError.reset();
    EXPECT_TRUE(storage.removeAndWait());
    EXPECT_FALSE(keychain->stored());
    EXPECT_TRUE(storage.removeAndWait());  // nothing left to delete is success
}

TEST_F(ClientKeyStorage, RemoveAndWaitFollowsEarlierWrites) {
    KeychainEncryptionClientKeyStorage storage;
    keychain->holdWrites();
    storage.save(makeKey(4));
    std::thread releaser([&] {
        keychain->waitForWrite();
        keychain->releaseWrites();
    });
    EXPECT_TRUE(storage.removeAndWait());
    releaser.join();
    EXPECT_FALSE(keychain->stored());
    EXPECT_FALSE(storage.load());
}

TEST_F(ClientKeyStorage, LoadFromTheStoragesOwnQueueDoesNotWaitForItself) {
    auto storage = std::make_shared<KeychainEncryptionClientKeyStorage>();
    std::atomic<bool> loadedInside{false};
    std::optional<EncryptionClientKey> seenInside;
    keychain->duringWrite = [&] {
        seenInside = storage->load();
        loadedInside = true;
    };
    storage->save(makeKey(5));
    auto after = storage->load();
    EXPECT_TRUE(loadedInside);
    EXPECT_FALSE(seenInside);  // the write had not happened yet when it loaded
    ASSERT_TRUE(after);
    EXPECT_TRUE(*after == makeKey(5));
    keychain->duringWrite = nullptr;
}

TEST_F(ClientKeyStorage, WorkQueuedBeforeReleaseStillRuns) {
    {
        KeychainEncryptionClientKeyStorage storage;
        storage.save(makeKey(6));
    }
    KeychainEncryptionClientKeyStorage later;
    // The released storage's queue drains its write; poll through a fresh storage.
    std::optional<EncryptionClientKey> seen;
    for (int i = 0; i < 1000 && !seen; ++i) {
        seen = later.load();
        if (!seen) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(seen);
    EXPECT_TRUE(*seen == makeKey(6));
}

TEST(ClientKeyStorageQueue, IsLabelledAfterTheBaseBundleIdentifier) {
    EXPECT_EQ(KeychainEncryptionClientKeyStorage::queueLabel(), std::string(shared::kCorvaneBaseBundleID) + ".KeychainEncryptionClientKeyStorage.queue");
}

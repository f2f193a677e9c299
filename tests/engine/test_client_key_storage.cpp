/*
 * Exercises two storages for the client encryption key: one that queues its writes to the system
 * keychain, and one that holds the key in memory for a session on top of the first. The fixture
 * installs a fresh scripted keychain before each test body, and tests block its calls, make them
 * fail or count its reads to force a particular interleaving. A load has to observe the saves and
 * removals issued before it on the same storage, which is also how tests wait for queued work. The
 * session tests add that the keychain is read once, until the session ends or the key is dropped.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include <sodium.h>

#include "common/constants.h"
#include "engine/crypto/keychain_encryption_client_key_storage.h"
#include "engine/crypto/session_encryption_client_key_storage.h"
#include "engine/secrets/cryptor/secret_records_cryptor.h"
#include "engine/secrets/cryptor/secrets_cryptor.h"
#include "engine/secrets/protobuf/secret_metadata.pb.h"
#include "platform/keychain/keychain.h"
#include "tests/support/qt_wait.h"
#include "tests/engine/support/key_bytes.h"

using engine::EncryptionClientKey;
using engine::KeychainEncryptionClientKeyStorage;
using engine::SessionEncryptionClientKeyStorage;
using platform::KeychainError;
using shared::Bytes;
using key_test::filled;

namespace {

// These three name the item that a default-constructed storage uses. stored() looks there, so a
// changed default would make the tests below see no item.
const std::string kService = shared::kCorvaneBaseBundleID;
const std::string kGroup = shared::kCorvaneKeychainGroupID;
const std::string kAccount = "encryptionClientKey";

// The three parts get different fill bytes, so swapped parts compare unequal: makeKey(7) is 32
// bytes each of 7, 8 and 9. The parts are no matching key pair, which is enough for storing and
// comparing; tests that encrypt use keyPair().
EncryptionClientKey makeKey(std::uint8_t seed) { return EncryptionClientKey(Bytes(32, seed), Bytes(32, seed + 1), Bytes(32, seed + 2)); }

// An in-memory keychain that can be told to fail, to hold reads or writes until released, and to
// run a hook inside a write (that is, on the storage's queue). It counts the reads.
class ScriptedKeychain final : public platform::Keychain {
public:
    platform::InMemoryKeychain items;
    // These errors and the hook are not guarded by the mutex. Change one only when no queued call
    // can be reading it, for example after a load() that waited for the earlier writes.
    std::optional<KeychainError> readError, writeError, removeError;
    std::function<void()> duringWrite;
    std::atomic<int> reads{0};

    platform::Expected<std::optional<QByteArray>, KeychainError> read(const std::string& service, const std::string& group,
                                                                      const std::string& account) override {
        // Counted before the gate and the error check, so held and failed reads count too.
        ++reads;
        {
            std::unique_lock lock(mutex_);
            // Announcing the entry before waiting lets waitForRead() return while this call is
            // still blocked. The wait gives up the mutex, so the test thread can get in to release
            // it.
            readEntered_ = true;
            cv_.notify_all();
            cv_.wait(lock, [&] { return !holdReads_; });
        }
        if (readError) return platform::Expected<std::optional<QByteArray>, KeychainError>::failure(*readError);
        return items.read(service, group, account);
    }
    platform::Status<KeychainError> write(const std::string& service, const std::string& group, const std::string& account,
                                          const QByteArray& data) override {
        {
            std::unique_lock lock(mutex_);
            // Recorded so that a test can tell whether the write ran on the caller's thread.
            writeThread_ = std::this_thread::get_id();
            writeEntered_ = true;
            cv_.notify_all();
            cv_.wait(lock, [&] { return !holdWrites_; });
        }
        // The hook runs after the block above has released the mutex. A hook that loads the key
        // comes back through read(), which locks the same mutex and would deadlock if it were
        // still held here.
        if (duringWrite) duringWrite();
        // A scripted failure returns before the items are touched, so the old item stays as it
        // was.
        if (writeError) return platform::Status<KeychainError>::failure(*writeError);
        return items.write(service, group, account, data);
    }
    platform::Status<KeychainError> remove(const std::string& service, const std::string& group, const std::string& account) override {
        if (removeError) return platform::Status<KeychainError>::failure(*removeError);
        return items.remove(service, group, account);
    }

    // Call this before the save that is to block; a write already past the gate is not stopped.
    void holdWrites() {
        std::lock_guard lock(mutex_);
        holdWrites_ = true;
    }
    void releaseWrites() {
        // The flag changes under the mutex, so a call that has just tested it cannot miss the
        // notification. Waiters for entry and for release share one condition variable, hence
        // notify_all.
        std::lock_guard lock(mutex_);
        holdWrites_ = false;
        cv_.notify_all();
    }
    void holdReads() {
        std::lock_guard lock(mutex_);
        holdReads_ = true;
        // Forgetting earlier reads makes the next waitForRead() wait for a new one. Without this,
        // a test that holds reads twice would go on before its second load had reached the
        // keychain.
        readEntered_ = false;
    }
    void releaseReads() {
        std::lock_guard lock(mutex_);
        holdReads_ = false;
        cv_.notify_all();
    }
    void waitForRead() {
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [&] { return readEntered_; });
    }
    // The entry flag for writes is not reset by holdWrites(), so this waits for the first write on
    // this keychain and returns at once after that. The tests that use it hold their first write.
    void waitForWrite() {
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [&] { return writeEntered_; });
    }
    std::thread::id writeThread() {
        std::lock_guard lock(mutex_);
        return writeThread_;
    }
    // Looks at the items directly, past the gate, the scripted errors and the read counter, so
    // checking the item does not disturb the scenario. A failed read and a missing item both give
    // nullopt.
    std::optional<QByteArray> stored() {
        auto result = items.read(kService, kGroup, kAccount);
        return result ? *result : std::nullopt;
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool holdWrites_ = false;
    bool writeEntered_ = false;
    bool holdReads_ = false;
    bool readEntered_ = false;
    std::thread::id writeThread_;
};

class ClientKeyStorage : public ::testing::Test {
protected:
    // Storages built without a keychain of their own work on the shared one, so it is replaced
    // before the test body creates any. Each test gets a new, empty keychain.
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
    // load() blocks this thread until the held write has run, so another thread must open the
    // gate. It waits for the write to arrive first, which shows that the write really was pending.
    std::thread releaser([&] {
        keychain->waitForWrite();
        keychain->releaseWrites();
    });
    auto loaded = storage.load();
    // Joined before the first ASSERT, because returning with a joinable std::thread ends the
    // process.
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
    // Two levels are checked: that the read succeeded, and then that an item exists.
    ASSERT_TRUE(item);
    EXPECT_TRUE(item->has_value());
}

TEST_F(ClientKeyStorage, ItemsNotInTheKeyFormLoadAsNoneAndStay) {
    // Covers text that is not JSON, JSON of another shape, a missing part, and parts one byte too
    // long or too short (33 and 31 instead of 32). The last entry gives its length explicitly,
    // because otherwise the text would end at its embedded zero byte.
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
        // An item that cannot be used must not be deleted or rewritten by loading it.
        EXPECT_EQ(*stored, item);
    }
}

// The item's form is shared with earlier versions of the application: what they wrote loads, and
// a save writes the very same text.
TEST_F(ClientKeyStorage, ItemsWrittenByEarlierVersionsLoadAndAreWrittenTheSameWay) {
    // Each array rises in steps of 7 and wraps at 256: the private part starts at 100 and goes
    // from 254 to 5, since 261 - 256 = 5. This covers bytes of one, two and three digits and must
    // equal what filled() produces below.
    const QByteArray earlier =
        R"({"masterPublicKey":[0,7,14,21,28,35,42,49,56,63,70,77,84,91,98,105,112,119,126,133,140,147,154,161,168,175,182,189,196,203,210,217],"masterPrivateKey":[100,107,114,121,128,135,142,149,156,163,170,177,184,191,198,205,212,219,226,233,240,247,254,5,12,19,26,33,40,47,54,61],"macSecret":[200,207,214,221,228,235,242,249,0,7,14,21,28,35,42,49,56,63,70,77,84,91,98,105,112,119,126,133,140,147,154,161]})";
    ASSERT_TRUE(keychain->items.write(kService, kGroup, kAccount, earlier));
    KeychainEncryptionClientKeyStorage storage;
    auto loaded = storage.load();
    ASSERT_TRUE(loaded);
    EXPECT_TRUE(*loaded == EncryptionClientKey(filled(32, 0), filled(32, 100), filled(32, 200)));

    // Removing the item first means that the final comparison can only be met by a new write, not
    // by the text placed above.
    ASSERT_TRUE(keychain->items.remove(kService, kGroup, kAccount));
    storage.save(*loaded);
    // Waits for the queued write before the item is inspected.
    ASSERT_TRUE(storage.load());
    EXPECT_EQ(keychain->stored(), earlier);
}

TEST_F(ClientKeyStorage, KeychainFailuresAreNeverSuccesses) {
    KeychainEncryptionClientKeyStorage storage;
    storage.save(makeKey(1));
    ASSERT_TRUE(storage.load());

    // A failed write leaves the old item.
    keychain->writeError = KeychainError{KeychainError::Code::locked, "collection is locked"};
    // save() hands back no result here, so the failure shows only in what the next load finds.
    // That must be key 1: answering key 2 would mean the storage trusted its own copy over the
    // keychain.
    storage.save(makeKey(2));
    auto afterFailedWrite = storage.load();
    ASSERT_TRUE(afterFailedWrite);
    EXPECT_TRUE(*afterFailedWrite == makeKey(1));

    // A failed read is no key, not the last known one.
    keychain->readError = KeychainError{KeychainError::Code::unavailable, "no Secret Service"};
    // Key 1 is still in the keychain at this point, so an answer could only come from a remembered
    // key.
    EXPECT_FALSE(storage.load());
    keychain->readError.reset();

    // A failed deletion is reported and leaves the key.
    keychain->removeError = KeychainError{KeychainError::Code::failed, "refused"};
    EXPECT_FALSE(storage.removeAndWait());
    EXPECT_TRUE(storage.load());
    // remove() does not report the refusal either; the load after it shows that the key is still
    // there.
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
    // The save is stuck in the keychain when the deletion is requested. If the deletion overtook
    // it, the save would land afterwards and key 4 would remain.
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
    // The hook runs on the storage's own queue, in the middle of a write. A load() that queued
    // itself and waited there would never return, so it has to read directly when already on the
    // queue.
    keychain->duringWrite = [&] {
        seenInside = storage->load();
        loadedInside = true;
    };
    storage->save(makeKey(5));
    // Waits for the write and its hook, so the plain optional filled in by the hook can be read
    // without a race.
    auto after = storage->load();
    EXPECT_TRUE(loadedInside);
    EXPECT_FALSE(seenInside);  // the write had not happened yet when it loaded
    ASSERT_TRUE(after);
    EXPECT_TRUE(*after == makeKey(5));
    // The hook refers to locals of this test, while the keychain outlives them.
    keychain->duringWrite = nullptr;
}

TEST_F(ClientKeyStorage, WorkQueuedBeforeReleaseStillRuns) {
    {
        // Destroyed at the end of the block, possibly with its write still pending. Destruction
        // must not drop that write.
        KeychainEncryptionClientKeyStorage storage;
        storage.save(makeKey(6));
    }
    KeychainEncryptionClientKeyStorage later;
    // The released storage's queue drains its write; poll through a fresh storage.
    std::optional<EncryptionClientKey> seen;
    // A load on another storage does not wait for the released one's queue, so the key may appear
    // late. The generous deadline only bounds a failing run; the loop ends as soon as the key is
    // seen.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!seen && std::chrono::steady_clock::now() < deadline) {
        seen = later.load();
        if (!seen) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(seen);
    EXPECT_TRUE(*seen == makeKey(6));
}

// ---- the session's key in memory ------------------------------------------------------------------

namespace {

class SessionKeyStorage : public ClientKeyStorage {
protected:
    // Writes past both storages, so neither the held key nor the read count changes. The function
    // returns void because ASSERT needs that, and a failure leaves only this helper.
    void putItem(const EncryptionClientKey& key) {
        ASSERT_TRUE(keychain->items.write(kService, kGroup, kAccount, QByteArray::fromStdString(key.jsonString())));
    }

    // The keychain is passed explicitly because members are initialised before SetUp() installs it
    // as the shared one. The order matters too: session is built from stored.
    std::shared_ptr<KeychainEncryptionClientKeyStorage> stored = std::make_shared<KeychainEncryptionClientKeyStorage>(kService, kGroup, keychain);
    std::shared_ptr<SessionEncryptionClientKeyStorage> session = std::make_shared<SessionEncryptionClientKeyStorage>(stored);
};

// The cryptors seal and open with this key, so its public and private parts must belong together,
// which makeKey() does not provide.
EncryptionClientKey keyPair() {
    Bytes pub(crypto_box_PUBLICKEYBYTES), priv(crypto_box_SECRETKEYBYTES), mac(crypto_auth_KEYBYTES);
    crypto_box_keypair(pub.data(), priv.data());
    randombytes_buf(mac.data(), mac.size());
    return EncryptionClientKey(pub, priv, mac);
}

}  // namespace

// The cryptors load the key for every item; over the session's storage the keychain is read once
// per session, from however many threads.
TEST_F(SessionKeyStorage, CryptorsReadTheKeychainOncePerSession) {
    putItem(keyPair());
    engine::SecretRecordsCryptor records(session);
    engine::SecretsCryptor payloads(session);
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // t is copied because the loop changes it while the threads run. The other locals are
        // captured by reference and stay alive until the joins.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i) {
                engine::SecretClientRecord record;
                // Ids such as "2-17" are unique across threads, so a result mixed up between two
                // threads shows as a wrong id or domain.
                record.id = std::to_string(t) + "-" + std::to_string(i);
                auto mac = records.mac(record);
                if (!mac) ++wrong;
                else record.mac = *mac;
                auto sealed = records.encrypt(record);
                // A failed step yields no value and is counted once below, instead of being
                // dereferenced.
                auto opened = sealed ? records.decrypt(*sealed) : std::nullopt;
                if (!opened || opened->id != record.id || !records.verify(*opened)) ++wrong;
                SecretMetadata metadata;
                metadata.set_domain(record.id);
                auto sealedMetadata = payloads.encrypt(metadata, Secret::CONTENT_ENCODING_PLAIN);
                auto back = sealedMetadata ? payloads.decrypt<SecretMetadata>(*sealedMetadata, Secret::CONTENT_ENCODING_PLAIN,
                                                                              Secret::CONTENT_TYPE_PROTOBUF)
                                           : std::nullopt;
                if (!back || back->domain() != record.id) ++wrong;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0);
    // Four threads times 50 rounds times six cryptor calls make 1,200 uses of the key, all served
    // by a single read.
    EXPECT_EQ(keychain->reads.load(), 1);

    // A new session reads the key again, once.
    session->endSession();
    // The first call after the session ended has to fetch the key; the second finds it held, so
    // the count rises from 1 to 2.
    EXPECT_TRUE(records.mac(engine::SecretClientRecord()));
    EXPECT_TRUE(records.mac(engine::SecretClientRecord()));
    EXPECT_EQ(keychain->reads.load(), 2);
}

TEST_F(SessionKeyStorage, HoldsTheKeyUntilTheSessionEndsOrTheKeyIsRemoved) {
    // No key, or one that cannot be read, is not held: the next load asks again.
    EXPECT_FALSE(session->load());
    keychain->readError = KeychainError{KeychainError::Code::dismissed, "unlock prompt dismissed"};
    putItem(makeKey(9));
    EXPECT_FALSE(session->load());
    keychain->readError.reset();
    EXPECT_TRUE(session->load());
    // One read that found nothing, one that failed and one that succeeded.
    EXPECT_EQ(keychain->reads.load(), 3);

    // A saved key is held and saved through.
    session->save(makeKey(1));
    EXPECT_TRUE(*session->load() == makeKey(1));
    // The count has not moved, so the saved key was answered from memory. The load from the
    // underlying storage below then waits for the queued write and checks the item itself.
    EXPECT_EQ(keychain->reads.load(), 3);
    auto item = stored->load();
    ASSERT_TRUE(item);
    EXPECT_TRUE(*item == makeKey(1));

    // Until the session ends it keeps its key, whatever happens to the item meanwhile; ending it
    // leaves the item.
    putItem(makeKey(2));
    // The item already holds key 2. Still answering key 1 shows that the held key is not checked
    // against the keychain.
    EXPECT_TRUE(*session->load() == makeKey(1));
    session->endSession();
    EXPECT_TRUE(*session->load() == makeKey(2));
    EXPECT_TRUE(keychain->stored());

    // remove() and removeAndWait() drop the key held and the item.
    session->remove();
    // With nothing held, this load goes to the keychain storage and waits behind the queued
    // removal, so the item is certain to be gone on the next line.
    EXPECT_FALSE(session->load());
    EXPECT_FALSE(keychain->stored());
    session->save(makeKey(3));
    ASSERT_TRUE(session->load());
    EXPECT_TRUE(session->removeAndWait());
    EXPECT_FALSE(keychain->stored());
    EXPECT_FALSE(session->load());

    // A deletion that fails says so; the key held is dropped all the same, and the item that
    // remained is what the next load finds.
    session->save(makeKey(4));
    ASSERT_TRUE(session->load());
    keychain->removeError = KeychainError{KeychainError::Code::refused, "unlock refused"};
    EXPECT_FALSE(session->removeAndWait());
    // Taking the count first shows that the following load costs exactly one read, which means the
    // key was no longer held even though its deletion failed.
    const int readsBefore = keychain->reads.load();
    auto remained = session->load();
    EXPECT_EQ(keychain->reads.load(), readsBefore + 1);
    ASSERT_TRUE(remained);
    EXPECT_TRUE(*remained == makeKey(4));
}

TEST_F(SessionKeyStorage, ConcurrentFirstLoadsShareOneRead) {
    putItem(makeKey(5));
    keychain->holdReads();
    constexpr int kThreads = 8;
    std::atomic<int> started{0}, right{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            // Counted before the load starts, so reaching kThreads does not prove that every
            // thread is already inside load(). A late one finds the key held, and the expected
            // single read stands either way.
            ++started;
            auto key = session->load();
            if (key && *key == makeKey(5)) ++right;
        });
    }
    keychain->waitForRead();
    // The one read is kept blocked until all threads have started, giving them the chance to begin
    // a read of their own if the storage allowed it.
    ASSERT_TRUE(testing_support::waitFor([&] { return started.load() == kThreads; }));
    keychain->releaseReads();
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(right.load(), kThreads);
    EXPECT_EQ(keychain->reads.load(), 1);
}

// A load still reading the keychain when the key changes answers what it read, and never holds it
// over the change.
TEST_F(SessionKeyStorage, ALoadOverlappingAChangeDoesNotHoldTheOldKey) {
    // A change made during a load, and what the next load must give; an empty optional means no
    // key.
    struct Case {
        const char* name;
        std::function<void(SessionEncryptionClientKeyStorage&)> change;
        std::optional<EncryptionClientKey> after;
    };
    const std::vector<Case> cases = {
        {"save", [](SessionEncryptionClientKeyStorage& s) { s.save(makeKey(7)); }, makeKey(7)},
        {"remove", [](SessionEncryptionClientKeyStorage& s) { s.remove(); }, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        session->endSession();
        // Without this wait, a write left over from the previous case could replace the item
        // placed next.
        ASSERT_TRUE(stored->removeAndWait());  // and the writes queued by the case before have run
        putItem(makeKey(6));
        keychain->holdReads();
        std::optional<EncryptionClientKey> overlapping;
        std::thread loader([&] { overlapping = session->load(); });
        // The load must have begun its read before the key changes, otherwise there would be no
        // overlap to test.
        keychain->waitForRead();
        // The change has to return while the read is still blocked, as the release comes after it;
        // a storage that locked out changes during a read would hang here. The gate sits ahead of
        // the actual item lookup, so still getting key 6 below also shows that the change's
        // keychain write queued behind the load.
        c.change(*session);
        keychain->releaseReads();
        loader.join();
        ASSERT_TRUE(overlapping);
        EXPECT_TRUE(*overlapping == makeKey(6));
        // If the overlapping load had put key 6 into memory on finishing, it would come back here
        // instead of key 7 or none.
        auto after = session->load();
        ASSERT_EQ(after.has_value(), c.after.has_value());
        if (after) {
            EXPECT_TRUE(*after == *c.after);
        }
    }
}

TEST(ClientKeyStorageQueue, IsLabelledAfterTheBaseBundleIdentifier) {
    // The label is checked without the fixture, as it needs neither a storage object nor a
    // keychain.
    EXPECT_EQ(KeychainEncryptionClientKeyStorage::queueLabel(), std::string(shared::kCorvaneBaseBundleID) + ".KeychainEncryptionClientKeyStorage.queue");
}

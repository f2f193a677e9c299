// Key provisioning without a server: the key handler generating, wrapping and uploading a new
// client key (requests made meanwhile answered together), unwrapping the server's key, checking
// a master secret; the master secret's keychain item; and the user account handing out its keys.
// Over a scripted transport and an in-memory keychain; Argon2 runs with its smallest limits.
#include <gtest/gtest.h>
#include <sodium.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>
#include <thread>

#include "common/constants.h"
#include "engine/auth/encryption_key_handler.h"
#include "engine/auth/master_secret_storage.h"
#include "engine/auth/user_account.h"
#include "engine/crypto/keychain_encryption_client_key_storage.h"
#include "platform/core/log.h"
#include "platform/dispatch/dispatch_queue.h"
#include "platform/http/scripted_transport.h"
#include "tests/support/qt_wait.h"

using namespace engine;
using nlohmann::json;

namespace {

// These limits go into the handler's configuration and into the profile that the scripted service
// answers with, and the uploaded key is expected to carry them.
constexpr std::uint64_t kProvisioningOps = crypto_pwhash_OPSLIMIT_MIN;
constexpr std::uint64_t kProvisioningMem = crypto_pwhash_MEMLIMIT_MIN;

// Tokens answered at once, or held until release() while hold is set.
class TestTokens final : public TokensProvider {
public:
    // The completion runs after the lock is released, because it continues the request and might
    // come back to this object; the mutex is not recursive, so that would deadlock. A held
    // completion is stored and left unanswered.
    void tokens(Completion completion) override {
        std::unique_lock lock(mutex_);
        if (hold_) {
            held_.push_back(std::move(completion));
            return;
        }
        lock.unlock();
        completion(std::string("access-token"), std::nullopt);
    }
    void hold() {
        std::lock_guard lock(mutex_);
        hold_ = true;
    }
    // Takes the waiting completions out under the lock and runs them outside it, for the same
    // reason as in tokens(). Holding ends here, so later requests get their token at once.
    void release() {
        std::vector<Completion> held;
        {
            std::lock_guard lock(mutex_);
            held.swap(held_);
            hold_ = false;
        }
        for (auto& completion : held) completion(std::string("access-token"), std::nullopt);
    }
    // Lets a test wait until an upload has got as far as asking for its token, which is a fixed
    // point at which to make further requests or sign out.
    std::size_t heldCount() {
        std::lock_guard lock(mutex_);
        return held_.size();
    }

private:
    std::mutex mutex_;
    bool hold_ = false;
    std::vector<Completion> held_;
};

// The answers of several requests to one provider: which ended how, in which order.
class Answers {
public:
    // The handler keeps a pointer to this object, so the Answers must outlive the requests it was
    // given to. The tests therefore wait for their answers before it goes out of scope.
    EncryptionKeyStorageProvider::SuccessHandler success(int request) {
        return [this, request](std::shared_ptr<EncryptionClientKeyStorage> storage) {
            std::lock_guard lock(mutex_);
            order_.push_back(request);
            storages_.push_back(std::move(storage));
            changed_.notify_all();
        };
    }
    EncryptionKeyStorageProvider::FailureHandler failure(int request) {
        return [this, request](std::optional<NetworkError> error) {
            std::lock_guard lock(mutex_);
            // A failure is recorded as the negated request number, so requests have to be numbered
            // from 1: zero would look the same either way.
            order_.push_back(-request);
            errors_.push_back(std::move(error));
            changed_.notify_all();
        };
    }
    // Waits for n answers, then briefly for wrong extra ones.
    bool waitFor(std::size_t n) {
        std::unique_lock lock(mutex_);
        // Gives up after two minutes and returns false, so a lost answer fails the test instead of
        // hanging it. More than n answers also ends the wait.
        const bool done = changed_.wait_for(lock, std::chrono::seconds(120), [&] { return order_.size() >= n; });
        // The lock must be free during the pause, or a surplus callback could not record itself. A
        // surplus answer does not change the result here; it shows in order(), which the tests
        // compare whole.
        lock.unlock();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return done;
    }
    // Request numbers in answer order; failures negative.
    std::vector<int> order() const {
        std::lock_guard lock(mutex_);
        return order_;
    }
    // Holds successes alone, so an index counts successful answers and is not a request number.
    std::vector<std::shared_ptr<EncryptionClientKeyStorage>> storages() const {
        std::lock_guard lock(mutex_);
        return storages_;
    }
    // The service's errors the failures carried, in answer order.
    std::vector<std::optional<NetworkError>> errors() const {
        std::lock_guard lock(mutex_);
        return errors_;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<int> order_;
    std::vector<std::shared_ptr<EncryptionClientKeyStorage>> storages_;
    std::vector<std::optional<NetworkError>> errors_;
};

bool checkSecret(EncryptionKeyHandler& handler) {
    // The callback shares ownership of the promise, so an answer that comes after the timeout
    // below still finds it alive.
    auto promise = std::make_shared<std::promise<bool>>();
    auto future = promise->get_future();
    handler.isConfigurationMasterSecretValid([promise](bool valid) { promise->set_value(valid); });
    if (future.wait_for(std::chrono::seconds(120)) != std::future_status::ready) {
        ADD_FAILURE() << "the check did not answer";
        return false;
    }
    return future.get();
}

class KeyHandlerTest : public ::testing::Test {
protected:
    std::shared_ptr<TestTokens> tokens = std::make_shared<TestTokens>();
    std::shared_ptr<platform::ScriptedHttpTransport> transport = std::make_shared<platform::ScriptedHttpTransport>();
    // Built from the tokens and the transport, so it has to be declared after them: members are
    // initialised in declaration order.
    std::shared_ptr<AuthenticationNetworkManager> client = AuthenticationNetworkManager::create(
        std::make_shared<DefaultNetworkConfigurationProvider>(tokens, "api.example.test"), transport);
    // One secret for the whole test, so several devices can act as the same account, while a test
    // that needs a mismatch passes a changed copy.
    shared::Bytes masterSecret = EncryptionKeyHandler::masterSecret();

    // A handler over a keychain of its own.
    struct Device {
        std::shared_ptr<platform::InMemoryKeychain> keychain = std::make_shared<platform::InMemoryKeychain>();
        std::shared_ptr<EncryptionKeyHandler> handler;
        // Through the handler's own storage, whose loads wait for its pending writes.
        std::optional<EncryptionClientKey> storedKey() const { return handler->encryptionKeyStorage()->load(); }
    };
    // Each device gets a new empty keychain but shares the client, so two devices have just the
    // service in common. Without a wrapped key the handler starts as for an account whose key is
    // not known yet.
    Device device(const std::string& password, const shared::Bytes& secret,
                  std::optional<AuthenticationEncryptionKey> wrapped = std::nullopt) {
        Device d;
        d.handler = EncryptionKeyHandler::create(client, EncryptionConfiguration(AccountPassword(password), secret, kProvisioningOps, kProvisioningMem),
                                                 std::move(wrapped),
                                                 std::make_shared<KeychainEncryptionClientKeyStorage>(
                                                     shared::kCorvaneBaseBundleID, shared::kCorvaneKeychainGroupID, d.keychain));
        return d;
    }

    // Key uploads are the POST requests, in the order they were sent. Profile reads use GET and
    // are counted separately.
    std::vector<platform::HttpRequest> uploads() const {
        std::vector<platform::HttpRequest> posts;
        for (auto& request : transport->requests()) {
            if (request.method == "POST") posts.push_back(std::move(request));
        }
        return posts;
    }
    std::size_t profileReads() const {
        std::size_t reads = 0;
        for (const auto& request : transport->requests()) reads += request.method == "GET" && request.url.path() == "/api/v1/auth/profile";
        return reads;
    }
    // The service's answer to a profile read, holding the body of this upload as its wrapped key
    // (none: the account has no key).
    void answerProfile(const std::optional<platform::HttpRequest>& upload) {
        json profile = {{"id", "profile-1"}, {"default_kdf_mem_limit", kProvisioningMem}, {"default_kdf_ops_limit", kProvisioningOps}};
        // The body is put back unchanged, so the handler gets the same wrapped key that it sent.
        // Without an upload the member is left out altogether.
        if (upload) profile["encryption_key"] = json::parse(upload->body.toStdString());
        transport->enqueueResponse(200, QByteArray::fromStdString(json{{"status", "ok"}, {"profile", profile}}.dump()));
    }
    static AuthenticationEncryptionKey uploadedKey(const platform::HttpRequest& request) {
        auto key = AuthenticationEncryptionKey::fromJSON(json::parse(request.body.toStdString()));
        // A failed expectation does not stop the test, so an empty key is returned in place of
        // reading an absent optional. The failure is already recorded by then.
        EXPECT_TRUE(key);
        return key ? *key : AuthenticationEncryptionKey({}, {}, {}, {}, {}, 0, 0);
    }
    // A wrapped key made by a first device for this password and the test's master secret.
    std::pair<AuthenticationEncryptionKey, EncryptionClientKey> wrappedKey(const std::string& password) {
        // Runs a full generation on a first device to get a genuine pair: the wrapped form as
        // uploaded and the plain client key as stored. Tests give the first to another device and
        // compare what it opens with the second.
        Device first = device(password, masterSecret);
        transport->enqueueResponse(201, R"({"status":"ok","id":"key-1"})");
        Answers answers;
        first.handler->provideEncryptionKeyStorage(answers.success(1), answers.failure(1));
        EXPECT_TRUE(answers.waitFor(1));
        auto key = uploadedKey(uploads().back());
        // Forgets this upload, so uploads() in the calling test starts from nothing and can show
        // that an unwrap sends no request.
        transport->clearRequests();
        auto stored = first.storedKey();
        EXPECT_TRUE(stored);
        return {key, stored ? *stored : EncryptionClientKey({}, {}, {})};
    }
};

}  // namespace

TEST_F(KeyHandlerTest, RequestsDuringAGenerationShareOneUploadedKey) {
    Device d = device("correct horse", masterSecret);
    // A single upload answer is scripted for three requests, since they are expected to share one
    // generation.
    transport->enqueueResponse(201, R"({"status":"ok","id":"key-1"})");
    tokens->hold();  // the upload waits here until all three requests are in
    Answers answers;
    for (int request = 1; request <= 3; ++request)
        d.handler->provideEncryptionKeyStorage(answers.success(request), answers.failure(request));
    // One held token means that one upload has been started, although three requests are waiting.
    // None of them may be answered yet, because the service has not accepted the key.
    ASSERT_TRUE(testing_support::waitFor([&] { return tokens->heldCount() == 1; }, std::chrono::seconds(120)));
    EXPECT_TRUE(answers.order().empty());
    tokens->release();

    ASSERT_TRUE(answers.waitFor(3));
    // The waiting requests are answered in the order in which they were made.
    EXPECT_EQ(answers.order(), (std::vector<int>{1, 2, 3}));
    ASSERT_EQ(uploads().size(), 1u);
    const auto storages = answers.storages();
    EXPECT_EQ(storages[0], d.handler->encryptionKeyStorage());
    EXPECT_EQ(storages[1], storages[0]);
    EXPECT_EQ(storages[2], storages[0]);

    const auto uploaded = uploadedKey(uploads().front());
    EXPECT_EQ(uploaded.kdfOpsLimit(), kProvisioningOps);
    EXPECT_EQ(uploaded.kdfMemLimit(), kProvisioningMem);
    const auto stored = d.storedKey();
    ASSERT_TRUE(stored) << "the keychain holds the new key";
    EXPECT_EQ(stored->masterPublicKey(), uploaded.masterPublicKey());
    ASSERT_TRUE(d.handler->authenticationEncryptionKey());
    EXPECT_EQ(*d.handler->authenticationEncryptionKey(), uploaded) << "kept without the server's identifier";

    // From now on requests are answered with the saved key: nothing more is sent or derived.
    const std::uint64_t derivations = EncryptionKeyGenerator::derivationCount();
    Answers later;
    d.handler->provideEncryptionKeyStorage(later.success(4), later.failure(4));
    ASSERT_TRUE(later.waitFor(1));
    EXPECT_EQ(later.order(), (std::vector<int>{4}));
    EXPECT_EQ(later.storages(), std::vector{d.handler->encryptionKeyStorage()});
    EXPECT_EQ(uploads().size(), 1u);
    // The count is compared with the reading taken before the request, so an unchanged value
    // proves that no new derivation ran for it.
    EXPECT_EQ(EncryptionKeyGenerator::derivationCount(), derivations);
}

// The server's identifier of an uploaded key is a debug note: a run prints it only with debug
// logs on.
TEST_F(KeyHandlerTest, TheUploadedKeysIdentifierIsLoggedOnlyAsADebugNote) {
    for (const bool debug : {false, true}) {
        SCOPED_TRACE(debug ? "debug logs on" : "debug logs off");
        platform::setDebugLogsOverride(debug ? 1 : 0);
        Device d = device("correct horse", masterSecret);
        transport->enqueueResponse(201, R"({"status":"ok","id":"key-1"})");
        Answers answers;
        testing::internal::CaptureStderr();
        d.handler->provideEncryptionKeyStorage(answers.success(1), answers.failure(1));
        // The key is made and uploaded in the background, so the capture has to stay open until
        // the answer has come. The result is kept in a variable because an assertion here would
        // leave the function with the capture still on.
        const bool answered = answers.waitFor(1);
        const std::string logged = testing::internal::GetCapturedStderr();
        // Drops the override before the first assertion that can end the test, so that a failure
        // does not leave the setting behind for the tests after it.
        platform::setDebugLogsOverride(-1);
        ASSERT_TRUE(answered);
        // The search result must equal the loop's flag, so one line checks both that the note is
        // missing with debug logs off and that it is present with them on.
        EXPECT_EQ(logged.find("Encryption key id: key-1") != std::string::npos, debug) << logged;
    }
}

// A failed upload answers every request with the service's error. The service may hold the key all
// the same, so the next request reads the profile first, and makes a new key pair when it holds
// none.
TEST_F(KeyHandlerTest, AFailedUploadAnswersEveryRequestAndTheNextStartsAfreshWhenTheServiceHoldsNoKey) {
    Device d = device("correct horse", masterSecret);
    // One refusal is enough for all three requests, because they wait on the same upload.
    transport->enqueueResponse(500, R"({"status":"error"})");
    tokens->hold();
    Answers answers;
    for (int request = 1; request <= 3; ++request)
        d.handler->provideEncryptionKeyStorage(answers.success(request), answers.failure(request));
    ASSERT_TRUE(testing_support::waitFor([&] { return tokens->heldCount() == 1; }, std::chrono::seconds(120)));
    tokens->release();
    ASSERT_TRUE(answers.waitFor(3));
    EXPECT_EQ(answers.order(), (std::vector<int>{-1, -2, -3}));
    for (const auto& error : answers.errors()) EXPECT_EQ(error, NetworkError(ResponseError::badStatusCode(500)));
    EXPECT_FALSE(d.storedKey()) << "nothing saved";
    // The handler must not remember the wrapped key of a refused upload either, or the next
    // request would try to open a key that the service may not hold.
    EXPECT_FALSE(d.handler->authenticationEncryptionKey());

    // An upload answered without the key's identifier fails the same way.
    answerProfile(std::nullopt);
    // Queued behind the profile answer, matching the order of the handler's requests: first the
    // read, then the upload. The status is a success, but without an identifier it counts as an
    // invalid response.
    transport->enqueueResponse(200, R"({"status":"ok"})");
    Answers noIdentifier;
    d.handler->provideEncryptionKeyStorage(noIdentifier.success(4), noIdentifier.failure(4));
    ASSERT_TRUE(noIdentifier.waitFor(1));
    EXPECT_EQ(noIdentifier.order(), (std::vector<int>{-4}));
    EXPECT_EQ(noIdentifier.errors(), std::vector<std::optional<NetworkError>>{NetworkError(ResponseError::invalidResponse())});

    answerProfile(std::nullopt);
    transport->enqueueResponse(201, R"({"status":"ok","id":"key-2"})");
    Answers retry;
    d.handler->provideEncryptionKeyStorage(retry.success(5), retry.failure(5));
    ASSERT_TRUE(retry.waitFor(1));
    EXPECT_EQ(retry.order(), (std::vector<int>{5}));
    EXPECT_EQ(profileReads(), 2u) << "each request after a failed upload reads the profile first";
    // Three uploads were sent in all: the one refused with 500, the one answered without an
    // identifier and the accepted one. The last has to differ from both others, which shows that
    // an abandoned key pair is not sent again.
    const auto sent = uploads();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_NE(uploadedKey(sent[0]).masterPublicKey(), uploadedKey(sent[2]).masterPublicKey()) << "a new key pair";
    EXPECT_NE(uploadedKey(sent[1]).masterPublicKey(), uploadedKey(sent[2]).masterPublicKey()) << "a new key pair";
    ASSERT_TRUE(d.storedKey());
    // The key kept on the device must be the one from the accepted upload, not from either failed
    // attempt.
    EXPECT_EQ(d.storedKey()->masterPublicKey(), uploadedKey(sent[2]).masterPublicKey());
}

// An upload that got no answer may have stored its key: the next request finds it in the profile
// and opens it, and makes and sends no other (the service keeps one key per account). A read of
// the profile that gets no answer fails with its error, and the request after it reads again.
TEST_F(KeyHandlerTest, AKeyWhoseUploadGotNoAnswerIsOpenedFromTheProfileAndNotMadeAgain) {
    Device d = device("correct horse", masterSecret);
    // A transport failure leaves open whether the service received the request, unlike a status
    // code, which is an answer.
    const auto timedOut = [] { return platform::HttpResult::fromError(platform::HttpError::Code::timedOut, "no answer"); };
    transport->enqueue(timedOut());
    Answers unanswered;
    d.handler->provideEncryptionKeyStorage(unanswered.success(1), unanswered.failure(1));
    ASSERT_TRUE(unanswered.waitFor(1));
    EXPECT_EQ(unanswered.order(), (std::vector<int>{-1}));
    ASSERT_EQ(unanswered.errors().size(), 1u);
    // Both the optional error and its transport part are checked with a fatal assertion, because
    // the next line reads through them.
    ASSERT_TRUE(unanswered.errors()[0] && unanswered.errors()[0]->transportError());
    EXPECT_EQ(unanswered.errors()[0]->transportError()->code, platform::HttpError::Code::timedOut);
    ASSERT_EQ(uploads().size(), 1u);
    // Kept so that the scripted profile can later return the same wrapped key, as a service would
    // that stored it although its answer was lost.
    const platform::HttpRequest upload = uploads().front();

    // This timeout meets the profile read and not a second upload, since an upload without an
    // answer makes the next request read first. The failed read must not lead on to a new key.
    transport->enqueue(timedOut());
    Answers unread;
    d.handler->provideEncryptionKeyStorage(unread.success(2), unread.failure(2));
    ASSERT_TRUE(unread.waitFor(1));
    EXPECT_EQ(unread.order(), (std::vector<int>{-2}));
    ASSERT_EQ(unread.errors().size(), 1u);
    EXPECT_TRUE(unread.errors()[0] && unread.errors()[0]->transportError());

    // The service has stored the key by now.
    answerProfile(upload);
    Answers opened;
    d.handler->provideEncryptionKeyStorage(opened.success(3), opened.failure(3));
    ASSERT_TRUE(opened.waitFor(1));
    EXPECT_EQ(opened.order(), (std::vector<int>{3}));
    // One read that timed out and one that was answered. The failed read did not cancel the need
    // to look again.
    EXPECT_EQ(profileReads(), 2u);
    EXPECT_EQ(uploads().size(), 1u) << "no second key is made or sent";
    const auto stored = d.storedKey();
    ASSERT_TRUE(stored);
    // The same public key as in the first upload shows that the key was opened from the profile
    // and not made anew.
    EXPECT_EQ(stored->masterPublicKey(), uploadedKey(upload).masterPublicKey());
    ASSERT_TRUE(d.handler->authenticationEncryptionKey());
    EXPECT_EQ(*d.handler->authenticationEncryptionKey(), uploadedKey(upload));
}

// The service accepts the upload here, so what stops the save is the invalidated handler and not a
// failed request.
TEST_F(KeyHandlerTest, AfterASignOutAKeyStillBeingMadeIsNeverSaved) {
    Device d = device("correct horse", masterSecret);
    transport->enqueueResponse(201, R"({"status":"ok","id":"key-1"})");
    tokens->hold();  // the new key waits at its upload
    Answers answers;
    for (int request = 1; request <= 2; ++request)
        d.handler->provideEncryptionKeyStorage(answers.success(request), answers.failure(request));
    ASSERT_TRUE(testing_support::waitFor([&] { return tokens->heldCount() == 1; }, std::chrono::seconds(120)));

    // The sign-out invalidates the handler, then removes the stored key; the upload ends after.
    d.handler->invalidate();
    // Waits for the removal to finish, so a key found in the keychain later can only have been
    // written after it.
    ASSERT_TRUE(d.handler->encryptionKeyStorage()->removeAndWait());
    tokens->release();
    ASSERT_TRUE(answers.waitFor(2));
    // Both requests fail even though the upload succeeds, because a success would hand out a
    // storage whose key belongs to a finished session.
    EXPECT_EQ(answers.order(), (std::vector<int>{-1, -2}));
    EXPECT_FALSE(d.storedKey()) << "the signed-out user's key came back into the keychain";

    // Invalidation is lasting: a request made afterwards is answered with a failure and does not
    // start another generation.
    Answers later;
    d.handler->provideEncryptionKeyStorage(later.success(3), later.failure(3));
    ASSERT_TRUE(later.waitFor(1));
    EXPECT_EQ(later.order(), (std::vector<int>{-3}));
    EXPECT_FALSE(d.storedKey());
}

// Counts the saves into a keychain storage. The first save waits (a few seconds at most) for a
// second one, so that an unwrap started alongside the first has the time to reach its own save.
class SaveCountingStorage final : public EncryptionClientKeyStorage {
public:
    // Wraps a real keychain storage, so the handler's loads and removals behave as usual and only
    // saves are counted and delayed.
    explicit SaveCountingStorage(std::shared_ptr<platform::Keychain> keychain)
        : backing_(std::make_shared<KeychainEncryptionClientKeyStorage>(shared::kCorvaneBaseBundleID,
                                                                        shared::kCorvaneKeychainGroupID, std::move(keychain))) {}

    std::atomic<int> saves{0};

    void save(const EncryptionClientKey& key) override {
        // The increment comes before the wait, so a second save on another thread raises the count
        // to 2 and ends it. When all goes well no second save comes, and the first one simply runs
        // out its three seconds.
        if (++saves == 1) testing_support::waitFor([this] { return saves.load() > 1; }, std::chrono::seconds(3));
        backing_->save(key);
    }
    std::optional<EncryptionClientKey> load() override { return backing_->load(); }
    void remove() override { backing_->remove(); }
    bool removeAndWait() override { return backing_->removeAndWait(); }

private:
    std::shared_ptr<KeychainEncryptionClientKeyStorage> backing_;
};

TEST_F(KeyHandlerTest, RequestsDuringAnUnwrapShareItAndTheKeyIsSavedOnce) {
    const auto [wrapped, clientKey] = wrappedKey("correct horse");
    // All three requests must be made while the first unwrap runs. It takes well under a
    // millisecond, so on a busy machine it can end between two of them; then the scenario is
    // tried again with a new handler. No save yet once the last request has returned means
    // every request came before the unwrap's end (both take the handler's lock).
    std::shared_ptr<SaveCountingStorage> storage;
    std::shared_ptr<EncryptionKeyHandler> handler;
    // Answers holds a mutex and cannot be assigned, so each attempt builds a new one in place
    // inside the optional.
    std::optional<Answers> answersHolder;
    for (int attempt = 1; attempt <= 10; ++attempt) {
        storage = std::make_shared<SaveCountingStorage>(std::make_shared<platform::InMemoryKeychain>());
        handler = EncryptionKeyHandler::create(client, EncryptionConfiguration(AccountPassword("correct horse"), masterSecret, kProvisioningOps, kProvisioningMem),
                                               wrapped, storage);
        answersHolder.emplace();
        for (int request = 1; request <= 3; ++request)
            handler->provideEncryptionKeyStorage(answersHolder->success(request), answersHolder->failure(request));
        // Has to be read right after the last request and before waiting for answers, because by
        // the time they have come the save has happened.
        const bool allDuringTheUnwrap = storage->saves.load() == 0;
        // Waits even when the attempt is going to be dropped, since the handler's callbacks point
        // into the Answers object that the next round destroys.
        ASSERT_TRUE(answersHolder->waitFor(3));
        if (allDuringTheUnwrap) break;
        ASSERT_LT(attempt, 10) << "the unwrap always ended before the third request";
    }
    Answers& answers = *answersHolder;
    EXPECT_EQ(answers.order(), (std::vector<int>{1, 2, 3}));
    // A sign-out removes the key now; no unwrap still running may save it back afterwards.
    EXPECT_EQ(storage->saves.load(), 1);
    ASSERT_TRUE(storage->load());
    // Compared with the key of the device that first made it, so the unwrap returns that key in
    // full and not just its public part.
    EXPECT_EQ(*storage->load(), clientKey);

    // Once answered, a new request is answered with the saved key, without an unwrap.
    const std::uint64_t derivations = EncryptionKeyGenerator::derivationCount();
    Answers later;
    handler->provideEncryptionKeyStorage(later.success(4), later.failure(4));
    ASSERT_TRUE(later.waitFor(1));
    EXPECT_EQ(later.order(), (std::vector<int>{4}));
    EXPECT_EQ(EncryptionKeyGenerator::derivationCount(), derivations);
    EXPECT_EQ(storage->saves.load(), 1);
}

TEST_F(KeyHandlerTest, AWrappedKeyOpensOnlyWithItsPasswordAndMasterSecret) {
    const auto [wrapped, clientKey] = wrappedKey("correct horse");

    Device right = device("correct horse", masterSecret, wrapped);
    Answers opened;
    for (int request = 1; request <= 2; ++request)
        right.handler->provideEncryptionKeyStorage(opened.success(request), opened.failure(request));
    ASSERT_TRUE(opened.waitFor(2));
    // Only the sign is checked here: both requests must succeed, in whichever order they are
    // answered.
    for (int answer : opened.order()) EXPECT_GT(answer, 0);
    ASSERT_TRUE(right.storedKey());
    EXPECT_EQ(*right.storedKey(), clientKey);
    EXPECT_TRUE(uploads().empty()) << "an unwrap sends nothing";

    // The password differs by one added character. Both requests must still be answered, with a
    // failure, and nothing may be saved.
    Device wrongPassword = device("correct horse!", masterSecret, wrapped);
    Answers refused;
    for (int request = 1; request <= 2; ++request) {
        wrongPassword.handler->provideEncryptionKeyStorage(refused.success(request), refused.failure(request));
    }
    ASSERT_TRUE(refused.waitFor(2));
    for (int answer : refused.order()) EXPECT_LT(answer, 0);
    EXPECT_FALSE(wrongPassword.storedKey());

    // The check answers without saving anything.
    Device checked = device("correct horse", masterSecret, wrapped);
    EXPECT_TRUE(checkSecret(*checked.handler));
    shared::Bytes otherSecret = masterSecret;
    // Flips a single bit, the smallest possible change of the master secret. The password and
    // wrapped key stay right, so the refusal comes from the secret alone.
    otherSecret[0] ^= 1;
    Device stale = device("correct horse", otherSecret, wrapped);
    EXPECT_FALSE(checkSecret(*stale.handler));
    EXPECT_FALSE(checked.storedKey());
    EXPECT_FALSE(stale.storedKey());

    // Limits a signed 64-bit value cannot hold fail without a derivation.
    json tooLarge = wrapped.jsonDictionary();
    // This is 9223372036854775808, one more than the largest signed 64-bit value. The password and
    // master secret are correct, so the failure comes from the limit.
    tooLarge["kdf_mem_limit"] = std::uint64_t(1) << 63;
    Device huge = device("correct horse", masterSecret, AuthenticationEncryptionKey::fromJSON(tooLarge));
    Answers hugeAnswers;
    huge.handler->provideEncryptionKeyStorage(hugeAnswers.success(1), hugeAnswers.failure(1));
    ASSERT_TRUE(hugeAnswers.waitFor(1));
    EXPECT_EQ(hugeAnswers.order(), (std::vector<int>{-1}));
}

// With nothing to open there is no way to confirm the secret, so the answer is false and not a
// missing callback. Unlike a request for the key, the check must not create one.
TEST_F(KeyHandlerTest, WithoutAWrappedKeyTheCheckAnswersFalse) {
    Device d = device("correct horse", masterSecret);
    EXPECT_FALSE(checkSecret(*d.handler));
    EXPECT_TRUE(uploads().empty()) << "the check starts no generation";
}

// The two spellings are different bytes and would derive different keys as they stand, so this
// holds only if the password is brought to one form before the derivation.
TEST_F(KeyHandlerTest, ComposedAndDecomposedSpellingsOfAPasswordOpenTheSameKey) {
    const auto [wrapped, clientKey] = wrappedKey("caf\xC3\xA9 cr\xC3\xA8me");  // precomposed é and è
    Device d = device("cafe\xCC\x81 cre\xCC\x80me", masterSecret, wrapped);    // e + combining accents
    Answers answers;
    d.handler->provideEncryptionKeyStorage(answers.success(1), answers.failure(1));
    ASSERT_TRUE(answers.waitFor(1));
    EXPECT_EQ(answers.order(), (std::vector<int>{1}));
    ASSERT_TRUE(d.storedKey());
    EXPECT_EQ(*d.storedKey(), clientKey);
}

namespace {

// Counts writes, and lets a test put any text into the item.
class CountingKeychain final : public platform::Keychain {
public:
    platform::Expected<std::optional<QByteArray>, platform::KeychainError> read(const std::string& s, const std::string& g,
                                                                                const std::string& a) override {
        // The failure is looked at first, so while it is set the inner keychain is not touched and
        // its item stays as it was.
        if (failure) return platform::Expected<std::optional<QByteArray>, platform::KeychainError>::failure(*failure);
        return inner.read(s, g, a);
    }
    platform::Status<platform::KeychainError> write(const std::string& s, const std::string& g, const std::string& a,
                                                    const QByteArray& data) override {
        // Counts attempts, so a write that is made to fail counts as well.
        ++writes;
        if (failure) return platform::Status<platform::KeychainError>::failure(*failure);
        return inner.write(s, g, a, data);
    }
    platform::Status<platform::KeychainError> remove(const std::string& s, const std::string& g, const std::string& a) override {
        ++removals;
        if (failure) return platform::Status<platform::KeychainError>::failure(*failure);
        return inner.remove(s, g, a);
    }
    // Reads the inner keychain directly, past the scripted failure. An absent item and a read
    // error both come back as no value.
    std::optional<QByteArray> item() {
        auto read =
            inner.read(shared::kCorvaneBaseBundleID, shared::kCorvaneKeychainGroupID, MasterSecretStorage::masterSecretKey);
        return read ? *read : std::nullopt;
    }
    // Bypasses the write counter, so a test can prepare the item without changing the number of
    // writes it checks later.
    void put(const QByteArray& text) {
        inner.write(shared::kCorvaneBaseBundleID, shared::kCorvaneKeychainGroupID, MasterSecretStorage::masterSecretKey, text);
    }
    platform::InMemoryKeychain inner;
    std::atomic<int> writes{0};
    std::atomic<int> removals{0};
    // Set: every call fails with it, as a locked keyring whose unlock was dismissed does.
    std::optional<platform::KeychainError> failure;
};

}  // namespace

TEST(MasterSecretStorageTest, TheItemHoldsAJsonArrayOfByteValues) {
    auto keychain = std::make_shared<CountingKeychain>();
    MasterSecretStorage storage(keychain);
    struct Case {
        const char* item;
        // What load() gives inside a successful result. Absent stands for text that is not a list
        // of whole numbers from 0 to 255.
        std::optional<shared::Bytes> loads;
    };
    const std::vector<Case> cases = {
        {"[1,2,255]", shared::Bytes{1, 2, 255}},
        {"[0]", shared::Bytes{0}},
        {"[1,256,3]", std::nullopt},
        {"[1,-1]", std::nullopt},
        {"[1.5]", std::nullopt},
        {"[\"1\"]", std::nullopt},
        {"{\"secret\":[1]}", std::nullopt},
        {"1,2,3", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        keychain->put(c.item);
        auto loaded = storage.load();
        // Unreadable text still makes a successful load, only without a value; an error is kept
        // for a keychain that does not answer. One bad element is enough to refuse the whole list:
        // "[1,256,3]" does not give 1 and 3.
        ASSERT_TRUE(loaded) << c.item;
        EXPECT_EQ(loaded.value(), c.loads) << c.item;
        EXPECT_EQ(keychain->item(), QByteArray(c.item)) << "a load leaves the item as it is";
    }

    storage.save({9, 0, 200});
    // The saved text is compact and keeps the order of the bytes, including the zero in the
    // middle.
    EXPECT_EQ(keychain->item(), QByteArray("[9,0,200]"));
    storage.remove();
    EXPECT_FALSE(keychain->item());
    // Loading after a removal succeeds with no value, so value() can be read without a prior
    // check.
    EXPECT_FALSE(storage.load().value());
}

TEST(MasterSecretStorageTest, TheManagerWritesEveryChangeThrough) {
    auto keychain = std::make_shared<CountingKeychain>();
    MasterSecretManager empty(keychain);
    EXPECT_FALSE(empty.masterSecret());
    empty.setMasterSecret(std::nullopt);  // no item: harmless
    EXPECT_FALSE(keychain->item());

    const shared::Bytes secret{1, 2, 3};
    empty.setMasterSecret(secret);
    empty.setMasterSecret(secret);
    // Setting no secret earlier did not count as a write, so the two come from the two equal
    // assignments. The manager does not skip a value because it already holds it.
    EXPECT_EQ(keychain->writes, 2) << "the same value is written twice";
    EXPECT_EQ(keychain->item(), QByteArray("[1,2,3]"));

    MasterSecretManager later(keychain);
    EXPECT_FALSE(later.masterSecret()) << "nothing is read when the manager is made";
    ASSERT_TRUE(later.load());
    EXPECT_EQ(later.masterSecret(), secret) << "a load gives the stored value";
    later.removeSecret();
    EXPECT_FALSE(keychain->item());
    // Managers over the same keychain do not tell each other about changes: each has its own copy,
    // taken when it last set or loaded the secret.
    EXPECT_EQ(empty.masterSecret(), secret) << "the first manager keeps its copy";
    // A third manager with no value in memory shows that the removal reached the keychain and not
    // just the second manager's copy.
    MasterSecretManager afterRemoval(keychain);
    ASSERT_TRUE(afterRemoval.load());
    EXPECT_FALSE(afterRemoval.masterSecret());
}

TEST(MasterSecretStorageTest, AKeychainThatFailsIsAnErrorAndChangesNothingInMemory) {
    auto keychain = std::make_shared<CountingKeychain>();
    const shared::Bytes secret{4, 5, 6};
    // The item is there before the failure is switched on, so a load that wrongly reported no
    // secret would be hiding an existing one.
    keychain->put("[4,5,6]");
    keychain->failure = platform::KeychainError{platform::KeychainError::Code::dismissed, "dismissed"};

    MasterSecretManager manager(keychain);
    auto loaded = manager.load();
    ASSERT_FALSE(loaded) << "a dismissed unlock is not an absent secret";
    EXPECT_EQ(loaded.error().code, platform::KeychainError::Code::dismissed);
    EXPECT_FALSE(manager.setMasterSecret(shared::Bytes{7}));
    // The write has to succeed before the value in memory changes, so after a failure the manager
    // still agrees with the keychain, which holds no 7.
    EXPECT_FALSE(manager.masterSecret()) << "a write that failed is not kept";

    // Once the keyring answers, the next load reads the item, and a failed removal keeps the value.
    keychain->failure.reset();
    ASSERT_TRUE(manager.load());
    EXPECT_EQ(manager.masterSecret(), secret);
    keychain->failure = platform::KeychainError{platform::KeychainError::Code::locked, "locked"};
    EXPECT_FALSE(manager.removeSecret());
    EXPECT_EQ(manager.masterSecret(), secret);
    // Reads past the failure to show that the item is still there. Memory and keychain hold the
    // same secret after a failed removal, so it can simply be tried again.
    EXPECT_EQ(keychain->inner.read(shared::kCorvaneBaseBundleID, shared::kCorvaneKeychainGroupID,
                                   MasterSecretStorage::masterSecretKey).value(), QByteArray("[4,5,6]"));
}

namespace {

// Hands out a storage (or fails) and counts how often it was asked.
class CountingProvider final : public EncryptionKeyStorageProvider {
public:
    explicit CountingProvider(std::shared_ptr<EncryptionClientKeyStorage> storage) : storage_(std::move(storage)) {}
    // Answers inside the call, on the caller's thread. This is the hardest case for an account
    // that promises to answer later on the main queue. A null storage makes it fail without an
    // error.
    void provideEncryptionKeyStorage(SuccessHandler success, FailureHandler failure) override {
        ++calls;
        if (storage_) {
            success(storage_);
        } else {
            failure(std::nullopt);
        }
    }
    std::atomic<int> calls{0};

private:
    std::shared_ptr<EncryptionClientKeyStorage> storage_;
};

struct KeysOutcome {
    int successes = 0;
    int failures = 0;
    bool onMain = false;
    // True if the callback ran before provideKeys() returned to its caller.
    bool withinCall = false;
    shared::Bytes publicKey, privateKey;
};

KeysOutcome provideKeys(const UserAccount& account) {
    // Shared with the callbacks, together with the flag below, so an answer that comes after the
    // wait has given up does not write into a finished stack frame.
    auto outcome = std::make_shared<KeysOutcome>();
    auto inCall = std::make_shared<bool>(true);
    account.provideKeys(
        [outcome, inCall](shared::Bytes publicKey, shared::Bytes privateKey) {
            ++outcome->successes;
            outcome->onMain = platform::isMainThread();
            // Takes the flag's value at the moment the callback runs. It is cleared right after
            // the call returns, so true here means that the account answered too early.
            outcome->withinCall = *inCall;
            outcome->publicKey = std::move(publicKey);
            outcome->privateKey = std::move(privateKey);
        },
        [outcome, inCall] {
            ++outcome->failures;
            outcome->onMain = platform::isMainThread();
            outcome->withinCall = *inCall;
        });
    *inCall = false;
    // Either kind of answer ends the wait. The counters are not reduced to a flag, so that a
    // success followed by a failure, or the same answer twice, can be seen.
    EXPECT_TRUE(testing_support::waitFor([&] { return outcome->successes + outcome->failures > 0; }));
    EXPECT_TRUE(testing_support::flushMainQueue());  // a second answer, queued behind the first, shows now
    return *outcome;
}

}  // namespace

TEST(UserAccountTest, KeysComeFromTheProviderOnTheMainQueue) {
    auto keychain = std::make_shared<platform::InMemoryKeychain>();
    auto storage = std::make_shared<KeychainEncryptionClientKeyStorage>(shared::kCorvaneBaseBundleID,
                                                                        shared::kCorvaneKeychainGroupID, keychain);
    auto provider = std::make_shared<CountingProvider>(storage);
    const UserAccount account("alice@example.com", TrevixAccount{}, nullptr, provider);

    // The provider succeeds here but its storage is empty, and the account must turn that into a
    // failure rather than hand out empty keys.
    const KeysOutcome none = provideKeys(account);
    EXPECT_EQ(none.failures, 1) << "no key stored";
    EXPECT_EQ(none.successes, 0);
    EXPECT_TRUE(none.onMain);
    EXPECT_FALSE(none.withinCall);

    // The buffers must have exactly these sizes, because the libsodium call below writes that many
    // bytes into each. The third part is filled with one value, as this test does not look at it.
    shared::Bytes publicKey(crypto_box_PUBLICKEYBYTES), privateKey(crypto_box_SECRETKEYBYTES), mac(crypto_auth_KEYBYTES, 7);
    crypto_box_keypair(publicKey.data(), privateKey.data());
    storage->save(EncryptionClientKey(publicKey, privateKey, mac));
    const KeysOutcome keys = provideKeys(account);
    EXPECT_EQ(keys.successes, 1);
    EXPECT_EQ(keys.failures, 0);
    EXPECT_TRUE(keys.onMain);
    EXPECT_FALSE(keys.withinCall) << "even with a provider that answers at once";
    EXPECT_EQ(keys.publicKey, publicKey) << "public key first";
    EXPECT_EQ(keys.privateKey, privateKey);
    // One call for the empty storage and one after the save. Asking again is what lets the account
    // see the key saved in between.
    EXPECT_EQ(provider->calls, 2) << "the provider is asked every time";

    // Here the provider itself fails, in contrast to the empty storage above, and the outcome for
    // the caller is the same.
    const UserAccount failing("alice@example.com", TrevixAccount{}, nullptr, std::make_shared<CountingProvider>(nullptr));
    const KeysOutcome failed = provideKeys(failing);
    EXPECT_EQ(failed.failures, 1);
    EXPECT_EQ(failed.successes, 0);
}

TEST(UserAccountTest, AnAccountFromAProfileKeepsItsEmailAndTheVpnCredentialsOnly) {
    json object = {{"id", "profile-1"},
                   {"trevix_login", "tl"},
                   {"vpn_password", "vp"},
                   {"default_kdf_mem_limit", 8192},
                   {"default_kdf_ops_limit", 1}};
    auto profile = Profile::fromJSON(object);
    ASSERT_TRUE(profile);
    // The e-mail comes from the first argument, not from the profile.
    const UserAccount account("typed@example.com", *profile, nullptr, nullptr);
    EXPECT_EQ(account.email(), "typed@example.com");
    // Two members are filled from the profile and the other two stay absent.
    EXPECT_EQ(account.trevixAccount(), (TrevixAccount{"tl", std::nullopt, std::nullopt, "vp"}));

    // Both members are optional in a profile: without them it still parses, and the account ends
    // up with the default credentials instead of empty texts.
    object.erase("trevix_login");
    object.erase("vpn_password");
    const UserAccount bare("typed@example.com", *Profile::fromJSON(object), nullptr, nullptr);
    EXPECT_EQ(bare.trevixAccount(), TrevixAccount{});
}

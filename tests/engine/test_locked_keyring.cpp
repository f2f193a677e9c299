// A locked keyring against the authentication manager: the Secret Service is the tests' fake
// (tests/support/fake_secret_service.py), whose collection the test locks and whose unlock prompt
// the test completes or dismisses, as the user would. The user pool and the account API are the
// stand-in over HTTP. Restore, sign-in and sign-out each wait for the prompt (on a worker: REST
// completions go on meanwhile), go on when it is completed, and report the dismissal as the
// keychain's own error without losing anything.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonObject>

#include <mutex>
#include <optional>
#include <variant>

#include "engine/auth/authentication_manager.h"
#include "engine/crypto/keychain_encryption_client_key_storage.h"
#include "platform/http/http_transport.h"
#include "tests/engine/support/auth_test_support.h"
#include "tests/support/fake_secret_service.h"
#include "tests/support/qt_wait.h"
#include "tests/support/standin_process.h"
#include "tests/support/temp_dir.h"

using namespace engine;
using namespace auth_test;
using testing_support::FakeSecretService;
using testing_support::waitFor;

namespace {

constexpr char kLockedPoolId[] = "eu-west-1_LockedKeyring";
constexpr char kLockedClientId[] = "locked-keyring-client";
constexpr char kLockedClientSecret[] = "locked-keyring-secret";
constexpr char kLockedPassword[] = "locked keyring password";
constexpr std::chrono::seconds kPromptWait{60};

enum class Answer { complete, dismiss };
const char* nameOf(Answer answer) { return answer == Answer::complete ? "prompt completed" : "prompt dismissed"; }

// One completion that comes on some worker, read on the main thread.
template <typename T>
class Pending {
public:
    std::function<void(T)> handler() {
        return [this](T value) {
            std::lock_guard lock(mutex_);
            EXPECT_FALSE(value_) << "a second completion";
            value_ = std::move(value);
        };
    }
    bool arrived() {
        std::lock_guard lock(mutex_);
        return value_.has_value();
    }
    T take() {
        std::lock_guard lock(mutex_);
        return *value_;
    }

private:
    std::mutex mutex_;
    std::optional<T> value_;
};

using LoadResult = std::variant<UserAccount, AuthenticationManagerError>;

class LockedKeyringTest : public ::testing::Test {
protected:
    LockedKeyringTest()
        : standin(QStringList{"--pool-id", kLockedPoolId, "--client-id", kLockedClientId, "--client-secret", kLockedClientSecret}),
          deployment(standin.baseUrl(), standin.url("/")) {}

    void SetUp() override {
        ASSERT_TRUE(fake.error().isEmpty()) << fake.error().toStdString();
        ASSERT_TRUE(standin.isRunning()) << standin.errorString().toStdString();
        fake.reset();
    }

    std::shared_ptr<AuthenticationManager> makeManager() {
        auto made = AuthenticationManager::create(CognitoConfiguration{kLockedPoolId, kLockedClientId, kLockedClientSecret, "api.invalid"},
                                                  AuthenticationManager::Dependencies{nullptr, keychain, nullptr});
        made->setDelegate(delegate);
        return made;
    }

    // A confirmed account signed in on this computer, with its client key stored: every item of a
    // signed-in session is in the (unlocked) keyring.
    shared::Bytes signedInAccount(const std::string& email) {
        auto manager = makeManager();
        Pending<std::optional<AuthenticationManagerError>> created;
        manager->signUp(email, kLockedPassword, created.handler());
        EXPECT_TRUE(waitFor([&] { return created.arrived(); }, kPromptWait));
        UserPool pool(UserPoolConfiguration{standin.url("/").toString().toStdString(), "eu-west-1", kLockedPoolId, kLockedClientId, kLockedClientSecret},
                      UserPool::Dependencies{nullptr, std::make_shared<platform::InMemoryKeychain>(), nullptr});
        Pending<platform::Status<UserPoolError>> confirmed;
        pool.confirmSignUp(email, lastCode(email), confirmed.handler());
        EXPECT_TRUE(waitFor([&] { return confirmed.arrived(); }, kPromptWait));

        delegate->clear();
        manager->signIn(email, kLockedPassword);
        EXPECT_TRUE(waitFor([&] { return delegate->events().size() >= 2; }, kPromptWait));
        const auto events = delegate->events();
        EXPECT_EQ(delegate->callbacks(), (std::vector<Callback>{Callback::generated, Callback::signedIn}));
        if (events.size() < 2 || !events[1].account) return {};
        Pending<bool> stored;
        events[1].account->encryptionKeyStorageProvider()->provideEncryptionKeyStorage(
            [done = stored.handler()](std::shared_ptr<EncryptionClientKeyStorage> storage) { done(storage->load().has_value()); },
            [done = stored.handler()](auto) { done(false); });
        EXPECT_TRUE(waitFor([&] { return stored.arrived(); }, kPromptWait));
        EXPECT_TRUE(stored.take()) << "the client key is made and stored";
        // The key storage answers from the session at once; its keychain write follows on its queue.
        for (const char* item : kSessionItems) EXPECT_TRUE(waitFor([&] { return fake.hasItem(item); }, kPromptWait)) << item;
        delegate->clear();
        return events[0].masterSecret;
    }

    std::string lastCode(const std::string& email) {
        const QJsonArray mail = standin.outbox(QString::fromStdString(email));
        if (mail.isEmpty()) {
            ADD_FAILURE() << "no mail to " << email;
            return {};
        }
        return mail.last().toObject().value("code").toString().toStdString();
    }

    // Waits until the operation under test asks for the unlock; nothing may answer before that.
    // Then answers the prompt as the user would.
    void answerPrompt(Answer answer, const std::function<bool()>& answered) {
        ASSERT_TRUE(waitFor([&] { return fake.promptsShown() == 1; }, kPromptWait)) << "no unlock prompt";
        EXPECT_FALSE(answered()) << "an answer while the unlock prompt is open";
        // The network thread is not the one waiting for the user: other requests complete meanwhile.
        Pending<bool> other;
        platform::HttpRequest request;
        request.url = standin.url("/standin/outbox");
        platform::HttpTransport::shared()->send(request, [done = other.handler()](platform::HttpResult result) {
            done(result.response.has_value());
        });
        EXPECT_TRUE(waitFor([&] { return other.arrived(); }, kPromptWait)) << "a REST completion waited for the unlock prompt";
        EXPECT_EQ(fake.promptsShown(), 1);
        if (answer == Answer::complete) {
            fake.completePrompts();
        } else {
            fake.dismissPrompts();
        }
    }

    static void expectDismissed(const AuthenticationManagerError& error) {
        ASSERT_TRUE(error.keychainError()) << error.description();
        EXPECT_EQ(error.keychainError()->code, platform::KeychainError::Code::dismissed);
    }

    // The items that make a signed-in session restorable.
    static constexpr const char* kSessionItems[] = {"userEmail", "masterSecretKey", "userPool.locked-keyring-client.session",
                                                    KeychainEncryptionClientKeyStorage::encryptionClientKey};

    FakeSecretService& fake = FakeSecretService::shared();
    std::shared_ptr<platform::Keychain> keychain = std::make_shared<platform::SecretServiceKeychain>();
    // Its snapshots read a keychain of their own: reading the locked one would ask for an unlock.
    std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>(std::make_shared<platform::InMemoryKeychain>());
    testing_support::ScopedXdgHome home;
    testing_support::StandinProcess standin;
    ScopedStandinDeployment deployment;
};

}  // namespace

TEST_F(LockedKeyringTest, ARestoreWaitsForTheUnlockAndADismissalIsNotASignedOutUser) {
    for (Answer answer : {Answer::complete, Answer::dismiss}) {
        SCOPED_TRACE(nameOf(answer));
        fake.reset();
        const std::string email = std::string(answer == Answer::complete ? "restored" : "kept") + "@example.com";
        const shared::Bytes secret = signedInAccount(email);

        // The next launch, with the keyring locked: making the manager reads nothing.
        fake.lock();
        auto manager = makeManager();
        EXPECT_EQ(fake.promptsShown(), 0);
        EXPECT_FALSE(manager->masterSecret());

        Pending<LoadResult> restored;
        manager->loadUserAccount([done = restored.handler()](UserAccount account) { done(std::move(account)); },
                                 [done = restored.handler()](AuthenticationManagerError error) { done(std::move(error)); });
        answerPrompt(answer, [&] { return restored.arrived(); });
        ASSERT_TRUE(waitFor([&] { return restored.arrived(); }, kPromptWait));
        const LoadResult result = restored.take();

        if (answer == Answer::complete) {
            ASSERT_TRUE(std::holds_alternative<UserAccount>(result)) << std::get<AuthenticationManagerError>(result).description();
            EXPECT_EQ(std::get<UserAccount>(result).email(), email);
            EXPECT_EQ(manager->masterSecret(), secret) << "the security key was read with the unlock";
        } else {
            ASSERT_TRUE(std::holds_alternative<AuthenticationManagerError>(result));
            expectDismissed(std::get<AuthenticationManagerError>(result));
            EXPECT_TRUE(fake.isLocked());
            for (const char* item : kSessionItems) EXPECT_TRUE(fake.hasItem(item)) << item << " must survive a dismissed prompt";
        }
        EXPECT_EQ(fake.promptsShown(), 0);
    }
}

TEST_F(LockedKeyringTest, ASignInUsesTheStoredSecretOnceUnlockedAndFailsWithTheDismissal) {
    for (Answer answer : {Answer::complete, Answer::dismiss}) {
        SCOPED_TRACE(nameOf(answer));
        fake.reset();
        const std::string email = std::string(answer == Answer::complete ? "again" : "refused") + "@example.com";
        signedInAccount(email);

        fake.lock();
        auto manager = makeManager();
        manager->signIn(email, kLockedPassword);
        answerPrompt(answer, [&] { return !delegate->events().empty(); });
        ASSERT_TRUE(waitFor([&] { return !delegate->events().empty(); }, kPromptWait));
        const auto events = delegate->events();

        if (answer == Answer::complete) {
            // The stored security key opens the server key: the user is not asked for it.
            EXPECT_EQ(delegate->callbacks(), std::vector<Callback>{Callback::signedIn});
        } else {
            ASSERT_EQ(delegate->callbacks(), std::vector<Callback>{Callback::failed});
            expectDismissed(*events[0].error);
            for (const char* item : kSessionItems) EXPECT_TRUE(fake.hasItem(item)) << item;
        }
    }
}

TEST_F(LockedKeyringTest, ASignOutWhoseUnlockIsDismissedRemovesNothingAndSaysSo) {
    for (Answer answer : {Answer::complete, Answer::dismiss}) {
        SCOPED_TRACE(nameOf(answer));
        fake.reset();
        const std::string email = std::string(answer == Answer::complete ? "leaving" : "staying") + "@example.com";
        signedInAccount(email);

        auto manager = makeManager();
        fake.lock();
        Pending<std::optional<AuthenticationManagerError>> signedOut;
        manager->signOut(signedOut.handler());
        answerPrompt(answer, [&] { return signedOut.arrived(); });
        ASSERT_TRUE(waitFor([&] { return signedOut.arrived(); }, kPromptWait));
        const auto error = signedOut.take();

        if (answer == Answer::complete) {
            EXPECT_FALSE(error) << error->description();
            for (const char* item : {"userEmail", "masterSecretKey", "userPool.locked-keyring-client.session"})
                EXPECT_FALSE(fake.hasItem(item)) << item;
        } else {
            ASSERT_TRUE(error) << "a sign-out that removed nothing reported success";
            expectDismissed(*error);
            for (const char* item : kSessionItems) EXPECT_TRUE(fake.hasItem(item)) << item << " half signed out";
        }
    }
}

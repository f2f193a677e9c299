// The user bridge over the real authentication manager, the stand-in and the Secret Service:
// restoring a stored sign-in reaches the delegate on the main thread, nothing stored asks for
// authorization, a refresh of the tokens that gets no answer keeps the sign-in, sign-out leaves no
// account, and token and key requests answer exactly once whether or not someone is signed in.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "app/services/user_wrapper.h"
#include "app/services/user_wrapper_delegate.h"
#include "engine/auth/master_secret_storage.h"
#include "platform/dispatch/dispatch_queue.h"
#include "tests/support/fault_transport.h"
#include "tests/support/qt_wait.h"
#include "tests/support/standin_user.h"
#include "tests/support/temp_dir.h"

using app::UserWrapper;
using core_testing::awaitOnMain;

namespace {

// Records each callback with whether it came on the main thread and what the bridge said then.
class RecordingUserDelegate final : public app::UserWrapperDelegate {
public:
    struct Call {
        std::string name;
        bool onMainThread;
        bool signedIn;
    };
    void userDidSignOut(UserWrapper& user) override { record("signOut", user); }
    void userWantsStartAuthorization(UserWrapper& user) override { record("wantsAuthorization", user); }
    void userDidStartLoadUserData(UserWrapper& user) override { record("startLoad", user); }
    void userDidFinishAuthorization(UserWrapper& user) override { record("finishAuthorization", user); }
    void userDidFailToUnlockKeyring(UserWrapper& user, const platform::KeychainError&) override { record("keyringLocked", user); }
    void userDidFailToSignOut(UserWrapper& user, const engine::AuthenticationManagerError&) override { record("signOutFailed", user); }
    void userSignInWasRefused(UserWrapper& user, const QString& email) override {
        refusedEmail = email;
        record("signInRefused", user);
    }
    void userDidFailToLoadUserData(UserWrapper& user, const engine::AuthenticationManagerError&) override { record("loadFailed", user); }
    void userSignInDidEnd(UserWrapper& user) override { record("signInEnded", user); }

    std::vector<std::string> names() const {
        std::vector<std::string> list;
        for (const auto& call : calls) list.push_back(call.name);
        return list;
    }
    std::vector<Call> calls;
    QString refusedEmail;

private:
    void record(const char* name, UserWrapper& user) { calls.push_back({name, platform::isMainThread(), user.isSignedIn()}); }
};

struct Keys {
    QByteArray publicKey, privateKey;
    bool onMainThread = false;
};

// Asks for the key pair and waits for the one answer.
std::optional<Keys> keysOf(UserWrapper& user) {
    return awaitOnMain<Keys>([&](auto done) {
        user.provideKeys([done](const QByteArray& publicKey, const QByteArray& privateKey) {
            done(Keys{publicKey, privateKey, platform::isMainThread()});
        });
    });
}

using Tokens = std::pair<std::optional<QString>, std::optional<QString>>;
std::optional<Tokens> tokensOf(UserWrapper& user) {
    return awaitOnMain<Tokens>([&](auto done) {
        user.requestToken([done](const std::optional<QString>& access, const std::optional<QString>& identity) {
            done(Tokens{access, identity});
        });
    });
}

class UserWrapperTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(user.standin.isRunning()) << user.standin.errorString().toStdString(); }

    testing_support::ScopedXdgHome home;
    core_testing::StandinUser user{"core-user-wrapper."};
    std::shared_ptr<RecordingUserDelegate> delegate = std::make_shared<RecordingUserDelegate>();
};

}  // namespace

TEST_F(UserWrapperTest, NothingStoredAsksForAuthorizationAndAnswersRequestsWithNothing) {
    auto wrapper = UserWrapper::create(user.makeAuthenticationManager());
    wrapper->setDelegate(delegate);
    wrapper->loadUserData();
    EXPECT_EQ(delegate->names(), std::vector<std::string>{"startLoad"}) << "the keychain is read on a worker";
    ASSERT_TRUE(testing_support::waitFor([&] { return delegate->calls.size() == 2; }, std::chrono::seconds(60)));
    EXPECT_EQ(delegate->names(), (std::vector<std::string>{"startLoad", "wantsAuthorization"}));
    EXPECT_TRUE(delegate->calls.back().onMainThread);
    EXPECT_FALSE(wrapper->isSignedIn());

    // Without an account every request still completes once, with absent values.
    auto keys = keysOf(*wrapper);
    ASSERT_TRUE(keys);
    EXPECT_TRUE(keys->publicKey.isEmpty() && keys->privateKey.isEmpty());
    EXPECT_TRUE(keys->onMainThread);
    auto tokens = tokensOf(*wrapper);
    ASSERT_TRUE(tokens);
    EXPECT_EQ(*tokens, Tokens(std::nullopt, std::nullopt));
    ASSERT_TRUE(testing_support::flushMainQueue());  // the delegate hears on the main thread
    EXPECT_EQ(delegate->calls.size(), 2u) << "no set-up started";
}

TEST_F(UserWrapperTest, AStoredSignInIsRestoredOnTheMainThreadAndSignOutForgetsIt) {
    const std::string email = "restored@example.com";
    auto signedIn = user.signUpAndSignIn(email);
    ASSERT_TRUE(signedIn);

    // A later start of the program: a new manager over the same keychain.
    auto wrapper = UserWrapper::create(user.makeAuthenticationManager());
    wrapper->setDelegate(delegate);
    wrapper->loadUserData();
    ASSERT_EQ(delegate->names(), std::vector<std::string>{"startLoad"}) << "the profile comes from the server later";
    ASSERT_TRUE(testing_support::waitFor([&] { return delegate->calls.size() == 2; }, std::chrono::seconds(60)));
    const auto finished = delegate->calls.back();
    EXPECT_EQ(finished.name, "finishAuthorization");
    EXPECT_TRUE(finished.onMainThread);
    EXPECT_TRUE(finished.signedIn) << "the account is stored before the delegate hears of it";

    const QString address = QString::fromStdString(email);
    EXPECT_EQ(wrapper->email(), address);
    EXPECT_EQ(wrapper->username(), address);
    EXPECT_EQ(wrapper->vpnLogin(), QString::fromStdString(signedIn->trevixAccount().vpnLogin.value_or("?")));
    EXPECT_EQ(wrapper->vpnPassword(), QString::fromStdString(signedIn->trevixAccount().vpnPassword.value_or("?")));
    EXPECT_EQ(wrapper->trevixLogin(), QString::fromStdString(signedIn->trevixAccount().login.value_or("?")));
    EXPECT_EQ(wrapper->trevixPassword(), QString::fromStdString(signedIn->trevixAccount().password.value_or("?")));

    auto keys = keysOf(*wrapper);
    ASSERT_TRUE(keys);
    EXPECT_EQ(keys->publicKey.size(), 32);
    EXPECT_EQ(keys->privateKey.size(), 32);
    EXPECT_TRUE(keys->onMainThread);
    auto tokens = tokensOf(*wrapper);
    ASSERT_TRUE(tokens && tokens->first && tokens->second);
    EXPECT_FALSE(tokens->first->isEmpty());

    // Deleting fails while the service is down: false with the error, the account stays loaded.
    ASSERT_EQ(user.standin.stop(), 0);
    using Deleted = std::pair<bool, bool>;  // deleted, error present
    auto deleted = awaitOnMain<Deleted>([&](auto done) {
        wrapper->deleteAccount([done](bool ok, const auto& error) {
            EXPECT_TRUE(platform::isMainThread());
            done(Deleted{ok, error.has_value()});
        });
    });
    ASSERT_TRUE(deleted);
    EXPECT_EQ(*deleted, Deleted(false, true));
    EXPECT_TRUE(wrapper->isSignedIn());

    auto signedOut = awaitOnMain<std::optional<engine::AuthenticationManagerError>>([&](auto done) {
        wrapper->signOut([done](const std::optional<engine::AuthenticationManagerError>& error) {
            EXPECT_TRUE(platform::isMainThread());
            done(error);
        });
    });
    ASSERT_TRUE(signedOut);
    EXPECT_FALSE(*signedOut) << (*signedOut)->description();
    ASSERT_EQ(delegate->calls.size(), 3u) << "the tear-down ran before the completion";
    EXPECT_EQ(delegate->calls.back().name, "signOut");
    EXPECT_FALSE(delegate->calls.back().signedIn);
    EXPECT_FALSE(wrapper->isSignedIn());
    for (const auto& field : {wrapper->email(), wrapper->username(), wrapper->trevixLogin(), wrapper->trevixPassword(),
                              wrapper->vpnLogin(), wrapper->vpnPassword()}) {
        EXPECT_EQ(field, std::nullopt);
    }
    EXPECT_FALSE(user.item(engine::AuthenticationManager::userEmail));
    keys = keysOf(*wrapper);
    ASSERT_TRUE(keys);
    EXPECT_TRUE(keys->publicKey.isEmpty() && keys->privateKey.isEmpty());
    tokens = tokensOf(*wrapper);
    ASSERT_TRUE(tokens);
    EXPECT_EQ(*tokens, Tokens(std::nullopt, std::nullopt));

    // The next start finds nothing stored.
    auto next = UserWrapper::create(user.makeAuthenticationManager());
    auto nextDelegate = std::make_shared<RecordingUserDelegate>();
    next->setDelegate(nextDelegate);
    next->loadUserData();
    ASSERT_TRUE(testing_support::waitFor([&] { return nextDelegate->calls.size() == 2; }, std::chrono::seconds(60)));
    EXPECT_EQ(nextDelegate->names(), (std::vector<std::string>{"startLoad", "wantsAuthorization"}));
}

// The wrapper never takes a refusal for a deletion: a deletion sent after the account went is
// refused, and that refusal comes as the failure it is (only a read after a deletion whose outcome
// is unknown may take it for the account being gone).
TEST_F(UserWrapperTest, ARefusedDeletionIsReportedAsARefusalNotAsADeletion) {
    ASSERT_TRUE(user.signUpAndSignIn("deleted.twice@example.com"));
    auto wrapper = UserWrapper::create(user.makeAuthenticationManager());
    wrapper->setDelegate(delegate);
    wrapper->loadUserData();
    ASSERT_TRUE(testing_support::waitFor([&] { return delegate->calls.size() == 2; }, std::chrono::seconds(60)));
    using Deleted = std::pair<bool, std::optional<engine::AuthenticationManagerError>>;
    const auto deleteAccount = [&] {
        return awaitOnMain<Deleted>([&](auto done) { wrapper->deleteAccount([done](bool ok, const auto& error) { done(Deleted{ok, error}); }); });
    };
    auto deleted = deleteAccount();
    ASSERT_TRUE(deleted);
    EXPECT_TRUE(deleted->first);
    auto again = deleteAccount();
    ASSERT_TRUE(again);
    EXPECT_FALSE(again->first) << "a refusal was taken for a deletion";
    ASSERT_TRUE(again->second);
    EXPECT_TRUE(UserWrapper::refusesTheAccount(*again->second)) << again->second->description();
    EXPECT_EQ(wrapper->signOutCause(), UserWrapper::SignOutCause::requested) << "only the sign-out after the deletion marks it";
}

// A later start whose tokens must be refreshed first. When the pool's answer to the refresh never
// comes or the pool fails, the profile must not be asked for without a token (the API would refuse
// it, 401, as if the sign-in had ended): the sign-in stays, and the next restore, once the pool
// answers, signs the user in. Only the pool's refusal of the refresh shows the log-in screen.
TEST_F(UserWrapperTest, ARefreshThatGetsNoAnswerKeepsTheStoredSignInAndOnlyThePoolsRefusalEndsIt) {
    const std::string email = "refreshed@example.com";
    ASSERT_TRUE(user.signUpAndSignIn(email));
    auto transport = std::make_shared<testing_support::FaultTransport>();
    // Each start is two hours after the one before, so that its tokens have expired.
    int start = 0;
    const auto nextStart = [&] {
        const auto later = std::chrono::hours(2 * ++start);
        auto wrapper = UserWrapper::create(engine::AuthenticationManager::create(
            engine::CognitoConfiguration{core_testing::kPoolId, core_testing::kClientId, core_testing::kClientSecret, "api.invalid"},
            engine::AuthenticationManager::Dependencies{transport, user.keychain,
                                                        [later] { return std::chrono::system_clock::now() + later; }}));
        delegate = std::make_shared<RecordingUserDelegate>();
        wrapper->setDelegate(delegate);
        return wrapper;
    };
    const auto restore = [&](UserWrapper& wrapper) {
        const auto calls = delegate->calls.size();
        const int refreshes = transport->refreshes();
        wrapper.loadUserData();
        EXPECT_TRUE(testing_support::waitFor([&] { return delegate->calls.size() == calls + 2; }, std::chrono::seconds(60)));
        EXPECT_GT(transport->refreshes(), refreshes) << "the tokens were refreshed";
        return delegate->calls.empty() ? std::string() : delegate->calls.back().name;
    };

    const struct {
        const char* what;
        platform::HttpResult answer;
    } noAnswers[] = {
        {"no answer in time", platform::HttpResult::fromError(platform::HttpError::Code::timedOut, QStringLiteral("test"))},
        {"the connection was refused", platform::HttpResult::fromError(platform::HttpError::Code::connectionRefused, QStringLiteral("test"))},
        {"a server error of the pool",
         platform::HttpResult::fromResponse(platform::HttpResponse{500, {}, R"({"__type":"InternalErrorException","message":"test"})", {}})},
    };
    for (const auto& c : noAnswers) {
        SCOPED_TRACE(c.what);
        auto wrapper = nextStart();
        transport->setFault(testing_support::FaultTransport::isTokenRefresh, c.answer);
        EXPECT_EQ(restore(*wrapper), "loadFailed");
        EXPECT_FALSE(wrapper->isSignedIn());
        ASSERT_TRUE(user.item(engine::AuthenticationManager::userEmail)) << "the sign-in stays stored";
        // Tried again once the pool answers: the refresh goes through and the user is signed in.
        transport->clearFault();
        EXPECT_EQ(restore(*wrapper), "finishAuthorization");
        EXPECT_TRUE(wrapper->isSignedIn());
    }

    // The pool refuses the refresh (its token is no longer valid): the log-in screen, with the address.
    const std::string sessionItem = std::string("userPool.") + core_testing::kClientId + ".session";
    const auto session = user.item(sessionItem);
    ASSERT_TRUE(session);
    QJsonObject stored = QJsonDocument::fromJson(*session).object();
    ASSERT_TRUE(stored.contains(QStringLiteral("refreshToken")));
    stored.insert(QStringLiteral("refreshToken"), QStringLiteral("revoked"));
    ASSERT_TRUE(user.keychain->write(shared::kCorvaneBaseBundleID, shared::kCorvaneKeychainGroupID, sessionItem,
                                     QJsonDocument(stored).toJson(QJsonDocument::Compact)));
    const auto securityKey = user.item("masterSecretKey");
    ASSERT_TRUE(securityKey);
    auto refused = nextStart();
    EXPECT_EQ(restore(*refused), "signInRefused");
    EXPECT_EQ(delegate->refusedEmail, QString::fromStdString(email));
    EXPECT_FALSE(refused->isSignedIn());
    // The refused sign-in is no longer stored, but the security key stays for its address.
    EXPECT_FALSE(user.item(engine::AuthenticationManager::userEmail));
    EXPECT_FALSE(user.item(sessionItem));
    EXPECT_FALSE(user.item("masterSecretKey"));
    EXPECT_EQ(user.item(engine::MasterSecretStorage::keptAccount(email)), securityKey);
}

// The pool's refusal to renew the session during use reaches the delegate once per signed-in
// account, however many requests met it, and never while a deletion is under way (its screen ends
// the sign-in with its own words). The wrapper signs nothing out by itself.
TEST_F(UserWrapperTest, ThePoolsRefusalToRenewDuringUseIsHeardOnceAndNotDuringADeletion) {
    auto transport = std::make_shared<testing_support::FaultTransport>();
    auto hoursAhead = std::make_shared<std::atomic<int>>(0);
    const struct {
        const char* email;
        bool deletion;
        std::vector<std::string> heard;
    } cases[] = {
        {"ended.twice@example.com", false, {"signInEnded"}},
        {"ended.deleting@example.com", true, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.email);
        transport->clearFault();
        *hoursAhead = 0;
        ASSERT_TRUE(user.signUpAndSignIn(c.email));
        auto wrapper = UserWrapper::create(engine::AuthenticationManager::create(
            engine::CognitoConfiguration{core_testing::kPoolId, core_testing::kClientId, core_testing::kClientSecret, "api.invalid"},
            engine::AuthenticationManager::Dependencies{
                transport, user.keychain, [hoursAhead] { return std::chrono::system_clock::now() + std::chrono::hours(hoursAhead->load()); }}));
        auto recorder = std::make_shared<RecordingUserDelegate>();
        wrapper->setDelegate(recorder);
        wrapper->loadUserData();
        ASSERT_TRUE(testing_support::waitFor([&] { return recorder->calls.size() == 2; }, std::chrono::seconds(60)));
        ASSERT_TRUE(wrapper->isSignedIn());

        // Two hours later the tokens need renewing, and the pool refuses.
        *hoursAhead = 2;
        transport->setFault(testing_support::FaultTransport::isTokenRefresh,
                            platform::HttpResult::fromResponse(platform::HttpResponse{
                                400, {}, R"({"__type":"NotAuthorizedException","message":"Refresh Token has been revoked"})", {}}));
        if (c.deletion) {
            using Deleted = std::pair<bool, std::optional<engine::AuthenticationManagerError>>;
            auto deleted = awaitOnMain<Deleted>(
                [&](auto done) { wrapper->deleteAccount([done](bool ok, const auto& error) { done(Deleted{ok, error}); }); });
            ASSERT_TRUE(deleted && !deleted->first && deleted->second);
            EXPECT_TRUE(UserWrapper::refusesTheAccount(*deleted->second)) << deleted->second->description();
        } else {
            auto answered = std::make_shared<std::atomic<int>>(0);
            for (int i = 0; i < 2; ++i) wrapper->requestTokenOrFailure([answered](const auto&, const auto&, const auto&) { ++*answered; });
            ASSERT_TRUE(testing_support::waitFor([&] { return *answered == 2 && recorder->calls.size() > 2; }, std::chrono::seconds(60)));
        }
        // Whatever the Engine told before the answers has reached the main thread by now.
        QCoreApplication::processEvents();
        const auto names = recorder->names();
        EXPECT_EQ(std::vector<std::string>(names.begin() + 2, names.end()), c.heard);
        EXPECT_TRUE(wrapper->isSignedIn());
    }
}

TEST_F(UserWrapperTest, AnAccountWithoutVpnFieldsOrKeysStillAnswersOnce) {
    // An account handed over by the authorization screens, without VPN credentials.
    auto wrapper = UserWrapper::create(user.makeAuthenticationManager());
    wrapper->setDelegate(delegate);
    struct NoKeys final : engine::EncryptionKeyStorageProvider {
        void provideEncryptionKeyStorage(SuccessHandler, FailureHandler failure) override {
            // Fails on a worker, as a provider may.
            std::thread([failure] { failure(std::nullopt); }).detach();
        }
    };
    wrapper->notifyUserDidFinishAuthorization(
        engine::UserAccount("plain@example.com", engine::TrevixAccount{}, nullptr, std::make_shared<NoKeys>()));
    EXPECT_EQ(delegate->names(), std::vector<std::string>{"finishAuthorization"});
    EXPECT_EQ(wrapper->email(), QStringLiteral("plain@example.com"));
    EXPECT_EQ(wrapper->username(), wrapper->email());
    EXPECT_EQ(wrapper->vpnLogin(), std::nullopt);
    EXPECT_EQ(wrapper->vpnPassword(), std::nullopt);

    // A key provider failing on its own thread still answers on the main queue, once.
    std::atomic<int> answers{0};
    std::atomic<bool> onMain{false};
    wrapper->provideKeys([&](const QByteArray& publicKey, const QByteArray&) {
        onMain = platform::isMainThread() && publicKey.isEmpty();
        ++answers;
    });
    ASSERT_TRUE(testing_support::waitFor([&] { return answers.load() == 1; }));
    ASSERT_TRUE(testing_support::flushMainQueue());  // a second answer queued behind the first shows now
    EXPECT_EQ(answers.load(), 1);
    EXPECT_TRUE(onMain.load());
    // No tokens provider: both tokens absent.
    auto tokens = tokensOf(*wrapper);
    ASSERT_TRUE(tokens);
    EXPECT_EQ(*tokens, Tokens(std::nullopt, std::nullopt));
}

// What a failed restore does with the stored sign-in: only the user pool's refusal of the session
// ends it; a service that could not be reached, did not answer, failed or refused the request (the
// API's 401, 403 or 404 may come from a filter in its place) keeps it. A deletion or an account
// check still reads the API's refusal as one of the account.
TEST(UserWrapperRestoreFailure, OnlyARefusalOfTheAccountOrSessionEndsTheStoredSignIn) {
    using Failure = UserWrapper::RestoreFailure;
    using engine::NetworkError;
    using engine::ResponseError;
    using engine::UserPoolError;
    const auto transport = [](platform::HttpError::Code code) { return NetworkError(platform::HttpError{code, QStringLiteral("test")}); };
    const struct {
        const char* what;
        engine::AuthenticationManagerError error;
        Failure expected;
    } cases[] = {
        {"401", NetworkError(ResponseError::badStatusCode(401)), Failure::unavailable},
        {"403: a filter's refusal, perhaps", NetworkError(ResponseError::badStatusCode(403)), Failure::unavailable},
        {"404", NetworkError(ResponseError::badStatusCode(404)), Failure::unavailable},
        {"the pool: not authorized", UserPoolError{UserPoolError::Kind::notAuthorized, "NotAuthorizedException", "test"}, Failure::refused},
        {"the pool: no such user", UserPoolError{UserPoolError::Kind::userNotFound, "UserNotFoundException", "test"}, Failure::refused},
        {"500", NetworkError(ResponseError::badStatusCode(500)), Failure::unavailable},
        {"429", NetworkError(ResponseError::badStatusCode(429)), Failure::unavailable},
        {"an unreadable answer", NetworkError(ResponseError::invalidData()), Failure::unavailable},
        {"no answer in time", transport(platform::HttpError::Code::timedOut), Failure::unavailable},
        {"connection refused", transport(platform::HttpError::Code::connectionRefused), Failure::unavailable},
        {"the pool: no network", UserPoolError{UserPoolError::Kind::network, "timedOut", "test"}, Failure::unavailable},
        {"the pool: server error", UserPoolError{UserPoolError::Kind::serverError, "InternalErrorException", "test"}, Failure::unavailable},
        {"not sent: the pool ended the session", NetworkError::signIn(engine::SignInFailure::ended, "test"), Failure::refused},
        {"not sent: the renewal got no answer", NetworkError::signIn(engine::SignInFailure::noAnswer, "test"), Failure::unavailable},
        {"nothing stored", engine::AuthenticationError::failed, Failure::notSignedIn},
        {"a locked keyring", platform::KeychainError{platform::KeychainError::Code::dismissed, "test"}, Failure::keyringLocked},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(UserWrapper::restoreFailureOf(c.error), c.expected) << c.what;
    }
    for (int status : {401, 403, 404}) {
        EXPECT_TRUE(UserWrapper::refusesTheAccount(NetworkError(ResponseError::badStatusCode(status)))) << status;
    }
}

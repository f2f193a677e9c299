#pragma once
// A real signed-in user for the application core's tests: the stand-in services in a child
// process, the Engine's authentication manager pointed at them, and that user's keychain items in
// the Secret Service under a prefix of the test's own (so tests never see each other's items).

#include <gtest/gtest.h>

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "engine/auth/authentication_manager.h"
#include "engine/auth/user_pool.h"
#include "engine/crypto/keychain_encryption_client_key_storage.h"
#include "platform/keychain/keychain.h"
#include "tests/engine/support/auth_test_support.h"
#include "tests/support/await_result.h"
#include "tests/support/qt_wait.h"
#include "tests/support/standin_process.h"

namespace core_testing {

inline constexpr char kPoolId[] = "eu-west-1_CoreTest";
inline constexpr char kClientId[] = "core-client";
inline constexpr char kClientSecret[] = "core-secret";
inline constexpr char kPassword[] = "a long enough password";

using testing_support::awaitOnMain;

// The Engine's authentication manager for the stand-in's pool, keeping its sign-in in this keychain
// (none: in memory, apart from this device's) and sending through this transport (none: the
// shared one).
inline std::shared_ptr<engine::AuthenticationManager> standinAuthenticationManager(std::shared_ptr<platform::Keychain> keychain = nullptr,
                                                                                   std::shared_ptr<platform::HttpTransport> transport = nullptr) {
    if (!keychain) keychain = std::make_shared<platform::InMemoryKeychain>();
    return engine::AuthenticationManager::create(engine::CognitoConfiguration{kPoolId, kClientId, kClientSecret, "api.invalid"},
                                                 engine::AuthenticationManager::Dependencies{std::move(transport), std::move(keychain), nullptr});
}

// The stand-in and this test's keychain. Make it on the main thread inside a private XDG home.
class StandinUser {
public:
    // extraArguments go to the stand-in too (--token-lifetime SECONDS, ...).
    explicit StandinUser(const std::string& keychainPrefix, const QStringList& extraArguments = {})
        : standin(QStringList{"--pool-id", kPoolId, "--client-id", kClientId, "--client-secret", kClientSecret} + extraArguments),
          deployment(standin.baseUrl(), standin.url("/")),
          keychain(std::make_shared<auth_test::DeviceKeychain>(platform::Keychain::shared(), keychainPrefix)) {}

    // A new authentication manager of this device (the program makes one per start), over this
    // transport (nullptr: the shared one).
    std::shared_ptr<engine::AuthenticationManager> makeAuthenticationManager(std::shared_ptr<platform::HttpTransport> transport = nullptr) const {
        return standinAuthenticationManager(keychain, std::move(transport));
    }

    // Signs the address up, confirms it from the outbox, signs in with a manager of this device
    // and loads the new key pair once, so a later start finds the sign-in stored. The signed-in account, or none with a
    // test failure.
    std::optional<engine::UserAccount> signUpAndSignIn(const std::string& email) {
        auto account = signUpAndSignInWithoutKey(email);
        if (!account) return std::nullopt;
        // The first use of the keys stores the client key, which a restored sign-in needs.
        auto keys = awaitOnMain<bool>([&](auto done) {
            account->provideKeys([done](shared::Bytes, shared::Bytes) { done(true); }, [done] { done(false); });
        });
        if (!keys || !*keys) {
            ADD_FAILURE() << "the new account has no key pair";
            return std::nullopt;
        }
        // The keys answer before the client key's write has landed; a test that locks the keyring
        // next must not lock it under that write.
        if (!testing_support::waitFor([&] { return item(engine::KeychainEncryptionClientKeyStorage::encryptionClientKey).has_value(); })) {
            ADD_FAILURE() << "the client key was not stored";
            return std::nullopt;
        }
        return account;
    }

    // The same up to the sign-in, as the program has it once the new user saved the security
    // key: no key pair is made or uploaded yet. The sign-in manager (signInManager) sends over
    // this transport (nullptr: the shared one).
    std::optional<engine::UserAccount> signUpAndSignInWithoutKey(const std::string& email,
                                                                 std::shared_ptr<platform::HttpTransport> transport = nullptr) {
        auto auth = makeAuthenticationManager(std::move(transport));
        signInManager = auth;
        auto delegate = std::make_shared<auth_test::RecordingDelegate>(keychain);
        auth->setDelegate(delegate);
        auto signedUp = awaitOnMain<std::optional<engine::AuthenticationManagerError>>(
            [&](auto done) { auth->signUp(email, kPassword, done); });
        if (!signedUp || !*signedUp || !(*signedUp)->is(engine::AuthenticationError::notConfirmed)) {
            ADD_FAILURE() << "sign-up did not ask for confirmation";
            return std::nullopt;
        }
        engine::UserPool pool(engine::UserPoolConfiguration{standin.url("/").toString().toStdString(), "eu-west-1", kPoolId,
                                                            kClientId, kClientSecret},
                              engine::UserPool::Dependencies{nullptr, std::make_shared<platform::InMemoryKeychain>(), nullptr});
        const QJsonArray mail = standin.outbox(QString::fromStdString(email));
        if (mail.isEmpty()) {
            ADD_FAILURE() << "no confirmation mail";
            return std::nullopt;
        }
        const std::string code = mail.last().toObject().value("code").toString().toStdString();
        auto confirmed =
            awaitOnMain<platform::Status<engine::UserPoolError>>([&](auto done) { pool.confirmSignUp(email, code, done); });
        if (!confirmed || !*confirmed) {
            ADD_FAILURE() << "confirmation refused";
            return std::nullopt;
        }
        auth->signIn(email, kPassword);
        if (!delegate->waitForEvents(2)) {
            ADD_FAILURE() << "sign-in did not finish";
            return std::nullopt;
        }
        const auto events = delegate->events();
        if (events.back().callback != auth_test::Callback::signedIn || !events.back().account) {
            ADD_FAILURE() << "sign-in failed";
            return std::nullopt;
        }
        return events.back().account;
    }

    std::optional<QByteArray> item(const std::string& account) { return auth_test::keychainItem(*keychain, account); }
    // Whether the pool's tokens stored on this device have expired, so that the next request needs
    // them renewed (read again at each call: a renewal under way may store later ones); false
    // while none are stored.
    bool storedTokensExpired() {
        const auto session = item(std::string("userPool.") + kClientId + ".session");
        const qint64 expiresAt = session ? QJsonDocument::fromJson(*session).object().value(QStringLiteral("expiresAt")).toInteger() : 0;
        return expiresAt > 0 && QDateTime::currentSecsSinceEpoch() > expiresAt;
    }

    testing_support::StandinProcess standin;
    auth_test::ScopedStandinDeployment deployment;
    std::shared_ptr<platform::Keychain> keychain;
    std::shared_ptr<engine::AuthenticationManager> signInManager;
};

}  // namespace core_testing

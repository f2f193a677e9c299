// Sign-in end to end: the authentication manager against the stand-in pool and account API over
// HTTP, with its items in the Secret Service. A new user signs up, confirms, signs in and gets a
// key made on first use; a second device signs in with the typed master secret and opens the same
// saved logins; stale secrets, wrong passwords, restore, password reset, resent codes, credential
// checks, token refresh after expiry, tampered tokens, sign-out and account deletion.
#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <future>
#include <map>
#include <nlohmann/json.hpp>

#include "engine/accounts/account_manager.h"
#include "engine/auth/authentication_manager.h"
#include "engine/auth/encryption_key_handler.h"
#include "engine/crypto/keychain_encryption_client_key_storage.h"
#include "engine/secrets/database/secret_database_schema.h"
#include "tests/engine/support/auth_test_support.h"
#include "tests/engine/support/svc_test_support.h"
#include "tests/support/await_result.h"
#include "tests/support/qt_wait.h"
#include "tests/support/standin_process.h"
#include "tests/support/temp_dir.h"

using namespace engine;
using namespace auth_test;
using nlohmann::json;

namespace {

constexpr char kSignInPoolId[] = "eu-west-1_SignInTest";
constexpr char kSignInClientId[] = "sign-in-client";
constexpr char kSignInClientSecret[] = "sign-in-secret";
constexpr char kSignInPassword[] = "first password";

QStringList signInPoolArguments(QStringList extra) {
    return QStringList{"--pool-id", kSignInPoolId, "--client-id", kSignInClientId, "--client-secret", kSignInClientSecret} + extra;
}

using testing_support::awaitResult;

using Outcome = std::optional<AuthenticationManagerError>;
using LoadResult = std::variant<UserAccount, AuthenticationManagerError>;

std::string describe(const Outcome& outcome) { return outcome ? outcome->description() : "success"; }

// One computer: its keychain (items kept apart from other devices'), an authentication manager
// with a recording delegate, and a secrets database of its own.
struct Device {
    std::shared_ptr<platform::Keychain> keychain;
    std::shared_ptr<RecordingDelegate> delegate;
    std::shared_ptr<AuthenticationManager> manager;
    QTemporaryDir dataFolder;

    explicit Device(const std::string& name)
        : keychain(std::make_shared<DeviceKeychain>(platform::Keychain::shared(), name + ".")),
          delegate(std::make_shared<RecordingDelegate>(keychain)) {
        restart();
    }
    // A new manager over the same keychain, as after a restart of the application.
    void restart() {
        manager = AuthenticationManager::create(CognitoConfiguration{kSignInPoolId, kSignInClientId, kSignInClientSecret, "api.invalid"},
                                                AuthenticationManager::Dependencies{nullptr, keychain, nullptr});
        manager->setDelegate(delegate);
    }
    std::optional<QByteArray> item(const std::string& account) { return keychainItem(*keychain, account); }
    void putItem(const std::string& account, const QByteArray& value) {
        ASSERT_TRUE(keychain->write(shared::kCorvaneBaseBundleID, shared::kCorvaneKeychainGroupID, account, value));
    }
    std::string poolSessionAccount() const { return std::string("userPool.") + kSignInClientId + ".session"; }

    // Signs in and waits for n delegate callbacks.
    std::vector<RecordingDelegate::Event> signIn(const std::string& email, const std::string& password, std::size_t n) {
        delegate->clear();
        manager->signIn(email, password);
        EXPECT_TRUE(delegate->waitForEvents(n)) << "callbacks: " << delegate->events().size();
        return delegate->events();
    }
    LoadResult load() {
        auto result = awaitResult<LoadResult>([&](auto done) {
            manager->loadUserAccount([done](UserAccount account) { done(std::move(account)); },
                                     [done](AuthenticationManagerError error) { done(std::move(error)); });
        });
        return result ? *result : LoadResult(AuthenticationError::failed);
    }
    Outcome call(const std::function<void(AuthenticationManager::Completion)>& start) {
        auto result = awaitResult<Outcome>(start);
        return result ? *result : Outcome(AuthenticationError::failed);
    }
};

// The account's key pair through provideKeys, whose answer comes on the main queue.
std::optional<std::pair<shared::Bytes, shared::Bytes>> provideKeys(const UserAccount& account) {
    auto result = std::make_shared<std::optional<std::optional<std::pair<shared::Bytes, shared::Bytes>>>>();
    account.provideKeys([result](shared::Bytes pub, shared::Bytes priv) { *result = std::make_pair(pub, priv); },
                        [result] { *result = std::optional<std::pair<shared::Bytes, shared::Bytes>>(); });
    EXPECT_TRUE(testing_support::waitFor([&] { return result->has_value(); }, std::chrono::seconds(60)));
    return result->value_or(std::nullopt);
}

std::shared_ptr<EncryptionClientKeyStorage> keyStorage(const UserAccount& account) {
    auto storage = awaitResult<std::shared_ptr<EncryptionClientKeyStorage>>(
        [&](auto done) { account.encryptionKeyStorageProvider()->provideEncryptionKeyStorage(done, [done](auto) { done(nullptr); }); });
    return storage ? *storage : nullptr;
}

// The saved logins of an account on a device, through the account manager over the stand-in.
struct SavedLogins {
    std::shared_ptr<SecretsService> service;
    std::shared_ptr<AccountManager> manager;

    SavedLogins(const UserAccount& account, const QTemporaryDir& folder) {
        auto storage = keyStorage(account);
        EXPECT_TRUE(storage);
        service = SecretsService::create(
            std::make_shared<DefaultNetworkConfigurationProvider>(account.tokensProvider(), "api.invalid"), storage,
            SecretStorageConfiguration{folder.filePath("secrets.sqlite").toStdString(), secret_database::objectTypes()});
        manager = AccountManager::create(service);
    }
    std::optional<SecretsError> synchronize() {
        return svc_test::run([&](auto c) { manager->synchronize(c); }).error();
    }
    std::optional<SecretsError> add(const std::string& login, const std::string& password, const std::string& domain) {
        return svc_test::run([&](auto c) { manager->add(login, password, domain, c); }).error();
    }
    std::map<std::string, std::string> logins() const {
        std::map<std::string, std::string> out;
        for (const auto& item : manager->items())
            out[item.domain()] = item.login().value_or("?") + "/" + item.password().value_or("?");
        return out;
    }
};

class AuthenticationStandinTest : public ::testing::Test {
protected:
    explicit AuthenticationStandinTest(QStringList extra = {})
        : standin(signInPoolArguments(std::move(extra))), deployment(standin.baseUrl(), standin.url("/")) {}

    void SetUp() override { ASSERT_TRUE(standin.isRunning()) << standin.errorString().toStdString(); }

    // A device whose keychain items belong to this test alone.
    std::unique_ptr<Device> device(const char* name) {
        const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
        return std::make_unique<Device>(std::string(test->name()) + "." + name);
    }

    std::string lastCode(const std::string& email, const char* subject) {
        const QJsonArray mail = standin.outbox(QString::fromStdString(email));
        for (auto it = mail.end(); it != mail.begin();) {
            const QJsonObject message = (--it)->toObject();
            if (message.value("subject").toString() == QLatin1String(subject))
                return message.value("code").toString().toStdString();
        }
        ADD_FAILURE() << "no mail \"" << subject << "\" to " << email;
        return {};
    }
    // The confirmation happens outside the application (the user answers the mail).
    void confirm(const std::string& email) {
        UserPool pool(
            UserPoolConfiguration{standin.url("/").toString().toStdString(), "eu-west-1", kSignInPoolId, kSignInClientId, kSignInClientSecret},
            UserPool::Dependencies{nullptr, std::make_shared<platform::InMemoryKeychain>(), nullptr});
        auto confirmed = awaitResult<platform::Status<UserPoolError>>(
            [&](auto done) { pool.confirmSignUp(email, lastCode(email, "Your verification code"), done); });
        ASSERT_TRUE(confirmed && *confirmed) << (confirmed ? confirmed->error().message : "");
    }
    void createUser(Device& d, const std::string& email, const std::string& password = kSignInPassword) {
        const Outcome created = d.call([&](auto done) { d.manager->signUp(email, password, done); });
        ASSERT_TRUE(created && created->is(AuthenticationError::notConfirmed)) << describe(created);
        confirm(email);
    }
    // Signs a new account in (continuing callback 1 at once); its master secret.
    shared::Bytes firstSignIn(Device& d, const std::string& email, UserAccount* account = nullptr,
                              const std::string& password = kSignInPassword) {
        const auto events = d.signIn(email, password, 2);
        EXPECT_EQ(d.delegate->callbacks(), (std::vector<Callback>{Callback::generated, Callback::signedIn}));
        if (events.size() < 2 || !events[1].account) return {};
        if (account) *account = *events[1].account;
        return events[0].masterSecret;
    }
    int apiStatus(const std::string& accessToken) {
        platform::HttpRequest request;
        request.url = standin.url("/api/v1/auth/profile");
        request.setHeader("Authorization", "Bearer " + QByteArray::fromStdString(accessToken));
        return platform::HttpTransport::shared()->sendAndWait(request).statusCode();
    }
    std::optional<std::string> accessToken(const UserAccount& account) {
        auto tokens = awaitResult<std::optional<std::string>>(
            [&](auto done) { account.tokensProvider()->tokens([done](auto access, auto) { done(access); }); });
        return tokens ? *tokens : std::nullopt;
    }

    testing_support::ScopedXdgHome home;
    testing_support::StandinProcess standin;
    ScopedStandinDeployment deployment;
};

// Tokens that expire while the test waits. The client renews a token once half its lifetime has
// passed, so every token it sends has at least 10 s left: room for a request on a slow, busy
// machine to reach the server before the token it carries runs out.
class ShortTokensTest : public AuthenticationStandinTest {
protected:
    ShortTokensTest() : AuthenticationStandinTest({"--token-lifetime", "20"}) {}
};

QByteArray secretItem(const shared::Bytes& secret) { return QByteArray::fromStdString(json(secret).dump()); }

}  // namespace

TEST_F(AuthenticationStandinTest, ANewAccountOnTwoDevicesSharesItsKeyAndSavedLogins) {
    const std::string email = "alice@example.com";
    auto laptop = device("laptop");
    createUser(*laptop, email);

    // First sign-in: a new master secret, in the keychain before the delegate hears of it.
    const auto events = laptop->signIn(email, kSignInPassword, 2);
    ASSERT_EQ(laptop->delegate->callbacks(), (std::vector<Callback>{Callback::generated, Callback::signedIn}));
    const shared::Bytes secret = events[0].masterSecret;
    ASSERT_EQ(secret.size(), 16u);
    EXPECT_EQ(events[0].masterSecretItem, secretItem(secret));
    EXPECT_EQ(events[1].userEmailItem, QByteArray::fromStdString(email));
    const UserAccount laptopAccount = *events[1].account;
    EXPECT_EQ(laptopAccount.email(), email);
    EXPECT_TRUE(laptopAccount.trevixAccount().vpnLogin && laptopAccount.trevixAccount().vpnPassword);

    // The key pair is made, wrapped and uploaded when first asked for.
    const auto keys = provideKeys(laptopAccount);
    ASSERT_TRUE(keys);
    EXPECT_EQ(keys->first.size(), 32u);
    SavedLogins laptopLogins(laptopAccount, laptop->dataFolder);
    ASSERT_FALSE(laptopLogins.add("alice", "s3cret", "example.com"));

    // Another computer: no stored secret, so the user types it.
    auto desktop = device("desktop");
    desktop->signIn(email, kSignInPassword, 1);
    ASSERT_EQ(desktop->delegate->callbacks(), std::vector<Callback>{Callback::required});
    desktop->delegate->provide(secret);
    ASSERT_TRUE(desktop->delegate->waitForEvents(2));
    auto desktopEvents = desktop->delegate->events();
    ASSERT_EQ(desktop->delegate->callbacks(), (std::vector<Callback>{Callback::required, Callback::signedIn}));
    EXPECT_EQ(desktop->item("masterSecretKey"), secretItem(secret));
    const UserAccount desktopAccount = *desktopEvents[1].account;
    EXPECT_EQ(desktopAccount.trevixAccount(), laptopAccount.trevixAccount()) << "one profile";
    EXPECT_EQ(provideKeys(desktopAccount), keys) << "the same key pair, unwrapped";

    SavedLogins desktopLogins(desktopAccount, desktop->dataFolder);
    ASSERT_FALSE(desktopLogins.synchronize());
    EXPECT_EQ(desktopLogins.logins(), (std::map<std::string, std::string>{{"example.com", "alice/s3cret"}}));

    // A stale stored secret is deleted and asked for again.
    shared::Bytes stale = secret;
    stale[0] ^= 1;
    desktop->putItem("masterSecretKey", secretItem(stale));
    desktop->restart();
    const auto staleEvents = desktop->signIn(email, kSignInPassword, 1);
    ASSERT_EQ(desktop->delegate->callbacks(), std::vector<Callback>{Callback::required});
    EXPECT_FALSE(staleEvents[0].masterSecretItem);
    desktop->delegate->provide(secret);
    ASSERT_TRUE(desktop->delegate->waitForEvents(2));
    EXPECT_EQ(desktop->delegate->callbacks(), (std::vector<Callback>{Callback::required, Callback::signedIn}));
    EXPECT_EQ(desktop->item("masterSecretKey"), secretItem(secret));

    // With the stored secret right, only callback 3 comes.
    desktop->restart();
    desktop->signIn(email, kSignInPassword, 1);
    EXPECT_EQ(desktop->delegate->callbacks(), std::vector<Callback>{Callback::signedIn});
}

TEST_F(AuthenticationStandinTest, PasswordsAreCheckedAndRefusedByThePool) {
    const std::string email = "bob@example.com";
    auto d = device("only");
    createUser(*d, email);

    const auto refused = d->signIn(email, "not the password", 1);
    ASSERT_EQ(d->delegate->callbacks(), std::vector<Callback>{Callback::failed});
    ASSERT_TRUE(refused[0].error->userPoolError()) << refused[0].error->description();
    EXPECT_EQ(refused[0].error->userPoolError()->kind, UserPoolError::Kind::notAuthorized);
    EXPECT_FALSE(d->item("userEmail"));
    EXPECT_FALSE(d->item("masterSecretKey"));

    const Outcome right = d->call([&](auto done) { d->manager->checkCredentials(email, kSignInPassword, done); });
    EXPECT_FALSE(right) << describe(right);
    const Outcome wrong = d->call([&](auto done) { d->manager->checkCredentials(email, "not the password", done); });
    ASSERT_TRUE(wrong && wrong->userPoolError()) << describe(wrong);
    EXPECT_EQ(wrong->userPoolError()->kind, UserPoolError::Kind::notAuthorized);
    EXPECT_EQ(d->delegate->events().size(), 1u) << "a check tells the delegate nothing";

    // An unconfirmed user can have the code sent again.
    const std::string carol = "carol@example.com";
    const Outcome created = d->call([&](auto done) { d->manager->signUp(carol, kSignInPassword, done); });
    ASSERT_TRUE(created && created->is(AuthenticationError::notConfirmed)) << describe(created);
    const Outcome unconfirmed = d->signIn(carol, kSignInPassword, 1)[0].error;
    ASSERT_TRUE(unconfirmed && unconfirmed->userPoolError());
    EXPECT_EQ(unconfirmed->userPoolError()->kind, UserPoolError::Kind::userNotConfirmed);
    const Outcome resent = d->call([&](auto done) { d->manager->sendConfirmationMail(carol, done); });
    EXPECT_FALSE(resent) << describe(resent);
    EXPECT_EQ(standin.outbox(QString::fromStdString(carol)).size(), 2);
    const Outcome taken = d->call([&](auto done) { d->manager->signUp(carol, kSignInPassword, done); });
    ASSERT_TRUE(taken && taken->userPoolError());
    EXPECT_EQ(taken->userPoolError()->kind, UserPoolError::Kind::usernameExists);
}

TEST_F(AuthenticationStandinTest, ASessionIsRestoredUntilSignOut) {
    const std::string email = "dave@example.com";
    auto d = device("only");
    createUser(*d, email);
    UserAccount account("", TrevixAccount{}, nullptr, nullptr);
    firstSignIn(*d, email, &account);
    const auto keys = provideKeys(account);
    ASSERT_TRUE(keys);

    d->restart();
    auto restored = d->load();
    ASSERT_TRUE(std::holds_alternative<UserAccount>(restored)) << std::get<AuthenticationManagerError>(restored).description();
    EXPECT_EQ(std::get<UserAccount>(restored).email(), email);
    EXPECT_EQ(std::get<UserAccount>(restored).trevixAccount(), account.trevixAccount());
    EXPECT_EQ(provideKeys(std::get<UserAccount>(restored)), keys);

    // A tampered access token is refused by the API; the session is kept.
    const std::string sessionAccount = d->poolSessionAccount();
    auto session = json::parse(d->item(sessionAccount).value_or("{}").toStdString());
    ASSERT_TRUE(session.contains("accessToken"));
    const json original = session;
    std::string token = session["accessToken"];
    token[token.size() - 2] = token[token.size() - 2] == 'A' ? 'B' : 'A';
    session["accessToken"] = token;
    d->putItem(sessionAccount, QByteArray::fromStdString(session.dump()));
    d->restart();
    auto tampered = d->load();
    ASSERT_TRUE(std::holds_alternative<AuthenticationManagerError>(tampered));
    const auto& error = std::get<AuthenticationManagerError>(tampered);
    ASSERT_TRUE(error.networkError() && error.networkError()->responseError()) << error.description();
    EXPECT_EQ(*error.networkError()->responseError(), ResponseError::badStatusCode(401));
    EXPECT_TRUE(d->item("userEmail"));
    EXPECT_TRUE(d->item("masterSecretKey"));
    d->putItem(sessionAccount, QByteArray::fromStdString(original.dump()));

    d->restart();
    d->manager->signOut();
    EXPECT_FALSE(d->item("userEmail"));
    EXPECT_FALSE(d->item("masterSecretKey"));
    EXPECT_FALSE(d->item(sessionAccount));
    auto afterSignOut = d->load();
    ASSERT_TRUE(std::holds_alternative<AuthenticationManagerError>(afterSignOut));
    EXPECT_TRUE(std::get<AuthenticationManagerError>(afterSignOut).is(AuthenticationError::userNotFound));
}

TEST_F(AuthenticationStandinTest, AfterSignUpTheKeyIsKeptForTheSessionAndThePasswordLetGo) {
    const std::string email = "frank@example.com";
    auto d = device("only");
    createUser(*d, email);
    UserAccount account("", TrevixAccount{}, nullptr, nullptr);
    firstSignIn(*d, email, &account);
    const auto handler = std::dynamic_pointer_cast<EncryptionKeyHandler>(account.encryptionKeyStorageProvider());
    ASSERT_TRUE(handler);
    EXPECT_TRUE(handler->holdsPassword()) << "the key is made when first asked for, with the password";

    // The first request makes the key and wraps it: one derivation.
    const std::uint64_t before = EncryptionKeyGenerator::derivationCount();
    const auto keys = provideKeys(account);
    ASSERT_TRUE(keys);
    EXPECT_EQ(EncryptionKeyGenerator::derivationCount() - before, 1u);
    EXPECT_FALSE(handler->holdsPassword()) << "the password outlived the key's making";

    // Every extension handshake of the session asks for the keys again: they come from the
    // session's storage, as after a restart, without another derivation.
    for (int handshake = 1; handshake <= 5; ++handshake) EXPECT_EQ(provideKeys(account), keys) << "handshake " << handshake;
    EXPECT_EQ(EncryptionKeyGenerator::derivationCount() - before, 1u) << "the key was derived again for handshakes";
}

TEST_F(AuthenticationStandinTest, APasswordResetLeavesTheOldWrappedKeyUnopenable) {
    const std::string email = "erin@example.com";
    auto d = device("only");
    createUser(*d, email);
    UserAccount account("", TrevixAccount{}, nullptr, nullptr);
    const shared::Bytes secret = firstSignIn(*d, email, &account);
    ASSERT_TRUE(provideKeys(account)) << "the key is wrapped under the first password";
    d->manager->signOut();

    const Outcome asked = d->call([&](auto done) { d->manager->restoreUserPassword(email, done); });
    ASSERT_FALSE(asked) << describe(asked);
    const std::string code = lastCode(email, "Your password reset code");
    const Outcome weak = d->call([&](auto done) { d->manager->restoreUserPassword(email, code, "short", done); });
    ASSERT_TRUE(weak && weak->userPoolError());
    EXPECT_EQ(weak->userPoolError()->kind, UserPoolError::Kind::invalidPassword);
    const Outcome reset = d->call([&](auto done) { d->manager->restoreUserPassword(email, code, "second password", done); });
    ASSERT_FALSE(reset) << describe(reset);

    const auto old = d->signIn(email, kSignInPassword, 1);
    ASSERT_EQ(d->delegate->callbacks(), std::vector<Callback>{Callback::failed});
    EXPECT_EQ(old[0].error->userPoolError()->kind, UserPoolError::Kind::notAuthorized);

    // The pool takes the new password, but the key on the server is still wrapped under the old.
    d->signIn(email, "second password", 1);
    ASSERT_EQ(d->delegate->callbacks(), std::vector<Callback>{Callback::required});
    d->delegate->provide(secret);
    ASSERT_TRUE(d->delegate->waitForEvents(2));
    const auto events = d->delegate->events();
    ASSERT_EQ(d->delegate->callbacks(), (std::vector<Callback>{Callback::required, Callback::failed}));
    EXPECT_TRUE(events[1].error->is(AuthenticationError::masterSecretInvalid));
    EXPECT_FALSE(d->item("masterSecretKey"));
}

TEST_F(AuthenticationStandinTest, DeletingTheAccountRemovesItFromTheService) {
    const std::string email = "frank@example.com";
    auto d = device("only");
    createUser(*d, email);
    UserAccount account("", TrevixAccount{}, nullptr, nullptr);
    firstSignIn(*d, email, &account);
    ASSERT_TRUE(provideKeys(account));
    {
        SavedLogins logins(account, d->dataFolder);
        ASSERT_FALSE(logins.add("frank", "pw", "example.org"));
    }
    const auto token = accessToken(account);
    ASSERT_TRUE(token);

    auto deleted = awaitResult<Outcome>([&](auto done) {
        d->manager->deleteUserAccount([done] { done(std::nullopt); }, [done](AuthenticationManagerError e) { done(e); });
    });
    ASSERT_TRUE(deleted);
    ASSERT_FALSE(*deleted) << describe(*deleted);
    EXPECT_TRUE(d->item("userEmail")) << "nothing local changes";
    EXPECT_TRUE(d->item("masterSecretKey"));
    EXPECT_EQ(apiStatus(*token), 401) << "the account's tokens are void";

    d->manager->signOut();
    const auto gone = d->signIn(email, kSignInPassword, 1);
    ASSERT_EQ(d->delegate->callbacks(), std::vector<Callback>{Callback::failed});
    ASSERT_TRUE(gone[0].error->userPoolError());
    EXPECT_EQ(gone[0].error->userPoolError()->kind, UserPoolError::Kind::userNotFound);

    // The address can sign up again and starts from nothing.
    createUser(*d, email);
    UserAccount fresh("", TrevixAccount{}, nullptr, nullptr);
    firstSignIn(*d, email, &fresh);
    ASSERT_TRUE(provideKeys(fresh));
    QTemporaryDir otherFolder;
    SavedLogins logins(fresh, otherFolder);
    ASSERT_FALSE(logins.synchronize());
    EXPECT_TRUE(logins.logins().empty());
}

TEST_F(ShortTokensTest, ExpiredTokensAreRefreshed) {
    const std::string email = "grace@example.com";
    auto d = device("only");
    createUser(*d, email);
    UserAccount account("", TrevixAccount{}, nullptr, nullptr);
    firstSignIn(*d, email, &account);
    const auto first = accessToken(account);
    ASSERT_TRUE(first);
    ASSERT_TRUE(testing_support::waitFor([&] { return apiStatus(*first) == 401; }, std::chrono::seconds(120)))
        << "the first token expires";

    ASSERT_TRUE(provideKeys(account)) << "the upload goes out with a refreshed token";
    d->restart();
    auto restored = d->load();
    ASSERT_TRUE(std::holds_alternative<UserAccount>(restored)) << std::get<AuthenticationManagerError>(restored).description();
    const auto renewed = accessToken(std::get<UserAccount>(restored));
    ASSERT_TRUE(renewed);
    EXPECT_NE(*renewed, *first);
}

// A sign-out the program starts by itself (endSession) keeps the master secret for the signed-in
// address alone: that address's next sign-in needs the password only, another address is asked
// for its own key and leaves the kept one alone, a kept key that does not open the data stays, and
// the full sign-out takes the kept key too.
TEST_F(AuthenticationStandinTest, AnEndedSessionKeepsTheKeyForItsOwnAddressAlone) {
    const std::string email = "kim@example.com";
    const std::string keptItem = MasterSecretStorage::keptAccount(email);
    auto d = device("only");
    createUser(*d, email);
    UserAccount account("", TrevixAccount{}, nullptr, nullptr);
    const shared::Bytes secret = firstSignIn(*d, email, &account);
    ASSERT_TRUE(provideKeys(account)) << "the key is wrapped on the server";

    // The other address has its key on the server, made on another computer.
    const std::string other = "lee@example.com";
    auto elsewhere = device("elsewhere");
    createUser(*elsewhere, other);
    UserAccount otherAccount("", TrevixAccount{}, nullptr, nullptr);
    const shared::Bytes otherSecret = firstSignIn(*elsewhere, other, &otherAccount);
    ASSERT_TRUE(provideKeys(otherAccount));

    const Outcome ended = d->call([&](auto done) { d->manager->endSession(done); });
    ASSERT_FALSE(ended) << describe(ended);
    EXPECT_FALSE(d->item("userEmail"));
    EXPECT_FALSE(d->item("masterSecretKey"));
    EXPECT_FALSE(d->item(d->poolSessionAccount()));
    EXPECT_EQ(d->item(keptItem), secretItem(secret));

    // Another address never gets the kept key.
    d->signIn(other, kSignInPassword, 1);
    ASSERT_EQ(d->delegate->callbacks(), std::vector<Callback>{Callback::required});
    d->delegate->provide(otherSecret);
    ASSERT_TRUE(d->delegate->waitForEvents(2));
    ASSERT_EQ(d->delegate->callbacks(), (std::vector<Callback>{Callback::required, Callback::signedIn}));
    EXPECT_EQ(d->item("masterSecretKey"), secretItem(otherSecret));
    d->manager->signOut();
    EXPECT_EQ(d->item(keptItem), secretItem(secret)) << "the other address's sign-in and sign-out took the kept key";

    // The address itself signs in with the password alone, after a restart too.
    d->restart();
    d->signIn(email, kSignInPassword, 1);
    ASSERT_EQ(d->delegate->callbacks(), std::vector<Callback>{Callback::signedIn});
    EXPECT_EQ(d->item("masterSecretKey"), secretItem(secret));
    EXPECT_FALSE(d->item(keptItem)) << "the kept copy outlived the sign-in";

    // A kept key that does not open the data stays where it is; the typed one replaces it.
    shared::Bytes stale = secret;
    stale[0] ^= 1;
    ASSERT_FALSE(d->manager->endSession());
    d->putItem(keptItem, secretItem(stale));
    d->signIn(email, kSignInPassword, 1);
    ASSERT_EQ(d->delegate->callbacks(), std::vector<Callback>{Callback::required});
    EXPECT_EQ(d->item(keptItem), secretItem(stale));
    d->delegate->provide(secret);
    ASSERT_TRUE(d->delegate->waitForEvents(2));
    ASSERT_EQ(d->delegate->callbacks(), (std::vector<Callback>{Callback::required, Callback::signedIn}));
    EXPECT_FALSE(d->item(keptItem));

    // The user's own sign-out leaves no key of the address behind, kept or current.
    ASSERT_FALSE(d->manager->endSession());
    ASSERT_TRUE(d->item(keptItem));
    d->signIn(email, kSignInPassword, 1);
    ASSERT_EQ(d->delegate->callbacks(), std::vector<Callback>{Callback::signedIn});
    d->putItem(keptItem, secretItem(secret));  // as left by a sign-out the program started on this computer before
    ASSERT_FALSE(d->manager->signOut());
    EXPECT_FALSE(d->item("masterSecretKey"));
    EXPECT_FALSE(d->item(keptItem));
    d->signIn(email, kSignInPassword, 1);
    EXPECT_EQ(d->delegate->callbacks(), std::vector<Callback>{Callback::required});
}

// End to end through the Engine facade against the stand-in, with the keychain in the Secret
// Service: a fresh user signs up and in, saves a login, monitors a breached address, makes a
// masked address and a masked card; sign-out then leaves no secret behind (the client key, the
// master secret and the user's e-mail gone from the keychain, the secrets database emptied).
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>

#include <atomic>
#include <mutex>

#include "engine/auth/authentication_manager.h"
#include "engine/crypto/keychain_encryption_client_key_storage.h"
#include "engine/facade/engine.h"
#include "engine/secrets/database/secret_database_schema.h"
#include "tests/engine/support/auth_test_support.h"
#include "tests/support/await_result.h"
#include "tests/support/qt_wait.h"
#include "tests/support/standin_process.h"
#include "tests/support/temp_dir.h"

using namespace engine;
using namespace auth_test;

namespace {

constexpr char kEnginePoolId[] = "eu-west-1_EngineTest";
constexpr char kEngineClientId[] = "engine-client";
constexpr char kEngineClientSecret[] = "engine-secret";
constexpr char kEmail[] = "engine-user@example.com";
constexpr char kEnginePassword[] = "a long enough password";

using testing_support::awaitOnMain;

class EngineEndToEndTest : public ::testing::Test {
protected:
    EngineEndToEndTest()
        : standin(QStringList{"--pool-id", kEnginePoolId, "--client-id", kEngineClientId, "--client-secret", kEngineClientSecret}),
          deployment(standin.baseUrl(), standin.url("/")) {}

    void SetUp() override {
        ASSERT_TRUE(standin.isRunning()) << standin.errorString().toStdString();
        ASSERT_TRUE(dataFolder.isValid());
    }

    std::optional<QByteArray> item(const std::string& account) { return keychainItem(*keychain, account); }

    testing_support::ScopedXdgHome home;
    testing_support::StandinProcess standin;
    ScopedStandinDeployment deployment;
    QTemporaryDir dataFolder;
    std::shared_ptr<platform::Keychain> keychain =
        std::make_shared<DeviceKeychain>(platform::Keychain::shared(), "engine-end-to-end.");
};

}  // namespace

TEST_F(EngineEndToEndTest, EveryManagerThroughTheFacadeThenSignOutLeavesNoSecret) {
    // Sign up, confirm from the mail, sign in (a new account: the delegate continues at once).
    auto delegate = std::make_shared<RecordingDelegate>(keychain);
    auto auth = AuthenticationManager::create(CognitoConfiguration{kEnginePoolId, kEngineClientId, kEngineClientSecret, "api.invalid"},
                                              AuthenticationManager::Dependencies{nullptr, keychain, nullptr});
    auth->setDelegate(delegate);
    auto signedUp = awaitOnMain<std::optional<AuthenticationManagerError>>(
        [&](auto done) { auth->signUp(kEmail, kEnginePassword, done); });
    ASSERT_TRUE(signedUp && *signedUp && (*signedUp)->is(AuthenticationError::notConfirmed));
    {
        UserPool pool(UserPoolConfiguration{standin.url("/").toString().toStdString(), "eu-west-1", kEnginePoolId, kEngineClientId, kEngineClientSecret},
                      UserPool::Dependencies{nullptr, std::make_shared<platform::InMemoryKeychain>(), nullptr});
        const QJsonArray mail = standin.outbox(QLatin1String(kEmail));
        ASSERT_FALSE(mail.isEmpty());
        const std::string code = mail.last().toObject().value("code").toString().toStdString();
        auto confirmed = awaitOnMain<platform::Status<UserPoolError>>([&](auto done) { pool.confirmSignUp(kEmail, code, done); });
        ASSERT_TRUE(confirmed && *confirmed);
    }
    auth->signIn(kEmail, kEnginePassword);
    ASSERT_TRUE(delegate->waitForEvents(2));
    const auto events = delegate->events();
    ASSERT_TRUE(events[1].account);
    const UserAccount account = *events[1].account;

    EngineOptions options;
    options.secretStorage =
        SecretStorageConfiguration{dataFolder.filePath("secrets.sqlite").toStdString(), secret_database::objectTypes()};
    auto engine = Engine::create(account, "api.invalid", options);

    // A saved login, written through the server.
    auto accounts = awaitOnMain<std::shared_ptr<AccountManager>>(
        [&](auto done) { engine->provideAccountManager(done, [done](auto) { done(nullptr); }); });
    ASSERT_TRUE(accounts && *accounts);
    auto added = awaitOnMain<std::optional<SecretsError>>(
        [&](auto done) { (*accounts)->add("alice", "s3cret", "example.com", done); });
    ASSERT_TRUE(added);
    ASSERT_FALSE(*added) << (*added)->description();
    ASSERT_EQ((*accounts)->items().size(), 1u);
    // The client key made for the account is queued for writing as it is made and written later, on
    // the queue every key storage shares: a load from the keychain waits for that write.
    EXPECT_TRUE(KeychainEncryptionClientKeyStorage(shared::kCorvaneBaseBundleID, shared::kCorvaneKeychainGroupID, keychain).load());

    // A monitored address with a breach from the fixture.
    auto exposed = awaitOnMain<std::shared_ptr<ExposedDataManager>>(
        [&](auto done) { engine->provideExposedDataManager(done, [done](auto) { done(nullptr); }); });
    ASSERT_TRUE(exposed && *exposed);
    auto scanned = awaitOnMain<platform::Expected<std::shared_ptr<ExposedEmail>, NetworkError>>(
        [&](auto done) { (*exposed)->addAndScan("breached@example.com", false, kEmail, true, done); });
    ASSERT_TRUE(scanned && *scanned) << (scanned && !*scanned ? scanned->error().description() : "");
    EXPECT_FALSE((**scanned)->allBreaches().empty());

    // A masked address.
    std::shared_ptr<EmailMaskingManager> masking;
    engine->provideEmailMaskingManager([&](auto manager) { masking = manager; });
    ASSERT_TRUE(masking);
    auto synchronized = awaitOnMain<platform::Status<EmailMaskingError>>([&](auto done) { masking->synchronize(done); });
    ASSERT_TRUE(synchronized && *synchronized);
    auto masked = awaitOnMain<platform::Expected<MaskedEmailItem, EmailMaskingError>>(
        [&](auto done) { masking->generateMaskedEmail(done); });
    ASSERT_TRUE(masked && *masked);
    EXPECT_EQ((*masked)->userEmailItem.email, kEmail);

    // A masked card.
    std::shared_ptr<SafeCardsWallet> wallet;
    engine->provideSafeCardsWallet([&](auto w) { wallet = w; });
    ASSERT_TRUE(wallet);
    auto created = awaitOnMain<bool>([&](auto done) { wallet->createSafeCard("shop.example", 2000, done); });
    ASSERT_TRUE(created && *created);
    ASSERT_EQ(wallet->safeCards().size(), 1u);

    // Sign-out.
    EXPECT_TRUE(engine->invalidate());
    auth->signOut();
    engine.reset();
    accounts.reset();
    exposed.reset();
    EXPECT_FALSE(item(KeychainEncryptionClientKeyStorage::encryptionClientKey));
    EXPECT_FALSE(item("masterSecretKey"));
    EXPECT_FALSE(item("userEmail"));
    auto storage = SecretStorageProvider(options.secretStorage).secretStorage();
    auto records = storage.serverRecords();
    ASSERT_TRUE(records);
    EXPECT_TRUE(records->empty());
    auto revision = storage.revisionId();
    ASSERT_TRUE(revision);
    EXPECT_EQ(*revision, 0);
}

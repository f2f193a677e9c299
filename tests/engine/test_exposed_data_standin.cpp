// Breach monitoring against the stand-in over real HTTP, signed in through the stand-in user
// pool: an address is added and scanned with its catalogue entries, confirmed with the code from
// the outbox, rescanned with its handled flags kept, and found again by the next session; the
// scanner refuses requests without the user's identity token.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonObject>

#include <map>
#include <mutex>
#include <set>

#include "engine/auth/user_pool.h"
#include "engine/exposed_data/exposed_data_manager.h"
#include "tests/engine/support/exposed_data_support.h"
#include "tests/support/api_base_url.h"
#include "tests/support/await_result.h"
#include "tests/support/qt_wait.h"
#include "tests/support/standin_process.h"
#include "tests/support/temp_dir.h"

using namespace engine;
using testing_support::awaitResult;
using testing_support::waitFor;

namespace {

constexpr char kBreachPoolId[] = "eu-west-1_BreachTest";
constexpr char kBreachClientId[] = "breach-client";
constexpr char kBreachClientSecret[] = "breach-secret";
// One string serves as sign-up name, outbox key, sign-in name and owner of the added addresses, so
// the test can later add it as the user's own address.
constexpr char kBreachUser[] = "owner@example.com";
constexpr char kBreachPassword[] = "a long enough password";

// Calls the completion with the two fixed strings before tokens() returns, without a refresh or a
// check. That lets a test pair any two strings, such as the access token in both places.
class BreachSessionTokens final : public TokensProvider {
public:
    BreachSessionTokens(std::string access, std::string identity) : access_(std::move(access)), identity_(std::move(identity)) {}
    void tokens(Completion completion) override { completion(access_, identity_); }

private:
    std::string access_;
    std::string identity_;
};

using ScanResult = platform::Expected<std::shared_ptr<ExposedEmail>, NetworkError>;

// Member order matters here: api takes its URL from standin, so standin must be declared before
// it. Destruction runs in reverse, so the base URL override ends before the process object goes
// and home goes last. session stays empty until SetUp fills it.
class ExposedDataStandinTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(standin.isRunning()) << standin.errorString().toStdString();
        session = signUpAndIn();
        // signUpAndIn returns a value and so cannot use ASSERT macros; it reports problems without
        // stopping and hands back an empty session. This check turns that into a fatal failure,
        // after which the test body is not run.
        ASSERT_FALSE(session.accessToken.empty());
    }

    // Walks through the whole account life: sign up, read the code from the outbox, confirm, then
    // sign in. The pool is a local with an in-memory keychain, so the returned session is what the
    // tests go on with.
    UserPoolSession signUpAndIn() {
        UserPool pool({standin.url(QStringLiteral("/")).toString().toStdString(), "eu-west-1", kBreachPoolId, kBreachClientId, kBreachClientSecret},
                      {nullptr, std::make_shared<platform::InMemoryKeychain>(), nullptr});
        auto signedUp = awaitResult<platform::Expected<UserPoolSignUpResult, UserPoolError>>(
            [&](auto done) { pool.signUp(kBreachUser, kBreachPassword, kBreachUser, done); });
        EXPECT_TRUE(signedUp && *signedUp);
        const QJsonArray mail = standin.outbox(QLatin1String(kBreachUser));
        EXPECT_FALSE(mail.isEmpty());
        // An empty outbox gives an empty code, because last() must not be called on an empty
        // array. The failure is then already recorded by the expectation above.
        const std::string code = mail.isEmpty() ? "" : mail.last().toObject()["code"].toString().toStdString();
        auto confirmed = awaitResult<platform::Status<UserPoolError>>([&](auto done) { pool.confirmSignUp(kBreachUser, code, done); });
        EXPECT_TRUE(confirmed && *confirmed);
        auto signedIn =
            awaitResult<platform::Expected<UserPoolSession, UserPoolError>>([&](auto done) { pool.getSession(kBreachUser, kBreachPassword, done); });
        // There are two levels to test: the outer one says whether an answer came, the inner one
        // whether it was a success. The double dereference below relies on both.
        if (!signedIn || !*signedIn) {
            ADD_FAILURE() << "sign-in failed";
            return {};
        }
        return **signedIn;
    }

    // Each argument falls back on its own: without a provider the signed-in session's tokens are
    // used, without keys the fixture user's storage. A test can therefore change the identity or
    // the key and leave the other as it is.
    std::shared_ptr<ExposedDataManager> makeManager(std::shared_ptr<NetworkConfigurationProvider> provider = nullptr,
                                                    std::shared_ptr<EncryptionClientKeyStorage> keys = nullptr) {
        if (!provider) {
            // The .invalid top-level domain is reserved and resolves to no real host, so a request
            // that went by this name could not leave the test setup unnoticed.
            provider = std::make_shared<IdentityNetworkConfigurationProvider>(
                std::make_shared<BreachSessionTokens>(session.accessToken, session.idToken), "api.invalid");
        }
        return ExposedDataManager::create(std::move(provider), keys ? std::move(keys) : user.storage);
    }

    // Runs the main loop until the scan completes.
    static ScanResult await(const std::function<void(ExposedDataManager::ScanCompletion)>& start) {
        // The completion may arrive on another thread than the one waiting, so writing the result,
        // polling it and taking it all hold this mutex.
        std::mutex mutex;
        std::optional<ScanResult> result;
        start([&](ScanResult r) {
            std::lock_guard lock(mutex);
            result = std::move(r);
        });
        EXPECT_TRUE(waitFor(
            [&] {
                std::lock_guard lock(mutex);
                return result.has_value();
            },
            std::chrono::seconds(120)));
        std::lock_guard lock(mutex);
        // After a timeout the caller gets an ordinary failure instead of an empty optional, so its
        // own check on the result still works.
        return result ? std::move(*result) : ScanResult::failure(NetworkError::cancelled());
    }
    static ScanResult addAndScan(ExposedDataManager& manager, const std::string& address) {
        return await([&](auto done) { manager.addAndScan(address, false, kBreachUser, false, done); });
    }
    // Keys the breaches by identifier so that the tests don't depend on their order. The map
    // shares the email's own objects: setComplete on an entry changes the monitored address
    // itself.
    static std::map<std::string, std::shared_ptr<ExposedEmailBreach>> byId(const ExposedEmail& email) {
        std::map<std::string, std::shared_ptr<ExposedEmailBreach>> breaches;
        for (const auto& breach : email.allBreaches()) breaches[breach->identifier()] = breach;
        return breaches;
    }

    testing_support::ScopedXdgHome home;
    exposed_test::UserKey user;
    testing_support::StandinProcess standin{{"--pool-id", kBreachPoolId, "--client-id", kBreachClientId, "--client-secret", kBreachClientSecret}};
    testing_support::ScopedApiBaseUrl api{standin.baseUrl()};
    UserPoolSession session;
};

}  // namespace

TEST_F(ExposedDataStandinTest, AddScanConfirmAndRescan) {
    auto manager = makeManager();
    const std::string address = "breached@example.com";

    auto added = addAndScan(*manager, address);
    ASSERT_TRUE(added) << added.error().description();
    auto email = *added;
    // This compares pointers: the manager must hold the very object that the scan handed out.
    EXPECT_EQ(manager->getExposedEmail(address), email);
    EXPECT_FALSE(email->isConfirmed());
    EXPECT_EQ(email->scanState(), ExposedEmail::ScanState::scanFinished);
    auto breaches = byId(*email);
    ASSERT_EQ(breaches.size(), 2u);
    EXPECT_EQ(breaches.at("pf-7f3a91")->title(), "Pixelforge");
    EXPECT_EQ(breaches.at("pf-7f3a91")->domain(), "pixelforge.example");
    // 1546300800 is midnight UTC on 1 January 2019.
    EXPECT_EQ(breaches.at("pf-7f3a91")->breachDate(), timestampSince1970(1546300800));
    EXPECT_EQ(breaches.at("hn-19c2e0")->title(), "Harbor Notes");
    EXPECT_EQ(breaches.at("pf-7f3a91")->hasPassword(), true);
    EXPECT_FALSE(breaches.at("pf-7f3a91")->password()) << "not shown before the address is confirmed";
    // Set before the rescan, so that the check further down shows whether new scan results keep
    // the flag.
    breaches.at("hn-19c2e0")->setComplete(true);

    // The ownership code goes to the outbox; verifying it confirms the address at the next scan.
    std::optional<platform::Expected<std::optional<Timestamp>, NetworkError>> sent;
    manager->sendConfirmationCode(address, [&](auto result) { sent = std::move(result); });
    ASSERT_TRUE(waitFor([&] { return sent.has_value(); }, std::chrono::seconds(120)));
    // The outer optional says that the call completed, this check that the request succeeded, and
    // the next one that the reply carries a timestamp.
    ASSERT_TRUE(*sent);
    EXPECT_TRUE(sent->value());
    const QJsonArray mail = standin.outbox(QString::fromStdString(address));
    // The outbox is asked by address, so the sign-up mail to the account does not count. Exactly
    // one mail also shows that adding and scanning sent none.
    ASSERT_EQ(mail.size(), 1);
    const std::string code = mail.last().toObject()["code"].toString().toStdString();

    std::optional<bool> wrong, right;
    // The wrong code must differ from the real one: it is 000000, unless that happens to be the
    // real code, in which case 111111 is sent.
    manager->verifyConfirmationCode("000000" == code ? "111111" : "000000", address, [&](bool ok) { wrong = ok; });
    ASSERT_TRUE(waitFor([&] { return wrong.has_value(); }, std::chrono::seconds(120)));
    EXPECT_FALSE(*wrong);
    manager->verifyConfirmationCode(code, address, [&](bool ok) { right = ok; });
    ASSERT_TRUE(waitFor([&] { return right.has_value(); }, std::chrono::seconds(120)));
    EXPECT_TRUE(*right);
    EXPECT_FALSE(email->isConfirmed());

    auto rescanned = await([&](auto done) { manager->scanExposedEmail(email, done); });
    ASSERT_TRUE(rescanned);
    EXPECT_TRUE(email->isConfirmed());
    // The map is built again because it is a snapshot, and would still point to the old objects if
    // the rescan replaced any.
    breaches = byId(*email);
    EXPECT_EQ(breaches.at("pf-7f3a91")->password(), "sunflower22");
    EXPECT_TRUE(breaches.at("hn-19c2e0")->isComplete());
    EXPECT_FALSE(breaches.at("pf-7f3a91")->isComplete());
    EXPECT_EQ(breaches.at("pf-7f3a91")->title(), "Pixelforge");

    // The account's own address counts as confirmed; an address without leaks is completed.
    auto own = addAndScan(*manager, kBreachUser);
    ASSERT_TRUE(own);
    EXPECT_TRUE((*own)->isConfirmed());
    EXPECT_TRUE((*own)->isCompleted());
    // A source the catalogue does not know leaves its breach without entry.
    auto uncatalogued = addAndScan(*manager, "uncatalogued@example.com");
    ASSERT_TRUE(uncatalogued);
    // Fatal on purpose, since front() on the next line needs an element.
    ASSERT_EQ((*uncatalogued)->allBreaches().size(), 1u);
    EXPECT_FALSE((*uncatalogued)->allBreaches().front()->details());

    // The next session of the same user finds the monitored addresses in the cache file.
    ASSERT_TRUE(manager->waitForCacheWrites(std::chrono::seconds(120)));
    // With the writes finished and the first manager gone, the next one has only the file to learn
    // the addresses from.
    manager.reset();
    auto next = makeManager();
    std::set<std::string> addresses;
    for (const auto& monitored : next->getAllExposedEmails()) addresses.insert(monitored->email());
    EXPECT_EQ(addresses, (std::set<std::string>{address, kBreachUser, "uncatalogued@example.com"}));
    auto loaded = next->getExposedEmail(address);
    ASSERT_TRUE(loaded);
    // No scan runs in this session, so the confirmation, the handled flag and the catalogue title
    // below must all come from the file.
    EXPECT_TRUE(loaded->isConfirmed());
    EXPECT_TRUE(byId(*loaded).at("hn-19c2e0")->isComplete());
    EXPECT_EQ(byId(*loaded).at("pf-7f3a91")->title(), "Pixelforge");

    // Another user's key reads nothing from the same file.
    exposed_test::UserKey other;
    // The capture has to surround the construction, because the file is opened, and the message
    // logged, while the manager is being created.
    testing::internal::CaptureStderr();
    auto foreign = makeManager(nullptr, other.storage);
    const std::string output = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(foreign->getAllExposedEmails().empty());
    EXPECT_NE(output.find("does not open with the client key"), std::string::npos) << output;
}

TEST_F(ExposedDataStandinTest, WithoutTheIdentityTokenTheScannerRefuses) {
    // Each case departs from the working setup in one point: a provider of the other class, the
    // access token in the identity's place, or an identity token one character too long.
    const struct {
        const char* name;
        std::shared_ptr<NetworkConfigurationProvider> provider;
    } cases[] = {
        {"no identity header",
         std::make_shared<DefaultNetworkConfigurationProvider>(std::make_shared<BreachSessionTokens>(session.accessToken, session.idToken),
                                                               "api.invalid")},
        {"the access token as identity",
         std::make_shared<IdentityNetworkConfigurationProvider>(
             std::make_shared<BreachSessionTokens>(session.accessToken, session.accessToken), "api.invalid")},
        {"a changed identity token",
         std::make_shared<IdentityNetworkConfigurationProvider>(
             std::make_shared<BreachSessionTokens>(session.accessToken, session.idToken + "x"), "api.invalid")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto manager = makeManager(c.provider);
        // The other test scans this same address successfully, so the refusal comes from the
        // tokens and not from the address.
        auto result = addAndScan(*manager, "breached@example.com");
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), NetworkError(ResponseError::badStatusCode(401))) << result.error().description();
        // A refused address must not stay in the list. The cases share one home and one key, so a
        // leftover could also show up in the next manager.
        EXPECT_TRUE(manager->getAllExposedEmails().empty());
    }
}

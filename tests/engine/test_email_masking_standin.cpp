// The e-mail masking manager against the stand-in over real HTTP with pool-issued tokens: the
// account's address is registered on the first synchronisation, masked addresses are made,
// listed by the next session and deleted; a registered address differing only in ASCII case is
// the account's; an account whose address is not among the registered ones, and a masked address
// asked for before synchronising, fail with the manager's own errors.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonObject>

#include <algorithm>

#include "engine/auth/user_pool.h"
#include "engine/email_masking/email_masking_manager.h"
#include "tests/support/api_base_url.h"
#include "tests/support/await_result.h"
#include "tests/support/standin_process.h"
#include "tests/support/temp_dir.h"

using namespace engine;
using testing_support::awaitResult;

namespace {

constexpr char kMaskingPoolId[] = "eu-west-1_MaskingTest";
constexpr char kMaskingClientId[] = "masking-client";
constexpr char kMaskingClientSecret[] = "masking-secret";
constexpr char kMaskingPassword[] = "a long enough password";

// Answers every request for tokens at once, within the call, with the one access token it was
// built with. It never renews anything, so a test can also hand it a made-up token.
class MaskingSessionTokens final : public TokensProvider {
public:
    explicit MaskingSessionTokens(std::string access) : access_(std::move(access)) {}
    void tokens(Completion completion) override { completion(access_, std::nullopt); }

private:
    std::string access_;
};

using MaskingStatus = platform::Status<EmailMaskingError>;
using ItemResult = platform::Expected<MaskedEmailItem, EmailMaskingError>;

class EmailMaskingStandinTest : public ::testing::Test {
protected:
    // A fatal failure here makes GoogleTest skip the test body, so no test runs against a process
    // that did not start.
    void SetUp() override { ASSERT_TRUE(standin.isRunning()) << standin.errorString().toStdString(); }

    // Signs the user up and in; answers the access token.
    std::string signUpAndIn(const std::string& user) {
        // The pool keeps its session in a keychain in memory that goes away with this function;
        // the returned access token is all the tests carry on.
        UserPool pool({standin.url(QStringLiteral("/")).toString().toStdString(), "eu-west-1", kMaskingPoolId, kMaskingClientId, kMaskingClientSecret},
                      {nullptr, std::make_shared<platform::InMemoryKeychain>(), nullptr});
        // The user name doubles as the mail address, which is why the outbox is looked up by it
        // below.
        auto signedUp = awaitResult<platform::Expected<UserPoolSignUpResult, UserPoolError>>(
            [&](auto done) { pool.signUp(user, kMaskingPassword, user, done); });
        EXPECT_TRUE(signedUp && *signedUp);
        // The newest message holds the code that counts. An empty outbox gives an empty code, so
        // the confirmation fails as an ordinary test failure without reading past the end of the
        // array.
        const QJsonArray mail = standin.outbox(QString::fromStdString(user));
        const std::string code = mail.isEmpty() ? "" : mail.last().toObject()["code"].toString().toStdString();
        auto confirmed = awaitResult<platform::Status<UserPoolError>>([&](auto done) { pool.confirmSignUp(user, code, done); });
        EXPECT_TRUE(confirmed && *confirmed);
        auto signedIn =
            awaitResult<platform::Expected<UserPoolSession, UserPoolError>>([&](auto done) { pool.getSession(user, kMaskingPassword, done); });
        // ASSERT macros only work in functions returning void, so the failure is recorded by hand
        // and an empty token returned.
        if (!signedIn || !*signedIn) {
            ADD_FAILURE() << "sign-in failed";
            return {};
        }
        return (*signedIn)->accessToken;
    }

    static std::shared_ptr<NetworkConfigurationProvider> provider(const std::string& accessToken) {
        return std::make_shared<DefaultNetworkConfigurationProvider>(std::make_shared<MaskingSessionTokens>(accessToken), "api.invalid");
    }

    // When no answer arrives, this and the two helpers below report a cancelled network error in
    // its place, so the tests have a single result to check and need no nested optional.
    static MaskingStatus synchronize(EmailMaskingManager& manager) {
        auto result = awaitResult<MaskingStatus>([&](auto done) { manager.synchronize(done); });
        return result ? *result : MaskingStatus::failure(NetworkError::cancelled());
    }
    static ItemResult generate(EmailMaskingManager& manager) {
        auto result = awaitResult<ItemResult>([&](auto done) { manager.generateMaskedEmail(done); });
        return result ? *result : ItemResult::failure(NetworkError::cancelled());
    }
    static MaskingStatus remove(EmailMaskingManager& manager, const MaskedEmailItem& item) {
        auto result = awaitResult<MaskingStatus>([&](auto done) { manager.deleteMaskedEmail(item, done); });
        return result ? *result : MaskingStatus::failure(NetworkError::cancelled());
    }
    // Sorted so that two managers can be compared without relying on the order in which either
    // holds its items.
    static std::vector<std::string> ids(const EmailMaskingManager& manager) {
        std::vector<std::string> result;
        for (const auto& item : manager.maskedEmailItems()) result.push_back(item.id);
        std::sort(result.begin(), result.end());
        return result;
    }

    // Member order matters: the home folder is redirected before the process starts, and the
    // process must be up before the api member can take its base URL. Destruction runs the other
    // way round, undoing the URL first.
    testing_support::ScopedXdgHome home;
    testing_support::StandinProcess standin{{"--pool-id", kMaskingPoolId, "--client-id", kMaskingClientId, "--client-secret", kMaskingClientSecret}};
    testing_support::ScopedApiBaseUrl api{standin.baseUrl()};
};

}  // namespace

TEST_F(EmailMaskingStandinTest, RegisterGenerateListAndDelete) {
    const std::string token = signUpAndIn("owner@example.com");
    auto manager = EmailMaskingManager::create("owner@example.com", provider(token));

    // Before synchronize the manager knows of no registered address to attach a masked one to, so
    // this must fail with its own error code and not a network error.
    auto early = generate(*manager);
    ASSERT_FALSE(early);
    EXPECT_EQ(early.error().code(), EmailMaskingError::Code::noRegisteredAddress);
    EXPECT_EQ(early.error().domain(), "EmailMaskingErrorDomain");

    // The account starts without any registered address, so this first synchronisation also
    // registers the owner's. That is why the item is set afterwards while the masked list is still
    // empty.
    ASSERT_TRUE(synchronize(*manager));
    ASSERT_TRUE(manager->userEmailItem());
    EXPECT_EQ(manager->userEmailItem()->email, "owner@example.com");
    EXPECT_TRUE(manager->maskedEmailItems().empty());

    auto first = generate(*manager);
    auto second = generate(*manager);
    ASSERT_TRUE(first && second);
    EXPECT_NE(first->email, second->email);
    // Each generated item carries the registered address it belongs to, and the manager adds it to
    // its list without another synchronisation.
    EXPECT_EQ(first->userEmailItem, *manager->userEmailItem());
    EXPECT_EQ(manager->maskedEmailItems().size(), 2u);

    // The next session finds the registration, in other letter case, and both masked addresses.
    auto next = EmailMaskingManager::create("Owner@Example.COM", provider(token));
    ASSERT_TRUE(synchronize(*next));
    // UserEmailItem compares by id alone, so equality shows that the existing registration was
    // found and no second one was made for the other spelling.
    EXPECT_EQ(next->userEmailItem(), manager->userEmailItem());
    EXPECT_EQ(ids(*next), ids(*manager));

    ASSERT_TRUE(remove(*next, *first));
    EXPECT_EQ(ids(*next), std::vector<std::string>{second->id});
    // Deleting it again is refused by the service and changes nothing here.
    auto again = remove(*next, *first);
    ASSERT_FALSE(again);
    // The service's refusal comes wrapped as a network error, unlike the manager's own codes, so
    // it has to be unwrapped before the 404 can be seen.
    ASSERT_TRUE(again.error().networkError());
    EXPECT_TRUE(again.error().networkError()->isBadStatusCode(404));
    EXPECT_EQ(next->maskedEmailItems().size(), 1u);

    // A synchronised manager answers from memory: with the stand-in gone it still succeeds.
    standin.stop();
    EXPECT_TRUE(synchronize(*next));
}

TEST_F(EmailMaskingStandinTest, AnotherRegisteredAddressIsAnError) {
    const std::string token = signUpAndIn("second@example.com");
    // The address is registered through the plain client, since a manager would register the one
    // it was created with.
    EmailMaskingNetworkManager client(provider(token));
    auto created = awaitResult<platform::Expected<UserEmail, NetworkError>>([&](auto done) { client.createUserEmail("other@example.com", done); });
    ASSERT_TRUE(created && *created);

    auto manager = EmailMaskingManager::create("second@example.com", provider(token));
    auto synchronized = synchronize(*manager);
    ASSERT_FALSE(synchronized);
    EXPECT_EQ(synchronized.error().code(), EmailMaskingError::Code::accountAddressNotRegistered);
    EXPECT_FALSE(manager->userEmailItem());
}

TEST_F(EmailMaskingStandinTest, RequestsWithoutAValidTokenAreRefused) {
    // No sign-up is needed: the made-up token is turned down by the service with 401, and
    // synchronize passes that on as a network error.
    auto manager = EmailMaskingManager::create("nobody@example.com", provider("not-a-token"));
    auto synchronized = synchronize(*manager);
    ASSERT_FALSE(synchronized);
    ASSERT_TRUE(synchronized.error().networkError());
    EXPECT_TRUE(synchronized.error().networkError()->isBadStatusCode(401));
}

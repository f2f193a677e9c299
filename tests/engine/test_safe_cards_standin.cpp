// The safe-cards wallet against the stand-in over real HTTP with pool-issued tokens: a card made
// for a merchant domain is listed with its details and its fixture transactions, closed on the
// service, removed and kept out by the next wallet (the archive survives), and merchant domains
// are verified or refused.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonObject>

#include <atomic>

#include "engine/auth/user_pool.h"
#include "engine/safe_cards/safe_cards_wallet.h"
#include "platform/defaults/user_defaults.h"
#include "tests/support/api_base_url.h"
#include "tests/support/await_result.h"
#include "tests/support/qt_wait.h"
#include "tests/support/standin_process.h"
#include "tests/support/temp_dir.h"

using namespace engine;
using testing_support::awaitResult;

namespace {

constexpr char kCardsPoolId[] = "eu-west-1_CardsTest";
constexpr char kCardsClientId[] = "cards-client";
constexpr char kCardsClientSecret[] = "cards-secret";
constexpr char kCardsUser[] = "shopper@example.com";
constexpr char kCardsPassword[] = "a long enough password";

// Answers at once, on the caller's thread, from the one session it was built with. It never renews
// that session, so the same two tokens serve the whole test.
class CardsSessionTokens final : public TokensProvider {
public:
    explicit CardsSessionTokens(UserPoolSession session) : session_(std::move(session)) {}
    void tokens(Completion completion) override { completion(session_.accessToken, session_.idToken); }

private:
    UserPoolSession session_;
};

class SafeCardsStandinTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(standin.isRunning()) << standin.errorString().toStdString();
        // The record of removed cards lives outside the wallet objects, under this key. One left
        // behind by an earlier test could hide cards here, so it is cleared both before and after.
        platform::UserDefaults::standard().remove(QString::fromLatin1(SafeCardsArchive::kKey));
        UserPool pool({standin.url(QStringLiteral("/")).toString().toStdString(), "eu-west-1", kCardsPoolId, kCardsClientId, kCardsClientSecret},
                      {nullptr, std::make_shared<platform::InMemoryKeychain>(), nullptr});
        auto signedUp = awaitResult<platform::Expected<UserPoolSignUpResult, UserPoolError>>(
            [&](auto done) { pool.signUp(kCardsUser, kCardsPassword, kCardsUser, done); });
        // The first check is that the completion came, the second that the sign-up succeeded;
        // dereferencing without the first would read an empty result. The two checks below follow
        // the same pattern.
        ASSERT_TRUE(signedUp && *signedUp);
        const QJsonArray mail = standin.outbox(QLatin1String(kCardsUser));
        ASSERT_FALSE(mail.isEmpty());
        const std::string code = mail.last().toObject()["code"].toString().toStdString();
        auto confirmed = awaitResult<platform::Status<UserPoolError>>([&](auto done) { pool.confirmSignUp(kCardsUser, code, done); });
        ASSERT_TRUE(confirmed && *confirmed);
        auto signedIn =
            awaitResult<platform::Expected<UserPoolSession, UserPoolError>>([&](auto done) { pool.getSession(kCardsUser, kCardsPassword, done); });
        ASSERT_TRUE(signedIn && *signedIn);
        // Names under .invalid never resolve, so a call that succeeds in the test cannot have been
        // answered by this host.
        provider = std::make_shared<IdentityNetworkConfigurationProvider>(std::make_shared<CardsSessionTokens>(**signedIn), "api.invalid");
    }
    void TearDown() override { platform::UserDefaults::standard().remove(QString::fromLatin1(SafeCardsArchive::kKey)); }

    // Spins the main loop until the completion comes (the fetch completes on the main queue).
    static bool await(const std::function<void(SafeCardsWallet::Completion)>& start) {
        // Both values are shared with the completion rather than captured by reference, because a
        // completion that arrives after the timeout would otherwise write to a stack frame that is
        // gone.
        auto calls = std::make_shared<std::atomic<int>>(0);
        auto result = std::make_shared<std::atomic<bool>>(false);
        start([calls, result](bool ok) {
            *result = ok;
            // Counted after the result is stored, so a waiter that sees the count above zero also
            // reads the final result.
            ++*calls;
        });
        // A timeout is recorded as a failure here and then returned as false. A test that expects
        // false therefore still fails when no answer came.
        EXPECT_TRUE(testing_support::waitFor([&] { return calls->load() > 0; }, std::chrono::seconds(120)));
        return result->load();
    }

    testing_support::ScopedXdgHome home;
    // Started with the same pool and client values that SetUp gives to UserPool. It must stay
    // declared before api, whose initialiser asks it for the base URL, since members are built in
    // declaration order.
    testing_support::StandinProcess standin{{"--pool-id", kCardsPoolId, "--client-id", kCardsClientId, "--client-secret", kCardsClientSecret}};
    testing_support::ScopedApiBaseUrl api{standin.baseUrl()};
    std::shared_ptr<NetworkConfigurationProvider> provider;
};

}  // namespace

TEST_F(SafeCardsStandinTest, CreateListCloseRemoveAndReadTransactions) {
    auto wallet = SafeCardsWallet::create(provider);
    EXPECT_TRUE(await([&](auto done) { wallet->verifyRequestFor("shop.example", done); }));
    EXPECT_FALSE(await([&](auto done) { wallet->verifyRequestFor("refused.example", done); }));
    EXPECT_FALSE(await([&](auto done) { wallet->verifyRequestFor("not a domain", done); }));

    ASSERT_TRUE(await([&](auto done) { wallet->createSafeCard("shop.example", 5000, done); }));
    ASSERT_TRUE(await([&](auto done) { wallet->createSafeCard("other.example", 1000, done); }));
    ASSERT_EQ(wallet->safeCards().size(), 2u);

    // A fresh wallet lists both with their card data; the shop's purchases came off its balance.
    auto next = SafeCardsWallet::create(provider);
    ASSERT_TRUE(await([&](auto done) { next->fetchCards(done); }));
    ASSERT_EQ(next->safeCards().size(), 2u);
    std::shared_ptr<SafeCardInfo> shop;
    for (const auto& card : next->safeCards()) {
        if (card->domain() == "shop.example") shop = card;
        EXPECT_EQ(card->card().number.size(), 16u);
        EXPECT_EQ(card->card().cvc.size(), 3u);
    }
    ASSERT_TRUE(shop);
    // 5000 - 1250 - 499 leaves 3251 cents. The 1250 is the "12.50" of the first transaction below;
    // three are listed but only two amounts come off, as the last one was declined.
    EXPECT_EQ(shop->balanceInCents(), 5000u - 1250u - 499u);

    // The transactions are stored in the SafeCardInfo passed in, so they are read from shop
    // afterwards.
    ASSERT_TRUE(await([&](auto done) { next->fetchCardTransactions(shop, done); }));
    ASSERT_TRUE(shop->transactions());
    ASSERT_EQ(shop->transactions()->size(), 3u);
    EXPECT_EQ(shop->transactions()->at(0).merchant, "Shop Example");
    EXPECT_EQ(shop->transactions()->at(0).amount, "12.50");
    EXPECT_EQ(shop->transactions()->at(2).status, "declined");

    ASSERT_TRUE(await([&](auto done) { next->closeSafeCard(shop, done); }));
    ASSERT_EQ(next->closedCards().size(), 1u);
    EXPECT_EQ(next->closedCards().front()->cardId(), shop->cardId());
    // The service keeps it closed: a second fetch merges it by id, closed.
    ASSERT_TRUE(await([&](auto done) { next->fetchCards(done); }));
    // Closing does not shorten this list: the closed card is still one of the two, and
    // closedCards() reports it as well. Only removal brings the count down to one.
    EXPECT_EQ(next->safeCards().size(), 2u);
    ASSERT_EQ(next->closedCards().size(), 1u);

    next->removeSafeCard(next->closedCards().front());
    EXPECT_EQ(next->safeCards().size(), 1u);
    // The removal outlives the wallet.
    auto later = SafeCardsWallet::create(provider);
    ASSERT_TRUE(await([&](auto done) { later->fetchCards(done); }));
    ASSERT_EQ(later->safeCards().size(), 1u);
    EXPECT_EQ(later->safeCards().front()->domain(), "other.example");

    // Unknown cards are refused by the service.
    auto ghost = std::make_shared<SafeCardInfo>("no-such-card", "shop.example", 0, CardInfo{"4", "1", "1", "1", std::nullopt});
    EXPECT_FALSE(await([&](auto done) { later->closeSafeCard(ghost, done); }));
    EXPECT_FALSE(await([&](auto done) { later->fetchCardTransactions(ghost, done); }));
}

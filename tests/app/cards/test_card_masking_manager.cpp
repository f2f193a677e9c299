// The card-masking manager against the stand-in services: the payment customer of the profile,
// a masked card created (one creation notice), listed, shown, its transactions read and deleted;
// requests without an argument that finish at once and send nothing; failures passed on with an
// empty list; and the funding card's summary kept in the user's card database and read back.
#include <gtest/gtest.h>

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>

#include "app/cards/card_masking_manager.h"
#include "app/cards/card_masking_view_model.h"
#include "platform/notifications/notification_center.h"
#include "platform/sqlite/sqlite.h"
#include "app/services/rest/privacy_endpoint_communication.h"
#include "app/services/rest/stripe_endpoint_communication.h"
#include "tests/app/services/rest/rest_test_support.h"
#include "tests/app/support/signed_in_api.h"
#include "tests/support/api_base_url.h"
#include "tests/support/late_answer_transport.h"
#include "tests/support/qt_wait.h"
#include "tests/support/recording_server.h"

using namespace app;
using namespace rest_testing;

namespace {

using ListOutcome = Outcome<std::vector<CWSafeCardInfo>, std::optional<platform::Error>>;
using CardOutcome = Outcome<std::optional<CWSafeCard>, std::optional<platform::Error>>;
using TransactionsOutcome = Outcome<std::vector<CWTransaction>, std::optional<platform::Error>>;
using SuccessOutcome = Outcome<bool, std::optional<platform::Error>>;

// O appears only in the result, so a caller has to name it, as in run<ListOutcome>, while Start is
// deduced from the lambda. The outcome is waited for before it is returned, so a test can read its
// values straight away. Requests that must finish before they return are therefore not sent
// through here: the wait would hide a late answer.
template <typename O, typename Start>
std::shared_ptr<O> run(Start start) {
    auto outcome = std::make_shared<O>();
    start(recorder(outcome));
    awaitOnce(outcome);
    return outcome;
}

// Counts "CWNewSafeCardHasBeenCreated", where it came, and who sent the last one with what card.
struct CreationNotices {
    // The handler captures this, so the object has to stay where it is until its destructor
    // removes the observer. The atomic members already rule out copying. It counts from
    // construction on, so a test has to make it before the request whose notices it wants to see.
    CreationNotices() {
        token = platform::NotificationCenter::defaultCenter().addObserver(kCWNewSafeCardHasBeenCreatedNotification,
                                                                          [this](const platform::Notification& notification) {
                                                                              // The flag can fall but never rise again: one notice
                                                                              // off the main thread leaves it false, whatever
                                                                              // comes after. It starts as true, so it says
                                                                              // something only together with a count above zero.
                                                                              onMain = onMain && platform::isMainThread();
                                                                              // sender and card are plain fields that the test
                                                                              // body reads on the main thread. A notice from
                                                                              // another thread must not write them, so it leaves
                                                                              // its mark only in the two atomics.
                                                                              if (platform::isMainThread()) {
                                                                                  sender = notification.object;
                                                                                  card = notification.userInfo
                                                                                             .value(QString::fromLatin1(kCWNewSafeCardInfoKey))
                                                                                             .value<CWSafeCardInfo>();
                                                                              }
                                                                              // Counted last, after sender and card are filled in,
                                                                              // so a test that has waited for a count above zero
                                                                              // finds both already set.
                                                                              ++count;
                                                                          });
    }
    ~CreationNotices() { platform::NotificationCenter::defaultCenter().removeObserver(token); }
    std::atomic<int> count{0};
    std::atomic<bool> onMain{true};
    const void* sender = nullptr;  // main thread
    CWSafeCardInfo card;           // main thread
    platform::NotificationCenter::Token token;
};

class CardMaskingManagerTest : public ::testing::Test {
protected:
    // A fatal failure in SetUp keeps googletest from running the test body, so no test starts
    // against a service that is not up.
    void SetUp() override { ASSERT_TRUE(api.isRunning()) << api.standin.errorString().toStdString(); }

    // A manager over a user database in folder_ with one funding card registered (stored_).
    void registerFundingCard() {
        // The databases are loaded before the manager is given them. The client carries no tokens,
        // and the registration still has to succeed: keeping a funding card does not depend on a
        // signed-in user. A failed ASSERT leaves just this helper, which is why callers wrap it in
        // ASSERT_NO_FATAL_FAILURE.
        databases_ = CWWebDomainDataController::create(QStringLiteral("cards@example.com"), folder_.path());
        databases_->loadDatabases();
        manager_ = CWCardMaskingManager::create(api.clientWithTokens(std::nullopt, std::nullopt));
        manager_->setDataController(databases_);
        fundingCard_ = CWFundingSource::make(QStringLiteral("4242424242424242"), 7, 2031, QStringLiteral("123"), {}, {});
        ASSERT_TRUE(fundingCard_);
        auto registered = std::make_shared<SuccessOutcome>();
        manager_->registerSourceCard(*fundingCard_, recorder(registered));
        // Read without any wait: the registration has to call its completion before it returns.
        ASSERT_TRUE(std::get<0>(registered->values));
        stored_ = databases_->sourceCardInformation();
        ASSERT_TRUE(stored_);
    }
    // Makes another connection to the card database refuse every write of the given kind
    // ("INSERT", "DELETE") on the funding card's table.
    void refuseCardTableWrites(const char* kind) {
        // The path comes from the controller's own configuration, so both connections work on the
        // same file. databases_ must be set by then, and the table must exist, because SQLite
        // refuses a trigger on an unknown table. Hence registerFundingCard comes first.
        const std::string path = QFile::encodeName(databases_->cardMaskingDatabaseConfiguration().path).toStdString();
        auto raw = std::move(platform::sqlite::Database::open(path).value());
        // A trigger is part of the database's schema, so it binds the manager's connection too and
        // outlasts this one, which closes at the end of the function. ABORT undoes the statement
        // that fired it and makes it fail. SQLite runs triggers per row, so a refused DELETE needs
        // a card in the table. The fixed trigger name allows one call per database.
        ASSERT_TRUE(raw->exec(std::string("CREATE TRIGGER refuse BEFORE ") + kind +
                              " ON \"obj_CWSourceCardInformation\" BEGIN SELECT RAISE(ABORT, 'refused by the test'); END"));
    }

    // Members go in reverse order of declaration: the fixture lets go of the manager before the
    // databases, and of the databases before the folder their files lie in is removed.
    api_testing::SignedInApi api;
    QTemporaryDir folder_;
    std::shared_ptr<CWWebDomainDataController> databases_;
    std::shared_ptr<CWCardMaskingManager> manager_;
    std::optional<CWFundingSource> fundingCard_;
    std::optional<CWSourceCardInformation> stored_;
};

// The REST client the managers use, signed in with fixed tokens (the client holds its token
// provider weakly: they stay for the whole run).
std::shared_ptr<CWWebServiceCommunication> signedInCommunication() {
    static const auto tokens = std::make_shared<FixedTokens>(QStringLiteral("access"), QStringLiteral("identity"));
    auto communication = CWWebServiceCommunication::create(std::make_shared<CWPrivacyEndpointCommunication>(),
                                                           std::make_shared<CWStripeEndpointCommunication>());
    communication->setAccessTokenProvider(tokens);
    return communication;
}

}  // namespace

// One card is followed through its life, and the steps build on each other: the list is empty
// before the creation, holds one open card after it, and still holds that card, closed, after the
// deletion.
TEST_F(CardMaskingManagerTest, CreatesListsShowsReadsTransactionsOfAndDeletesCards) {
    auto manager = CWCardMaskingManager::create(api.signedInClient("cards@example.com"));
    ASSERT_TRUE(manager);
    EXPECT_FALSE(CWCardMaskingManager::create(nullptr));

    // This completion carries nothing but an optional error, so none means success. The customer
    // id itself is left in the manager and read through stripeID().
    auto profile = run<Outcome<std::optional<platform::Error>>>([&](auto done) { manager->retrieveStripeID(done); });
    EXPECT_FALSE(std::get<0>(profile->values));
    ASSERT_TRUE(manager->stripeID());
    EXPECT_FALSE(manager->stripeID()->isEmpty());

    // Watching starts before the refused requests, so the single notice expected further down also
    // shows that none of those three announced a card.
    CreationNotices notices;
    // No domain, or nothing to pay: answered at once, nothing sent.
    for (auto [domain, amount] : {std::pair{std::optional<QString>(), std::uint64_t{500}}, std::pair{std::optional(QString()), std::uint64_t{500}},
                                  std::pair{std::optional(QStringLiteral("shop.example")), std::uint64_t{0}}}) {
        // The recorder is passed directly instead of through run(), and the call count is checked
        // right after the call: the answer must have come before createSafeCard returned. Neither
        // a card nor an error is handed out, so a caller sees no failure here.
        auto refused = std::make_shared<CardOutcome>();
        manager->createSafeCard(domain, amount, recorder(refused));
        EXPECT_EQ(refused->calls, 1);
        EXPECT_FALSE(std::get<0>(refused->values));
        EXPECT_FALSE(std::get<1>(refused->values));
    }
    // An empty list without an error also shows that the three requests above left no card at the
    // service.
    auto empty = run<ListOutcome>([&](auto done) { manager->requestListOfSafeCards(done); });
    EXPECT_TRUE(std::get<0>(empty->values).empty());
    EXPECT_FALSE(std::get<1>(empty->values));

    auto created = run<CardOutcome>([&](auto done) { manager->createSafeCard(QStringLiteral("shop.example"), 5000, done); });
    ASSERT_TRUE(std::get<0>(created->values)) << (std::get<1>(created->values) ? std::get<1>(created->values)->text : "");
    const CWSafeCard card = *std::get<0>(created->values);
    EXPECT_EQ(card.domain, QStringLiteral("shop.example"));
    EXPECT_EQ(card.number->size(), 16);
    EXPECT_FALSE(card.closed);
    ASSERT_TRUE(card.billingAddress);
    EXPECT_EQ(card.billingAddress->zipCode, QStringLiteral("94105"));
    // The notice may come after the completion that run() waited for, so it gets a wait of its
    // own.
    ASSERT_TRUE(testing_support::waitFor([&] { return notices.count.load() > 0; }, std::chrono::seconds(60)));
    // The wait above ends at the first notice. A few more rounds of the event loop let a second
    // one, if it was queued, arrive before the count is compared with exactly 1.
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    EXPECT_EQ(notices.count.load(), 1);
    EXPECT_TRUE(notices.onMain.load());
    // The notice names its manager and carries the new card as the list gives it.
    EXPECT_EQ(notices.sender, manager.get());
    EXPECT_EQ(notices.card, (CWSafeCardInfo{card.cardID, card.lastFourDigits(), card.domain, card.balance, card.closed}));

    auto listed = run<ListOutcome>([&](auto done) { manager->requestListOfSafeCards(done); });
    ASSERT_EQ(std::get<0>(listed->values).size(), 1u);
    EXPECT_EQ(std::get<0>(listed->values)[0], notices.card);
    const CWSafeCardInfo brief = std::get<0>(listed->values).front();
    EXPECT_EQ(brief.cardID, card.cardID);
    EXPECT_EQ(brief.lastFourDigits, card.lastFourDigits());
    EXPECT_EQ(brief.balance, card.balance);
    EXPECT_FALSE(brief.closed);

    // The whole card is compared, not just its id: the details have to match what the creation
    // answered in every field that the comparison covers.
    auto shown = run<CardOutcome>([&](auto done) { manager->requestSafeCardDetails(*card.cardID, done); });
    EXPECT_EQ(std::get<0>(shown->values), card);

    // The stand-in books its fixture's transactions on every card of the domain, in this order.
    auto transactions = run<TransactionsOutcome>([&](auto done) { manager->requestSafeCardTransactions(*card.cardID, done); });
    EXPECT_FALSE(std::get<1>(transactions->values));
    // Merchant and amount are compared in order. The dates are only checked for being readable, so
    // the expected list does not depend on when the bookings are dated.
    std::vector<std::pair<QString, std::uint64_t>> booked;
    for (const CWTransaction& t : std::get<0>(transactions->values)) {
        EXPECT_TRUE(t.date.isValid());
        booked.emplace_back(t.merchant, t.amount);
    }
    const std::vector<std::pair<QString, std::uint64_t>> expected{
        {QStringLiteral("Shop Example"), 1250}, {QStringLiteral("Shop Example Shipping"), 499}, {QStringLiteral("Card verification"), 0}};
    EXPECT_EQ(booked, expected);

    auto deleted = run<RestOutcome>([&](auto done) { manager->deleteSafeCard(*card.cardID, done); });
    EXPECT_FALSE(std::get<1>(deleted->values));
    ASSERT_TRUE(std::get<0>(deleted->values));
    EXPECT_EQ(std::get<0>(deleted->values)->value("status", ""), "ok");
    auto afterDelete = run<ListOutcome>([&](auto done) { manager->requestListOfSafeCards(done); });
    // Deleting closes a card and does not take it off the list: the count stays at 1 and the
    // closed flag turns true. Code that shows the list has to look at the flag to tell a usable
    // card from a deleted one.
    ASSERT_EQ(std::get<0>(afterDelete->values).size(), 1u);
    EXPECT_TRUE(std::get<0>(afterDelete->values).front().closed);

    // An id the service does not know gives its 404 as the error, unlike the empty ids below,
    // which end without any error.
    auto unknown = run<CardOutcome>([&](auto done) { manager->requestSafeCardDetails(QStringLiteral("000000000000"), done); });
    EXPECT_FALSE(std::get<0>(unknown->values));
    EXPECT_EQ(std::get<1>(unknown->values), restError::httpStatus(404));

    // Without a card id: (none, none) at once.
    auto noDetails = std::make_shared<CardOutcome>();
    manager->requestSafeCardDetails(QString(), recorder(noDetails));
    auto noTransactions = std::make_shared<TransactionsOutcome>();
    manager->requestSafeCardTransactions(QString(), recorder(noTransactions));
    auto noDelete = restOutcome();
    manager->deleteSafeCard(QString(), recorder(noDelete));
    // Summed up right after the three calls, with no wait in between, so the completions must have
    // run before the calls returned.
    EXPECT_EQ(noDetails->calls + noTransactions->calls + noDelete->calls, 3);
    EXPECT_FALSE(std::get<0>(noDetails->values) || std::get<1>(noDetails->values));
    EXPECT_TRUE(std::get<0>(noTransactions->values).empty());
    EXPECT_FALSE(std::get<0>(noDelete->values) || std::get<1>(noDelete->values));

    // The extension's view answers from the same service.
    auto access = CWCardMaskingAccessObject::create(manager);
    ASSERT_TRUE(access);
    EXPECT_FALSE(CWCardMaskingAccessObject::create(nullptr));
    // The view's completion has a list and no error beside it, unlike the manager's own. The count
    // is 1 because the deleted card is still listed as closed.
    auto briefOutcome = std::make_shared<Outcome<std::vector<CWSafeCardInfo>>>();
    access->cardMaskingOperator()->requestListOfSafeCards(recorder(briefOutcome));
    awaitOnce(briefOutcome);
    EXPECT_EQ(std::get<0>(briefOutcome->values).size(), 1u);
}

// The first manager has a client without tokens, so its requests end with notSignedIn. The second
// is signed in and is turned down by the service itself. Keeping both in one test shows that the
// two causes stay apart in the error that is passed on.
TEST_F(CardMaskingManagerTest, FailuresArePassedOnWithAnEmptyListAndNoCreationNotice) {
    auto manager = CWCardMaskingManager::create(api.clientWithTokens(std::nullopt, std::nullopt));
    CreationNotices notices;
    auto listed = run<ListOutcome>([&](auto done) { manager->requestListOfSafeCards(done); });
    EXPECT_TRUE(std::get<0>(listed->values).empty());
    EXPECT_EQ(std::get<1>(listed->values), restError::notSignedIn());
    auto created = run<CardOutcome>([&](auto done) { manager->createSafeCard(QStringLiteral("shop.example"), 500, done); });
    EXPECT_FALSE(std::get<0>(created->values));
    EXPECT_EQ(std::get<1>(created->values), restError::notSignedIn());
    auto profile = run<Outcome<std::optional<platform::Error>>>([&](auto done) { manager->retrieveStripeID(done); });
    EXPECT_EQ(std::get<0>(profile->values), restError::notSignedIn());
    // A failed profile request leaves no customer id behind, not even an empty one.
    EXPECT_FALSE(manager->stripeID());

    // A signed-in user whose card request the stand-in refuses: the service's error, no card.
    auto signedIn = CWCardMaskingManager::create(api.signedInClient("refused@example.com"));
    auto refused = run<CardOutcome>([&](auto done) { signedIn->createSafeCard(QStringLiteral("not a host"), 500, done); });
    EXPECT_FALSE(std::get<0>(refused->values));
    EXPECT_EQ(std::get<1>(refused->values), restError::httpStatus(400));
    // There is no event to wait for when nothing should come. The rounds give a wrongly posted
    // notice the chance to be delivered before the count is compared with 0. The observer is
    // registered by name alone, so it covers both managers.
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    EXPECT_EQ(notices.count.load(), 0);
}

TEST(CardMaskingProfile, EveryProfileAnswerCompletesOnceAndOnlyAProfileObjectIsASuccess) {
    RecordingServer server;
    testing_support::ScopedApiBaseUrl api{QUrl(QString::fromLatin1(server.baseUrl()))};
    auto communication = signedInCommunication();
    // A status of 200 is not enough for a success. The middle three rows answer with 200 and still
    // have to fail, because the profile is missing, is a string instead of an object, or there is
    // no body at all.
    const struct {
        const char* name;
        Answer answer;
        bool succeeds;
    } cases[] = {
        {"a profile", {200, R"({"status":"ok","profile":{"stripe_customer_id":"cus_1"}})"}, true},
        {"no profile", {200, R"({"status":"ok"})"}, false},
        {"a profile that is no object", {200, R"({"profile":"cus_1"})"}, false},
        {"no body", {200, {}}, false},
        {"a server error", {500, R"({"status":"error"})"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.answerAll(c.answer);
        // A new manager for each row: the first row leaves "cus_1" behind, and with a shared
        // manager that id could still be there when the following rows expect none.
        auto manager = CWCardMaskingManager::create(communication);
        auto profile = run<Outcome<std::optional<platform::Error>>>([&](auto done) { manager->retrieveStripeID(done); });
        // The value is the optional error, so its negation is true when there is none. For the row
        // "no profile" an error is present, which gives false and matches succeeds.
        EXPECT_EQ(!std::get<0>(profile->values), c.succeeds);
        EXPECT_EQ(manager->stripeID(), c.succeeds ? std::optional(QStringLiteral("cus_1")) : std::nullopt);
    }
}

// A list answer that is not the whole list (no array, an entry that cannot be read) is an
// unreadable answer, for the cards and for a card's transactions: what could be read comes with
// the decoding failure, never as the whole list.
TEST(CardMaskingLists, AnAnswerThatIsNoWholeListIsUnreadable) {
    RecordingServer server;
    testing_support::ScopedApiBaseUrl api{QUrl(QString::fromLatin1(server.baseUrl()))};
    auto communication = signedInCommunication();
    auto manager = CWCardMaskingManager::create(communication);
    const QByteArray card = R"({"id":"c1","last_four":"4444","domain":"shop.example","available_balance":500,"is_closed":false})";
    const QByteArray transaction = R"({"merchant":"Shop","amount":"1.50","date":"2026-12-01T10:15:00.000Z","status":"settled"})";
    // Each body carries both a cards and a transactions part, so one answer serves both requests
    // and one pair of expectations holds for both. In the last row the first entry is complete and
    // the second lacks fields: read is 1 and whole is false, so one entry and the decoding error
    // are expected together.
    const struct {
        const char* name;
        QByteArray body;
        std::size_t read;  // entries handed out
        bool whole;
    } cases[] = {
        {"a whole list", R"({"status":"ok","cards":[)" + card + R"(],"transactions":[)" + transaction + "]}", 1, true},
        {"an empty list", R"({"status":"ok","cards":[],"transactions":[]})", 0, true},
        {"no list", R"({"status":"ok"})", 0, false},
        {"a list that is no array", R"({"status":"ok","cards":{},"transactions":"none"})", 0, false},
        {"an entry that cannot be read", R"({"status":"ok","cards":[)" + card + R"(,{"id":"c2"}],"transactions":[)" + transaction +
                                             R"(,{"merchant":"Shop"}]})",
         1, false},
    };
    // The expected error is built once, as every row that is not whole has to end with the same
    // one, whether the list is missing, has the wrong type or holds a bad entry.
    const platform::Error unreadable = engine::NetworkError(engine::ResponseError::decodingFailed()).toError();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.answerAll({200, c.body});
        auto cards = run<ListOutcome>([&](auto done) { manager->requestListOfSafeCards(done); });
        EXPECT_EQ(std::get<0>(cards->values).size(), c.read);
        EXPECT_EQ(std::get<1>(cards->values), c.whole ? std::nullopt : std::optional(unreadable));
        auto transactions = run<TransactionsOutcome>([&](auto done) { manager->requestSafeCardTransactions(QStringLiteral("c1"), done); });
        EXPECT_EQ(std::get<0>(transactions->values).size(), c.read);
        EXPECT_EQ(std::get<1>(transactions->values), c.whole ? std::nullopt : std::optional(unreadable));
    }
}

// The creation notice announces a card the service made as asked, and nothing else: an error
// answer that carries a card made no card that anyone may list yet.
TEST(CardMaskingNotice, OnlyACardAnsweredWithoutAnErrorIsAnnounced) {
    RecordingServer server;
    testing_support::ScopedApiBaseUrl api{QUrl(QString::fromLatin1(server.baseUrl()))};
    const QByteArray card = R"({"id":"111122223333","available_balance":500,"domain":"shop.example","is_closed":false,)"
                            R"("last_four":"4444","number":"4111111111114444","cvc":"123","expiry_month":"07","expiry_year":"2031",)"
                            R"("billing_address1":"1 Market Street","billing_city":"San Francisco","billing_region":"CA",)"
                            R"("billing_country":"US","billing_name":"Masked Card Holder","billing_code":"94105"})";
    // The first two rows carry the same card and differ in the status: 200 gives one notice, 500
    // gives none. The card in the answer is therefore not what decides, and the last row shows
    // that a 200 without a card does not announce anything either.
    const struct {
        const char* name;
        Answer answer;
        int notices;
    } rows[] = {
        {"a card", {200, R"({"status":"ok","card":)" + card + "}"}, 1},
        {"a card in an error answer", {500, R"({"status":"error","card":)" + card + "}"}, 0},
        {"an error", {500, R"({"status":"error"})"}, 0},
        {"no card", {200, R"({"status":"ok"})"}, 0},
    };
    auto communication = signedInCommunication();
    auto manager = CWCardMaskingManager::create(communication);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        server.answerAll(row.answer);
        // Made anew for each row, so the count starts at 0, and its destructor removes the
        // observer before the next row begins.
        CreationNotices notices;
        run<CardOutcome>([&](auto done) { manager->createSafeCard(QStringLiteral("shop.example"), 500, done); });
        // Only an expected notice can be waited for. In the rows with 0 the flush and the event
        // rounds below have to be enough to bring out a notice that should not exist, and in the
        // first row they would bring out a second one.
        if (row.notices > 0) {
            ASSERT_TRUE(testing_support::waitFor([&] { return notices.count.load() > 0; }));
        }
        ASSERT_TRUE(testing_support::flushMainQueue());
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
        EXPECT_EQ(notices.count.load(), row.notices);
    }
}

// Two changes made here while a read of the list from before both is still out: that read,
// answering last, takes neither back. A card closed here never shows open again and a card made
// here never leaves the list, whatever the order of the two changes.
TEST_F(CardMaskingManagerTest, TwoChangesDuringOneSlowListReadBothStay) {
    enum class Step { closeA, closeB, create };
    const struct {
        const char* name;
        std::vector<Step> steps;
    } sequences[] = {
        {"two deletions", {Step::closeA, Step::closeB}},
        {"a deletion, then a creation", {Step::closeA, Step::create}},
        {"a creation, then a deletion", {Step::create, Step::closeA}},
    };
    int user = 0;
    for (const auto& sequence : sequences) {
        SCOPED_TRACE(sequence.name);
        // The flag is shared with the transport's filter, which keeps its own reference to it. It
        // stays false while cards a and b are made and the first list is read, so those answers
        // pass. The filter matches GET requests for the list alone, so creations are not held.
        auto holdNextList = std::make_shared<std::atomic<bool>>(false);
        auto late = std::make_shared<testing_support::LateAnswerTransport>(
            platform::HttpTransport::shared(), [holdNextList](const platform::HttpRequest& request) {
                return holdNextList->load() && request.method == "GET" && request.url.path().endsWith(QStringLiteral("/cards"));
            });
        auto client = CWWebServiceCommunication::create(std::make_shared<CWPrivacyEndpointCommunication>(late),
                                                        std::make_shared<CWStripeEndpointCommunication>());
        // Each sequence gets its own user, changes1, changes2 and changes3, so that the cards of
        // one do not show up in the list of the next. Only the token provider is taken from the
        // signed-in client, because this client needs the delaying transport.
        client->setAccessTokenProvider(api.signedInClient("changes" + std::to_string(++user) + "@example.com")->accessTokenProvider());
        auto manager = CWCardMaskingManager::create(client);
        // A creation that fails yields an empty id instead of reading an optional that has no
        // value. Callers have to check for the empty string before they use it.
        const auto create = [&](const QString& domain) {
            auto made = run<CardOutcome>([&](auto done) { manager->createSafeCard(domain, 1500, done); });
            return std::get<0>(made->values).value_or(CWSafeCard{}).cardID.value_or(QString());
        };
        const QString a = create(QStringLiteral("a.example"));
        const QString b = create(QStringLiteral("b.example"));
        ASSERT_FALSE(a.isEmpty() || b.isEmpty());

        CardMaskingViewModel model;
        model.setAccessObject(CWCardMaskingAccessObject::create(manager));
        model.reloadCards();
        // Both cards must be in the model before the next read is held. The model then knows them
        // as open, and the steps below can look them up by id.
        ASSERT_TRUE(testing_support::waitFor([&] { return model.cards().size() == 2; }, std::chrono::seconds(60)));
        holdNextList->store(true);
        model.reloadCards();
        // Waiting here fixes the order the test is about: the service has already answered with a
        // and b open before the first change is made. Without the wait the read could see the
        // changes and would prove nothing.
        late->waitForHeldAnswer();  // the list as it was: a and b open

        // What each step made true must stay true at every change of the rows from then on.
        std::vector<std::pair<QString, bool>> musts;  // a card id, and whether it is closed (else listed)
        QStringList broken;
        // Runs inside the model's own signals, so a row that is wrong for a moment and put right
        // by a later list is still recorded. Checking the final state alone would miss it.
        const auto check = [&] {
            for (const auto& [id, closed] : musts) {
                const auto card = model.card(id);
                if (!card) broken << id + " left the list";
                else if (closed && !card->closed) broken << id + " shows open again";
            }
        };
        // These two signals have the same signature and so fit in one list. dataChanged has
        // another one and needs its own connection.
        for (auto signal : {&QAbstractItemModel::rowsInserted, &QAbstractItemModel::rowsRemoved}) QObject::connect(&model.cardRows(), signal, check);
        QObject::connect(&model.cardRows(), &QAbstractItemModel::dataChanged, check);
        for (Step step : sequence.steps) {
            if (step == Step::create) {
                const QString c = create(QStringLiteral("c.example"));
                ASSERT_FALSE(c.isEmpty());
                // The card has to show while the older list is still held back. Its rule is added
                // only after that, because before this point a missing row would be correct.
                ASSERT_TRUE(testing_support::waitFor([&] { return model.card(c).has_value(); }, std::chrono::seconds(60)));
                musts.emplace_back(c, false);
            } else {
                const QString id = step == Step::closeA ? a : b;
                // deleteCard takes no id and works on the card that is open, so openCard has to
                // come first.
                ASSERT_TRUE(model.openCard(*model.card(id)));
                model.deleteCard();
                // The end of isDeleting says that the deletion is over, not that it worked. The
                // rule added next, checked at once by check(), is what demands that the card now
                // shows as closed.
                ASSERT_TRUE(testing_support::waitFor([&] { return !model.isDeleting(); }, std::chrono::seconds(60)));
                musts.emplace_back(id, true);
            }
            // Also checked directly, since a change that emitted no row signal would otherwise go
            // unnoticed.
            check();
        }
        late->deliverHeld();
        // Delivered means that the transport has handed the old list over. The flush after it lets
        // work that this queued on the main thread run before the rows are judged.
        late->waitUntilDelivered();
        ASSERT_TRUE(testing_support::flushMainQueue());
        // Then the read asked for after the changes answers with the service's list as it is.
        const std::size_t cards = 2 + std::count(sequence.steps.begin(), sequence.steps.end(), Step::create);
        ASSERT_TRUE(testing_support::waitFor(
            [&] {
                return model.cards().size() == cards && std::all_of(musts.begin(), musts.end(), [&](const auto& must) {
                           return model.card(must.first) && (!must.second || model.card(must.first)->closed);
                       });
            },
            std::chrono::seconds(60)));
        EXPECT_TRUE(broken.isEmpty()) << "a change made here was taken back by the older list: " << broken.join(QStringLiteral("; ")).toStdString();
    }
}

// A creation the service answers with an error that still carries a card made no card the
// service lists: the cards' model does not list it once a list has been read without it.
TEST(CardMaskingList, ACardFromACreationAnsweredWithAnErrorIsNotListedOnceTheListLacksIt) {
    RecordingServer server;
    testing_support::ScopedApiBaseUrl api{QUrl(QString::fromLatin1(server.baseUrl()))};
    const QByteArray card = R"({"id":"111122223333","available_balance":500,"domain":"shop.example","is_closed":false,)"
                            R"("last_four":"4444","number":"4111111111114444","cvc":"123","expiry_month":"07","expiry_year":"2031",)"
                            R"("billing_address1":"1 Market Street","billing_city":"San Francisco","billing_region":"CA",)"
                            R"("billing_country":"US","billing_name":"Masked Card Holder","billing_code":"94105"})";
    // A POST gets status 500 with a card in the body, and every other request gets an empty list.
    // The service thus hands out a card that it never lists itself.
    server.setResponder([card](const RecordedRequest& request) {
        if (request.method == "POST") return Answer{500, R"({"status":"error","card":)" + card + "}"};
        return Answer{200, R"({"status":"ok","cards":[]})"};
    });
    auto communication = signedInCommunication();
    auto manager = CWCardMaskingManager::create(communication);

    CardMaskingViewModel model;
    int changes = 0;
    QObject::connect(&model, &CardMaskingViewModel::cardsChanged, [&] { ++changes; });
    model.setAccessObject(CWCardMaskingAccessObject::create(manager));
    // A first, empty list is loaded before the creation, so the model is past its initial state
    // and the later reload is a second read.
    model.reloadCards();
    ASSERT_TRUE(testing_support::waitFor([&] { return model.cardsLoaded(); }, std::chrono::seconds(60)));

    auto created = run<CardOutcome>([&](auto done) { manager->createSafeCard(QStringLiteral("shop.example"), 500, done); });
    // Card and error come together here. A caller that looks only at the card would take this
    // creation for a success.
    ASSERT_TRUE(std::get<0>(created->values));
    EXPECT_EQ(std::get<1>(created->values), restError::httpStatus(500));
    ASSERT_TRUE(testing_support::flushMainQueue());

    // The list is read again (as the pane does each time it shows): the card is not in it.
    const int seen = changes;
    model.reloadCards();
    ASSERT_TRUE(testing_support::waitFor([&] { return changes > seen; }, std::chrono::seconds(60)));
    ASSERT_TRUE(testing_support::flushMainQueue());
    // A failed read could leave the list empty as well. This makes sure that the emptiness comes
    // from an answer that was read.
    EXPECT_FALSE(model.cardsFailed());
    EXPECT_TRUE(model.cards().empty());
    EXPECT_EQ(model.cardRows().rowCount(), 0);
}

TEST_F(CardMaskingManagerTest, KeepsOnlyASummaryOfTheFundingCardInTheUsersCardDatabase) {
    QTemporaryDir folder;
    auto databases = CWWebDomainDataController::create(QStringLiteral("cards@example.com"), folder.path());
    databases->loadDatabases();
    auto manager = CWCardMaskingManager::create(api.clientWithTokens(std::nullopt, std::nullopt));
    manager->setDataController(databases);
    std::vector<std::optional<CWSourceCardInformation>> reported;
    // The observer appends each new value. The size of exactly 1 expected after the registration
    // shows that observing does not report the starting value and that one registration reports
    // once.
    auto observation = manager->defaultSourceCard().observe([&](const auto&, const auto& now) { reported.push_back(now); });

    auto funding = CWFundingSource::make(QStringLiteral("4242424242424242"), 7, 2031, QStringLiteral("123"), QStringLiteral("Ann Smith"),
                                         QStringLiteral("1 Main St"));
    ASSERT_TRUE(funding);
    auto registered = std::make_shared<SuccessOutcome>();
    manager->registerSourceCard(*funding, recorder(registered));
    ASSERT_EQ(registered->calls, 1);
    EXPECT_TRUE(std::get<0>(registered->values));
    EXPECT_FALSE(std::get<1>(registered->values));

    const auto stored = databases->sourceCardInformation();
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->lastFourDigits, QStringLiteral("4242"));
    EXPECT_EQ(stored->expiryMonth, 7);
    EXPECT_EQ(stored->expiryYear, 2031);
    // No country was given to make() for this card, and the summary says US. The second card below
    // names DE and must keep it.
    EXPECT_EQ(stored->country, QStringLiteral("US"));
    EXPECT_EQ(stored->brand.value_or(QString()), QString());  // the database keeps an empty text as none
    ASSERT_TRUE(stored->cardID);
    // A random (version 4, RFC 4122 variant) UUID in upper case.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}$"))
                    .match(*stored->cardID)
                    .hasMatch())
        << stored->cardID->toStdString();
    // One generated id serves as both the card's id and the customer id in the summary.
    EXPECT_EQ(stored->stripeCustomerID, stored->cardID);
    ASSERT_EQ(reported.size(), 1u);
    ASSERT_TRUE(reported.back());
    // The reported value holds an empty brand text, while the stored one may hold none. This is
    // why the reported and the stored summary are compared field by field and not as a whole.
    EXPECT_EQ(reported.back()->brand, QString());
    EXPECT_EQ(reported.back()->cardID, stored->cardID);
    EXPECT_EQ(reported.back()->lastFourDigits, stored->lastFourDigits);

    // A second card replaces the first; a new manager of the next sign-in finds it.
    auto second = CWFundingSource::make(QStringLiteral("5555555555554444"), 1, 2032, QStringLiteral("456"), {}, {}, {}, {}, {}, {},
                                        QStringLiteral("DE"));
    // A null completion is allowed, and the card is registered all the same.
    manager->registerSourceCard(*second, nullptr);
    auto nextManager = CWCardMaskingManager::create(api.clientWithTokens(std::nullopt, std::nullopt));
    // A controller of its own on the same folder and user stands for the next start: what this
    // manager finds can only come from the files. The default card is none until reloadData reads
    // it, and no separate loadDatabases call is needed before that.
    nextManager->setDataController(CWWebDomainDataController::create(QStringLiteral("cards@example.com"), folder.path()));
    EXPECT_FALSE(nextManager->defaultSourceCard().get());
    nextManager->reloadData();
    ASSERT_TRUE(nextManager->defaultSourceCard().get());
    EXPECT_EQ(nextManager->defaultSourceCard().get()->lastFourDigits, QStringLiteral("4444"));
    EXPECT_EQ(nextManager->defaultSourceCard().get()->country, QStringLiteral("DE"));
    EXPECT_NE(nextManager->defaultSourceCard().get()->cardID, stored->cardID);

    auto removed = std::make_shared<SuccessOutcome>();
    manager->deleteSourceCard(recorder(removed));
    EXPECT_TRUE(std::get<0>(removed->values));
    EXPECT_FALSE(manager->defaultSourceCard().get());
    EXPECT_FALSE(databases->sourceCardInformation());
    auto read = std::make_shared<Outcome<std::optional<CWSourceCardInformation>, std::optional<platform::Error>>>();
    // nextManager still shows the second card from its reload, although the other manager has
    // removed it. Asking for the default card reads the database again, completes at once without
    // a card, and clears the stale value too.
    nextManager->requestDefaultSourceCardInfo(recorder(read));
    EXPECT_EQ(read->calls, 1);
    EXPECT_FALSE(std::get<0>(read->values));
    EXPECT_FALSE(nextManager->defaultSourceCard().get());
}

// A funding card that cannot be stored is reported as not registered, and the card before stays
// stored and shown: a success here would be a card gone after the next start.
TEST_F(CardMaskingManagerTest, AFundingCardThatCannotBeStoredIsNotRegistered) {
    ASSERT_NO_FATAL_FAILURE(registerFundingCard());
    auto& databases = databases_;
    auto& manager = manager_;
    const auto before = stored_;
    // Set up after the first card is in, or the trigger would refuse that one as well.
    ASSERT_NO_FATAL_FAILURE(refuseCardTableWrites("INSERT"));
    auto second = CWFundingSource::make(QStringLiteral("5555555555554444"), 1, 2032, QStringLiteral("456"), {}, {});
    ASSERT_TRUE(second);
    auto refused = std::make_shared<SuccessOutcome>();
    manager->registerSourceCard(*second, recorder(refused));
    ASSERT_EQ(refused->calls, 1);
    EXPECT_FALSE(std::get<0>(refused->values));
    // The whole summary must be unchanged: if replacing a card clears the old row first, that
    // removal must not survive the refused insert.
    EXPECT_EQ(databases->sourceCardInformation(), before);
    ASSERT_TRUE(manager->defaultSourceCard().get());
    EXPECT_EQ(manager->defaultSourceCard().get()->cardID, before->cardID);

    // Without a user database nothing can be stored either.
    auto unbound = CWCardMaskingManager::create(api.clientWithTokens(std::nullopt, std::nullopt));
    auto nowhere = std::make_shared<SuccessOutcome>();
    // The same card was accepted by the fixture's manager, so the missing database is the only
    // difference that can make this registration fail.
    unbound->registerSourceCard(*fundingCard_, recorder(nowhere));
    EXPECT_FALSE(std::get<0>(nowhere->values));
    EXPECT_FALSE(unbound->defaultSourceCard().get());
}

// A removal of the funding card that cannot be written is reported as failed, and the card stays
// stored and shown: a success here would be a card back after the next start.
TEST_F(CardMaskingManagerTest, AFundingCardWhoseRemovalCannotBeWrittenStays) {
    ASSERT_NO_FATAL_FAILURE(registerFundingCard());
    auto& databases = databases_;
    auto& manager = manager_;
    const auto before = stored_;
    // The refusal works because a card is stored: on an empty table the DELETE would touch no row,
    // the trigger would not fire, and the removal would not fail.
    ASSERT_NO_FATAL_FAILURE(refuseCardTableWrites("DELETE"));
    auto refused = std::make_shared<SuccessOutcome>();
    manager->deleteSourceCard(recorder(refused));
    ASSERT_EQ(refused->calls, 1);
    EXPECT_FALSE(std::get<0>(refused->values));
    EXPECT_EQ(databases->sourceCardInformation(), before);
    // The shown card has to outlast the failed removal. A manager that cleared it before writing
    // would show none here while the database still holds one.
    ASSERT_TRUE(manager->defaultSourceCard().get());
    EXPECT_EQ(manager->defaultSourceCard().get()->cardID, before->cardID);

    // Without a user database nothing is removed either.
    auto unbound = CWCardMaskingManager::create(api.clientWithTokens(std::nullopt, std::nullopt));
    auto nowhere = std::make_shared<SuccessOutcome>();
    unbound->deleteSourceCard(recorder(nowhere));
    // The completion must be called even though there is no database to work on. Checking the
    // count first keeps a default value of false from passing as an answer.
    ASSERT_EQ(nowhere->calls, 1);
    EXPECT_FALSE(std::get<0>(nowhere->values));
}

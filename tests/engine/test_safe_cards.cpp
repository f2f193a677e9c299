// The card-masking client, the removed-cards archive and the safe-cards wallet over a scripted
// transport: requests on the wire, how cards and transactions decode (required and lenient
// fields, "card" before "cards"), what the archive reads from a damaged value, and the wallet's
// intake (cards without their data or removed earlier stay out, a second fetch merges by id),
// closing, removal and the fetch that completes once also when detail requests fail.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <atomic>
#include <set>

#include "engine/safe_cards/safe_cards_wallet.h"
#include "platform/core/deployment.h"
#include "platform/defaults/user_defaults.h"
#include "platform/http/scripted_transport.h"
#include "tests/engine/support/rest_client_testing.h"
#include "tests/support/await_result.h"
#include "tests/support/qt_wait.h"
#include "tests/support/temp_dir.h"

using namespace engine;
using nlohmann::json;
using testing_support::awaitResult;

namespace {

using rest_client_testing::Result;

// Builds a card with the number, CVC and expiry that the wallet needs before it lists a card, open
// and with a balance of 500. The id goes into the JSON unescaped, and extra is spliced in just
// before the closing brace, so it has to begin with a comma to keep the object valid.
std::string cardJSON(const std::string& id, const std::string& extra = "") {
    return R"({"id":")" + id + R"(","available_balance":500,"domain":"shop.example","is_closed":false,"number":"4111","cvc":"123","expiry_month":"01","expiry_year":"2030")" +
           extra + "}";
}

// Each test gets a client built on the scripted transport that it inherits, so no request leaves
// the process. The wallet tests build their own wallet from the same provider and transport.
class SafeCardsTest : public rest_client_testing::ScriptedClientTest {
protected:
    // The archive lives in the process-wide user defaults, so an id left by an earlier test would
    // keep a card with the same id out of the wallet here. Clearing the key gives each test an
    // empty archive.
    void SetUp() override {
        ScriptedClientTest::SetUp();
        platform::UserDefaults::standard().remove(QString::fromLatin1(SafeCardsArchive::kKey));
    }
    void TearDown() override {
        platform::UserDefaults::standard().remove(QString::fromLatin1(SafeCardsArchive::kKey));
        ScriptedClientTest::TearDown();
    }
    // Runs one wallet operation to its end and returns the flag that its completion received. It
    // also checks that the completion ran exactly once, so a caller needs no check of its own for
    // that.
    bool await(const std::function<void(SafeCardsWallet::Completion)>& start) {
        // Spins the main loop: the fetch completes on the main queue.
        auto calls = std::make_shared<std::atomic<int>>(0);
        // Both values are shared with the completion instead of living on this stack frame,
        // because a completion that arrives after the wait has timed out would otherwise write to
        // a dead frame.
        auto result = std::make_shared<std::atomic<bool>>(false);
        start([calls, result](bool ok) {
            *result = ok;
            // Counted after the result is stored: the waiting thread treats a count above zero as
            // the sign that the result can be read.
            ++*calls;
        });
        EXPECT_TRUE(testing_support::waitFor([&] { return calls->load() > 0; }, std::chrono::seconds(120)));
        // Lets the remaining network work finish before the count is checked, which gives a stray
        // second completion time to show up.
        transport->networkQueue()->drain(std::chrono::seconds(60));
        EXPECT_EQ(calls->load(), 1);
        return result->load();
    }
    // Keeps the order of the list, so comparing the returned ids checks the order of the cards as
    // well as which ones are there.
    std::vector<std::string> ids(const std::vector<std::shared_ptr<SafeCardInfo>>& cards) {
        std::vector<std::string> result;
        for (const auto& card : cards) result.push_back(card->cardId());
        return result;
    }

    // Has to stay declared above client, which is initialised from it: members are initialised in
    // the order of their declaration. The host given here is the one in the expected request URLs.
    std::shared_ptr<NetworkConfigurationProvider> provider =
        std::make_shared<IdentityNetworkConfigurationProvider>(std::make_shared<rest_client_testing::BothTokens>(), "api.example.com");
    CardMaskingNetworkManager client{provider, transport};
};

}  // namespace

TEST_F(SafeCardsTest, RequestsOnTheWire) {
    // One answer for each of the six calls below. The same body does not suit them all, but their
    // results are ignored, since the test looks only at the requests that were recorded.
    for (int i = 0; i < 6; ++i) transport->enqueueResponse(200, R"({"status":"ok","transactions":[]})");
    run<platform::Status<NetworkError>>([&](auto done) { client.verifyRequest("shop.example", done); });
    run<Result<Card>>([&](auto done) { client.createMaskedCard("shop.example", 2500, done); });
    run<Result<std::vector<Card>>>([&](auto done) { client.listAvailableCards(done); });
    // The slash belongs to the id and must reach the server as %2F; sent raw, it would split the
    // id into two path segments.
    run<Result<Card>>([&](auto done) { client.fetchCardDetails("a/b", done); });
    run<platform::Status<NetworkError>>([&](auto done) { client.closeMaskedCard("7", done); });
    // A raw question mark would end the path and start a query, so "7?x" has to go out as "7%3Fx"
    // with /transactions still behind it.
    run<Result<std::vector<Transaction>>>([&](auto done) { client.retrieveTransactions("7?x", done); });
    const rest_client_testing::WireRequest expected[] = {
        {"POST", "https://api.example.com/api/v1/cardmask/verify-request", json{{"domain", "shop.example"}}},
        {"POST", "https://api.example.com/api/v1/cardmask/cards", json{{"domain", "shop.example"}, {"amount", 2500}}},
        {"GET", "https://api.example.com/api/v1/cardmask/cards", std::nullopt},
        {"GET", "https://api.example.com/api/v1/cardmask/cards/a%2Fb", std::nullopt},
        {"DELETE", "https://api.example.com/api/v1/cardmask/cards/7", std::nullopt},
        {"GET", "https://api.example.com/api/v1/cardmask/cards/7%3Fx/transactions", std::nullopt},
    };
    rest_client_testing::expectRequests(transport->requests(), expected, [](const platform::HttpRequest& request, const auto&) {
        EXPECT_EQ(request.header("X-User-Identity").value_or("<none>"), "identity-token");
    });
}

// Feeds each body to both the list call and the detail call, because they read the same answer by
// different rules. With only a status, the list call fails to decode while the detail call reports
// an invalid response; with a card but no list, the list call fails while the detail call
// succeeds.
TEST_F(SafeCardsTest, CardAnswers) {
    const std::string full = cardJSON("c1");
    // The rows pin these rules: a decodable "card" is used even by the list call when "cards" is
    // there too; a broken one is passed over for "cards", of which the detail call takes the
    // first; and "status" must be present, but its word is not judged, so "failed" still yields
    // the card.
    const struct {
        const char* name;
        std::string body;
        // The expected ids in order, compared only when listError is empty.
        std::vector<std::string> listed;
        std::optional<ResponseError> listError;
        std::optional<std::string> detail;  // else the error below
        // Read only when detail is empty, so a row without a detail id has to set it.
        std::optional<ResponseError> detailError;
    } cases[] = {
        {"only status", R"({"status":"ok"})", {}, ResponseError::decodingFailed(), {}, ResponseError::invalidResponse()},
        {"an empty list", R"({"status":"ok","cards":[]})", {}, {}, {}, ResponseError::invalidResponse()},
        {"card wins over cards", R"({"status":"ok","card":)" + full + R"(,"cards":[)" + cardJSON("c2") + "]}", {"c1"}, {}, "c1", {}},
        {"bad card falls back to cards", R"({"status":"ok","card":{"domain":"x"},"cards":[)" + cardJSON("c2") + "," + cardJSON("c3") + "]}",
         {"c2", "c3"}, {}, "c2", {}},
        // A list that lost a card is no list: nobody may take it for all the cards there are.
        {"one bad element fails the answer", R"({"status":"ok","cards":[)" + full + R"(,{"id":"c4","available_balance":1,"is_closed":false}]})",
         {}, ResponseError::decodingFailed(), {}, ResponseError::decodingFailed()},
        {"negative balance", R"({"status":"ok","cards":[{"id":"c5","available_balance":-1,"domain":"d","is_closed":false}]})", {},
         ResponseError::decodingFailed(), {}, ResponseError::decodingFailed()},
        {"fractional balance", R"({"status":"ok","cards":[{"id":"c5","available_balance":1.5,"domain":"d","is_closed":false}]})", {},
         ResponseError::decodingFailed(), {}, ResponseError::decodingFailed()},
        {"is_closed as a number", R"({"status":"ok","cards":[{"id":"c5","available_balance":1,"domain":"d","is_closed":0}]})", {},
         ResponseError::decodingFailed(), {}, ResponseError::decodingFailed()},
        {"no status", R"({"card":)" + full + "}", {}, ResponseError::decodingFailed(), {}, ResponseError::decodingFailed()},
        {"failure word still succeeds", R"({"status":"failed","message":"x","card":)" + full + R"(,"cards":[)" + full + "]}", {"c1"}, {},
         "c1", {}},
        {"a card but no list", R"({"status":"ok","card":)" + full + "}", {}, ResponseError::decodingFailed(), "c1", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Queued twice because a scripted answer serves one request, and the list call and the
        // detail call each send one.
        transport->enqueueResponse(200, QByteArray::fromStdString(c.body));
        transport->enqueueResponse(200, QByteArray::fromStdString(c.body));
        auto listed = run<Result<std::vector<Card>>>([&](auto done) { client.listAvailableCards(done); });
        if (c.listError) {
            // An ASSERT leaves the whole test, not just this row, so the rows after a failing one
            // do not run; the trace above names the row that stopped it.
            ASSERT_FALSE(listed);
            EXPECT_EQ(listed.error(), NetworkError(*c.listError));
        } else {
            ASSERT_TRUE(listed);
            std::vector<std::string> got;
            for (const auto& card : *listed) got.push_back(card.id);
            EXPECT_EQ(got, c.listed);
        }
        // The id asked for is "c1" in every row and is not matched against the answer: in the
        // fallback row the call asks for c1 and succeeds with c2.
        auto detail = run<Result<Card>>([&](auto done) { client.fetchCardDetails("c1", done); });
        if (c.detail) {
            ASSERT_TRUE(detail);
            EXPECT_EQ(detail->id, *c.detail);
        } else {
            ASSERT_FALSE(detail);
            EXPECT_EQ(detail.error(), NetworkError(*c.detailError));
        }
    }

    // Lenient fields read as absent.
    transport->enqueueResponse(200, R"({"status":"ok","card":{"id":"c6","available_balance":0,"domain":"d","is_closed":true,"cvc":123,"number":null,"last_four":"4242"}})");
    // A CVC sent as a number and a null card number do not fail the card, unlike a wrong type in
    // is_closed or the balance. They come out as empty optionals, and the rest of the card is
    // still read.
    auto lenient = run<Result<Card>>([&](auto done) { client.fetchCardDetails("c6", done); });
    ASSERT_TRUE(lenient);
    EXPECT_FALSE(lenient->cvc);
    EXPECT_FALSE(lenient->number);
    EXPECT_EQ(lenient->lastFourDigits, "4242");
    EXPECT_TRUE(lenient->isClosed);

    // Answers are used up in the order they were queued: the detail request below gets the 404 and
    // the close request gets the 204.
    transport->enqueueResponse(404, R"({"status":"error"})");
    transport->enqueueResponse(204, "");
    auto missing = run<Result<Card>>([&](auto done) { client.fetchCardDetails("c7", done); });
    ASSERT_FALSE(missing);
    // The status code decides before the body does: the body has a status but no card, yet the
    // error names 404 and not a decoding problem.
    EXPECT_EQ(missing.error(), NetworkError(ResponseError::badStatusCode(404)));
    auto closed = run<platform::Status<NetworkError>>([&](auto done) { client.closeMaskedCard("c7", done); });
    ASSERT_FALSE(closed);
    // Closing needs a body to read, so even a 2xx answer counts as a failure when it is empty.
    EXPECT_EQ(closed.error(), NetworkError(ResponseError::invalidData()));
}

// An empty list is a valid result and differs from a missing one. The second answer holds one good
// transaction and one without an amount, the third has no "transactions" at all, and both fail to
// decode; the good transaction is not returned alone.
TEST_F(SafeCardsTest, TransactionAnswers) {
    transport->enqueueResponse(200, R"({"status":"ok","transactions":[]})");
    transport->enqueueResponse(200, R"({"status":"ok","transactions":[{"merchant":"m","date":"d","status":"s","amount":"1.00"},{"merchant":"m","date":"d","status":"s"}]})");
    transport->enqueueResponse(200, R"({"status":"ok"})");
    auto empty = run<Result<std::vector<Transaction>>>([&](auto done) { client.retrieveTransactions("c", done); });
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
    // The two passes consume the second and third queued answers in turn.
    for (int i = 0; i < 2; ++i) {
        auto bad = run<Result<std::vector<Transaction>>>([&](auto done) { client.retrieveTransactions("c", done); });
        ASSERT_FALSE(bad);
        EXPECT_EQ(bad.error(), NetworkError(ResponseError::decodingFailed()));
    }
}

TEST_F(SafeCardsTest, ArchiveReadsDamagedValuesAsEmptyAndKeepsIdsAcrossInstances) {
    auto& defaults = platform::UserDefaults::standard();
    const QString key = QString::fromLatin1(SafeCardsArchive::kKey);
    // In order: valid JSON stored as a string instead of bytes, an object instead of an array, an
    // array with one element that is not a string, and bytes that are not JSON. The third shows
    // that a single bad element discards the whole array, since "a" is in it and still must not be
    // found.
    for (const QVariant& damaged : {QVariant(QStringLiteral("[\"a\"]")), QVariant(QByteArray(R"({"a":1})")), QVariant(QByteArray(R"(["a",1])")),
                                    QVariant(QByteArray("not json"))}) {
        ASSERT_TRUE(defaults.setValue(key, damaged));
        EXPECT_FALSE(SafeCardsArchive().hasArchived("a"));
    }
    SafeCardsArchive archive;
    // The last damaged value is still stored at this point, so this also shows that archiving over
    // an unreadable value starts a new list instead of failing.
    archive.archive("Card-1");
    archive.archive("Card-1");
    EXPECT_TRUE(archive.hasArchived("Card-1"));
    // Ids are compared with their case, so two ids that differ only in case are two cards.
    EXPECT_FALSE(archive.hasArchived("card-1"));
    // Pins the stored form: a JSON array as bytes, in the order of archiving. Archiving an id
    // twice stores it twice, which does no harm to the lookup.
    EXPECT_EQ(defaults.dataForKey(key), QByteArray(R"(["Card-1","Card-1"])"));
    // A new instance finds the id, so the state is in the user defaults and not in the object that
    // archived it.
    EXPECT_TRUE(SafeCardsArchive().hasArchived("Card-1"));
}

TEST_F(SafeCardsTest, WalletFetchMergesAndSkipsCardsItCannotShow) {
    // The list names four cards; c2's details lack the CVC, c3's request fails, c4 was removed.
    SafeCardsArchive().archive("c4");
    // Answers by path instead of from a queue, so the test does not depend on the order in which
    // the detail requests arrive, and the same responder serves both fetches.
    transport->setResponder([](const platform::HttpRequest& request) {
        const QString path = request.url.path();
        auto answer = [&](int status, const std::string& body) {
            platform::HttpResponse response;
            response.statusCode = status;
            response.body = QByteArray::fromStdString(body);
            response.url = request.url;
            return platform::HttpResult::fromResponse(response);
        };
        if (path.endsWith(QLatin1String("/cards"))) {
            // The entries carry no number, CVC or expiry, so what the wallet lists has to come
            // from the detail answers.
            return answer(200, R"({"status":"ok","cards":[{"id":"c1","available_balance":0,"domain":"d","is_closed":false},{"id":"c2","available_balance":0,"domain":"d","is_closed":false},{"id":"c3","available_balance":0,"domain":"d","is_closed":false},{"id":"c4","available_balance":0,"domain":"d","is_closed":false}]})");
        }
        if (path.endsWith(QLatin1String("/c1"))) return answer(200, R"({"status":"ok","card":)" + cardJSON("c1") + "}");
        if (path.endsWith(QLatin1String("/c2"))) return answer(200, R"({"status":"ok","card":{"id":"c2","available_balance":0,"domain":"d","is_closed":false,"number":"4","expiry_month":"1","expiry_year":"2"}})");
        // These details are complete, so only the archived id can keep c4 out of the wallet.
        if (path.endsWith(QLatin1String("/c4"))) return answer(200, R"({"status":"ok","card":)" + cardJSON("c4") + "}");
        // The request for c3 ends up here.
        return answer(500, R"({"status":"error"})");
    });
    auto wallet = SafeCardsWallet::create(provider, transport);
    // The fetch reports success although the details of c3 failed: the flag follows the list
    // request, not each card.
    EXPECT_TRUE(await([&](auto done) { wallet->fetchCards(done); }));
    EXPECT_EQ(ids(wallet->safeCards()), std::vector<std::string>{"c1"});
    // A second fetch replaces c1 in place instead of adding it again.
    const auto first = wallet->safeCards().front();
    EXPECT_TRUE(await([&](auto done) { wallet->fetchCards(done); }));
    ASSERT_EQ(wallet->safeCards().size(), 1u);
    // first still holds the old object, so its address cannot have been reused, and a different
    // pointer proves that the entry is a new SafeCardInfo. Code that keeps a card across a fetch
    // may therefore hold one that is no longer listed.
    EXPECT_NE(wallet->safeCards().front(), first);
    EXPECT_EQ(ids(wallet->cardsWithFunds()), std::vector<std::string>{"c1"});

    // A failing list completes with false.
    transport->setResponder([](const platform::HttpRequest&) { return platform::HttpResult::fromError(platform::HttpError::Code::connectionRefused, QStringLiteral("refused")); });
    EXPECT_FALSE(await([&](auto done) { wallet->fetchCards(done); }));
}

TEST_F(SafeCardsTest, WalletCloseRemoveAndTransactions) {
    auto wallet = SafeCardsWallet::create(provider, transport);
    transport->enqueueResponse(200, QByteArray::fromStdString(R"({"status":"ok","card":)" + cardJSON("c1") + "}"));
    // One answer is enough: the card in it has its number, CVC and expiry, so it is listed without
    // a request for its details.
    ASSERT_TRUE(await([&](auto done) { wallet->createSafeCard("shop.example", 500, done); }));
    auto card = wallet->safeCards().at(0);

    // Closing a copy sends the request and changes nothing listed.
    auto copy = std::make_shared<SafeCardInfo>(card->cardId(), card->domain(), card->balanceInCents(), card->card());
    transport->enqueueResponse(200, R"({"status":"ok"})");
    // The copy has the same id and data as the listed card but is another object. The wallet goes
    // by the object here, so the completion reports success while the list stays as it was.
    EXPECT_TRUE(await([&](auto done) { wallet->closeSafeCard(copy, done); }));
    EXPECT_EQ(wallet->safeCards().at(0), card);

    transport->enqueueResponse(200, R"({"status":"ok"})");
    EXPECT_TRUE(await([&](auto done) { wallet->closeSafeCard(card, done); }));
    EXPECT_TRUE(wallet->cardsWithFunds().empty());
    ASSERT_EQ(wallet->closedCards().size(), 1u);
    auto closed = wallet->closedCards().at(0);
    // Closing puts a new object in the list instead of changing the old one, so card is stale from
    // here on and later calls have to use closed. The card data, such as the number, is carried
    // over.
    EXPECT_NE(closed, card);
    EXPECT_EQ(closed->card().number, "4111");

    // An empty optional means that the transactions have not been fetched; after the fetch below
    // it holds an empty vector, meaning that there are none. The wallet stores them on the object
    // passed in.
    EXPECT_FALSE(closed->transactions());
    transport->enqueueResponse(200, R"({"status":"ok","transactions":[]})");
    EXPECT_TRUE(await([&](auto done) { wallet->fetchCardTransactions(closed, done); }));
    ASSERT_TRUE(closed->transactions());
    EXPECT_TRUE(closed->transactions()->empty());
    transport->enqueueResponse(500, R"({"status":"error"})");
    EXPECT_FALSE(await([&](auto done) { wallet->fetchCardTransactions(closed, done); }));
    // A failed fetch leaves the transactions of the earlier one in place instead of resetting them
    // to not fetched.
    EXPECT_TRUE(closed->transactions());

    wallet->removeSafeCard(copy);
    // Removing an object that is not listed must not archive its id either; otherwise the real
    // card would stay out of later fetches.
    EXPECT_FALSE(SafeCardsArchive().hasArchived("c1"));
    wallet->removeSafeCard(closed);
    EXPECT_TRUE(wallet->safeCards().empty());
    EXPECT_TRUE(SafeCardsArchive().hasArchived("c1"));
    // A removed card stays out when it is made again.
    transport->enqueueResponse(200, QByteArray::fromStdString(R"({"status":"ok","card":)" + cardJSON("c1") + "}"));
    // The completion still reports success, because the request itself worked. A caller cannot
    // conclude from true that the card is now in the list.
    EXPECT_TRUE(await([&](auto done) { wallet->createSafeCard("shop.example", 500, done); }));
    EXPECT_TRUE(wallet->safeCards().empty());

    transport->enqueueResponse(400, R"({"status":"error"})");
    EXPECT_FALSE(await([&](auto done) { wallet->verifyRequestFor("refused.example", done); }));
}

// Removals while a fetch answers the details of the same cards: a card removed once never comes
// back, whether its details landed just before, during or after its removal. (The gap this
// guards, between taking a card out and archiving its id, is a few instructions wide: the test
// shows the whole path stays sound under concurrent answers rather than hitting that gap.)
TEST_F(SafeCardsTest, ARemovedCardStaysOutWhileAFetchAnswers) {
    // Ids run from c0 to c199. Many cards stretch the second fetch, so that removals and detail
    // answers have time to overlap.
    constexpr int kCards = 200;
    std::string list = R"({"status":"ok","cards":[)";
    for (int i = 0; i < kCards; ++i)
        list += std::string(i ? "," : "") + R"({"id":"c)" + std::to_string(i) + R"(","available_balance":0,"domain":"d","is_closed":false})";
    list += "]}";
    // The list is captured by value because the responder runs for as long as the transport uses
    // it. It changes no state, so each round gets the same answers.
    transport->setResponder([list](const platform::HttpRequest& request) {
        const std::string path = request.url.path().toStdString();
        platform::HttpResponse response;
        response.statusCode = 200;
        response.url = request.url;
        if (path.ends_with("/cards")) {
            response.body = QByteArray::fromStdString(list);
        } else {
            // Takes what follows the last slash, so a path ending in "/cards/c17" is answered with
            // card c17 and each detail answer matches its request.
            const std::string id = path.substr(path.rfind('/') + 1);
            response.body = QByteArray::fromStdString(R"({"status":"ok","card":)" + cardJSON(id) + "}");
        }
        return platform::HttpResult::fromResponse(response);
    });
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        // Without this, the ids archived in one round would keep the cards out in the next, and
        // the check for 200 listed cards would fail.
        platform::UserDefaults::standard().remove(QString::fromLatin1(SafeCardsArchive::kKey));
        auto wallet = SafeCardsWallet::create(provider, transport);
        ASSERT_TRUE(await([&](auto done) { wallet->fetchCards(done); }));
        ASSERT_EQ(wallet->safeCards().size(), std::size_t{kCards});

        // The second fetch's details arrive on the network thread while this thread removes
        // every listed card, until the fetch is over and nothing is listed. A card listed after
        // its id was archived came back.
        auto calls = std::make_shared<std::atomic<int>>(0);
        // Started without await, because the removals below have to run while this fetch is still
        // under way.
        wallet->fetchCards([calls](bool) { ++*calls; });
        std::set<std::string> cameBack;
        ASSERT_TRUE(testing_support::waitFor(
            [&] {
                // The archive was emptied at the start of the round, so an id found in it was
                // archived by a removal in an earlier pass. If c17 was removed in one pass and is
                // listed in the next, it has come back.
                const SafeCardsArchive archived;  // read before the list
                // Removing inside this loop relies on safeCards() handing out a separate list;
                // iterating over the live one while it shrinks would be invalid.
                for (const auto& card : wallet->safeCards()) {
                    if (archived.hasArchived(card->cardId())) cameBack.insert(card->cardId());
                    // The fetch may replace an object after the list was read. Like the copy in
                    // the test above, the old object is then not the listed one, so removing it
                    // may change nothing, and a later pass picks up its replacement.
                    wallet->removeSafeCard(card);
                }
                // Neither condition is enough alone: the list can be empty for a moment between
                // two answers, and the completion can run while cards are still listed.
                return calls->load() > 0 && wallet->safeCards().empty();
            },
            std::chrono::seconds(60)));
        transport->networkQueue()->drain(std::chrono::seconds(10));
        EXPECT_TRUE(cameBack.empty()) << cameBack.size() << " removed cards came back";
        // Checked again after the drain, in case a late answer listed a card once the loop had
        // stopped.
        EXPECT_TRUE(wallet->safeCards().empty());
    }
}


// The wallet's change report: every change of the list (a card joins, is closed or removed)
// reaches an observer on the queue it named; operations that leave the list as it was report
// nothing.
TEST_F(SafeCardsTest, WalletReportsEachChangeOfItsListOnTheObserversQueue) {
    // Counts reports and notes where they ran. The fields are atomic because a report on the wrong
    // queue could come from another thread while the test reads them.
    struct Observer final : SafeCardsWalletObserver {
        std::atomic<int> reports{0};
        std::atomic<bool> onMain{true};
        void safeCardsWalletDidChangeSafeCards() override {
            // Once false, it stays false, so one report off the main thread is enough to fail the
            // check at the end. It is set before the count goes up, so a test that sees the count
            // also sees this result.
            onMain = onMain && platform::isMainThread();
            ++reports;
        }
    };
    auto observer = std::make_shared<Observer>();
    auto wallet = SafeCardsWallet::create(provider, transport);
    wallet->addObserver(observer, platform::DispatchQueue::main());
    // Takes the total since the start of the test, not the number of new reports.
    const auto reportsReach = [&](int count) {
        // Waits for at least count, so that one report too many ends the wait at once and fails
        // the comparison below instead of running into the timeout.
        EXPECT_TRUE(testing_support::waitFor([&] { return observer->reports.load() >= count; }, std::chrono::seconds(120)));
        // Delivers what is still pending on the main loop, so that a surplus report is counted
        // before the exact comparison.
        QCoreApplication::processEvents();
        EXPECT_EQ(observer->reports.load(), count);
    };

    transport->enqueueResponse(200, QByteArray::fromStdString(R"({"status":"ok","card":)" + cardJSON("c1") + "}"));
    ASSERT_TRUE(await([&](auto done) { wallet->createSafeCard("shop.example", 500, done); }));
    reportsReach(1);
    auto card = wallet->safeCards().at(0);

    auto copy = std::make_shared<SafeCardInfo>(card->cardId(), card->domain(), card->balanceInCents(), card->card());
    transport->enqueueResponse(200, R"({"status":"ok"})");
    EXPECT_TRUE(await([&](auto done) { wallet->closeSafeCard(copy, done); }));
    wallet->removeSafeCard(copy);
    transport->enqueueResponse(200, R"({"status":"ok"})");
    EXPECT_TRUE(await([&](auto done) { wallet->closeSafeCard(card, done); }));
    // The total goes from 1 to 2 through the closing of the listed card alone. Had closing or
    // removing the copy been reported as well, it would be 3 or 4.
    reportsReach(2);

    // Read from the list again, because closing replaced the object and removing card would do
    // nothing.
    wallet->removeSafeCard(wallet->safeCards().at(0));
    reportsReach(3);
    transport->enqueueResponse(200, QByteArray::fromStdString(R"({"status":"ok","card":)" + cardJSON("c1") + "}"));
    EXPECT_TRUE(await([&](auto done) { wallet->createSafeCard("shop.example", 500, done); }));
    // The removed c1 is kept out, so the list did not change and nothing is reported. The wait
    // returns at once here, and the exact comparison does the checking.
    reportsReach(3);
    EXPECT_TRUE(observer->onMain.load());

    wallet->removeObserver(observer.get());
    transport->enqueueResponse(200, QByteArray::fromStdString(R"({"status":"ok","card":)" + cardJSON("c2") + "}"));
    // c2 was not removed before and its data is complete, so it would join the list and be
    // reported; the total stays at 3 only because the observer is gone.
    EXPECT_TRUE(await([&](auto done) { wallet->createSafeCard("shop.example", 500, done); }));
    reportsReach(3);
}

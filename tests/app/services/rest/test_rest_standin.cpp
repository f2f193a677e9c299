// The REST client against the running stand-in, with accounts signed up and in at the stand-in's
// user pool: the e-mail masking operator's whole round, the profile's payment customer and its
// ephemeral key, masked cards and the breach scanner (which need the identity token), the
// payment provider's token, customer and source routes, and refusals of tokens the pool never
// issued and of another customer's key.
#include <gtest/gtest.h>


#include "app/services/rest/email_masking_operator.h"
#include "platform/core/deployment.h"
#include "tests/app/services/rest/rest_test_support.h"
#include "tests/app/support/signed_in_api.h"

using namespace app;
using namespace rest_testing;

namespace {

constexpr char kPaymentKey[] = "pk_test_rest_standin";

using EmailListOutcome = Outcome<std::optional<std::vector<CWEmailData>>, std::optional<platform::Error>>;
using EmailOutcome = Outcome<std::optional<CWEmailData>, std::optional<platform::Error>>;
using ErrorOutcome = Outcome<std::optional<platform::Error>>;

class RestStandinTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(api.isRunning()) << api.standin.errorString().toStdString(); }

    // The operation receives only the completion and captures its client, so one helper serves the
    // facade, the masking operator and clients of several users.
    static std::shared_ptr<RestOutcome> call(const std::function<void(CWRestCompletion)>& operation) {
        auto outcome = restOutcome();
        operation(recorder(outcome));
        awaitOnce(outcome);
        return outcome;
    }
    // For calls that must succeed. The error's text is read only when the expectation fails, thus
    // only when there is an error. An absent dictionary becomes a JSON null, so no empty optional
    // is opened.
    static nlohmann::json dictionary(const std::shared_ptr<RestOutcome>& outcome) {
        EXPECT_FALSE(std::get<1>(outcome->values)) << std::get<1>(outcome->values)->text;
        return std::get<0>(outcome->values).value_or(nlohmann::json());
    }

    ScopedPaymentKey paymentKey{kPaymentKey};  // before the deployment values are read again for the stand-in's address
    api_testing::SignedInApi api{{"--payment-key", kPaymentKey}};
};

// The steps build on each other: the id from the first registration is used for masking, updating
// and deleting, so their order cannot be changed.
TEST_F(RestStandinTest, EmailMaskingOperatorRegistersMasksListsAndDeletes) {
    auto facade = api.signedInClient("owner@example.com");
    ASSERT_TRUE(facade);
    auto masking = CWEmailMaskingOperator::create(facade);

    auto empty = std::make_shared<EmailListOutcome>();
    masking->retrieveEmailsList(recorder(empty));
    awaitOnce(empty);
    EXPECT_FALSE(std::get<0>(empty->values));  // none registered: nothing, not an empty list
    EXPECT_FALSE(std::get<1>(empty->values));

    auto created = std::make_shared<EmailOutcome>();
    masking->createEmail(QStringLiteral("owner+shop@example.com"), recorder(created));
    awaitOnce(created);
    ASSERT_TRUE(std::get<0>(created->values));
    // Copied out of the outcome because its id and address are needed up to the end of the test.
    const CWEmailData registered = *std::get<0>(created->values);
    EXPECT_EQ(registered.email(), "owner+shop@example.com");

    auto again = std::make_shared<EmailOutcome>();
    // The same address a second time is a conflict, and the list read next must still hold the one
    // entry from before.
    masking->createEmail(QStringLiteral("owner+shop@example.com"), recorder(again));
    awaitOnce(again);
    EXPECT_FALSE(std::get<0>(again->values));
    EXPECT_EQ(std::get<1>(again->values), restError::httpStatus(409));

    auto list = std::make_shared<EmailListOutcome>();
    masking->retrieveEmailsList(recorder(list));
    awaitOnce(list);
    ASSERT_TRUE(std::get<0>(list->values));
    EXPECT_EQ(*std::get<0>(list->values), std::vector<CWEmailData>{registered});

    // A masked address is created for a registered one, which is named by its id and not by its
    // text.
    auto maskedOutcome = std::make_shared<EmailOutcome>();
    masking->createMaskedEmail(registered.emailID(), recorder(maskedOutcome));
    awaitOnce(maskedOutcome);
    ASSERT_TRUE(std::get<0>(maskedOutcome->values));
    const CWEmailData masked = *std::get<0>(maskedOutcome->values);
    EXPECT_TRUE(masked.email().endsWith(QStringLiteral("@masked.example.net"))) << masked.email().toStdString();

    // The operator hands these answers on as plain dictionaries, hence call() here and the typed
    // outcomes elsewhere.
    auto maskedList = call([&](auto c) { masking->retrieveMaskedEmailsList(registered.emailID(), c); });
    EXPECT_EQ(dictionary(maskedList)["emails"].size(), 1u);
    auto one = call([&](auto c) { masking->retrieveMaskedEmail(masked.emailID(), c); });
    // The name appears twice on purpose: the outer one is the record, the inner one its address.
    EXPECT_EQ(dictionary(one)["masked_email"]["masked_email"], masked.email().toStdString());

    auto removed = std::make_shared<ErrorOutcome>();
    masking->deleteMaskedEmail(masked.emailID(), recorder(removed));
    awaitOnce(removed);
    EXPECT_FALSE(std::get<0>(removed->values));
    // Repeating the deletion must give 404, which proves that the first one really removed the
    // entry.
    auto gone = std::make_shared<ErrorOutcome>();
    masking->deleteMaskedEmail(masked.emailID(), recorder(gone));
    awaitOnce(gone);
    EXPECT_EQ(std::get<0>(gone->values), restError::httpStatus(404));

    // The id outlives a change of address: the deletion that follows still uses the id from the
    // registration.
    auto updated = call([&](auto c) { masking->updateEmail(registered.emailID(), QStringLiteral("owner@example.org"), c); });
    EXPECT_EQ(dictionary(updated)["email"]["email"], "owner@example.org");
    auto dropped = std::make_shared<ErrorOutcome>();
    masking->deleteEmail(registered.emailID(), recorder(dropped));
    awaitOnce(dropped);
    EXPECT_FALSE(std::get<0>(dropped->values));
    auto read = call([&](auto c) { masking->retrieveEmail(registered.emailID(), c); });
    EXPECT_EQ(std::get<1>(read->values), restError::httpStatus(404));
}

// The client is signed up for this test alone, so the list can be expected to hold just the card
// made here.
TEST_F(RestStandinTest, CardsAndTheBreachScannerNeedTheIdentityToken) {
    auto facade = api.signedInClient("cards@example.com");
    ASSERT_TRUE(facade);
    auto created = call([&](auto c) { facade->createMaskedCard(QStringLiteral("shop.example"), 5000, c); });
    // value() gives an empty string when there is no id. The test must stop then, because the
    // client refuses an empty id and each later step would fail for that reason.
    const std::string cardId = dictionary(created)["card"].value("id", "");
    ASSERT_FALSE(cardId.empty());
    const QString id = QString::fromStdString(cardId);
    EXPECT_EQ(dictionary(call([&](auto c) { facade->listMaskedCards(c); }))["cards"].size(), 1u);
    EXPECT_EQ(dictionary(call([&](auto c) { facade->retrieveMaskedCardInfo(id, c); }))["card"]["id"], cardId);
    EXPECT_TRUE(dictionary(call([&](auto c) { facade->retrieveMaskedCardTransactions(id, c); }))["transactions"].is_array());
    // The result is thrown away; dictionary() is called for its check that no error came.
    dictionary(call([&](auto c) { facade->deleteMaskedCard(id, c); }));
    // Deleting a card closes it and does not remove it: the same id can still be read, now with
    // is_closed set, unlike a deleted e-mail address, which gives 404.
    EXPECT_EQ(dictionary(call([&](auto c) { facade->retrieveMaskedCardInfo(id, c); }))["card"]["is_closed"], true);

    // Only the absence of an error matters here; what the scanner found is left open.
    auto breaches = call([&](auto c) { facade->retrieveBreaches(QStringLiteral("cards@example.com"), c); });
    EXPECT_FALSE(std::get<1>(breaches->values));

    // A signed-in user whose requests lack the identity token: the scanner refuses.
    auto withoutIdentity = api.signedInClient("nameless@example.com", false);
    ASSERT_TRUE(withoutIdentity);
    // This user's access token comes from a real sign-in, so the 401 can only be due to the
    // missing identity token.
    auto refused = call([&](auto c) { withoutIdentity->retrieveBreaches(QStringLiteral("nameless@example.com"), c); });
    EXPECT_EQ(std::get<1>(refused->values), restError::httpStatus(401));
}

TEST_F(RestStandinTest, TokensThePoolNeverIssuedAreRefused) {
    // No sign-in takes place: the client is given made-up tokens, which it cannot judge and sends
    // as they are. The refusal has to come from the server.
    auto forged = api.clientWithTokens(QStringLiteral("forged-token"), QStringLiteral("forged-identity"));
    auto outcome = call([&](auto c) { forged->requestUserProfile(c); });
    EXPECT_EQ(std::get<1>(outcome->values), restError::httpStatus(401));
    // The server's body arrives together with the status error, so the caller can still read it.
    EXPECT_EQ(std::get<0>(outcome->values).value_or(nlohmann::json())["status"], "error");
}

TEST_F(RestStandinTest, ProfileCustomerEphemeralKeyAndTheProvidersCardRoutes) {
    auto facade = api.signedInClient("payer@example.com");
    ASSERT_TRUE(facade);
    // Each answer supplies the next call: the profile names the customer, the ephemeral key gives
    // the secret for that customer, and the token made from the card is then attached to it.
    const nlohmann::json profile = dictionary(call([&](auto c) { facade->requestUserProfile(c); }));
    const std::string customer = profile["profile"].value("stripe_customer_id", "");
    ASSERT_FALSE(customer.empty()) << profile.dump();

    const nlohmann::json key = dictionary(call([&](auto c) { facade->requestEphemeralKey(c); }))["key"];
    const std::string secret = key.value("secret", "");
    ASSERT_FALSE(secret.empty()) << key.dump();
    // The key is bound to one customer, which must be the one from the profile.
    EXPECT_EQ(key["associated_objects"][0]["id"], customer);

    const nlohmann::json card = {{"number", "4242424242424242"}, {"exp_month", 11}, {"exp_year", 2031}, {"cvc", "314"}};
    const nlohmann::json token = dictionary(call([&](auto c) { facade->createToken(card, c); }));
    const std::string tokenId = token.value("id", "");
    ASSERT_FALSE(tokenId.empty()) << token.dump();
    EXPECT_EQ(token["card"]["last4"], "4242");

    const QString customerId = QString::fromStdString(customer);
    const QString secretText = QString::fromStdString(secret);
    // The token's id is sent as the source, but the customer's default_source becomes the id of
    // the card inside the token, so the two ids must not be mixed up.
    const nlohmann::json attached =
        dictionary(call([&](auto c) { facade->updateCustomer(customerId, nlohmann::json{{"source", tokenId}}, secretText, c); }));
    EXPECT_EQ(attached["default_source"], token["card"]["id"]);
    const nlohmann::json read = dictionary(call([&](auto c) { facade->getCustomerInfo(customerId, secretText, c); }));
    ASSERT_EQ(read["sources"]["data"].size(), 1u);
    EXPECT_EQ(read["sources"]["data"][0]["exp_month"], 11);

    const nlohmann::json removed =
        dictionary(call([&](auto c) { facade->removeSourceCard(QString::fromStdString(tokenId), customerId, secretText, c); }));
    EXPECT_EQ(removed["deleted"], true);
    // Read again from the server, since the answer to the removal says nothing about the
    // customer's default.
    EXPECT_TRUE(dictionary(call([&](auto c) { facade->getCustomerInfo(customerId, secretText, c); }))["default_source"].is_null());

    // Another user's key opens no door to this customer.
    auto other = api.signedInClient("other@example.com");
    ASSERT_TRUE(other);
    // This key is genuine but belongs to another customer. That is why the answer is 403, a known
    // key without the right, and not the 401 given for an unknown key.
    const std::string otherSecret = dictionary(call([&](auto c) { other->requestEphemeralKey(c); }))["key"].value("secret", "");
    auto refused = call([&](auto c) { other->getCustomerInfo(customerId, QString::fromStdString(otherSecret), c); });
    EXPECT_EQ(std::get<1>(refused->values), restError::httpStatus(403));
    EXPECT_EQ(std::get<0>(refused->values).value_or(nlohmann::json())["error"]["type"], "invalid_request_error");
}

TEST_F(RestStandinTest, TheProviderRefusesWrongKeysAndMalformedCards) {
    // The access token is never used, because createToken authenticates with the publishable key.
    auto facade = api.clientWithTokens(QStringLiteral("unused"), std::nullopt);
    const nlohmann::json good = {{"number", "5555555555554444"}, {"exp_month", 1}, {"exp_year", 2030}, {"cvc", "123"}};
    struct Case {
        const char* name;
        const char* key;  // the publishable key the client is deployed with
        nlohmann::json card;
        int status;
        const char* type;
    };
    // The statuses tell the causes apart: 401 for the key, 402 for a card that is complete but not
    // acceptable, 400 for a missing field. Month 13 is thus a card error, while a card without cvc
    // is an invalid request. Status 0 marks the accepted row.
    const Case cases[] = {
        {"accepted", kPaymentKey, good, 0, nullptr},
        {"another key", "pk_test_someone_else", good, 401, "invalid_request_error"},
        {"short number", kPaymentKey, {{"number", "4242"}, {"exp_month", 1}, {"exp_year", 2030}, {"cvc", "123"}}, 402, "card_error"},
        {"month 13", kPaymentKey, {{"number", "4242424242424242"}, {"exp_month", 13}, {"exp_year", 2030}, {"cvc", "123"}}, 402, "card_error"},
        {"no cvc", kPaymentKey, {{"number", "4242424242424242"}, {"exp_month", 1}, {"exp_year", 2030}}, 400, "invalid_request_error"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        // Set and reloaded for each row, so the row after "another key" gets the right key back.
        // The facade is created once before the loop and must therefore read the key at each call.
        qputenv("QUILLON_PAYMENT_PUBLISHABLE_KEY", row.key);
        platform::DeploymentSettings::reload();
        auto outcome = call([&](auto c) { facade->createToken(row.card, c); });
        const nlohmann::json answer = std::get<0>(outcome->values).value_or(nlohmann::json());
        if (!row.status) {
            EXPECT_FALSE(std::get<1>(outcome->values));
            EXPECT_EQ(answer["card"]["brand"], "MasterCard");
        } else {
            EXPECT_EQ(std::get<1>(outcome->values), restError::httpStatus(row.status));
            EXPECT_EQ(answer["error"]["type"], row.type);
        }
    }
}

}  // namespace

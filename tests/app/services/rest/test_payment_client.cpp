// The payment-provider client against a loopback server: its URL under the provider's "/v1",
// its three headers (and never the identity token), the provider's form encoding, and the
// precondition refusals, which send nothing and complete later on the main thread; the
// publishable key is a deployment value with the production key as its default.
#include <gtest/gtest.h>

#include "app/services/rest/endpoint_configuration.h"
#include "app/services/rest/web_service_communication.h"
#include "platform/core/deployment.h"
#include "tests/app/services/rest/rest_test_support.h"
#include "tests/support/api_base_url.h"
#include "tests/support/recording_server.h"

using namespace app;
using namespace rest_testing;

namespace {

// Expected as the bearer of the token request only; the customer and source requests must carry
// the ephemeral secret handed to them, so a mixed-up credential shows.
constexpr char kTestKey[] = "pk_test_payment_key";

class PaymentClientTest : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running, so no case talks to a server that got
    // no port.
    void SetUp() override {
        ASSERT_NE(server.port(), 0);
        facade = CWWebServiceCommunication::create(std::make_shared<CWPrivacyEndpointCommunication>(),
                                                   std::make_shared<CWStripeEndpointCommunication>());
        // The payment calls fetch no tokens: an identity token here must never be sent.
        facade->setAccessTokenProvider(tokens);
    }

    // Blocks until the completion has been recorded, so callers can read outcome->values straight
    // away.
    std::shared_ptr<RestOutcome> run(const std::function<void(CWWebServiceCommunication&, CWRestCompletion)>& operation) {
        auto outcome = restOutcome();
        operation(*facade, recorder(outcome));
        awaitOnce(outcome);
        return outcome;
    }

    // Declaration order matters: api takes its URL from server.baseUrl() while it is being
    // constructed. Destruction runs the other way round, so the facade goes first and the server
    // last.
    RecordingServer server;
    ScopedPaymentKey key{kTestKey};  // before the stand-in URL's reload reads the settings
    testing_support::ScopedApiBaseUrl api{QUrl(QString::fromLatin1(server.baseUrl()))};
    std::shared_ptr<CWAccessTokenProviderProtocol> tokens = std::make_shared<FixedTokens>(QStringLiteral("access"), QStringLiteral("identity"));
    std::shared_ptr<CWWebServiceCommunication> facade;
};

TEST_F(PaymentClientTest, RequestsCarryTheProviderHeadersAndFormBodies) {
    // The bearer is a column because the credential differs: createToken uses the deployed
    // publishable key, the other operations the secret passed as an argument.
    struct Case {
        const char* name;
        std::function<void(CWWebServiceCommunication&, CWRestCompletion)> operation;
        const char* method;
        const char* target;
        const char* bearer;
        const char* body;  // "" for none
    };
    // The spaces and the ampersand force escaping: "A&B" must become A%26B, or the provider would
    // read a second field named B. nlohmann::json keeps its keys sorted, which is why card[cvc]
    // leads the expected body although number is written first here.
    const nlohmann::json card = {{"number", "4242 4242 4242 4242"}, {"exp_month", 12}, {"exp_year", 2031}, {"cvc", "123"}, {"name", "A&B"}};
    // The token lambda captures card by reference, so card has to outlive this table. The removal
    // row uses "tok/1" to show that a slash inside an id becomes %2F and adds no path segment.
    const Case cases[] = {
        {"token", [&](auto& f, auto c) { f.createToken(card, c); }, "POST", "/payment-provider/v1/tokens", kTestKey,
         "card[cvc]=123&card[exp_month]=12&card[exp_year]=2031&card[name]=A%26B&card[number]=4242%204242%204242%204242"},
        {"customer read", [](auto& f, auto c) { f.getCustomerInfo(QStringLiteral("cus_1"), QStringLiteral("ek_secret"), c); }, "POST",
         "/payment-provider/v1/customers/cus_1", "ek_secret", ""},
        {"customer update",
         [](auto& f, auto c) { f.updateCustomer(QStringLiteral("cus_1"), nlohmann::json{{"source", "tok_1"}}, QStringLiteral("ek_secret"), c); },
         "POST", "/payment-provider/v1/customers/cus_1", "ek_secret", "source=tok_1"},
        {"source removal", [](auto& f, auto c) { f.removeSourceCard(QStringLiteral("tok/1"), QStringLiteral("cus_1"), QStringLiteral("ek_secret"), c); },
         "DELETE", "/payment-provider/v1/customers/cus_1/sources/tok%2F1", "ek_secret", ""},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        // Forgets the previous row's request, so that the count of one below belongs to this row.
        server.clear();
        auto outcome = run(row.operation);
        EXPECT_FALSE(std::get<1>(outcome->values));
        // A local copy, because the reference taken below points into it.
        const auto requests = server.requests();
        ASSERT_EQ(requests.size(), 1u);
        const RecordedRequest& request = requests.front();
        EXPECT_EQ(request.method, row.method);
        EXPECT_EQ(request.target, row.target);
        EXPECT_EQ(request.header("Authorization"), QByteArray("Bearer ") + row.bearer);
        EXPECT_EQ(request.header("Stripe-Version"), QByteArray("2018-02-28"));
        EXPECT_EQ(request.header("X-Stripe-User-Agent"), QByteArray("Corvane"));
        EXPECT_FALSE(request.header("X-User-Identity"));
        EXPECT_EQ(request.body, QByteArray(row.body));
        // The content type goes with the body, not with the method: "customer read" is a POST
        // without a body and must not announce one.
        EXPECT_EQ(request.header("Content-Type"),
                  *row.body ? std::optional<QByteArray>("application/x-www-form-urlencoded") : std::nullopt);
    }
}

TEST_F(PaymentClientTest, FailedPreconditionsSendNothingAndCompleteAfterTheCallReturned) {
    // No expected value per row: whichever argument is missing, the refusal must look the same.
    struct Case {
        const char* name;
        std::function<void(CWWebServiceCommunication&, CWRestCompletion)> operation;
    };
    // std::nullopt is an absent secret, QString() one that is present but empty; both must be
    // refused.
    const Case cases[] = {
        {"customer without id", [](auto& f, auto c) { f.getCustomerInfo(QString(), QStringLiteral("ek"), c); }},
        {"customer without secret", [](auto& f, auto c) { f.getCustomerInfo(QStringLiteral("cus_1"), std::nullopt, c); }},
        {"customer with an empty secret", [](auto& f, auto c) { f.updateCustomer(QStringLiteral("cus_1"), nlohmann::json::object(), QString(), c); }},
        {"removal without token", [](auto& f, auto c) { f.removeSourceCard(QString(), QStringLiteral("cus_1"), QStringLiteral("ek"), c); }},
        {"removal without customer", [](auto& f, auto c) { f.removeSourceCard(QStringLiteral("tok_1"), QString(), QStringLiteral("ek"), c); }},
        {"removal without secret", [](auto& f, auto c) { f.removeSourceCard(QStringLiteral("tok_1"), QStringLiteral("cus_1"), std::nullopt, c); }},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        // run() would not do here, since it waits before it returns: the check that nothing has
        // completed yet must stand between the call and awaitOnce.
        auto outcome = restOutcome();
        row.operation(*facade, recorder(outcome));
        EXPECT_EQ(outcome->calls, 0) << "called before the call returned";
        awaitOnce(outcome);
        // This refusal delivers an empty object beside the error, not an absent dictionary.
        EXPECT_EQ(std::get<0>(outcome->values), nlohmann::json::object());
        EXPECT_EQ(std::get<1>(outcome->values), restError::preconditionFailed());
        EXPECT_TRUE(std::get<1>(outcome->values)->text.empty());
    }
    // The server is not cleared in this test, so one check after the loop covers all rows.
    EXPECT_TRUE(server.requests().empty());

    // A facade without a payment client refuses the same way.
    auto withoutPayments = CWWebServiceCommunication::create(std::make_shared<CWPrivacyEndpointCommunication>(), nullptr);
    // The null second argument leaves out the payment client; the call must still complete, and
    // again only after it has returned.
    auto outcome = restOutcome();
    withoutPayments->createToken(nlohmann::json::object(), recorder(outcome));
    EXPECT_EQ(outcome->calls, 0);
    awaitOnce(outcome);
    EXPECT_EQ(std::get<1>(outcome->values), restError::preconditionFailed());
    // The first client is required: without it create gives no facade at all, while a missing
    // payment client only makes payment calls fail.
    EXPECT_FALSE(CWWebServiceCommunication::create(nullptr, std::make_shared<CWStripeEndpointCommunication>()));
}

TEST(PaymentConfiguration, KeyAndHostAreDeploymentValuesWithProductionDefaults) {
    // Naming a file that does not exist keeps a deployment file on the machine from replacing the
    // defaults. The reload is needed because the settings are not read afresh on a mere change of
    // the environment.
    qputenv("QUILLON_DEPLOYMENT_FILE", "/nonexistent/deployment.json");
    platform::DeploymentSettings::reload();
    EXPECT_EQ(CWEndpointConfiguration::stripeAPIKey(), "pk_hnmy_Ap6fEp5TgQa7Cn8Yz0Ff6Gk6");
    EXPECT_EQ(CWEndpointConfiguration::stripeURL(), "https://api.stripe.com/v1");
    EXPECT_EQ(CWEndpointConfiguration::endpointURL(), "https://api.quillon.app");
    {
        ScopedPaymentKey key{kTestKey};
        testing_support::ScopedApiBaseUrl standin(QUrl(QStringLiteral("http://127.0.0.1:4000/")));
        EXPECT_EQ(CWEndpointConfiguration::stripeAPIKey(), kTestKey);
        EXPECT_EQ(CWEndpointConfiguration::stripeURL(), "http://127.0.0.1:4000/payment-provider/v1");
        EXPECT_EQ(CWEndpointConfiguration::endpointURL(), "http://127.0.0.1:4000");
    }
    // Unset before the reload, or the settings would be read once more with the path above and
    // stay so for later tests in this process.
    qunsetenv("QUILLON_DEPLOYMENT_FILE");
    platform::DeploymentSettings::reload();
}

}  // namespace

#pragma once
// The application's REST client against the stand-in services, for a user signed up and in at the
// stand-in's user pool. Make it on the main thread.

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonObject>
#include <QStringList>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/services/rest/web_service_communication.h"
#include "engine/auth/user_pool.h"
#include "platform/keychain/keychain.h"
#include "tests/app/services/rest/rest_test_support.h"
#include "tests/support/api_base_url.h"
#include "tests/support/await_result.h"
#include "tests/support/standin_process.h"
#include "tests/support/temp_dir.h"

namespace api_testing {

class SignedInApi {
public:
    static constexpr char kPoolId[] = "eu-west-1_ApiTest";
    static constexpr char kClientId[] = "api-client";
    static constexpr char kClientSecret[] = "api-secret";
    static constexpr char kPassword[] = "a long enough password";

    // extraStandinArgs: more options for the stand-in (such as "--payment-key").
    explicit SignedInApi(const QStringList& extraStandinArgs = {})
        : standin(QStringList{"--pool-id", kPoolId, "--client-id", kClientId, "--client-secret", kClientSecret} + extraStandinArgs) {}

    bool isRunning() const { return standin.isRunning(); }

    // Signs the address up and in; a client with that user's tokens (without the identity token
    // unless withIdentity), nullptr with a test failure.
    std::shared_ptr<app::CWWebServiceCommunication> signedInClient(const std::string& user, bool withIdentity = true) {
        engine::UserPool pool({standin.url(QStringLiteral("/")).toString().toStdString(), "eu-west-1", kPoolId, kClientId, kClientSecret},
                              {nullptr, std::make_shared<platform::InMemoryKeychain>(), nullptr});
        using testing_support::awaitResult;
        auto signedUp = awaitResult<platform::Expected<engine::UserPoolSignUpResult, engine::UserPoolError>>(
            [&](auto done) { pool.signUp(user, kPassword, user, done); });
        EXPECT_TRUE(signedUp && *signedUp);
        const QJsonArray mail = standin.outbox(QString::fromStdString(user));
        const std::string code = mail.isEmpty() ? "" : mail.last().toObject()["code"].toString().toStdString();
        auto confirmed = awaitResult<platform::Status<engine::UserPoolError>>([&](auto done) { pool.confirmSignUp(user, code, done); });
        EXPECT_TRUE(confirmed && *confirmed);
        auto session = awaitResult<platform::Expected<engine::UserPoolSession, engine::UserPoolError>>(
            [&](auto done) { pool.getSession(user, kPassword, done); });
        if (!session || !*session) {
            ADD_FAILURE() << "sign-in failed";
            return nullptr;
        }
        return clientWithTokens(QString::fromStdString((*session)->accessToken),
                                withIdentity ? std::optional(QString::fromStdString((*session)->idToken)) : std::nullopt);
    }

    // A client whose requests carry these tokens (none: nobody signed in).
    std::shared_ptr<app::CWWebServiceCommunication> clientWithTokens(std::optional<QString> access, std::optional<QString> identity) {
        auto client = app::CWWebServiceCommunication::create(std::make_shared<app::CWPrivacyEndpointCommunication>(),
                                                             std::make_shared<app::CWStripeEndpointCommunication>());
        auto tokens = std::make_shared<rest_testing::FixedTokens>(std::move(access), std::move(identity));
        providers.push_back(tokens);  // the client holds it weakly
        client->setAccessTokenProvider(tokens);
        return client;
    }

    testing_support::ScopedXdgHome home;
    testing_support::StandinProcess standin;
    testing_support::ScopedApiBaseUrl api{standin.baseUrl()};
    std::vector<std::shared_ptr<app::CWAccessTokenProviderProtocol>> providers;
};

}  // namespace api_testing

#pragma once

#include "app/services/rest/endpoint_communication.h"

namespace app {

// The card-payment provider's API: URL CWEndpointConfiguration::stripeURL() with the API path
// appended as path segments, and on every request the headers "X-Stripe-User-Agent",
// "Stripe-Version" and "Authorization: Bearer <token>" (the publishable key, or an ephemeral
// key's secret); an identity token never becomes a header. A payload goes as the provider's
// form encoding ("application/x-www-form-urlencoded", nested members as "card[number]"); an
// empty payload sends no body.
// Every completion runs once on the main queue, as CWEndpointCommunication::performRequest says.
class CWStripeEndpointCommunication final : public CWEndpointCommunication {
public:
    using CWEndpointCommunication::CWEndpointCommunication;

    static QString stripeUserAgentDetails();  // "Corvane"

    // POST "tokens" with {"card": cardInformation}, authorised by the publishable key.
    void createToken(const nlohmann::json& cardInformation, CWRestCompletion completion) const;
    // POST "customers/<id>" with the parameters (none for a plain read), authorised by the
    // ephemeral key's secret. Without a customer id or a secret nothing is sent and the
    // completion gets (empty dictionary, restError::preconditionFailed()), after this returned.
    void processCustomerRequest(const CWJsonDictionary& parameters, const QString& stripeCustomerID,
                                const std::optional<QString>& ephemeralKeySecret, CWRestCompletion completion) const;
    // DELETE "customers/<id>/sources/<card token>", authorised by the ephemeral key's secret.
    // Unless the token, the customer id and the secret are all non-empty, nothing is sent and
    // the completion gets (empty dictionary, restError::preconditionFailed()), after this returned.
    void removeSourceCard(const QString& token, const QString& stripeUserID, const std::optional<QString>& ephemeralKeySecret,
                          CWRestCompletion completion) const;

    // The provider's form encoding of a JSON object: "a=1&card[number]=4242&list[0]=x"; null
    // members are left out, booleans are "true"/"false". Empty for an empty object.
    static QByteArray formEncoded(const nlohmann::json& object);

protected:
    QList<QPair<QByteArray, QByteArray>> urlSessionConfiguration(const QString& accessToken,
                                                                 const std::optional<QString>& userID) const override;
    std::optional<platform::HttpRequest> requestForAPI(const QString& api, const CWJsonDictionary& payload,
                                                       const QByteArray& httpMethod, engine::RequestEffect effect) const override;

private:
    static void failPrecondition(CWRestCompletion completion);
};

}  // namespace app

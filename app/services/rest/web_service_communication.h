#pragma once

#include <QString>

#include <memory>
#include <mutex>
#include <optional>

#include "app/services/rest/access_token_provider.h"
#include "app/services/rest/privacy_endpoint_communication.h"
#include "app/services/rest/stripe_endpoint_communication.h"

namespace app {

// The application's facade of the maker's REST API. Each API operation asks the access-token
// provider for the signed-in user's tokens and sends one request through the API layer; the
// completion (when given) runs exactly once on the main queue with (dictionary, error):
// - what CWEndpointCommunication::performRequest delivers;
// - no provider, or no access token (nobody signed in): (nothing, restError::notSignedIn()),
//   nothing sent;
// - the facade released before the tokens arrived: (nothing, restError::released());
// - an id that cannot be one path segment (empty, "." or ".."): (nothing,
//   restError::preconditionFailed()), nothing sent.
// Ids and addresses go into the path percent-encoded as one segment each; the masked-e-mail
// list's "email_id" goes as an encoded query value. Operations may be called on any thread.
// Made only through create(), owned by shared pointers: the token wait holds it weakly.
class CWWebServiceCommunication final : public std::enable_shared_from_this<CWWebServiceCommunication> {
public:
    // Nothing without an API layer; the payment client may be missing (its pass-throughs then
    // complete with (empty dictionary, restError::preconditionFailed())).
    static std::shared_ptr<CWWebServiceCommunication> create(std::shared_ptr<CWEndpointCommunication> endpointCommunication,
                                                             std::shared_ptr<CWStripeEndpointCommunication> stripeCommunication);

    // Held weakly; the per-user set-up sets it.
    void setAccessTokenProvider(std::weak_ptr<CWAccessTokenProviderProtocol> provider);
    std::shared_ptr<CWAccessTokenProviderProtocol> accessTokenProvider() const;
    const std::shared_ptr<CWEndpointCommunication>& endpointCommunication() const { return endpointCommunication_; }
    const std::shared_ptr<CWStripeEndpointCommunication>& stripeCommunication() const { return stripeCommunication_; }

    // Profile and account.
    void requestUserProfile(CWRestCompletion completion);
    void deleteUserAccount(CWRestCompletion completion);
    // Masked cards (these carry the identity token). The amount goes as a JSON number, the
    // domain only when given.
    void createMaskedCard(const std::optional<QString>& domain, quint64 amount, CWRestCompletion completion);
    void listMaskedCards(CWRestCompletion completion);
    void retrieveMaskedCardInfo(const QString& cardID, CWRestCompletion completion);
    void retrieveMaskedCardTransactions(const QString& cardID, CWRestCompletion completion);
    void deleteMaskedCard(const QString& cardID, CWRestCompletion completion);
    // The payment provider's ephemeral key, for CWEndpointConfiguration::stripeAPIVersion().
    void requestEphemeralKey(CWRestCompletion completion);
    // The user's e-mail addresses and their masked addresses.
    void retrieveEmailsList(CWRestCompletion completion);
    void retrieveEmail(const QString& emailID, CWRestCompletion completion);
    void createEmail(const QString& email, CWRestCompletion completion);
    void updateEmail(const QString& emailID, const QString& email, CWRestCompletion completion);
    void deleteEmail(const QString& emailID, CWRestCompletion completion);
    // An empty id lists every masked address; otherwise those of that registered address.
    void retrieveMaskedEmailsList(const QString& emailID, CWRestCompletion completion);
    void retrieveMaskedEmail(const QString& maskedEmailID, CWRestCompletion completion);
    void createMaskedEmail(const QString& emailID, CWRestCompletion completion);
    void deleteMaskedEmail(const QString& maskedEmailID, CWRestCompletion completion);
    // The breach scanner (these carry the identity token).
    void retrieveBreaches(const QString& email, CWRestCompletion completion);
    void retrieveBreachDetails(const QString& breachID, CWRestCompletion completion);
    void requestConfirmationCode(const QString& email, CWRestCompletion completion);
    void verifyConfirmationCode(const QString& code, const QString& email, CWRestCompletion completion);

    // Payment-provider pass-throughs: no token is fetched; the call goes straight to the
    // payment client (CWStripeEndpointCommunication).
    void createToken(const nlohmann::json& cardInformation, CWRestCompletion completion);
    void updateCustomer(const QString& customerID, const CWJsonDictionary& parameters, const std::optional<QString>& ephemeralKeySecret,
                        CWRestCompletion completion);
    void getCustomerInfo(const QString& customerID, const std::optional<QString>& ephemeralKeySecret, CWRestCompletion completion);
    void removeSourceCard(const QString& token, const QString& stripeUserID, const std::optional<QString>& ephemeralKeySecret,
                          CWRestCompletion completion);

private:
    CWWebServiceCommunication(std::shared_ptr<CWEndpointCommunication> endpointCommunication,
                              std::shared_ptr<CWStripeEndpointCommunication> stripeCommunication)
        : endpointCommunication_(std::move(endpointCommunication)), stripeCommunication_(std::move(stripeCommunication)) {}

    enum class Identity { without, with };
    // Fetches the tokens, then sends; `path` nothing means the arguments made no usable path.
    void send(const char* method, engine::RequestEffect effect, std::optional<QString> path, Identity identity, CWJsonDictionary body,
              CWRestCompletion completion);
    static std::optional<QString> segmentPath(const QString& prefix, const QString& id, const QString& suffix = {},
                                              engine::PathSegment::Keep keep = engine::PathSegment::Keep::unreservedOnly);

    const std::shared_ptr<CWEndpointCommunication> endpointCommunication_;
    const std::shared_ptr<CWStripeEndpointCommunication> stripeCommunication_;
    mutable std::mutex mutex_;
    std::weak_ptr<CWAccessTokenProviderProtocol> accessTokenProvider_;  // guarded by mutex_
};

}  // namespace app

/*
 * Offers the application one call for each REST operation and routes it to one of two clients.
 * Calls to the maker's API pass through send(), which checks the path, asks the token provider for
 * the tokens and then starts the request from the provider's answer. Payment calls skip that step
 * and go straight to the payment client, if there is one, with their own key. The completion is
 * wrapped before anything can fail, so each early exit finishes it. The provider is held weakly
 * under a mutex and can be exchanged between requests.
 */
#include "app/services/rest/web_service_communication.h"

#include <QUrlQuery>

#include "app/services/rest/endpoint_configuration.h"
#include "platform/core/log.h"

namespace app {

namespace {

// Addresses keep "@" and "+" in their path segment, as the API expects them.
constexpr engine::PathSegment::Keep kAddressCharacters = engine::PathSegment::Keep::unreservedAndAddressCharacters;

// The effect is stated for each call and not derived from the method, since the two can differ:
// requestConfirmationCode is a GET that counts as a change.
constexpr engine::RequestEffect kReads = engine::RequestEffect::reads;
constexpr engine::RequestEffect kChanges = engine::RequestEffect::changes;

// A payment pass-through without a payment client.
void refuseWithoutPaymentClient(CWRestCompletion completion) {
    // Gives an empty object with the error, the same pair as the payment client's own refusal, so
    // callers handle both in one way.
    CWRestCompletionOnce::make(std::move(completion))->finish(nlohmann::json::object(), restError::preconditionFailed());
}

}  // namespace

// The maker's client is required and its absence gives nullptr; the payment client may be null,
// which the payment calls test for. The object must be owned by a shared_ptr: send() uses
// weak_from_this(), and without an owner each token answer would end as released.
std::shared_ptr<CWWebServiceCommunication> CWWebServiceCommunication::create(
    std::shared_ptr<CWEndpointCommunication> endpointCommunication, std::shared_ptr<CWStripeEndpointCommunication> stripeCommunication) {
    if (!endpointCommunication) return nullptr;
    return std::shared_ptr<CWWebServiceCommunication>(
        new CWWebServiceCommunication(std::move(endpointCommunication), std::move(stripeCommunication)));
}

// Only a weak reference is kept, so the provider's owner must keep it alive. Once it is gone,
// requests end as not signed in.
void CWWebServiceCommunication::setAccessTokenProvider(std::weak_ptr<CWAccessTokenProviderProtocol> provider) {
    std::lock_guard lock(mutex_);
    accessTokenProvider_ = std::move(provider);
}

// Turns the weak reference into a strong one under the lock. The caller then uses the provider
// with the mutex already free, so a provider that calls back into this object at once does not
// deadlock.
std::shared_ptr<CWAccessTokenProviderProtocol> CWWebServiceCommunication::accessTokenProvider() const {
    std::lock_guard lock(mutex_);
    return accessTokenProvider_.lock();
}

// Joins prefix, encoded id and suffix: "/cardmask/cards", "c1" and "/transactions" give
// "/cardmask/cards/c1/transactions". An unusable id gives nothing, which send() turns into a
// refusal. This keeps an empty id from turning a call on one item into a call on its whole
// collection.
std::optional<QString> CWWebServiceCommunication::segmentPath(const QString& prefix, const QString& id, const QString& suffix,
                                                              engine::PathSegment::Keep keep) {
    auto segment = pathSegment(id, keep);
    if (!segment) return std::nullopt;
    return prefix + QLatin1Char('/') + *segment + suffix;
}

// The common way to the maker's API. The path is optional so that callers can pass the result of
// segmentPath() unchecked. Failures are reported in order: an unusable path first, then a missing
// provider, then a missing token.
void CWWebServiceCommunication::send(const char* method, engine::RequestEffect effect, std::optional<QString> path, Identity identity,
                                     CWJsonDictionary body, CWRestCompletion completion) {
    // Wrapped before the first check, so that every return below can finish it and the token
    // callback can share it.
    auto once = CWRestCompletionOnce::make(std::move(completion));
    if (!path) {
        platform::log("REST request not sent: an identifier cannot be a path segment");
        once->finish(std::nullopt, restError::preconditionFailed());
        return;
    }
    // The strong reference keeps the provider alive until getAccessTokenOrFailure() returns, even
    // if its owner lets go meanwhile.
    std::shared_ptr<CWAccessTokenProviderProtocol> provider = accessTokenProvider();
    if (!provider) {
        once->finish(std::nullopt, restError::notSignedIn());
        return;
    }
    // The tokens arrive on whatever thread the provider answers on; the request starts there.
    // A completion the provider drops uncalled releases `once`, which then reports `released`.
    provider->getAccessTokenOrFailure([weak = weak_from_this(), once, method, effect, path = std::move(*path), identity, body = std::move(body)](
                                          std::optional<QString> accessToken, std::optional<QString> identityToken,
                                          std::optional<platform::Error> failure) {
        // Captured weakly so that a pending token answer does not keep this object alive; the
        // strong reference taken here holds it while the request is started.
        auto self = weak.lock();
        if (!self) {
            once->finish(std::nullopt, restError::released());
            return;
        }
        // An empty token counts as none. With a usable token the request goes out, and a failure
        // given beside it is not looked at.
        if (!accessToken || accessToken->isEmpty()) {
            // The user pool's own failure (no network, a server error) is not a refusal of the
            // session: the caller sees it as it is, not as "not signed in".
            once->finish(std::nullopt, failure ? *failure : restError::notSignedIn());
            return;
        }
        // The request finishes the caller's completion itself: the answer crosses to the main
        // queue once, from the network thread.
        self->endpointCommunication_->performRequest(path, *accessToken, identity == Identity::with ? identityToken : std::nullopt, method,
                                                     effect, body, std::move(once));
    });
}

// With Identity::without the identity token is dropped even when the provider delivers one, so the
// request goes out without the identity header.
void CWWebServiceCommunication::requestUserProfile(CWRestCompletion completion) {
    send(kCWHTTPMethodGET, kReads, QStringLiteral("/auth/profile"), Identity::without, std::nullopt, std::move(completion));
}

void CWWebServiceCommunication::deleteUserAccount(CWRestCompletion completion) {
    send(kCWHTTPMethodDELETE, kChanges, QStringLiteral("/auth/user"), Identity::without, std::nullopt, std::move(completion));
}

void CWWebServiceCommunication::createMaskedCard(const std::optional<QString>& domain, quint64 amount, CWRestCompletion completion) {
    nlohmann::json body{{"amount", static_cast<std::uint64_t>(amount)}};
    // Without a domain the member is left out, not sent as null: an amount of 2500 alone gives
    // {"amount": 2500}.
    if (domain) body["domain"] = domain->toStdString();
    send(kCWHTTPMethodPOST, kChanges, QStringLiteral("/cardmask/cards"), Identity::with, std::move(body), std::move(completion));
}

void CWWebServiceCommunication::listMaskedCards(CWRestCompletion completion) {
    send(kCWHTTPMethodGET, kReads, QStringLiteral("/cardmask/cards"), Identity::with, std::nullopt, std::move(completion));
}

// The id is an outside value, so it goes through segmentPath(); an unusable one ends in send()
// without asking for tokens.
void CWWebServiceCommunication::retrieveMaskedCardInfo(const QString& cardID, CWRestCompletion completion) {
    send(kCWHTTPMethodGET, kReads, segmentPath(QStringLiteral("/cardmask/cards"), cardID), Identity::with, std::nullopt, std::move(completion));
}

void CWWebServiceCommunication::retrieveMaskedCardTransactions(const QString& cardID, CWRestCompletion completion) {
    send(kCWHTTPMethodGET, kReads, segmentPath(QStringLiteral("/cardmask/cards"), cardID, QStringLiteral("/transactions")), Identity::with,
         std::nullopt, std::move(completion));
}

void CWWebServiceCommunication::deleteMaskedCard(const QString& cardID, CWRestCompletion completion) {
    send(kCWHTTPMethodDELETE, kChanges, segmentPath(QStringLiteral("/cardmask/cards"), cardID), Identity::with, std::nullopt, std::move(completion));
}

// The version asked for here comes from the same function as the payment client's "Stripe-Version"
// header, so the key and the requests made with it agree. Keep the two on one source. The call
// makes a new key and so counts as a change.
void CWWebServiceCommunication::requestEphemeralKey(CWRestCompletion completion) {
    send(kCWHTTPMethodPOST, kChanges, QStringLiteral("/auth/stripe/ephemeral-keys"), Identity::without,
         nlohmann::json{{"api_version", CWEndpointConfiguration::stripeAPIVersion().toStdString()}}, std::move(completion));
}

void CWWebServiceCommunication::retrieveEmailsList(CWRestCompletion completion) {
    send(kCWHTTPMethodGET, kReads, QStringLiteral("/emails"), Identity::without, std::nullopt, std::move(completion));
}

void CWWebServiceCommunication::retrieveEmail(const QString& emailID, CWRestCompletion completion) {
    send(kCWHTTPMethodGET, kReads, segmentPath(QStringLiteral("/emails"), emailID), Identity::without, std::nullopt, std::move(completion));
}

void CWWebServiceCommunication::createEmail(const QString& email, CWRestCompletion completion) {
    send(kCWHTTPMethodPOST, kChanges, QStringLiteral("/emails"), Identity::without, nlohmann::json{{"email", email.toStdString()}}, std::move(completion));
}

// The id goes into the path and needs encoding, while the new address goes into the JSON body as
// plain UTF-8 text.
void CWWebServiceCommunication::updateEmail(const QString& emailID, const QString& email, CWRestCompletion completion) {
    send(kCWHTTPMethodPUT, kChanges, segmentPath(QStringLiteral("/emails"), emailID), Identity::without, nlohmann::json{{"email", email.toStdString()}},
         std::move(completion));
}

void CWWebServiceCommunication::deleteEmail(const QString& emailID, CWRestCompletion completion) {
    send(kCWHTTPMethodDELETE, kChanges, segmentPath(QStringLiteral("/emails"), emailID), Identity::without, std::nullopt, std::move(completion));
}

// An empty id means no filter and is not an error: the path then has no query and asks for the
// whole list. This differs from the calls that put an id into the path, where an empty one is
// refused.
void CWWebServiceCommunication::retrieveMaskedEmailsList(const QString& emailID, CWRestCompletion completion) {
    QString path = QStringLiteral("/email-masking");
    if (!emailID.isEmpty()) {
        // Encoded in full first: QUrlQuery keeps an escape as it is, and "+" would read as a blank.
        QUrlQuery query;
        // For "a+b" the item is "email_id=a%2Bb". The "?" added below is where the maker's client
        // splits the path again, and it takes the query as already encoded.
        query.addQueryItem(QStringLiteral("email_id"), QString::fromLatin1(QUrl::toPercentEncoding(emailID)));
        path += QLatin1Char('?') + query.toString(QUrl::FullyEncoded);
    }
    send(kCWHTTPMethodGET, kReads, path, Identity::without, std::nullopt, std::move(completion));
}

void CWWebServiceCommunication::retrieveMaskedEmail(const QString& maskedEmailID, CWRestCompletion completion) {
    send(kCWHTTPMethodGET, kReads, segmentPath(QStringLiteral("/email-masking"), maskedEmailID), Identity::without, std::nullopt,
         std::move(completion));
}

// Here the id travels in the body, so no segment check applies and an empty one is sent as it is.
void CWWebServiceCommunication::createMaskedEmail(const QString& emailID, CWRestCompletion completion) {
    send(kCWHTTPMethodPOST, kChanges, QStringLiteral("/email-masking"), Identity::without, nlohmann::json{{"email_id", emailID.toStdString()}},
         std::move(completion));
}

void CWWebServiceCommunication::deleteMaskedEmail(const QString& maskedEmailID, CWRestCompletion completion) {
    send(kCWHTTPMethodDELETE, kChanges, segmentPath(QStringLiteral("/email-masking"), maskedEmailID), Identity::without, std::nullopt,
         std::move(completion));
}

// The address itself is the path segment, so it needs the wider character set; with the default
// one its "@" would be escaped. An empty address is refused before tokens are asked for.
void CWWebServiceCommunication::retrieveBreaches(const QString& email, CWRestCompletion completion) {
    send(kCWHTTPMethodGET, kReads, segmentPath(QStringLiteral("/datascanner/emails"), email, {}, kAddressCharacters), Identity::with, std::nullopt,
         std::move(completion));
}

void CWWebServiceCommunication::retrieveBreachDetails(const QString& breachID, CWRestCompletion completion) {
    send(kCWHTTPMethodGET, kReads, segmentPath(QStringLiteral("/datascanner/catalogs"), breachID), Identity::with, std::nullopt,
         std::move(completion));
}

void CWWebServiceCommunication::requestConfirmationCode(const QString& email, CWRestCompletion completion) {
    // A GET that mails a code: sent once, its lost answer unknown.
    send(kCWHTTPMethodGET, kChanges, segmentPath(QStringLiteral("/datascanner/confirmations"), email, {}, kAddressCharacters), Identity::with,
         std::nullopt, std::move(completion));
}

// Uses the same path as requestConfirmationCode but carries address and code in the body, so
// neither appears in the URL. It counts as a change and is therefore sent once.
void CWWebServiceCommunication::verifyConfirmationCode(const QString& code, const QString& email, CWRestCompletion completion) {
    send(kCWHTTPMethodPOST, kChanges, QStringLiteral("/datascanner/confirmations"), Identity::with,
         nlohmann::json{{"email", email.toStdString()}, {"code", code.toStdString()}}, std::move(completion));
}

// Does not pass through send(): no user token is asked for, as the publishable key authorises the
// request. It therefore works without a token provider.
void CWWebServiceCommunication::createToken(const nlohmann::json& cardInformation, CWRestCompletion completion) {
    if (!stripeCommunication_) {
        refuseWithoutPaymentClient(std::move(completion));
        return;
    }
    stripeCommunication_->createToken(cardInformation, std::move(completion));
}

// Whether parameters are present decides how the call is treated: absent ones make it a read,
// while an empty object still makes it a change, though neither sends a body.
void CWWebServiceCommunication::updateCustomer(const QString& customerID, const CWJsonDictionary& parameters,
                                               const std::optional<QString>& ephemeralKeySecret, CWRestCompletion completion) {
    if (!stripeCommunication_) {
        refuseWithoutPaymentClient(std::move(completion));
        return;
    }
    stripeCommunication_->processCustomerRequest(parameters, customerID, ephemeralKeySecret, std::move(completion));
}

void CWWebServiceCommunication::getCustomerInfo(const QString& customerID, const std::optional<QString>& ephemeralKeySecret,
                                                CWRestCompletion completion) {
    // Passing no parameters is what marks the request as a read, even though it is sent as a POST.
    // An empty object here would make a lost answer look like a change of unknown outcome.
    updateCustomer(customerID, std::nullopt, ephemeralKeySecret, std::move(completion));
}

void CWWebServiceCommunication::removeSourceCard(const QString& token, const QString& stripeUserID,
                                                 const std::optional<QString>& ephemeralKeySecret, CWRestCompletion completion) {
    // Tested before forwarding because the payment client is optional. Its own checks of the
    // token, the customer id and the secret follow in the call below.
    if (!stripeCommunication_) {
        refuseWithoutPaymentClient(std::move(completion));
        return;
    }
    stripeCommunication_->removeSourceCard(token, stripeUserID, ephemeralKeySecret, std::move(completion));
}

}  // namespace app

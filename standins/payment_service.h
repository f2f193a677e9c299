#pragma once

#include <QJsonObject>
#include <QString>

#include <memory>
#include <optional>

#include "standins/auth_tokens.h"
#include "standins/service.h"

namespace standins {

// The payment provider's records in the stand-in's database (main thread only): one customer
// per user of the maker's API, ephemeral keys issued for customers, card tokens and the cards
// attached to customers as funding sources.
class PaymentStore {
public:
    // Creates the tables when missing; nothing when the store cannot be used.
    static std::unique_ptr<PaymentStore> open(platform::sqlite::Database& db);

    // The user's customer id ("cus_..."), made on first use; nothing when the store failed.
    std::optional<QString> customerFor(const QString& user);
    // A new ephemeral key for the customer, valid for an hour, in the provider's form
    // {"id","object","associated_objects":[{"type":"customer","id"}],"created","expires","livemode","secret"}.
    std::optional<QJsonObject> issueEphemeralKey(const QString& customer);
    // The customer an unexpired ephemeral key's secret stands for.
    std::optional<QString> customerForSecret(const QString& secret);
    bool customerExists(const QString& customer);
    // A new token for the card: {"id": "tok_...", "object": "token", "type": "card", "used",
    // "created", "livemode", "card": {"id": "card_...", "object": "card", "brand", "country",
    // "last4", "exp_month", "exp_year"}}.
    std::optional<QJsonObject> createToken(const QJsonObject& card);
    // Attaches an unused token's card to the customer and makes it the default source. An error
    // text for an unknown or used token; nothing in `*failed` when the store failed.
    std::optional<QString> attachToken(const QString& customer, const QString& token, bool* storeFailed);
    // {"id", "object": "customer", "default_source", "sources": {"object": "list", "data": [card...]}}.
    std::optional<QJsonObject> customerObject(const QString& customer);
    // Removes a source of the customer, named by its card id or by the token it came from.
    // nullopt when the store failed; false when the customer has no such source.
    std::optional<bool> removeSource(const QString& customer, const QString& source, QString* removedId);

private:
    explicit PaymentStore(platform::sqlite::Database& db) : db_(db) {}
    platform::sqlite::Database& db_;
};

// The payment-related routes:
// - of the maker's API, for the users of valid bearer tokens:
//     POST /api/v1/auth/stripe/ephemeral-keys {"api_version": text}  {"status":"ok","key":
//          ephemeral key} for the user's customer; 400 without "api_version"
// - of the card-payment provider, under "/payment-provider/v1" (the provider's own host in
//   production), with the provider's form-encoded bodies and its error form
//   {"error": {"type", "message"}}:
//     POST   /payment-provider/v1/tokens  "card[number]", "card[exp_month]", "card[exp_year]",
//            "card[cvc]" (and optional address fields); authorised by the publishable key
//            (option --payment-key; default the deployment value "paymentPublishableKey");
//            a malformed card: 402 "card_error"
//     POST   /payment-provider/v1/customers/<id>  optional "source=tok_..." attaches that card
//            and makes it the default; answers the customer
//     DELETE /payment-provider/v1/customers/<id>/sources/<card id or token>
//            {"id", "object": "card", "deleted": true}
//   The customer routes take an ephemeral key's secret of that customer as the bearer token.
//   Wrong key: 401; another customer's key: 403; unknown customer or source: 404; malformed: 400.
class PaymentService final : public StandinService {
public:
    void registerRoutes(QHttpServer& server, StandinContext& context) override;

private:
    std::unique_ptr<AuthTokens> tokens_;
    std::unique_ptr<PaymentStore> store_;
    QString publishableKey_;
};

}  // namespace standins

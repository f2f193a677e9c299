#pragma once

#include <QJsonArray>
#include <QString>

#include <memory>

#include "standins/auth_tokens.h"
#include "standins/service.h"

namespace standins {

// The maker's card-masking service, "/api/v1/cardmask", for requests carrying a valid bearer
// token; each user sees only their own cards. Cards, balances and transactions are kept in the
// stand-in's database. A new card gets made-up card data and, right away, the transactions that
// DIR/card_transactions.json lists for its domain (or for "*"), dated now; their amounts come off
// its balance (never below zero). The fixture is copied there from the built-in one when missing;
// its form: {"refused_domains": [domain...], "transactions": [{"domain", "merchant", "status",
// "amount_cents"}...]}.
//   POST   /api/v1/cardmask/verify-request {"domain"}  {"status":"ok"} for a host name with a dot
//          not listed in "refused_domains"; else 400
//   POST   /api/v1/cardmask/cards {"domain","amount"}  {"status":"ok","card":card}
//   GET    /api/v1/cardmask/cards                      {"status":"ok","cards":[card without
//          number, cvc and expiry...]}
//   GET    /api/v1/cardmask/cards/<id>                 {"status":"ok","card":card}
//   DELETE /api/v1/cardmask/cards/<id>                 closes it: {"status":"ok"}
//   GET    /api/v1/cardmask/cards/<id>/transactions    {"status":"ok","transactions":[{"merchant",
//          "date","status","amount"}...]}, the amount as text such as "12.50"
// A card: {"id","available_balance" (cents),"domain","is_closed","last_four","number","cvc",
// "expiry_month","expiry_year"}. Unknown cards: 404; without a valid token: 401; malformed
// bodies: 400; errors as {"status":"error","message"}.
class CardMaskingApi final : public StandinService {
public:
    static constexpr const char* kResource = ":/standins/fixtures/card_transactions.json";
    static constexpr const char* kFileName = "card_transactions.json";

    void registerRoutes(QHttpServer& server, StandinContext& context) override;

private:
    std::unique_ptr<AuthTokens> tokens_;
    QJsonArray refusedDomains_;
    QJsonArray transactions_;
};

}  // namespace standins

/*
 * Serves one route of the maker's API and three of the card provider's, all backed by SQLite
 * tables that hold the state between requests. An authenticated user first gets an ephemeral key,
 * which also creates the user's customer if there is none. Card fields sent with the publishable
 * key become a token, and the ephemeral secret then lets its holder attach that token to the
 * customer, read the customer or remove a source. Attaching uses the token up and makes its card
 * the default. registerRoutes opens the token checker and the store before it adds the routes,
 * because the handlers dereference both without a check.
 */
#include "standins/payment_service.h"

#include <QDateTime>
#include <QHttpServer>
#include <QHttpServerRequest>
#include <QHttpServerResponse>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QUrl>

#include <map>

#include "common/random.h"
#include "platform/core/deployment.h"

namespace standins {

namespace {

// In seconds, to match now(). A key created at 1000 is stored with expiry 4600: customerForSecret
// compares with a strict >, so it still works at 4599 and no longer at 4600.
constexpr qint64 kEphemeralKeyLifetimeSeconds = 3600;

qint64 now() { return QDateTime::currentSecsSinceEpoch(); }

// The first column of every row; nullopt when the store failed.
std::optional<QStringList> column(platform::sqlite::Database& db, const char* sql, const std::vector<QString>& arguments) {
    // A failed prepare ends here with nullopt, which callers must keep apart from an empty list:
    // the list means the query ran and matched no row.
    auto statement = db.prepare(sql);
    if (!statement) return std::nullopt;
    // SQLite numbers parameters from 1, so arguments[0] goes to ?1. The numbers in the SQL decide
    // the match, not their order of appearance, and one number may be used twice.
    for (std::size_t i = 0; i < arguments.size(); ++i) statement->bind(static_cast<int>(i + 1), arguments[i].toStdString());
    QStringList values;
    // SQLITE_DONE is the normal end. Any other code that is not a row drops the values read so
    // far, so a caller gets the complete column or nullopt, never a part of it.
    for (int rc = statement->step(); rc != SQLITE_DONE; rc = statement->step()) {
        if (rc != SQLITE_ROW) return std::nullopt;
        values.append(QString::fromStdString(statement->text(0)));
    }
    return values;
}

// Text that does not parse as a JSON object gives an empty object, not an error, so callers see
// missing members instead of a failure.
QJsonObject objectOf(const QString& text) { return QJsonDocument::fromJson(text.toUtf8()).object(); }
QString textOf(const QJsonObject& object) { return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact)); }

// The provider's error answers.
QHttpServerResponse providerError(int status, const char* type, const QString& message) {
    return jsonResponse(QJsonObject{{QStringLiteral("error"), QJsonObject{{QStringLiteral("type"), QLatin1String(type)},
                                                                          {QStringLiteral("message"), message}}}},
                        status);
}
QHttpServerResponse invalidKey() { return providerError(401, "invalid_request_error", QStringLiteral("Invalid API Key provided")); }
QHttpServerResponse providerStoreFailure() { return providerError(500, "api_error", QStringLiteral("the payment store could not be used")); }

// Gives the token of the Authorization header, or nullopt when the header is missing, repeated, of
// another scheme or without a token. Callers can therefore treat a value as non-empty.
std::optional<QString> bearer(const QHttpServerRequest& request) {
    std::optional<QString> found;
    for (const auto& [name, value] : request.headers()) {
        // Header names are compared without regard to case, as HTTP requires; the "Bearer " prefix
        // below must match exactly.
        if (name.compare("Authorization", Qt::CaseInsensitive) != 0) continue;
        // A second Authorization header refuses the request as a whole, so the result never
        // depends on which of the two came first.
        if (found || !value.startsWith("Bearer ")) return std::nullopt;
        // Skips the 7 characters of "Bearer ", blank included; trimming then drops extra blanks
        // around the token.
        found = QString::fromUtf8(value.mid(7).trimmed());
    }
    if (found && found->isEmpty()) return std::nullopt;
    return found;
}

// "a=1&card[number]=4242": names and values decoded ("+" is a blank), the last value of a name wins.
std::map<QString, QString> formFields(const QByteArray& body) {
    std::map<QString, QString> fields;
    // Splitting comes before decoding, so an encoded "%26" inside a value cannot start a new
    // field.
    for (QByteArray pair : body.split('&')) {
        if (pair.isEmpty()) continue;
        // Must run before percent-decoding: a literal plus arrives as "%2B" and would otherwise be
        // turned into a blank too. "a+b%2Bc" becomes "a b+c".
        pair.replace('+', ' ');
        // Only the first "=" separates, so "a=b=c" gives the value "b=c". A pair without "=" is
        // kept as a name with an empty value.
        const qsizetype eq = pair.indexOf('=');
        const QByteArray name = eq < 0 ? pair : pair.left(eq);
        const QByteArray value = eq < 0 ? QByteArray() : pair.mid(eq + 1);
        fields[QUrl::fromPercentEncoding(name)] = QUrl::fromPercentEncoding(value);
    }
    return fields;
}

// Decides by the leading digits alone, so "4242..." is Visa and "37..." American Express. A number
// starting with 3 but not 34 or 37 falls through to "Unknown".
QString brandOf(const QString& number) {
    if (number.startsWith(QLatin1Char('4'))) return QStringLiteral("Visa");
    if (number.startsWith(QLatin1Char('5'))) return QStringLiteral("MasterCard");
    if (number.startsWith(QLatin1String("34")) || number.startsWith(QLatin1String("37"))) return QStringLiteral("American Express");
    return QStringLiteral("Unknown");
}

}  // namespace

// ---- PaymentStore

std::unique_ptr<PaymentStore> PaymentStore::open(platform::sqlite::Database& db) {
    // IF NOT EXISTS makes this repeatable on a database that already has the tables; existing rows
    // stay. The first statement that fails ends the set-up.
    for (const char* sql : {
             "CREATE TABLE IF NOT EXISTS payment_customers (user TEXT PRIMARY KEY, id TEXT NOT NULL UNIQUE, default_source TEXT)",
             "CREATE TABLE IF NOT EXISTS payment_ephemeral_keys (secret TEXT PRIMARY KEY, customer TEXT NOT NULL, expires INTEGER NOT NULL)",
             "CREATE TABLE IF NOT EXISTS payment_tokens (id TEXT PRIMARY KEY, card TEXT NOT NULL, used INTEGER NOT NULL)",
             "CREATE TABLE IF NOT EXISTS payment_sources (id TEXT PRIMARY KEY, token TEXT NOT NULL, customer TEXT NOT NULL, card TEXT NOT NULL)",
         }) {
        if (!db.exec(sql)) return nullptr;
    }
    // The constructor is private, which rules out std::make_unique. The store keeps a reference to
    // db, so the database must outlive it.
    return std::unique_ptr<PaymentStore>(new PaymentStore(db));
}

// Looks the user up first and inserts only when no row exists, so repeated calls give the same id.
// A failed lookup returns at once and is not taken for a new user.
std::optional<QString> PaymentStore::customerFor(const QString& user) {
    auto known = column(db_, "SELECT id FROM payment_customers WHERE user = ?1", {user});
    if (!known) return std::nullopt;
    if (!known->isEmpty()) return known->first();
    const QString id = QStringLiteral("cus_") + randomHex(7);
    // default_source is left out and so starts as NULL, which customerObject reports as JSON null.
    if (!runStatement(db_, "INSERT INTO payment_customers (user, id) VALUES (?1, ?2)", {user, id})) return std::nullopt;
    return id;
}

std::optional<QJsonObject> PaymentStore::issueEphemeralKey(const QString& customer) {
    const QString secret = QStringLiteral("ek_test_") + randomHex(16);
    // Read once and used for both the stored expiry and the answer, so the two cannot differ when
    // the clock ticks over in between.
    const qint64 created = now();
    auto statement = db_.prepare("INSERT INTO payment_ephemeral_keys (secret, customer, expires) VALUES (?1, ?2, ?3)");
    if (!statement) return std::nullopt;
    statement->bind(1, secret.toStdString()).bind(2, customer.toStdString()).bind(3, static_cast<std::int64_t>(created + kEphemeralKeyLifetimeSeconds));
    if (!statement->run()) return std::nullopt;
    // The "id" made here is not stored. Later requests are recognised by the secret, which is the
    // table's primary key.
    return QJsonObject{
        {QStringLiteral("id"), QStringLiteral("ephkey_") + randomHex(8)},
        {QStringLiteral("object"), QStringLiteral("ephemeral_key")},
        {QStringLiteral("associated_objects"),
         QJsonArray{QJsonObject{{QStringLiteral("type"), QStringLiteral("customer")}, {QStringLiteral("id"), customer}}}},
        {QStringLiteral("created"), created},
        {QStringLiteral("expires"), created + kEphemeralKeyLifetimeSeconds},
        {QStringLiteral("livemode"), false},
        {QStringLiteral("secret"), secret},
    };
}

// An unknown secret, an expired one and a store failure all give nullopt, so the caller cannot
// tell them apart and answers each as an invalid key.
std::optional<QString> PaymentStore::customerForSecret(const QString& secret) {
    auto statement = db_.prepare("SELECT customer FROM payment_ephemeral_keys WHERE secret = ?1 AND expires > ?2");
    if (!statement) return std::nullopt;
    statement->bind(1, secret.toStdString()).bind(2, static_cast<std::int64_t>(now()));
    if (statement->step() != SQLITE_ROW) return std::nullopt;
    return QString::fromStdString(statement->text(0));
}

bool PaymentStore::customerExists(const QString& customer) {
    auto found = column(db_, "SELECT id FROM payment_customers WHERE id = ?1", {customer});
    return found && !found->isEmpty();
}

// The card id is chosen here, not on attachment, so the card in this answer and the later source
// share one id.
std::optional<QJsonObject> PaymentStore::createToken(const QJsonObject& card) {
    const QString id = QStringLiteral("tok_") + randomHex(10);
    QJsonObject stored = card;
    // insert replaces a member of the same name, so an "id" or "object" in the given card would
    // not survive.
    stored.insert(QStringLiteral("id"), QStringLiteral("card_") + randomHex(10));
    stored.insert(QStringLiteral("object"), QStringLiteral("card"));
    if (!runStatement(db_, "INSERT INTO payment_tokens (id, card, used) VALUES (?1, ?2, 0)", {id, textOf(stored)})) return std::nullopt;
    return QJsonObject{
        {QStringLiteral("id"), id},          {QStringLiteral("object"), QStringLiteral("token")},
        {QStringLiteral("type"), QStringLiteral("card")}, {QStringLiteral("used"), false},
        {QStringLiteral("created"), now()},  {QStringLiteral("livemode"), false},
        {QStringLiteral("card"), stored},
    };
}

// Has three outcomes: an error text for the client, nullopt with *storeFailed false for success,
// and nullopt with *storeFailed true for a store failure. The caller must therefore look at the
// flag before it takes nullopt as success.
std::optional<QString> PaymentStore::attachToken(const QString& customer, const QString& token, bool* storeFailed) {
    *storeFailed = false;
    // The used = 0 condition makes a spent token look like an unknown one, and both get the same
    // message.
    auto cards = column(db_, "SELECT card FROM payment_tokens WHERE id = ?1 AND used = 0", {token});
    if (!cards) {
        *storeFailed = true;
        return std::nullopt;
    }
    if (cards->isEmpty()) return QStringLiteral("No such token: '%1'").arg(token);
    QJsonObject card = objectOf(cards->first());
    // The source row stores its own copy of the card with the customer added; the copy in
    // payment_tokens stays as it was.
    card.insert(QStringLiteral("customer"), customer);
    const QString cardId = card.value(QStringLiteral("id")).toString();
    // The three writes belong together: marking the token used without adding its card would lose
    // the card, and a default without a source row would point to nothing.
    platform::sqlite::Database::Transaction transaction(db_);
    if (!transaction.ok() || !runStatement(db_, "UPDATE payment_tokens SET used = 1 WHERE id = ?1", {token}) ||
        !runStatement(db_, "INSERT INTO payment_sources (id, token, customer, card) VALUES (?1, ?2, ?3, ?4)", {cardId, token, customer, textOf(card)}) ||
        !runStatement(db_, "UPDATE payment_customers SET default_source = ?2 WHERE id = ?1", {customer, cardId}) || !transaction.commit()) {
        *storeFailed = true;
    }
    return std::nullopt;
}

// Gives nullopt for a customer without a row as well as for a failed query. The route checks that
// the customer exists beforehand, so it answers nullopt as a store failure.
std::optional<QJsonObject> PaymentStore::customerObject(const QString& customer) {
    // COALESCE turns a missing default into empty text, which becomes JSON null further down. An
    // empty list, by contrast, means there is no such customer.
    auto defaults = column(db_, "SELECT COALESCE(default_source, '') FROM payment_customers WHERE id = ?1", {customer});
    auto cards = column(db_, "SELECT card FROM payment_sources WHERE customer = ?1 ORDER BY rowid", {customer});
    if (!defaults || defaults->isEmpty() || !cards) return std::nullopt;
    QJsonArray data;
    for (const QString& card : *cards) data.append(objectOf(card));
    const QString defaultSource = defaults->first();
    return QJsonObject{
        {QStringLiteral("id"), customer},
        {QStringLiteral("object"), QStringLiteral("customer")},
        {QStringLiteral("default_source"), defaultSource.isEmpty() ? QJsonValue() : QJsonValue(defaultSource)},
        {QStringLiteral("sources"),
         QJsonObject{{QStringLiteral("object"), QStringLiteral("list")}, {QStringLiteral("data"), data},
                     {QStringLiteral("has_more"), false}, {QStringLiteral("total_count"), data.size()},
                     {QStringLiteral("url"), QStringLiteral("/v1/customers/%1/sources").arg(customer)}}},
    };
}

std::optional<bool> PaymentStore::removeSource(const QString& customer, const QString& source, QString* removedId) {
    // Either name finds the row, since the source keeps the token it came from. The customer
    // condition keeps one customer from removing another's source.
    auto ids = column(db_, "SELECT id FROM payment_sources WHERE customer = ?1 AND (id = ?2 OR token = ?2)", {customer, source});
    if (!ids) return std::nullopt;
    if (ids->isEmpty()) return false;
    *removedId = ids->first();
    // The delete must come before the update, whose subquery picks the first remaining source.
    // With cards A, B and C and C as default, removing C makes A the default, while removing B
    // leaves C. Removing the last card sets the default to NULL.
    platform::sqlite::Database::Transaction transaction(db_);
    if (!transaction.ok() || !runStatement(db_, "DELETE FROM payment_sources WHERE id = ?1", {*removedId}) ||
        !runStatement(db_,
             "UPDATE payment_customers SET default_source = (SELECT id FROM payment_sources WHERE customer = ?1 ORDER BY rowid LIMIT 1)"
             " WHERE id = ?1 AND default_source = ?2",
             {customer, *removedId}) ||
        !transaction.commit()) {
        return std::nullopt;
    }
    return true;
}

// ---- PaymentService

void PaymentService::registerRoutes(QHttpServer& server, StandinContext& context) {
    auto tokens = AuthTokens::open(context.database, context.options);
    // The next line dereferences the result, so this relies on stopAtSetUp not returning.
    if (!tokens) stopAtSetUp(tokens.error(), 2);
    tokens_ = std::move(*tokens);
    store_ = PaymentStore::open(context.database);
    if (!store_) stopAtSetUp(QStringLiteral("cannot prepare the payment store"));
    // By default the key the application is deployed with, so a default run needs no set-up.
    publishableKey_ = context.option(QStringLiteral("payment-key"),
                                     platform::DeploymentSettings::shared().value(QStringLiteral("paymentPublishableKey")));

    // The handlers capture this, so the service must live as long as the server can call them.
    server.route(QStringLiteral("/api/v1/auth/stripe/ephemeral-keys"), QHttpServerRequest::Method::Post,
                 [this](const QHttpServerRequest& request) {
                     auto user = tokens_->authenticate(request);
                     if (!user) return envelopeUnauthorized();
                     // A body that is not a JSON object ends up as an undefined value here and is
                     // refused by the same check as a missing "api_version". The version is
                     // checked but not otherwise used.
                     const QJsonValue version = QJsonDocument::fromJson(request.body()).object().value(QStringLiteral("api_version"));
                     if (!version.isString() || version.toString().isEmpty()) {
                         return envelopeError(400, QStringLiteral("the body must be {\"api_version\": text}"));
                     }
                     // Comes after the body check, so a refused request creates no customer.
                     auto customer = store_->customerFor(*user);
                     auto key = customer ? store_->issueEphemeralKey(*customer) : std::nullopt;
                     if (!key) return envelopeError(500, QStringLiteral("the payment store could not be used"));
                     return jsonResponse(QJsonObject{{QStringLiteral("status"), QStringLiteral("ok")}, {QStringLiteral("key"), *key}});
                 });

    server.route(QStringLiteral("/payment-provider/v1/tokens"), QHttpServerRequest::Method::Post, [this](const QHttpServerRequest& request) {
        // An empty optional is unequal to any string, so a request without a usable bearer token
        // is refused here as well.
        if (bearer(request) != publishableKey_) return invalidKey();
        auto fields = formFields(request.body());
        // Blanks are removed first, so "4242 4242 4242 4242" counts as 16 digits. For an absent
        // field operator[] gives an empty string, which the checks below catch.
        const QString number = fields[QStringLiteral("card[number]")].remove(QLatin1Char(' '));
        bool monthOk = false, yearOk = false;
        const int month = fields[QStringLiteral("card[exp_month]")].toInt(&monthOk);
        const int year = fields[QStringLiteral("card[exp_year]")].toInt(&yearOk);
        const QString cvc = fields[QStringLiteral("card[cvc]")];
        static const QRegularExpression digits(QStringLiteral("^[0-9]+$"));
        // Missing fields, and a month or year that is not an integer, answer 400. Values that are
        // present but out of range answer 402 in the next check.
        if (number.isEmpty() || !monthOk || !yearOk || cvc.isEmpty()) {
            return providerError(400, "invalid_request_error", QStringLiteral("card[number], card[exp_month], card[exp_year] and card[cvc] are required"));
        }
        if (!digits.match(number).hasMatch() || number.size() < 12 || number.size() > 19 || month < 1 || month > 12 ||
            !digits.match(cvc).hasMatch()) {
            return providerError(402, "card_error", QStringLiteral("Your card number or expiry is incorrect."));
        }
        const QString country = fields[QStringLiteral("card[address_country]")];
        // Only the brand, country, last four digits and expiry are passed on; the full number and
        // the cvc are not stored.
        auto token = store_->createToken(QJsonObject{
            {QStringLiteral("brand"), brandOf(number)},
            {QStringLiteral("country"), country.isEmpty() ? QStringLiteral("US") : country},
            {QStringLiteral("last4"), number.right(4)},
            {QStringLiteral("exp_month"), month},
            {QStringLiteral("exp_year"), year},
        });
        return token ? jsonResponse(*token) : providerStoreFailure();
    });

    // The customer of the path, when the request's bearer token is an ephemeral key of it; else the refusal.
    auto authorise = [this](const QString& customer, const QHttpServerRequest& request) -> std::optional<QHttpServerResponse> {
        // The checks go from the key to the customer: no valid key is 401, a key of another
        // customer 403, and a customer without a row 404. An empty result lets the request
        // through.
        auto secret = bearer(request);
        auto owner = secret ? store_->customerForSecret(*secret) : std::nullopt;
        if (!owner) return invalidKey();
        if (*owner != customer) {
            return providerError(403, "invalid_request_error", QStringLiteral("The provided key does not have access to customer '%1'").arg(customer));
        }
        if (!store_->customerExists(customer)) return providerError(404, "invalid_request_error", QStringLiteral("No such customer: '%1'").arg(customer));
        return std::nullopt;
    };

    // authorise is captured by value because the local variable is gone once registerRoutes
    // returns.
    server.route(QStringLiteral("/payment-provider/v1/customers/<arg>"), QHttpServerRequest::Method::Post,
                 [this, authorise](const QString& customer, const QHttpServerRequest& request) {
                     if (auto refused = authorise(customer, request)) return std::move(*refused);
                     auto fields = formFields(request.body());
                     // Without "source" the request just reads the customer. An empty "source="
                     // still counts as present and is looked up as a token.
                     if (auto source = fields.find(QStringLiteral("source")); source != fields.end()) {
                         bool failed = false;
                         auto problem = store_->attachToken(customer, source->second, &failed);
                         // Tested before problem, because a store failure leaves problem empty and
                         // would otherwise pass for success.
                         if (failed) return providerStoreFailure();
                         if (problem) return providerError(400, "invalid_request_error", *problem);
                     }
                     auto object = store_->customerObject(customer);
                     return object ? jsonResponse(*object) : providerStoreFailure();
                 });

    server.route(QStringLiteral("/payment-provider/v1/customers/<arg>/sources/<arg>"), QHttpServerRequest::Method::Delete,
                 [this, authorise](const QString& customer, const QString& source, const QHttpServerRequest& request) {
                     if (auto refused = authorise(customer, request)) return std::move(*refused);
                     QString removed;
                     auto done = store_->removeSource(customer, source, &removed);
                     if (!done) return providerStoreFailure();
                     if (!*done) return providerError(404, "invalid_request_error", QStringLiteral("No such source: '%1'").arg(source));
                     // Answers the card id even when the path named the source by its token.
                     return jsonResponse(QJsonObject{{QStringLiteral("id"), removed},
                                                     {QStringLiteral("object"), QStringLiteral("card")},
                                                     {QStringLiteral("deleted"), true}});
                 });
}

}  // namespace standins

using standins::PaymentService;
QUILLON_REGISTER_STANDIN(PaymentService);

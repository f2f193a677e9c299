/*
 * Lets each user register real e-mail addresses and create masked addresses that belong to them,
 * all kept in two database tables. A request passes through the same stages on every route: the
 * token gives the owner, the body or path gives the record, and the SQL is limited to that owner.
 * Routes that change an existing record look it up first, and those that create or change one read
 * it back for the answer. The handlers share the database and the token checker, and both must
 * outlive the server's routes.
 */
#include "standins/email_masking_service.h"

#include <QHttpServer>
#include <QHttpServerRequest>
#include <QHttpServerResponse>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrlQuery>

#include <cstdio>
#include <cstdlib>

#include "common/random.h"

namespace standins {

namespace {

QHttpServerResponse maskStoreFailure() { return envelopeError(500, QStringLiteral("the masking store could not be used")); }
// Lookups filter by owner as well as id, so a record of another user gets this same answer as one
// that does not exist.
QHttpServerResponse maskNotFound() { return envelopeError(404, QStringLiteral("no such record")); }

// A text member of a JSON object body, or nullopt.
std::optional<QString> bodyText(const QHttpServerRequest& request, const char* key) {
    // Malformed JSON, a body that is not an object, a missing member, a value of another type and
    // empty text all end as nullopt, which the callers answer with 400.
    const QJsonDocument document = QJsonDocument::fromJson(request.body());
    const QJsonValue value = document.object().value(QLatin1String(key));
    if (!document.isObject() || !value.isString() || value.toString().isEmpty()) return std::nullopt;
    return value.toString();
}

using Rows = std::optional<QJsonArray>;  // nullopt: the store failed

// Runs a SELECT whose columns are named by `keys` and answers each row as an object.
Rows select(platform::sqlite::Database& db, const char* sql, const std::vector<QString>& arguments, const std::vector<const char*>& keys) {
    // Callers must list the keys in the order of the SELECT columns, because they are paired by
    // position and not by name.
    auto statement = db.prepare(sql);
    if (!statement) return std::nullopt;
    // SQL parameters count from 1 while the vector counts from 0, so arguments[0] fills ?1.
    for (std::size_t i = 0; i < arguments.size(); ++i) statement->bind(static_cast<int>(i + 1), arguments[i].toStdString());
    QJsonArray rows;
    for (;;) {
        const int rc = statement->step();
        if (rc == SQLITE_DONE) break;
        // Rows gathered so far are dropped on an error, so a caller gets the full result or
        // nullopt, not a shortened list. An empty array means that the query worked and found
        // nothing.
        if (rc != SQLITE_ROW) return std::nullopt;
        QJsonObject row;
        // Columns count from 0, unlike parameters. Each value is read as text, so it appears in
        // the JSON as a string.
        for (std::size_t i = 0; i < keys.size(); ++i) row.insert(QLatin1String(keys[i]), QString::fromStdString(statement->text(static_cast<int>(i))));
        rows.append(row);
    }
    return rows;
}

// The third key renames a column: the table's "user" is shown to clients as "user_id".
const std::vector<const char*> kUserEmailKeys{"id", "email", "user_id"};
const std::vector<const char*> kMaskedKeys{"id", "masked_email", "email_id"};
// Both lookups by id take the owner as ?1 and the id as ?2. Arguments passed in the other order
// would simply find nothing.
constexpr char kSelectUserEmail[] = "SELECT id, email, user FROM masking_user_emails WHERE user = ?1 AND id = ?2";
constexpr char kSelectMasked[] = "SELECT id, masked_email, email_id FROM masking_masked_emails WHERE user = ?1 AND id = ?2";

}  // namespace

void EmailMaskingApi::registerRoutes(QHttpServer& server, StandinContext& context) {
    // What follows uses the tokens without a further check, so this relies on stopAtSetUp not
    // returning.
    auto stop = [](const QString& message) { stopAtSetUp(message); };
    auto tokens = AuthTokens::open(context.database, context.options);
    if (!tokens) stop(tokens.error());
    tokens_ = std::move(*tokens);
    // The UNIQUE pair stops one user from holding an address twice but lets different users
    // register the same one. No foreign key ties email_id to the first table, so the routes
    // themselves keep the two in step.
    for (const char* sql : {
             "CREATE TABLE IF NOT EXISTS masking_user_emails ("
             " id TEXT PRIMARY KEY, user TEXT NOT NULL, email TEXT NOT NULL, UNIQUE (user, email))",
             "CREATE TABLE IF NOT EXISTS masking_masked_emails ("
             " id TEXT PRIMARY KEY, user TEXT NOT NULL, email_id TEXT NOT NULL, masked_email TEXT NOT NULL)",
         }) {
        if (!context.database.exec(sql)) stop(QStringLiteral("cannot prepare the e-mail masking store"));
    }
    platform::sqlite::Database& db = context.database;
    // The handlers run after this method has returned, so they hold a plain pointer to the checker
    // and their own copy of the small lambda. tokens_ must not be replaced while the routes are in
    // use.
    const auto* tokensPtr = tokens_.get();
    auto user = [tokensPtr](const QHttpServerRequest& request) { return tokensPtr->authenticate(request); };

    server.route(QStringLiteral("/api/v1/emails"), QHttpServerRequest::Method::Get, [&db, user](const QHttpServerRequest& request) {
        auto owner = user(request);
        if (!owner) return envelopeUnauthorized();
        // Ordering by rowid lists addresses in the order they were added; changing an address
        // keeps its place.
        auto rows = select(db, "SELECT id, email, user FROM masking_user_emails WHERE user = ?1 ORDER BY rowid", {*owner}, kUserEmailKeys);
        return rows ? envelopeOk(QStringLiteral("emails"), *rows) : maskStoreFailure();
    });
    server.route(QStringLiteral("/api/v1/emails"), QHttpServerRequest::Method::Post, [&db, user](const QHttpServerRequest& request) {
        auto owner = user(request);
        if (!owner) return envelopeUnauthorized();
        auto email = bodyText(request, "email");
        if (!email) return envelopeError(400, QStringLiteral("the body must be {\"email\": text}"));
        auto known = select(db, "SELECT id FROM masking_user_emails WHERE user = ?1 AND email = ?2", {*owner, *email}, {"id"});
        if (!known) return maskStoreFailure();
        if (!known->isEmpty()) return envelopeError(409, QStringLiteral("the address is registered already"));
        const QString id = randomHex(8);
        if (!runStatement(db, "INSERT INTO masking_user_emails (id, user, email) VALUES (?1, ?2, ?3)", {id, *owner, *email})) return maskStoreFailure();
        // The answer is built from the stored row, so it has the same form as a later GET. Finding
        // no row straight after the insert counts as a store failure.
        auto rows = select(db, kSelectUserEmail, {*owner, id}, kUserEmailKeys);
        return rows && !rows->isEmpty() ? envelopeOk(QStringLiteral("email"), rows->first()) : maskStoreFailure();
    });
    server.route(QStringLiteral("/api/v1/emails/<arg>"), QHttpServerRequest::Method::Get,
                 [&db, user](const QString& id, const QHttpServerRequest& request) {
                     auto owner = user(request);
                     if (!owner) return envelopeUnauthorized();
                     auto rows = select(db, kSelectUserEmail, {*owner, id}, kUserEmailKeys);
                     // The two cases must stay apart: no value means that the query failed and
                     // gives 500, while an empty list means an unknown id and gives 404.
                     if (!rows) return maskStoreFailure();
                     return rows->isEmpty() ? maskNotFound() : envelopeOk(QStringLiteral("email"), rows->first());
                 });
    server.route(QStringLiteral("/api/v1/emails/<arg>"), QHttpServerRequest::Method::Put,
                 [&db, user](const QString& id, const QHttpServerRequest& request) {
                     auto owner = user(request);
                     if (!owner) return envelopeUnauthorized();
                     auto email = bodyText(request, "email");
                     if (!email) return envelopeError(400, QStringLiteral("the body must be {\"email\": text}"));
                     // An UPDATE that matches no row still succeeds in SQL, so the lookup is
                     // needed to answer 404 for an unknown id.
                     auto rows = select(db, kSelectUserEmail, {*owner, id}, kUserEmailKeys);
                     if (!rows) return maskStoreFailure();
                     if (rows->isEmpty()) return maskNotFound();
                     // The id stays the same, so masked addresses that point to it remain attached
                     // to the changed address.
                     if (!runStatement(db, "UPDATE masking_user_emails SET email = ?3 WHERE user = ?1 AND id = ?2", {*owner, id, *email})) return maskStoreFailure();
                     rows = select(db, kSelectUserEmail, {*owner, id}, kUserEmailKeys);
                     return rows && !rows->isEmpty() ? envelopeOk(QStringLiteral("email"), rows->first()) : maskStoreFailure();
                 });
    server.route(QStringLiteral("/api/v1/emails/<arg>"), QHttpServerRequest::Method::Delete,
                 [&db, user](const QString& id, const QHttpServerRequest& request) {
                     auto owner = user(request);
                     if (!owner) return envelopeUnauthorized();
                     auto rows = select(db, kSelectUserEmail, {*owner, id}, kUserEmailKeys);
                     if (!rows) return maskStoreFailure();
                     if (rows->isEmpty()) return maskNotFound();
                     // Masked addresses go first. If that fails, the || skips the second statement
                     // and the address stays; if only the second fails, the address is still found
                     // and the request can be repeated. In the other order, a failure could leave
                     // masked addresses without an owner record.
                     if (!runStatement(db, "DELETE FROM masking_masked_emails WHERE user = ?1 AND email_id = ?2", {*owner, id}) ||
                         !runStatement(db, "DELETE FROM masking_user_emails WHERE user = ?1 AND id = ?2", {*owner, id})) {
                         return maskStoreFailure();
                     }
                     return envelopeOk();
                 });

    server.route(QStringLiteral("/api/v1/email-masking"), QHttpServerRequest::Method::Get, [&db, user](const QHttpServerRequest& request) {
        auto owner = user(request);
        if (!owner) return envelopeUnauthorized();
        const QUrlQuery query(request.url());
        Rows rows;
        // The filter is optional, and the presence of the parameter decides, not its value. An
        // unknown email_id gives an empty list and not 404.
        if (query.hasQueryItem(QStringLiteral("email_id"))) {
            // Full decoding turns percent escapes back into plain characters, so the value can
            // match the stored id.
            const QString emailId = query.queryItemValue(QStringLiteral("email_id"), QUrl::FullyDecoded);
            rows = select(db, "SELECT id, masked_email, email_id FROM masking_masked_emails WHERE user = ?1 AND email_id = ?2 ORDER BY rowid",
                          {*owner, emailId}, kMaskedKeys);
        } else {
            rows = select(db, "SELECT id, masked_email, email_id FROM masking_masked_emails WHERE user = ?1 ORDER BY rowid", {*owner}, kMaskedKeys);
        }
        return rows ? envelopeOk(QStringLiteral("emails"), *rows) : maskStoreFailure();
    });
    server.route(QStringLiteral("/api/v1/email-masking"), QHttpServerRequest::Method::Post, [&db, user](const QHttpServerRequest& request) {
        auto owner = user(request);
        if (!owner) return envelopeUnauthorized();
        auto emailId = bodyText(request, "email_id");
        if (!emailId) return envelopeError(400, QStringLiteral("the body must be {\"email_id\": text}"));
        // This lookup does the work of a foreign key: a masked address can be made only for a
        // registered address of the same user.
        auto known = select(db, kSelectUserEmail, {*owner, *emailId}, kUserEmailKeys);
        if (!known) return maskStoreFailure();
        if (known->isEmpty()) return maskNotFound();
        const QString id = randomHex(8);
        // The record's id doubles as the part before the "@", so an id of "ab12" gives a masked
        // address beginning "ab12@". No rule limits the count, so repeated requests give one real
        // address several masks.
        const QString masked = id + QStringLiteral("@masked.example.net");
        if (!runStatement(db, "INSERT INTO masking_masked_emails (id, user, email_id, masked_email) VALUES (?1, ?2, ?3, ?4)", {id, *owner, *emailId, masked})) {
            return maskStoreFailure();
        }
        auto rows = select(db, kSelectMasked, {*owner, id}, kMaskedKeys);
        return rows && !rows->isEmpty() ? envelopeOk(QStringLiteral("masked_email"), rows->first()) : maskStoreFailure();
    });
    server.route(QStringLiteral("/api/v1/email-masking/<arg>"), QHttpServerRequest::Method::Get,
                 [&db, user](const QString& id, const QHttpServerRequest& request) {
                     auto owner = user(request);
                     if (!owner) return envelopeUnauthorized();
                     // The owner is part of this query too, so knowing the id of another user's
                     // mask is not enough to read it.
                     auto rows = select(db, kSelectMasked, {*owner, id}, kMaskedKeys);
                     if (!rows) return maskStoreFailure();
                     return rows->isEmpty() ? maskNotFound() : envelopeOk(QStringLiteral("masked_email"), rows->first());
                 });
    server.route(QStringLiteral("/api/v1/email-masking/<arg>"), QHttpServerRequest::Method::Delete,
                 [&db, user](const QString& id, const QHttpServerRequest& request) {
                     auto owner = user(request);
                     if (!owner) return envelopeUnauthorized();
                     // Like UPDATE, a DELETE without a match reports success, so a second removal
                     // of the same id gets its 404 from this lookup.
                     auto rows = select(db, kSelectMasked, {*owner, id}, kMaskedKeys);
                     if (!rows) return maskStoreFailure();
                     if (rows->isEmpty()) return maskNotFound();
                     // Only the mask is removed; the real address and its other masks stay.
                     if (!runStatement(db, "DELETE FROM masking_masked_emails WHERE user = ?1 AND id = ?2", {*owner, id})) return maskStoreFailure();
                     return envelopeOk();
                 });
}

}  // namespace standins

using standins::EmailMaskingApi;
// The using line above lets the macro be given the bare class name outside the namespace.
QUILLON_REGISTER_STANDIN(EmailMaskingApi);

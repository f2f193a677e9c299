/*
 * Serves account routes over HTTP and keeps their data in SQLite: a profile with generated
 * credentials and at most one wrapped encryption key per user. registerRoutes() opens the stores
 * on one shared database and then installs the handlers, which depend on the members it has
 * filled. Each handler authenticates the request first, and the user that yields is the key for
 * the account tables. A profile comes into being the first time it is asked for, while a key is
 * written once and not replaced. Deleting an account clears the rows of several stores inside one
 * transaction.
 */
#include "standins/account_service.h"

#include <sodium.h>

#include <QHttpServer>
#include <QHttpServerRequest>
#include <QHttpServerResponse>
#include <QUuid>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "common/json.h"
#include "common/sodium_init.h"
#include "platform/core/base64.h"
#include "standins/secrets_service.h"

namespace standins {

using platform::sqlite::Error;

namespace {

// Both helpers convert as UTF-8, which is what QString's std::string conversions use, so non-ASCII
// user names survive the trip to the database and back.
std::string text(const QString& value) { return value.toStdString(); }
QString qtext(const std::string& value) { return QString::fromStdString(value); }

// Random text for the VPN credentials the service hands out.
QString randomText(int bytes) {
    // Byte counts divisible by three fill whole Base64 groups: 6 bytes give 8 characters and 18
    // bytes give 24. The URL alphabet keeps the result to letters, digits, "-" and "_".
    QByteArray data(bytes, '\0');
    // libsodium has to be initialised before this call; registerRoutes() does that before any
    // handler can reach it.
    randombytes_buf(data.data(), static_cast<std::size_t>(bytes));
    return QString::fromLatin1(data.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

}  // namespace

// ---- store ----

AccountStore::Result<std::unique_ptr<AccountStore>> AccountStore::open(platform::sqlite::Database& db) {
    using R = Result<std::unique_ptr<AccountStore>>;
    // IF NOT EXISTS keeps the rows of an earlier run. The primary key on user limits each table to
    // one row per user, which the conflict clause in addEncryptionKey() relies on. push_token
    // alone may be null, because profile() inserts its row without one.
    for (const char* sql : {
             "CREATE TABLE IF NOT EXISTS account_profiles ("
             " user TEXT PRIMARY KEY,"
             " id TEXT NOT NULL,"
             " trevix_login TEXT NOT NULL,"
             " trevix_password TEXT NOT NULL,"
             " vpn_login TEXT NOT NULL,"
             " vpn_password TEXT NOT NULL,"
             " push_token TEXT)",
             "CREATE TABLE IF NOT EXISTS account_keys ("
             " user TEXT PRIMARY KEY,"
             " id TEXT NOT NULL,"
             " encrypted_master_private_key TEXT NOT NULL,"
             " master_public_key TEXT NOT NULL,"
             " master_nonce TEXT NOT NULL,"
             " encrypted_mac_secret TEXT NOT NULL,"
             " mac_nonce TEXT NOT NULL,"
             " kdf_ops_limit INTEGER NOT NULL,"
             " kdf_mem_limit INTEGER NOT NULL)",
         }) {
        auto done = db.exec(sql);
        if (!done) return R::failure(done.error());
    }
    return std::unique_ptr<AccountStore>(new AccountStore(db));
}

// Returns the stored profile, or makes, stores and returns a new one when the user has none. A
// plain read can therefore write to the database.
AccountStore::Result<AccountStore::Profile> AccountStore::profile(const QString& user) {
    using R = Result<Profile>;
    // The result has two layers: a failure means the query went wrong, while success with an empty
    // optional means the user has no row yet. Only the second case leads on to the insert. The
    // statement is local to the lambda, so it is gone before the insert is prepared.
    auto read = [&]() -> Result<std::optional<Profile>> {
        auto statement = db_.prepare(
            "SELECT id, trevix_login, trevix_password, vpn_login, vpn_password FROM account_profiles WHERE user = ?1");
        if (!statement) return Result<std::optional<Profile>>::failure(statement.error());
        statement->bind(1, text(user));
        // One step is enough, as user is the primary key and the query matches one row at most.
        const int rc = statement->step();
        if (rc == SQLITE_DONE) return std::optional<Profile>();
        if (rc != SQLITE_ROW) return Result<std::optional<Profile>>::failure(Error{rc, db_.errorMessage()});
        // Columns count from 0 in SELECT order, whereas bound parameters count from 1. The
        // initialiser is positional, so the SELECT list and the fields of Profile have to keep the
        // same order.
        return std::optional<Profile>(Profile{qtext(statement->text(0)), qtext(statement->text(1)), qtext(statement->text(2)),
                                              qtext(statement->text(3)), qtext(statement->text(4))});
    };
    auto existing = read();
    if (!existing) return R::failure(existing.error());
    if (*existing) return **existing;

    // The logins come out as a prefix plus 8 random characters and the passwords as 24 characters.
    // They are drawn only here and then stored, so later calls return the same values.
    Profile made{QUuid::createUuid().toString(QUuid::WithoutBraces), QStringLiteral("trevix-") + randomText(6), randomText(18),
                 QStringLiteral("vpn-") + randomText(6), randomText(18)};
    auto insert = db_.prepare(
        "INSERT INTO account_profiles (user, id, trevix_login, trevix_password, vpn_login, vpn_password)"
        " VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
    if (!insert) return R::failure(insert.error());
    insert->bind(1, text(user))
        .bind(2, text(made.id))
        .bind(3, text(made.trevixLogin))
        .bind(4, text(made.trevixPassword))
        .bind(5, text(made.vpnLogin))
        .bind(6, text(made.vpnPassword));
    if (auto done = insert->run(); !done) return R::failure(done.error());
    return made;
}

// A user without a key gets a successful result holding an empty optional; failure is kept for
// database errors.
AccountStore::Result<std::optional<AccountStore::EncryptionKey>> AccountStore::encryptionKey(const QString& user) const {
    using R = Result<std::optional<EncryptionKey>>;
    auto statement = db_.prepare(
        "SELECT id, encrypted_master_private_key, master_public_key, master_nonce, encrypted_mac_secret, mac_nonce,"
        " kdf_ops_limit, kdf_mem_limit FROM account_keys WHERE user = ?1");
    if (!statement) return R::failure(statement.error());
    statement->bind(1, text(user));
    const int rc = statement->step();
    if (rc == SQLITE_DONE) return std::optional<EncryptionKey>();
    if (rc != SQLITE_ROW) return R::failure(Error{rc, db_.errorMessage()});
    return std::optional<EncryptionKey>(
        EncryptionKey{qtext(statement->text(0)), qtext(statement->text(1)), qtext(statement->text(2)), qtext(statement->text(3)),
                      qtext(statement->text(4)), qtext(statement->text(5)), statement->int64(6), statement->int64(7)});
}

// Yields true when the key was stored and false when the user already had one, in which case the
// existing row stays untouched. The conflict clause makes check and insert a single statement, so
// two uploads cannot both succeed.
AccountStore::Result<bool> AccountStore::addEncryptionKey(const QString& user, const EncryptionKey& key) {
    auto statement = db_.prepare(
        "INSERT INTO account_keys (user, id, encrypted_master_private_key, master_public_key, master_nonce,"
        " encrypted_mac_secret, mac_nonce, kdf_ops_limit, kdf_mem_limit) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)"
        " ON CONFLICT (user) DO NOTHING");
    if (!statement) return Result<bool>::failure(statement.error());
    statement->bind(1, text(user))
        .bind(2, text(key.id))
        .bind(3, text(key.encryptedMasterPrivateKey))
        .bind(4, text(key.masterPublicKey))
        .bind(5, text(key.masterNonce))
        .bind(6, text(key.encryptedMacSecret))
        .bind(7, text(key.macNonce))
        .bind(8, key.kdfOpsLimit)
        .bind(9, key.kdfMemLimit);
    if (auto done = statement->run(); !done) return Result<bool>::failure(done.error());
    // The count is 1 after an insert and 0 when the conflict clause skipped it. It refers to the
    // latest change on the connection, so it has to be read before another statement runs.
    return db_.changes() == 1;
}

AccountStore::Status AccountStore::setPushToken(const QString& user, const QString& token) {
    // Called for its side effect of creating the row. An UPDATE that matches no row still
    // succeeds, so without this the token of a user with no profile would be lost silently.
    auto made = profile(user);
    if (!made) return Status::failure(made.error());
    auto statement = db_.prepare("UPDATE account_profiles SET push_token = ?2 WHERE user = ?1");
    if (!statement) return Status::failure(statement.error());
    statement->bind(1, text(user)).bind(2, text(token));
    return statement->run();
}

// Opens no transaction itself: a failure at the second DELETE leaves the first one done unless the
// caller wraps both, as the delete route does. A user with no rows counts as success.
AccountStore::Status AccountStore::removeUser(const QString& user) {
    for (const char* sql : {"DELETE FROM account_keys WHERE user = ?1", "DELETE FROM account_profiles WHERE user = ?1"}) {
        auto statement = db_.prepare(sql);
        if (!statement) return Status::failure(statement.error());
        statement->bind(1, text(user));
        if (auto done = statement->run(); !done) return done;
    }
    return {};
}

// ---- routes ----

namespace {

// Shared by the handlers for any store error. The database's own message is dropped here, so the
// client sees only this fixed text.
QHttpServerResponse accountStoreFailure() { return envelopeError(500, QStringLiteral("the account store failed")); }

// The body as a JSON object; nullopt when it is not one.
std::optional<nlohmann::json> bodyObject(const QHttpServerRequest& request) {
    // The string_view below borrows these bytes, so the body has to stay in a local until parsing
    // is done.
    const QByteArray body = request.body();
    auto json = shared::parseJSON(std::string_view(body.constData(), static_cast<std::size_t>(body.size())));
    // Valid JSON of another kind, such as an array or a number, is turned down too, so callers can
    // look up members straight away.
    if (!json || !json->is_object()) return std::nullopt;
    return json;
}

// The wrapped key of an upload body; an error message when a member is missing or malformed.
std::optional<AccountStore::EncryptionKey> uploadedKey(const nlohmann::json& body, QString* error) {
    // The id stays unset here; the upload handler assigns it afterwards.
    AccountStore::EncryptionKey key;
    // The pointers lead into the local key, so the loop fills it in place. The order of entries
    // decides which member is named when several are wrong, since the first bad one ends the
    // check.
    const std::pair<const char*, QString*> byteFields[] = {
        {"encrypted_master_private_key", &key.encryptedMasterPrivateKey},
        {"master_public_key", &key.masterPublicKey},
        {"master_nonce", &key.masterNonce},
        {"encrypted_mac_secret", &key.encryptedMacSecret},
        {"mac_nonce", &key.macNonce},
    };
    for (const auto& [name, field] : byteFields) {
        auto value = shared::jsonString(body, name);
        // Decoding serves only as a check. The text is stored as it was sent: "AAAA" decodes to
        // three bytes, passes, and is kept as "AAAA". A missing member becomes an empty optional
        // and ends in the same error as malformed text.
        auto decoded = value ? platform::base64Decode(*value) : std::nullopt;
        if (!decoded || decoded->isEmpty()) {
            *error = QStringLiteral("\"%1\" must be non-empty standard Base64 text").arg(QLatin1String(name));
            return std::nullopt;
        }
        *field = qtext(*value);
    }
    const std::pair<const char*, std::int64_t*> limits[] = {{"kdf_ops_limit", &key.kdfOpsLimit},
                                                            {"kdf_mem_limit", &key.kdfMemLimit}};
    for (const auto& [name, field] : limits) {
        auto value = shared::jsonInt(body, name);
        // Zero is refused along with negative numbers, so 1 is the smallest limit accepted.
        if (!value || *value <= 0) {
            *error = QStringLiteral("\"%1\" must be a positive integer").arg(QLatin1String(name));
            return std::nullopt;
        }
        *field = *value;
    }
    return key;
}

// The default limits are libsodium's interactive settings and are sent whether or not a key
// exists; a stored key carries its own limits inside encryption_key. The casts to qint64 select
// one QJsonValue constructor, which the original integer types might not do unambiguously.
QJsonObject profileObject(const AccountStore::Profile& profile, const std::optional<AccountStore::EncryptionKey>& key) {
    QJsonObject object{
        {QStringLiteral("id"), profile.id},
        {QStringLiteral("trevix_login"), profile.trevixLogin},
        {QStringLiteral("trevix_password"), profile.trevixPassword},
        {QStringLiteral("vpn_login"), profile.vpnLogin},
        {QStringLiteral("vpn_password"), profile.vpnPassword},
        {QStringLiteral("default_kdf_mem_limit"), static_cast<qint64>(crypto_pwhash_MEMLIMIT_INTERACTIVE)},
        {QStringLiteral("default_kdf_ops_limit"), static_cast<qint64>(crypto_pwhash_OPSLIMIT_INTERACTIVE)},
    };
    // Without a key the member is left out altogether rather than sent as null, which is how a
    // client can tell that none has been uploaded.
    if (key) {
        object.insert(QStringLiteral("encryption_key"),
                      QJsonObject{
                          {QStringLiteral("id"), key->id},
                          {QStringLiteral("encrypted_master_private_key"), key->encryptedMasterPrivateKey},
                          {QStringLiteral("master_public_key"), key->masterPublicKey},
                          {QStringLiteral("master_nonce"), key->masterNonce},
                          {QStringLiteral("encrypted_mac_secret"), key->encryptedMacSecret},
                          {QStringLiteral("mac_nonce"), key->macNonce},
                          {QStringLiteral("kdf_ops_limit"), static_cast<qint64>(key->kdfOpsLimit)},
                          {QStringLiteral("kdf_mem_limit"), static_cast<qint64>(key->kdfMemLimit)},
                      });
    }
    return object;
}

// The noreturn promise matters: registerRoutes() dereferences each result right after its check,
// with no else branch.
[[noreturn]] void stop(int code, const QString& message) { stopAtSetUp(message, code); }

}  // namespace

// The handlers capture this and the context is kept by address, so both must outlive the server's
// use of the routes. All stores are opened before the first route is added, so no handler meets an
// empty store pointer.
void AccountService::registerRoutes(QHttpServer& server, StandinContext& context) {
    shared::ensureSodium();
    context_ = &context;
    auto tokens = AuthTokens::open(context.database, context.options);
    // A token set-up failure exits with code 2, the store failures below with code 1.
    if (!tokens) stop(2, tokens.error());
    tokens_ = std::move(*tokens);
    auto store = AccountStore::open(context.database);
    if (!store) stop(1, QStringLiteral("cannot prepare the account store: %1").arg(qtext(store.error().message)));
    store_ = std::move(*store);
    auto pool = UserPoolStore::open(context.database);
    if (!pool) stop(1, QStringLiteral("cannot prepare the user pool: %1").arg(qtext(pool.error().message)));
    pool_ = std::move(*pool);
    payments_ = PaymentStore::open(context.database);
    if (!payments_) stop(1, QStringLiteral("cannot prepare the payment store"));
    // Only to make sure its tables exist before a deletion removes the user's rows from them.
    if (auto secrets = SecretsStore::open(context.database); !secrets) {
        stop(1, QStringLiteral("cannot prepare the secrets store: %1").arg(qtext(secrets.error().message)));
    }

    server.route(QStringLiteral("/api/v1/auth/profile"), QHttpServerRequest::Method::Get,
                 [this](const QHttpServerRequest& request) {
                     auto user = tokens_->authenticate(request);
                     if (!user) return envelopeUnauthorized();
                     auto profile = store_->profile(*user);
                     if (!profile) return accountStoreFailure();
                     // An absent key is not an error at this point: the outer result reports the
                     // database, and the inner optional goes on to profileObject().
                     auto key = store_->encryptionKey(*user);
                     if (!key) return accountStoreFailure();
                     auto customer = payments_->customerFor(*user);
                     if (!customer) return accountStoreFailure();
                     QJsonObject object = profileObject(*profile, *key);
                     object.insert(QStringLiteral("stripe_customer_id"), *customer);
                     return jsonResponse(QJsonObject{{QStringLiteral("status"), QStringLiteral("ok")},
                                                     {QStringLiteral("profile"), object}});
                 });

    server.route(QStringLiteral("/api/v1/auth/profile/encryption-keys"), QHttpServerRequest::Method::Post,
                 [this](const QHttpServerRequest& request) {
                     auto user = tokens_->authenticate(request);
                     if (!user) return envelopeUnauthorized();
                     auto body = bodyObject(request);
                     if (!body) return envelopeError(400, QStringLiteral("the body must be a JSON object"));
                     QString error;
                     auto key = uploadedKey(*body, &error);
                     if (!key) return envelopeError(400, error);
                     // The service picks the id; one sent in the body is not read.
                     key->id = QUuid::createUuid().toString(QUuid::WithoutBraces);
                     auto added = store_->addEncryptionKey(*user, *key);
                     if (!added) return accountStoreFailure();
                     // The first key stays in place, and a repeated upload gets 409 instead of
                     // overwriting it.
                     if (!*added) return envelopeError(409, QStringLiteral("the account has an encryption key already"));
                     return jsonResponse(
                         QJsonObject{{QStringLiteral("status"), QStringLiteral("ok")}, {QStringLiteral("id"), key->id}}, 201);
                 });

    server.route(QStringLiteral("/api/v1/auth/device"), QHttpServerRequest::Method::Patch,
                 [this](const QHttpServerRequest& request) {
                     auto user = tokens_->authenticate(request);
                     if (!user) return envelopeUnauthorized();
                     auto body = bodyObject(request);
                     // A body that is not an object and a missing push_token both end as an empty
                     // optional, so one check answers 400 for either.
                     auto token = body ? shared::jsonString(*body, "push_token") : std::nullopt;
                     if (!token) return envelopeError(400, QStringLiteral("\"push_token\" must be text"));
                     if (!store_->setPushToken(*user, qtext(*token))) return accountStoreFailure();
                     return envelopeOk();
                 });

    server.route(QStringLiteral("/api/v1/auth/user"), QHttpServerRequest::Method::Delete,
                 [this](const QHttpServerRequest& request) {
                     auto user = tokens_->authenticate(request);
                     if (!user) return envelopeUnauthorized();
                     platform::sqlite::Database& db = context_->database;
                     // The stores share this database, so one transaction covers the deletions in
                     // all of them. Every early return below leaves before commit(), which keeps a
                     // partly deleted account from being committed.
                     platform::sqlite::Database::Transaction transaction(db);
                     // Evaluation stops at the first failure, so later removals are not attempted.
                     // The user pool is searched by e-mail, with the authenticated user's name as
                     // the address.
                     if (!transaction.ok() || !store_->removeUser(*user) || !pool_->removeUsersWithEmail(*user) ||
                         !tokens_->revokeUser(*user)) {
                         return accountStoreFailure();
                     }
                     // The secrets store keeps one item set, one change log and one revision
                     // counter per user.
                     for (const char* sql :
                          {"DELETE FROM secrets_items WHERE user = ?1", "DELETE FROM secrets_log WHERE user = ?1",
                           "DELETE FROM secrets_revisions WHERE user = ?1", "DELETE FROM payment_customers WHERE user = ?1"}) {
                         // The SQL comes from fixed literals and the user is passed as a
                         // parameter. These tables exist because registerRoutes() opened their
                         // stores; a missing table would make the whole deletion fail.
                         if (!runStatement(db, sql, {*user})) return accountStoreFailure();
                     }
                     // Success is logged and answered only after the commit has gone through. The
                     // log line leaves out which account it was.
                     if (!transaction.commit()) return accountStoreFailure();
                     std::fprintf(stderr, "standins: deleted an account\n");
                     return envelopeStatus(200, QStringLiteral("ok"), QStringLiteral("the account was deleted"));
                 });
}

}  // namespace standins

using standins::AccountService;
// The registration sits outside the namespace and takes the unqualified class name, which the
// using-declaration above makes visible.
QUILLON_REGISTER_STANDIN(AccountService);

/*
 * Answers breach lookups for an e-mail address and lets a user prove an address with a mailed
 * code. At set-up the token checker, the pool's signer, the code store and the breach fixtures are
 * opened in that order, and the routes are added once all four are in place. A request is first
 * matched to one user through two tokens; then the fixtures supply the leaks and the store decides
 * whether the address is confirmed. Asking for a code writes it to the database and the outbox,
 * and posting it back turns it into a lasting confirmation, which unlocks leaked passwords in
 * later lookups.
 */
#include "standins/data_scanner_service.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QHttpServer>
#include <QHttpServerRequest>
#include <QHttpServerResponse>
#include <QJsonDocument>

#include <cstdio>
#include <cstdlib>

#include "common/random.h"
#include "platform/core/paths.h"

namespace standins {

using platform::Expected;
using platform::sqlite::Error;

namespace {

// 900 seconds. newCode adds this to the current time, so a code made at second 1000 carries the
// expiry 1900.
constexpr std::int64_t kCodeLifetimeSeconds = 15 * 60;
constexpr char kCodeSubject[] = "Your breach-monitoring confirmation code";
// The user pool's signing key in the data folder: identity tokens are checked against it.
constexpr char kPoolKeyFile[] = "/user-pool-jwt.key";

// Fixture matches, users and addresses all pass through here before they are stored or looked up.
// Lowering only one side would make stored rows or leaks impossible to find.
QString lower(const QString& text) { return text.toLower(); }

}  // namespace

// ---- fixtures ----

Expected<BreachFixtures, QString> BreachFixtures::load(const QString& dataDir) {
    using Result = Expected<BreachFixtures, QString>;
    const QString path = QDir(dataDir).filePath(QLatin1String(kFileName));
    // An existing file is left untouched, so edits made by hand survive a restart. The built-in
    // text is written only when there is no file at all.
    if (!QFile::exists(path)) {
        QFile builtIn(QString::fromLatin1(BreachFixtures::kResource));
        if (!builtIn.open(QIODevice::ReadOnly)) return Result::failure(QStringLiteral("the built-in breach fixture is missing"));
        QString error;
        if (!platform::writeFileAtomically(path, builtIn.readAll(), &error)) return Result::failure(error);
    }
    // The file on disk is read even right after the copy was made, so the first start and later
    // ones go through the same checks.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return Result::failure(QStringLiteral("%1: %2").arg(path, file.errorString()));
    auto fixtures = parse(file.readAll());
    // parse sees only the text and does not know where it came from, so the path is put in front
    // of its message here.
    if (!fixtures) return Result::failure(QStringLiteral("%1: %2").arg(path, fixtures.error()));
    return fixtures;
}

// Accepts the whole text or nothing: the first bad entry ends the parse with an error, and no
// partly filled fixtures are returned.
Expected<BreachFixtures, QString> BreachFixtures::parse(const QByteArray& text) {
    using Result = Expected<BreachFixtures, QString>;
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(text, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject()) {
        return Result::failure(QStringLiteral("not a JSON object (%1)").arg(parseError.errorString()));
    }
    const QJsonObject root = document.object();
    // A missing member is not an array either, so both must be present. Empty arrays are accepted
    // and simply yield no entries or leaks.
    if (!root.value(QStringLiteral("catalogs")).isArray() || !root.value(QStringLiteral("leaks")).isArray()) {
        return Result::failure(QStringLiteral("\"catalogs\" and \"leaks\" must be arrays"));
    }
    BreachFixtures fixtures;
    for (const QJsonValue& value : root.value(QStringLiteral("catalogs")).toArray()) {
        const QJsonObject entry = value.toObject();
        const QJsonValue id = entry.value(QStringLiteral("id"));
        const double number = id.toDouble();
        if (!value.isObject() || !id.isDouble() || number != static_cast<double>(static_cast<std::int64_t>(number))) {
            return Result::failure(QStringLiteral("every catalogue entry must be an object with an integer \"id\""));
        }
        // When two entries share an id, the later one replaces the earlier.
        fixtures.catalog_[id.toInteger()] = entry;
    }
    for (const QJsonValue& value : root.value(QStringLiteral("leaks")).toArray()) {
        QJsonObject leak = value.toObject();
        const QString match = leak.value(QStringLiteral("match")).toString();
        // toObject gives an empty object for any other type, so reading "match" above does no harm
        // before this test. An empty "match" is refused along with a missing one.
        if (!value.isObject() || match.isEmpty() || !leak.value(QStringLiteral("document_id")).isString()) {
            return Result::failure(QStringLiteral("every leak must be an object with a \"match\" and a \"document_id\""));
        }
        // The match is kept beside the record rather than in it, so leaksOf can hand the record
        // out without showing which pattern found it.
        leak.remove(QStringLiteral("match"));
        fixtures.leaks_.emplace_back(lower(match), leak);
    }
    return fixtures;
}

// Returns a copy, so a caller may change the entry without touching the fixtures.
std::optional<QJsonObject> BreachFixtures::catalogEntry(std::int64_t id) const {
    auto it = catalog_.find(id);
    if (it == catalog_.end()) return std::nullopt;
    return it->second;
}

QJsonArray BreachFixtures::leaksOf(const QString& email) const {
    const QString address = lower(email);
    const qsizetype at = address.lastIndexOf(u'@');
    const QString anyAtDomain = at < 0 ? QString() : QStringLiteral("*") + address.mid(at);
    QJsonArray leaks;
    for (const auto& [match, leak] : leaks_) {
        // Both tests share one condition, so a single leak is added at most once. An address can
        // still collect several leaks, some by exact match and some by domain.
        if (match == address || (!anyAtDomain.isEmpty() && match == anyAtDomain)) leaks.append(leak);
    }
    return leaks;
}

// ---- store ----

Expected<std::unique_ptr<DataScannerStore>, Error> DataScannerStore::open(platform::sqlite::Database& db) {
    using Result = Expected<std::unique_ptr<DataScannerStore>, Error>;
    // IF NOT EXISTS keeps the rows of an earlier run. The primary key on user and address limits
    // each pair to one code and one confirmation, and the INSERT OR REPLACE in newCode and the
    // INSERT OR IGNORE in verify depend on it.
    for (const char* sql : {
             "CREATE TABLE IF NOT EXISTS datascanner_codes ("
             " user TEXT NOT NULL,"
             " email TEXT NOT NULL,"
             " code TEXT NOT NULL,"
             " expires_at INTEGER NOT NULL,"  // seconds since 1970 (UTC)
             " PRIMARY KEY (user, email))",
             "CREATE TABLE IF NOT EXISTS datascanner_confirmed ("
             " user TEXT NOT NULL,"
             " email TEXT NOT NULL,"
             " PRIMARY KEY (user, email))",
         }) {
        auto done = db.exec(sql);
        if (!done) return Result::failure(done.error());
    }
    // The constructor is private, so std::make_unique could not call it. The store keeps a
    // reference to the database, which must outlive it.
    return std::unique_ptr<DataScannerStore>(new DataScannerStore(db));
}

Expected<std::pair<QString, std::int64_t>, Error> DataScannerStore::newCode(const QString& user, const QString& email) {
    using Result = Expected<std::pair<QString, std::int64_t>, Error>;
    // Zeros fill the text up to six characters, so 42 becomes "000042". verify compares the code
    // as text, so those leading zeros must be typed too.
    const QString code = QStringLiteral("%1").arg(shared::randomUniform(1000000), 6, 10, QLatin1Char('0'));
    const std::int64_t expiresAt = QDateTime::currentSecsSinceEpoch() + kCodeLifetimeSeconds;
    // Replacing the row makes the previous code for this address worthless at once, even if it had
    // not expired.
    auto statement = db_.prepare("INSERT OR REPLACE INTO datascanner_codes (user, email, code, expires_at) VALUES (?1, ?2, ?3, ?4)");
    if (!statement) return Result::failure(statement.error());
    statement->bind(1, lower(user).toStdString()).bind(2, lower(email).toStdString()).bind(3, code.toStdString()).bind(4, expiresAt);
    auto done = statement->run();
    if (!done) return Result::failure(done.error());
    return std::make_pair(code, expiresAt);
}

Expected<bool, Error> DataScannerStore::verify(const QString& user, const QString& email, const QString& code) {
    using Result = Expected<bool, Error>;
    const std::string userText = lower(user).toStdString();
    const std::string emailText = lower(email).toStdString();
    // The check, the confirmation and the removal of the code share one transaction, so an address
    // cannot end up confirmed while its code remains usable. The early returns below leave before
    // the commit.
    platform::sqlite::Database::Transaction transaction(db_);
    if (!transaction.ok()) return Result::failure(Error{SQLITE_ERROR, db_.errorMessage()});
    auto find = db_.prepare("SELECT code, expires_at FROM datascanner_codes WHERE user = ?1 AND email = ?2");
    if (!find) return Result::failure(find.error());
    find->bind(1, userText).bind(2, emailText);
    const int rc = find->step();
    // No row means that no code was asked for or that it has been used already. That is an
    // ordinary "no" and not a store error.
    if (rc == SQLITE_DONE) return false;
    if (rc != SQLITE_ROW) return Result::failure(Error{rc, db_.errorMessage()});
    // The expiry second itself no longer counts: with an expiry of 1900, the code works up to
    // second 1899. A mismatch or a late code leaves the row in place until newCode overwrites it
    // or a correct code uses it up.
    if (QString::fromStdString(find->text(0)) != code || find->int64(1) <= QDateTime::currentSecsSinceEpoch()) return false;

    // Confirming an address for a second time is harmless: the existing row is kept and no key
    // conflict is reported.
    auto confirm = db_.prepare("INSERT OR IGNORE INTO datascanner_confirmed (user, email) VALUES (?1, ?2)");
    if (!confirm) return Result::failure(confirm.error());
    confirm->bind(1, userText).bind(2, emailText);
    if (auto done = confirm->run(); !done) return Result::failure(done.error());
    // Removing the row is what makes a code good for one use; a repeat of the same request then
    // finds nothing and gets false.
    auto useUp = db_.prepare("DELETE FROM datascanner_codes WHERE user = ?1 AND email = ?2");
    if (!useUp) return Result::failure(useUp.error());
    useUp->bind(1, userText).bind(2, emailText);
    if (auto done = useUp->run(); !done) return Result::failure(done.error());
    if (auto committed = transaction.commit(); !committed) return Result::failure(committed.error());
    return true;
}

Expected<bool, Error> DataScannerStore::isConfirmed(const QString& user, const QString& email) const {
    using Result = Expected<bool, Error>;
    auto statement = db_.prepare("SELECT 1 FROM datascanner_confirmed WHERE user = ?1 AND email = ?2");
    if (!statement) return Result::failure(statement.error());
    statement->bind(1, lower(user).toStdString()).bind(2, lower(email).toStdString());
    const int rc = statement->step();
    // Both a row and the end of the results are proper answers. Any other result code is passed on
    // as an error, so a failing database is not mistaken for an unconfirmed address.
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) return Result::failure(Error{rc, db_.errorMessage()});
    return rc == SQLITE_ROW;
}

// ---- routes ----

namespace {

// The same answer serves every failed check in authenticate, so the caller is not told which of
// the two tokens was refused.
QHttpServerResponse scannerUnauthorized() {
    return envelopeError(401, QStringLiteral("a valid bearer token and the identity token of the same user are required"));
}

QHttpServerResponse scannerStoreFailure() { return envelopeError(500, QStringLiteral("the data scanner's store could not be used")); }

// The address of a path segment, which the server has percent-decoded already; nullopt unless it
// looks like an address. (The server decodes before routing, so an address holding an encoded
// "/" reaches no route and is answered 404.)
std::optional<QString> addressArgument(const QString& email) {
    // A result of -1 means there is no "@" and 0 means nothing stands before it; the second test
    // refuses an "@" at the very end. The last "@" is used, as in leaksOf.
    const qsizetype at = email.lastIndexOf(u'@');
    if (at <= 0 || at == email.size() - 1) return std::nullopt;
    return email;
}

// HTTP header names ignore case, hence the comparison. nullopt stands for a missing header as well
// as for a repeated one, and authenticate refuses both.
std::optional<QByteArray> singleHeader(const QHttpServerRequest& request, const char* name) {
    std::optional<QByteArray> found;
    for (const auto& [key, value] : request.headers()) {
        if (key.compare(name, Qt::CaseInsensitive) != 0) continue;
        if (found) return std::nullopt;  // two values: refuse rather than pick one
        found = value;
    }
    return found;
}

}  // namespace

// The bearer token decides who the user is; the identity token can only agree or cause a refusal.
// The name returned is therefore the one from the bearer token.
std::optional<QString> DataScannerApi::authenticate(const QHttpServerRequest& request) const {
    auto user = tokens_->authenticate(request);
    if (!user) return std::nullopt;
    auto identity = singleHeader(request, "X-User-Identity");
    if (!identity) return std::nullopt;
    const QString token = QString::fromUtf8(identity->trimmed());
    // A token that verifies here is judged by its claims alone. If they do not fit, the request is
    // refused without trying the test tokens further down.
    if (auto claims = poolSigner_->verify(token)) {
        // One of the pool's tokens: it must be an identity token, of the same user.
        if (claims->value(QStringLiteral("token_use")).toString() != QLatin1String("id")) return std::nullopt;
        // A missing "email" claim reads as empty text and so fails to match a user's name.
        if (claims->value(QStringLiteral("email")).toString().compare(*user, Qt::CaseInsensitive) != 0) return std::nullopt;
        return user;
    }
    // Otherwise only a --test-token of the same user stands for its identity token.
    if (tokens_->userForToken(token) != user) return std::nullopt;
    return user;
}

// Handlers use the four members without testing them, so all must be filled before the first route
// is added. They also capture this, so the service has to live as long as the server answers
// requests.
void DataScannerApi::registerRoutes(QHttpServer& server, StandinContext& context) {
    // The lines after each stop use the opened value without another check, so set-up relies on
    // stopAtSetUp not returning. Trouble with the tokens is reported with code 2, the rest with
    // code 1.
    auto stop = [](int code, const QString& message) { stopAtSetUp(message, code); };
    auto tokens = AuthTokens::open(context.database, context.options);
    if (!tokens) stop(2, tokens.error());
    tokens_ = std::move(*tokens);
    auto signer = JwtSigner::open(context.dataDir + QLatin1String(kPoolKeyFile));
    if (!signer) stop(1, signer.error());
    poolSigner_ = std::move(*signer);
    auto store = DataScannerStore::open(context.database);
    if (!store) stop(1, QStringLiteral("cannot prepare the data scanner: %1").arg(QString::fromStdString(store.error().message)));
    store_ = std::move(*store);
    auto fixtures = BreachFixtures::load(context.dataDir);
    if (!fixtures) stop(1, QStringLiteral("cannot read the breach fixtures: %1").arg(fixtures.error()));
    fixtures_ = std::move(*fixtures);

    // Capturing this reference in a handler refers to the Outbox itself, not to the local name, so
    // the handler stays valid after this method returns as long as the Outbox lives.
    Outbox& outbox = context.outbox;

    server.route(QStringLiteral("/api/v1/datascanner/emails/<arg>"), QHttpServerRequest::Method::Get,
                 [this](const QString& argument, const QHttpServerRequest& request) {
                     auto user = authenticate(request);
                     if (!user) return scannerUnauthorized();
                     auto email = addressArgument(argument);
                     if (!email) return envelopeError(400, QStringLiteral("the path must end with an e-mail address"));
                     // The pool confirmed the account's own address when the user signed up.
                     bool confirmed = email->compare(*user, Qt::CaseInsensitive) == 0;
                     // The store is asked only about other addresses, so looking up the account's
                     // own address needs no row in the confirmed table.
                     if (!confirmed) {
                         auto stored = store_->isConfirmed(*user, *email);
                         if (!stored) return scannerStoreFailure();
                         confirmed = *stored;
                     }
                     QJsonArray results;
                     for (const QJsonValue& value : fixtures_->leaksOf(*email)) {
                         // The change below is made to a copy, so the fixtures keep the password
                         // for a later, confirmed lookup.
                         QJsonObject leak = value.toObject();
                         // Leaked passwords are shown only to the proven owner of the address.
                         if (!confirmed) leak.remove(QStringLiteral("password_plaintext"));
                         results.append(leak);
                     }
                     // The hit count is the same whether or not the address is confirmed, because
                     // records are trimmed and not dropped.
                     const QJsonObject data{
                         {QStringLiteral("hits"), results.size()},
                         {QStringLiteral("is_confirmed"), confirmed},
                         {QStringLiteral("results"), results},
                     };
                     return jsonResponse(QJsonObject{{QStringLiteral("status"), QStringLiteral("ok")}, {QStringLiteral("data"), data}});
                 });

    server.route(QStringLiteral("/api/v1/datascanner/catalogs/<arg>"), QHttpServerRequest::Method::Get,
                 [this](const QString& argument, const QHttpServerRequest& request) {
                     if (!authenticate(request)) return scannerUnauthorized();
                     bool ok = false;
                     // ok turns false for empty text, for anything that is not a whole number and
                     // for values beyond 64 bits.
                     const qlonglong id = argument.toLongLong(&ok);
                     if (!ok) return envelopeError(400, QStringLiteral("a catalogue id is an integer"));
                     QJsonArray results;
                     // An unknown id is not an error: the answer has status "ok" with an empty
                     // list.
                     if (auto entry = fixtures_->catalogEntry(id)) results.append(*entry);
                     const QJsonObject data{{QStringLiteral("results"), results}};
                     return jsonResponse(QJsonObject{{QStringLiteral("status"), QStringLiteral("ok")}, {QStringLiteral("data"), data}});
                 });

    server.route(QStringLiteral("/api/v1/datascanner/confirmations/<arg>"), QHttpServerRequest::Method::Get,
                 [this, &outbox](const QString& argument, const QHttpServerRequest& request) {
                     auto user = authenticate(request);
                     if (!user) return scannerUnauthorized();
                     auto email = addressArgument(argument);
                     if (!email) return envelopeError(400, QStringLiteral("the path must end with an e-mail address"));
                     // The code is stored before it is mailed, so whatever reaches the outbox can
                     // already be verified. If the outbox fails, the stored code stays, and the
                     // next request replaces it.
                     auto code = store_->newCode(*user, *email);
                     if (!code) return scannerStoreFailure();
                     if (!outbox.add(*email, QLatin1String(kCodeSubject), code->first)) return scannerStoreFailure();
                     // The expiry goes out as a JSON number through a double, which holds seconds
                     // since 1970 exactly.
                     return jsonResponse(QJsonObject{
                         {QStringLiteral("status"), QStringLiteral("ok")},
                         {QStringLiteral("message"), QStringLiteral("A confirmation code was sent to %1").arg(*email)},
                         {QStringLiteral("expires_at"), static_cast<double>(code->second)},
                     });
                 });

    server.route(QStringLiteral("/api/v1/datascanner/confirmations"), QHttpServerRequest::Method::Post,
                 [this](const QHttpServerRequest& request) {
                     auto user = authenticate(request);
                     if (!user) return scannerUnauthorized();
                     // Text that is not JSON gives an empty document, so the reads below yield
                     // undefined values and the type test answers 400.
                     const QJsonDocument document = QJsonDocument::fromJson(request.body());
                     const QJsonObject body = document.object();
                     const QJsonValue code = body.value(QStringLiteral("code"));
                     const QJsonValue email = body.value(QStringLiteral("email"));
                     if (!document.isObject() || !code.isString() || !email.isString()) {
                         return envelopeError(400, QStringLiteral("the body must be {\"code\": text, \"email\": text}"));
                     }
                     // The address needs no check of its form here: codes are stored only for
                     // addresses that passed addressArgument, so any other finds no row and counts
                     // as a wrong code.
                     auto verified = store_->verify(*user, email.toString(), code.toString());
                     if (!verified) return scannerStoreFailure();
                     // A wrong code is still answered with HTTP 200, so clients must read "status"
                     // in the body to tell the outcomes apart.
                     if (!*verified) {
                         return envelopeStatus(200, QStringLiteral("invalid_code"), QStringLiteral("The code is wrong or has expired"));
                     }
                     return envelopeStatus(200, QStringLiteral("ok"), QStringLiteral("The address is confirmed"));
                 });
}

}  // namespace standins

using standins::DataScannerApi;
QUILLON_REGISTER_STANDIN(DataScannerApi);

/*
 * Serves the card-masking routes from two SQLite tables and a JSON fixture. registerRoutes() opens
 * the token store, creates the tables and loads the fixture before it adds the routes, because the
 * handlers depend on them. Each handler first resolves the bearer token to a user, and cards are
 * looked up by user and id together. Creating a card also writes its transactions, taken from the
 * fixture, and lowers its balance by them. The other card routes read those rows, and deleting a
 * card only marks it closed.
 */
#include "standins/card_masking_service.h"

#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QHttpServer>
#include <QHttpServerRequest>
#include <QHttpServerResponse>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <cstdio>
#include <cstdlib>

#include "common/random.h"
#include "platform/core/paths.h"

namespace standins {

namespace {

// The digits stay text, so leading zeros survive: a three-digit code can be "007".
QString randomDigits(int count) {
    QString digits;
    for (int i = 0; i < count; ++i) digits.append(QChar(u'0' + static_cast<char16_t>(shared::randomUniform(10))));
    return digits;
}

QHttpServerResponse cardStoreFailure() { return envelopeError(500, QStringLiteral("the card store could not be used")); }
QHttpServerResponse cardNotFound() { return envelopeError(404, QStringLiteral("no such card")); }

// The lookahead caps the whole name at 253 characters. Each label before the last has 1 to 63
// characters (1 + 61 + 1) and neither starts nor ends with a hyphen. At least one dot is required:
// "shop.example" passes, "localhost" and "-a.example" do not.
bool isHostName(const QString& domain) {
    static const QRegularExpression pattern(QStringLiteral("^(?=.{1,253}$)([a-z0-9]([a-z0-9-]{0,61}[a-z0-9])?\\.)+[a-z0-9-]{2,63}$"),
                                            QRegularExpression::CaseInsensitiveOption);
    return pattern.match(domain).hasMatch();
}

// Whole-number arithmetic avoids rounding, and the width of 2 pads the cents: 1205 becomes
// "12.05".
QString amountText(qint64 cents) { return QStringLiteral("%1.%2").arg(cents / 100).arg(cents % 100, 2, 10, QLatin1Char('0')); }

// findCard() reads these columns by position, from 0 for id to 7 for expiry_year, so a change of
// order here must be made there too.
constexpr char kCardColumns[] = "id, domain, balance, is_closed, number, cvc, expiry_month, expiry_year";

// The card of the user with this id, with or without its card data; nullopt when unknown,
// an error text when the store failed.
platform::Expected<std::optional<QJsonObject>, QString> findCard(platform::sqlite::Database& db, const QString& user, const QString& id,
                                                                  bool withCardData) {
    using Result = platform::Expected<std::optional<QJsonObject>, QString>;
    // With the user in the condition, another user's card gives no row, and the caller gets the
    // same answer as for an id that does not exist.
    auto statement = db.prepare(std::string("SELECT ") + kCardColumns + " FROM cardmask_cards WHERE user = ?1 AND id = ?2");
    if (!statement) return Result::failure(QStringLiteral("prepare"));
    statement->bind(1, user.toStdString()).bind(2, id.toStdString());
    const int rc = statement->step();
    // No row is a valid result, kept apart from a failed step so that ownedCard can answer 404 for
    // the one and 500 for the other. One step is enough, since id is the primary key.
    if (rc == SQLITE_DONE) return std::optional<QJsonObject>();
    if (rc != SQLITE_ROW) return Result::failure(QStringLiteral("step"));
    // The full number is read in both modes because last_four is cut from it; it goes into the
    // answer only with withCardData.
    const QString number = QString::fromStdString(statement->text(4));
    QJsonObject card{
        {QStringLiteral("id"), QString::fromStdString(statement->text(0))},
        {QStringLiteral("domain"), QString::fromStdString(statement->text(1))},
        {QStringLiteral("available_balance"), static_cast<qint64>(statement->int64(2))},
        {QStringLiteral("is_closed"), statement->int64(3) != 0},
        {QStringLiteral("last_four"), number.right(4)},
    };
    if (withCardData) {
        card.insert(QStringLiteral("number"), number);
        card.insert(QStringLiteral("cvc"), QString::fromStdString(statement->text(5)));
        card.insert(QStringLiteral("expiry_month"), QString::fromStdString(statement->text(6)));
        card.insert(QStringLiteral("expiry_year"), QString::fromStdString(statement->text(7)));
        // Every issued card bills to the service's own address.
        card.insert(QStringLiteral("billing_name"), QStringLiteral("Masked Card Holder"));
        card.insert(QStringLiteral("billing_address1"), QStringLiteral("1 Market Street"));
        card.insert(QStringLiteral("billing_city"), QStringLiteral("San Francisco"));
        card.insert(QStringLiteral("billing_region"), QStringLiteral("CA"));
        card.insert(QStringLiteral("billing_country"), QStringLiteral("US"));
        card.insert(QStringLiteral("billing_code"), QStringLiteral("94105"));
    }
    return std::optional<QJsonObject>(card);
}

// A card and the user it belongs to.
struct OwnedCard {
    QString owner;
    QJsonObject card;
};

}  // namespace

void CardMaskingApi::registerRoutes(QHttpServer& server, StandinContext& context) {
    // The code after each call counts on stop() not returning: when open() fails, for instance,
    // there is no token store to move from on the next line.
    auto stop = [](const QString& message) { stopAtSetUp(message); };
    auto tokens = AuthTokens::open(context.database, context.options);
    if (!tokens) stop(tokens.error());
    tokens_ = std::move(*tokens);
    for (const char* sql : {
             "CREATE TABLE IF NOT EXISTS cardmask_cards ("
             " id TEXT PRIMARY KEY, user TEXT NOT NULL, domain TEXT NOT NULL, balance INTEGER NOT NULL,"
             " is_closed INTEGER NOT NULL, number TEXT NOT NULL, cvc TEXT NOT NULL, expiry_month TEXT NOT NULL,"
             " expiry_year TEXT NOT NULL)",
             "CREATE TABLE IF NOT EXISTS cardmask_transactions ("
             " card_id TEXT NOT NULL, merchant TEXT NOT NULL, date TEXT NOT NULL, status TEXT NOT NULL,"
             " amount_cents INTEGER NOT NULL)",
         }) {
        if (!context.database.exec(sql)) stop(QStringLiteral("cannot prepare the card-masking store"));
    }

    const QString path = QDir(context.dataDir).filePath(QLatin1String(kFileName));
    // The built-in fixture is copied only when the file is missing, so a changed file in the data
    // directory is kept on later starts.
    if (!QFile::exists(path)) {
        QFile builtIn(QString::fromLatin1(kResource));
        QString error;
        if (!builtIn.open(QIODevice::ReadOnly) || !platform::writeFileAtomically(path, builtIn.readAll(), &error)) {
            stop(QStringLiteral("cannot copy the card-transaction fixture: %1").arg(error));
        }
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) stop(QStringLiteral("%1: %2").arg(path, file.errorString()));
    // Text that is not valid JSON gives an empty object here, so it fails the array checks below
    // just like a file without the two members.
    const QJsonObject fixture = QJsonDocument::fromJson(file.readAll()).object();
    if (!fixture.value(QStringLiteral("transactions")).isArray() || !fixture.value(QStringLiteral("refused_domains")).isArray()) {
        stop(QStringLiteral("%1: \"transactions\" and \"refused_domains\" must be arrays").arg(path));
    }
    transactions_ = fixture.value(QStringLiteral("transactions")).toArray();
    refusedDomains_ = fixture.value(QStringLiteral("refused_domains")).toArray();

    platform::sqlite::Database& db = context.database;
    // The handlers keep this plain pointer and a reference to the database. This object and the
    // database must therefore outlive the routes.
    const auto* tokensPtr = tokens_.get();
    auto user = [tokensPtr](const QHttpServerRequest& request) { return tokensPtr->authenticate(request); };
    // Opens the requests about one card: the signed-in caller's card with this id into `found`,
    // or the answer that ends the request (not signed in, the store failed, no such card of theirs).
    auto ownedCard = [&db, user](const QHttpServerRequest& request, const QString& id, bool withCardData,
                                 OwnedCard& found) -> std::optional<QHttpServerResponse> {
        auto owner = user(request);
        if (!owner) return envelopeUnauthorized();
        auto card = findCard(db, *owner, id, withCardData);
        if (!card) return cardStoreFailure();
        if (!*card) return cardNotFound();
        // `found` is filled only on the path that returns nullopt, so a handler may use it only
        // after checking that no answer came back. The owner is moved last, since findCard() still
        // needs it above.
        found = {std::move(*owner), std::move(**card)};
        return std::nullopt;
    };

    server.route(QStringLiteral("/api/v1/cardmask/verify-request"), QHttpServerRequest::Method::Post,
                 [this, user](const QHttpServerRequest& request) {
                     if (!user(request)) return envelopeUnauthorized();
                     const QJsonValue domain = QJsonDocument::fromJson(request.body()).object().value(QStringLiteral("domain"));
                     // A body that is not a JSON object yields an undefined value, which is not a
                     // string and so also ends in the 400.
                     if (!domain.isString() || !isHostName(domain.toString())) return envelopeError(400, QStringLiteral("the body must be {\"domain\": host name}"));
                     for (const QJsonValue& refused : refusedDomains_) {
                         if (refused.toString().compare(domain.toString(), Qt::CaseInsensitive) == 0) {
                             return envelopeError(400, QStringLiteral("cards are not issued for this merchant"));
                         }
                     }
                     return envelopeOk();
                 });

    server.route(QStringLiteral("/api/v1/cardmask/cards"), QHttpServerRequest::Method::Post, [this, &db, user](const QHttpServerRequest& request) {
        auto owner = user(request);
        if (!owner) return envelopeUnauthorized();
        const QJsonDocument document = QJsonDocument::fromJson(request.body());
        const QJsonValue domain = document.object().value(QStringLiteral("domain"));
        const QJsonValue amount = document.object().value(QStringLiteral("amount"));
        // The amount must be a whole number of cents, zero or more. toInteger() gives 0 for a
        // fraction, so 12.5 is compared with 0 and refused, while 2500 equals its integer form and
        // passes.
        if (!domain.isString() || !isHostName(domain.toString()) || !amount.isDouble() || amount.toDouble() < 0 ||
            amount.toDouble() != static_cast<double>(amount.toInteger())) {
            return envelopeError(400, QStringLiteral("the body must be {\"domain\": host name, \"amount\": cents}"));
        }
        // The id is drawn before anything is written because the transaction rows carry it. Should
        // it match an existing card, the primary key makes the card's insert fail and the request
        // ends in a 500.
        const QString id = randomDigits(12);
        // The stored month and year both come from this date: a card made in month 5 gets "05" and
        // the year three years on.
        const QDate expiry = QDate::currentDate().addYears(3);
        qint64 balance = amount.toInteger();
        // The inserts below share this transaction, and commit() comes only after the card's own
        // row is written. A return in between leaves it uncommitted, so a card and its
        // transactions belong together.
        platform::sqlite::Database::Transaction transaction(db);
        if (!transaction.ok()) return cardStoreFailure();
        // The service's date form: milliseconds and a numeric zone.
        const std::string now = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz+0000")).toStdString();
        for (const QJsonValue& value : transactions_) {
            const QJsonObject t = value.toObject();
            const QString forDomain = t.value(QStringLiteral("domain")).toString();
            // An entry for "*" applies to every card, any other only to its exact domain. An entry
            // without a domain reads as empty text, which no accepted host name equals, so it is
            // skipped.
            if (forDomain != QLatin1String("*") && forDomain.compare(domain.toString(), Qt::CaseInsensitive) != 0) continue;
            const qint64 cents = t.value(QStringLiteral("amount_cents")).toInteger();
            auto insert = db.prepare("INSERT INTO cardmask_transactions (card_id, merchant, date, status, amount_cents) VALUES (?1, ?2, ?3, ?4, ?5)");
            if (!insert) return cardStoreFailure();
            insert->bind(1, id.toStdString())
                .bind(2, t.value(QStringLiteral("merchant")).toString().toStdString())
                .bind(3, now)
                .bind(4, t.value(QStringLiteral("status")).toString().toStdString())
                .bind(5, static_cast<std::int64_t>(cents));
            if (!insert->run()) return cardStoreFailure();
            // Declined transactions are recorded but cost nothing; the others lower the balance,
            // never below zero. From 5000, a charge of 1299 leaves 3701, a declined 800 changes
            // nothing, and a charge of 4000 then leaves 0 instead of -299.
            if (t.value(QStringLiteral("status")).toString() != QLatin1String("declined")) balance = std::max<qint64>(0, balance - cents);
        }
        // The card's row comes after the loop because it stores the balance that the transactions
        // left. The routes here do not compute it again.
        auto statement = db.prepare(
            "INSERT INTO cardmask_cards (id, user, domain, balance, is_closed, number, cvc, expiry_month, expiry_year)"
            " VALUES (?1, ?2, ?3, ?4, 0, ?5, ?6, ?7, ?8)");
        if (!statement) return cardStoreFailure();
        // is_closed is the literal 0 in the SQL, so the fifth parameter is already the number: a
        // "4" and 15 random digits, 16 in all.
        statement->bind(1, id.toStdString())
            .bind(2, owner->toStdString())
            .bind(3, domain.toString().toStdString())
            .bind(4, static_cast<std::int64_t>(balance))
            .bind(5, (QStringLiteral("4") + randomDigits(15)).toStdString())
            .bind(6, randomDigits(3).toStdString())
            .bind(7, QStringLiteral("%1").arg(expiry.month(), 2, 10, QLatin1Char('0')).toStdString())
            .bind(8, QString::number(expiry.year()).toStdString());
        // The order matters: commit() is tried only when the card's row went in.
        if (!statement->run() || !transaction.commit()) return cardStoreFailure();
        // Reading the card back gives this answer the same members as the GET of a single card,
        // card data included.
        auto card = findCard(db, *owner, id, true);
        if (!card || !*card) return cardStoreFailure();
        return envelopeOk(QStringLiteral("card"), **card);
    });

    server.route(QStringLiteral("/api/v1/cardmask/cards"), QHttpServerRequest::Method::Get, [&db, user](const QHttpServerRequest& request) {
        auto owner = user(request);
        if (!owner) return envelopeUnauthorized();
        // Closed cards are listed too, since the query does not look at is_closed. Deleting never
        // removes a row, so rowid order is the order of creation.
        auto statement = db.prepare("SELECT id FROM cardmask_cards WHERE user = ?1 ORDER BY rowid");
        if (!statement) return cardStoreFailure();
        statement->bind(1, owner->toStdString());
        QStringList ids;
        // The ids are collected first, so this query has run to its end before findCard() starts
        // its own. A user without cards gets an empty array.
        for (int rc = statement->step(); rc != SQLITE_DONE; rc = statement->step()) {
            if (rc != SQLITE_ROW) return cardStoreFailure();
            ids.append(QString::fromStdString(statement->text(0)));
        }
        QJsonArray cards;
        for (const QString& id : ids) {
            auto card = findCard(db, *owner, id, false);
            // The id was read from the table just above, so a card not found here counts as a
            // store failure, not as a 404.
            if (!card || !*card) return cardStoreFailure();
            cards.append(**card);
        }
        return envelopeOk(QStringLiteral("cards"), cards);
    });

    server.route(QStringLiteral("/api/v1/cardmask/cards/<arg>"), QHttpServerRequest::Method::Get,
                 [ownedCard](const QString& id, const QHttpServerRequest& request) {
                     OwnedCard found;
                     if (auto refused = ownedCard(request, id, true, found)) return std::move(*refused);
                     return envelopeOk(QStringLiteral("card"), found.card);
                 });

    server.route(QStringLiteral("/api/v1/cardmask/cards/<arg>"), QHttpServerRequest::Method::Delete,
                 [&db, ownedCard](const QString& id, const QHttpServerRequest& request) {
                     OwnedCard found;
                     if (auto refused = ownedCard(request, id, false, found)) return std::move(*refused);
                     // The row stays, so a closed card and its transactions can still be read, and
                     // deleting it a second time succeeds again.
                     return runStatement(db, "UPDATE cardmask_cards SET is_closed = 1 WHERE user = ?1 AND id = ?2", {found.owner, id})
                                ? envelopeOk()
                                : cardStoreFailure();
                 });

    server.route(QStringLiteral("/api/v1/cardmask/cards/<arg>/transactions"), QHttpServerRequest::Method::Get,
                 [&db, ownedCard](const QString& id, const QHttpServerRequest& request) {
                     OwnedCard found;
                     // The transactions table holds no user, so this check of the card is what
                     // keeps one user from reading another's transactions.
                     if (auto refused = ownedCard(request, id, false, found)) return std::move(*refused);
                     // All transactions of a card carry the same date, taken once at creation, so
                     // rowid is what keeps them in the fixture's order.
                     auto statement = db.prepare("SELECT merchant, date, status, amount_cents FROM cardmask_transactions WHERE card_id = ?1 ORDER BY rowid");
                     if (!statement) return cardStoreFailure();
                     statement->bind(1, id.toStdString());
                     QJsonArray transactions;
                     for (int rc = statement->step(); rc != SQLITE_DONE; rc = statement->step()) {
                         if (rc != SQLITE_ROW) return cardStoreFailure();
                         transactions.append(QJsonObject{
                             {QStringLiteral("merchant"), QString::fromStdString(statement->text(0))},
                             {QStringLiteral("date"), QString::fromStdString(statement->text(1))},
                             {QStringLiteral("status"), QString::fromStdString(statement->text(2))},
                             {QStringLiteral("amount"), amountText(statement->int64(3))},
                         });
                     }
                     return envelopeOk(QStringLiteral("transactions"), transactions);
                 });
}

}  // namespace standins

using standins::CardMaskingApi;
QUILLON_REGISTER_STANDIN(CardMaskingApi);

/*
 * Keeps each user's secrets in SQLite under a per-user revision counter and serves them over HTTP.
 * A write names the revision the client last saw; if that is still current, the counter goes up by
 * one and the new number is stamped on the item and on a log entry, all in one transaction.
 * Readers ask for what came after a revision they know and get either the latest state of each
 * changed item or the full list of writes. Deleted items stay as rows without data, so readers
 * learn of the deletion. The handlers authenticate first, then check the input, then call the
 * store.
 */
#include "standins/secrets_service.h"

#include <QHttpServer>
#include <QHttpServerRequest>
#include <QHttpServerResponse>
#include <QJsonArray>
#include <QUuid>

#include <cstdio>
#include <cstdlib>

#include "common/json.h"
#include "platform/core/base64.h"

namespace standins {

using platform::Expected;
using platform::sqlite::Error;

// ---- store ----

Expected<std::unique_ptr<SecretsStore>, Error> SecretsStore::open(platform::sqlite::Database& db, bool changeLog) {
    using Result = Expected<std::unique_ptr<SecretsStore>, Error>;
    // Both tables are filled whatever changeLog says; the flag only chooses which one itemsSince
    // reads. The log's primary key allows one entry per user and revision, which fits a counter
    // that moves by one with each write.
    for (const char* sql : {
             "CREATE TABLE IF NOT EXISTS secrets_revisions ("
             " user TEXT PRIMARY KEY,"
             " revision INTEGER NOT NULL)",
             "CREATE TABLE IF NOT EXISTS secrets_items ("
             " user TEXT NOT NULL,"
             " id TEXT NOT NULL,"
             " data BLOB,"  // NULL: deleted
             " revision INTEGER NOT NULL,"
             " PRIMARY KEY (user, id))",
             "CREATE INDEX IF NOT EXISTS secrets_items_revision ON secrets_items (user, revision)",
             // Every write, for answers in change-log form.
             "CREATE TABLE IF NOT EXISTS secrets_log ("
             " user TEXT NOT NULL,"
             " revision INTEGER NOT NULL,"
             " id TEXT NOT NULL,"
             " data BLOB,"  // NULL: deleted
             " PRIMARY KEY (user, revision))",
         }) {
        auto done = db.exec(sql);
        if (!done) return Result::failure(done.error());
    }
    return std::unique_ptr<SecretsStore>(new SecretsStore(db, changeLog));
}

// After creating A (1), creating B (2) and updating A (3), a read since 0 gives B at 2 and A at 3
// from secrets_items, but A at 1, B at 2 and A at 3 from secrets_log. The comparison is strict, so
// a client passes the last revision it has and does not get it again.
Expected<std::vector<SecretsStore::Item>, Error> SecretsStore::itemsSince(const QString& user, std::int64_t since) const {
    using Result = Expected<std::vector<Item>, Error>;
    auto statement = db_.prepare(changeLog_ ? "SELECT id, data, revision FROM secrets_log WHERE user = ?1 AND revision > ?2 ORDER BY revision"
                                            : "SELECT id, data, revision FROM secrets_items WHERE user = ?1 AND revision > ?2 ORDER BY revision");
    if (!statement) return Result::failure(statement.error());
    statement->bind(1, user.toStdString()).bind(2, since);
    std::vector<Item> items;
    for (;;) {
        const int rc = statement->step();
        if (rc == SQLITE_DONE) break;
        // A failure midway returns the error and drops the items read so far, so a client cannot
        // take a partial list for a complete one.
        if (rc != SQLITE_ROW) return Result::failure(Error{rc, db_.errorMessage()});
        Item item;
        item.id = QString::fromStdString(statement->text(0));
        // NULL marks a deletion, and data then stays unset.
        if (!statement->isNull(1)) {
            const auto blob = statement->blob(1);
            // Copies the bytes, because SQLite's column memory is valid only until the next step.
            item.data = QByteArray(reinterpret_cast<const char*>(blob.data()), static_cast<qsizetype>(blob.size()));
        }
        item.revision = statement->int64(2);
        items.push_back(std::move(item));
    }
    return items;
}

// Passing no id tells write to make a new one.
SecretsStore::WriteResult SecretsStore::create(const QString& user, std::int64_t curRevision, const QByteArray& data) {
    return write(user, curRevision, std::nullopt, data);
}

SecretsStore::WriteResult SecretsStore::update(const QString& user, std::int64_t curRevision, const QString& id,
                                               const QByteArray& data) {
    return write(user, curRevision, id, data);
}

// Passing no data tells write to record a deletion.
SecretsStore::WriteResult SecretsStore::remove(const QString& user, std::int64_t curRevision, const QString& id) {
    return write(user, curRevision, id, std::nullopt);
}

// Shared by create, update and remove: an empty id means a new item, empty data means a deletion.
// The result holds either an error or an item, and writeAnswer relies on that.
SecretsStore::WriteResult SecretsStore::write(const QString& user, std::int64_t curRevision, std::optional<QString> id,
                                              std::optional<QByteArray> data) {
    WriteResult result;
    // Returns a copy of the result as filled so far, so a staleRevision answer already carries the
    // current revision.
    auto fail = [&result](WriteError error) {
        result.error = error;
        return result;
    };
    const std::string userText = user.toStdString();

    // Opened before the revision is read, so that the check and the writes that depend on it
    // belong to one transaction.
    platform::sqlite::Database::Transaction transaction(db_);
    if (!transaction.ok()) return fail(WriteError::database);

    auto current = db_.prepare("SELECT revision FROM secrets_revisions WHERE user = ?1");
    if (!current) return fail(WriteError::database);
    current->bind(1, userText);
    const int rc = current->step();
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) return fail(WriteError::database);
    // A user who has not written yet has no row and counts as revision 0, so the first write must
    // name 0.
    result.currentRevision = rc == SQLITE_ROW ? current->int64(0) : 0;
    // Must match exactly; a higher number is refused too. If the current revision is 5 and the
    // client sends 4, nothing is written and the client learns of the 5. This comes before the
    // item lookup, so a stale request for an unknown id is reported as stale.
    if (curRevision != result.currentRevision) return fail(WriteError::staleRevision);

    if (id) {
        // Only a live item of this user can be changed or deleted.
        auto existing = db_.prepare("SELECT 1 FROM secrets_items WHERE user = ?1 AND id = ?2 AND data IS NOT NULL");
        if (!existing) return fail(WriteError::database);
        existing->bind(1, userText).bind(2, id->toStdString());
        const int found = existing->step();
        // A deleted item still has its row but fails the data condition, so it can be neither
        // updated nor deleted again.
        if (found == SQLITE_DONE) return fail(WriteError::notFound);
        if (found != SQLITE_ROW) return fail(WriteError::database);
    } else {
        // Without braces the id can go into the route's path as plain hex digits and hyphens.
        id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    }

    // This one number goes to the counter, the item and the log entry, so the three agree.
    const std::int64_t next = result.currentRevision + 1;
    // The user's first write inserts the row and later ones overwrite it; excluded is the row the
    // insert tried to add.
    auto counter = db_.prepare(
        "INSERT INTO secrets_revisions (user, revision) VALUES (?1, ?2)"
        " ON CONFLICT (user) DO UPDATE SET revision = excluded.revision");
    if (!counter) return fail(WriteError::database);
    counter->bind(1, userText).bind(2, next);
    if (!counter->run()) return fail(WriteError::database);

    // Keeps one row per item with its newest state. A deletion overwrites the data with NULL
    // instead of removing the row, since itemsSince could not report a missing row.
    auto item = db_.prepare(
        "INSERT INTO secrets_items (user, id, data, revision) VALUES (?1, ?2, ?3, ?4)"
        " ON CONFLICT (user, id) DO UPDATE SET data = excluded.data, revision = excluded.revision");
    if (!item) return fail(WriteError::database);
    item->bind(1, userText).bind(2, id->toStdString()).bind(4, next);
    if (data) {
        item->bindBlob(3, data->constData(), static_cast<std::size_t>(data->size()));
    } else {
        item->bindNull(3);
    }
    if (!item->run()) return fail(WriteError::database);
    // A plain insert: log entries are added and not changed, so earlier states of an item remain
    // readable.
    auto logged = db_.prepare("INSERT INTO secrets_log (user, revision, id, data) VALUES (?1, ?2, ?3, ?4)");
    if (!logged) return fail(WriteError::database);
    logged->bind(1, userText).bind(2, next).bind(3, id->toStdString());
    if (data) {
        logged->bindBlob(4, data->constData(), static_cast<std::size_t>(data->size()));
    } else {
        logged->bindNull(4);
    }
    if (!logged->run()) return fail(WriteError::database);
    if (!transaction.commit()) return fail(WriteError::database);

    // Set only after the commit, so a failed write does not report a revision that was not stored.
    result.currentRevision = next;
    result.item = Item{*id, data, next};
    return result;
}

// ---- routes ----

namespace {

// data is filled only when readWriteBody was asked for it, so a handler may dereference it only
// after passing needsData as true.
struct WriteBody {
    std::int64_t curRevision = 0;
    std::optional<QByteArray> data;
};

// Reads {"cur_revision_id": integer[, "data": Base64]}; an error message on bad input.
std::optional<WriteBody> readWriteBody(const QHttpServerRequest& request, bool needsData, QString* error) {
    const QByteArray body = request.body();
    // The view borrows the bytes of body, which is why body is a named local that outlives the
    // parsing.
    auto json = shared::parseJSON(std::string_view(body.constData(), static_cast<std::size_t>(body.size())));
    if (!json || !json->is_object()) {
        *error = QStringLiteral("the body must be a JSON object");
        return std::nullopt;
    }
    WriteBody result;
    auto revision = shared::jsonInt(*json, "cur_revision_id");
    if (!revision) {
        *error = QStringLiteral("\"cur_revision_id\" must be an integer");
        return std::nullopt;
    }
    result.curRevision = *revision;
    if (needsData) {
        auto text = shared::jsonString(*json, "data");
        // Missing text, invalid Base64 and an empty result share one message. For a deletion this
        // block is skipped, and a "data" member in the body is ignored.
        auto bytes = text ? platform::base64Decode(*text) : std::nullopt;
        if (!bytes || bytes->isEmpty()) {
            *error = QStringLiteral("\"data\" must be non-empty standard Base64 text");
            return std::nullopt;
        }
        result.data = std::move(*bytes);
    }
    return result;
}

// Each error case returns, so result.item is set by the time it is read below. The revision in the
// answer is what the client must send with its next write.
QHttpServerResponse writeAnswer(const SecretsStore::WriteResult& result, int successStatus) {
    if (result.error) {
        switch (*result.error) {
        case SecretsStore::WriteError::staleRevision:
            // Names the current revision so the client can see how far behind it is; it can then
            // fetch the newer items and try again.
            return envelopeError(409, QStringLiteral("revision conflict: the current revision is %1").arg(result.currentRevision));
        case SecretsStore::WriteError::notFound:
            return envelopeError(404, QStringLiteral("no such secret"));
        case SecretsStore::WriteError::database:
            return envelopeError(500, QStringLiteral("the secrets store could not be written"));
        }
    }
    const QJsonObject item{
        {QStringLiteral("id"), result.item->id},
        {QStringLiteral("revision_id"), static_cast<qint64>(result.item->revision)},
    };
    return jsonResponse(QJsonObject{{QStringLiteral("status"), QStringLiteral("ok")}, {QStringLiteral("item"), item}},
                        successStatus);
}

}  // namespace

void SecretsApi::registerRoutes(QHttpServer& server, StandinContext& context) {
    auto tokens = AuthTokens::open(context.database, context.options);
    if (!tokens) stopAtSetUp(tokens.error(), 2);
    tokens_ = std::move(*tokens);
    // The option's presence alone turns on the change-log form; its value is not looked at.
    auto store = SecretsStore::open(context.database, context.options.contains(QStringLiteral("secrets-change-log")));
    if (!store) {
        std::fprintf(stderr, "corvane-standins: cannot prepare the secrets store: %s\n", store.error().message.c_str());
        std::exit(1);
    }
    store_ = std::move(*store);

    // The handlers hold these plain pointers, so tokens_ and store_ must not be replaced or
    // destroyed while the server can still call them.
    AuthTokens* auth = tokens_.get();
    SecretsStore* secrets = store_.get();

    server.route(QStringLiteral("/api/v1/secrets"), QHttpServerRequest::Method::Get,
                 [auth, secrets](const QHttpServerRequest& request) {
                     auto user = auth->authenticate(request);
                     if (!user) return envelopeUnauthorized();
                     const QUrlQuery query = request.query();
                     if (!query.hasQueryItem(QStringLiteral("since"))) {
                         return envelopeError(400, QStringLiteral("the query parameter \"since\" is required"));
                     }
                     bool ok = false;
                     // toLongLong reports text such as "abc", an empty value or a number too large
                     // through ok. Since revisions start at 1, "since=0" asks for everything.
                     const qlonglong since = query.queryItemValue(QStringLiteral("since"), QUrl::FullyDecoded).toLongLong(&ok);
                     if (!ok || since < 0) {
                         return envelopeError(400, QStringLiteral("\"since\" must be a revision (a non-negative integer)"));
                     }
                     auto items = secrets->itemsSince(*user, since);
                     if (!items) return envelopeError(500, QStringLiteral("the secrets store could not be read"));
                     QJsonArray list;
                     for (const auto& item : *items) {
                         QJsonObject entry{{QStringLiteral("id"), item.id},
                                           {QStringLiteral("revision_id"), static_cast<qint64>(item.revision)}};
                         // A deleted item is sent without a "data" member, which is how the client
                         // tells it from a live one.
                         if (item.data) entry.insert(QStringLiteral("data"), QString::fromLatin1(platform::base64Encode(*item.data)));
                         list.append(entry);
                     }
                     return jsonResponse(QJsonObject{{QStringLiteral("status"), QStringLiteral("ok")}, {QStringLiteral("items"), list}});
                 });

    server.route(QStringLiteral("/api/v1/secrets"), QHttpServerRequest::Method::Post,
                 [auth, secrets](const QHttpServerRequest& request) {
                     auto user = auth->authenticate(request);
                     if (!user) return envelopeUnauthorized();
                     QString error;
                     // Passing true guarantees that data is set when a body comes back, so
                     // *body->data below is valid.
                     auto body = readWriteBody(request, true, &error);
                     if (!body) return envelopeError(400, error);
                     return writeAnswer(secrets->create(*user, body->curRevision, *body->data), 201);
                 });

    server.route(QStringLiteral("/api/v1/secrets/<arg>"), QHttpServerRequest::Method::Patch,
                 [auth, secrets](const QString& id, const QHttpServerRequest& request) {
                     auto user = auth->authenticate(request);
                     if (!user) return envelopeUnauthorized();
                     QString error;
                     auto body = readWriteBody(request, true, &error);
                     if (!body) return envelopeError(400, error);
                     // The id is percent-decoded before the lookup; a generated UUID has nothing
                     // to decode and stays as it is.
                     return writeAnswer(secrets->update(*user, body->curRevision, QUrl::fromPercentEncoding(id.toUtf8()), *body->data), 200);
                 });

    server.route(QStringLiteral("/api/v1/secrets/<arg>"), QHttpServerRequest::Method::Delete,
                 [auth, secrets](const QString& id, const QHttpServerRequest& request) {
                     auto user = auth->authenticate(request);
                     if (!user) return envelopeUnauthorized();
                     QString error;
                     // A deletion needs a JSON body too, since it must name the current revision
                     // like other writes.
                     auto body = readWriteBody(request, false, &error);
                     if (!body) return envelopeError(400, error);
                     return writeAnswer(secrets->remove(*user, body->curRevision, QUrl::fromPercentEncoding(id.toUtf8())), 200);
                 });
}

}  // namespace standins

using standins::SecretsApi;
QUILLON_REGISTER_STANDIN(SecretsApi);

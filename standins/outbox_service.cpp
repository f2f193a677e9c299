// The outbox: mail the stand-in services would send, readable by tests and by a person running
// the application locally (GET /standin/outbox?to=ADDRESS).
#include <QHttpServer>
#include <QHttpServerRequest>
#include <QHttpServerResponse>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QUrlQuery>

#include <cstdio>

#include "standins/outbox.h"
#include "standins/service.h"

namespace standins {

using platform::Expected;
using platform::Status;
using platform::sqlite::Error;

QJsonObject OutboxMessage::toJson() const {
    // The conversion to UTC is what makes Qt::ISODate end the text in "Z"; a local time would be
    // written without it.
    return QJsonObject{
        {QStringLiteral("to"), to},
        {QStringLiteral("subject"), subject},
        {QStringLiteral("code"), code},
        {QStringLiteral("date"), date.toUTC().toString(Qt::ISODate)},
    };
}

// Both statements use IF NOT EXISTS, so opening a database from an earlier run keeps the mail
// already in it. The caller keeps ownership of the database, which must outlive the returned
// outbox.
Expected<std::unique_ptr<Outbox>, Error> Outbox::open(platform::sqlite::Database& db) {
    auto created = db.exec(
        "CREATE TABLE IF NOT EXISTS outbox ("
        " id INTEGER PRIMARY KEY AUTOINCREMENT,"
        " recipient TEXT NOT NULL,"
        " subject TEXT NOT NULL,"
        " code TEXT NOT NULL,"
        " date TEXT NOT NULL)");
    if (!created) return Expected<std::unique_ptr<Outbox>, Error>::failure(created.error());
    // Covers both the filter and the order of messagesTo(), so SQLite can read one recipient's
    // rows already sorted by id.
    auto index = db.exec("CREATE INDEX IF NOT EXISTS outbox_recipient ON outbox (recipient, id)");
    if (!index) return Expected<std::unique_ptr<Outbox>, Error>::failure(index.error());
    // The constructor is private, which rules out std::make_unique.
    return std::unique_ptr<Outbox>(new Outbox(db));
}

// Stores the mail first and logs it only when the insert succeeded, so a logged mail can be found
// through messagesTo(). The link is only ever printed, never stored.
Status<Error> Outbox::add(const QString& to, const QString& subject, const QString& code, const QUrl& link) {
    auto statement = db_.prepare("INSERT INTO outbox (recipient, subject, code, date) VALUES (?1, ?2, ?3, ?4)");
    if (!statement) return Status<Error>::failure(statement.error());
    // Parameters are numbered from 1, while the result columns in messagesTo() are numbered from
    // 0. The date is stored as text in whole seconds.
    statement->bind(1, to.toStdString())
        .bind(2, subject.toStdString())
        .bind(3, code.toStdString())
        .bind(4, QDateTime::currentDateTimeUtc().toString(Qt::ISODate).toStdString());
    auto result = statement->run();
    if (result && printsCodes_) {
        std::fprintf(stderr, "standins: mail to %s: %s: code %s\n", qPrintable(to), qPrintable(subject), qPrintable(code));
        if (!link.isEmpty()) std::fprintf(stderr, "standins:   open %s\n", link.toEncoded().constData());
    } else if (result) {
        // Unless asked for, the code itself is never logged.
        std::fprintf(stderr, "standins: mail to %s: %s\n", qPrintable(to), qPrintable(subject));
    }
    return result;
}

Expected<std::vector<OutboxMessage>, Error> Outbox::messagesTo(const QString& to) const {
    using Result = Expected<std::vector<OutboxMessage>, Error>;
    auto statement = db_.prepare("SELECT recipient, subject, code, date FROM outbox WHERE recipient = ?1 ORDER BY id");
    if (!statement) return Result::failure(statement.error());
    statement->bind(1, to.toStdString());
    std::vector<OutboxMessage> messages;
    for (;;) {
        int rc = statement->step();
        if (rc == SQLITE_DONE) break;
        // An error midway drops the rows read so far, so the caller gets either the full list or a
        // failure.
        if (rc != SQLITE_ROW) return Result::failure(Error{rc, db_.errorMessage()});
        OutboxMessage message;
        // The column numbers follow the SELECT list above; change the two together.
        message.to = QString::fromStdString(statement->text(0));
        message.subject = QString::fromStdString(statement->text(1));
        message.code = QString::fromStdString(statement->text(2));
        message.date = QDateTime::fromString(QString::fromStdString(statement->text(3)), Qt::ISODate);
        messages.push_back(std::move(message));
    }
    return messages;
}

namespace {

// Puts Outbox on HTTP: GET reads through messagesTo() and POST writes through add(). It keeps no
// state of its own.
class OutboxService final : public StandinService {
public:
    void registerRoutes(QHttpServer& server, StandinContext& context) override {
        // The handlers capture the outbox by reference and run long after this method returns.
        // That works because main() owns the outbox and destroys the server before it.
        Outbox& outbox = context.outbox;

        server.route(QStringLiteral("/standin/outbox"), QHttpServerRequest::Method::Get,
                     [&outbox](const QHttpServerRequest& request) {
                         // Full decoding turns "%40" into "@" and "%2B" into "+". A literal "+"
                         // stays a plus sign and does not become a space.
                         const QString to = request.query().queryItemValue(QStringLiteral("to"), QUrl::FullyDecoded);
                         // queryItemValue() gives an empty string for an absent parameter, so
                         // "?to=" and no "to" at all get the same answer.
                         if (to.isEmpty()) return jsonError(400, QStringLiteral("missing query parameter \"to\""));
                         auto messages = outbox.messagesTo(to);
                         if (!messages) {
                             return jsonError(500, QStringLiteral("outbox: %1").arg(QString::fromStdString(messages.error().message)));
                         }
                         // An address without mail yields an empty array, not an error, so a test
                         // can poll until its mail arrives.
                         QJsonArray array;
                         for (const auto& message : *messages) array.append(message.toJson());
                         return jsonResponse(array);
                     });

        // Test infrastructure: records a mail as a service would.
        // Body: {"to": "...", "subject": "...", "code": "..."}; answers the stored message.
        server.route(QStringLiteral("/standin/outbox"), QHttpServerRequest::Method::Post,
                     [&outbox](const QHttpServerRequest& request) {
                         QJsonParseError parseError;
                         const QJsonDocument document = QJsonDocument::fromJson(request.body(), &parseError);
                         // Valid JSON that is not an object, such as an array, is refused as well.
                         if (parseError.error != QJsonParseError::NoError || !document.isObject()) {
                             return jsonError(400, QStringLiteral("the body must be a JSON object {\"to\", \"subject\", \"code\"}"));
                         }
                         const QJsonObject object = document.object();
                         for (const char* key : {"to", "subject", "code"}) {
                             // An absent key reads as undefined, which is not a string, so missing
                             // and wrongly typed fields share this error.
                             if (!object.value(QLatin1String(key)).isString()) {
                                 return jsonError(400, QStringLiteral("\"%1\" must be a string").arg(QLatin1String(key)));
                             }
                         }
                         OutboxMessage message;
                         message.to = object.value(QStringLiteral("to")).toString();
                         message.subject = object.value(QStringLiteral("subject")).toString();
                         message.code = object.value(QStringLiteral("code")).toString();
                         // Only the recipient must be non-empty; an empty subject or code is
                         // stored as given.
                         if (message.to.isEmpty()) return jsonError(400, QStringLiteral("\"to\" must not be empty"));
                         // No link is passed, so no "open" line is logged. message.date stays
                         // unset because add() stamps the row itself.
                         auto added = outbox.add(message.to, message.subject, message.code);
                         if (!added) {
                             return jsonError(500, QStringLiteral("outbox: %1").arg(QString::fromStdString(added.error().message)));
                         }
                         // The answer carries only the status; the stored mail, with its date, is
                         // read back through the GET route.
                         return jsonResponse(QJsonObject{{QStringLiteral("status"), QStringLiteral("ok")}}, 201);
                     });
    }
};

}  // namespace

}  // namespace standins

using standins::OutboxService;
// main() creates only the services found in the registry, so the routes above exist because of
// this line.
QUILLON_REGISTER_STANDIN(OutboxService);

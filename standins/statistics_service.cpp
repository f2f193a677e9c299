// The statistics collector: receives gzip-compressed JSON batches {"events": [...]} at
// POST /event and keeps every event in the stand-in's database; GET /event answers for
// reachability checks. Like the real collector it takes every event object the client can
// write, whichever keys it has or lacks and whatever their types (an event's parameters become
// top-level keys and may stand in for "event_id", "event_name", "event_time_diff" and
// "payload"); a 4xx answer would make the client delete the whole batch. Only a body that is not
// such a batch at all is refused. Fault injection lets tests and a local run exercise back-off: the
// next COUNT uploads are answered with STATUS (and a "Retry-After" value when given), from
//   --statistics-fail STATUS:COUNT[:RETRY_AFTER]
// or POST /standin/statistics/fail {"status": 503, "count": 2, "retryAfter": "120"}.
// GET /standin/statistics/events lists the stored events (oldest first) and
// GET /standin/statistics/requests what each upload looked like and how it was answered.
#include <QDateTime>
#include <QHttpServer>
#include <QHttpServerRequest>
#include <QHttpServerResponse>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>


#include <cstdio>
#include <cstdlib>
#include <optional>

#include "platform/compression/gzip.h"
#include "standins/service.h"

namespace standins {
namespace {

using platform::sqlite::Database;

// Limits the size after decompression; kMaxRequestBodySize only bounds the compressed body, which
// can unpack to many times its length.
constexpr std::size_t kMaxInflatedSize = 8 * 1024 * 1024;  // far above any real batch

// The next `remaining` uploads are answered with `status`.
struct Fault {
    int status = 0;
    // receive() counts this down, and at 0 uploads are handled normally again.
    int remaining = 0;
    QByteArray retryAfter;  // empty: no header
};

// A Retry-After text for the answer's header: a line break would end the header early.
bool usableRetryAfter(const QString& text) {
    return !text.contains(QLatin1Char('\r')) && !text.contains(QLatin1Char('\n'));
}

// "STATUS:COUNT[:RETRY_AFTER]"; the Retry-After text may itself contain colons (an HTTP date).
std::optional<Fault> parseFault(const QString& text) {
    // "503:2:120" gives status 503 for two uploads with Retry-After "120"; "503:2" gives the same
    // without the header.
    const QStringList parts = text.split(QLatin1Char(':'));
    if (parts.size() < 2) return std::nullopt;
    bool statusOk = false, countOk = false;
    Fault fault;
    fault.status = parts[0].toInt(&statusOk);
    fault.remaining = parts[1].toInt(&countOk);
    // A count of 0 is accepted and means no fault.
    if (!statusOk || !countOk || fault.status < 100 || fault.status > 599 || fault.remaining < 0) return std::nullopt;
    if (parts.size() > 2) {
        // Puts back the colons that split() took out of the text: "503:1:07:28:00" has five parts,
        // and the last three become "07:28:00" again.
        const QString retryAfter = parts.mid(2).join(QLatin1Char(':'));
        if (!usableRetryAfter(retryAfter)) return std::nullopt;
        fault.retryAfter = retryAfter.toLatin1();
    }
    return fault;
}

std::optional<QByteArray> headerValue(const QHttpServerRequest& request, const QByteArray& name) {
    for (const auto& [key, value] : request.headers()) {
        // HTTP header names ignore case, so "content-type" is found as well. The first match wins.
        if (key.compare(name, Qt::CaseInsensitive) == 0) return value;
    }
    return std::nullopt;
}


// A JSON value's text, or empty when it is not a text.
std::string textOf(const QJsonValue& value) { return value.isString() ? value.toString().toStdString() : std::string(); }

// Keeps uploads in two tables, one row per recorded upload and one per accepted event, and answers
// the test routes from them. The handlers capture this object, so it must live as long as the
// server can call them. They share db_ and fault_ without a lock because everything runs on the
// main thread.
class StatisticsService final : public StandinService {
public:
    void registerRoutes(QHttpServer& server, StandinContext& context) override {
        // Has to be set first: createTables() and the handlers all go through db_.
        db_ = &context.database;
        createTables();
        // A bare --statistics-fail arrives as the text "true", which has no colon, so parseFault()
        // refuses it and the program stops instead of running without the fault.
        if (context.options.contains(QStringLiteral("statistics-fail"))) {
            auto fault = parseFault(context.option(QStringLiteral("statistics-fail")));
            if (!fault) {
                std::fprintf(stderr, "corvane-standins: --statistics-fail needs STATUS:COUNT[:RETRY_AFTER], "
                                     "STATUS 100 to 599, COUNT 0 or more, RETRY_AFTER without line breaks\n");
                // Code 2 marks a wrong option; tables that cannot be created end the program with
                // 1.
                std::exit(2);
            }
            fault_ = *fault;
        }

        server.route(QStringLiteral("/event"), QHttpServerRequest::Method::Post,
                     [this](const QHttpServerRequest& request) { return receive(request); });
        server.route(QStringLiteral("/event"), QHttpServerRequest::Method::Get,
                     [] { return jsonResponse(QJsonObject{{QStringLiteral("status"), QStringLiteral("ok")}}); });
        server.route(QStringLiteral("/standin/statistics/fail"), QHttpServerRequest::Method::Post,
                     [this](const QHttpServerRequest& request) { return setFault(request); });
        server.route(QStringLiteral("/standin/statistics/events"), QHttpServerRequest::Method::Get,
                     [this] { return listEvents(); });
        server.route(QStringLiteral("/standin/statistics/requests"), QHttpServerRequest::Method::Get,
                     [this] { return listRequests(); });
    }

private:
    void createTables() {
        // IF NOT EXISTS keeps the rows of earlier runs in the same data folder, so the lists can
        // start with older uploads. Both tables are listed by id, which SQLite assigns in rising
        // order as rows are added.
        for (const char* sql : {
                 "CREATE TABLE IF NOT EXISTS statistics_requests ("
                 " id INTEGER PRIMARY KEY,"
                 " received_at TEXT NOT NULL,"
                 " status INTEGER NOT NULL,"
                 " content_type TEXT, content_encoding TEXT, content_length TEXT,"
                 " body_size INTEGER NOT NULL,"
                 " gzip INTEGER NOT NULL,"
                 " event_count INTEGER NOT NULL,"
                 " problem TEXT)",
                 "CREATE TABLE IF NOT EXISTS statistics_events ("
                 " id INTEGER PRIMARY KEY,"
                 " request_id INTEGER NOT NULL,"
                 " event_id TEXT NOT NULL,"    // empty when the event has none (or not as a text)
                 " event_name TEXT NOT NULL,"  // likewise
                 " event TEXT NOT NULL)",
             }) {
            if (auto done = db_->exec(sql); !done) {
                std::fprintf(stderr, "corvane-standins: statistics tables: %s\n", done.error().message.c_str());
                std::exit(1);
            }
        }
    }

    // What is noted about an upload before it is judged, so that refused and injected ones can be
    // recorded too. A header that was not sent is kept as an empty text; bodySize is the size as
    // received, still compressed.
    struct Upload {
        QByteArray contentType, contentEncoding, contentLength;
        qsizetype bodySize = 0;
        bool gzip = false;
    };

    // Records the request; answers its row id (0 when it could not be stored).
    std::int64_t recordRequest(const Upload& upload, int status, qsizetype eventCount, const QString& problem) {
        auto statement = db_->prepare(
            "INSERT INTO statistics_requests (received_at, status, content_type, content_encoding, content_length,"
            " body_size, gzip, event_count, problem) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)");
        // SQLite numbers new rows from 1, which leaves 0 free to mean failure.
        if (!statement) return 0;
        statement->bind(1, QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs).toStdString())
            .bind(2, status)
            .bind(3, upload.contentType.toStdString())
            .bind(4, upload.contentEncoding.toStdString())
            .bind(5, upload.contentLength.toStdString())
            .bind(6, static_cast<std::int64_t>(upload.bodySize))
            .bind(7, upload.gzip ? 1 : 0)
            .bind(8, static_cast<std::int64_t>(eventCount));
        // Without a problem the column is NULL, and listRequests() then leaves the key out.
        if (problem.isEmpty()) statement->bindNull(9); else statement->bind(9, problem.toStdString());
        if (!statement->run()) return 0;
        // Must be read before another insert on this connection, since it reports the latest one.
        return db_->lastInsertRowId();
    }

    // The one way out for an upload that is not a valid batch: it leaves a row with an event count
    // of 0 and a line on standard error. receive() calls it only before opening its transaction,
    // so the row does not depend on a later commit.
    QHttpServerResponse refuse(const Upload& upload, int status, const QString& problem) {
        recordRequest(upload, status, 0, problem);
        std::fprintf(stderr, "standins: statistics upload refused: %s\n", qPrintable(problem));
        return jsonError(status, problem);
    }

    // Works in a fixed order: note the upload, apply an injected fault, check headers, compression
    // and JSON, then store the request and its events in one transaction. Nothing is stored as an
    // event until the whole batch has passed the checks.
    QHttpServerResponse receive(const QHttpServerRequest& request) {
        Upload upload;
        upload.contentType = headerValue(request, "Content-Type").value_or(QByteArray());
        upload.contentEncoding = headerValue(request, "Content-Encoding").value_or(QByteArray());
        upload.contentLength = headerValue(request, "Content-Length").value_or(QByteArray());
        const QByteArray body = request.body();
        upload.bodySize = body.size();
        // Looks for the two bytes that open a gzip stream, whatever Content-Encoding says, so the
        // request list shows when header and body disagree. The size test keeps body[1] in range.
        upload.gzip = body.size() >= 2 && static_cast<unsigned char>(body[0]) == 0x1f &&
                      static_cast<unsigned char>(body[1]) == 0x8b;

        // Comes before the checks, so a malformed upload uses up a fault as well. With status 503
        // and count 2, the next two uploads get 503 and the third is handled normally. The events
        // of a failed upload are not stored; the client has to send them again.
        if (fault_.remaining > 0) {
            --fault_.remaining;
            recordRequest(upload, fault_.status, 0, QStringLiteral("injected"));
            QHttpServerResponse response = jsonError(fault_.status, QStringLiteral("injected failure"));
            if (!fault_.retryAfter.isEmpty()) response.setHeader("Retry-After", fault_.retryAfter);
            return response;
        }

        // Compares only the beginning, so "application/json; charset=utf-8" passes. A missing
        // header is an empty text and is refused.
        if (!upload.contentType.startsWith("application/json")) {
            return refuse(upload, 415, QStringLiteral("Content-Type must be application/json"));
        }
        if (upload.contentEncoding.compare("gzip", Qt::CaseInsensitive) != 0) {
            return refuse(upload, 400, QStringLiteral("Content-Encoding must be gzip"));
        }
        // A body without the gzip mark and one that inflateGzip() gives no result for both end as
        // nullopt and get the same 400.
        const auto inflated = platform::isGzipped(body) ? platform::inflateGzip(body, kMaxInflatedSize) : std::nullopt;
        if (!inflated) return refuse(upload, 400, QStringLiteral("the body is not a complete gzip stream"));

        QJsonParseError parseError;
        const QJsonDocument document = QJsonDocument::fromJson(*inflated, &parseError);
        if (parseError.error != QJsonParseError::NoError || !document.isObject()) {
            return refuse(upload, 400, QStringLiteral("the body is not a JSON object"));
        }
        // A missing "events" key yields an undefined value, which is not an array, so the next
        // test covers that case too.
        const QJsonValue eventsValue = document.object().value(QStringLiteral("events"));
        if (!eventsValue.isArray() || eventsValue.toArray().isEmpty()) {
            return refuse(upload, 400, QStringLiteral("\"events\" must be a non-empty array"));
        }
        const QJsonArray events = eventsValue.toArray();
        // Goes through the whole array before anything is written, so one bad entry refuses the
        // batch instead of leaving half of it stored. The index in the message counts from 0.
        for (qsizetype i = 0; i < events.size(); ++i) {
            if (!events[i].isObject()) return refuse(upload, 400, QStringLiteral("events[%1] is not an object").arg(i));
        }

        // Opened before the request row is written, so that this row and the events belong to one
        // commit.
        Database::Transaction transaction(*db_);
        // Written before the events because each of them carries this row's id.
        const std::int64_t requestId = recordRequest(upload, 200, events.size(), {});
        auto insert = db_->prepare(
            "INSERT INTO statistics_events (request_id, event_id, event_name, event) VALUES (?1, ?2, ?3, ?4)");
        if (!transaction.ok() || requestId == 0 || !insert) {
            return jsonError(500, QStringLiteral("cannot store the events"));
        }
        for (const QJsonValue& value : events) {
            const QJsonObject event = value.toObject();
            // One prepared statement serves the whole batch, with all four values bound anew for
            // each event. The id and name columns only take texts: an "event_id" of 7 leaves an
            // empty column, while the number itself stays in the stored JSON.
            insert->bind(1, requestId)
                .bind(2, textOf(event.value(QStringLiteral("event_id"))))
                .bind(3, textOf(event.value(QStringLiteral("event_name"))))
                .bind(4, QJsonDocument(event).toJson(QJsonDocument::Compact).toStdString());
            if (!insert->run()) return jsonError(500, QStringLiteral("cannot store the events"));
        }
        // The client hears "ok" only after the commit, since it may then drop its own copy of the
        // batch.
        if (!transaction.commit()) return jsonError(500, QStringLiteral("cannot store the events"));
        std::fprintf(stderr, "standins: statistics: received %lld events\n", static_cast<long long>(events.size()));
        return jsonResponse(QJsonObject{{QStringLiteral("status"), QStringLiteral("ok")},
                                        {QStringLiteral("received"), static_cast<qint64>(events.size())}});
    }

    // Replaces the current fault as a whole, including uploads still to be failed and an earlier
    // Retry-After. A count of 0 therefore switches injection off. The checks all come before the
    // assignment, so a refused request leaves the old fault in force.
    QHttpServerResponse setFault(const QHttpServerRequest& request) {
        QJsonParseError parseError;
        const QJsonDocument document = QJsonDocument::fromJson(request.body(), &parseError);
        if (parseError.error != QJsonParseError::NoError || !document.isObject()) {
            return jsonError(400, QStringLiteral("the body must be {\"status\", \"count\", \"retryAfter\"}"));
        }
        const QJsonObject object = document.object();
        const QJsonValue status = object.value(QStringLiteral("status"));
        const QJsonValue count = object.value(QStringLiteral("count"));
        const QJsonValue retryAfter = object.value(QStringLiteral("retryAfter"));
        // toInt() falls back to -1 for anything but a whole number, so 503.5 or "503" fails the
        // range test below.
        const int statusCode = status.toInt(-1);
        const int remaining = count.toInt(-1);
        if (!status.isDouble() || statusCode < 100 || statusCode > 599) {
            return jsonError(400, QStringLiteral("\"status\" must be an HTTP status from 100 to 599"));
        }
        if (!count.isDouble() || remaining < 0) return jsonError(400, QStringLiteral("\"count\" must be 0 or more"));
        // The key may be left out, but when present it must be a text: "120" is taken, the number
        // 120 and null are refused.
        if (!retryAfter.isUndefined() && (!retryAfter.isString() || !usableRetryAfter(retryAfter.toString()))) {
            return jsonError(400, QStringLiteral("\"retryAfter\" must be a text without line breaks"));
        }
        // An absent retryAfter turns into an empty text here, which receive() takes as no header.
        fault_ = Fault{statusCode, remaining, retryAfter.toString().toLatin1()};
        return jsonResponse(QJsonObject{{QStringLiteral("status"), QStringLiteral("ok")}});
    }

    // Answers a bare array of the events as they were received, parsed back from the stored text;
    // the request they came with is not shown.
    QHttpServerResponse listEvents() {
        auto statement = db_->prepare("SELECT event FROM statistics_events ORDER BY id");
        if (!statement) return jsonError(500, QString::fromStdString(statement.error().message));
        QJsonArray array;
        while (statement->step() == SQLITE_ROW) {
            array.append(QJsonDocument::fromJson(QByteArray::fromStdString(statement->text(0))).object());
        }
        return jsonResponse(array);
    }

    QHttpServerResponse listRequests() {
        // The column order matters: the reads below go by position, counted from 0, whereas bound
        // parameters count from 1.
        auto statement = db_->prepare(
            "SELECT status, content_type, content_encoding, content_length, body_size, gzip, event_count, problem"
            " FROM statistics_requests ORDER BY id");
        if (!statement) return jsonError(500, QString::fromStdString(statement.error().message));
        QJsonArray array;
        while (statement->step() == SQLITE_ROW) {
            QJsonObject entry{
                {QStringLiteral("status"), static_cast<qint64>(statement->int64(0))},
                {QStringLiteral("contentType"), QString::fromStdString(statement->text(1))},
                {QStringLiteral("contentEncoding"), QString::fromStdString(statement->text(2))},
                {QStringLiteral("contentLength"), QString::fromStdString(statement->text(3))},
                {QStringLiteral("bodySize"), static_cast<qint64>(statement->int64(4))},
                {QStringLiteral("gzip"), statement->int64(5) != 0},
                {QStringLiteral("events"), static_cast<qint64>(statement->int64(6))},
            };
            // Present for refused and injected uploads, where it holds the reason or "injected";
            // accepted ones have no such key.
            if (!statement->isNull(7)) entry.insert(QStringLiteral("problem"), QString::fromStdString(statement->text(7)));
            array.append(entry);
        }
        return jsonResponse(array);
    }

    // A pointer because the service is default-constructed and learns its database only in
    // registerRoutes().
    Database* db_ = nullptr;
    // Set from the command line or by setFault() and used up by receive(). It lives in memory
    // only, so a restart forgets what a test has set.
    Fault fault_;
};

}  // namespace
}  // namespace standins

using standins::StatisticsService;
// The macro pastes its argument into a variable name, so it needs the unqualified class name that
// the using line provides.
QUILLON_REGISTER_STANDIN(StatisticsService);

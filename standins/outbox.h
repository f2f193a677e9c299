#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <QUrl>

#include <memory>
#include <vector>

#include "platform/core/expected.h"
#include "platform/sqlite/sqlite.h"

namespace standins {

// One mail the stand-in services would have sent.
struct OutboxMessage {
    QString to;
    QString subject;
    QString code;
    QDateTime date;  // UTC

    // {"to", "subject", "code", "date"} with the date in ISO 8601 UTC ("2024-05-01T12:00:00Z").
    QJsonObject toJson() const;
};

// Mail the services send (sign-up and password-reset codes, breach-ownership codes), kept in
// the stand-in's SQLite database so it survives restarts. Main thread only, like the database.
class Outbox {
public:
    // Creates the table when missing.
    static platform::Expected<std::unique_ptr<Outbox>, platform::sqlite::Error> open(platform::sqlite::Database& db);

    // With codes printed, the log line of each mail also carries its code, so someone running the
    // stand-in by hand can confirm an account without asking the outbox route (off by default).
    void setPrintsCodes(bool prints) { printsCodes_ = prints; }

    // Records a mail dated now. A link the mail carries (a sign-up confirmation's) is printed
    // with the code.
    platform::Status<platform::sqlite::Error> add(const QString& to, const QString& subject, const QString& code,
                                                  const QUrl& link = {});
    // Mail to exactly this address, oldest first (newest last).
    platform::Expected<std::vector<OutboxMessage>, platform::sqlite::Error> messagesTo(const QString& to) const;

private:
    explicit Outbox(platform::sqlite::Database& db) : db_(db) {}
    platform::sqlite::Database& db_;
    bool printsCodes_ = false;
};

}  // namespace standins

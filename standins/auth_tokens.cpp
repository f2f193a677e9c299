/*
 * Resolves bearer tokens to users from two sources: a SQLite table and an in-memory map filled
 * once from the options. open() creates the table, then parses the option, and hands out an object
 * only when both steps succeeded. issue() and revokeUser() change the table alone. authenticate()
 * takes the token out of the request's header and leaves the lookup to userForToken(), which asks
 * the map before the table.
 */
#include "standins/auth_tokens.h"

#include <QHttpServerRequest>

namespace standins {

using platform::Expected;
using platform::Status;
using platform::sqlite::Error;

namespace {

constexpr char kOption[] = "test-token";
constexpr char kOptionForm[] = "--test-token needs TOKEN:USER (several pairs separated by commas)";

}  // namespace

Expected<std::unique_ptr<AuthTokens>, QString> AuthTokens::open(platform::sqlite::Database& db, const QVariantMap& options) {
    using Result = Expected<std::unique_ptr<AuthTokens>, QString>;
    auto created = db.exec(
        "CREATE TABLE IF NOT EXISTS api_tokens ("
        " token TEXT PRIMARY KEY,"
        " user TEXT NOT NULL,"
        " expires_at INTEGER)");  // seconds since 1970 (UTC); NULL: no expiry
    if (!created) return Result::failure(QStringLiteral("api_tokens: %1").arg(QString::fromStdString(created.error().message)));

    std::unique_ptr<AuthTokens> tokens(new AuthTokens(db));
    if (options.contains(QLatin1String(kOption))) {
        const QVariant value = options.value(QLatin1String(kOption));
        // A repeated option may arrive as a list; a bare flag carries no pairs.
        if (value.typeId() != QMetaType::QString && value.typeId() != QMetaType::QStringList) {
            return Result::failure(QLatin1String(kOptionForm));
        }
        for (const QString& entry : value.toStringList()) {
            for (const QString& pair : entry.split(QLatin1Char(','))) {
                // The first colon splits the pair, so "abc:u:1" names token "abc" and user "u:1".
                // Without a colon the index is -1 and left() and mid() both give the whole text,
                // so the test colon <= 0 is what refuses it. The empty piece after a trailing
                // comma fails the same way.
                const qsizetype colon = pair.indexOf(QLatin1Char(':'));
                const QString token = pair.left(colon).trimmed();
                const QString user = pair.mid(colon + 1).trimmed();
                if (colon <= 0 || token.isEmpty() || user.isEmpty() || token.contains(QLatin1Char(' '))) {
                    return Result::failure(QLatin1String(kOptionForm));
                }
                // When a token is given twice, the later pair wins.
                tokens->commandLineTokens_[token] = user;
            }
        }
    }
    return tokens;
}

Status<Error> AuthTokens::issue(const QString& token, const QString& user, std::optional<QDateTime> expiresAt) {
    // The primary key on token makes OR REPLACE overwrite the earlier row, so user and expiry both
    // take the new values.
    auto statement = db_.prepare("INSERT OR REPLACE INTO api_tokens (token, user, expires_at) VALUES (?1, ?2, ?3)");
    if (!statement) return Status<Error>::failure(statement.error());
    statement->bind(1, token.toStdString()).bind(2, user.toStdString());
    if (expiresAt) {
        statement->bind(3, static_cast<std::int64_t>(expiresAt->toSecsSinceEpoch()));
    } else {
        statement->bindNull(3);
    }
    return statement->run();
}

Status<Error> AuthTokens::revokeUser(const QString& user) {
    auto statement = db_.prepare("DELETE FROM api_tokens WHERE user = ?1");
    if (!statement) return Status<Error>::failure(statement.error());
    statement->bind(1, user.toStdString());
    return statement->run();
}

std::optional<QString> AuthTokens::userForToken(const QString& token) const {
    if (token.isEmpty()) return std::nullopt;
    // A token in the map wins over a table row with the same text and has no expiry.
    if (auto it = commandLineTokens_.find(token); it != commandLineTokens_.end()) return it->second;
    auto statement = db_.prepare("SELECT user, expires_at FROM api_tokens WHERE token = ?1");
    if (!statement) return std::nullopt;
    statement->bind(1, token.toStdString());
    if (statement->step() != SQLITE_ROW) return std::nullopt;
    // A token ends at its expiry second: with expires_at 1000 it is accepted at 999 and refused at
    // 1000.
    if (!statement->isNull(1) && statement->int64(1) <= QDateTime::currentSecsSinceEpoch()) return std::nullopt;
    return QString::fromStdString(statement->text(0));
}

std::optional<QString> AuthTokens::authenticate(const QHttpServerRequest& request) const {
    std::optional<QByteArray> authorization;
    for (const auto& [name, value] : request.headers()) {
        if (name.compare("Authorization", Qt::CaseInsensitive) == 0) {
            if (authorization) return std::nullopt;  // two credentials: refuse rather than pick one
            authorization = value;
        }
    }
    if (!authorization) return std::nullopt;
    const QByteArray text = authorization->trimmed();
    const QByteArray scheme = "Bearer ";
    // A header of just "Bearer " is trimmed to 6 characters, shorter than the 7 of the scheme, and
    // is refused here.
    if (text.size() <= scheme.size() || text.left(scheme.size()).compare(scheme, Qt::CaseInsensitive) != 0) {
        return std::nullopt;
    }
    return userForToken(QString::fromUtf8(text.mid(scheme.size()).trimmed()));
}

}  // namespace standins

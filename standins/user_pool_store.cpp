/*
 * Keeps users, mailed codes and refresh tokens in three SQLite tables, one prepared statement per
 * operation, with the values passed as bound parameters. The tables are created before a store
 * object exists, so the other methods can rely on them. Codes hang on the user name, refresh
 * tokens on the sub, and no foreign key ties either to a user, so deleting a user has to clear
 * them explicitly. Lookups separate three outcomes: a database error is a failure, no matching row
 * is a success holding an empty optional, and a row is a filled one.
 */
#include "standins/user_pool_store.h"

namespace standins {

using platform::sqlite::Error;

namespace {

// These strings are stored in pool_codes as part of its key, so changing one would leave codes
// already pending under the old text unfindable. A further enum value would fall into
// "resetPassword" and share that row.
const char* purposeText(UserPoolStore::CodePurpose purpose) {
    return purpose == UserPoolStore::CodePurpose::signUp ? "signUp" : "resetPassword";
}

std::string text(const QString& value) { return value.toStdString(); }

}  // namespace

// Tables that already exist are left as they are, so editing a column here does not reach an
// existing database file. The store keeps only a reference to db, which must outlive it.
UserPoolStore::Result<std::unique_ptr<UserPoolStore>> UserPoolStore::open(platform::sqlite::Database& db) {
    using R = Result<std::unique_ptr<UserPoolStore>>;
    for (const char* sql : {
             "CREATE TABLE IF NOT EXISTS pool_users ("
             " user_name TEXT PRIMARY KEY,"
             " sub TEXT NOT NULL UNIQUE,"
             " email TEXT NOT NULL,"
             " salt TEXT NOT NULL,"
             " verifier TEXT NOT NULL,"
             " confirmed INTEGER NOT NULL)",
             "CREATE TABLE IF NOT EXISTS pool_codes ("
             " user_name TEXT NOT NULL,"
             " purpose TEXT NOT NULL,"
             " code TEXT NOT NULL,"
             " expires_at INTEGER NOT NULL,"  // seconds since 1970 (UTC)
             " PRIMARY KEY (user_name, purpose))",
             "CREATE TABLE IF NOT EXISTS pool_refresh_tokens ("
             " token TEXT PRIMARY KEY,"
             " sub TEXT NOT NULL)",
         }) {
        auto done = db.exec(sql);
        if (!done) return R::failure(done.error());
    }
    // The constructor is private, which std::make_unique cannot reach, hence the plain new.
    return std::unique_ptr<UserPoolStore>(new UserPoolStore(db));
}

// The condition is pasted into the SQL text, so it must be fixed text from this file; outside
// input goes in through value, bound as ?1. LIMIT 1 follows the condition, which may therefore end
// in an ORDER BY.
UserPoolStore::Result<std::optional<UserPoolStore::User>> UserPoolStore::userWhere(const char* condition,
                                                                                   const QString& value) const {
    using R = Result<std::optional<User>>;
    auto statement = db_.prepare(std::string("SELECT user_name, sub, email, salt, verifier, confirmed FROM pool_users WHERE ") +
                                 condition + " LIMIT 1");
    if (!statement) return R::failure(statement.error());
    statement->bind(1, text(value));
    const int rc = statement->step();
    // Done on the first step means that no row matched, which is an answer and not an error.
    if (rc == SQLITE_DONE) return std::optional<User>();
    if (rc != SQLITE_ROW) return R::failure(Error{rc, db_.errorMessage()});
    User user;
    user.userName = QString::fromStdString(statement->text(0));
    user.sub = QString::fromStdString(statement->text(1));
    user.email = QString::fromStdString(statement->text(2));
    user.salt = QString::fromStdString(statement->text(3));
    user.verifier = QString::fromStdString(statement->text(4));
    user.confirmed = statement->int64(5) != 0;
    return std::optional<User>(std::move(user));
}

UserPoolStore::Result<std::optional<UserPoolStore::User>> UserPoolStore::user(const QString& userName) const {
    return userWhere("user_name = ?1", userName);
}

// NOCASE applies to the match only; the ORDER BY compares exactly and yields 1 or 0. With "Ann"
// and "ann" both stored, asking for "ann" matches both, scores them 0 and 1, and descending order
// puts "ann" first for LIMIT 1 to keep.
UserPoolStore::Result<std::optional<UserPoolStore::User>> UserPoolStore::userIgnoringCase(const QString& userName) const {
    return userWhere("user_name = ?1 COLLATE NOCASE ORDER BY user_name = ?1 DESC", userName);
}

UserPoolStore::Result<std::optional<UserPoolStore::User>> UserPoolStore::userBySub(const QString& sub) const {
    return userWhere("sub = ?1", sub);
}

// The conflict clause covers user_name alone: a taken name is skipped silently, while a sub
// already used under another name breaks its UNIQUE rule and comes back as a failure.
UserPoolStore::Result<bool> UserPoolStore::addUser(const User& user) {
    auto statement = db_.prepare(
        "INSERT INTO pool_users (user_name, sub, email, salt, verifier, confirmed) VALUES (?1, ?2, ?3, ?4, ?5, ?6)"
        " ON CONFLICT (user_name) DO NOTHING");
    if (!statement) return Result<bool>::failure(statement.error());
    statement->bind(1, text(user.userName))
        .bind(2, text(user.sub))
        .bind(3, text(user.email))
        .bind(4, text(user.salt))
        .bind(5, text(user.verifier))
        .bind(6, user.confirmed ? 1 : 0);
    auto done = statement->run();
    if (!done) return Result<bool>::failure(done.error());
    // A skipped insert changes 0 rows, a real one 1. The count belongs to the connection's latest
    // write, so no other statement may run in between.
    return db_.changes() == 1;
}

// An unknown name updates no row and still reports success.
UserPoolStore::Status UserPoolStore::setConfirmed(const QString& userName) {
    auto statement = db_.prepare("UPDATE pool_users SET confirmed = 1 WHERE user_name = ?1");
    if (!statement) return Status::failure(statement.error());
    statement->bind(1, text(userName));
    return statement->run();
}

// Salt and verifier change in a single UPDATE, because a verifier only fits the salt it was
// computed with. The confirmed flag keeps its value.
UserPoolStore::Status UserPoolStore::setVerifier(const QString& userName, const QString& salt, const QString& verifier) {
    auto statement = db_.prepare("UPDATE pool_users SET salt = ?2, verifier = ?3 WHERE user_name = ?1");
    if (!statement) return Status::failure(statement.error());
    statement->bind(1, text(userName)).bind(2, text(salt)).bind(3, text(verifier));
    return statement->run();
}

// On a repeated name and purpose, excluded stands for the row just offered, so the code and its
// expiry are replaced together and the old code stops matching.
UserPoolStore::Status UserPoolStore::setCode(const QString& userName, CodePurpose purpose, const Code& code) {
    auto statement = db_.prepare(
        "INSERT INTO pool_codes (user_name, purpose, code, expires_at) VALUES (?1, ?2, ?3, ?4)"
        " ON CONFLICT (user_name, purpose) DO UPDATE SET code = excluded.code, expires_at = excluded.expires_at");
    if (!statement) return Status::failure(statement.error());
    statement->bind(1, text(userName)).bind(2, purposeText(purpose)).bind(3, text(code.code)).bind(4, code.expiresAt);
    return statement->run();
}

// Returns the row even when its expiry has passed; comparing expiresAt with the clock is left to
// the caller.
UserPoolStore::Result<std::optional<UserPoolStore::Code>> UserPoolStore::code(const QString& userName,
                                                                              CodePurpose purpose) const {
    using R = Result<std::optional<Code>>;
    auto statement = db_.prepare("SELECT code, expires_at FROM pool_codes WHERE user_name = ?1 AND purpose = ?2");
    if (!statement) return R::failure(statement.error());
    statement->bind(1, text(userName)).bind(2, purposeText(purpose));
    const int rc = statement->step();
    if (rc == SQLITE_DONE) return std::optional<Code>();
    if (rc != SQLITE_ROW) return R::failure(Error{rc, db_.errorMessage()});
    return std::optional<Code>(Code{QString::fromStdString(statement->text(0)), statement->int64(1)});
}

UserPoolStore::Status UserPoolStore::removeCode(const QString& userName, CodePurpose purpose) {
    auto statement = db_.prepare("DELETE FROM pool_codes WHERE user_name = ?1 AND purpose = ?2");
    if (!statement) return Status::failure(statement.error());
    statement->bind(1, text(userName)).bind(2, purposeText(purpose));
    return statement->run();
}

// The order matters: the first two deletes find their rows through pool_users, so the users must
// go last. An error returns at once with the earlier deletes already executed, which is why a
// surrounding transaction is needed to undo them. The address is compared with exact letter case.
UserPoolStore::Status UserPoolStore::removeUsersWithEmail(const QString& email) {
    for (const char* sql : {
             "DELETE FROM pool_refresh_tokens WHERE sub IN (SELECT sub FROM pool_users WHERE email = ?1)",
             "DELETE FROM pool_codes WHERE user_name IN (SELECT user_name FROM pool_users WHERE email = ?1)",
             "DELETE FROM pool_users WHERE email = ?1",
         }) {
        auto statement = db_.prepare(sql);
        if (!statement) return Status::failure(statement.error());
        statement->bind(1, text(email));
        if (auto done = statement->run(); !done) return done;
    }
    return {};
}

// One sub may hold several tokens, but a token that is already stored violates the primary key and
// fails.
UserPoolStore::Status UserPoolStore::addRefreshToken(const QString& token, const QString& sub) {
    auto statement = db_.prepare("INSERT INTO pool_refresh_tokens (token, sub) VALUES (?1, ?2)");
    if (!statement) return Status::failure(statement.error());
    statement->bind(1, text(token)).bind(2, text(sub));
    return statement->run();
}

UserPoolStore::Result<std::optional<QString>> UserPoolStore::subForRefreshToken(const QString& token) const {
    using R = Result<std::optional<QString>>;
    auto statement = db_.prepare("SELECT sub FROM pool_refresh_tokens WHERE token = ?1");
    if (!statement) return R::failure(statement.error());
    statement->bind(1, text(token));
    const int rc = statement->step();
    if (rc == SQLITE_DONE) return std::optional<QString>();
    if (rc != SQLITE_ROW) return R::failure(Error{rc, db_.errorMessage()});
    return std::optional<QString>(QString::fromStdString(statement->text(0)));
}

}  // namespace standins

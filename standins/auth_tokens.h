#pragma once

#include <QDateTime>
#include <QString>
#include <QVariantMap>

#include <map>
#include <memory>
#include <optional>

#include "platform/core/expected.h"
#include "platform/sqlite/sqlite.h"

class QHttpServerRequest;

namespace standins {

// Bearer tokens that the stand-in API accepts, each naming the user (an e-mail address) it
// stands for. Two sources:
// - the table "api_tokens" of the stand-in's database, where the user-pool stand-in records
//   the access tokens it issues (optionally with an expiry);
// - tokens given on the command line, "--test-token TOKEN:USER" (several pairs separated by
//   commas; several tokens may name one user, so two clients of one account share its data).
//   They live only as long as the process.
// Main thread only, like the database.
class AuthTokens {
public:
    // Creates the table when missing and reads the option "test-token". A malformed option
    // is an error that names the expected form.
    static platform::Expected<std::unique_ptr<AuthTokens>, QString> open(platform::sqlite::Database& db,
                                                                          const QVariantMap& options);

    // Records an issued token for a user; a token issued again is replaced. Without an expiry
    // it stays valid until replaced.
    platform::Status<platform::sqlite::Error> issue(const QString& token, const QString& user,
                                                    std::optional<QDateTime> expiresAt = std::nullopt);

    // Forgets every recorded token of the user (the account was deleted); tokens given on the
    // command line stay.
    platform::Status<platform::sqlite::Error> revokeUser(const QString& user);

    // The user a token stands for; nullopt for an unknown or expired token.
    std::optional<QString> userForToken(const QString& token) const;
    // The user of the request's "Authorization: Bearer TOKEN" header; nullopt when the header
    // is missing, is not a bearer token, or names an unknown or expired token.
    std::optional<QString> authenticate(const QHttpServerRequest& request) const;

private:
    explicit AuthTokens(platform::sqlite::Database& db) : db_(db) {}
    platform::sqlite::Database& db_;
    std::map<QString, QString> commandLineTokens_;
};

}  // namespace standins

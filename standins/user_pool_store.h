#pragma once

#include <QString>
#include <cstdint>
#include <memory>
#include <optional>

#include "platform/core/expected.h"
#include "platform/sqlite/sqlite.h"

namespace standins {

// The user pool's durable state in the stand-in's SQLite database: users with their SRP salt
// and verifier (never a password), pending confirmation and reset codes, and refresh tokens.
// Main thread only, like the database.
class UserPoolStore {
public:
    struct User {
        QString userName;  // as signed up (the e-mail address)
        QString sub;       // the pool's own identifier, also USER_ID_FOR_SRP
        QString email;
        QString salt;      // hexadecimal
        QString verifier;  // hexadecimal
        bool confirmed = false;
    };
    enum class CodePurpose { signUp, resetPassword };
    struct Code {
        QString code;
        std::int64_t expiresAt = 0;  // seconds since 1970
    };
    template <typename T>
    using Result = platform::Expected<T, platform::sqlite::Error>;
    using Status = platform::Status<platform::sqlite::Error>;

    static Result<std::unique_ptr<UserPoolStore>> open(platform::sqlite::Database& db);

    Result<std::optional<User>> user(const QString& userName) const;
    // The user whose name equals this one without regard to ASCII letter case (the exact name
    // first), as the pool matches addresses.
    Result<std::optional<User>> userIgnoringCase(const QString& userName) const;
    Result<std::optional<User>> userBySub(const QString& sub) const;
    // False (and nothing written) when the user name is taken.
    Result<bool> addUser(const User& user);
    Status setConfirmed(const QString& userName);
    Status setVerifier(const QString& userName, const QString& salt, const QString& verifier);

    // One pending code per user and purpose; a new one replaces the old.
    Status setCode(const QString& userName, CodePurpose purpose, const Code& code);
    Result<std::optional<Code>> code(const QString& userName, CodePurpose purpose) const;
    Status removeCode(const QString& userName, CodePurpose purpose);

    // Deletes every user whose e-mail attribute is this address, with their pending codes and
    // refresh tokens (the account was deleted). Run it inside the caller's transaction.
    Status removeUsersWithEmail(const QString& email);

    Status addRefreshToken(const QString& token, const QString& sub);
    Result<std::optional<QString>> subForRefreshToken(const QString& token) const;

private:
    explicit UserPoolStore(platform::sqlite::Database& db) : db_(db) {}
    // The first user where the condition (on ?1) holds.
    Result<std::optional<User>> userWhere(const char* condition, const QString& value) const;
    platform::sqlite::Database& db_;
};

}  // namespace standins

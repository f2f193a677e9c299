#pragma once

#include <QString>
#include <cstdint>
#include <memory>
#include <optional>

#include "platform/core/expected.h"
#include "platform/sqlite/sqlite.h"
#include "standins/auth_tokens.h"
#include "standins/payment_service.h"
#include "standins/service.h"
#include "standins/user_pool_store.h"

namespace standins {

// The account store behind the routes (main thread only, like the database).
class AccountStore {
public:
    struct Profile {
        QString id;
        QString trevixLogin;
        QString trevixPassword;
        QString vpnLogin;
        QString vpnPassword;
    };
    // The wrapped key as uploaded: the five byte fields as the Base64 text received.
    struct EncryptionKey {
        QString id;
        QString encryptedMasterPrivateKey;
        QString masterPublicKey;
        QString masterNonce;
        QString encryptedMacSecret;
        QString macNonce;
        std::int64_t kdfOpsLimit = 0;
        std::int64_t kdfMemLimit = 0;
    };
    template <typename T>
    using Result = platform::Expected<T, platform::sqlite::Error>;
    using Status = platform::Status<platform::sqlite::Error>;

    static Result<std::unique_ptr<AccountStore>> open(platform::sqlite::Database& db);

    // The user's profile, made on first use with an identifier and VPN credentials of its own.
    Result<Profile> profile(const QString& user);
    Result<std::optional<EncryptionKey>> encryptionKey(const QString& user) const;
    // False (nothing written) when the user has a key already.
    Result<bool> addEncryptionKey(const QString& user, const EncryptionKey& key);
    Status setPushToken(const QString& user, const QString& token);
    // Deletes the user's profile, key and device parameters; run it in the caller's transaction.
    Status removeUser(const QString& user);

private:
    explicit AccountStore(platform::sqlite::Database& db) : db_(db) {}
    platform::sqlite::Database& db_;
};

// The maker's account resource, "/api/v1/auth", for the users of valid bearer tokens:
//   GET    /api/v1/auth/profile                  {"status","profile":{"id","trevix_login",
//          "trevix_password","vpn_login","vpn_password","default_kdf_mem_limit",
//          "default_kdf_ops_limit","stripe_customer_id"[,"encryption_key":{...,"id"}]}}; the
//          payment customer id is the user's customer in the payment stand-in (PaymentStore)
//   POST   /api/v1/auth/profile/encryption-keys  the wrapped key's seven members -> {"status","id"} (201);
//          409 when the account has a key already (a second one would orphan every item
//          sealed to the first)
//   PATCH  /api/v1/auth/device                   {"push_token": text} -> {"status"}
//   DELETE /api/v1/auth/user                     -> {"status"}: removes the account everywhere in
//          the stand-in: profile and key, the pool user with its codes and refresh tokens, its
//          recorded access tokens and its secrets
// The default key-derivation limits are libsodium's interactive ones. Refusals answer the API's
// envelope {"status":"error","message"} with 400 (malformed body), 401 (no valid bearer token),
// 409 or 500. State lives in the stand-in's SQLite database.
class AccountService final : public StandinService {
public:
    void registerRoutes(QHttpServer& server, StandinContext& context) override;

private:
    StandinContext* context_ = nullptr;
    std::unique_ptr<AuthTokens> tokens_;
    std::unique_ptr<AccountStore> store_;
    std::unique_ptr<UserPoolStore> pool_;
    std::unique_ptr<PaymentStore> payments_;
};

}  // namespace standins

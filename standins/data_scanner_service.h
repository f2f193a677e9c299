#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QString>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "platform/core/expected.h"
#include "platform/sqlite/sqlite.h"
#include "standins/auth_tokens.h"
#include "standins/jwt.h"
#include "standins/service.h"

class QHttpServerRequest;

namespace standins {

// The made-up breaches the scanner answers from: the catalogue and the leaks per address, read
// from DIR/breaches.json (copied there from the built-in fixture when missing, so a person can
// edit the copy). Form: {"catalogs": [entry...], "leaks": [leak...]}; an entry is the
// catalogue record with an integer "id"; a leak is the scanner's record with a "match" (one
// address, or "*@domain" for every address of a domain, compared without regard to case) and a
// "document_id".
class BreachFixtures {
public:
    // The built-in fixture (a Qt resource).
    static constexpr const char* kResource = ":/standins/fixtures/breaches.json";
    static constexpr const char* kFileName = "breaches.json";

    // Reads dataDir/breaches.json, copying the built-in fixture there first when it is missing.
    // An error names the file and what is wrong with it.
    static platform::Expected<BreachFixtures, QString> load(const QString& dataDir);
    // Parses a fixture text.
    static platform::Expected<BreachFixtures, QString> parse(const QByteArray& text);

    // The catalogue entry with this id.
    std::optional<QJsonObject> catalogEntry(std::int64_t id) const;
    // The leak records of an address, in fixture order, without "match".
    QJsonArray leaksOf(const QString& email) const;

private:
    std::map<std::int64_t, QJsonObject> catalog_;
    std::vector<std::pair<QString, QJsonObject>> leaks_;  // lower-case match, record
};

// Ownership codes and confirmed addresses, per user, in the stand-in's database (main thread
// only, like the database). Addresses and users are kept in lower case.
class DataScannerStore {
public:
    static platform::Expected<std::unique_ptr<DataScannerStore>, platform::sqlite::Error> open(platform::sqlite::Database& db);

    // Replaces the user's code for the address; answers the code and its expiry.
    platform::Expected<std::pair<QString, std::int64_t>, platform::sqlite::Error> newCode(const QString& user, const QString& email);
    // True when the code is the user's unexpired code for the address: the address becomes
    // confirmed and the code is used up.
    platform::Expected<bool, platform::sqlite::Error> verify(const QString& user, const QString& email, const QString& code);
    platform::Expected<bool, platform::sqlite::Error> isConfirmed(const QString& user, const QString& email) const;

private:
    explicit DataScannerStore(platform::sqlite::Database& db) : db_(db) {}
    platform::sqlite::Database& db_;
};

// The maker's breach-scanner resource, "/api/v1/datascanner", for requests that carry a valid
// bearer token and, in "X-User-Identity", the identity token the user pool issued with it (or a
// --test-token of the same user):
//   GET  /api/v1/datascanner/emails/<address>         leaks of the address:
//        {"status":"ok","data":{"hits","is_confirmed","results":[leak...]}}; the leaked password
//        ("password_plaintext") only for an address the user confirmed (the account's own
//        address counts as confirmed)
//   GET  /api/v1/datascanner/catalogs/<id>            {"status":"ok","data":{"results":[entry]}},
//        no entries for an unknown id
//   GET  /api/v1/datascanner/confirmations/<address>  mails a 6-digit code to the outbox;
//        {"status":"ok","message","expires_at"} (seconds since 1970, 15 minutes ahead)
//   POST /api/v1/datascanner/confirmations {"code","email"}
//        {"status":"ok"} when the code is right and unexpired (the address is then confirmed),
//        else {"status":"invalid_code","message"}
// Without valid tokens: 401; malformed requests: 400; all with the envelope {"status","message"}.
class DataScannerApi final : public StandinService {
public:
    void registerRoutes(QHttpServer& server, StandinContext& context) override;

private:
    // The user of the request's tokens; nullopt when they are missing or do not agree.
    std::optional<QString> authenticate(const QHttpServerRequest& request) const;

    std::unique_ptr<AuthTokens> tokens_;
    std::unique_ptr<JwtSigner> poolSigner_;
    std::unique_ptr<DataScannerStore> store_;
    std::optional<BreachFixtures> fixtures_;
};

}  // namespace standins

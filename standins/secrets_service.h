#pragma once

#include <QJsonObject>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "platform/core/expected.h"
#include "platform/sqlite/sqlite.h"
#include "standins/auth_tokens.h"
#include "standins/service.h"

namespace standins {

// The store behind the routes (main thread only, like the database).
class SecretsStore {
public:
    struct Item {
        QString id;
        std::optional<QByteArray> data;  // absent: deleted
        std::int64_t revision = 0;
    };
    enum class WriteError { staleRevision, notFound, database };
    struct WriteResult {
        std::optional<Item> item;         // set on success: the item's id and new revision
        std::optional<WriteError> error;  // set on failure
        std::int64_t currentRevision = 0;
    };

    // changeLog: fetches answer every change after the revision asked from, rather than the
    // newest version of each item changed since.
    static platform::Expected<std::unique_ptr<SecretsStore>, platform::sqlite::Error> open(platform::sqlite::Database& db,
                                                                                            bool changeLog = false);

    platform::Expected<std::vector<Item>, platform::sqlite::Error> itemsSince(const QString& user, std::int64_t since) const;
    WriteResult create(const QString& user, std::int64_t curRevision, const QByteArray& data);
    WriteResult update(const QString& user, std::int64_t curRevision, const QString& id, const QByteArray& data);
    WriteResult remove(const QString& user, std::int64_t curRevision, const QString& id);

private:
    SecretsStore(platform::sqlite::Database& db, bool changeLog) : db_(db), changeLog_(changeLog) {}
    // Checks the revision and the item, writes, advances the counter; all in one transaction.
    WriteResult write(const QString& user, std::int64_t curRevision, std::optional<QString> id,
                      std::optional<QByteArray> data);
    platform::sqlite::Database& db_;
    const bool changeLog_;
};

// The maker's secrets resource, "/api/v1/secrets", for the users of valid bearer tokens:
//   GET    /api/v1/secrets?since=N     items changed after revision N, oldest change first: the
//                                      newest version of each, or with --secrets-change-log
//                                      every version written after N, one entry per write
//   POST   /api/v1/secrets             {"cur_revision_id", "data"} -> new item (201)
//   PATCH  /api/v1/secrets/<id>        {"cur_revision_id", "data"} -> new revision
//   DELETE /api/v1/secrets/<id>        {"cur_revision_id"}         -> new revision
// Each user has one revision counter that every write advances by one; a write whose
// "cur_revision_id" is not the current revision is refused with 409. Answers are the API's
// envelope {"status", "message"} with "items" (fetch: "id", "revision_id" and, unless the item
// was deleted, "data" in Base64) or "item" (writes: "id", "revision_id"). Items and counters
// live in the stand-in's SQLite database, one set per user.
class SecretsApi final : public StandinService {
public:
    void registerRoutes(QHttpServer& server, StandinContext& context) override;

private:
    std::unique_ptr<AuthTokens> tokens_;
    std::unique_ptr<SecretsStore> store_;
};

}  // namespace standins

#pragma once

#include <QString>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/database/web_domain_records.h"
#include "platform/objectdb/object_schema.h"

namespace platform::objectdb {
class ObjectDatabase;
}

namespace app {

// Where one per-user database lives and which object types it holds.
struct CWWebDomainDatabaseConfiguration {
    QString path;
    std::vector<platform::objectdb::ObjectSchema> objectTypes;
};

// Names the per-user database files: "<database name>-<user-name hash>.sqlite" in one folder (by
// default the application-support folder, where the object databases live).
class CWWebDomainDatabaseConfigurationBuilder {
public:
    static constexpr const char* kAntiTrackingDatabaseName = "AntiTrackingDatabase";
    static constexpr const char* kCardMaskingDatabaseName = "CardMaskingDatabase";
    static constexpr const char* kFileExtension = ".sqlite";

    // An empty folder stands for the application-support folder.
    explicit CWWebDomainDatabaseConfigurationBuilder(QString folder = {});

    static QString databasePath(const QString& folder, const QString& name, const QString& usernameHash);
    CWWebDomainDatabaseConfiguration antiTrackingDatabaseConfiguration(const QString& usernameHash) const;
    CWWebDomainDatabaseConfiguration cardMaskingDatabaseConfiguration(const QString& usernameHash) const;

    QString folder() const;

private:
    QString folder_;
};

// One signed-in user's two web-domain databases: the anti-tracking database (switch and
// whitelist) and the card-masking database (the funding card). The files are named after the
// lower-case hex SHA-256 of the user name, created with mode 0600 in a 0700 folder and kept after
// sign-out, so the next sign-in of the same user finds them again. A file that is damaged or
// holds other tables is moved aside (logged) and replaced by an empty database; so is, at its
// next opening, a file whose damage showed only in a later read or write (noteDamage). A database
// that still cannot be opened is logged and yields nothing: the callers then work without stored
// data. The anti-tracking database is let go of as soon as a read or write through a record
// found it damaged: the next record comes from a new, empty database (when no other record still
// holds the old one), and a record that holds the damaged one refuses to write to it.
//
// Main thread only.
class CWWebDomainDataController {
public:
    // nullptr without a user name.
    static std::shared_ptr<CWWebDomainDataController> create(const QString& username, QString folder = {});
    CWWebDomainDataController(QString username, CWWebDomainDatabaseConfigurationBuilder builder);
    ~CWWebDomainDataController();

    const QString& username() const { return username_; }
    const CWWebDomainDatabaseConfigurationBuilder& configurationBuilder() const { return builder_; }
    // Made on first use and kept (the anti-tracking one again after unloadDatabases()).
    const CWWebDomainDatabaseConfiguration& antiTrackingDatabaseConfiguration();
    const CWWebDomainDatabaseConfiguration& cardMaskingDatabaseConfiguration();

    // Opens (creating when missing) the anti-tracking and then the card-masking database.
    void loadDatabases();
    // Lets go of the open databases and the anti-tracking configuration.
    void unloadDatabases();

    // The user's anti-tracking record, fetched anew; created (switch off, empty list) when the
    // database holds none. None when the database cannot be opened.
    std::optional<CWAntiTrackingDataItem> antiTrackingDataItem();

    // The stored funding card, or none (also when the database cannot be opened).
    std::optional<CWSourceCardInformation> sourceCardInformation();
    // Replaces the stored card with the given one (none: only deletes), in one write transaction.
    // False (logged) when the database cannot be opened or the write failed; the stored card is
    // then the one before.
    bool setSourceCardInformation(const std::optional<CWSourceCardInformation>& card);

    // Opens the database of a configuration; none (with a log line) when it cannot be opened.
    // A file marked by noteDamage() is moved aside first (when nothing in the process holds it
    // open; else at the next start), and an empty database is opened in its place.
    static std::shared_ptr<platform::objectdb::ObjectDatabase> databaseWithConfiguration(
        const CWWebDomainDatabaseConfiguration* configuration);
    // A read or write found the database's file damaged although it opened (SQLite's corruption
    // results, platform::objectdb::isDamage): such a file would fail for ever, so it is marked
    // (a file beside it) for the next opening to move it aside. False for any other error.
    static bool noteDamage(const platform::objectdb::ObjectDatabase& database, const platform::objectdb::Error& error);
    // Whether noteDamage() marked the database's file: its reads and writes are not to be trusted,
    // and what is written to it would be moved aside with it.
    static bool damageNoted(const platform::objectdb::ObjectDatabase& database);

private:
    std::shared_ptr<platform::objectdb::ObjectDatabase> antiTrackingDatabase();
    std::shared_ptr<platform::objectdb::ObjectDatabase> cardMaskingDatabase();
    // After noteDamage(): lets go of the database, so that the next use opens it anew.
    void dropIfDamaged(std::shared_ptr<platform::objectdb::ObjectDatabase>& database, const platform::objectdb::Error& error);
    QString usernameHash() const;

    const QString username_;
    const CWWebDomainDatabaseConfigurationBuilder builder_;
    std::optional<CWWebDomainDatabaseConfiguration> antiTrackingConfiguration_;
    std::optional<CWWebDomainDatabaseConfiguration> cardMaskingConfiguration_;
    std::shared_ptr<platform::objectdb::ObjectDatabase> antiTrackingDatabase_;
    std::shared_ptr<platform::objectdb::ObjectDatabase> cardMaskingDatabase_;
};

}  // namespace app

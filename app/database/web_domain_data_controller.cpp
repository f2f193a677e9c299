/*
 * Keeps one user's settings in two object databases, each opened at its first use and then held. A
 * request for the anti-tracking record or the card goes through the accessor of its database,
 * which builds the configuration and opens the file when none is held. When a read or write finds
 * damage, an empty marker file is put beside the database and the held pointer is dropped; the
 * next opening sees the marker and moves the damaged file aside first. Failures are logged and
 * come back as none, null or false.
 */
#include "app/database/web_domain_data_controller.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "app/services/string_extensions.h"
#include "platform/core/log.h"
#include "platform/core/paths.h"
#include "platform/dispatch/thread_check.h"
#include "platform/objectdb/object_database.h"

namespace app {

namespace {

// Beside a database file whose damage a read or write found.
constexpr char kDamageMarkerSuffix[] = ".damage-found";

}  // namespace

using platform::objectdb::ObjectDatabase;
using platform::objectdb::ObjectTraits;

CWWebDomainDatabaseConfigurationBuilder::CWWebDomainDatabaseConfigurationBuilder(QString folder)
    : folder_(std::move(folder)) {}

QString CWWebDomainDatabaseConfigurationBuilder::folder() const {
    return folder_.isEmpty() ? platform::applicationSupportDirectory() : folder_;
}

QString CWWebDomainDatabaseConfigurationBuilder::databasePath(const QString& folder, const QString& name,
                                                              const QString& usernameHash) {
    // With folder "/data", name "CardMaskingDatabase" and hash "ab12" the path is
    // "/data/CardMaskingDatabase-ab12.sqlite". Both arguments are filled in by one arg() call, so
    // a "%2" inside the name would not be replaced in turn.
    return QDir(folder).filePath(QStringLiteral("%1-%2").arg(name, usernameHash) + QLatin1String(kFileExtension));
}

CWWebDomainDatabaseConfiguration CWWebDomainDatabaseConfigurationBuilder::antiTrackingDatabaseConfiguration(
    const QString& usernameHash) const {
    // The opening gets this list and moves aside a file that holds other tables, so a change of
    // the types here also concerns the files users already have.
    return {databasePath(folder(), QLatin1String(kAntiTrackingDatabaseName), usernameHash),
            {ObjectTraits<CWAntiTrackingDomainItem>::schema(), ObjectTraits<CWAntiTrackingDataRow>::schema()}};
}

CWWebDomainDatabaseConfiguration CWWebDomainDatabaseConfigurationBuilder::cardMaskingDatabaseConfiguration(
    const QString& usernameHash) const {
    return {databasePath(folder(), QLatin1String(kCardMaskingDatabaseName), usernameHash),
            {ObjectTraits<CWSourceCardInformation>::schema()}};
}

std::shared_ptr<CWWebDomainDataController> CWWebDomainDataController::create(const QString& username, QString folder) {
    // The file names depend on the user name alone. The public constructor makes no such check, so
    // callers should come through here.
    if (username.isEmpty()) return nullptr;
    return std::make_shared<CWWebDomainDataController>(username, CWWebDomainDatabaseConfigurationBuilder(std::move(folder)));
}

CWWebDomainDataController::CWWebDomainDataController(QString username, CWWebDomainDatabaseConfigurationBuilder builder)
    : username_(std::move(username)), builder_(std::move(builder)) {}

CWWebDomainDataController::~CWWebDomainDataController() = default;

QString CWWebDomainDataController::usernameHash() const { return sha256Hex(username_); }

const CWWebDomainDatabaseConfiguration& CWWebDomainDataController::antiTrackingDatabaseConfiguration() {
    // The reference points into the optional, so it must not be kept across unloadDatabases(),
    // which empties it.
    if (!antiTrackingConfiguration_) antiTrackingConfiguration_ = builder_.antiTrackingDatabaseConfiguration(usernameHash());
    return *antiTrackingConfiguration_;
}

const CWWebDomainDatabaseConfiguration& CWWebDomainDataController::cardMaskingDatabaseConfiguration() {
    // unloadDatabases() leaves this one in place, so its reference holds as long as the
    // controller.
    if (!cardMaskingConfiguration_) cardMaskingConfiguration_ = builder_.cardMaskingDatabaseConfiguration(usernameHash());
    return *cardMaskingConfiguration_;
}

std::shared_ptr<ObjectDatabase> CWWebDomainDataController::databaseWithConfiguration(
    const CWWebDomainDatabaseConfiguration* configuration) {
    if (!configuration) return nullptr;
    if (!platform::ensureDirectory(QFileInfo(configuration->path).absolutePath())) {
        platform::log("Web-domain database: cannot create the folder of " + QFileInfo(configuration->path).fileName().toStdString());
        return nullptr;
    }
    const QString marker = configuration->path + QLatin1String(kDamageMarkerSuffix);
    if (QFile::exists(marker)) {
        // The marker is an empty file and does not keep the first error, so a general cause is
        // given for the move.
        const platform::objectdb::Error cause{platform::objectdb::ErrorCode::notADatabase, "a read or write found the file damaged"};
        if (!QFile::exists(configuration->path) ||
            ObjectDatabase::moveDamagedFileAside(QFile::encodeName(configuration->path).toStdString(), "web-domain database", cause)) {
            // Reached when the file is already gone or has been moved. If the move fails, the
            // marker stays and the next opening tries again.
            QFile::remove(marker);
        }
    }
    try {
        // A damaged file, or one with other tables, would refuse every write at every start: it is
        // moved aside and the user's settings start over.
        auto opened = ObjectDatabase::openReplacingDamaged(QFile::encodeName(configuration->path).toStdString(),
                                                           configuration->objectTypes, "web-domain database");
        if (!opened) {
            platform::log("Web-domain database " + QFileInfo(configuration->path).fileName().toStdString() +
                          " cannot be opened: " + platform::objectdb::describe(opened.error()));
            return nullptr;
        }
        return std::move(opened.value());
    } catch (const std::exception& exception) {
        // Exceptions end here, so callers have a null pointer as the one sign of failure.
        platform::log(std::string("An exception is caught: ") + exception.what());
        return nullptr;
    }
}

namespace {
// Must give the same name that databaseWithConfiguration() builds from the configuration's path,
// or the opening would not find the marker. decodeName() undoes the encodeName() applied when the
// database was opened.
QString damageMarkerOf(const ObjectDatabase& database) {
    return QFile::decodeName(database.path().c_str()) + QLatin1String(kDamageMarkerSuffix);
}
}  // namespace

bool CWWebDomainDataController::noteDamage(const ObjectDatabase& database, const platform::objectdb::Error& error) {
    if (!platform::objectdb::isDamage(error)) return false;
    const QString marker = damageMarkerOf(database);
    // Only the marker's existence counts, so a second error on the same file writes nothing. The
    // result tells whether the error means damage, not whether the marker was written.
    if (!QFile::exists(marker)) platform::writeFileAtomically(marker, QByteArray());
    return true;
}

bool CWWebDomainDataController::damageNoted(const ObjectDatabase& database) { return QFile::exists(damageMarkerOf(database)); }

// Takes the controller's own pointer by reference, so that the reset reaches the member. The
// caller's local copy keeps the database alive until the caller returns.
void CWWebDomainDataController::dropIfDamaged(std::shared_ptr<ObjectDatabase>& database, const platform::objectdb::Error& error) {
    if (database && noteDamage(*database, error)) database.reset();
}

std::shared_ptr<ObjectDatabase> CWWebDomainDataController::antiTrackingDatabase() {
    QUILLON_ASSERT_MAIN_THREAD();
    // A read or a write through a record handed out earlier may have found the file damaged and
    // marked it: the database is let go and opened anew, which moves the file aside and starts
    // empty, so that what is written next is kept and nothing fails (or logs) on every access.
    // While a record still holds it, the file cannot be moved: it stays until that record goes
    // (whose writes are refused meanwhile).
    if (antiTrackingDatabase_ && antiTrackingDatabase_.use_count() == 1 && damageNoted(*antiTrackingDatabase_)) {
        // Must come before the opening below: the old object holds the file, which can be moved
        // only once nothing holds it.
        antiTrackingDatabase_.reset();
    }
    // A failed opening leaves the pointer null, so the next call tries again.
    if (!antiTrackingDatabase_) antiTrackingDatabase_ = databaseWithConfiguration(&antiTrackingDatabaseConfiguration());
    return antiTrackingDatabase_;
}

std::shared_ptr<ObjectDatabase> CWWebDomainDataController::cardMaskingDatabase() {
    QUILLON_ASSERT_MAIN_THREAD();
    // No look at the marker here: this database is not passed on to a record, and the two card
    // methods drop the pointer themselves when they meet damage.
    if (!cardMaskingDatabase_) cardMaskingDatabase_ = databaseWithConfiguration(&cardMaskingDatabaseConfiguration());
    return cardMaskingDatabase_;
}

void CWWebDomainDataController::loadDatabases() {
    antiTrackingDatabase();
    cardMaskingDatabase();
}

void CWWebDomainDataController::unloadDatabases() {
    QUILLON_ASSERT_MAIN_THREAD();
    antiTrackingConfiguration_.reset();
    // Drops only the controller's share; a record handed out earlier keeps its database alive.
    antiTrackingDatabase_.reset();
    cardMaskingDatabase_.reset();
}

std::optional<CWAntiTrackingDataItem> CWWebDomainDataController::antiTrackingDataItem() {
    auto database = antiTrackingDatabase();
    if (!database) return std::nullopt;
    auto rows = database->all<CWAntiTrackingDataRow>();
    if (!rows) {
        platform::log("Anti-tracking database cannot be read: " + platform::objectdb::describe(rows.error()));
        dropIfDamaged(antiTrackingDatabase_, rows.error());
        return std::nullopt;
    }
    // The record gets the database and the row's key, not a copy of the row. Should there be
    // several rows, the first one counts.
    if (!rows->empty()) return CWAntiTrackingDataItem(database, rows->front().key);
    std::int64_t key = 0;
    auto created = database->write([&]() -> platform::Status<platform::objectdb::Error> {
        auto added = database->add(CWAntiTrackingDataRow{});
        if (!added) return platform::Status<platform::objectdb::Error>::failure(added.error());
        // The key leaves the transaction through the captured variable. std::get throws for a key
        // of another type, so the row type must keep its integer key.
        key = std::get<std::int64_t>(added.value());
        return {};
    });
    if (!created) {
        platform::log("Anti-tracking record cannot be created: " + platform::objectdb::describe(created.error()));
        dropIfDamaged(antiTrackingDatabase_, created.error());
        return std::nullopt;
    }
    return CWAntiTrackingDataItem(database, key);
}

std::optional<CWSourceCardInformation> CWWebDomainDataController::sourceCardInformation() {
    auto database = cardMaskingDatabase();
    if (!database) return std::nullopt;
    auto cards = database->all<CWSourceCardInformation>();
    if (!cards) {
        platform::log("Card-masking database cannot be read: " + platform::objectdb::describe(cards.error()));
        dropIfDamaged(cardMaskingDatabase_, cards.error());
        return std::nullopt;
    }
    // An empty table and a failed read both give none; only the log tells them apart.
    if (cards->empty()) return std::nullopt;
    return cards->front();
}

bool CWWebDomainDataController::setSourceCardInformation(const std::optional<CWSourceCardInformation>& card) {
    auto database = cardMaskingDatabase();
    if (!database) return false;
    using Status = platform::Status<platform::objectdb::Error>;
    // One transaction: a process ended between the removal and the addition never loses the card.
    auto stored = database->write([&]() -> Status {
        // Removing everything first keeps at most one card, which is why reading takes the front
        // one. With card A stored and B given, A goes and B is added; if adding B fails, the
        // failure status undoes the removal too and A remains.
        if (auto removed = database->removeAll(); !removed) return removed;
        // Without a card the transaction ends well after the removal, and the table stays empty.
        if (!card) return {};
        auto added = database->add(*card);
        return added ? Status() : Status::failure(added.error());
    });
    if (!stored) {
        platform::log("Funding card cannot be stored: " + platform::objectdb::describe(stored.error()));
        dropIfDamaged(cardMaskingDatabase_, stored.error());
    }
    return bool(stored);
}

}  // namespace app

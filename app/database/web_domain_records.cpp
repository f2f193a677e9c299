/*
 * Maps the anti-tracking and card records to database rows, and edits the stored switch and
 * whitelist through a handle that keeps only a database and a row key. Reads go through noteRead
 * and writes through writable and reportWrite, so damage met in one operation can make later
 * writes be refused. Whitelist changes touch both the item's own row and the record's list, inside
 * one write transaction. Lookups and removals by domain use a map built lazily from that list; a
 * failed write drops the map so that it is read again from the database.
 */
#include "app/database/web_domain_records.h"

#include <algorithm>

#include "app/database/web_domain_data_controller.h"
#include "app/services/object_database_extensions.h"
#include "platform/core/log.h"

namespace platform::objectdb {

using app::web_domain_schema::kDataItemType;
using app::web_domain_schema::kDomainItemType;
using app::web_domain_schema::kSourceCardType;
using app::web_domain_schema::kWhiteListProperty;

const ObjectSchema& ObjectTraits<app::CWAntiTrackingDomainItem>::schema() {
    // Built once, on the first call, and then shared, so the returned reference stays valid for
    // later callers.
    static const ObjectSchema schema{kDomainItemType, {Property::string("domain")}, std::nullopt};
    return schema;
}

// The key is left out because it belongs to the row itself: read() takes it from row.key(), and
// updates pass it separately.
void ObjectTraits<app::CWAntiTrackingDomainItem>::write(const app::CWAntiTrackingDomainItem& item, RowWriter& row) {
    row.setString("domain", item.domain.toStdString());
}

app::CWAntiTrackingDomainItem ObjectTraits<app::CWAntiTrackingDomainItem>::read(const RowReader& row) {
    return {row.key(), QString::fromStdString(row.string("domain"))};
}

const ObjectSchema& ObjectTraits<app::CWAntiTrackingDataRow>::schema() {
    static const ObjectSchema schema{
        kDataItemType,
        {Property::boolean("antiTrackingEnabled"), Property::list(kWhiteListProperty, kDomainItemType)},
        std::nullopt};
    return schema;
}

// Writes the switch alone. The whitelist is declared in the schema but changed through the
// database's list calls, so storing the switch needs no knowledge of the listed sites.
void ObjectTraits<app::CWAntiTrackingDataRow>::write(const app::CWAntiTrackingDataRow& item, RowWriter& row) {
    row.setBool("antiTrackingEnabled", item.antiTrackingEnabled);
}

app::CWAntiTrackingDataRow ObjectTraits<app::CWAntiTrackingDataRow>::read(const RowReader& row) {
    const Key key = row.key();
    // A key can hold something other than an integer; such a key is read as 0 rather than letting
    // std::get throw.
    return {std::holds_alternative<std::int64_t>(key) ? std::get<std::int64_t>(key) : 0, row.boolean("antiTrackingEnabled")};
}

const ObjectSchema& ObjectTraits<app::CWSourceCardInformation>::schema() {
    static const ObjectSchema schema{kSourceCardType,
                                     {Property::string("cardID"), Property::string("brand"), Property::string("country"),
                                      Property::string("stripeCustomerID"), Property::string("lastFourDigits"),
                                      Property::integer("expiryMonth"), Property::integer("expiryYear")},
                                     std::nullopt};
    return schema;
}

namespace {
// Optional texts are stored as empty text when absent.
std::string optionalText(const std::optional<QString>& value) { return value ? value->toStdString() : std::string(); }
// Reverses the overload above, with one loss: a brand that is present but empty is stored as ""
// and comes back absent, so the card read no longer compares equal to the one written.
std::optional<QString> optionalText(const std::string& stored) {
    if (stored.empty()) return std::nullopt;
    return QString::fromStdString(stored);
}
}  // namespace

void ObjectTraits<app::CWSourceCardInformation>::write(const app::CWSourceCardInformation& card, RowWriter& row) {
    row.setString("cardID", optionalText(card.cardID));
    row.setString("brand", optionalText(card.brand));
    // Country and last four digits are plain texts, so they skip optionalText, and an empty value
    // stays empty instead of turning into an absent one.
    row.setString("country", card.country.toStdString());
    row.setString("stripeCustomerID", optionalText(card.stripeCustomerID));
    row.setString("lastFourDigits", card.lastFourDigits.toStdString());
    row.setInteger("expiryMonth", card.expiryMonth);
    row.setInteger("expiryYear", card.expiryYear);
}

app::CWSourceCardInformation ObjectTraits<app::CWSourceCardInformation>::read(const RowReader& row) {
    app::CWSourceCardInformation card;
    card.cardID = optionalText(row.string("cardID"));
    card.brand = optionalText(row.string("brand"));
    card.country = QString::fromStdString(row.string("country"));
    card.stripeCustomerID = optionalText(row.string("stripeCustomerID"));
    card.lastFourDigits = QString::fromStdString(row.string("lastFourDigits"));
    card.expiryMonth = row.integer("expiryMonth");
    card.expiryYear = row.integer("expiryYear");
    return card;
}

}  // namespace platform::objectdb

namespace app {

namespace {

using platform::objectdb::Error;
using platform::objectdb::Key;
using WriteStatus = platform::Status<Error>;

// A write to a database whose damage a read or write found is refused: it would be moved aside
// with the file at the next opening, so reporting it stored would be untrue.
bool writable(const platform::objectdb::ObjectDatabase& database, const char* what) {
    if (!CWWebDomainDataController::damageNoted(database)) return true;
    platform::log(std::string("Anti-tracking database: ") + what + " refused: the file was found damaged");
    return false;
}

// Passes the outcome on as a bool. On failure the error also goes to noteDamage, which is what
// lets writable() turn down a later write.
bool reportWrite(const platform::objectdb::ObjectDatabase& database, const WriteStatus& status, const char* what) {
    if (!status) {
        platform::log(std::string("Anti-tracking database: ") + what + " failed: " + platform::objectdb::describe(status.error()));
        CWWebDomainDataController::noteDamage(database, status.error());
    }
    return static_cast<bool>(status);
}

// A failed read, noted when it found the file damaged.
template <typename T>
T noteRead(const platform::objectdb::ObjectDatabase& database, T read) {
    // The result is handed back either way, so a caller can wrap a read in place and still has to
    // test it before using the value.
    if (!read) CWWebDomainDataController::noteDamage(database, read.error());
    return read;
}

}  // namespace

std::optional<CWAntiTrackingDomainItem> CWAntiTrackingDomainItem::itemWithDomain(const QString& domain) {
    // Tests for null, not for empty: QString() gives no item, while QString("") gives an item with
    // an empty domain.
    if (domain.isNull()) return std::nullopt;
    return CWAntiTrackingDomainItem{std::nullopt, domain};
}

CWAntiTrackingDataItem::CWAntiTrackingDataItem(std::shared_ptr<Database> database, std::int64_t key)
    : database_(std::move(database)), key_(key) {}

bool CWAntiTrackingDataItem::antiTrackingEnabled() const {
    const auto row = noteRead(*database_, database_->object<CWAntiTrackingDataRow>(Key(key_)));
    // Three cases give false: the read failed, no row has this key, or the stored switch is off.
    // The order matters, since each test guards the dereference after it.
    return row && row.value() && row.value()->antiTrackingEnabled;
}

bool CWAntiTrackingDataItem::updateAntiTrackingEnabledState(bool enabled) {
    if (!writable(*database_, "storing the switch")) return false;
    return reportWrite(*database_, database_->write([&]() -> WriteStatus {
        return database_->update(Key(key_), CWAntiTrackingDataRow{key_, enabled});
    }), "storing the switch");
}

std::vector<CWAntiTrackingDomainItem> CWAntiTrackingDataItem::domainsWhiteListedItems() const {
    std::vector<CWAntiTrackingDomainItem> out;
    const auto keys = noteRead(*database_, database_->list(web_domain_schema::kDataItemType, Key(key_), web_domain_schema::kWhiteListProperty));
    if (!keys) return out;
    // The list yields only keys, so each item is fetched separately. One that fails to load or no
    // longer exists is skipped and the rest are still returned.
    for (const Key& key : keys.value()) {
        const auto item = noteRead(*database_, database_->object<CWAntiTrackingDomainItem>(key));
        if (item && item.value()) out.push_back(*item.value());
    }
    return out;
}

bool CWAntiTrackingDataItem::addOrUpdateDomainItem(const CWAntiTrackingDomainItem& item) {
    if (!writable(*database_, "storing a whitelisted site")) return false;
    // Looks anywhere in the database, not only in the list.
    std::optional<CWAntiTrackingDomainItem> found;
    if (auto all = database_->all<CWAntiTrackingDomainItem>()) {
        for (const auto& stored : all.value()) {
            // QString equality is case-sensitive, so "Example.com" and "example.com" count as two
            // sites.
            if (stored.domain == item.domain) {
                found = stored;
                break;
            }
        }
    }
    const bool stored = reportWrite(*database_, database_->write([&]() -> WriteStatus {
        if (found) {
            // Starts from the stored item so that its key is kept; the incoming item may have
            // none.
            CWAntiTrackingDomainItem updated = *found;
            updated.updateWithDomainItem(item);
            return database_->update(*found->key, updated);
        }
        auto added = database_->add(item);
        if (!added) return WriteStatus::failure(added.error());
        // A map not built yet is left alone, since building it later will read the new entry from
        // the list. This runs before the append, so a failing append leaves an entry too many
        // until the reset below.
        if (domainItemsByDomain_) (*domainItemsByDomain_)[item.domain] = CWAntiTrackingDomainItem{added.value(), item.domain};
        return database_->append(web_domain_schema::kDataItemType, Key(key_), web_domain_schema::kWhiteListProperty,
                                 added.value());
    }), "storing a whitelisted site");
    if (!stored) domainItemsByDomain_.reset();
    return stored;
}

const std::map<QString, CWAntiTrackingDomainItem>& CWAntiTrackingDataItem::domainItemsByDomain() {
    if (!domainItemsByDomain_) {
        domainItemsByDomain_.emplace();
        // emplace keeps the first entry, so if two listed items share a domain, the earlier in
        // stored order is the one found.
        for (auto& item : domainsWhiteListedItems()) domainItemsByDomain_->emplace(item.domain, item);
    }
    return *domainItemsByDomain_;
}

// Returns a copy, which stays usable after the map entry is erased or the map is reset.
std::optional<CWAntiTrackingDomainItem> CWAntiTrackingDataItem::domainItemWithDomain(const QString& domain) {
    const auto& map = domainItemsByDomain();
    auto found = map.find(domain);
    if (found == map.end()) return std::nullopt;
    return found->second;
}

bool CWAntiTrackingDataItem::removeDomainItemWithDomain(const QString& domain) {
    auto item = domainItemWithDomain(domain);
    // A domain that is not listed counts as removed, and this is decided before asking whether the
    // database may be written.
    if (!item || !item->key) return true;
    if (!writable(*database_, "removing a whitelisted site")) return false;
    const Key key = *item->key;
    const bool removed = reportWrite(*database_, database_->write([&]() -> WriteStatus {
        // The lookup above has built the map, so it can be dereferenced here.
        domainItemsByDomain_->erase(domain);
        // The list entry goes first, then the item it refers to; if unlisting fails, the item is
        // not deleted.
        auto listed = database_->removeFromList(web_domain_schema::kDataItemType, Key(key_),
                                                web_domain_schema::kWhiteListProperty, key);
        if (!listed) return listed;
        return deleteObjectRecursively(*database_, web_domain_schema::kDomainItemType, key);
    }), "removing a whitelisted site");
    // A rolled-back removal leaves the map out of step with the file: build it again next time.
    if (!removed) domainItemsByDomain_.reset();
    return removed;
}

// Matching is by domain: the key carried by the given item is not used.
bool CWAntiTrackingDataItem::removeDomainItem(const CWAntiTrackingDomainItem& item) { return removeDomainItems({item}); }

bool CWAntiTrackingDataItem::removeDomainItems(const std::vector<CWAntiTrackingDomainItem>& items) {
    if (!writable(*database_, "removing whitelisted sites")) return false;
    bool ok = true;
    const bool committed = reportWrite(*database_, database_->write([&]() -> WriteStatus {
        // The call stands before "&& ok" on purpose: the other way round, one failure would
        // short-circuit and skip the remaining removals. With results true, false, true, the third
        // removal still runs and ok ends false.
        for (const auto& item : items) ok = removeDomainItemWithDomain(item.domain) && ok;
        return {};
    }), "removing whitelisted sites");
    // The block above returns success even when a single removal failed, so the commit status
    // alone is not enough.
    return committed && ok;
}

bool CWAntiTrackingDataItem::removeAllDomainItems() {
    std::vector<CWAntiTrackingDomainItem> items;
    // Copies the items out first, because each removal erases from the map being walked here.
    for (const auto& [domain, item] : domainItemsByDomain()) items.push_back(item);
    return removeDomainItems(items);
}

}  // namespace app

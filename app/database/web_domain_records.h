#pragma once

#include <QString>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "platform/core/expected.h"
#include "platform/objectdb/object_database.h"

// The stored records of the per-user web-domain databases: the anti-tracking record (switch and
// whitelist) and the funding card of the card-masking database.
namespace app {

// One whitelisted site. A value: `key` is set once the item was read from a database.
struct CWAntiTrackingDomainItem {
    std::optional<platform::objectdb::Key> key;
    QString domain;

    // A new, not yet stored item; none without a domain.
    static std::optional<CWAntiTrackingDomainItem> itemWithDomain(const QString& domain);
    // Copies the other item's domain.
    void updateWithDomainItem(const CWAntiTrackingDomainItem& other) { domain = other.domain; }
};

// The user's funding card; at most one is stored.
struct CWSourceCardInformation {
    std::optional<QString> cardID;
    std::optional<QString> brand;
    QString country;
    std::optional<QString> stripeCustomerID;
    QString lastFourDigits;
    std::int64_t expiryMonth = 0;
    std::int64_t expiryYear = 0;

    bool operator==(const CWSourceCardInformation&) const = default;
};

// The stored row of the anti-tracking record (its list lives in the database's list table).
struct CWAntiTrackingDataRow {
    std::int64_t key = 0;
    bool antiTrackingEnabled = false;
};

// The one anti-tracking record of a user's database: a handle on the stored row. Its operations
// act on the database that holds it. Main thread only, like the controller that hands it out.
class CWAntiTrackingDataItem {
public:
    using Database = platform::objectdb::ObjectDatabase;

    CWAntiTrackingDataItem(std::shared_ptr<Database> database, std::int64_t key);

    // The stored switch (false when it cannot be read).
    bool antiTrackingEnabled() const;
    // Stores the switch, as a nested level of the caller's write transaction when there is one.
    // False when the write failed.
    bool updateAntiTrackingEnabledState(bool enabled);

    // The whitelisted items in stored order; empty when they cannot be read.
    std::vector<CWAntiTrackingDomainItem> domainsWhiteListedItems() const;
    // Appends the item to the list (which stores it) unless an item with its domain is stored
    // anywhere in the database; then that one takes the given item's domain instead. One write
    // transaction.
    bool addOrUpdateDomainItem(const CWAntiTrackingDomainItem& item);
    // The list's item for the domain, from a map built on first use (per record object).
    std::optional<CWAntiTrackingDomainItem> domainItemWithDomain(const QString& domain);
    // Removes the list entry and deletes the item with what it links to; nothing without an item.
    bool removeDomainItemWithDomain(const QString& domain);
    bool removeDomainItem(const CWAntiTrackingDomainItem& item);
    // Every removal in one write transaction, committed together.
    bool removeDomainItems(const std::vector<CWAntiTrackingDomainItem>& items);
    bool removeAllDomainItems();

    std::int64_t key() const { return key_; }
    const std::shared_ptr<Database>& database() const { return database_; }

private:
    const std::map<QString, CWAntiTrackingDomainItem>& domainItemsByDomain();

    std::shared_ptr<Database> database_;
    std::int64_t key_;
    std::optional<std::map<QString, CWAntiTrackingDomainItem>> domainItemsByDomain_;
};

namespace web_domain_schema {
inline constexpr const char* kDataItemType = "CWAntiTrackingDataItem";
inline constexpr const char* kDomainItemType = "CWAntiTrackingDomainItem";
inline constexpr const char* kWhiteListProperty = "domainsWhiteListedItems";
inline constexpr const char* kSourceCardType = "CWSourceCardInformation";
}  // namespace web_domain_schema

}  // namespace app

namespace platform::objectdb {

template <>
struct ObjectTraits<app::CWAntiTrackingDomainItem> {
    static const ObjectSchema& schema();
    static void write(const app::CWAntiTrackingDomainItem& item, RowWriter& row);
    static app::CWAntiTrackingDomainItem read(const RowReader& row);
};

template <>
struct ObjectTraits<app::CWAntiTrackingDataRow> {
    static const ObjectSchema& schema();
    static void write(const app::CWAntiTrackingDataRow& item, RowWriter& row);
    static app::CWAntiTrackingDataRow read(const RowReader& row);
};

template <>
struct ObjectTraits<app::CWSourceCardInformation> {
    static const ObjectSchema& schema();
    static void write(const app::CWSourceCardInformation& card, RowWriter& row);
    static app::CWSourceCardInformation read(const RowReader& row);
};

}  // namespace platform::objectdb

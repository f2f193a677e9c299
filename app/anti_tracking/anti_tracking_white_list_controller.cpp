/*
 * Serves the whitelist from a copy in memory that mutableDomains fills on first access. The add
 * and remove methods follow one order: change the copy, notify the observers, then write to the
 * record. An observer therefore sees the new list while the record still holds the old one.
 */
#include "app/anti_tracking/anti_tracking_white_list_controller.h"

#include "app/database/web_domain_data_controller.h"
#include "platform/dispatch/thread_check.h"

namespace app::anti_tracking {

std::unique_ptr<CWAntiTrackingWhiteListController> CWAntiTrackingWhiteListController::create(
    std::shared_ptr<CWWebDomainDataController> dataController) {
    if (!dataController) return nullptr;
    return std::make_unique<CWAntiTrackingWhiteListController>(std::move(dataController));
}

// The pointer must not be null, since the methods dereference it unchecked; create() tests it
// first.
CWAntiTrackingWhiteListController::CWAntiTrackingWhiteListController(std::shared_ptr<CWWebDomainDataController> dataController)
    : dataController_(std::move(dataController)) {}

QStringList& CWAntiTrackingWhiteListController::mutableDomains() const {
    QUILLON_ASSERT_MAIN_THREAD();
    if (!domains_) {
        // Set before the record is read, so a missing record leaves an empty list and is not asked
        // for again.
        domains_.emplace();
        if (auto record = dataController_->antiTrackingDataItem()) {
            // A record may hold a site twice (written by an earlier version, or by two writers at
            // once): the list shows it once.
            for (const auto& item : record->domainsWhiteListedItems()) {
                if (!domains_->contains(item.domain)) domains_->append(item.domain);
            }
        }
    }
    return *domains_;
}

const QStringList& CWAntiTrackingWhiteListController::domains() const { return mutableDomains(); }

void CWAntiTrackingWhiteListController::addDomain(const QString& domain) {
    if (domain.isNull() || mutableDomains().contains(domain)) return;
    mutableDomains().append(domain);
    changed_.notify();
    auto record = dataController_->antiTrackingDataItem();
    // The record is read afresh and may have gained the domain since the list was loaded; its item
    // is then left as it is.
    if (!record || record->domainItemWithDomain(domain)) return;
    if (auto item = CWAntiTrackingDomainItem::itemWithDomain(domain)) record->addOrUpdateDomainItem(*item);
}

void CWAntiTrackingWhiteListController::removeDomain(const QString& domain) {
    if (!mutableDomains().contains(domain)) return;
    mutableDomains().removeAll(domain);
    changed_.notify();
    if (auto record = dataController_->antiTrackingDataItem()) record->removeDomainItemWithDomain(domain);
}

void CWAntiTrackingWhiteListController::removeAllDomains() {
    mutableDomains().clear();
    // Sent even when the list was already empty, unlike in removeDomain.
    changed_.notify();
    if (auto record = dataController_->antiTrackingDataItem()) record->removeAllDomainItems();
}

}  // namespace app::anti_tracking

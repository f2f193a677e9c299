#pragma once

#include <QStringList>
#include <QVariant>

#include <functional>
#include <memory>
#include <optional>

#include "platform/core/observable.h"

namespace app {
class CWWebDomainDataController;
}

namespace app::anti_tracking {

// The whitelist: sites on which the browser extension lets trackers through. The list in memory
// (read from the user's anti-tracking record on first use, in stored order) is what the
// interface reads; each change is then stored. Without a readable record the list works in
// memory only. Main thread only.
class CWAntiTrackingWhiteListController {
public:
    // nullptr without a data controller.
    static std::unique_ptr<CWAntiTrackingWhiteListController> create(std::shared_ptr<CWWebDomainDataController> dataController);
    explicit CWAntiTrackingWhiteListController(std::shared_ptr<CWWebDomainDataController> dataController);

    const QStringList& domains() const;
    // Appends the domain when it is not listed yet (exact comparison), then stores it when the
    // record has no item for it. A listed domain, or a null string, changes nothing.
    void addDomain(const QString& domain);
    // Removes every equal entry and the stored item; nothing for a domain not listed.
    void removeDomain(const QString& domain);
    void removeAllDomains();

    // Called after each change of the list.
    [[nodiscard]] platform::ObservationToken observeDomains(std::function<void()> handler) { return changed_.add(std::move(handler)); }

    const std::shared_ptr<CWWebDomainDataController>& dataController() const { return dataController_; }

private:
    QStringList& mutableDomains() const;

    std::shared_ptr<CWWebDomainDataController> dataController_;
    mutable std::optional<QStringList> domains_;
    platform::ObserverList<> changed_;
};

}  // namespace app::anti_tracking

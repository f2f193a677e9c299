#pragma once

#include <QImage>
#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "app/anti_tracking/anti_tracking_access.h"
#include "app/anti_tracking/anti_tracking_website_details.h"
#include "app/services/key_value_observable.h"
#include "app/ui/list_model.h"
#include "app/ui/list_updater.h"
#include "platform/core/observable.h"

namespace app::anti_tracking {

// The key path of the overall privacy status (0 unprotected, 1 vulnerable, 2 protected) on the
// privacy-state provider.
inline constexpr const char* kPrivacyStatusKeyPath = "status";

// One row of the whitelist as the list shows it.
struct WebsiteRow {
    QString id;  // the domain
    QImage icon;
    std::uint64_t trackersNumber = 0;
    bool operator==(const WebsiteRow& other) const {
        return id == other.id && trackersNumber == other.trackersNumber && icon.cacheKey() == other.icon.cacheKey();
    }
};

// One row of the pop-over's tracker list; its id tells apart the same tracker seen on two sites.
struct TrackerRow {
    QString id;
    QString trackerURL;
    bool operator==(const TrackerRow&) const = default;
};

// The anti-tracking state as a screen watches it: the key paths of an anti-tracking access
// object (KeyPath) and the privacy status of the privacy-state provider, as Qt signals, and the
// two lists the screens show:
//
// - the whitelist (the main window's pane, given the pane's face of the manager): a row per
//   whitelisted site with its icon and the number of trackers it let through, following the
//   whitelist, the counts and the icons as they change, in the order setWebsiteOrder asks for;
// - the trackers of one site (the pop-over, given its face): those blocked there while
//   anti-tracking is on and the site is not whitelisted, else those let through, read again by
//   reloadTrackers() through the list's updater.
//
// The access object changes on the interface thread and its changes are passed on at once; the
// provider may change on any thread, so its changes reach this object's thread queued. Neither is
// kept alive by the model. Interface thread only.
class AntiTrackingModel final : public QObject {
    Q_OBJECT

public:
    using IconLoader = std::function<void(CWAntiTrackingWebsiteDetails&)>;

    explicit AntiTrackingModel(QObject* parent = nullptr);
    ~AntiTrackingModel() override;

    // Each ends the observations of the previous object and observes this one (none for
    // nullptr). The pane's face also lists its whitelist at once; the pop-over's face is the one
    // the trackers are read from.
    void setAccess(const std::shared_ptr<CWAntiTrackingAccess>& access);
    void setAccess(const std::shared_ptr<CWAntiTrackingBrowserExtention>& access);
    void setPrivacyStateProvider(const std::shared_ptr<KeyValueObservable>& provider);

    // ---- the whitelist
    ui::ListModel<WebsiteRow>& websites() { return *websiteRows_; }
    // The sites listed, in the order they joined; each stays the same object while it is listed.
    std::vector<CWAntiTrackingWebsiteDetails*> websiteDetails() const;
    // Asks for a new site's icon; default: its loadIcon().
    void setIconLoader(IconLoader loader) { loadIcon_ = std::move(loader); }
    // 0 by domain (plain text comparison), 1 by trackers count; any other type keeps the order
    // the sites came in.
    void setWebsiteOrder(std::uint64_t sortType, bool ascending);

    // ---- the trackers of a site
    ui::ListModel<TrackerRow>& trackers() { return *trackerRows_; }
    void reloadTrackers(const QString& domain);

signals:
    // Every announcement of the switch; changed says whether the value differs from the last.
    void antiTrackingEnabledChanged(bool changed);
    void whiteListedDomainsChanged();
    void blockedTrackersNumberChanged();
    void permittedTrackersNumberChanged();
    void startDateChanged();
    void privacyStatusChanged();

private:
    void observe(const std::shared_ptr<KeyValueObservable>& access);
    void updateWhiteList();
    void updateTrackersNumbers();
    void publishWebsites();
    std::uint64_t permittedTrackersOf(const QString& domain) const;
    ui::ListUpdater<TrackerRow>::Result readTrackers() const;

    std::vector<platform::ObservationToken> accessObservations_;
    platform::ObservationToken statusObservation_;
    std::weak_ptr<CWAntiTrackingAccess> paneAccess_;
    std::weak_ptr<CWAntiTrackingBrowserExtention> extensionAccess_;
    IconLoader loadIcon_;
    std::vector<std::unique_ptr<CWAntiTrackingWebsiteDetails>> websiteDetails_;
    QString trackersDomain_;
    ui::ListModel<WebsiteRow>* websiteRows_;              // child
    std::function<bool(const WebsiteRow& a, const WebsiteRow& b)> websiteOrder_;
    ui::ListModel<TrackerRow>* trackerRows_;              // child
    ui::ListUpdater<TrackerRow>* trackersUpdater_;        // child of trackerRows_
};

}  // namespace app::anti_tracking

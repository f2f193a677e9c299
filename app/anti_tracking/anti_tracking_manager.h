#pragma once

#include <QObject>

#include <functional>
#include <map>
#include <memory>

#include "app/anti_tracking/anti_tracking_access.h"
#include "app/anti_tracking/anti_tracking_statistic.h"
#include "app/anti_tracking/anti_tracking_white_list_controller.h"
#include "platform/core/observable.h"

namespace platform {
class NotificationCenter;
}

namespace app {
class CWWebDomainDataController;
class StatisticEvent;
}  // namespace app

namespace app::anti_tracking {

// The signed-in user's anti-tracking state: the switch (stored in the user's anti-tracking
// record), the whitelist (stored) and the counters of blocked and permitted trackers since a
// start date (in memory only, bounded: see CWAntiTrackingStatistic). The start date is when the
// counting began, so it restarts with the counters: with every manager (a sign-in, a restart)
// and at every change of the switch. Tracker reports arrive as the notification
// AppNotifications::antiTrackingDidFilterRequest from the extension link.
//
// Main thread only: made, used and destroyed there; reports are taken on the main thread.
class CWAntiTrackingManager final : public QObject, public CWAntiTrackingAccess, public CWAntiTrackingBrowserExtention {
    Q_OBJECT

public:
    struct Options {
        std::function<QDateTime()> now;                            // default: the current time
        std::function<void(const StatisticEvent&)> sendEvent;      // default: Statistic::shared()
        platform::NotificationCenter* notificationCenter = nullptr;  // default: the default centre
    };

    // nullptr without a data controller.
    static std::unique_ptr<CWAntiTrackingManager> create(std::shared_ptr<CWWebDomainDataController> dataController);
    static std::unique_ptr<CWAntiTrackingManager> create(std::shared_ptr<CWWebDomainDataController> dataController,
                                                         Options options);
    CWAntiTrackingManager(std::shared_ptr<CWWebDomainDataController> dataController, Options options);
    ~CWAntiTrackingManager() override;

    // Both faces.
    void enableAntiTracking() override;
    bool antiTrackingEnabled() const override;
    CWAntiTrackingDomainStatistic statisticForDomain(const QString& domain) const override;
    // The pane's face.
    void disableAntiTracking() override;
    void removeDomainFromWhiteList(const QString& domain) override;
    QStringList whiteListedDomains() const override;
    std::uint64_t blockedTrackersNumber() const override;
    std::uint64_t permittedTrackersNumber() const override;
    QDateTime startDate() const override;
    // The pop-over's face. Sends the add or remove event also when the list did not change.
    void setDomainWhitelisted(const QString& domain, bool whitelisted) override;
    bool isDomainWhitelisted(const QString& domain) const override;

    // A change of value stores it; an equal value changes nothing.
    void setAntiTrackingEnabled(bool enabled);
    // Records one report: blocked when status is exactly "blocked", permitted otherwise.
    void browserExtensionDidFilterTracker(const QString& requestURL, const QString& status, const QString& domain);

    // KeyValueObservable, under the key paths of KeyPath.
    QVariant valueForKeyPath(const QString& keyPath) const override;
    [[nodiscard]] platform::ObservationToken observeKeyPath(const QString& keyPath, ChangeHandler handler) override;

    const CWAntiTrackingStatistic& antiTrackingStatistic() const { return statistic_; }
    CWAntiTrackingWhiteListController& whiteListController() { return *whiteList_; }
    const std::shared_ptr<CWWebDomainDataController>& dataController() const { return dataController_; }

private:
    void notify(const char* keyPath, const QVariant& oldValue, const QVariant& newValue);
    void resetStatistic();

    std::shared_ptr<CWWebDomainDataController> dataController_;
    Options options_;
    bool antiTrackingEnabled_ = false;
    CWAntiTrackingStatistic statistic_;
    std::unique_ptr<CWAntiTrackingWhiteListController> whiteList_;
    std::map<QString, platform::ObserverList<const QVariant&, const QVariant&>> observers_;
    platform::ObservationToken whiteListObservation_;
    platform::ObservationToken enablingStateObserver_;
    QStringList lastDomains_;
};

}  // namespace app::anti_tracking

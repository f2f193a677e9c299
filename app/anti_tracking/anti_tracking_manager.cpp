/*
 * Holds the anti-tracking switch, the whitelist and the tracker counters together and announces
 * their changes by key path. A tracker report arrives as a notification, is checked and counted in
 * statistic_, then announced under the key path of the counter it belongs to. A change of the
 * switch goes out through notify, where the manager listens too: its own observer resets the
 * counters, and these are announced in turn. Whitelist edits go to whiteList_, whose observation
 * passes them on with the list before and after. The constructor reads the stored state before it
 * observes anything, so loading announces nothing.
 */
#include "app/anti_tracking/anti_tracking_manager.h"

#include "app/database/web_domain_data_controller.h"
#include "app/services/app_notifications.h"
#include "app/services/statistics/statistic.h"
#include "platform/dispatch/thread_check.h"
#include "platform/notifications/notification_center.h"
#include "platform/qt/observe.h"

namespace app::anti_tracking {

std::unique_ptr<CWAntiTrackingManager> CWAntiTrackingManager::create(std::shared_ptr<CWWebDomainDataController> dataController) {
    return create(std::move(dataController), Options());
}

std::unique_ptr<CWAntiTrackingManager> CWAntiTrackingManager::create(std::shared_ptr<CWWebDomainDataController> dataController,
                                                                     Options options) {
    // The constructor uses the controller without a check, so a missing one has to be refused
    // here.
    if (!dataController) return nullptr;
    return std::make_unique<CWAntiTrackingManager>(std::move(dataController), std::move(options));
}

// The whitelist controller is given the member because the parameter has been moved from by then.
// An empty options_.now is passed on as it is; the statistic puts the current UTC time in its
// place.
CWAntiTrackingManager::CWAntiTrackingManager(std::shared_ptr<CWWebDomainDataController> dataController, Options options)
    : dataController_(std::move(dataController)),
      options_(std::move(options)),
      statistic_(options_.now),
      whiteList_(std::make_unique<CWAntiTrackingWhiteListController>(dataController_)) {
    QUILLON_ASSERT_MAIN_THREAD();
    // Filled in once, so that later calls need no check; calling an empty std::function would
    // throw.
    if (!options_.sendEvent) options_.sendEvent = [](const StatisticEvent& event) { Statistic::shared().sendEvent(event); };
    platform::NotificationCenter& center =
        options_.notificationCenter ? *options_.notificationCenter : platform::NotificationCenter::defaultCenter();

    // Without a record the switch stays off. The value is set directly, not through
    // setAntiTrackingEnabled, so it is neither announced nor written back.
    if (auto record = dataController_->antiTrackingDataItem()) antiTrackingEnabled_ = record->antiTrackingEnabled();
    lastDomains_ = whiteList_->domains();

    // The handler is given no values, so lastDomains_ remembers the list last announced. When b
    // joins a list holding a, the old value is [a] and lastDomains_ is already [a, b] when notify
    // runs.
    whiteListObservation_ = whiteList_->observeDomains([this] {
        const QStringList old = std::exchange(lastDomains_, whiteList_->domains());
        notify(KeyPath::whiteListedDomains, old, lastDomains_);
    });
    // Any change of the switch restarts the counters and their start date.
    enablingStateObserver_ = observeKeyPath(QString::fromLatin1(kAntiTrackingEnabledKeyPath),
                                            [this](const QVariant& oldValue, const QVariant& newValue) {
                                                if (oldValue != newValue) resetStatistic();
                                            });
    platform::observe(this, center, AppNotifications::antiTrackingDidFilterRequest, [this](const platform::Notification& n) {
        // A missing value or one of another type becomes a null string. For the URL or the domain
        // this drops the report, for the status it counts as permitted.
        const auto text = [&](const char* key) {
            const QVariant value = n.userInfo.value(QString::fromLatin1(key));
            return value.typeId() == QMetaType::QString ? value.toString() : QString();
        };
        browserExtensionDidFilterTracker(text(AppNotifications::antiTrackingFilteredRequestURLKey),
                                         text(AppNotifications::antiTrackingFilteredRequestStatusKey),
                                         text(AppNotifications::antiTrackingDomainKey));
    });
}

// Members go in reverse order of declaration, so both observation tokens are released before
// observers_ and whiteList_, the lists they are registered with.
CWAntiTrackingManager::~CWAntiTrackingManager() = default;

void CWAntiTrackingManager::enableAntiTracking() { setAntiTrackingEnabled(true); }
void CWAntiTrackingManager::disableAntiTracking() { setAntiTrackingEnabled(false); }
bool CWAntiTrackingManager::antiTrackingEnabled() const { return antiTrackingEnabled_; }

void CWAntiTrackingManager::setAntiTrackingEnabled(bool enabled) {
    QUILLON_ASSERT_MAIN_THREAD();
    if (enabled == antiTrackingEnabled_) return;
    antiTrackingEnabled_ = enabled;
    // The values differ here, so !enabled is the old one. Observers run inside this call, which
    // means the counters have restarted before the record is written. Without a record the change
    // lasts only as long as this manager.
    notify(kAntiTrackingEnabledKeyPath, !enabled, enabled);
    if (auto record = dataController_->antiTrackingDataItem()) record->updateAntiTrackingEnabledState(enabled);
}

// Copies the matching reports out of the counters at the time of the call; later reports do not
// alter the result.
CWAntiTrackingDomainStatistic CWAntiTrackingManager::statisticForDomain(const QString& domain) const {
    return CWAntiTrackingDomainStatistic(statistic_, domain);
}

bool CWAntiTrackingManager::isDomainWhitelisted(const QString& domain) const { return whiteList_->domains().contains(domain); }

// Announces nothing itself: observers hear of a changed list through whiteListObservation_.
void CWAntiTrackingManager::setDomainWhitelisted(const QString& domain, bool whitelisted) {
    QUILLON_ASSERT_MAIN_THREAD();
    if (whitelisted) {
        whiteList_->addDomain(domain);
        options_.sendEvent(Statistic::antiTrackingAddExceptionDomain());
    } else {
        whiteList_->removeDomain(domain);
        options_.sendEvent(Statistic::antiTrackingRemoveExceptionDomain());
    }
}

// Takes the same way as the pop-over's removal, so a removal in the pane sends the remove event
// too.
void CWAntiTrackingManager::removeDomainFromWhiteList(const QString& domain) { setDomainWhitelisted(domain, false); }
QStringList CWAntiTrackingManager::whiteListedDomains() const { return whiteList_->domains(); }
std::uint64_t CWAntiTrackingManager::blockedTrackersNumber() const { return std::uint64_t(statistic_.blockedCount()); }
std::uint64_t CWAntiTrackingManager::permittedTrackersNumber() const { return std::uint64_t(statistic_.permittedCount()); }
QDateTime CWAntiTrackingManager::startDate() const { return statistic_.startDate(); }

void CWAntiTrackingManager::browserExtensionDidFilterTracker(const QString& requestURL, const QString& status,
                                                             const QString& domain) {
    QUILLON_ASSERT_MAIN_THREAD();
    auto tracker = CWTracker::make(requestURL, domain);
    if (!tracker) return;
    const bool blocked = status == QLatin1String(AppNotifications::antiTrackingStatusBlocked);
    const char* keyPath = blocked ? KeyPath::blockedTrackersNumber : KeyPath::permittedTrackersNumber;
    // Read before recording, which changes the counter: the first blocked report takes it from 0
    // to 1, and observers are given both numbers.
    const QVariant old = valueForKeyPath(QString::fromLatin1(keyPath));
    statistic_.recordProcessingTracker(*tracker, blocked ? CWAntiTrackingStatistic::kBlockedResult : 0);
    // Announced also when the tracker was already counted.
    notify(keyPath, old, valueForKeyPath(QString::fromLatin1(keyPath)));
}

void CWAntiTrackingManager::resetStatistic() {
    // The old values must be taken before the reset wipes them. The announcements wait until all
    // three have changed, so a handler that reads another of them already sees the restarted
    // state.
    const QVariant oldDate = startDate();
    const QVariant oldBlocked = QVariant::fromValue(blockedTrackersNumber());
    const QVariant oldPermitted = QVariant::fromValue(permittedTrackersNumber());
    statistic_.resetStatistic();
    notify(KeyPath::startDate, oldDate, startDate());
    notify(KeyPath::blockedTrackersNumber, oldBlocked, QVariant::fromValue(blockedTrackersNumber()));
    notify(KeyPath::permittedTrackersNumber, oldPermitted, QVariant::fromValue(permittedTrackersNumber()));
}

QVariant CWAntiTrackingManager::valueForKeyPath(const QString& keyPath) const {
    if (keyPath == QLatin1String(kAntiTrackingEnabledKeyPath)) return antiTrackingEnabled_;
    if (keyPath == QLatin1String(KeyPath::whiteListedDomains)) return whiteListedDomains();
    if (keyPath == QLatin1String(KeyPath::blockedTrackersNumber)) return QVariant::fromValue(blockedTrackersNumber());
    if (keyPath == QLatin1String(KeyPath::permittedTrackersNumber)) return QVariant::fromValue(permittedTrackersNumber());
    if (keyPath == QLatin1String(KeyPath::startDate)) return startDate();
    // An invalid value marks an unknown key path; observeKeyPath relies on it.
    return {};
}

platform::ObservationToken CWAntiTrackingManager::observeKeyPath(const QString& keyPath, ChangeHandler handler) {
    // An unknown key path gives an empty token and leaves no entry in observers_. For a known one
    // the list is made at the first observer.
    if (!valueForKeyPath(keyPath).isValid()) return {};
    return observers_[keyPath].add(std::move(handler));
}

void CWAntiTrackingManager::notify(const char* keyPath, const QVariant& oldValue, const QVariant& newValue) {
    // Looked up with find, not [], so that announcing a key path nobody has observed adds no empty
    // list.
    auto found = observers_.find(QString::fromLatin1(keyPath));
    if (found != observers_.end()) found->second.notify(oldValue, newValue);
}

}  // namespace app::anti_tracking

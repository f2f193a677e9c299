#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <cstdint>

#include "app/anti_tracking/anti_tracking_statistic.h"
#include "app/services/anti_tracking_switch.h"
#include "app/services/key_value_observable.h"

// The two faces of the anti-tracking manager: the main window's pane (and the sidebar and the
// privacy status) and the extension pop-over. Both are key-value observable under
// kAntiTrackingEnabledKeyPath and the key paths below; handlers run synchronously on the main
// thread, where every change happens. Main thread only.
namespace app::anti_tracking {

namespace KeyPath {
inline constexpr const char* whiteListedDomains = "whiteListedDomains";
inline constexpr const char* blockedTrackersNumber = "blockedTrackersNumber";
inline constexpr const char* permittedTrackersNumber = "permittedTrackersNumber";
inline constexpr const char* startDate = "startDate";
}  // namespace KeyPath

class CWAntiTrackingAccess : public virtual KeyValueObservable {
public:
    virtual void enableAntiTracking() = 0;
    virtual void disableAntiTracking() = 0;
    virtual CWAntiTrackingDomainStatistic statisticForDomain(const QString& domain) const = 0;
    virtual void removeDomainFromWhiteList(const QString& domain) = 0;
    virtual bool antiTrackingEnabled() const = 0;
    virtual QStringList whiteListedDomains() const = 0;
    virtual std::uint64_t blockedTrackersNumber() const = 0;
    virtual std::uint64_t permittedTrackersNumber() const = 0;
    // Invalid when there is none.
    virtual QDateTime startDate() const = 0;
};

class CWAntiTrackingBrowserExtention : public virtual KeyValueObservable {
public:
    virtual CWAntiTrackingDomainStatistic statisticForDomain(const QString& domain) const = 0;
    virtual void setDomainWhitelisted(const QString& domain, bool whitelisted) = 0;
    virtual bool isDomainWhitelisted(const QString& domain) const = 0;
    virtual void enableAntiTracking() = 0;
    virtual bool antiTrackingEnabled() const = 0;
};

}  // namespace app::anti_tracking

#include "app/anti_tracking/anti_tracking_statistic.h"

namespace app::anti_tracking {

std::optional<CWTracker> CWTracker::make(const QString& trackerURL, const QString& websiteURL) {
    if (trackerURL.isNull() || websiteURL.isNull()) return std::nullopt;
    return CWTracker(trackerURL, websiteURL);
}

QString CWTracker::description() const {
    return QStringLiteral("CWTracker URL: %1; website: %2;").arg(trackerURL_, websiteURL_);
}

CWAntiTrackingStatistic::CWAntiTrackingStatistic(Clock now)
    : now_(now ? std::move(now) : Clock([] { return QDateTime::currentDateTimeUtc(); })), startDate_(now_()) {}

void CWAntiTrackingStatistic::recordProcessingTracker(const CWTracker& tracker, int result) {
    (result == kBlockedResult ? blocked_ : permitted_).insert(tracker);
}

void CWAntiTrackingStatistic::resetStatistic() {
    startDate_ = now_();
    blocked_.clear();
    permitted_.clear();
}

namespace {
std::vector<CWTracker> trackersOfSite(const QSet<CWTracker>& trackers, const QString& domain) {
    std::vector<CWTracker> out;
    for (const CWTracker& tracker : trackers) {
        if (tracker.websiteURL().contains(domain, Qt::CaseSensitive)) out.push_back(tracker);
    }
    return out;
}
}  // namespace

CWAntiTrackingDomainStatistic::CWAntiTrackingDomainStatistic(const CWAntiTrackingStatistic& statistic, const QString& domain)
    : domain(domain),
      blockedTrackers(trackersOfSite(statistic.blockedTrackers(), domain)),
      permittedTrackers(trackersOfSite(statistic.permittedTrackers(), domain)) {}

}  // namespace app::anti_tracking

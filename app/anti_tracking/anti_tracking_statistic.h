#pragma once

#include <QDateTime>
#include <QHash>
#include <QSet>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

namespace app::anti_tracking {

// One tracker seen on one site. Equal when both texts are equal exactly.
class CWTracker {
public:
    // None when either text is missing (a null string).
    static std::optional<CWTracker> make(const QString& trackerURL, const QString& websiteURL);

    const QString& trackerURL() const { return trackerURL_; }
    const QString& websiteURL() const { return websiteURL_; }
    bool operator==(const CWTracker&) const = default;
    // "CWTracker URL: <tracker>; website: <site>;"
    QString description() const;

private:
    CWTracker(QString trackerURL, QString websiteURL) : trackerURL_(std::move(trackerURL)), websiteURL_(std::move(websiteURL)) {}
    QString trackerURL_;
    QString websiteURL_;
};

inline size_t qHash(const CWTracker& tracker, size_t seed = 0) {
    return ::qHash(tracker.trackerURL(), seed) ^ ::qHash(tracker.websiteURL(), seed);
}

// The trackers blocked and permitted since the start date. A tracker reported again for the same
// site stays one member; one tracker may be in both sets. Main thread only.
class CWAntiTrackingStatistic {
public:
    static constexpr int kBlockedResult = 1;
    using Clock = std::function<QDateTime()>;

    explicit CWAntiTrackingStatistic(Clock now = {});

    const QSet<CWTracker>& blockedTrackers() const { return blocked_; }
    const QSet<CWTracker>& permittedTrackers() const { return permitted_; }
    const QDateTime& startDate() const { return startDate_; }

    // Result 1 records a blocked tracker, any other value a permitted one.
    void recordProcessingTracker(const CWTracker& tracker, int result);
    // Both sets emptied, the start date set to now.
    void resetStatistic();

private:
    Clock now_;
    QSet<CWTracker> blocked_;
    QSet<CWTracker> permitted_;
    QDateTime startDate_;
};

// The trackers of one site: those whose site contains the domain (exact, case-sensitive
// substring, so a domain also selects its subdomains), in no defined order.
struct CWAntiTrackingDomainStatistic {
    CWAntiTrackingDomainStatistic() = default;
    CWAntiTrackingDomainStatistic(const CWAntiTrackingStatistic& statistic, const QString& domain);

    QString domain;
    std::vector<CWTracker> blockedTrackers;
    std::vector<CWTracker> permittedTrackers;
};

}  // namespace app::anti_tracking

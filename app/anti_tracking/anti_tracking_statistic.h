#pragma once

#include <QDateTime>
#include <QHash>
#include <QSet>
#include <QString>

#include <cstddef>
#include <functional>
#include <list>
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

// Both texts take part in the hash: an exclusive-or of the two would give every tracker whose
// URL equals its site the same hash.
inline size_t qHash(const CWTracker& tracker, size_t seed = 0) {
    return qHashMulti(seed, tracker.trackerURL(), tracker.websiteURL());
}

// The trackers blocked and permitted since the start date. A tracker reported again for the same
// site stays one member; one tracker may be in both sets. Main thread only.
//
// Reports come from outside (any extension that completed the handshake), so what is kept is
// bounded: at most kMaxSites sites, kMaxTrackersPerSite trackers per site, and about
// kMaxStoredBytes of memory in all (the texts plus a fixed cost per entry). When a report would
// pass a bound, the site or the tracker of a site that was reported least recently is dropped
// (with its blocked and permitted membership), never the one just reported. Below the bounds
// nothing is dropped.
class CWAntiTrackingStatistic {
public:
    static constexpr int kBlockedResult = 1;
    static constexpr std::size_t kMaxSites = 1000;
    static constexpr std::size_t kMaxTrackersPerSite = 500;
    static constexpr std::size_t kMaxStoredBytes = 8 * 1024 * 1024;
    using Clock = std::function<QDateTime()>;

    explicit CWAntiTrackingStatistic(Clock now = {});
    ~CWAntiTrackingStatistic();
    CWAntiTrackingStatistic(const CWAntiTrackingStatistic&) = delete;
    CWAntiTrackingStatistic& operator=(const CWAntiTrackingStatistic&) = delete;

    // Copies, in no defined order.
    QSet<CWTracker> blockedTrackers() const;
    QSet<CWTracker> permittedTrackers() const;
    std::size_t blockedCount() const { return blockedCount_; }
    std::size_t permittedCount() const { return permittedCount_; }
    std::size_t siteCount() const { return sites_.size(); }
    const QDateTime& startDate() const { return startDate_; }

    // Result 1 records a blocked tracker, any other value a permitted one.
    void recordProcessingTracker(const CWTracker& tracker, int result);
    // Both sets emptied, the start date set to now.
    void resetStatistic();

    // Calls f(tracker, blocked, permitted) for every tracker of every site whose text contains
    // domain (exact, case-sensitive substring).
    void forEachTrackerOfSites(const QString& domain, const std::function<void(const CWTracker&, bool, bool)>& f) const;

private:
    struct Entry {
        QString trackerURL;
        bool blocked = false;
        bool permitted = false;
    };
    // One site's trackers, least recently reported first.
    struct Site {
        QString websiteURL;
        std::list<Entry> trackers;
        QHash<QString, std::list<Entry>::iterator> index;
    };
    using Sites = std::list<Site>;  // least recently reported first

    void dropTracker(Site& site, std::list<Entry>::iterator entry);
    void dropSite(Sites::iterator site);
    void keepWithinBounds(Sites::iterator current);

    Clock now_;
    Sites sites_;
    QHash<QString, Sites::iterator> siteIndex_;
    std::size_t blockedCount_ = 0;
    std::size_t permittedCount_ = 0;
    std::size_t storedBytes_ = 0;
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

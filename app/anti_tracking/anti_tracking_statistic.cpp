/*
 * Counts blocked and permitted trackers per website in memory, within fixed limits. Sites, and the
 * trackers inside each, stand in lists ordered from the least to the most recently reported, with
 * a hash index of list iterators beside each list for lookup. Recording moves or adds the site and
 * the tracker at the end, sets a flag, and then drops the oldest entries until the limits hold.
 * The counters and storedBytes_ are adjusted at each insertion and removal, so they describe what
 * is kept, not all that was ever reported.
 */
#include "app/anti_tracking/anti_tracking_statistic.h"

namespace app::anti_tracking {

std::optional<CWTracker> CWTracker::make(const QString& trackerURL, const QString& websiteURL) {
    // Only null strings are refused; an empty one that is not null passes.
    if (trackerURL.isNull() || websiteURL.isNull()) return std::nullopt;
    return CWTracker(trackerURL, websiteURL);
}

QString CWTracker::description() const {
    return QStringLiteral("CWTracker URL: %1; website: %2;").arg(trackerURL_, websiteURL_);
}

namespace {

// What one kept text costs besides its characters: the list node, the index entry and the
// string's own header, rounded up.
constexpr std::size_t kEntryOverheadBytes = 160;
constexpr std::size_t kSiteOverheadBytes = 256;

// A QChar takes two bytes, so a text of 10 characters counts as 20.
std::size_t textBytes(const QString& text) { return std::size_t(text.size()) * sizeof(QChar); }

}  // namespace

CWAntiTrackingStatistic::CWAntiTrackingStatistic(Clock now)
    : now_(now ? std::move(now) : Clock([] { return QDateTime::currentDateTimeUtc(); })), startDate_(now_()) {}

CWAntiTrackingStatistic::~CWAntiTrackingStatistic() = default;

void CWAntiTrackingStatistic::recordProcessingTracker(const CWTracker& tracker, int result) {
    Sites::iterator site;
    if (auto found = siteIndex_.constFind(tracker.websiteURL()); found != siteIndex_.cend()) {
        site = *found;
        // splice relinks the node without copying it, so the iterators held in the index stay
        // valid.
        sites_.splice(sites_.end(), sites_, site);  // now the most recently reported
    } else {
        site = sites_.insert(sites_.end(), Site{tracker.websiteURL(), {}, {}});
        siteIndex_.insert(site->websiteURL, site);
        // A new site of 5 characters adds 10 + 256 = 266 bytes; a new tracker of 20 characters
        // adds 40 + 160 = 200.
        storedBytes_ += textBytes(site->websiteURL) + kSiteOverheadBytes;
    }
    std::list<Entry>::iterator entry;
    if (auto found = site->index.constFind(tracker.trackerURL()); found != site->index.cend()) {
        entry = *found;
        site->trackers.splice(site->trackers.end(), site->trackers, entry);
    } else {
        entry = site->trackers.insert(site->trackers.end(), Entry{tracker.trackerURL()});
        site->index.insert(entry->trackerURL, entry);
        storedBytes_ += textBytes(entry->trackerURL) + kEntryOverheadBytes;
    }
    const bool blocked = result == kBlockedResult;
    // One tracker can carry both flags, if it was blocked at one time and let through at another.
    // It then counts once in each counter, however often it is reported.
    bool& member = blocked ? entry->blocked : entry->permitted;
    if (!member) {
        member = true;
        ++(blocked ? blockedCount_ : permittedCount_);
    }
    keepWithinBounds(site);
}

void CWAntiTrackingStatistic::keepWithinBounds(Sites::iterator current) {
    // The current site is the last of the list and the tracker just recorded the last of its
    // site: dropping from the front never removes either while something else is left.
    while (current->trackers.size() > kMaxTrackersPerSite) dropTracker(*current, current->trackers.begin());
    while (sites_.size() > kMaxSites) dropSite(sites_.begin());
    // Whole old sites go first; the current site loses its own old trackers only once it is the
    // last one left.
    while (storedBytes_ > kMaxStoredBytes) {
        if (sites_.begin() != current) {
            dropSite(sites_.begin());
        } else if (current->trackers.size() > 1) {
            dropTracker(*current, current->trackers.begin());
        } else {
            break;  // one report larger than the bound on its own
        }
    }
}

// Takes back what recording added. The entry is erased last, since its flags and text are needed
// until then.
void CWAntiTrackingStatistic::dropTracker(Site& site, std::list<Entry>::iterator entry) {
    if (entry->blocked) --blockedCount_;
    if (entry->permitted) --permittedCount_;
    storedBytes_ -= textBytes(entry->trackerURL) + kEntryOverheadBytes;
    site.index.remove(entry->trackerURL);
    site.trackers.erase(entry);
}

void CWAntiTrackingStatistic::dropSite(Sites::iterator site) {
    // The trackers disappear with their site, so their share of the counters and bytes is taken
    // off before the erase.
    for (const Entry& entry : site->trackers) {
        if (entry.blocked) --blockedCount_;
        if (entry.permitted) --permittedCount_;
        storedBytes_ -= textBytes(entry.trackerURL) + kEntryOverheadBytes;
    }
    storedBytes_ -= textBytes(site->websiteURL) + kSiteOverheadBytes;
    siteIndex_.remove(site->websiteURL);
    sites_.erase(site);
}

void CWAntiTrackingStatistic::resetStatistic() {
    // The start date moves together with the counters, since they count from it.
    startDate_ = now_();
    siteIndex_.clear();
    sites_.clear();
    blockedCount_ = 0;
    permittedCount_ = 0;
    storedBytes_ = 0;
}

void CWAntiTrackingStatistic::forEachTrackerOfSites(const QString& domain,
                                                    const std::function<void(const CWTracker&, bool, bool)>& f) const {
    for (const Site& site : sites_) {
        // A site matches when its address contains the text, with case respected: example.com also
        // finds shop.example.com. A null domain matches all sites, which blockedTrackers and
        // permittedTrackers use.
        if (!site.websiteURL.contains(domain, Qt::CaseSensitive)) continue;
        // make gives nothing only for null strings, and the kept texts were taken from an existing
        // tracker, so the result can be dereferenced.
        for (const Entry& entry : site.trackers) f(*CWTracker::make(entry.trackerURL, site.websiteURL), entry.blocked, entry.permitted);
    }
}

QSet<CWTracker> CWAntiTrackingStatistic::blockedTrackers() const {
    QSet<CWTracker> out;
    forEachTrackerOfSites(QString(), [&](const CWTracker& tracker, bool blocked, bool) {
        if (blocked) out.insert(tracker);
    });
    return out;
}

QSet<CWTracker> CWAntiTrackingStatistic::permittedTrackers() const {
    QSet<CWTracker> out;
    forEachTrackerOfSites(QString(), [&](const CWTracker& tracker, bool, bool permitted) {
        if (permitted) out.insert(tracker);
    });
    return out;
}

CWAntiTrackingDomainStatistic::CWAntiTrackingDomainStatistic(const CWAntiTrackingStatistic& statistic, const QString& domain)
    : domain(domain) {
    // Both lists follow the order of keeping, least recently reported first; a tracker with both
    // flags goes into both.
    statistic.forEachTrackerOfSites(domain, [this](const CWTracker& tracker, bool blocked, bool permitted) {
        if (blocked) blockedTrackers.push_back(tracker);
        if (permitted) permittedTrackers.push_back(tracker);
    });
}

}  // namespace app::anti_tracking

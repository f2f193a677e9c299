/*
 * Turns the key-value changes of an anti-tracking access object into Qt signals and keeps the rows
 * of two lists up to date. The model listens to two of its own signals: a whitelist change
 * rebuilds websiteDetails_, a change of the permitted count refreshes the sites' numbers, and both
 * end in publishWebsites, which makes the rows, orders them and hands them to the list model. The
 * tracker list is filled on request instead: reloadTrackers sets the domain and the updater calls
 * readTrackers. Only one face is held at a time, weakly, so each read must cope with its being
 * gone.
 */
#include "app/anti_tracking/anti_tracking_model.h"

#include <QIcon>
#include <QPixmap>

#include <algorithm>
#include <unordered_map>

#include "app/anti_tracking/anti_tracking_texts.h"
#include "platform/dispatch/thread_check.h"
#include "platform/qt/run_on.h"

namespace app::anti_tracking {

namespace {

QVariant websiteRowData(const WebsiteRow& row, int role) {
    switch (role) {
    case Qt::DisplayRole: return row.id;
    case ui::ListRole::subtitle: return texts::trackersNumber(row.trackersNumber);
    case Qt::DecorationRole:
        // A site whose icon has not arrived shows the default picture.
        return QIcon(row.icon.isNull() ? QPixmap(QStringLiteral(":/utils/images/WebServerDefaultIcon.png"))
                                       : QPixmap::fromImage(row.icon));
    case Qt::AccessibleTextRole: return row.id + QStringLiteral(", ") + texts::trackersNumber(row.trackersNumber);
    case Qt::ToolTipRole: return row.id;
    default: return {};
    }
}

QVariant trackerRowData(const TrackerRow& row, int role) {
    switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole:
    case Qt::AccessibleTextRole: return row.trackerURL;
    default: return {};
    }
}

// Copies the site's present state into a plain row, so that a later row can be compared with it by
// value.
WebsiteRow websiteRowOf(const CWAntiTrackingWebsiteDetails& details) {
    return {details.url(), details.icon(), details.trackersNumber()};
}

}  // namespace

AntiTrackingModel::AntiTrackingModel(QObject* parent)
    : QObject(parent),
      loadIcon_([](CWAntiTrackingWebsiteDetails& details) { details.loadIcon(); }),
      // The whitelist is in memory and changes only on this thread: each change gives the model
      // the whole list at once (publishWebsites).
      websiteRows_(new ui::ListModel<WebsiteRow>(websiteRowData, this)),
      trackerRows_(new ui::ListModel<TrackerRow>(trackerRowData, this)),
      // The statistic is read on this thread; the rows follow a moment later, after the change
      // that asked for them is complete.
      trackersUpdater_(new ui::ListUpdater<TrackerRow>(trackerRows_,
                                                       [this](ui::ListUpdater<TrackerRow>::Completion done) { done(readTrackers()); })) {
    // Connected before anyone outside can connect. Qt calls slots in the order of connection, so
    // the rows are already given to the list model when an outside slot hears of the change.
    connect(this, &AntiTrackingModel::whiteListedDomainsChanged, this, &AntiTrackingModel::updateWhiteList);
    connect(this, &AntiTrackingModel::permittedTrackersNumberChanged, this, &AntiTrackingModel::updateTrackersNumbers);
}

AntiTrackingModel::~AntiTrackingModel() {
    // The handlers capture this object, so they are cut off before the other members are
    // destroyed.
    accessObservations_.clear();
    statusObservation_.reset();
}

void AntiTrackingModel::observe(const std::shared_ptr<KeyValueObservable>& access) {
    QUILLON_ASSERT_MAIN_THREAD();
    // Dropped first, so that nullptr also ends the old observations and no change of the previous
    // object arrives after the switch.
    accessObservations_.clear();
    if (!access) return;
    const auto watch = [&](const char* keyPath, KeyValueObservable::ChangeHandler handler) {
        accessObservations_.push_back(access->observeKeyPath(QString::fromLatin1(keyPath), std::move(handler)));
    };
    // Emitted even when both values are equal; the flag lets the receiver tell a repeated
    // announcement from a real change.
    watch(kAntiTrackingEnabledKeyPath,
          [this](const QVariant& oldValue, const QVariant& newValue) { emit antiTrackingEnabledChanged(oldValue != newValue); });
    watch(KeyPath::whiteListedDomains, [this](const QVariant&, const QVariant&) { emit whiteListedDomainsChanged(); });
    watch(KeyPath::blockedTrackersNumber, [this](const QVariant&, const QVariant&) { emit blockedTrackersNumberChanged(); });
    watch(KeyPath::permittedTrackersNumber, [this](const QVariant&, const QVariant&) { emit permittedTrackersNumberChanged(); });
    watch(KeyPath::startDate, [this](const QVariant&, const QVariant&) { emit startDateChanged(); });
}

void AntiTrackingModel::setAccess(const std::shared_ptr<CWAntiTrackingAccess>& access) {
    paneAccess_ = access;
    extensionAccess_.reset();
    observe(access);
    // The observation brings later changes only, so the present list is read here.
    updateWhiteList();
}

void AntiTrackingModel::setAccess(const std::shared_ptr<CWAntiTrackingBrowserExtention>& access) {
    extensionAccess_ = access;
    paneAccess_.reset();
    observe(access);
    // paneAccess_ is empty now, so this clears the sites left from a pane's face.
    updateWhiteList();
}

void AntiTrackingModel::setPrivacyStateProvider(const std::shared_ptr<KeyValueObservable>& provider) {
    QUILLON_ASSERT_MAIN_THREAD();
    // The earlier observation ends even when the new provider is null.
    statusObservation_.reset();
    if (!provider) return;
    statusObservation_ = provider->observeKeyPath(QString::fromLatin1(kPrivacyStatusKeyPath),
                                                  platform::callbackOn(this, [this](const QVariant&, const QVariant&) {
                                                      emit privacyStatusChanged();
                                                  }));
}

// ---- the whitelist

std::vector<CWAntiTrackingWebsiteDetails*> AntiTrackingModel::websiteDetails() const {
    // The pointers stay owned by the model and are valid only until their site leaves the
    // whitelist.
    std::vector<CWAntiTrackingWebsiteDetails*> out;
    for (const auto& details : websiteDetails_) out.push_back(details.get());
    return out;
}

// Counts the trackers let through on the sites matching the domain; 0 when there is no pane's face
// or it is gone.
std::uint64_t AntiTrackingModel::permittedTrackersOf(const QString& domain) const {
    const auto access = paneAccess_.lock();
    return access ? std::uint64_t(access->statisticForDomain(domain).permittedTrackers.size()) : 0;
}

void AntiTrackingModel::updateWhiteList() {
    const auto access = paneAccess_.lock();
    QStringList domains = access ? access->whiteListedDomains() : QStringList();
    // Sites still listed stay the same objects, so their icons and counts survive.
    std::vector<std::unique_ptr<CWAntiTrackingWebsiteDetails>> kept;
    // Matched domains are struck from the list, so what remains in it is new. With sites a and b
    // and the whitelist [b, c], b is kept, a is left behind and c remains to be made.
    for (auto& details : websiteDetails_) {
        if (domains.contains(details->url())) {
            domains.removeAll(details->url());
            kept.push_back(std::move(details));
        }
    }
    // Destroys the sites no longer listed, and with them their connections to this model.
    websiteDetails_ = std::move(kept);
    for (const QString& domain : domains) {
        auto details = CWAntiTrackingWebsiteDetails::create(domain);
        // A domain no details can be made for gets no row.
        if (!details) continue;
        // Icons may come after this call has ended; each arrival then publishes the rows again.
        connect(details.get(), &CWAntiTrackingWebsiteDetails::iconChanged, this, &AntiTrackingModel::publishWebsites);
        loadIcon_(*details);
        details->setTrackersNumber(permittedTrackersOf(domain));
        websiteDetails_.push_back(std::move(details));
    }
    publishWebsites();
}

void AntiTrackingModel::updateTrackersNumbers() {
    // All numbers are set before the single publication, so the list is not rearranged once per
    // site.
    for (auto& details : websiteDetails_) details->setTrackersNumber(permittedTrackersOf(details->url()));
    publishWebsites();
}

void AntiTrackingModel::setWebsiteOrder(std::uint64_t sortType, bool ascending) {
    // An empty function stands for no ordering; publishWebsites tests for it.
    if (sortType > 1) {
        websiteOrder_ = {};
    } else {
        websiteOrder_ = [sortType, ascending](const WebsiteRow& a, const WebsiteRow& b) {
            const auto less = [sortType](const WebsiteRow& x, const WebsiteRow& y) {
                if (sortType == 0) return QString::compare(x.id, y.id, Qt::CaseSensitive) < 0;
                return x.trackersNumber < y.trackersNumber;
            };
            // Descending swaps the arguments instead of negating the result. Two sites with 3
            // trackers each must compare as not less both ways, as std::stable_sort requires; a
            // negated test would say true both ways.
            return ascending ? less(a, b) : less(b, a);
        };
    }
    publishWebsites();
}

void AntiTrackingModel::publishWebsites() {
    // Every site, the listed ones in the order they show and new ones after them, so that the
    // order (stable) moves only what its keys move.
    std::unordered_map<QString, const CWAntiTrackingWebsiteDetails*> notShown;
    for (const auto& details : websiteDetails_) notShown.emplace(details->url(), details.get());
    std::vector<WebsiteRow> rows;
    // With b, a on show and the sites a, b, c, this loop yields b, a and the next one appends c. A
    // row whose site has left the whitelist is skipped.
    for (const WebsiteRow& row : websiteRows_->rows()) {
        const auto details = notShown.find(row.id);
        if (details == notShown.end()) continue;
        rows.push_back(websiteRowOf(*details->second));
        notShown.erase(details);
    }
    for (const auto& details : websiteDetails_) {
        if (notShown.count(details->url())) rows.push_back(websiteRowOf(*details));
    }
    // Without an order the rows stay as they are on show, new ones last.
    if (websiteOrder_) std::stable_sort(rows.begin(), rows.end(), websiteOrder_);
    websiteRows_->apply(std::move(rows));
}

// ---- the trackers of a site

void AntiTrackingModel::reloadTrackers(const QString& domain) {
    // Set before the reload, because readTrackers takes the domain from this member when the
    // updater runs it.
    trackersDomain_ = domain;
    trackersUpdater_->reload();
}

ui::ListUpdater<TrackerRow>::Result AntiTrackingModel::readTrackers() const {
    std::vector<TrackerRow> rows;
    const auto access = extensionAccess_.lock();
    // A face that is gone gives an empty list, which clears the rows.
    if (!access) return rows;
    const CWAntiTrackingDomainStatistic statistic = access->statisticForDomain(trackersDomain_);
    // Selects the list matching what happens on the site now: with the switch on but the site
    // whitelisted, the permitted trackers are shown, although blocked ones may still be on record.
    const bool blocking = access->antiTrackingEnabled() && !access->isDomainWhitelisted(trackersDomain_);
    for (const CWTracker& tracker : blocking ? statistic.blockedTrackers : statistic.permittedTrackers) {
        // Several sites can match the domain, so the id joins tracker and site with a line break:
        // one tracker on two sites gives two rows with equal text but different ids.
        rows.push_back({tracker.trackerURL() + u'\n' + tracker.websiteURL(), tracker.trackerURL()});
    }
    return rows;
}

}  // namespace app::anti_tracking

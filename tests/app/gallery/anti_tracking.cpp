// The anti-tracking pane and the extension pop-over, over a real manager in a temporary folder.
#include <QPainter>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <memory>

#include "app/anti_tracking/anti_tracking_manager.h"
#include "app/anti_tracking/anti_tracking_view_controller.h"
#include "app/anti_tracking/browser_extension_popover.h"
#include "app/database/web_domain_data_controller.h"
#include "app/shell/screen_main.h"
#include "tests/app/gallery/gallery.h"

namespace gallery {

namespace {

using app::anti_tracking::CWAntiTrackingManager;

// Keeps the objects a state's widget shows alive as long as the widget.
class Keeper final : public QObject {
public:
    using QObject::QObject;
    std::shared_ptr<CWAntiTrackingManager> manager;
    // Set for the pop-over only; the pane leaves it null.
    std::shared_ptr<app::KeyValueObservable> status;
};

// A privacy status that never changes.
class FixedStatus final : public app::KeyValueObservable {
public:
    explicit FixedStatus(int status) : status_(status) {}
    QVariant valueForKeyPath(const QString& keyPath) const override {
        // Other key paths give an invalid QVariant, so only "status" has a value here.
        return keyPath == QLatin1String("status") ? QVariant(status_) : QVariant();
    }
    // The value can't change, so the handler is dropped and the token is empty.
    platform::ObservationToken observeKeyPath(const QString&, ChangeHandler) override { return {}; }

private:
    int status_;
};

// Made on first use and shared by the states of both screens; the folder and the databases in it
// are removed when the program ends. Because it is shared, each state needs a user name of its
// own.
QTemporaryDir& folder() {
    static QTemporaryDir dir;
    return dir;
}

// A manager of a user of its own, with the switch, reports and whitelist given.
std::shared_ptr<CWAntiTrackingManager> makeManager(const QString& user, bool enabled, const QStringList& whitelist,
                                                   const std::vector<std::tuple<const char*, const char*, const char*>>& reports) {
    auto controller = app::CWWebDomainDataController::create(user, folder().path());
    // The databases are loaded before the manager is made over the controller and before anything
    // is written through it.
    controller->loadDatabases();
    CWAntiTrackingManager::Options options;
    // A fixed clock gives the reports the same date and time on every run, so pictures of the
    // screens do not change with the day.
    options.now = [] { return QDateTime(QDate(2026, 12, 14), QTime(9, 41), Qt::LocalTime); };
    options.sendEvent = [](const app::StatisticEvent&) {};
    std::shared_ptr<CWAntiTrackingManager> manager = CWAntiTrackingManager::create(controller, std::move(options));
    // Without enabled the manager stays as it was created; the whitelist and the reports are still
    // applied, which gives the states that are off but have data.
    if (enabled) manager->enableAntiTracking();
    for (const QString& domain : whitelist) manager->setDomainWhitelisted(domain, true);
    for (const auto& [site, url, status] : reports) {
        // The order differs from the tuple's: a report is listed as site, address, status, but the
        // call takes address, status, site. All three are strings, so the compiler would not
        // notice a mix-up.
        manager->browserExtensionDidFilterTracker(QString::fromLatin1(url), QString::fromLatin1(status), QString::fromLatin1(site));
    }
    return manager;
}

// A site icon drawn here (the gallery asks no network): a coloured disc with the initial.
QImage siteIcon(const QString& domain) {
    QImage image(64, 64, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels; without this the corners around the disc would show
    // garbage.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    // The remainder is taken while the hash is still unsigned, so the hue lies between 0 and 359
    // as fromHsv requires, and the cast to int cannot overflow.
    painter.setBrush(QColor::fromHsv(int(qHash(domain) % 360), 140, 200));
    painter.setPen(Qt::NoPen);
    painter.drawEllipse(QRect(4, 4, 56, 56));
    // The disc was drawn without a pen to have no outline, but text is drawn with the pen, so one
    // must be set again.
    painter.setPen(Qt::white);
    QFont font = painter.font();
    font.setPixelSize(30);
    font.setBold(true);
    painter.setFont(font);
    painter.drawText(QRect(0, 0, 64, 64), Qt::AlignCenter, domain.left(1).toUpper());
    return image;
}

// Builds the whole main window around the pane. The controller belongs to that window and the
// keeper to the controller, so the manager lives until the window goes.
std::unique_ptr<app::ui::WindowController> pane(std::shared_ptr<CWAntiTrackingManager> manager, std::uint64_t sortType = 0,
                                                bool ascending = true) {
    app::anti_tracking::CWAntiTrackingViewController::Options options;
    options.sendEvent = [](const app::StatisticEvent&) {};
    // The icon is set before the call returns, so no row waits for a download.
    options.loadIcon = [](app::anti_tracking::CWAntiTrackingWebsiteDetails& details) { details.setIcon(siteIcon(details.url())); };
    options.openUrl = [](const QUrl&) {};
    auto* controller = new app::anti_tracking::CWAntiTrackingViewController(manager, std::move(options));  // owned by the main screen
    auto* keeper = new Keeper(controller);  // owned by the controller
    keeper->manager = manager;
    // The result is not used; the call is made for its effect, ahead of the sort type and
    // direction. Keep this order.
    controller->view();
    controller->setSortType(sortType);
    controller->setAscending(ascending);
    Sidebar sidebar;
    // Read from the manager so that the sidebar agrees with the pane's own switch; a null manager
    // counts as off.
    sidebar.antiTracking = manager && manager->antiTrackingEnabled();
    return mainWindowWithPane(app::FeatureTab::antiTracking, controller, sidebar);
}

// Everything made here hangs on the holder, which the caller owns: deleting it also deletes the
// controller, the layout and the keeper with its manager and status.
std::unique_ptr<QWidget> popover(std::shared_ptr<CWAntiTrackingManager> manager, const QString& domain, int status, bool secondPage) {
    auto holder = std::make_unique<QWidget>();
    auto* keeper = new Keeper(holder.get());  // owned by the holder
    keeper->manager = manager;
    keeper->status = std::make_shared<FixedStatus>(status);
    auto* root = new app::anti_tracking::CWBrowserExtensionMainViewController(holder.get());  // owned by the holder
    // The manager, the status and the domain are all set before view() is first asked for below.
    root->setAntiTrackingAccessObject(manager);
    root->setPrivacyStateProvider(keeper->status);
    root->setDomain(domain);
    auto* layout = new QVBoxLayout(holder.get());  // owned by the holder
    layout->setContentsMargins(0, 0, 0, 0);
    // The holder takes the size hint of its content and follows it, so it still fits when the
    // second page has another size.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    layout->addWidget(root->view());
    // Calls what the tab controller offers for the first page's request to show the trackers, so
    // the second page is reached without a click. The view is in the layout by then.
    if (secondPage) root->tabViewController()->activitiesViewControllerWantsPresentAntiTracking();
    return holder;
}

// The list is a static, so the reference stays valid for every state that uses it.
const std::vector<std::tuple<const char*, const char*, const char*>>& someReports() {
    // The sites have 4, 3 and 1 reports, so an order by count has no ties. One tracker appears
    // under two sites with different statuses, one site name starts with a capital, and one host
    // is long enough to test the width of a row.
    static const std::vector<std::tuple<const char*, const char*, const char*>> reports = {
        {"news.example", "https://ads.tracker.example/pixel.gif", "blocked"},
        {"news.example", "https://metrics.example.net/collect?v=2", "blocked"},
        {"news.example", "https://cdn.social.example/widget.js", "blocked"},
        {"news.example", "https://beacon.example.org/b", "permitted"},
        {"shop.example", "https://ads.tracker.example/pixel.gif", "permitted"},
        {"shop.example", "https://metrics.example.net/collect?v=2", "permitted"},
        {"Blog.example", "https://cdn.social.example/widget.js", "permitted"},
        {"shop.example", "https://a-very-long-tracker-host-name.analytics.example.com/collect/v2/events?id=123", "blocked"},
    };
    return reports;
}

}  // namespace

// Only registers the states: each manager is made inside its lambda, when that state is built. A
// new state needs an address not used by another, or it would find the other's whitelist and
// reports in the shared folder.
void addAntiTrackingScreens() {
    const std::chrono::milliseconds settle(100);
    addWindow(QStringLiteral("anti_tracking_pane"), QStringLiteral("off_empty"),
        [] { return pane(makeManager(QStringLiteral("empty@example.com"), false, {}, {})); }, settle);
    addWindow(QStringLiteral("anti_tracking_pane"), QStringLiteral("on_with_whitelist"), [] {
        return pane(makeManager(QStringLiteral("data@example.com"), true,
                                {QStringLiteral("shop.example"), QStringLiteral("news.example"), QStringLiteral("Blog.example"),
                                 QStringLiteral("a-rather-long-subdomain.of-a-long-site-name.example.com")},
                                someReports()));
    }, settle);
    // The sorting menu, opened from the pane's Sort By.
    addWindow(QStringLiteral("anti_tracking_pane"), QStringLiteral("sort_menu"), [] {
        auto window = pane(makeManager(QStringLiteral("sort@example.com"), true, {QStringLiteral("shop.example")}, someReports()));
        // Arranged before the window is returned, since the menu can open only once the window is
        // shown.
        openSortMenuOnceShown(*window);
        return window;
    }, settle);
    addWindow(QStringLiteral("anti_tracking_pane"), QStringLiteral("off_sorted_by_count"), [] {
        auto manager = makeManager(QStringLiteral("count@example.com"), false,
                                   {QStringLiteral("shop.example"), QStringLiteral("news.example"), QStringLiteral("Blog.example")},
                                   someReports());
        // The one state that departs from the defaults of pane: sort type 1 instead of 0, and
        // descending.
        return pane(manager, 1, false);
    }, settle);
    // The pop-over states return a plain widget and not a window controller, so they are
    // registered with add and not addWindow.
    add(QStringLiteral("extension_popover"), QStringLiteral("activities_protected"), [] {
        return popover(makeManager(QStringLiteral("pop1@example.com"), true, {}, someReports()), QStringLiteral("news.example"), 2, false);
    }, settle);
    add(QStringLiteral("extension_popover"), QStringLiteral("activities_whitelisted_exposed"), [] {
        return popover(makeManager(QStringLiteral("pop2@example.com"), true, {QStringLiteral("news.example")}, someReports()),
                       QStringLiteral("news.example"), 1, false);
    }, settle);
    // Opens on the second page and therefore waits 900 ms instead of 100, as the state below does,
    // to let the change of page finish.
    add(QStringLiteral("extension_popover"), QStringLiteral("trackers_blocked"), [] {
        return popover(makeManager(QStringLiteral("pop3@example.com"), true, {}, someReports()), QStringLiteral("news.example"), 2, true);
    }, std::chrono::milliseconds(900));
    // Here the manager is off and the domain is shop.example, whose reports are two permitted and
    // one blocked.
    add(QStringLiteral("extension_popover"), QStringLiteral("trackers_off"), [] {
        return popover(makeManager(QStringLiteral("pop4@example.com"), false, {}, someReports()), QStringLiteral("shop.example"), 0, true);
    }, std::chrono::milliseconds(900));
}

}  // namespace gallery

/*
 * Drives the anti-tracking pane and the browser pop-over as real Qt widgets over a manager that
 * stores its data in a temporary folder. The tests put tracker reports, switch changes and
 * whitelist entries into the manager, then read titles, rows, colours and heights back from the
 * views. Events of the manager and the pane share one list, so their order can be compared as
 * well. State that changes within the call is read directly, while looks, slides and network
 * replies that come later are awaited with waitFor. Favicon loading runs against a loopback HTTP
 * server.
 */
#include <QApplication>
#include <QBuffer>
#include <QLabel>
#include <QListView>
#include <QPainter>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <vector>

#include "app/anti_tracking/anti_tracking_manager.h"
#include "app/anti_tracking/anti_tracking_view_controller.h"
#include "app/anti_tracking/browser_extension_popover.h"
#include "app/database/web_domain_data_controller.h"
#include "app/services/statistics/statistic_event.h"
#include "app/shell/screen_main.h"
#include "app/shell/screen_main_window.h"
#include "app/ui/controls/button_cells.h"
#include "app/ui/controls/sort_settings.h"
#include "tests/app/support/clipped_text.h"
#include "tests/support/loopback_http_server.h"
#include "tests/support/qt_wait.h"
#include "tests/support/temp_dir.h"

using app::anti_tracking::CWAntiTrackingManager;
using app::anti_tracking::CWAntiTrackingViewController;
using app::anti_tracking::CWBrowserExtensionAntiTrackingViewController;
using app::anti_tracking::CWBrowserExtensionMainViewController;
using app::anti_tracking::CWBrowserExtensionTabViewController;
using app::anti_tracking::CWBrowserExtensionWindowController;
using app::anti_tracking::WebsiteRow;
using testing_support::waitFor;

namespace {

// The sort menu keeps its choice among the standard settings: in a folder of this program's own.
class AntiTrackingXdgEnvironment : public ::testing::Environment {
public:
    // GoogleTest calls this once before the first test and TearDown once after the last, so the
    // tests of the program share one settings folder. A stored choice therefore outlives the test
    // that made it, which is why Fixture clears the sort choice.
    void SetUp() override { home_ = std::make_unique<testing_support::ScopedXdgHome>(); }
    void TearDown() override { home_.reset(); }

private:
    std::unique_ptr<testing_support::ScopedXdgHome> home_;
};
// The initialiser runs before main, early enough for the environment to be registered when the
// tests start. GoogleTest owns the object from then on, so it must not be deleted here; the
// variable exists only to have the call made.
[[maybe_unused]] auto* const kXdg = ::testing::AddGlobalTestEnvironment(new AntiTrackingXdgEnvironment);

// A signed-in user's manager in a temporary folder; the usage events of the manager and of the
// screens over it land in one list, in the order sent.
struct Fixture {
    Fixture() {
        // A sort choice left by an earlier test would change the row order here, so the stored
        // value is emptied before a pane can read it.
        app::sort_settings::write(QString::fromLatin1(CWAntiTrackingViewController::kSortIdentifier), {});
        controller = app::CWWebDomainDataController::create(QStringLiteral("ada@example.com"), dir.path());
        controller->loadDatabases();
        CWAntiTrackingManager::Options options;
        // The callback holds a pointer to this fixture, so the fixture must stay where it was
        // built and must outlive whatever can still send an event. The same goes for the callbacks
        // given out by pane().
        options.sendEvent = [this](const app::StatisticEvent& event) { events.push_back(event.name()); };
        manager = CWAntiTrackingManager::create(controller, std::move(options));
    }

    // Builds a pane with its outside effects replaced: icon loads are only counted per site, and
    // opened links are only recorded. A null access object stands for a signed-out user. The local
    // controller hides the member of the same name, so the resize and the return concern the pane.
    std::unique_ptr<CWAntiTrackingViewController> pane(std::shared_ptr<app::anti_tracking::CWAntiTrackingAccess> access) {
        CWAntiTrackingViewController::Options options;
        options.sendEvent = [this](const app::StatisticEvent& event) { events.push_back(event.name()); };
        options.loadIcon = [this](app::anti_tracking::CWAntiTrackingWebsiteDetails& details) { ++iconLoads[details.url()]; };
        options.openUrl = [this](const QUrl& url) { opened.push_back(url); };
        auto controller = std::make_unique<CWAntiTrackingViewController>(std::move(access), std::move(options));
        controller->view()->resize(640, 560);
        return controller;
    }

    // Reports the addresses 0.js up to trackers - 1, starting at 0 on each call. A second call for
    // the same site thus repeats the earlier addresses: 1 and then 3 gives three different
    // trackers, not four. The host differs from the one in blocked(), which keeps the two sets
    // apart.
    void permitted(const char* site, int trackers) {
        for (int i = 0; i < trackers; ++i) {
            manager->browserExtensionDidFilterTracker(QStringLiteral("https://t.example/%1.js").arg(i), QStringLiteral("permitted"),
                                                      QString::fromLatin1(site));
        }
    }
    void blocked(const char* site, int trackers) {
        for (int i = 0; i < trackers; ++i) {
            manager->browserExtensionDidFilterTracker(QStringLiteral("https://b.example/%1.js").arg(i), QStringLiteral("blocked"),
                                                      QString::fromLatin1(site));
        }
    }

    // Members are destroyed in reverse order, so being first keeps the folder in place until the
    // fixture has let go of the manager and the data controller that use it.
    QTemporaryDir dir;
    std::shared_ptr<app::CWWebDomainDataController> controller;
    std::shared_ptr<CWAntiTrackingManager> manager;
    std::vector<QString> events;
    std::map<QString, int> iconLoads;
    std::vector<QUrl> opened;
};

// Reads the rows from the list's model in display order, so the result does not depend on
// scrolling or on the pane being shown.
QStringList rowDomains(CWAntiTrackingViewController& pane) {
    QStringList out;
    auto* model = pane.whiteListPane()->listView()->model();
    for (int i = 0; i < model->rowCount(); ++i) out << model->index(i, 0).data().toString();
    return out;
}

QStringList rowSubtitles(CWAntiTrackingViewController& pane) {
    QStringList out;
    auto* model = pane.whiteListPane()->listView()->model();
    for (int i = 0; i < model->rowCount(); ++i) out << model->index(i, 0).data(app::ui::ListRole::subtitle).toString();
    return out;
}

// findChildren also returns labels on pages that are hidden at the moment. isVisibleTo leaves
// those out, and it does so without needing the view itself to be on screen. The text has to match
// in full.
bool showsLabel(QWidget* view, const QString& text) {
    for (QLabel* label : view->findChildren<QLabel*>()) {
        if (label->isVisibleTo(view) && label->text() == text) return true;
    }
    return false;
}

// The look is compared as a plain number: the pane's button uses 1 when on and 2 when off, the
// pop-over's button 2 while blocking and 4 otherwise.
std::uint64_t styleOf(app::CWButton* button) { return button->cellAs<app::CWBevelButtonCell>()->style(); }

}  // namespace

TEST(AntiTrackingPane, CountersDateAndSwitchFollowTheAccessObject) {
    Fixture f;
    struct Case {
        const char* name;
        bool signedIn;
        bool on;
        int blocked;
        int permitted;
        QString info;
        QString button;
    };
    // The cases share one fixture, so their order matters. "on, one" keeps the switch of the case
    // before it, and its single blocked tracker is the first since the restart. "off, one" turns
    // the switch and starts again with 1 permitted; "off, three" then reports 0.js once more plus
    // two new addresses, which makes 3. The sentence counts blocked trackers when on and permitted
    // ones when off, so the 4 blocked never show.
    const Case cases[] = {
        {"signed out", false, false, 0, 0, "0 trackers have been gathering info about you", "Enable Anti-Tracker"},
        {"on, none", true, true, 0, 3, "0 trackers have been blocked from gathering info about you", "Disable Anti-Tracker"},
        {"on, one", true, true, 1, 3, "1 tracker has been blocked from gathering info about you", "Disable Anti-Tracker"},
        {"off, one", true, false, 4, 1, "1 tracker has been gathering info about you", "Enable Anti-Tracker"},
        {"off, three", true, false, 4, 3, "3 trackers have been gathering info about you", "Enable Anti-Tracker"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.on) f.manager->enableAntiTracking();
        else f.manager->disableAntiTracking();  // restarts the counters on a change
        f.blocked("news.example", c.blocked);
        f.permitted("news.example", c.permitted);
        // Only the access object tells the signed-out case apart; the manager exists there too,
        // but the pane is not given it.
        auto pane = f.pane(c.signedIn ? f.manager : nullptr);
        pane->view()->show();
        EXPECT_EQ(pane->additionalInfo(), c.info);
        EXPECT_EQ(pane->actionButtonTitle(), c.button);
        EXPECT_TRUE(showsLabel(pane->view(), c.info));
        EXPECT_EQ(pane->actionButton()->title(), c.button);
        EXPECT_EQ(pane->currentTabItem(), QLatin1String(c.on ? "CWAntiTrackingEnabledTabItem" : "CWAntiTrackingDisabledTabItem"));
        EXPECT_EQ(styleOf(pane->actionButton()), c.on ? 1u : 2u) << "bordered grey when on, filled blue when off";
        // The two sides are compared as booleans: "Never" has to appear when signed out and must
        // not appear when signed in, whatever the date itself says.
        EXPECT_EQ(pane->lastDateInfo() == QLatin1String("Since: Never"), !c.signedIn) << pane->lastDateInfo().toStdString();
        EXPECT_TRUE(pane->mainTitle().contains(c.on ? "Enabled" : "Disabled"));
    }
}

TEST(AntiTrackingPane, TheSwitchWorksFromTheKeyboardAndTheLookFollowsTheManager) {
    Fixture f;
    auto pane = f.pane(f.manager);
    pane->view()->show();
    // The test plays the part of the window that hosts the pane: begin and end with true bring it
    // on screen, with false take it off. The first and last of the expected events depend on these
    // calls.
    pane->beginAppearance(true);
    pane->endAppearance();
    ASSERT_TRUE(waitFor([&] { return pane->actionButton()->hasFocus(); }));
    // These two are reported while the switch is off. Enabling restarts the counters, so the
    // sentence checked after the key press says 0 and not 2.
    f.blocked("news.example", 2);

    // The key goes to the pane's view and not to the button, so the view itself has to pass Return
    // on to the switch.
    QTest::keyClick(pane->view(), Qt::Key_Return);
    EXPECT_TRUE(f.manager->antiTrackingEnabled());
    EXPECT_EQ(pane->actionButton()->title(), QStringLiteral("Disable Anti-Tracker"));
    EXPECT_TRUE(showsLabel(pane->view(), QStringLiteral("0 trackers have been blocked from gathering info about you")));
    ASSERT_TRUE(waitFor([&] { return styleOf(pane->actionButton()) == 1u; })) << "the look follows a moment later";

    QTest::keyClick(pane->view(), Qt::Key_Return);
    EXPECT_FALSE(f.manager->antiTrackingEnabled());
    ASSERT_TRUE(waitFor([&] { return styleOf(pane->actionButton()) == 2u; }));
    pane->beginAppearance(false);
    pane->endAppearance();
    // The manager writes to this list too, so an exact match also shows that switching adds no
    // event of the manager's own to those of the pane.
    const std::vector<QString> expected = {"anti_tracking_screen_showed", "anti_tracking_enable_button_click",
                                           "anti_tracking_disable_button_click", "anti_tracking_left"};
    EXPECT_EQ(f.events, expected);

    // Signed out: the button calls nothing.
    pane->setAntitrackingAccessObject(nullptr);
    pane->actionButtonClicked();
    EXPECT_FALSE(f.manager->antiTrackingEnabled());
    // Taking the access object away updates the pane on the spot, so the date of the former user
    // does not stay behind.
    EXPECT_EQ(pane->lastDateInfo(), QStringLiteral("Since: Never"));
}

// In the room the main window leaves the pane at its minimum size, with a long allowed site: the
// buttons keep their titles whole, no text is cut without an ellipsis, nothing scrolls sideways.
TEST(AntiTrackingPane, AtTheMainWindowsMinimumSizeNothingIsCut) {
    Fixture f;
    f.blocked("shop.example", 4);
    f.manager->setDomainWhitelisted(QStringLiteral("a-rather-long-subdomain.of-a-long-site-name.example.com"), true);
    f.manager->setDomainWhitelisted(QStringLiteral("shop.example"), true);
    auto pane = f.pane(f.manager);
    const QSize room = app::mainWindowMinimumPaneSize();
    // Checked apart from the texts: a pane whose own minimum is wider than the room could not be
    // laid out to fit, however well its texts are shortened.
    EXPECT_LE(pane->view()->minimumSizeHint().width(), room.width());
    // The object needs a name. A temporary would be destroyed at the end of this line, before the
    // texts are looked at.
    const app_testing::PaneRoom shown(pane->view(), room);
    EXPECT_EQ(app_testing::clippedTexts(pane->view()), QStringList());
}

// More allowed sites than the list shows at once (so its vertical scroll bar is up), in the room the
// main window leaves the pane at its default and then at its minimum size: every row lies inside
// the list, which never scrolls sideways.
TEST(AntiTrackingPane, SiteRowsFollowTheListsWidthAtTheDefaultAndTheMinimumWindowSize) {
    Fixture f;
    for (int i = 0; i < 10; ++i) f.manager->setDomainWhitelisted(QStringLiteral("site%1.example").arg(i), true);
    auto pane = f.pane(f.manager);
    QListView* list = pane->whiteListPane()->listView();
    // The pane gets the width that the sidebar and its separator leave of a window 980 wide.
    const QSize defaultRoom(980 - app::kMainSidebarWidth - app::kMainSidebarSeparatorWidth, 640);
    // The same pane goes from the larger room to the smaller one, so rows that kept the width of
    // their first layout would stick out in the second round.
    for (const QSize room : {defaultRoom, app::mainWindowMinimumPaneSize()}) {
        SCOPED_TRACE(std::to_string(room.width()) + "x" + std::to_string(room.height()));
        const app_testing::PaneRoom shown(pane->view(), room);
        // A precondition of the checks below: the scroll bar takes width from the rows. If ten
        // sites ever fitted without it, the narrow case would no longer be tested, so the test
        // stops here.
        ASSERT_TRUE(list->verticalScrollBar()->isVisible());
        EXPECT_EQ(app_testing::rowsPastViewport(list), QStringList());
        EXPECT_EQ(app_testing::clippedTexts(pane->view()), QStringList());
    }
}

TEST(AntiTrackingPane, WhitelistSortsByDomainOrCountAndKeepsItsEntries) {
    Fixture f;
    // The pane is made before a site is whitelisted, so the rows below can only come from changes
    // the manager passes on. They are read without waiting, which means the list has to be up to
    // date when the manager's call returns.
    auto pane = f.pane(f.manager);
    EXPECT_EQ(pane->whiteListTabIdentifier(), QStringLiteral("WhiteListEmptyTab"));
    EXPECT_TRUE(pane->whiteListPane()->isShowingPlaceholder());
    EXPECT_EQ(pane->sortType(), 0u);
    EXPECT_TRUE(pane->ascending()) << "nothing stored: by domain, ascending";

    f.manager->setDomainWhitelisted(QStringLiteral("b.example"), true);
    f.manager->setDomainWhitelisted(QStringLiteral("a.example"), true);
    EXPECT_EQ(rowDomains(*pane), (QStringList{"a.example", "b.example"}));
    EXPECT_EQ(pane->whiteListTabIdentifier(), QStringLiteral("WhiteListNotEmptyTab"));
    // Holds the bare pointers, to compare identity and not just names: a list rebuilt with equal
    // entries would fail the check below.
    const auto before = pane->websiteDetailsList();

    // A new domain joins; the kept entries are the same objects, loaded once. Capitals sort first.
    f.manager->setDomainWhitelisted(QStringLiteral("Zed.example"), true);
    EXPECT_EQ(rowDomains(*pane), (QStringList{"Zed.example", "a.example", "b.example"}));
    for (auto* kept : before) {
        const auto now = pane->websiteDetailsList();
        EXPECT_NE(std::find(now.begin(), now.end(), kept), now.end());
    }
    // Adding the third site rebuilt the order of the list, yet the counts stay at 1, so entries
    // that were already there did not ask for their icon again.
    EXPECT_EQ(f.iconLoads, (std::map<QString, int>{{"a.example", 1}, {"b.example", 1}, {"Zed.example", 1}}));

    // By count, descending: 5, 2, 0; a count change re-sorts.
    f.permitted("a.example", 5);
    f.permitted("Zed.example", 2);
    // Sort type 1 is by tracker count and 0 is by domain. The direction is set on its own and has
    // to be put back as well when the test returns to domain order.
    pane->setSortType(1);
    pane->setAscending(false);
    EXPECT_EQ(rowDomains(*pane), (QStringList{"a.example", "Zed.example", "b.example"}));
    EXPECT_EQ(rowSubtitles(*pane), (QStringList{"5 trackers", "2 trackers", "0 trackers"}));
    EXPECT_EQ(pane->sortButtonTitle(), QStringLiteral("Sort By: Trackers Count"));
    // Takes b.example from 0 to 6 trackers, past the 5 and the 2, so the last row has to become
    // the first without another sort call.
    f.permitted("b.example", 6);
    EXPECT_EQ(rowDomains(*pane), (QStringList{"b.example", "a.example", "Zed.example"}));

    // By domain a count change updates the number and keeps the order.
    pane->setSortType(0);
    pane->setAscending(true);
    // Uses an address of its own because permitted() starts at 0.js again and would repeat one
    // that is already counted. Zed.example goes from 2 to 3.
    f.manager->browserExtensionDidFilterTracker(QStringLiteral("https://x.example/1.js"), QStringLiteral("permitted"),
                                                QStringLiteral("Zed.example"));
    EXPECT_EQ(rowDomains(*pane), (QStringList{"Zed.example", "a.example", "b.example"}));
    EXPECT_EQ(rowSubtitles(*pane), (QStringList{"3 trackers", "5 trackers", "6 trackers"}));
    f.manager->setDomainWhitelisted(QStringLiteral("one.example"), true);
    // The new site sorts behind b.example, so its row is the last one; with a single tracker the
    // word has to be in the singular.
    f.permitted("one.example", 1);
    EXPECT_EQ(rowSubtitles(*pane).last(), QStringLiteral("1 tracker"));
}

TEST(AntiTrackingPane, RowsAreRemovedAndOpenedFromTheKeyboard) {
    Fixture f;
    f.manager->setDomainWhitelisted(QStringLiteral("a.example"), true);
    f.manager->setDomainWhitelisted(QStringLiteral("file:///etc/passwd"), true);
    // Drops what the setup above may have sent, so that the later comparison covers only the
    // events of the removal.
    f.events.clear();
    auto pane = f.pane(f.manager);
    pane->view()->show();
    QListView* list = pane->whiteListPane()->listView();
    list->setFocus();
    // By domain, ascending, a.example is row 0 and the file address is row 1. The assertion after
    // this makes sure the key press really meets the entry that is no host name.
    list->setCurrentIndex(list->model()->index(1, 0));
    ASSERT_EQ(list->currentIndex().data().toString(), QStringLiteral("file:///etc/passwd"));

    // Only a host name becomes a link.
    QTest::keyClick(list, Qt::Key_Return);
    EXPECT_TRUE(f.opened.empty());
    EXPECT_FALSE(pane->openButton()->isEnabled());
    list->setCurrentIndex(list->model()->index(0, 0));
    QTest::keyClick(list, Qt::Key_Return);
    ASSERT_EQ(f.opened.size(), 1u);
    // The whitelist holds bare host names; the pane puts https in front when it opens one.
    EXPECT_EQ(f.opened[0], QUrl(QStringLiteral("https://a.example")));

    // Delete: the pane's event first, then the manager's; the row goes with the whitelist.
    QTest::keyClick(list, Qt::Key_Delete);
    EXPECT_EQ(f.events, (std::vector<QString>{"anti_tracking_exception_domain_remove_button_click", "anti_tracking_remove_exception_domain"}));
    EXPECT_EQ(rowDomains(*pane), QStringList{"file:///etc/passwd"});
    EXPECT_EQ(f.manager->whiteListedDomains(), QStringList{"file:///etc/passwd"});
    // The file address has moved up to row 0. An entry that cannot be opened can still be removed,
    // here with the button, and the empty list brings back the placeholder tab.
    list->setCurrentIndex(list->model()->index(0, 0));
    QTest::mouseClick(pane->removeButton(), Qt::LeftButton);
    EXPECT_TRUE(rowDomains(*pane).isEmpty());
    EXPECT_EQ(pane->whiteListTabIdentifier(), QStringLiteral("WhiteListEmptyTab"));
}

TEST(AntiTrackingFavicons, AddressesAreEncodedAndOnlyForHostNames) {
    const QUrl service(QStringLiteral("https://icons.example"));
    struct Case {
        QString domain;
        QString url;  // empty: no request
    };
    // Host names are brought to lower case and to their ASCII form, as with the umlaut turned into
    // xn--bcher-kva. A name with characters that do not belong in a host gives no address at all,
    // not an escaped one: example.com&sz=64 would otherwise add a parameter to the request.
    const Case cases[] = {
        {"example.com", "https://icons.example/s2/favicons?domain=example.com"},
        {"Sub.Example.COM", "https://icons.example/s2/favicons?domain=sub.example.com"},
        {"b\u00FCcher.de", "https://icons.example/s2/favicons?domain=xn--bcher-kva.de"},
        {"example.com&sz=64", ""},
        {"example.com#x", ""},
        {"example.com/../x", ""},
        {"a b.example", ""},
        {"https://example.com", ""},
        {"", ""},
    };
    for (const Case& c : cases) {
        auto url = app::anti_tracking::faviconURL(service, c.domain);
        // A missing address is turned into an empty string, so that one comparison serves both
        // kinds of case. FullyEncoded keeps the host name as it is sent instead of a decoded form
        // for display.
        EXPECT_EQ(url ? url->toString(QUrl::FullyEncoded) : QString(), c.url) << c.domain.toStdString();
    }

    // Data that arrive become the icon, whatever the status; a bad domain sends nothing.
    app_testing::LoopbackHttpServer server;
    QImage picture(16, 16, QImage::Format_ARGB32);
    picture.fill(Qt::red);
    QByteArray png;
    {
        // The inner block ends the buffer's life before its bytes are used, so nothing still has
        // the array open when it is copied into the route.
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        picture.save(&buffer, "PNG");
    }
    // The picture is sent along with a 404 on purpose: the icon has to be taken from the body even
    // so.
    server.route("/s2/favicons?domain=example.com", {404, "image/png", png});
    const QUrl local(QStringLiteral("http://127.0.0.1:%1").arg(server.port()));
    app::anti_tracking::CWAntiTrackingWebsiteDetails details(QStringLiteral("example.com"), nullptr);
    QSignalSpy changed(&details, &app::anti_tracking::CWAntiTrackingWebsiteDetails::iconChanged);
    details.loadIcon(nullptr, local);
    ASSERT_TRUE(waitFor([&] { return !changed.isEmpty(); }));
    EXPECT_EQ(details.icon().size(), QSize(16, 16));
    app::anti_tracking::CWAntiTrackingWebsiteDetails bad(QStringLiteral("example.com?x=1"), nullptr);
    bad.loadIcon(nullptr, local);
    // The counter is read right after the call, since a refused name must not start a request at
    // all; the server's list then confirms that only the good one arrived.
    EXPECT_EQ(bad.iconRequests(), 0);
    EXPECT_EQ(server.targets(), std::vector<QByteArray>{"/s2/favicons?domain=example.com"});
}

namespace {

// The pop-over's two pages over the fixture's manager, for one site.
struct Popover {
    // The access object and the site are set before the view is shown. Queued work and pending Qt
    // events are then run, so a test begins with pages that have taken in both. The manager is
    // shared with the fixture, which has to be declared before the pop-over to outlive it.
    Popover(Fixture& f, const QString& domain) {
        root.setAntiTrackingAccessObject(f.manager);
        root.setDomain(domain);
        root.view()->show();
        testing_support::flushMainQueue();
        QApplication::processEvents();
    }
    CWBrowserExtensionTabViewController* tabs() { return root.tabViewController(); }
    CWBrowserExtensionAntiTrackingViewController* page() { return tabs()->antiTrackingViewController(); }
    CWBrowserExtensionMainViewController root;
};

}  // namespace

TEST(ExtensionPopover, TitlesAndTrackersFollowSwitchAndWhitelist) {
    struct Case {
        const char* name;
        bool on;
        bool whitelisted;
        std::uint64_t activitiesStyle;
        QString activitiesTitle;
        std::size_t listed;
        QString information;
        QString button;
    };
    // The counts come from 3 blocked and 1 permitted tracker for the site. Only "on" without a
    // whitelist entry lists the 3 blocked ones; a whitelisted site and a switch that is off both
    // list the 1 permitted as active. The button names the site whenever it acts on that site
    // alone, and leaves it out when it acts on the whole switch.
    const Case cases[] = {
        {"on", true, false, 2, "3 blocked", 3, "3 Trackers Blocked", "Disable Anti-Tracker on news.example"},
        {"on, whitelisted", true, true, 4, "1 active", 1, "1 Trackers Active", "Enable Anti-Tracker on news.example"},
        {"off", false, false, 4, "1 active", 1, "1 Trackers Active", "Enable Anti-Tracker"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture g;
        g.blocked("news.example", 3);
        g.permitted("news.example", 1);
        if (c.on) {
            g.manager->enableAntiTracking();
            // Turning the switch on restarted the counters, so the same reports are sent again;
            // without them the two "on" cases would not have the expected numbers.
            g.blocked("news.example", 3);
            g.permitted("news.example", 1);
        }
        if (c.whitelisted) g.manager->setDomainWhitelisted(QStringLiteral("news.example"), true);
        Popover p(g, QStringLiteral("news.example"));
        auto* activities = p.tabs()->activitiesViewController();
        // The title is filled in a moment after the pop-over is built, so it is awaited here
        // before the other values are compared.
        ASSERT_TRUE(waitFor([&] { return activities->antiTrackingButton()->title() == c.activitiesTitle; }));
        EXPECT_EQ(styleOf(activities->antiTrackingButton()), c.activitiesStyle);
        EXPECT_EQ(p.page()->displayingTrackers().size(), c.listed);
        QListView* list = p.page()->trackerList();
        ASSERT_TRUE(waitFor([&] { return list->model()->rowCount() == int(c.listed); }));
        // Each row shows and names its tracker, in rows of the fixed height.
        for (int row = 0; row < int(c.listed); ++row) {
            const QModelIndex index = list->model()->index(row, 0);
            const QString url = p.page()->displayingTrackers()[std::size_t(row)].trackerURL();
            EXPECT_EQ(index.data(Qt::DisplayRole).toString(), url);
            EXPECT_EQ(index.data(Qt::AccessibleTextRole).toString(), url);
            EXPECT_EQ(list->visualRect(index).height(), CWBrowserExtensionAntiTrackingViewController::kTrackerRowHeight);
        }
        EXPECT_EQ(p.page()->informationText(), c.information);
        EXPECT_EQ(p.page()->buttonTitle(), c.button);
        // The success colour goes with blocking for this site; whitelisting the site or turning
        // the switch off gives the alert colour.
        EXPECT_EQ(p.page()->informationTextColor(), c.on && !c.whitelisted ? app::Color::Text::success() : app::Color::Text::alert());
        EXPECT_EQ(p.page()->domainDescription(), QStringLiteral("On news.example"));

        // The switch: takes the site off or puts it on the whitelist while on; turns it on for
        // every site while off, leaving the whitelist alone.
        const QStringList whitelistBefore = g.manager->whiteListedDomains();
        // Despite its name the call is the page's toggle. The first case puts the site on the
        // whitelist, the second takes it off, and the third turns the global switch on.
        p.page()->enableAntiTracking();
        EXPECT_TRUE(g.manager->antiTrackingEnabled());
        if (c.on) EXPECT_EQ(g.manager->isDomainWhitelisted(QStringLiteral("news.example")), !c.whitelisted);
        else EXPECT_EQ(g.manager->whiteListedDomains(), whitelistBefore);
    }
}

TEST(ExtensionPopover, StatusTitlesAndUnknownStatus) {
    class Status final : public app::KeyValueObservable {
    public:
        QVariant value;
        platform::ObserverList<const QVariant&, const QVariant&> observers;
        QVariant valueForKeyPath(const QString&) const override { return value; }
        platform::ObservationToken observeKeyPath(const QString&, ChangeHandler handler) override { return observers.add(handler); }
    };
    auto status = std::make_shared<Status>();
    CWBrowserExtensionMainViewController root;
    root.setPrivacyStateProvider(status);
    auto* activities = root.tabViewController()->activitiesViewController();
    // Only 0, 1 and 2 have a title and a colour. An unknown number such as 7 and a missing value
    // both have to end with an empty title and no colour, and not keep those of the case before.
    const std::pair<QVariant, const char*> cases[] = {{0, "NEEDS ACTION"}, {1, "POTENTIALLY EXPOSED"}, {2, "PROTECTED"}, {7, ""}, {QVariant(), ""}};
    for (const auto& [value, title] : cases) {
        // The new value is stored before the observers are told, so one that reads it again
        // through valueForKeyPath does not get the old one.
        const QVariant old = std::exchange(status->value, value);
        status->observers.notify(old, value);
        EXPECT_EQ(activities->privacyStatusTitle(), QString::fromLatin1(title));
        // The label follows the title a moment later. With an empty title there is no text to look
        // for, so the condition is true at once.
        ASSERT_TRUE(waitFor([&] { return showsLabel(activities->view(), QString::fromLatin1(title)) || !*title; }));
        EXPECT_EQ(activities->privacyStatusColor().has_value(), *title != '\0');
    }
    EXPECT_FALSE(activities->antiTrackingEnabled()) << "signed out: off";
}

TEST(ExtensionPopover, HeightGrowsBeforeTheSlideAndShrinksAfterIt) {
    Fixture f;
    f.manager->enableAntiTracking();
    f.blocked("news.example", 20);
    Popover p(f, QStringLiteral("news.example"));
    const int rowHeight = CWBrowserExtensionAntiTrackingViewController::kTrackerRowHeight;
    // Twenty rows would be far taller, so the cap applies; the half row is kept by multiplying
    // before the conversion to int.
    EXPECT_EQ(p.page()->trackerListHeight(), int(9.5 * rowHeight)) << "the list stops growing at nine and a half rows";
    const int startHeight = p.tabs()->height();
    std::vector<std::pair<std::string, int>> steps;
    QObject::connect(p.tabs(), &CWBrowserExtensionTabViewController::slideStarted, [&](int h) { steps.emplace_back("slide", h); });
    QObject::connect(p.tabs(), &CWBrowserExtensionTabViewController::resized, [&](int h) { steps.emplace_back("resize", h); });
    // The number of steps alone is not enough: the last signal may come while a slide or resize is
    // still marked as running, and the next page change should start from rest.
    const auto settled = [&](std::size_t count) {
        return steps.size() == count && !p.tabs()->isProcessing() && !p.tabs()->runningResize();
    };

    p.tabs()->activitiesViewControllerWantsPresentAntiTracking();
    // targetHeight() already gives the final height while height() is still on its way, so the
    // expected value can be taken before the wait.
    const int tall = p.tabs()->targetHeight();
    EXPECT_GT(tall, startHeight);
    ASSERT_TRUE(waitFor([&] { return settled(2); }));
    EXPECT_EQ(steps, (std::vector<std::pair<std::string, int>>{{"resize", tall}, {"slide", tall}})) << "grows, then slides";
    EXPECT_EQ(p.tabs()->selectedIndex(), 1);

    QTest::keyClick(p.page()->view(), Qt::Key_Escape);  // the back button
    const int small = p.tabs()->targetHeight();
    EXPECT_LT(small, tall);
    ASSERT_TRUE(waitFor([&] { return settled(4); }));
    // The list keeps growing across both page changes, so steps 2 and 3 belong to the way back.
    // The slide still reports the tall height, and only the resize after it reports the small one;
    // shrinking first would cut off the page that is sliding out.
    EXPECT_EQ(steps[2], std::make_pair(std::string("slide"), tall)) << "slides, then shrinks";
    EXPECT_EQ(steps[3], std::make_pair(std::string("resize"), small));
    EXPECT_EQ(p.tabs()->height(), small);
    EXPECT_EQ(p.tabs()->selectedIndex(), 0);

    // No trackers: the list takes no room and the page is its header and switch.
    Fixture empty;
    Popover q(empty, QStringLiteral("quiet.example"));
    EXPECT_EQ(q.page()->trackerListHeight(), 0);
    // With an empty list, the preferred height is what the rest of the page needs. It is the base
    // for the three-row page below, which must be taller by exactly three rows.
    const int chrome = q.page()->preferredHeight();
    Fixture three;
    three.blocked("news.example", 3);
    three.manager->enableAntiTracking();
    three.blocked("news.example", 3);
    Popover r(three, QStringLiteral("news.example"));
    EXPECT_EQ(r.page()->preferredHeight(), chrome + 3 * rowHeight);
}

TEST(ExtensionPopover, WindowReopensOnTheFirstPage) {
    Fixture f;
    CWBrowserExtensionWindowController window;
    window.mainViewController()->setAntiTrackingAccessObject(f.manager);
    window.showForDomain(QStringLiteral("news.example"));
    auto* tabs = window.mainViewController()->tabViewController();
    tabs->activitiesViewControllerWantsPresentAntiTracking();
    // The index is awaited together with the end of the slide and the resize, so that Escape does
    // not arrive in the middle of a page change.
    ASSERT_TRUE(waitFor([&] { return tabs->selectedIndex() == 1 && !tabs->isProcessing() && !tabs->runningResize(); }));
    // Escape goes back a page, then closes the window; it reopens on the first page.
    QTest::keyClick(tabs->antiTrackingViewController()->view(), Qt::Key_Escape);
    ASSERT_TRUE(waitFor([&] { return tabs->selectedIndex() == 0 && !tabs->isProcessing() && !tabs->runningResize(); }));
    tabs->activitiesViewControllerWantsPresentAntiTracking();
    ASSERT_TRUE(waitFor([&] { return tabs->selectedIndex() == 1 && !tabs->isProcessing() && !tabs->runningResize(); }));
    // The window is closed on the second page on purpose; closed on the first, reopening would
    // have nothing to reset.
    window.close();
    EXPECT_FALSE(window.isWindowVisible());
    window.showForDomain(QStringLiteral("shop.example"));
    // Read without a wait: the first page has to be in place when showForDomain returns, not slid
    // in afterwards. The new site has to reach the tabs and the page behind them as well.
    EXPECT_EQ(tabs->selectedIndex(), 0);
    EXPECT_EQ(tabs->domain(), QStringLiteral("shop.example"));
    EXPECT_EQ(tabs->antiTrackingViewController()->domain(), QStringLiteral("shop.example"));
    // On the first page there is nothing to go back to, so the same key now closes the window,
    // which may take a moment.
    QTest::keyClick(tabs->activitiesViewController()->view(), Qt::Key_Escape);
    EXPECT_TRUE(waitFor([&] { return !window.isWindowVisible(); }));
}

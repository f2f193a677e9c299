// The saved-logins pane over the view model, the Engine's account manager and the stand-in: intro
// and list, the actions and their keyboard, the removal confirmation and the kept sort choice.
#include "tests/app/passwords/saved_logins_fixture.h"

#include <QApplication>
#include <QMenu>
#include <QScrollBar>
#include <QTimer>

#include "app/services/browser_workspace.h"
#include "app/shell/screen_main.h"
#include "app/shell/screen_main_window.h"
#include "tests/app/support/browser_home.h"
#include "tests/app/support/clipped_text.h"

using namespace app;
using saved_logins_testing::Address;
using saved_logins_testing::masked;
using SavedLoginsTest = saved_logins_testing::SavedLoginsTest;

// The mail warning is optional: a plain user name such as "bob" gets none, while a masked address
// or a login that is missing altogether gets one.
TEST(SavedLoginsRemoveAlert, WarnsOfMailOnlyForMaskedOrMissingLogins) {
    auto plain = removeLoginTexts(QStringLiteral("bob"), QStringLiteral("shop.example"));
    EXPECT_EQ(plain.message, QStringLiteral("Note, that this entry will be removed from the application, but not from shop.example"));
    EXPECT_EQ(plain.autofillWarning, QStringLiteral("- autofill of login and password on shop.example"));
    EXPECT_FALSE(plain.receiveEmailsWarning);
    EXPECT_EQ(removeLoginTexts(masked("x"), QStringLiteral("s")).receiveEmailsWarning, QStringLiteral("- receive new emails from s"));
    EXPECT_TRUE(removeLoginTexts(std::nullopt, QString()).receiveEmailsWarning);
    // An empty site is put into the sentence as it is, so the line ends in "on " with its trailing
    // space.
    EXPECT_EQ(removeLoginTexts(std::nullopt, QString()).autofillWarning, QStringLiteral("- autofill of login and password on "));
}

// Each part of the title depends on its own value. Login and site give the full question, a
// missing one drops its words, and with neither the title falls back to "Delete this login?". An
// empty login string has to read the same as no login at all.
TEST(SavedLoginsRemoveAlert, NamesTheLoginAsWellAsItsSite) {
    const struct {
        std::optional<QString> login;
        QString domain;
        QString title;
    } cases[] = {
        {QStringLiteral("bob"), QStringLiteral("shop.example"), QStringLiteral("Delete the login \u201Cbob\u201D for shop.example?")},
        {QStringLiteral("ann@example.com"), QStringLiteral("shop.example"),
         QStringLiteral("Delete the login \u201Cann@example.com\u201D for shop.example?")},
        {std::nullopt, QStringLiteral("shop.example"), QStringLiteral("Delete the login for shop.example?")},
        {QString(), QStringLiteral("shop.example"), QStringLiteral("Delete the login for shop.example?")},
        {QStringLiteral("bob"), QString(), QStringLiteral("Delete the login \u201Cbob\u201D?")},
        {std::nullopt, QString(), QStringLiteral("Delete this login?")},
    };
    for (const auto& c : cases) {
        // The trace shows a missing login as "(none)" and an empty one as nothing, so a failure
        // tells those two cases apart.
        SCOPED_TRACE(c.login.value_or(QStringLiteral("(none)")).toStdString() + " " + c.domain.toStdString());
        const ui::Alert alert = removeLoginAlert(c.login, c.domain);
        EXPECT_EQ(alert.messageText, c.title);
        // The note and the warnings follow in the text under it.
        const RemoveLoginTexts texts = removeLoginTexts(c.login, c.domain);
        // The newline in the expected start pins the note as a line of its own, ahead of the
        // warnings.
        EXPECT_TRUE(alert.informativeText.startsWith(texts.message + u'\n')) << alert.informativeText.toStdString();
        EXPECT_TRUE(alert.informativeText.contains(texts.autofillWarning));
    }
}

// A sign-out while the question is open closes it, and the login is not removed.
TEST(SavedLoginsRemoveAlert, ASignOutWhileAskingAnswersNo) {
    // Posted before the question opens, because confirmRemoveLogin blocks until it is answered.
    // The zero timer then fires inside the alert's own event loop, where the panel is the active
    // modal widget.
    QTimer::singleShot(0, [] {
        auto* panel = qobject_cast<ui::AlertPanel*>(QApplication::activeModalWidget());
        // A failing ASSERT here leaves only the lambda; the test body goes on once the question
        // has its answer.
        ASSERT_NE(panel, nullptr);
        ui::Alert::closeSessionAlerts();
        // Should the panel stay open, this click ends the modal loop with the answer "Delete". The
        // expectation below then fails, where otherwise the test would hang.
        if (panel->isVisible()) panel->buttons()[0]->click();  // left open: "Delete"
    });
    EXPECT_FALSE(confirmRemoveLogin(QStringLiteral("bob"), QStringLiteral("shop.example"), nullptr));
}

// Follows one login from an empty store to its deletion. The steps build on each other: the added
// row becomes the current one, and the copy, open and delete buttons act on it.
TEST_F(SavedLoginsTest, PaneSwitchesToTheListRevealsCopiesOpensAndDeletesAfterConfirming) {
    makeModel();
    std::vector<QUrl> opened;
    std::vector<std::string> paneEvents;
    // The first callback receives the statistics events and the second the addresses to open, so
    // both are recorded here and no browser starts.
    SavedLoginsPane pane({[&](const StatisticEvent& e) { paneEvents.push_back(e.name().toStdString()); },
                          [&](const QUrl& url) { opened.push_back(url); }});
    pane.setViewModel(model.get());
    pane.view()->resize(600, 400);
    EXPECT_TRUE(pane.isShowingIntroduction());
    // The pane is never shown in this test, so isVisible() would be false for every child.
    // isVisibleTo() asks whether the button would show if the pane did.
    EXPECT_FALSE(pane.sortButton()->isVisibleTo(pane.view()));

    const std::string id = add(QStringLiteral("bob"), "s3cret", "shop.example");
    // The store's change reaches the pane through the event loop, so the list is waited for and
    // not expected at once.
    ASSERT_TRUE(testing_support::waitFor([&] { return !pane.isShowingIntroduction(); }));
    const QString qid = QString::fromStdString(id);
    // The pane made the new row current without any selection by the test; the buttons used below
    // depend on that.
    EXPECT_EQ(pane.listView()->currentIndex().data(SavedLoginsViewModel::idRole).toString(), qid);

    // Enter on the row reveals; hiding again sends nothing.
    pane.toggleReveal(qid);
    EXPECT_TRUE(model->isRevealed(qid));
    pane.toggleReveal(qid);
    // Two toggles, one event: showing the password is counted and hiding it is not.
    EXPECT_EQ(std::count(paneEvents.begin(), paneEvents.end(), "account_manager_show_password_button_click"), 1);

    pane.copyButton()->click();
    const QMimeData* clip = QGuiApplication::clipboard()->mimeData();
    ASSERT_TRUE(clip);
    EXPECT_EQ(clip->text(), QStringLiteral("s3cret"));
    // Clipboard managers that know this KDE hint leave the entry out of their history, so the
    // password must carry it besides the plain text.
    EXPECT_EQ(clip->data(QStringLiteral("x-kde-passwordManagerHint")), QByteArray("secret"));

    pane.openButton()->click();
    ASSERT_EQ(opened.size(), 1u);
    // The store holds the bare domain "shop.example"; the https scheme is added when the address
    // is opened.
    EXPECT_EQ(opened[0].toString(), QStringLiteral("https://shop.example"));

    // Cancelling keeps the login; confirming deletes it in the store and the list goes.
    int asked = 0;
    // The runner captures this by reference, so one runner answers "cancel" at first and "delete"
    // once the flag is turned.
    bool confirm = false;
    QString asking;
    // The runner stands in for the modal dialog and returns the chosen button: the first one
    // deletes, the second one cancels. It also keeps the title, to check which login was asked
    // about.
    ui::Alert::setRunner([&](ui::Alert& alert) {
        ++asked;
        asking = alert.messageText;
        return confirm ? int(ui::Alert::firstButtonReturn) : int(ui::Alert::secondButtonReturn);
    });
    pane.deleteButton()->click();
    // Lets queued work run first, so that a deletion started in spite of the cancel would show in
    // the count below.
    ASSERT_TRUE(testing_support::flushMainQueue());
    EXPECT_EQ(manager->items().size(), 1u);
    EXPECT_EQ(asking, QStringLiteral("Delete the login \u201Cbob\u201D for shop.example?"));
    confirm = true;
    pane.deleteButton()->click();
    ASSERT_TRUE(testing_support::waitFor([&] { return pane.isShowingIntroduction(); }));
    EXPECT_EQ(asked, 2);
    EXPECT_TRUE(manager->items().empty());
    // The event counts clicks on the button and not deletions: one cancelled and one confirmed
    // click make two.
    EXPECT_EQ(std::count(paneEvents.begin(), paneEvents.end(), "account_manager_delete_menu_item_click"), 2);
}

// In the room the main window leaves the pane at its minimum size, with a long site and a
// revealed password of a breached address (every action button shows): the buttons keep their
// titles whole and no text is cut without an ellipsis.
TEST_F(SavedLoginsTest, AtTheMainWindowsMinimumSizeNothingIsCut) {
    auto breached = std::make_shared<Address>();
    breached->address = QStringLiteral("grace@example.com");
    breached->breaches = 2;
    // Listed before any login is added, so that the row with this address has its breaches when it
    // arrives.
    monitor->listed[breached->address] = breached;
    makeModel();
    SavedLoginsPane pane({[](const StatisticEvent&) {}, [](const QUrl&) {}});
    pane.setViewModel(model.get());
    const QSize room = mainWindowMinimumPaneSize();
    pane.view()->resize(room);
    add(QStringLiteral("someone.with.a.long.address@example.net"), "a password", "a-very-long-domain-name-that-does-not-fit.example.com");
    const QString revealed = QString::fromStdString(add(breached->address, "Tr0ub4dor&3", "shop.example"));
    // The introduction goes as soon as one of the two logins is listed, so this does not yet mean
    // that both rows are there.
    ASSERT_TRUE(testing_support::waitFor([&] { return !pane.isShowingIntroduction(); }));
    pane.toggleReveal(revealed);
    int revealedRow = -1;
    // The row's place depends on the sort order, so it is looked up by id. While the id is not
    // listed the row stays -1 and the wait goes on.
    ASSERT_TRUE(testing_support::waitFor([&] {
        const auto shownRows = model->sortedItems();
        const auto at = std::find_if(shownRows.begin(), shownRows.end(), [&](const SavedLogin& row) { return row.id == revealed; });
        revealedRow = at == shownRows.end() ? -1 : int(at - shownRows.begin());
        return revealedRow >= 0;
    }));
    // The action buttons belong to the current row, so the breached login has to be made current
    // before they are measured.
    pane.listView()->setCurrentIndex(pane.model()->index(revealedRow, 0));
    // The details button shows only for a breached address, so seeing it means that the pane has
    // taken up the new current row.
    ASSERT_TRUE(testing_support::waitFor([&] { return pane.detailsButton()->isVisibleTo(pane.view()); }));
    // A minimum width above the room's would force the pane wider than the window can give, and
    // the clipping check would then measure the wrong size.
    EXPECT_LE(pane.view()->minimumSizeHint().width(), room.width());
    const app_testing::PaneRoom shown(pane.view(), room);
    // Comparing with an empty list, and not just checking for emptiness, makes a failure print the
    // texts that were cut.
    EXPECT_EQ(app_testing::clippedTexts(pane.view()), QStringList());
}

// More logins than the list shows at once (so its vertical scroll bar is up), one with a breached
// address, in the room the main window leaves the pane at its default and then at its minimum size:
// every row, its password and its breach line, lies inside the list, which never scrolls sideways.
TEST_F(SavedLoginsTest, RowsFollowTheListsWidthAtTheDefaultAndTheMinimumWindowSize) {
    auto breached = std::make_shared<Address>();
    breached->address = QStringLiteral("ada@example.com");
    breached->breaches = 3;
    monitor->listed[breached->address] = breached;
    // Nine plain logins and the breached one below make the ten rows waited for further down.
    for (int i = 0; i < 9; ++i) add(QStringLiteral("user%1@example.org").arg(i), "a password", "site" + std::to_string(i) + ".example");
    add(breached->address, "Tr0ub4dor&3", "example.com");
    makeModel();
    SavedLoginsPane pane({[](const StatisticEvent&) {}, [](const QUrl&) {}});
    pane.setViewModel(model.get());
    // The pointer is tested first because the wait may poll before the pane has a list model.
    ASSERT_TRUE(testing_support::waitFor([&] { return pane.model() && pane.model()->rowCount() == 10; }));
    // The default window is 980 by 640. The sidebar and its separator take their part of the
    // width, and the pane has the full height.
    const QSize defaultRoom(980 - kMainSidebarWidth - kMainSidebarSeparatorWidth, 640);
    // One pane goes through both sizes, the larger first, so rows laid out for the wide list have
    // to shrink with it.
    for (const QSize room : {defaultRoom, mainWindowMinimumPaneSize()}) {
        SCOPED_TRACE(std::to_string(room.width()) + "x" + std::to_string(room.height()));
        const app_testing::PaneRoom shown(pane.view(), room);
        // The bar narrows the area left for the rows. Without it the check below would not cover
        // the case this test is about.
        ASSERT_TRUE(pane.listView()->verticalScrollBar()->isVisible());
        EXPECT_EQ(app_testing::rowsPastViewport(pane.listView()), QStringList());
        EXPECT_EQ(app_testing::clippedTexts(pane.view()), QStringList());
    }
}

// The stored choice is shown to outlive its pane: the first pane saves a sort and is destroyed,
// the shared model is set to something else, and a second pane has to bring the saved sort back.
TEST_F(SavedLoginsTest, PaneKeepsItsSortChoiceUnderItsIdentifier) {
    add(QStringLiteral("bob"), "p", "a.example");
    add(QStringLiteral("alice"), "p", "b.example");
    makeModel();
    {
        SavedLoginsPane pane({[](const StatisticEvent&) {}, [](const QUrl&) {}});
        pane.setViewModel(model.get());
        // Called for its effect: asking for the view builds it.
        pane.view();
        pane.sortingManager().popUpMenu(nullptr);  // builds the menu, applies the stored choice
        pane.sortingManager().sortAction(pane.sortingManager().menu()->actions().at(0));  // "Domain"
        pane.sortingManager().setAscending(true);
        EXPECT_EQ(pane.sortButton()->text(), QStringLiteral("Sort By: Domain"));
        // By domain, a.example comes before b.example, so "bob" leads. By name "alice" would lead,
        // so this order cannot come from the wrong key.
        EXPECT_EQ(logins(), (std::vector<QString>{QStringLiteral("bob"), QStringLiteral("alice")}));
    }
    ASSERT_TRUE(sort_settings::read(QString::fromLatin1(SavedLoginsPane::sortIdentifier)));
    // Both settings are turned to the opposite of the saved ones. Left alone, the model would
    // still hold the first pane's choice and the checks below would pass without anything being
    // restored.
    model->setSortType(SavedLoginsSort::byName);
    model->setAscending(false);
    SavedLoginsPane reopened({[](const StatisticEvent&) {}, [](const QUrl&) {}});
    // Attaching the model is enough to apply the saved sort; neither the view nor the menu of this
    // pane has been asked for.
    reopened.setViewModel(model.get());
    EXPECT_EQ(model->sortType(), SavedLoginsSort::byDomain);
    EXPECT_TRUE(model->ascending());
}

TEST_F(SavedLoginsTest, PaneWorksFromTheKeyboardAndSizesRowsWithBreaches) {
    add(QStringLiteral("ada@example.com"), "pw-ada", "a.example");
    add(QStringLiteral("bob"), "pw-bob", "b.example");
    auto listed = std::make_shared<Address>();
    listed->address = QStringLiteral("ada@example.com");
    listed->breaches = 3;
    monitor->listed[listed->address] = listed;
    makeModel();
    std::vector<std::string> paneEvents;
    SavedLoginsPane pane({[&](const StatisticEvent& e) { paneEvents.push_back(e.name().toStdString()); }, [](const QUrl&) {}});
    pane.setViewModel(model.get());
    pane.view()->resize(720, 520);
    pane.view()->show();
    // The two calls belong together: true starts an appearance, false a departure, and
    // endAppearance completes either.
    pane.beginAppearance(true);
    pane.endAppearance();
    QListView* list = pane.listView();
    // A window has to be on screen before one of its widgets can hold the keyboard focus, so the
    // focus check has to come second.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(pane.view()));
    ASSERT_TRUE(testing_support::waitFor([&] { return list->hasFocus(); })) << "the list takes focus when the pane appears";

    // Rows with a breached address are taller.
    const auto rows = model->sortedItems();
    for (int row = 0; row < pane.model()->rowCount(); ++row) {
        const SavedLogin& login = rows[std::size_t(row)];
        const int height = list->visualRect(pane.model()->index(row, 0)).height();
        EXPECT_EQ(height, login.hasBreaches() ? SavedLoginRowDelegate::breachRowHeight : SavedLoginRowDelegate::rowHeight)
            << login.login->toStdString();
    }

    // Enter shows and hides the current password; Ctrl+C copies it; Delete asks first.
    list->setCurrentIndex(pane.model()->index(0, 0));
    const QString id = model->sortedItems()[0].id;
    QTest::keyClick(list, Qt::Key_Return);
    EXPECT_TRUE(model->isRevealed(id));
    EXPECT_EQ(pane.revealButton()->text(), QStringLiteral("Hide Password"));
    QTest::keyClick(list, Qt::Key_Return);
    EXPECT_FALSE(model->isRevealed(id));
    QTest::keyClick(list, Qt::Key_C, Qt::ControlModifier);
    // Compared with the model's first row and not with a fixed password, so the check holds
    // whichever login sorts first.
    EXPECT_EQ(QGuiApplication::clipboard()->text(), model->sortedItems()[0].password);
    int asked = 0;
    // The answer is always the second button, so Delete must ask once and both logins must still
    // be in the store afterwards.
    ui::Alert::setRunner([&](ui::Alert&) {
        ++asked;
        return int(ui::Alert::secondButtonReturn);
    });
    QTest::keyClick(list, Qt::Key_Delete);
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(manager->items().size(), 2u);

    // Breach details name the row's monitored address, or none.
    std::vector<std::optional<QString>> details;
    QObject::connect(&pane, &SavedLoginsPane::wantsShowBreachDetails, [&](const std::optional<QString>& email) { details.push_back(email); });
    for (const auto& row : model->sortedItems()) pane.showDetails(row.id);
    // Sorting makes the result independent of the row order. An empty optional sorts before any
    // value, which is why nullopt comes first in the expected list.
    std::sort(details.begin(), details.end());
    EXPECT_EQ(details, (std::vector<std::optional<QString>>{std::nullopt, QStringLiteral("ada@example.com")}));

    pane.beginAppearance(false);
    pane.endAppearance();
    // Only the ends are checked, since the key presses in between send events of their own.
    EXPECT_EQ(paneEvents.front(), "account_manager_screen_show");
    EXPECT_EQ(paneEvents.back(), "account_manager_left");
}

TEST_F(SavedLoginsTest, ASiteOpensInTheBrowserThatHasTheExtension) {
    add(QStringLiteral("bob"), "p", "shop.example");
    makeModel();
    // Chromium, not the desktop's default browser, has the extension; it is a recorder here.
    app_testing::BrowserHome browsers;
    const QString record = browsers.path("opened.txt");
    // The script writes to a side file and then renames it, so the record appears under its final
    // name only when complete and the wait below cannot catch it half written. printf with '%s'
    // adds no newline, which the exact comparison at the end needs.
    browsers.write("bin/chromium", ("#!/bin/sh\nprintf '%s' \"$1\" > \"" + record + ".part\" && mv \"" + record + ".part\" \"" + record +
                                    "\"\n").toUtf8());
    // Without the owner's execute permission the script could not be started as a program.
    QFile::setPermissions(browsers.path("bin/chromium"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    browsers.install("chromium_chromium.desktop", "snapd-desktop", browsers.path("bin/chromium"));
    browsers.install("org.gnome.Epiphany.desktop");
    browsers.setDefault("org.gnome.Epiphany.desktop");
    // Only the directory named after the extension's id is created, with nothing in it; its
    // presence in the profile is what marks this browser as having the extension.
    QDir().mkpath(browsers.path("snap/chromium/common/chromium/Default/Extensions/" + CWBrowserExtensionIdentifiers::fromDeployment().chromeStoreId));

    // With no callback for opening addresses the pane uses its own way to a browser, which is what
    // this test is after. The other tests pass a callback that takes the address instead.
    SavedLoginsPane pane({[](const StatisticEvent&) {}, {}});
    pane.setViewModel(model.get());
    pane.view();
    pane.openButton()->click();
    // The browser runs as a separate process, so its record turns up some time after the click.
    ASSERT_TRUE(testing_support::waitFor([&] { return QFileInfo::exists(record); }));
    QFile opened(record);
    ASSERT_TRUE(opened.open(QIODevice::ReadOnly));
    EXPECT_EQ(opened.readAll(), QByteArray("https://shop.example"));
}

TEST_F(SavedLoginsTest, TheSettingsMenuActsOnTheCurrentLoginAndCountsItsClick) {
    add(QStringLiteral("bob"), "s3cret", "shop.example");
    makeModel();
    std::vector<std::string> paneEvents;
    std::vector<QUrl> opened;
    SavedLoginsPane pane({[&](const StatisticEvent& e) { paneEvents.push_back(e.name().toStdString()); },
                          [&](const QUrl& url) { opened.push_back(url); }});
    pane.setViewModel(model.get());
    pane.view()->resize(600, 400);
    pane.view()->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(pane.view()));

    pane.settingsButton()->click();
    // Opening the menu sends this one event and nothing else.
    EXPECT_EQ(paneEvents, std::vector<std::string>{"account_manager_settings_button_click"});
    ASSERT_TRUE(testing_support::waitFor([&] { return pane.settingsMenu()->isVisible(); }));
    // Under the button, ending where the button ends (the button ends the bar).
    EXPECT_EQ(pane.settingsMenu()->geometry().topRight(),
              pane.settingsButton()->mapToGlobal(QPoint(pane.settingsButton()->width() - 1, pane.settingsButton()->height())));
    QStringList titles;
    for (QAction* action : pane.settingsMenu()->actions()) titles << action->text();
    EXPECT_EQ(titles, (QStringList{"Copy Password", "Go to Website", "Delete"}));
    // The second entry, "Go to Website". Triggering the action directly tests what it does without
    // a mouse click on the popup.
    pane.settingsMenu()->actions().at(1)->trigger();
    pane.settingsMenu()->close();
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], QUrl(QStringLiteral("https://shop.example")));
}

TEST_F(SavedLoginsTest, ARevealedPasswordIsHiddenWhenTheListIsRebuiltOrThePaneLeft) {
    // Icons come late from another thread, so the rows are first drawn without them and repainted
    // afterwards.
    iconsFromWorker = true;
    add(QStringLiteral("bob"), "p1", "a.example");
    add(QStringLiteral("alice"), "p2", "b.example");
    makeModel();
    SavedLoginsPane pane({[](const StatisticEvent&) {}, [](const QUrl&) {}});
    pane.setViewModel(model.get());
    pane.view()->resize(600, 400);
    const QString id = model->sortedItems()[0].id;
    // Returns whether the password is still shown after the change. toggleReveal flips the state,
    // so each use needs the password hidden to begin with; the change before it has to have hidden
    // it.
    const auto revealThen = [&](const std::function<void()>& change) {
        pane.toggleReveal(id);
        EXPECT_TRUE(model->isRevealed(id));
        change();
        return model->isRevealed(id);
    };

    // Icons arriving repaint the rows and keep the password shown.
    pane.toggleReveal(id);
    // Icons are requested only when a row is drawn, and this pane is not on screen, so the drawing
    // is done by hand.
    drawRows(*pane.model());
    ASSERT_TRUE(testing_support::waitFor([&] { return everyRowHasAnIcon(*pane.model()); }));
    ASSERT_TRUE(testing_support::flushMainQueue());
    EXPECT_TRUE(model->isRevealed(id));
    // Hides the password again, so that the first change below starts from the hidden state.
    pane.toggleReveal(id);

    // The changes run in order on one pane and build on each other: the login saved first stays in
    // the list for the later ones. The name is printed when a case fails.
    const std::pair<const char*, std::function<void()>> changes[] = {
        {"another login saved", [&] {
             add(QStringLiteral("carol"), "p3", "c.example");
             ASSERT_TRUE(testing_support::waitFor([&] { return pane.model()->rowCount() == 3; }));
         }},
        {"re-sorted in the same order", [&] { model->setSortType(model->sortType()); }},
        {"re-sorted the other way", [&] { model->setAscending(!model->ascending()); }},
        {"the pane left", [&] {
             pane.beginAppearance(true);
             pane.endAppearance();
             pane.beginAppearance(false);
             pane.endAppearance();
         }},
    };
    for (const auto& [name, change] : changes) {
        EXPECT_FALSE(revealThen(change)) << name;
        EXPECT_EQ(pane.revealButton()->text(), QStringLiteral("Show Password")) << name;
    }
}

namespace {

// The pane's room at the main window's default size (980x640) and at its minimum (800x560).
std::vector<QSize> windowRooms() {
    const QSize minimum = mainWindowMinimumPaneSize();
    // Sidebar and separator are as wide in both windows, so only the windows' difference is added:
    // 980 - 800 = 180 wider and 640 - 560 = 80 higher than the minimum room.
    return {minimum + QSize(980 - kMainWindowMinimumSize.width(), 640 - kMainWindowMinimumSize.height()), minimum};
}

// The shown label of the pane whose text is text; none when no such label shows.
QLabel* shownLabel(QWidget* pane, const QString& text) {
    // The text must match in full, and isVisible() also needs every parent to be shown, so a label
    // on a hidden page does not count.
    for (QLabel* label : pane->findChildren<QLabel*>()) {
        if (label->isVisible() && label->text() == text) return label;
    }
    return nullptr;
}

// Maps the widget's corner through all its parents into the pane's coordinates, so widgets from
// different containers can be compared with each other and with the pane's own rect.
QRect rectIn(QWidget* pane, QWidget* widget) { return QRect(widget->mapTo(pane, QPoint(0, 0)), widget->size()); }

}  // namespace

// "Password copied" shows under the buttons without moving them: the button row stays where it
// was before, while and after the message shows.
TEST_F(SavedLoginsTest, TheCopiedMessageLeavesTheButtonRowWhereItIs) {
    add(QStringLiteral("bob"), "p1", "a.example");
    add(QStringLiteral("alice"), "p2", "b.example");
    makeModel();
    SavedLoginsPane pane({[](const StatisticEvent&) {}, [](const QUrl&) {}});
    pane.setViewModel(model.get());
    for (const QSize room : windowRooms()) {
        SCOPED_TRACE(testing::Message() << room.width() << "x" << room.height());
        const app_testing::PaneRoom shown(pane.view(), room);
        ASSERT_FALSE(pane.isShowingIntroduction());
        const auto buttonRow = [&] {
            QApplication::processEvents();  // pending layouts
            std::vector<QRect> rects;
            for (QWidget* button : {pane.revealButton(), pane.copyButton(), pane.openButton(), pane.deleteButton(), pane.settingsButton()})
                rects.push_back(rectIn(pane.view(), button));
            return rects;
        };
        // Taken while no message shows. That holds for the second size too, because the row change
        // at the end of each pass has removed the message.
        const auto before = buttonRow();
        pane.copyButton()->click();
        QLabel* message = shownLabel(pane.view(), QStringLiteral("Password copied to the clipboard."));
        ASSERT_TRUE(message);
        EXPECT_TRUE(pane.view()->rect().contains(rectIn(pane.view(), message)));
        // buttonRow handles pending events first, so a layout change caused by the message would
        // have happened by now.
        EXPECT_EQ(buttonRow(), before);
        // Another row made current: the message was about the row before.
        const int other = pane.listView()->currentIndex().row() == 0 ? 1 : 0;
        pane.listView()->setCurrentIndex(pane.model()->index(other, 0));
        ASSERT_FALSE(shownLabel(pane.view(), QStringLiteral("Password copied to the clipboard.")));
        EXPECT_EQ(buttonRow(), before);
    }
}

// Saved logins that could not be read are not "no saved logins": the pane says that they could
// not be read.
TEST_F(SavedLoginsTest, LoginsThatCouldNotBeReadAreSaidToBeUnreadable) {
    add(QStringLiteral("bob"), "p1", "a.example");
    {
        // Another program takes the table away under the open database.
        auto raw = std::move(platform::sqlite::Database::open(db.configuration().path).value());
        // Queries that name the table fail from here on, while the file itself stays a sound
        // database. That gives a read error, which differs from an empty result.
        ASSERT_TRUE(raw->exec("ALTER TABLE \"obj_SecretClientRecord\" RENAME TO \"elsewhere\""));
    }
    makeModel();
    ASSERT_TRUE(model->hasReadFailed());
    SavedLoginsPane pane({[](const StatisticEvent&) {}, [](const QUrl&) {}});
    pane.setViewModel(model.get());
    for (const QSize room : windowRooms()) {
        SCOPED_TRACE(testing::Message() << room.width() << "x" << room.height());
        const app_testing::PaneRoom shown(pane.view(), room);
        QApplication::processEvents();  // pending layouts
        QLabel* said = shownLabel(pane.view(), QStringLiteral("Your saved logins could not be read."));
        ASSERT_TRUE(said);
        EXPECT_TRUE(pane.view()->rect().contains(rectIn(pane.view(), said)));
        // The empty-list text must not appear beside the error, since the login is still stored
        // and was only not readable.
        EXPECT_FALSE(shownLabel(pane.view(), QStringLiteral("No saved logins yet")));
        EXPECT_EQ(app_testing::clippedTexts(pane.view()), QStringList());
    }
}

// A store that could not be read once is read again: at the next change report, and when the pane
// is shown again. The pane then lists the logins instead of saying they could not be read.
TEST_F(SavedLoginsTest, AReadThatFailedIsTriedAgainAtTheNextChangeAndWhenThePaneComesBack) {
    // The two ways back are tested apart: a change report with the pane left on screen, and a new
    // appearance with nothing changed in the store.
    enum class Retry { changeReport, paneShownAgain };
    for (const Retry retry : {Retry::changeReport, Retry::paneShownAgain}) {
        SCOPED_TRACE(retry == Retry::changeReport ? "change report" : "pane shown again");
        // Only the first pass adds "bob". The store is kept between passes, so the second one
        // already finds "bob" and "alice", and both passes end with two rows.
        if (retry == Retry::changeReport) add(QStringLiteral("bob"), "p1", "a.example");
        // This second connection stays open through the whole pass, because it also has to put the
        // table back.
        auto raw = std::move(platform::sqlite::Database::open(db.configuration().path).value());
        // Another program takes the table away under the open database, so the first read fails ...
        ASSERT_TRUE(raw->exec("ALTER TABLE \"obj_SecretClientRecord\" RENAME TO \"elsewhere\""));
        makeModel();
        ASSERT_TRUE(model->hasReadFailed());
        SavedLoginsPane pane({[](const StatisticEvent&) {}, [](const QUrl&) {}});
        pane.setViewModel(model.get());
        const app_testing::PaneRoom shown(pane.view(), windowRooms().back());
        // Created after makeModel, so the model's own first failure is not counted and the one
        // signal awaited below is the pane's retry.
        QSignalSpy failures(model.get(), &SavedLoginsViewModel::readFailed);
        pane.beginAppearance(true);
        pane.endAppearance();
        // Shown, the pane tried once more, and failed again.
        ASSERT_TRUE(testing_support::waitFor([&] { return failures.count() == 1; }));
        QApplication::processEvents();  // pending layouts
        ASSERT_TRUE(shownLabel(pane.view(), QStringLiteral("Your saved logins could not be read.")));
        // ... and puts it back: the next read succeeds.
        ASSERT_TRUE(raw->exec("ALTER TABLE \"elsewhere\" RENAME TO \"obj_SecretClientRecord\""));
        if (retry == Retry::changeReport) {
            // Saving works again now that the table is back, and the report of this change is the
            // only thing in this pass that prompts the new read.
            add(QStringLiteral("alice"), "p2", "b.example");
        } else {
            pane.beginAppearance(false);
            pane.endAppearance();
            pane.beginAppearance(true);
            pane.endAppearance();
        }
        // Both conditions are needed: the failure has to be cleared and the two rows have to have
        // reached the pane's list.
        ASSERT_TRUE(testing_support::waitFor([&] { return !model->hasReadFailed() && pane.model()->rowCount() == 2; }));
        QApplication::processEvents();  // pending layouts
        EXPECT_FALSE(shownLabel(pane.view(), QStringLiteral("Your saved logins could not be read.")));
        std::vector<QString> listed = logins();
        std::sort(listed.begin(), listed.end());
        EXPECT_EQ(listed, (std::vector<QString>{QStringLiteral("alice"), QStringLiteral("bob")}));
        EXPECT_TRUE(pane.listView()->isVisible());
        model.reset();
    }
}

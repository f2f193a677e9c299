// The dark-web main screen over a view model on the Engine's manager and the stand-in scanner:
// adding and scanning, validation, rescan-all, the layout by number of addresses, the badge, the
// sort menu, the confirmed-address rescan and the notifications after scheduled rescans (through
// the freedesktop notification service of python3-dbusmock).
#include <algorithm>

#include <QAction>
#include <QFrame>
#include <QApplication>
#include <QLabel>
#include <QLayout>
#include <QListView>
#include <QListWidget>
#include <QPushButton>
#include <QHBoxLayout>
#include <QVBoxLayout>
#include <QMenu>
#include <QRegularExpression>
#include <QSet>
#include <QSignalSpy>
#include <QTest>
#include <QHelpEvent>
#include <QToolTip>
#include <QVariantAnimation>

#include "app/dark_web/breach_details_view_controller.h"
#include "app/dark_web/dark_web_account_row.h"
#include "app/dark_web/dark_web_accounts_view_controller.h"
#include "app/dark_web/dark_web_main_view_controller.h"
#include "app/dark_web/dark_web_tab_view_controller.h"
#include "app/dark_web/dark_web_texts.h"
#include "app/dark_web/email_confirmation_view_controllers.h"
#include "app/services/failure_texts.h"
#include "tests/app/support/plain_words.h"
#include "engine/networking/core/response_error.h"
#include "app/shell/application_menu.h"
#include "app/shell/screen_main.h"
#include "app/shell/screen_main_window.h"
#include "app/ui/pane_maker.h"
#include "app/ui/controls/tab_view_controller.h"
#include "app/services/user_notifications_controller.h"
#include "app/ui/controls/button.h"
#include "app/ui/controls/popover.h"
#include "app/ui/controls/text_fields.h"
#include "app/ui/list_pane.h"
#include "platform/defaults/user_defaults.h"
#include "app/dark_web/dark_web_hints.h"
#include "tests/app/dark_web/dark_web_fixture.h"
#include "tests/app/support/clipped_text.h"
#include "tests/app/services/notification_daemon.h"

using namespace app::dark_web;
using namespace dark_web_testing;
using testing_support::waitFor;

namespace {

// The tab as the main screen sees it: records which details it was asked to show.
class RecordingPresenter : public DarkWebPresenter {
public:
    bool allowsHints() const override { return hints; }
    void presentDarkWebMainView() override {}
    void presentDarkWebCompromisedView() override {}
    void presentDarkWebDetailsView(const DarkWebAccount& account) override { details << account.email(); }

    bool hints = false;
    QStringList details;
};

class DarkWebMainScreenTest : public DarkWebFixture {
protected:
    void SetUp() override {
        DarkWebFixture::SetUp();
        // The breaches hint is not due: these tests are about the flows, not the first-use hint.
        settingsScope.settings().setDarkWebBreachesHintsShown(true);
        // The sort menu's choice lives in the program's standard settings: each test starts without one.
        platform::UserDefaults::standard().remove(QString::fromLatin1(DarkWebMainViewController::sortIdentifier));
    }

    std::unique_ptr<DarkWebMainViewController> shownScreen(std::shared_ptr<app::dark_web::DarkWebViewModel> model) {
        DarkWebMainViewController::Dependencies deps;
        deps.settings = &settingsScope.settings();
        deps.postDataBreachNotification = [this](long count) { posted << QStringLiteral("breach %1").arg(count); };
        deps.postEmailsSafeNotification = [this](long count) { posted << QStringLiteral("safe %1").arg(count); };
        deps.confirmedScanDelayMilliseconds = 0;
        auto screen = std::make_unique<DarkWebMainViewController>(deps);
        screen->setPresenter(&presenter);
        screen->setRepresentedObject(std::move(model));
        screen->view()->resize(760, 560);
        screen->view()->show();
        screen->beginAppearance(true);
        screen->endAppearance();
        return screen;
    }

    // The tab with the main screen and the details over the model, shown in an active window.
    struct ShownTab {
        std::unique_ptr<DarkWebTabViewController> tab;
        DarkWebMainViewController* main;                  // owned by the tab
        BreachInformationDetailsViewController* details;  // owned by the tab
        bool slideEnded() const { return tab->pane()->runningSlide() == nullptr; }
    };
    ShownTab shownTab(std::shared_ptr<app::dark_web::DarkWebViewModel> model) {
        DarkWebMainViewController::Dependencies deps;
        deps.settings = &settingsScope.settings();
        auto* main = new DarkWebMainViewController(deps);
        auto* details = new BreachInformationDetailsViewController({[](const QUrl&) { return true; }, {}});
        auto tab = std::make_unique<DarkWebTabViewController>(main, details);
        tab->setViewModel(std::move(model));
        tab->view()->resize(723, 600);
        tab->view()->show();
        tab->beginAppearance(true);
        tab->endAppearance();
        QWidget* window = tab->view()->window();
        window->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(window));
        return {std::move(tab), main, details};
    }

    // Opens the panel with the keyboard, types and presses Enter.
    static void typeAndScan(DarkWebMainViewController& screen, const QString& text) {
        screen.addEmailButton()->setFocus();
        QTest::keyClick(screen.addEmailButton(), Qt::Key_Space);
        ASSERT_TRUE(screen.isAddEmailViewOpen());
        auto* field = screen.addEmailTextField();
        field->clear();
        QTest::keyClicks(field, text);
        QTest::keyClick(field, Qt::Key_Return);
    }

    // Shows the screen in a pane of the size and waits for its breaches hint.
    static std::unique_ptr<app_testing::PaneRoom> shownWithHint(DarkWebMainViewController& screen, QSize pane) {
        auto room = std::make_unique<app_testing::PaneRoom>(screen.view(), pane);
        screen.beginAppearance(true);
        screen.endAppearance();
        EXPECT_TRUE(waitFor([&] { return screen.hintsController().hintVisible(); }));
        QCoreApplication::processEvents();
        return room;
    }

    RecordingPresenter presenter;
    QStringList posted;
};

}  // namespace

TEST_F(DarkWebMainScreenTest, AddedAddressIsScannedInLowerCaseAndItsDetailsOpenWhenBreached) {
    auto model = makeModel();
    auto screen = shownScreen(model);
    typeAndScan(*screen, QStringLiteral("Breached@Example.com"));
    EXPECT_EQ(screen->loadingState(), "Loading");
    EXPECT_FALSE(screen->addEmailButton()->isEnabled());
    EXPECT_FALSE(screen->rescanAllButton()->isEnabled());

    ASSERT_TRUE(waitFor([&] { return !presenter.details.isEmpty(); }, std::chrono::seconds(120)));
    EXPECT_EQ(presenter.details, QStringList{kBreached});
    EXPECT_EQ(emails(model->accounts()), QStringList{kBreached});
    EXPECT_FALSE(screen->isAddEmailViewOpen());
    EXPECT_EQ(screen->loadingState(), "AddEmail");
    EXPECT_TRUE(screen->addEmailTextField()->text().isEmpty());
    EXPECT_TRUE(screen->addEmailButton()->isEnabled());
    EXPECT_TRUE(screen->rescanAllButton()->isEnabled());
    EXPECT_EQ(screen->breachFoundString(), "Found in the new data Breaches");
    EXPECT_FALSE(screen->newBreachesFound());
    EXPECT_EQ(screen->badgeText(), "1");
    EXPECT_TRUE(events.names().contains("eds_add_email_add_button_click"));

    // A clean address is listed, the panel closes and no details open.
    typeAndScan(*screen, QString::fromLatin1(kClean));
    ASSERT_TRUE(waitFor([&] { return !screen->isProcessing() && model->accounts().size() == 2 && !screen->isAddEmailViewOpen(); },
                        std::chrono::seconds(120)));
    EXPECT_EQ(presenter.details, QStringList{kBreached});
    EXPECT_EQ(screen->breachFoundString(), "Not found in the new data Breaches");
    EXPECT_EQ(screen->loadingState(), "AddEmail");
    EXPECT_FALSE(screen->isAddEmailViewOpen());
}

TEST_F(DarkWebMainScreenTest, InvalidInputShowsItsErrorAndScansNothing) {
    auto model = makeModel();
    auto screen = shownScreen(model);
    const QColor normalBorder = screen->addEmailBoxBorderColor();
    for (const char* text : {"foo", "", "   ", "foo@", "@example.com"}) {
        SCOPED_TRACE(text);
        typeAndScan(*screen, QString::fromLatin1(text));
        EXPECT_EQ(screen->error(), "Enter valid e-mail.");
        EXPECT_NE(screen->addEmailBoxBorderColor(), normalBorder);
        EXPECT_TRUE(screen->isAddEmailViewOpen());
        EXPECT_EQ(screen->loadingState(), "AddEmail");
        EXPECT_FALSE(screen->isProcessing());
        EXPECT_EQ(screen->addEmailTextField()->text(), QString::fromLatin1(text)) << "the typed text stays";
    }
    // Escape closes the panel and forgets the message.
    QTest::keyClick(screen->addEmailTextField(), Qt::Key_Escape);
    EXPECT_FALSE(screen->isAddEmailViewOpen());
    EXPECT_TRUE(screen->error().isEmpty());
    EXPECT_EQ(screen->addEmailBoxBorderColor(), normalBorder);
    EXPECT_TRUE(model->accounts().empty());
    EXPECT_TRUE(events.names().contains("eds_add_email_cancel_button_click"));

    // The message and the red border go as soon as the text changes; a valid scan follows.
    typeAndScan(*screen, QStringLiteral("foo"));
    ASSERT_FALSE(screen->error().isEmpty());
    QTest::keyClicks(screen->addEmailTextField(), QStringLiteral("@"));
    EXPECT_TRUE(screen->error().isEmpty());
    EXPECT_EQ(screen->addEmailBoxBorderColor(), normalBorder);
    EXPECT_FALSE(screen->addEmailTextField()->isAccentuated());
    QTest::keyClicks(screen->addEmailTextField(), QStringLiteral("example.com"));
    QTest::keyClick(screen->addEmailTextField(), Qt::Key_Return);
    EXPECT_TRUE(screen->error().isEmpty());
    EXPECT_EQ(screen->addEmailBoxBorderColor(), normalBorder);
    ASSERT_TRUE(waitFor([&] { return !screen->isProcessing(); }, std::chrono::seconds(120)));
    EXPECT_EQ(emails(model->accounts()), QStringList{"foo@example.com"});
}

TEST_F(DarkWebMainScreenTest, RescanAllDisablesItsButtonsUntilTheModelAnswersAlsoOffline) {
    auto model = makeModel();
    ASSERT_FALSE(scan(*model, QString::fromLatin1(kBreached)).error);
    auto screen = shownScreen(model);
    for (bool isOnline : {true, false}) {
        SCOPED_TRACE(isOnline ? "online" : "offline");
        online = isOnline;
        screen->rescanAllButton()->setFocus();
        QTest::keyClick(screen->rescanAllButton(), Qt::Key_Space);
        EXPECT_TRUE(screen->isProcessing());
        EXPECT_FALSE(screen->rescanAllButton()->isEnabled());
        EXPECT_FALSE(screen->addEmailButton()->isEnabled());
        ASSERT_TRUE(waitFor([&] { return !screen->isProcessing(); }, std::chrono::seconds(120)));
        EXPECT_TRUE(screen->rescanAllButton()->isEnabled());
        EXPECT_TRUE(screen->addEmailButton()->isEnabled());
    }
    EXPECT_EQ(events.names().count("eds_rescan_all_button_click"), 2);
}

TEST_F(DarkWebMainScreenTest, LayoutFollowsTheNumberOfAddressesAndTheSelectedTab) {
    auto model = makeModel();
    auto screen = shownScreen(model);
    struct Expect {
        const char* what;
        std::optional<int> height;
        int bottom;
        bool listVisible;
        bool introVisible;
    };
    auto check = [&](const Expect& expect) {
        SCOPED_TRACE(expect.what);
        EXPECT_EQ(screen->accountsHeight(), expect.height);
        EXPECT_EQ(screen->stackViewBottomSpacing(), expect.bottom);
        EXPECT_EQ(screen->isAccountsListVisible(), expect.listVisible);
        EXPECT_EQ(screen->isIntroVisible(), expect.introVisible);
    };
    check({"no address", 66, 20, false, true});
    EXPECT_EQ(screen->badgeText(), "");

    ASSERT_FALSE(scan(*model, QString::fromLatin1(kClean)).error);
    check({"one clean address", 66, 20, true, true});
    screen->compromisedButtonClicked();
    check({"one clean address, compromised tab (which says none is compromised)", 66, 20, true, true});
    EXPECT_TRUE(screen->compromisedButton()->isChecked());
    EXPECT_FALSE(screen->accountButton()->isChecked());
    screen->accountButtonClicked();

    ASSERT_TRUE(model->removeAccount(QString::fromLatin1(kClean)));
    ASSERT_FALSE(scan(*model, QString::fromLatin1(kBreached)).error);
    check({"one breached address", 98, 20, true, true});
    EXPECT_EQ(screen->badgeText(), "1");

    screen->showAddEmailView();
    check({"add panel open", std::nullopt, 0, true, false});
    {
        // The panel keeps its height at the top; the one row's list ends below the row instead
        // of running to the bottom; the field has the border that turns to the focus ring.
        auto* panel = screen->view()->findChild<QWidget*>(QStringLiteral("addEmailBox"));
        ASSERT_NE(panel, nullptr);
        // The panel grows open over a short animation; look once it has ended.
        ASSERT_TRUE(waitFor([&] {
            const auto animations = screen->findChildren<QVariantAnimation*>();
            return std::none_of(animations.begin(), animations.end(),
                                [](auto* a) { return a->state() == QAbstractAnimation::Running; });
        }));
        screen->view()->layout()->activate();
        EXPECT_EQ(panel->height(), 118);
        QWidget* list = screen->accountsViewController()->view();
        EXPECT_GT(list->mapTo(screen->view(), QPoint(0, 0)).y(), panel->mapTo(screen->view(), QPoint(0, panel->height())).y());
        EXPECT_LE(list->height(), 98 + 8 + 2);
        EXPECT_LT(list->mapTo(screen->view(), QPoint(0, list->height())).y(), screen->view()->height() - 100);
        // Drawn, not only set: the ring's colour along the field's top edge.
        auto* field = screen->addEmailTextField();
        field->setInFocus(true);
        const QColor ring = field->focusBorderColor().resolved(field);
        const QColor drawn = field->grab().toImage().pixelColor(field->width() / 2, 1);
        EXPECT_LE(std::abs(drawn.red() - ring.red()) + std::abs(drawn.green() - ring.green()) + std::abs(drawn.blue() - ring.blue()), 30)
            << drawn.name().toStdString() << " instead of " << ring.name().toStdString();
        EXPECT_NE(ring, field->fillColor().resolved(field));
        field->setInFocus(false);
    }
    screen->hideAddEmailView();

    ASSERT_FALSE(scan(*model, QString::fromLatin1(kLeaky)).error);
    check({"two addresses", std::nullopt, 0, true, false});
    EXPECT_EQ(screen->badgeText(), "2");
    // The shell reads the same number through the interface's counter.
    EXPECT_EQ(static_cast<app::DarkWebViewModel&>(*model).uncompletedAccountsCount().get(), 2u);

    // The tab's request for the compromised list switches to it.
    screen->selectCompromisedAccounts();
    EXPECT_EQ(screen->selectedTab(), DarkWebMainViewController::TabIdentifier::compromisedAccounts);
    EXPECT_EQ(screen->compromisedViewController()->numberOfRows(), 2);
}

// In the room the main window leaves the pane at its minimum size, with the longest sort title,
// compromised addresses and a long address: the bar's buttons keep their titles whole, no text is
// cut without an ellipsis and the list does not scroll sideways. The rows write an address of 16
// characters whole and a longer one whole or cut in its middle, keeping at least as much.
TEST_F(DarkWebMainScreenTest, AtTheMainWindowsMinimumSizeNothingIsCutAndNothingScrollsSideways) {
    auto model = makeModel();
    ASSERT_FALSE(scan(*model, QString::fromLatin1(kBreached)).error);
    ASSERT_FALSE(scan(*model, QStringLiteral("grace@navy.mil")).error);
    ASSERT_FALSE(scan(*model, QStringLiteral("a.very.long.address.for.a.narrow.window@example-company.example")).error);
    auto screen = shownScreen(model);
    screen->sortingManager().popUpMenu(nullptr);
    screen->sortingManager().menu()->actions().at(0)->trigger();  // Newest Breach
    ASSERT_TRUE(waitFor([&] { return screen->sortButton()->title() == "Sort By: Newest Breach"; }));
    ASSERT_GT(model->uncompletedAccountsCount(), 0);  // the badge shows

    const QSize pane = app::mainWindowMinimumPaneSize();
    EXPECT_LE(screen->view()->minimumSizeHint().width(), pane.width());
    const app_testing::PaneRoom shown(screen->view(), pane);
    for (bool compromised : {false, true}) {
        SCOPED_TRACE(compromised ? "Compromised" : "All Accounts");
        if (compromised) screen->selectCompromisedAccounts();
        EXPECT_EQ(app_testing::clippedTexts(screen->view()), QStringList());
    }
    QListView* list = screen->accountsViewController()->pane()->listView();
    const auto& rows = screen->accountsViewController()->rows();
    ASSERT_EQ(rows.size(), 3u);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const QRect item = list->visualRect(list->model()->index(int(i), 0));
        const QString shown = rows[i].shownAddress(QRect(item.topLeft(), QSize(item.width(), rows[i].height())));
        if (rows[i].id.size() <= 16) EXPECT_EQ(shown, rows[i].id);
        else if (shown != rows[i].id) {
            EXPECT_TRUE(shown.contains(QChar(0x2026)) && !shown.endsWith(QChar(0x2026)) && shown.size() > 16) << shown.toStdString();
        }
    }
}

// In the room an 800x560 and an 800x600 main window give the pane under their menu bar, long
// addresses that look alike read apart in their rows: two that share a long beginning (their
// domains show) and three that differ just before a shared domain (their names' ends show); each
// row's tool tip gives its address whole.
TEST_F(DarkWebMainScreenTest, LongAddressesThatLookAlikeReadApartAndShowWholeInTheirToolTips) {
    QWidget menuHolder;
    new QVBoxLayout(&menuHolder);  // owned by the holder; the menu bar goes into it
    app::installApplicationMenu(&menuHolder);
    const int menuBarHeight = menuHolder.layout()->menuBar()->sizeHint().height();
    struct Case {
        const char* name;
        QStringList addresses;
    };
    const Case cases[] = {
        {"one long name at two providers",
         {QStringLiteral("alexandra.konstantinopoulou.family@gmail.com"), QStringLiteral("alexandra.konstantinopoulou.family@outlook.com")}},
        {"three names that differ at their end at one provider",
         {QStringLiteral("a.very.long.name.for.a.mailbox.one@subdomain.example-mail.org"),
          QStringLiteral("a.very.long.name.for.a.mailbox.two@subdomain.example-mail.org"),
          QStringLiteral("a.very.long.name.for.a.mailbox.three@subdomain.example-mail.org")}},
    };
    for (const Case& c : cases) {
        for (const int windowHeight : {app::kMainWindowMinimumSize.height(), 600}) {
            SCOPED_TRACE(std::string(c.name) + ", 800x" + std::to_string(windowHeight));
            auto model = makeModel();
            for (const QString& address : c.addresses) ASSERT_FALSE(scan(*model, address).error);
            auto screen = shownScreen(model);
            const QSize room(app::mainWindowMinimumPaneSize().width(), windowHeight - menuBarHeight);
            const app_testing::PaneRoom shown(screen->view(), room);
            QApplication::processEvents();  // pending layouts
            QListView* list = screen->accountsViewController()->pane()->listView();
            const auto rows = screen->accountsViewController()->rows();
            QStringList texts;
            for (const QString& address : c.addresses) {
                SCOPED_TRACE(address.toStdString());
                const auto at = std::find_if(rows.begin(), rows.end(), [&](const DarkWebAccountRow& row) { return row.id == address; });
                ASSERT_NE(at, rows.end());
                const QRect item = list->visualRect(list->model()->index(int(at - rows.begin()), 0));
                ASSERT_TRUE(list->viewport()->rect().intersects(item));
                const QString text = at->shownAddress(QRect(item.topLeft(), QSize(item.width(), at->height())));
                EXPECT_TRUE(text.contains(QChar(0x2026))) << "the row has room for the whole address: " << text.toStdString();
                texts << text;
                // Over the provider icon and over the middle of the row, away from the address's text.
                for (const QPoint tipAt : {item.topLeft() + QPoint(30, 30), item.center()}) {
                    QToolTip::hideText();
                    ASSERT_TRUE(waitFor([] { return !QToolTip::isVisible(); }));
                    QHelpEvent tip(QEvent::ToolTip, tipAt, list->viewport()->mapToGlobal(tipAt));
                    QApplication::sendEvent(list->viewport(), &tip);
                    EXPECT_TRUE(QToolTip::isVisible());
                    EXPECT_EQ(QToolTip::text(), address);
                }
            }
            EXPECT_EQ(QSet<QString>(texts.begin(), texts.end()).size(), c.addresses.size()) << texts.join(u'|').toStdString();
            QToolTip::hideText();
        }
    }
}

TEST_F(DarkWebMainScreenTest, SortMenuOrdersTheModelAndTitlesTheButton) {
    auto model = makeModel();
    auto screen = shownScreen(model);
    EXPECT_EQ(screen->sortButtonTitle(), "Sort By: " + DarkWebAccountSortChoice{model->sortType()}.description());
    auto& manager = screen->sortingManager();
    EXPECT_EQ(manager.identifier(), "ExposedDataScannerSort");
    manager.popUpMenu(nullptr);
    QStringList titles;
    for (QAction* action : manager.menu()->actions()) {
        if (!action->isSeparator()) titles << action->text();
    }
    EXPECT_EQ(titles.mid(0, 4), (QStringList{"Newest Breach", "Name", "Leaks", "Date Added"}));

    QAction* leaks = manager.menu()->actions().at(2);
    leaks->trigger();
    EXPECT_EQ(model->sortType(), DarkWebAccountSortType::byBreachCount);
    ASSERT_TRUE(waitFor([&] { return screen->sortButton()->title() == "Sort By: Leaks"; }));
    manager.descendingItem()->trigger();
    EXPECT_FALSE(model->ascending());
    EXPECT_EQ(manager.descendingItem()->text(), "More to Less");
    EXPECT_EQ(manager.ascendingItem()->text(), "Less to More");
}

TEST_F(DarkWebMainScreenTest, TheListFollowsTheStoredSortFromTheStartAndForNewAddresses) {
    // "Date Added", "Newest on Top", as chosen before the program last quit.
    platform::UserDefaults::standard().setValue(QString::fromLatin1(DarkWebMainViewController::sortIdentifier),
                                                QVariantMap{{"sortTypeIndexKey", 3}, {"sortAscending", false}});
    auto model = makeModel();
    for (const char* email : {kClean, kLeaky}) ASSERT_FALSE(scan(*model, QString::fromLatin1(email)).error);
    auto screen = shownScreen(model);
    EXPECT_EQ(screen->sortButton()->title(), "Sort By: Date Added");
    EXPECT_EQ(emails(screen->accountsViewController()->workingAccounts()), (QStringList{kLeaky, kClean}));

    // An address added from the panel lands on top, and each list's rows show that order.
    typeAndScan(*screen, QString::fromLatin1(kBreached));
    ASSERT_TRUE(waitFor([&] { return model->accounts().size() == 3 && !screen->isProcessing(); }));
    EXPECT_EQ(emails(screen->accountsViewController()->workingAccounts()), (QStringList{kBreached, kLeaky, kClean}));
    QStringList rows;
    for (const auto& row : screen->accountsViewController()->rows()) rows << row.id;
    EXPECT_EQ(rows, (QStringList{kBreached, kLeaky, kClean}));
}

// The add panel opened and closed (by Cancel or by Escape), then an address's details: the tab
// slides to them and back, as often as the user likes.
TEST_F(DarkWebMainScreenTest, DetailsSlideInAfterTheAddPanelWasClosed) {
    auto model = makeModel();
    for (const char* email : {kClean, kBreached}) ASSERT_FALSE(scan(*model, QString::fromLatin1(email)).error);
    auto shown = shownTab(model);
    auto* main = shown.main;
    auto* details = shown.details;
    const auto slideEnded = [&] { return shown.slideEnded(); };

    for (const bool byEscape : {false, true, false, true}) {
        SCOPED_TRACE(byEscape ? "Escape" : "Cancel");
        QTest::mouseClick(main->addEmailButton(), Qt::LeftButton);
        ASSERT_TRUE(main->isAddEmailViewOpen());
        if (byEscape) QTest::keyClick(main->addEmailTextField(), Qt::Key_Escape);
        else QTest::mouseClick(main->cancelButton(), Qt::LeftButton);
        ASSERT_FALSE(main->isAddEmailViewOpen());
        auto* list = main->accountsViewController();
        ASSERT_FALSE(list->rows().empty());
        // The pointer rests on the row (it takes its hover look), then clicks its Details.
        const QPoint button = list->actionRect(0, DarkWebAccountRow::Action::details).center();
        QTest::mouseMove(list->pane()->listView()->viewport(), button);
        QApplication::processEvents();
        QTest::mouseClick(list->pane()->listView()->viewport(), Qt::LeftButton, {}, button);
        EXPECT_EQ(shown.tab->selectedIdentifier(), "BreachInformationDetailsViewController");
        ASSERT_TRUE(waitFor(slideEnded));
        EXPECT_FALSE(main->view()->isVisible());
        EXPECT_TRUE(details->view()->isVisible());
        details->goBack();
        ASSERT_TRUE(waitFor(slideEnded));
        EXPECT_TRUE(main->view()->isVisible());
    }
}

// A keyboard user opens a row's details, lands on Back, leaves with Escape and is on that row again.
TEST_F(DarkWebMainScreenTest, TheKeyboardFollowsDetailsInAndBackToTheRowItCameFrom) {
    auto model = makeModel();
    for (const char* email : {kClean, kBreached}) ASSERT_FALSE(scan(*model, QString::fromLatin1(email)).error);
    auto shown = shownTab(model);
    auto* list = shown.main->accountsViewController();
    auto* listView = list->pane()->listView();
    const auto slideEnded = [&] { return shown.slideEnded(); };

    for (const int row : {1, 0}) {
        SCOPED_TRACE(row);
        ASSERT_GT(int(list->rows().size()), row);
        // The row's Details: the list, the row, then Right over Rescan to Details.
        listView->setFocus(Qt::TabFocusReason);
        listView->setCurrentIndex(listView->model()->index(row, 0));
        QTest::keyClick(listView, Qt::Key_Right);
        QTest::keyClick(listView, Qt::Key_Right);
        ASSERT_EQ(list->focusedAction(), DarkWebAccountRow::Action::details);
        QTest::keyClick(listView, Qt::Key_Space);
        ASSERT_EQ(shown.tab->selectedIdentifier(), "BreachInformationDetailsViewController");
        ASSERT_TRUE(waitFor(slideEnded));
        ASSERT_EQ(QApplication::focusWidget(), shown.details->backButton());

        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        EXPECT_EQ(shown.tab->selectedIdentifier(), "DarkWebMainViewController");
        ASSERT_TRUE(waitFor(slideEnded));
        EXPECT_EQ(QApplication::focusWidget(), listView);
        EXPECT_EQ(list->keyboardRow(), row);
        EXPECT_EQ(list->focusedAction(), DarkWebAccountRow::Action::details);
    }
}

// The list is the Tab stop after Add E-mail: its current address shows the keyboard's ring.
TEST_F(DarkWebMainScreenTest, TheListShowsWhichAddressHasTheKeyboard) {
    auto model = makeModel();
    for (const char* email : {kClean, kBreached}) ASSERT_FALSE(scan(*model, QString::fromLatin1(email)).error);
    auto screen = shownScreen(model);
    QWidget* window = screen->view()->window();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    screen->addEmailButton()->setFocus(Qt::TabFocusReason);
    QTest::keyClick(screen->addEmailButton(), Qt::Key_Tab);
    auto* list = screen->accountsViewController()->pane()->listView();
    ASSERT_EQ(QApplication::focusWidget(), list);
    const auto shown = [&] {
        QList<bool> flags;
        const auto keyboard = screen->accountsViewController()->keyboardRow();
        for (int row = 0; row < int(screen->accountsViewController()->rows().size()); ++row) flags << (keyboard == row);
        return flags;
    };
    EXPECT_EQ(shown(), (QList<bool>{true, false}));
    QTest::keyClick(list, Qt::Key_Down);
    EXPECT_EQ(shown(), (QList<bool>{false, true}));
    QTest::keyClick(list, Qt::Key_Tab);
    EXPECT_NE(QApplication::focusWidget(), list);
    EXPECT_EQ(shown(), (QList<bool>{false, false}));
}

// A failed scan from the add panel says why in the error sheet; the panel behind the sheet (whose
// backdrop is taken as the sheet opens) shows no result of a scan that did not happen.
TEST_F(DarkWebMainScreenTest, FailedScanShowsItsErrorAndFreesTheButtons) {
    // A manager without the user's tokens: the scanner refuses every scan.
    auto model = makeModel(QString::fromLatin1(kUser), makeManager(false));
    auto screen = shownScreen(model);
    QSignalSpy errors(screen.get(), &DarkWebMainViewController::errorShown);
    QStringList resultsShownWithTheError;
    QObject::connect(screen.get(), &DarkWebMainViewController::errorShown, [&] {
        for (const QLabel* label : screen->view()->findChildren<QLabel*>()) {
            if (label->isVisible() && label->text().contains(QStringLiteral("in the new data breaches"), Qt::CaseInsensitive)) resultsShownWithTheError << label->text();
        }
    });
    typeAndScan(*screen, QString::fromLatin1(kClean));
    ASSERT_TRUE(waitFor([&] { return errors.count() == 1; }, std::chrono::seconds(120)));
    EXPECT_EQ(resultsShownWithTheError, QStringList());
    EXPECT_TRUE(screen->breachFoundString().isEmpty());
    EXPECT_EQ(errors.first().at(0).toString().toStdString(), app::failures::sentence(app::failures::Failure::serviceError).toStdString());
    EXPECT_TRUE(presenter.details.isEmpty());
    EXPECT_TRUE(screen->addEmailButton()->isEnabled());
    EXPECT_EQ(screen->loadingState(), "AddEmail");
    // The address stays as typed in the open panel, for another try.
    EXPECT_TRUE(screen->addEmailTextField()->isVisible());
    EXPECT_EQ(screen->addEmailTextField()->text(), QString::fromLatin1(kClean));
}

// A failed request is told by its kind in the user's words, never with the technical detail.
TEST(DarkWebFailureTexts, EachKindOfFailureHasItsOwnWords) {
    using app::failures::Failure;
    using Code = platform::HttpError::Code;
    struct Case {
        const char* what;
        engine::NetworkError error;
        bool reachable;
        Failure failure;
    };
    const Case cases[] = {
        {"refused connection", platform::HttpError{Code::connectionRefused, "Connection refused"}, true, Failure::serviceUnreachable},
        {"unknown host", platform::HttpError{Code::hostNotFound, "Host not found"}, true, Failure::serviceUnreachable},
        {"no answer in time", platform::HttpError{Code::timedOut, "Timed out"}, true, Failure::noAnswer},
        {"no answer in time, network down since", platform::HttpError{Code::timedOut, "Timed out"}, false, Failure::noAnswer},
        {"unknown host, network down", platform::HttpError{Code::hostNotFound, "Host not found"}, false, Failure::noNetwork},
        {"server failure", engine::ResponseError::badStatusCode(500), true, Failure::serviceError},
        {"refused request", engine::ResponseError::badStatusCode(401), true, Failure::serviceError},
        {"unreadable answer, network down since", engine::ResponseError::decodingFailed(), false, Failure::serviceError},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(app::failures::failureOf(c.error, c.reachable), c.failure);
    }
    const QString said[] = {app::failures::sentence(Failure::noNetwork), app::failures::sentence(Failure::serviceUnreachable), app::failures::sentence(Failure::serviceError)};
    EXPECT_EQ(said[0], "There is no network connection. Check your connection and try again.");
    EXPECT_EQ(said[1], "Quillon could not reach the service. Check your connection and try again.");
    EXPECT_EQ(said[2], "The service could not handle the request. Try again later.");
}

// A scan from the add panel or a rescan (all, or one row's) that cannot reach the scanner (stopped,
// or no network at all) says so in the error sheet, in the user's words, and frees the buttons.
TEST_F(DarkWebMainScreenTest, FailedRequestsSayWhatWentWrongInTheUsersWords) {
    auto model = makeModel();
    ASSERT_FALSE(scan(*model, QString::fromLatin1(kBreached)).error);
    auto screen = shownScreen(model);
    QSignalSpy errors(screen.get(), &DarkWebMainViewController::errorShown);
    ASSERT_EQ(standin.stop(), 0);
    enum class Action { addPanelScan, rescanAll, rowRescan };
    struct Case {
        const char* what;
        bool online;
        Action action;
        app::failures::Failure said;
        std::optional<bool> network = std::nullopt;
    };
    const Case cases[] = {
        {"a scan, scanner stopped", true, Action::addPanelScan, app::failures::Failure::serviceUnreachable},
        {"Rescan All, scanner stopped", true, Action::rescanAll, app::failures::Failure::serviceUnreachable},
        {"one row's Rescan, scanner stopped", true, Action::rowRescan, app::failures::Failure::serviceUnreachable},
        {"Rescan All, offline", false, Action::rescanAll, app::failures::Failure::noNetwork},
        {"one row's Rescan, offline", false, Action::rowRescan, app::failures::Failure::noNetwork},
        {"Rescan All, the service unreachable over a working network", false, Action::rescanAll,
         app::failures::Failure::serviceUnreachable, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        online = c.online;
        network = c.network;
        errors.clear();
        switch (c.action) {
        case Action::addPanelScan: typeAndScan(*screen, QString::fromLatin1(kClean)); break;
        case Action::rescanAll:
            screen->rescanAllButton()->setFocus();
            QTest::keyClick(screen->rescanAllButton(), Qt::Key_Space);
            break;
        case Action::rowRescan: emit screen->accountsViewController()->scheduleAccountRescan(model->accounts().front()); break;
        }
        ASSERT_TRUE(waitFor([&] { return errors.count() == 1; }, std::chrono::seconds(120)));
        EXPECT_EQ(errors.first().at(0).toString().toStdString(), app::failures::sentence(c.said).toStdString());
        ASSERT_TRUE(waitFor([&] { return !screen->isProcessing(); }));
        EXPECT_TRUE(screen->rescanAllButton()->isEnabled());
        EXPECT_TRUE(screen->addEmailButton()->isEnabled());
        EXPECT_EQ(screen->loadingState(), "AddEmail");
        // The sheet that shows it is closed before the next case.
        if (auto* sheet = screen->presentedSheet()) screen->dismissViewController(sheet);
    }
    EXPECT_TRUE(presenter.details.isEmpty());
}

// An add whose failure comes after the user left the screen says which address it is about: the
// sheet that shows it stands over whatever pane the user went to.
TEST_F(DarkWebMainScreenTest, AnAddThatFailsAfterTheUserLeftNamesTheAddress) {
    auto model = makeModel();
    auto screen = shownScreen(model);
    ASSERT_EQ(standin.stop(), 0);
    const QString sentence = app::failures::sentence(app::failures::Failure::serviceUnreachable);
    for (const bool left : {false, true}) {
        SCOPED_TRACE(left ? "the user left" : "the user stayed");
        if (!screen->view()->isVisible()) screen->view()->show();
        typeAndScan(*screen, QString::fromLatin1(kClean));
        // The answer comes on a later turn of the event loop: the user is gone by then.
        if (left) screen->view()->hide();
        ASSERT_TRUE(waitFor([&] { return qobject_cast<EmailConfirmationFailedViewController*>(screen->presentedSheet()) != nullptr; },
                            std::chrono::seconds(120)));
        const QString shown = qobject_cast<EmailConfirmationFailedViewController*>(screen->presentedSheet())->errorDescription();
        EXPECT_TRUE(shown.contains(sentence)) << shown.toStdString();
        EXPECT_EQ(shown.contains(QString::fromLatin1(kClean)), left) << shown.toStdString();
        EXPECT_TRUE(app_testing::readsPlainly(shown));
        screen->dismissViewController(screen->presentedSheet());
        ASSERT_TRUE(waitFor([&] { return !screen->presentedSheet() && !screen->isProcessing(); }));
    }
}

TEST_F(DarkWebMainScreenTest, WithoutAModelNoActionLeavesThePanelLoadingOrItsButtonsOff) {
    auto model = makeModel();
    const auto listed = scan(*model, QString::fromLatin1(kClean)).account;
    ASSERT_TRUE(listed);
    auto screen = shownScreen(nullptr);
    const std::pair<const char*, std::function<void()>> actions[] = {
        {"scan", [&] { typeAndScan(*screen, QString::fromLatin1(kClean)); }},
        {"rescan all", [&] { screen->rescanAllButton()->click(); }},
        {"row rescan", [&] { emit screen->accountsViewController()->scheduleAccountRescan(*listed); }},
        {"confirmed address",
         [&] { notifications.post(app::dark_web::DarkWebViewModel::emailConfirmedNotification, nullptr, {{"email", QString::fromLatin1(kClean)}}); }},
    };
    for (const auto& [what, action] : actions) {
        SCOPED_TRACE(what);
        action();
        QCoreApplication::processEvents();
        EXPECT_FALSE(screen->isProcessing());
        EXPECT_EQ(screen->loadingState(), "AddEmail");
        EXPECT_TRUE(screen->addEmailButton()->isEnabled());
        EXPECT_TRUE(screen->rescanAllButton()->isEnabled());
    }
}

TEST_F(DarkWebMainScreenTest, ShowingAndLeavingTheScreenAreCounted) {
    auto screen = shownScreen(makeModel());
    EXPECT_EQ(events.names().filter(QRegularExpression("^eds_(screen_show|left)$")), QStringList{"eds_screen_show"});
    screen->beginAppearance(false);
    screen->endAppearance();
    EXPECT_EQ(events.names().filter(QRegularExpression("^eds_(screen_show|left)$")), (QStringList{"eds_screen_show", "eds_left"}));
}

TEST_F(DarkWebMainScreenTest, TheAddPanelGrowsOpenAndShrinksClosed) {
    auto screen = shownScreen(makeModel());
    auto* box = screen->view()->findChild<QFrame*>(QStringLiteral("addEmailBox"));
    ASSERT_TRUE(box);
    const auto running = [&]() -> QVariantAnimation* {
        for (auto* animation : screen->findChildren<QVariantAnimation*>()) {
            if (animation->state() == QAbstractAnimation::Running) return animation;
        }
        return nullptr;
    };
    const auto animating = [&] { return running() != nullptr; };
    screen->addAccount();
    EXPECT_TRUE(box->isVisible());
    EXPECT_EQ(box->maximumHeight(), 0) << "it starts closed and grows";
    ASSERT_TRUE(animating());
    EXPECT_EQ(running()->duration(), 100);
    ASSERT_TRUE(waitFor([&] { return !animating(); }));
    const int open = box->maximumHeight();
    EXPECT_GT(open, 0);

    screen->cancel();
    EXPECT_TRUE(box->isVisible()) << "it shrinks before it goes";
    EXPECT_EQ(box->maximumHeight(), open);
    ASSERT_TRUE(waitFor([&] { return !animating(); }));
    EXPECT_FALSE(box->isVisible());
    EXPECT_EQ(box->maximumHeight(), 0);
}

TEST_F(DarkWebMainScreenTest, ConfirmedAddressIsRescannedAndItsDetailsOpen) {
    auto model = makeModel();
    ASSERT_FALSE(scan(*model, QString::fromLatin1(kBreached)).error);
    auto screen = shownScreen(model);
    notifications.post(app::dark_web::DarkWebViewModel::emailConfirmedNotification, nullptr, {{"email", QString::fromLatin1(kBreached)}});
    ASSERT_TRUE(waitFor([&] { return !presenter.details.isEmpty(); }, std::chrono::seconds(120)));
    EXPECT_EQ(presenter.details, QStringList{kBreached});
    EXPECT_FALSE(screen->isProcessing());
    // Without a text under "email" nothing happens.
    notifications.post(app::dark_web::DarkWebViewModel::emailConfirmedNotification, nullptr, {{"email", 7}});
    QCoreApplication::processEvents();
    EXPECT_FALSE(screen->isProcessing());
}

TEST_F(DarkWebMainScreenTest, ScheduledRescansPostTheBreachAndWeeklyNotifications) {
    auto model = makeModel();
    ASSERT_FALSE(scan(*model, QString::fromLatin1(kBreached)).error);
    auto screen = shownScreen(model);
    const DarkWebAccount account = model->accounts().front();
    using Kind = DarkWebAccountAttribute::Kind;
    const DarkWebAttribute scheduledEnd{DarkWebAttribute::Kind::state, DarkWebState::rescanningBySchedule, DarkWebState::idle};
    const DarkWebAttribute manualEnd{DarkWebAttribute::Kind::state, DarkWebState::rescanningAll, DarkWebState::idle};
    struct Step {
        const char* what;
        std::optional<std::pair<int, int>> breaches;  // old and new count reported before the end
        DarkWebAttribute end;
        QStringList expected;
    };
    const Step steps[] = {
        {"increase, then scheduled end", std::pair{1, 2}, scheduledEnd, {"breach 1"}},
        {"the flag stays: the next scheduled end posts again", std::nullopt, scheduledEnd, {"breach 1"}},
        {"increase, manual end", std::pair{1, 2}, manualEnd, {}},
        {"decrease clears it", std::pair{2, 1}, scheduledEnd, {}},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        posted.clear();
        if (step.breaches) emit model->accountChanged(account, {Kind::breaches, step.breaches->first, step.breaches->second});
        emit model->attributeChanged(step.end);
        QCoreApplication::processEvents();
        EXPECT_EQ(posted, step.expected);
    }

    // The weekly report only when no compromised address is left unhandled.
    posted.clear();
    emit model->weeklyScanFinished();
    QCoreApplication::processEvents();
    EXPECT_TRUE(posted.isEmpty());
    for (auto& breach : model->accounts().front().breaches()) breach.setComplete(true);
    ASSERT_TRUE(waitFor([&] { return model->uncompletedAccountsCount() == 0; }));
    EXPECT_EQ(screen->badgeText(), "");
    emit model->weeklyScanFinished();
    ASSERT_TRUE(waitFor([&] { return !posted.isEmpty(); }));
    EXPECT_EQ(posted, QStringList{"safe 1"});
}

// The default posting goes through the freedesktop notification service.
TEST_F(DarkWebMainScreenTest, NotificationsReachTheFreedesktopService) {
    app_testing::NotificationDaemon daemon;
    ASSERT_TRUE(daemon.ok()) << daemon.error().toStdString();
    app::CWUserNotificationsController::Dependencies dependencies;
    dependencies.timers = timers;
    dependencies.settings.contains = [](const QString&) { return false; };
    dependencies.settings.boolValue = [](const QString&) { return true; };
    dependencies.settings.perUserBool = [](const QString&) { return true; };
    app::CWUserNotificationsController controller(daemon.connection(), dependencies);

    auto model = makeModel();
    ASSERT_FALSE(scan(*model, QString::fromLatin1(kBreached)).error);
    DarkWebMainViewController::Dependencies deps;
    deps.settings = &settingsScope.settings();
    deps.postDataBreachNotification = [&](long count) { controller.postDataBreachNotification(count); };
    deps.postEmailsSafeNotification = [&](long count) { controller.postEmailsSafeNotification(count); };
    DarkWebMainViewController screen(deps);
    screen.setRepresentedObject(model);
    emit model->accountChanged(model->accounts().front(), {DarkWebAccountAttribute::Kind::breaches, 1, 2});
    emit model->attributeChanged({DarkWebAttribute::Kind::state, DarkWebState::rescanningBySchedule, DarkWebState::idle});
    ASSERT_TRUE(waitFor([&] { return !daemon.notifyCalls().empty(); }, std::chrono::seconds(60)));
    EXPECT_EQ(daemon.notifyCalls().front().summary, "Data breach alert!");
}

// The first-use hint never stays over another screen: it closes when this one goes and shows
// again when it comes back, until the user closes it.
TEST_F(DarkWebMainScreenTest, TheHintLeavesWithTheScreenAndComesBackWithIt) {
    settingsScope.settings().setDarkWebBreachesHintsShown(false);
    presenter.hints = true;
    auto screen = shownScreen(makeModel());
    ASSERT_TRUE(waitFor([&] { return screen->hintsController().hintVisible(); }));

    screen->beginAppearance(false);
    screen->endAppearance();
    EXPECT_FALSE(screen->hintsController().hintVisible());

    screen->beginAppearance(true);
    screen->endAppearance();
    EXPECT_TRUE(waitFor([&] { return screen->hintsController().hintVisible(); }));
}

// Escape closes the hint for good, as its Close button does, wherever the keyboard is in the
// window: on the pane, and beside it (the sidebar and the status header, where it starts).
TEST_F(DarkWebMainScreenTest, EscapeClosesTheHint) {
    auto& settings = settingsScope.settings();
    settings.setDarkWebBreachesHintsShown(false);
    presenter.hints = true;
    // The main window: a sidebar and a status header beside the pane (which goes before it).
    QWidget window;
    DarkWebMainViewController::Dependencies deps;
    deps.settings = &settings;
    DarkWebMainViewController screen(deps);
    screen.setPresenter(&presenter);
    screen.setRepresentedObject(makeModel());
    auto* layout = new QHBoxLayout(&window);  // owned by the window
    auto* sidebar = new QListWidget(&window);  // owned by the window
    sidebar->addItems({QStringLiteral("Safe Logins"), QStringLiteral("Exposed Data Scan")});
    sidebar->setCurrentRow(1);
    auto* column = new QVBoxLayout;  // owned by the layout
    auto* header = new QPushButton(QStringLiteral("Privacy status"), &window);  // owned by the window
    header->setFocusPolicy(Qt::StrongFocus);
    column->addWidget(header);
    column->addWidget(screen.view(), 1);
    layout->addWidget(sidebar);
    layout->addLayout(column, 1);
    window.resize(980, 640);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    screen.beginAppearance(true);
    screen.endAppearance();
    const std::pair<const char*, QWidget*> places[] = {
        {"the pane's Add E-mail", screen.addEmailButton()}, {"the sidebar", sidebar}, {"the status header", header}};
    for (const auto& [where, focus] : places) {
        SCOPED_TRACE(where);
        settings.setDarkWebBreachesHintsShown(false);
        screen.showHint();
        ASSERT_TRUE(waitFor([&] { return screen.hintsController().hintVisible(); }));
        focus->setFocus(Qt::OtherFocusReason);
        ASSERT_EQ(QApplication::focusWidget(), focus);
        QTest::keyClick(focus, Qt::Key_Escape);
        EXPECT_FALSE(screen.hintsController().hintVisible());
        EXPECT_TRUE(settings.darkWebBreachesHintsShown());
        EXPECT_EQ(sidebar->currentRow(), 1);
    }
}

// While the hint shows, Enter on Rescan All rescans and the keyboard stays there: it does not
// move on to the hint's Close while the button is off, and the next Enter rescans again.
TEST_F(DarkWebMainScreenTest, EnterOnRescanAllKeepsTheKeyboardThereWhileTheHintShows) {
    settingsScope.settings().setDarkWebBreachesHintsShown(false);
    presenter.hints = true;
    auto model = makeModel();
    ASSERT_FALSE(scan(*model, QString::fromLatin1(kClean)).error);
    auto screen = shownScreen(model);
    QWidget* window = screen->view()->window();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    ASSERT_TRUE(waitFor([&] { return screen->hintsController().hintVisible(); }));
    screen->rescanAllButton()->setFocus(Qt::TabFocusReason);
    for (int rescan = 1; rescan <= 2; ++rescan) {
        SCOPED_TRACE(rescan);
        ASSERT_EQ(QApplication::focusWidget(), screen->rescanAllButton());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        EXPECT_EQ(events.names().count("eds_rescan_all_button_click"), rescan);
        ASSERT_TRUE(waitFor([&] { return !screen->isProcessing(); }, std::chrono::seconds(120)));
        EXPECT_TRUE(screen->hintsController().hintVisible());
    }
}

// The hint lies inside the screen's window, also when the window is narrow; Tab goes from the
// button it points at to its Close and its action, and Escape there closes it for good and gives
// the keyboard back to the button.
TEST_F(DarkWebMainScreenTest, TheHintFitsTheWindowAndIsReachedAndClosedWithTheKeyboard) {
    auto& settings = settingsScope.settings();
    settings.setDarkWebBreachesHintsShown(false);
    presenter.hints = true;
    auto screen = shownScreen(makeModel());
    QWidget* window = screen->view()->window();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    ASSERT_TRUE(waitFor([&] { return screen->hintsController().hintVisible(); }));
    const auto shownHint = [&]() -> app::CWPopoverView* {
        for (auto* top : QApplication::topLevelWidgets()) {
            for (auto* hint : top->findChildren<app::CWPopoverView*>()) {
                if (hint->isVisible()) return hint;
            }
        }
        return nullptr;
    };
    const auto globalRect = [](const QWidget* widget) { return QRect(widget->mapToGlobal(QPoint(0, 0)), widget->size()); };
    for (const int width : {760, 520}) {
        SCOPED_TRACE(width);
        window->resize(width, 560);
        QCoreApplication::processEvents();
        app::CWPopoverView* hint = shownHint();
        ASSERT_TRUE(hint);
        EXPECT_TRUE(globalRect(window).contains(globalRect(hint)))
            << hint->mapToGlobal(QPoint(0, 0)).x() << "," << hint->mapToGlobal(QPoint(0, 0)).y() << " " << hint->width() << "x"
            << hint->height();
    }

    screen->addEmailButton()->setFocus(Qt::TabFocusReason);
    QStringList reached;
    for (int step = 0; step < 2; ++step) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        auto* button = qobject_cast<QAbstractButton*>(QApplication::focusWidget());
        reached << (button && shownHint() && shownHint()->isAncestorOf(button) ? button->accessibleName() : QStringLiteral("elsewhere"));
    }
    EXPECT_EQ(reached, (QStringList{"Close", "Add E-mail"}));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    EXPECT_FALSE(screen->hintsController().hintVisible());
    EXPECT_TRUE(settings.darkWebBreachesHintsShown());
    EXPECT_FALSE(screen->isAddEmailViewOpen()) << "Escape is not the hint's action";
    EXPECT_EQ(QApplication::focusWidget(), screen->addEmailButton());
}

// The first-use hint of a newcomer (no address yet, or only their own clean one) hides none of the
// pane's controls and texts, at the main window's default and minimum size.
TEST_F(DarkWebMainScreenTest, TheFirstHintHidesNoControlAndNoTextOfThePane) {
    settingsScope.settings().setDarkWebBreachesHintsShown(false);
    presenter.hints = true;
    auto model = makeModel();
    DarkWebMainViewController::Dependencies deps;
    deps.settings = &settingsScope.settings();
    DarkWebMainViewController screen(deps);
    screen.setPresenter(&presenter);
    screen.setRepresentedObject(model);
    // What the hint hides of the window: the shown widgets that take the keyboard or hold a text.
    const auto hidden = [](const QWidget* hint) {
        QStringList names;
        const QWidget* window = hint->window();
        const QRect over(hint->mapTo(window, QPoint(0, 0)), hint->size());
        for (const QWidget* widget : window->findChildren<QWidget*>()) {
            if (widget == hint || hint->isAncestorOf(widget) || !widget->isVisible()) continue;
            const auto* label = qobject_cast<const QLabel*>(widget);
            if (!(widget->focusPolicy() & Qt::TabFocus) && !(label && !label->text().isEmpty())) continue;
            if (QRect(widget->mapTo(window, QPoint(0, 0)), widget->size()).intersects(over)) {
                names << (label ? label->text() : widget->accessibleName().isEmpty() ? widget->objectName() : widget->accessibleName());
            }
        }
        return names;
    };
    for (const bool ownAddress : {false, true}) {
        SCOPED_TRACE(ownAddress ? "the user's own clean address" : "no address");
        if (ownAddress) {
            bool scanned = false;
            model->scan(QString::fromLatin1(kClean), false, true, [&](auto error, auto) { scanned = !error; });
            ASSERT_TRUE(waitFor([&] { return scanned; }, std::chrono::seconds(120)));
        }
        for (const QSize& pane : paneSizes()) {
            SCOPED_TRACE(pane.width());
            const auto room = shownWithHint(screen, pane);
            ASSERT_TRUE(screen.hintsController().hintVisible());
            const auto* hint = screen.view()->window()->findChild<app::CWPopoverView*>();
            ASSERT_TRUE(hint && hint->isVisible());
            EXPECT_TRUE(hint->window()->rect().contains(QRect(hint->mapTo(hint->window(), QPoint(0, 0)), hint->size())));
            EXPECT_EQ(hidden(hint).join(u'|').toStdString(), "");
            screen.beginAppearance(false);
            screen.endAppearance();
        }
    }
}

// The hint of a user whose own address is in breaches shows every line of its text, at the main
// window's default and minimum size.
TEST_F(DarkWebMainScreenTest, TheBreachesHintShowsEveryLineOfItsText) {
    settingsScope.settings().setDarkWebBreachesHintsShown(false);
    presenter.hints = true;
    auto model = makeModel();
    std::optional<QString> error = QStringLiteral("pending");
    model->scan(QString::fromLatin1(kLeaky), false, true, [&](auto failure, auto) { error = failure; });
    ASSERT_TRUE(waitFor([&] { return !error || *error != "pending"; }, std::chrono::seconds(120)));
    ASSERT_FALSE(error);
    DarkWebMainViewController::Dependencies deps;
    deps.settings = &settingsScope.settings();
    DarkWebMainViewController screen(deps);
    screen.setPresenter(&presenter);
    screen.setRepresentedObject(model);
    for (const QSize& pane : paneSizes()) {
        SCOPED_TRACE(pane.width());
        const auto room = shownWithHint(screen, pane);
        ASSERT_TRUE(screen.hintsController().hintVisible());
        const QLabel* text = nullptr;
        for (const auto* hint : screen.view()->window()->findChildren<app::CWPopoverView*>()) {
            for (const auto* label : hint->findChildren<QLabel*>()) {
                if (hint->isVisible() && label->text().contains(QLatin1String("data breaches"))) text = label;
            }
        }
        ASSERT_TRUE(text);
        EXPECT_GE(text->height(), text->heightForWidth(text->width())) << text->text().toStdString();
        EXPECT_TRUE(text->parentWidget()->rect().contains(text->geometry()));
        screen.beginAppearance(false);
        screen.endAppearance();
    }
}

// The hint of a user whose own address is in breaches, on the real main screen in a window of the
// main window's default and minimum size, hides none of the window's controls and texts: not the
// pane's, and not the sidebar's rows beside it.
TEST_F(DarkWebMainScreenTest, TheBreachesHintHidesNothingOfTheWindowBesideTheSidebar) {
    settingsScope.settings().setDarkWebBreachesHintsShown(false);
    settingsScope.settings().setDarkWebDetailsHintShown(true);
    auto model = makeModel();
    std::optional<QString> error = QStringLiteral("pending");
    model->scan(QString::fromLatin1(kLeaky), false, true, [&](auto failure, auto) { error = failure; });
    ASSERT_TRUE(waitFor([&] { return !error || *error != "pending"; }, std::chrono::seconds(120)));
    ASSERT_FALSE(error);
    for (const QSize& size : {app::kMainWindowDefaultSize, app::kMainWindowMinimumSize}) {
        SCOPED_TRACE(size.width());
        DarkWebMainViewController::Dependencies deps;
        deps.settings = &settingsScope.settings();
        auto* screen = new DarkWebMainViewController(deps);  // owned by the tab
        app::CWMainViewController::Environment environment;
        // The main screen lets the pane show hints while it is presented, as the program's does.
        environment.panes.darkWeb = app::ui::makePaneMaker<DarkWebTabViewController>(
            [&] {
                auto* tab = new DarkWebTabViewController(screen, new BreachInformationDetailsViewController);
                tab->setViewModel(model);
                return tab;
            },
            {}, [](DarkWebTabViewController& tab, bool presented) { tab.setAllowsHints(presented); });
        app::CWMainViewController main(std::move(environment));
        main.view()->resize(size);
        main.view()->show();
        main.setPresented(true);
        main.beginAppearance(true);
        main.endAppearance();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(main.view()));
        ASSERT_TRUE(main.featurePane(QStringLiteral("DarkWeb")));
        ASSERT_TRUE(waitFor([&] { return screen->hintsController().hintVisible(); }));
        QCoreApplication::processEvents();
        const QWidget* window = main.view();
        const app::CWPopoverView* hint = nullptr;
        for (const auto* shown : window->findChildren<app::CWPopoverView*>()) {
            if (shown->isVisible()) hint = shown;
        }
        ASSERT_TRUE(hint);
        const QRect over(hint->mapTo(window, QPoint(0, 0)), hint->size());
        EXPECT_TRUE(window->rect().contains(over));
        QStringList hidden;
        for (const QWidget* widget : window->findChildren<QWidget*>()) {
            if (widget == hint || hint->isAncestorOf(widget) || !widget->isVisible()) continue;
            const auto* label = qobject_cast<const QLabel*>(widget);
            const auto* control = qobject_cast<const QAbstractButton*>(widget);
            if (!control && !(widget->focusPolicy() & Qt::TabFocus) && !(label && !label->text().isEmpty())) continue;
            if (QRect(widget->mapTo(window, QPoint(0, 0)), widget->size()).intersects(over)) {
                hidden << (label ? label->text() : control && !control->text().isEmpty() ? control->text() : widget->accessibleName());
            }
        }
        EXPECT_EQ(hidden.join(u'|').toStdString(), "");
        main.beginAppearance(false);
        main.endAppearance();
    }
}

TEST_F(DarkWebMainScreenTest, ANewModelDuringAScanStartsThePanelOverWithItsButtonsOnAndNoError) {
    auto model = makeModel();
    auto screen = shownScreen(model);
    QSignalSpy errors(screen.get(), &DarkWebMainViewController::errorShown);
    typeAndScan(*screen, QString::fromLatin1(kLeaky));
    ASSERT_EQ(screen->loadingState(), "Loading");

    // Sign-out and the next user's sign-in replace the model while its scan is under way.
    screen->setRepresentedObject(nullptr);
    model.reset();
    screen->setRepresentedObject(makeModel());
    EXPECT_EQ(screen->loadingState(), "AddEmail");
    EXPECT_FALSE(screen->isProcessing());
    EXPECT_TRUE(screen->addEmailButton()->isEnabled());
    EXPECT_TRUE(screen->rescanAllButton()->isEnabled());
    EXPECT_TRUE(screen->addEmailTextField()->text().isEmpty());
    // The released model's cancelled scan reaches the screen later and is not shown.
    QCoreApplication::processEvents();
    EXPECT_EQ(errors.count(), 0);
}

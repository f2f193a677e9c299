// The dark-web accounts list and its painted rows, the tab container, the hints and the removal
// sheet, over a view model on the Engine's manager and the stand-in scanner.
#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QTimer>
#include <QLocale>
#include <QListView>
#include <QScrollBar>
#include <QPersistentModelIndex>
#include <QSignalSpy>
#include <QTest>

#include "app/dark_web/dark_web_account_row.h"
#include "app/dark_web/dark_web_accounts_view_controller.h"
#include "app/dark_web/dark_web_hints.h"
#include "app/dark_web/dark_web_main_view_controller.h"
#include "app/dark_web/dark_web_tab_view_controller.h"
#include "app/ui/controls/button.h"
#include "app/ui/controls/fonts.h"
#include "app/ui/controls/tab_view_controller.h"
#include "app/ui/list_pane.h"
#include "tests/app/dark_web/dark_web_fixture.h"
#include "tests/app/support/clipped_text.h"

using namespace app::dark_web;
using namespace dark_web_testing;
using testing_support::waitFor;
using AccountAction = DarkWebAccountRow::Action;

namespace {

class DarkWebScreensTest : public DarkWebFixture {
protected:
    // A list over the model, shown in a window of its own.
    std::unique_ptr<DarkWebAccountsViewController> shownList(std::shared_ptr<app::dark_web::DarkWebViewModel> model, bool onlyCompromised = false) {
        auto list = std::make_unique<DarkWebAccountsViewController>();
        list->setOnlyCompromised(onlyCompromised);
        list->setViewModel(std::move(model));
        list->view()->resize(640, 400);
        list->view()->show();
        list->beginAppearance(true);
        list->endAppearance();
        return list;
    }

    // The row of the address as the list shows it now (rows are values: ask again after a change).
    static const DarkWebAccountRow* rowFor(const DarkWebAccountsViewController& list, const char* email) {
        return list.row(QString::fromLatin1(email));
    }
    // What the row says to assistive technology.
    static QString spokenRow(const DarkWebAccountsViewController& list, const char* email) {
        auto* model = list.pane()->listView()->model();
        for (int i = 0; i < model->rowCount(); ++i) {
            if (model->index(i, 0).data(app::ui::ListRole::id) == QLatin1String(email)) return model->index(i, 0).data(Qt::AccessibleTextRole).toString();
        }
        return {};
    }
    static void click(const DarkWebAccountsViewController& list, int row, AccountAction action) {
        QTest::mouseClick(list.pane()->listView()->viewport(), Qt::LeftButton, {}, list.actionRect(row, action).center());
    }
};

// A screen of the tab that records what the tab tells it.
class RecordingScreen : public app::ui::ViewController, public DarkWebPresentationItem, public DarkWebMainScreen, public DarkWebDetailsScreen {
public:
    DarkWebPresenter* presenter() const override { return presenter_; }
    void setPresenter(DarkWebPresenter* presenter) override { presenter_ = presenter; }
    void setRepresentedObject(std::shared_ptr<app::dark_web::DarkWebViewModel> model) override {
        representedObject = std::move(model);
        ++representedObjectAssignments;
    }
    void presenterAllowsHintsChanged() override { ++hintChanges; }
    void selectCompromisedAccounts() override { ++compromisedSelections; }
    void setAccount(const DarkWebAccount& account) override { shownAccount = account.email(); }

    DarkWebPresenter* presenter_ = nullptr;
    std::shared_ptr<app::dark_web::DarkWebViewModel> representedObject;
    int representedObjectAssignments = 0;
    int compromisedSelections = 0;
    int hintChanges = 0;
    QString shownAccount;
};

}  // namespace

TEST(DarkWebRowTexts, BreachCountIsSingularForOneOnly) {
    const std::pair<std::size_t, const char*> cases[] = {{0, "This email was found in 0 data breaches"},
                                                         {1, "This email was found in 1 data breach"},
                                                         {2, "This email was found in 2 data breaches"}};
    for (const auto& [count, text] : cases) EXPECT_EQ(DarkWebAccountRow::breachCountText(count), QLatin1String(text));
}

// The scan line fits the room the row has for it, whole: the long date, else the short one, and
// only when even that does not fit, cut with an ellipsis at its end (never in the middle of a digit).
TEST(DarkWebRowTexts, ScanDateFitsItsWidthInALongOrShortFormOrEndsInAnEllipsis) {
    const QDateTime date(QDate(2025, 12, 10), QTime(12, 0));
    const QFontMetrics metrics(app::corvaneFontOfSize(12));
    const QString longLine = DarkWebAccountRow::scanDatePrefix() + QLocale().toString(date.date(), QLocale::LongFormat);
    const QString shortLine = DarkWebAccountRow::scanDatePrefix() + QLocale().toString(date.date(), QLocale::ShortFormat);
    ASSERT_LT(metrics.horizontalAdvance(shortLine), metrics.horizontalAdvance(longLine));
    struct Case {
        int width;
        QString line;  // empty: elided
    };
    const Case cases[] = {{1000, longLine},
                          {metrics.horizontalAdvance(longLine), longLine},
                          {metrics.horizontalAdvance(longLine) - 1, shortLine},
                          {metrics.horizontalAdvance(shortLine), shortLine},
                          {metrics.horizontalAdvance(shortLine) - 1, {}},
                          {40, {}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.width);
        const QString line = DarkWebAccountRow::scanDateText(date, metrics, c.width);
        EXPECT_LE(metrics.horizontalAdvance(line), c.width);
        if (c.line.isEmpty()) EXPECT_TRUE(line.endsWith(QChar(0x2026))) << line.toStdString();
        else EXPECT_EQ(line, c.line);
    }
    EXPECT_EQ(DarkWebAccountRow::scanDateText(QDateTime(), metrics, 1000), "");
}

// An address that does not fit its line is cut once, in its name, while the name cut to its
// first and last characters leaves room for the whole domain; only then is the domain cut too, at
// its beginning. No dot or hyphen stands beside the ellipsis, where it would read as more dots.
TEST(DarkWebRowTexts, AnAddressIsCutInItsNameBeforeItsDomainIsCut) {
    const QFontMetrics metrics(DarkWebAccountRow::addressLineFont());
    const auto width = [&](const QString& text) { return metrics.horizontalAdvance(text); };
    const QString ellipsis(QChar(0x2026));
    struct Case {
        const char* what;
        QString address;
        int width;
        int cuts;           // ellipses in what is shown
        QString domain;     // what the shown text ends with
    };
    const QString hana = QStringLiteral("hana.review10@example.com");
    const QString ada = QStringLiteral("ada.lovelace@outlook.com");
    const QString longDomain = QStringLiteral("grace.brewster.hopper@mail.a-very-long-department-name.example-university.edu");
    const Case cases[] = {
        {"fits", hana, width(hana), 0, QStringLiteral("@example.com")},
        {"one pixel short", hana, width(hana) - 1, 1, QStringLiteral("@example.com")},
        {"the room that cut it twice", hana, width(QStringLiteral("hana") + ellipsis + QStringLiteral("ew10@") + ellipsis + QStringLiteral("ple.com")), 1,
         QStringLiteral("@example.com")},
        {"the name down to its ends", hana, width(QStringLiteral("h") + ellipsis + QStringLiteral("0@example.com")), 1, QStringLiteral("@example.com")},
        {"a dot at the cut", ada, width(QStringLiteral("ada.") + ellipsis + QStringLiteral("lace@outlook.com")), 1, QStringLiteral("@outlook.com")},
        {"a domain wider than the line", longDomain, width(QStringLiteral("example-university.edu")) + 100, 2, QStringLiteral(".edu")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString shown = DarkWebAccountRow::elidedAddress(c.address, metrics, c.width);
        SCOPED_TRACE(shown.toStdString());
        EXPECT_LE(width(shown), c.width);
        EXPECT_EQ(shown.count(ellipsis), c.cuts);
        EXPECT_TRUE(shown.endsWith(c.domain));
        if (c.cuts == 1) {
            EXPECT_LT(shown.indexOf(ellipsis), shown.indexOf(QLatin1Char('@'))) << "the domain is cut";
        }
        for (const QChar joiner : {u'.', u'-'}) {
            EXPECT_FALSE(shown.contains(QString(joiner) + ellipsis) || shown.contains(ellipsis + QString(joiner)));
        }
    }
}

TEST_F(DarkWebScreensTest, RowFollowsTheScanOfItsOwnAddressThroughItsThreeStates) {
    auto model = makeModel();
    ASSERT_FALSE(scan(*model, QString::fromLatin1(kBreached)).error);
    auto list = shownList(model);
    const auto row = [&] { return rowFor(*list, kBreached); };
    const auto state = [&] { return row() ? row()->stateName() : QString(); };
    ASSERT_TRUE(row());
    EXPECT_EQ(state(), "DefaultState");
    EXPECT_EQ(row()->bottomText(), "This email was found in 2 data breaches");
    EXPECT_TRUE(row()->tall) << "the breach box shows";
    EXPECT_FALSE(row()->handled);
    EXPECT_TRUE(row()->isEnabled(AccountAction::details));
    QSignalSpy finished(list.get(), &DarkWebAccountsViewController::didFinishScanAccount);

    // Another object for the same address is not the row's account: nothing changes.
    auto stranger = engine::ExposedEmail::make(kBreached, false, kUser, false);
    emit model->accountChanged(DarkWebAccount(stranger), {DarkWebAccountAttribute::Kind::scanState});
    QCoreApplication::processEvents();
    EXPECT_EQ(state(), "DefaultState");

    auto email = manager->getExposedEmail(kBreached);
    email->setScanState(engine::ExposedEmail::ScanState::scanning);
    ASSERT_TRUE(waitFor([&] { return state() == "LoadingState"; }));
    EXPECT_FALSE(row()->isEnabled(AccountAction::details));
    EXPECT_FALSE(row()->isEnabled(AccountAction::more));
    EXPECT_FALSE(row()->isEnabled(AccountAction::rescan));

    // A failed scan puts the earlier state back with the old scan date: the row just goes idle.
    email->setScanState(engine::ExposedEmail::ScanState::scanFinished);
    ASSERT_TRUE(waitFor([&] { return state() == "DefaultState"; }));
    EXPECT_TRUE(row()->isEnabled(AccountAction::details));
    QCoreApplication::processEvents();
    EXPECT_EQ(state(), "DefaultState");
    EXPECT_EQ(finished.count(), 0);

    // A successful one renews the date first, then finishes: the message shows, then goes.
    email->setScanState(engine::ExposedEmail::ScanState::scanning);
    ASSERT_TRUE(waitFor([&] { return state() == "LoadingState"; }));
    email->setScanDate(engine::timestampNow());
    email->setScanState(engine::ExposedEmail::ScanState::scanFinished);
    ASSERT_TRUE(waitFor([&] { return state() == "LoadFinishedState"; }));
    EXPECT_TRUE(spokenRow(*list, kBreached).contains("Not found in the new data breaches!")) << spokenRow(*list, kBreached).toStdString();
    EXPECT_TRUE(row()->isEnabled(AccountAction::details));
    ASSERT_EQ(finished.count(), 1);
    EXPECT_TRUE(waitFor([&] { return state() == "DefaultState"; }, std::chrono::seconds(60)));

    // Every breach handled: the row takes the handled look.
    for (auto& breach : DarkWebAccount(email).breaches()) breach.setComplete(true);
    model->setSortType(DarkWebAccountSortType::byEmail);
    ASSERT_TRUE(row());
    EXPECT_TRUE(row()->handled);
}

TEST_F(DarkWebScreensTest, DeleteIsOfferedForEveryAddressButTheAccountsOwn) {
    auto model = makeModel();
    std::optional<QString> mainError = QStringLiteral("pending");
    model->scan(QString::fromLatin1(kLeaky), false, true, [&](auto error, auto) { mainError = error; });
    ASSERT_TRUE(waitFor([&] { return !mainError || *mainError != "pending"; }, std::chrono::seconds(120)));
    ASSERT_FALSE(mainError);
    ASSERT_FALSE(scan(*model, QString::fromLatin1(kClean)).error);
    auto list = shownList(model);
    const std::pair<const char*, bool> cases[] = {{kLeaky, false}, {kClean, true}};
    for (const auto& [email, enabled] : cases) {
        auto* row = rowFor(*list, email);
        ASSERT_TRUE(row) << email;
        EXPECT_EQ(row->deletable, enabled) << email;
        list->askToRemove(QString::fromLatin1(email));
        EXPECT_EQ(list->presentedSheet() != nullptr, enabled) << email;
        if (auto* sheet = list->presentedSheet()) sheet->dismiss();
        ASSERT_TRUE(waitFor([&] { return !list->presentedSheet(); }));
    }
}

TEST_F(DarkWebScreensTest, RemovalSheetConfirmsWithEnterAndCancelsWithEscape) {
    auto model = makeModel();
    ASSERT_FALSE(scan(*model, QString::fromLatin1(kClean)).error);
    auto list = shownList(model);
    QStringList deletion;
    QObject::connect(list.get(), &DarkWebAccountsViewController::scheduleAccountDeletion,
                     [&](const DarkWebAccount& account) { deletion << account.email(); });
    ASSERT_TRUE(rowFor(*list, kClean));
    events.clear();

    list->askToRemove(QString::fromLatin1(kClean));
    auto* sheet = list->presentedSheet();
    ASSERT_TRUE(sheet);
    EXPECT_EQ(events.names(), (QStringList{"eds_delete_email_button_click", "eds_delete_email_confirmation_popup_show"}));
    QTest::keyClick(sheet->view(), Qt::Key_Escape);
    ASSERT_TRUE(waitFor([&] { return !list->presentedSheet(); }));
    EXPECT_TRUE(deletion.isEmpty());

    // The list's Delete key asks for the current row.
    auto* listView = list->pane()->listView();
    listView->setCurrentIndex(listView->model()->index(0, 0));
    QTest::keyClick(listView, Qt::Key_Delete);
    sheet = list->presentedSheet();
    ASSERT_TRUE(sheet);
    QTest::keyClick(sheet->view(), Qt::Key_Return);
    ASSERT_TRUE(waitFor([&] { return deletion.count() == 1; }));
    EXPECT_FALSE(list->presentedSheet()) << "the sheet is gone before the request goes out";
    EXPECT_EQ(deletion, QStringList{kClean});
    EXPECT_EQ(events.names().last(), "eds_delete_email_confirmation_popup_yes_button_click");
}

// A long address shows whole where the keyboard meets it: in the question that removes it,
// broken inside the sheet rather than run past its edge, and over its row where the keyboard is
// on the row (the row itself cuts it in the middle), at the width of a small window.
TEST_F(DarkWebScreensTest, TheRemovalQuestionAndTheKeyboardsRowShowALongAddressWhole) {
    const QString address = QStringLiteral("a.very.long.name.for.a.mailbox.that.goes.on.two@subdomain.example-mail.org");
    auto model = makeModel();
    for (const QString& email : {QString::fromLatin1(kClean), address}) ASSERT_FALSE(scan(*model, email).error);
    auto list = shownList(model);
    list->view()->resize(560, 400);
    auto* listView = list->pane()->listView();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(listView));
    // The text as a label lays it out in its width: it fits when no line is wider and all lines
    // are as high as the label.
    const auto fitsWhole = [](const QLabel* label, const QString& whole) {
        QString text = label->text();
        text.remove(QChar(0x200B));
        const QRect room = label->contentsRect().adjusted(label->margin(), label->margin(), -label->margin(), -label->margin());
        const QRect needed = label->fontMetrics().boundingRect(room.x(), room.y(), room.width(), 1 << 20, Qt::TextWordWrap, label->text());
        return text.contains(whole) && label->isVisible() && needed.width() <= room.width() && needed.height() <= room.height();
    };

    list->askToRemove(address);
    auto* sheet = list->presentedSheet();
    ASSERT_TRUE(sheet);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet->view()));
    QLabel* message = nullptr;
    for (QLabel* label : sheet->view()->findChildren<QLabel*>()) {
        if (QString(label->text()).remove(QChar(0x200B)).contains(address)) message = label;
    }
    ASSERT_NE(message, nullptr);
    EXPECT_TRUE(fitsWhole(message, address)) << message->text().toStdString();
    EXPECT_TRUE(sheet->view()->rect().contains(message->geometry()));
    sheet->dismiss();
    ASSERT_TRUE(waitFor([&] { return !list->presentedSheet(); }));

    listView->window()->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(listView->window()));
    listView->setFocus(Qt::TabFocusReason);
    auto* whole = listView->viewport()->findChild<QLabel*>(QStringLiteral("wholeAddress"));
    ASSERT_NE(whole, nullptr);
    int longRow = -1;
    for (int row = 0; row < listView->model()->rowCount(); ++row) {
        if (listView->model()->index(row, 0).data(app::ui::ListRole::id) == address) longRow = row;
    }
    ASSERT_GE(longRow, 0);
    const QModelIndex other = listView->model()->index(longRow == 0 ? 1 : 0, 0);
    listView->setCurrentIndex(other);
    EXPECT_TRUE(waitFor([&] { return !whole->isVisible(); })) << "a row that shows its address whole";
    // Down or Up onto the long address, as a keyboard user goes.
    QTest::keyClick(listView, longRow == 0 ? Qt::Key_Up : Qt::Key_Down);
    ASSERT_EQ(listView->currentIndex().row(), longRow);
    const QRect rowBox = listView->visualRect(listView->currentIndex());
    ASSERT_NE(rowFor(*list, "a.very.long.name.for.a.mailbox.that.goes.on.two@subdomain.example-mail.org")->shownAddress(
                  QRect(rowBox.topLeft(), QSize(rowBox.width(), DarkWebAccountRow::shortHeight))),
              address)
        << "the row cuts the address at this width";
    EXPECT_TRUE(waitFor([&] { return fitsWhole(whole, address); })) << whole->text().toStdString();
    EXPECT_TRUE(listView->viewport()->rect().contains(whole->geometry()));
    EXPECT_TRUE(whole->geometry().intersects(rowBox)) << "over its row";
    // With the keyboard on one of the row's buttons the box goes: it would hide the button and
    // the mark of where the keyboard is.
    QTest::keyClick(listView, Qt::Key_Right);
    ASSERT_TRUE(list->focusedAction().has_value());
    EXPECT_TRUE(waitFor([&] { return !whole->isVisible(); })) << "covers the row's buttons";
    QTest::keyClick(listView, Qt::Key_Left);
    ASSERT_FALSE(list->focusedAction().has_value());
    EXPECT_TRUE(waitFor([&] { return fitsWhole(whole, address); })) << "back on the row itself";
    // Each line and button of the row is under the box whole or not at all, at any width: one
    // half under it would read cut in half.
    const auto cutParts = [&] {
        const QRect row = listView->visualRect(listView->currentIndex());
        const QRect box(row.topLeft(), QSize(row.width(), DarkWebAccountRow::shortHeight));
        const std::pair<const char*, QRect> parts[] = {
            {"scan line", DarkWebAccountRow::scanDateLine(box)},
            {"Rescan", DarkWebAccountRow::actionRect(box, DarkWebAccountRow::Action::rescan)},
            {"Details", DarkWebAccountRow::actionRect(box, DarkWebAccountRow::Action::details)},
            {"More", DarkWebAccountRow::actionRect(box, DarkWebAccountRow::Action::more)},
        };
        QStringList cut;
        for (const auto& [part, rect] : parts) {
            if (whole->geometry().intersects(rect) && !whole->geometry().contains(rect)) cut << QString::fromLatin1(part);
        }
        return cut;
    };
    for (const int width : {560, 820}) {
        list->view()->resize(width, 400);
        ASSERT_TRUE(waitFor([&] { return listView->visualRect(listView->currentIndex()).width() > width - 40; })) << width;
        // Off the row and back, as the keyboard goes.
        QTest::keyClick(listView, longRow == 0 ? Qt::Key_Down : Qt::Key_Up);
        QTest::keyClick(listView, longRow == 0 ? Qt::Key_Up : Qt::Key_Down);
        ASSERT_TRUE(waitFor([&] { return fitsWhole(whole, address); })) << width;
        EXPECT_TRUE(cutParts().isEmpty()) << width << ": " << cutParts().join(QStringLiteral(", ")).toStdString();
    }
    // Gone with the keyboard.
    list->pane()->setFocus(Qt::TabFocusReason);
    listView->clearFocus();
    EXPECT_TRUE(waitFor([&] { return !whole->isVisible(); }));
}

TEST_F(DarkWebScreensTest, ListShowsItsAddressesAtTheirHeightsAndKeepsEachAddresssRowThroughChanges) {
    auto model = makeModel();
    ASSERT_FALSE(scan(*model, QString::fromLatin1(kClean)).error);
    ASSERT_FALSE(scan(*model, QString::fromLatin1(kBreached)).error);

    DarkWebAccountsViewController empty;
    EXPECT_EQ(empty.numberOfRows(), 0) << "no model, no rows";

    auto all = shownList(model);
    auto compromised = shownList(model, /*onlyCompromised=*/true);
    ASSERT_EQ(all->numberOfRows(), 2);
    EXPECT_EQ(all->heightOfRow(0), 66) << "clean address";
    EXPECT_EQ(all->heightOfRow(1), 98) << "address with breaches";
    ASSERT_EQ(compromised->numberOfRows(), 1);
    EXPECT_EQ(compromised->heightOfRow(0), 98);
    ASSERT_EQ(all->rows().size(), 2u);
    EXPECT_EQ(all->pane()->listView()->visualRect(all->pane()->listView()->model()->index(1, 0)).height(), 98 + 8)
        << "the row's height and the gap under it";

    struct Step {
        const char* what;
        std::function<void()> change;
        const char* breachText;  // the row's text after the change
    };
    auto email = manager->getExposedEmail(kBreached);
    engine::Breach extra;
    extra.documentId = "made-up-2";
    const Step steps[] = {
        {"scan state", [&] { email->setScanState(engine::ExposedEmail::ScanState::scanning); }, "This email was found in 2 data breaches"},
        {"scan date", [&] { email->setScanDate(engine::timestampNow()); }, "This email was found in 2 data breaches"},
        {"confirmation", [&] { email->setConfirmed(true); }, "This email was found in 2 data breaches"},
        {"breach count", [&] { email->setEmailBreaches(std::vector<engine::Breach>{extra}); }, "This email was found in 1 data breach"},
        {"sort order", [&] { model->setSortType(DarkWebAccountSortType::byEmail); }, "This email was found in 1 data breach"},
        {"direction", [&] { model->setAscending(false); }, "This email was found in 1 data breach"},
    };
    // Rows are moved and changed in place, never made anew: indexes into the list stay on their address.
    auto* listModel = all->pane()->listView()->model();
    const auto indexOf = [&](const char* address) {
        for (int i = 0; i < listModel->rowCount(); ++i) {
            if (listModel->index(i, 0).data(app::ui::ListRole::id) == QLatin1String(address)) return QPersistentModelIndex(listModel->index(i, 0));
        }
        return QPersistentModelIndex();
    };
    const QPersistentModelIndex breachedRow = indexOf(kBreached);
    const QPersistentModelIndex cleanRow = indexOf(kClean);
    for (const Step& step : steps) {
        step.change();
        QCoreApplication::processEvents();
        EXPECT_TRUE(breachedRow.isValid() && breachedRow.data(app::ui::ListRole::id) == QLatin1String(kBreached)) << step.what;
        EXPECT_TRUE(cleanRow.isValid() && cleanRow.data(app::ui::ListRole::id) == QLatin1String(kClean)) << step.what;
        ASSERT_TRUE(rowFor(*all, kBreached)) << step.what;
        EXPECT_EQ(rowFor(*all, kBreached)->bottomText(), QLatin1String(step.breachText)) << step.what;
        QStringList shown;
        for (const auto& row : all->rows()) shown << row.id;
        EXPECT_EQ(shown, emails(all->workingAccounts())) << step.what;
    }
    EXPECT_EQ(emails(all->workingAccounts()), (QStringList{kClean, kBreached})) << "descending by address";

    // A new model replaces the old one: the old one's changes no longer reach the list.
    auto other = makeModel(QStringLiteral("nobody@example.com"));
    all->setViewModel(other);
    EXPECT_EQ(all->numberOfRows(), 0);
    EXPECT_TRUE(all->rows().empty());
    model->setAscending(true);
    EXPECT_EQ(all->numberOfRows(), 0);
    EXPECT_TRUE(all->rows().empty());
}

TEST_F(DarkWebScreensTest, AnOpenRemovalQuestionOutlivesAnotherAddresssChangeAndALateRowNeverCallsAFailedScanASuccess) {
    auto model = makeModel();
    ASSERT_FALSE(scan(*model, QString::fromLatin1(kClean)).error);
    ASSERT_FALSE(scan(*model, QString::fromLatin1(kBreached)).error);
    auto list = shownList(model);
    QStringList deletion;
    QObject::connect(list.get(), &DarkWebAccountsViewController::scheduleAccountDeletion,
                     [&](const DarkWebAccount& account) { deletion << account.email(); });
    list->askToRemove(QString::fromLatin1(kClean));
    QPointer<app::ui::ViewController> question = list->presentedSheet();
    ASSERT_TRUE(question);

    // The other address's scan ends with another number of breaches.
    auto email = manager->getExposedEmail(kBreached);
    engine::Breach extra;
    extra.documentId = "made-up-3";
    email->setEmailBreaches(std::vector<engine::Breach>{extra});
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_TRUE(question);
    EXPECT_EQ(list->presentedSheet(), question);
    EXPECT_TRUE(question->sheetWindow() && question->sheetWindow()->isVisible());
    EXPECT_EQ(rowFor(*list, kBreached)->bottomText(), "This email was found in 1 data breach");
    // Confirmed now, it still asks to remove the address it was about.
    QTest::keyClick(question->view(), Qt::Key_Return);
    ASSERT_TRUE(waitFor([&] { return deletion.count() == 1; }));
    EXPECT_EQ(deletion, QStringList{kClean});

    // A row made while its address is scanned shows that scan; when it fails (the earlier state
    // and date come back), the row goes idle without a word of success.
    email->setScanState(engine::ExposedEmail::ScanState::scanning);
    auto late = shownList(model);
    ASSERT_TRUE(rowFor(*late, kBreached));
    EXPECT_EQ(rowFor(*late, kBreached)->stateName(), "LoadingState");
    QSignalSpy finished(late.get(), &DarkWebAccountsViewController::didFinishScanAccount);
    email->setScanState(engine::ExposedEmail::ScanState::scanFinished);
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(rowFor(*late, kBreached)->stateName(), "DefaultState");
    EXPECT_EQ(finished.count(), 0);
}

TEST_F(DarkWebScreensTest, RowButtonsWorkWithThePointerAndTheKeyboard) {
    auto model = makeModel();
    ASSERT_FALSE(scan(*model, QString::fromLatin1(kBreached)).error);
    auto list = shownList(model);
    QStringList rescans;
    QObject::connect(list.get(), &DarkWebAccountsViewController::scheduleAccountRescan,
                     [&](const DarkWebAccount& account) { rescans << account.email(); });
    QSignalSpy details(list.get(), &DarkWebAccountsViewController::wantsToShowDetails);
    ASSERT_TRUE(rowFor(*list, kBreached));
    auto* listView = list->pane()->listView();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(listView));
    events.clear();

    click(*list, 0, AccountAction::rescan);
    EXPECT_EQ(rescans, QStringList{kBreached});
    click(*list, 0, AccountAction::details);
    EXPECT_EQ(details.count(), 1);
    EXPECT_EQ(events.names(), (QStringList{"eds_rescan_email_button_click", "eds_add_show_details_button_click"}));

    // Enter on the row opens its details without the button's event; Right walks its buttons,
    // Left back to the row, and Space or Enter presses the one that has the keyboard.
    listView->setFocus();
    listView->setCurrentIndex(listView->model()->index(0, 0));
    QTest::keyClick(listView, Qt::Key_Return);
    EXPECT_EQ(details.count(), 2);
    EXPECT_EQ(events.names().size(), 2);
    struct Walk {
        std::vector<Qt::Key> keys;
        std::optional<AccountAction> focused;
    };
    const Walk walks[] = {{{Qt::Key_Right}, AccountAction::rescan},
                          {{Qt::Key_Right, Qt::Key_Right}, AccountAction::details},
                          {{Qt::Key_Right, Qt::Key_Right, Qt::Key_Right, Qt::Key_Right}, AccountAction::more},
                          {{Qt::Key_Right, Qt::Key_Left}, std::nullopt}};
    for (const Walk& walk : walks) {
        for (int i = 0; i < 4; ++i) QTest::keyClick(listView, Qt::Key_Left);
        for (const Qt::Key key : walk.keys) QTest::keyClick(listView, key);
        EXPECT_EQ(list->focusedAction(), walk.focused) << walk.keys.size();
    }
    for (int i = 0; i < 4; ++i) QTest::keyClick(listView, Qt::Key_Left);
    QTest::keyClick(listView, Qt::Key_Right);
    QTest::keyClick(listView, Qt::Key_Space);
    EXPECT_EQ(rescans, (QStringList{kBreached, kBreached}));
    QTest::keyClick(listView, Qt::Key_Right);
    QTest::keyClick(listView, Qt::Key_Return);
    EXPECT_EQ(details.count(), 3);
    EXPECT_EQ(events.names().last(), "eds_add_show_details_button_click");

    // The row tells assistive technology its address, its breaches and its buttons.
    const QModelIndex index = listView->model()->index(0, 0);
    EXPECT_EQ(index.data(Qt::AccessibleTextRole).toString(), "breached@example.com, This email was found in 2 data breaches");
    EXPECT_EQ(index.data(Qt::AccessibleDescriptionRole).toString(), "Rescan, Show details, More actions");

    // An address no longer listed asks for nothing.
    list->trigger(QStringLiteral("gone@example.com"), AccountAction::details);
    EXPECT_EQ(details.count(), 3);
}

// The row's More actions menu opens from the keyboard under the row's button and leaves the
// window its events while it shows; Escape closes it, asking nothing, with the keyboard back on the
// list, and its Delete asks about the row's address.
TEST_F(DarkWebScreensTest, TheRowsMenuOpensFromTheKeyboardWithoutHoldingTheWindowAndItsDeleteAsksAboutTheRow) {
    auto model = makeModel();
    ASSERT_FALSE(scan(*model, QString::fromLatin1(kClean)).error);
    auto list = shownList(model);
    auto* listView = list->pane()->listView();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(listView));
    QApplication::setActiveWindow(listView->window());
    listView->setFocus();
    listView->setCurrentIndex(listView->model()->index(0, 0));
    for (int i = 0; i < 4 && list->focusedAction() != AccountAction::more; ++i) QTest::keyClick(listView, Qt::Key_Right);
    ASSERT_EQ(list->focusedAction(), AccountAction::more);
    // Under the button, ending where the button ends (the button ends the row).
    const QPoint underButton = listView->viewport()->mapToGlobal(list->actionRect(0, AccountAction::more).bottomRight());
    const auto openMenu = [&]() -> QMenu* {
        // A menu that ran a loop of its own would hold the key press until it closed: it is closed
        // from inside that loop, so that the test goes on and finds no open menu.
        bool inKeyPress = true;
        QTimer::singleShot(0, listView, [&inKeyPress] {
            if (QWidget* popup = QApplication::activePopupWidget(); popup && inKeyPress) popup->close();
        });
        QTest::keyClick(listView, Qt::Key_Space);
        inKeyPress = false;
        return qobject_cast<QMenu*>(QApplication::activePopupWidget());
    };

    QPointer<QMenu> menu = openMenu();
    ASSERT_TRUE(menu) << "the menu is open once the key press returned";
    EXPECT_TRUE(menu->isVisible());
    EXPECT_EQ(menu->geometry().topRight(), underButton);
    ASSERT_EQ(menu->actions().size(), 1);
    EXPECT_EQ(menu->actions().at(0)->text(), "Delete");
    QTest::keyClick(menu, Qt::Key_Escape);
    EXPECT_TRUE(waitFor([&] { return !menu; })) << "a closed menu goes";
    EXPECT_FALSE(QApplication::activePopupWidget());
    EXPECT_FALSE(list->presentedSheet());
    // (The offscreen platform gives no window the activation back: where the window keeps the
    // keyboard is where it goes when it is active again.)
    EXPECT_EQ(listView->window()->focusWidget(), listView);

    menu = openMenu();
    ASSERT_TRUE(menu);
    QTest::keyClick(menu, Qt::Key_Down);
    QTest::keyClick(menu, Qt::Key_Return);
    ASSERT_TRUE(waitFor([&] { return list->presentedSheet() != nullptr; }));
    QStringList asked;
    for (QLabel* label : list->presentedSheet()->view()->findChildren<QLabel*>()) asked << QString(label->text()).remove(QChar(0x200B));
    EXPECT_TRUE(asked.join(QLatin1Char(' ')).contains(QLatin1String(kClean))) << asked.join(QLatin1Char('|')).toStdString();
}

// While an address is being scanned its Details button is off, and Enter or a double click on its
// row opens nothing either; once the scan ends they open the details again.
TEST_F(DarkWebScreensTest, ARowBeingScannedOpensNoDetails) {
    auto model = makeModel();
    ASSERT_FALSE(scan(*model, QString::fromLatin1(kBreached)).error);
    auto list = shownList(model);
    QSignalSpy details(list.get(), &DarkWebAccountsViewController::wantsToShowDetails);
    auto* listView = list->pane()->listView();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(listView));
    const auto openWithKeyAndPointer = [&] {
        listView->setFocus();
        listView->setCurrentIndex(listView->model()->index(0, 0));
        QTest::keyClick(listView, Qt::Key_Return);
        const QPoint onRow = listView->visualRect(listView->model()->index(0, 0)).topLeft() + QPoint(60, 12);
        QTest::mouseDClick(listView->viewport(), Qt::LeftButton, {}, onRow);
    };

    auto email = manager->getExposedEmail(kBreached);
    email->setScanState(engine::ExposedEmail::ScanState::scanning);
    ASSERT_TRUE(waitFor([&] { return rowFor(*list, kBreached) && rowFor(*list, kBreached)->busy; }));
    ASSERT_FALSE(rowFor(*list, kBreached)->isEnabled(AccountAction::details));
    openWithKeyAndPointer();
    EXPECT_EQ(details.count(), 0);

    email->setScanState(engine::ExposedEmail::ScanState::scanFinished);
    ASSERT_TRUE(waitFor([&] { return rowFor(*list, kBreached) && rowFor(*list, kBreached)->isEnabled(AccountAction::details); }));
    openWithKeyAndPointer();
    EXPECT_EQ(details.count(), 2);
}

// Once the list scrolls, its rows narrow to the room beside the scroll bar, so that nothing of
// them (the scan date, the buttons) is cut at the right; they widen again when it goes.
TEST_F(DarkWebScreensTest, RowsFitBesideTheScrollBar) {
    auto model = makeModel();
    for (const char* address : {kBreached, kLeaky, kClean}) ASSERT_FALSE(scan(*model, QString::fromLatin1(address)).error);
    auto list = shownList(model);
    auto* listView = list->pane()->listView();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(listView));
    const auto rowsFit = [&] {
        for (int row = 0; row < listView->model()->rowCount(); ++row) {
            if (listView->visualRect(listView->model()->index(row, 0)).width() != listView->viewport()->width()) return false;
        }
        return listView->model()->rowCount() == 3 && !listView->horizontalScrollBar()->isVisible();
    };
    EXPECT_TRUE(waitFor(rowsFit));
    for (const int height : {150, 400}) {
        SCOPED_TRACE(height);
        list->view()->resize(640, height);
        ASSERT_TRUE(waitFor([&] { return listView->verticalScrollBar()->isVisible() == (height == 150); }));
        EXPECT_TRUE(waitFor(rowsFit)) << listView->visualRect(listView->model()->index(0, 0)).width() << " in "
                                      << listView->viewport()->width();
    }
}

// The compromised list tells apart monitoring nothing and monitoring addresses none of which is
// compromised.
TEST_F(DarkWebScreensTest, TheEmptyCompromisedListSaysWhetherAnyAddressIsMonitored) {
    auto model = makeModel();
    auto compromised = shownList(model, true);
    auto all = shownList(model);
    const auto placeholder = [](const DarkWebAccountsViewController& list) {
        auto* label = list.pane()->findChild<QLabel*>(QStringLiteral("listPlaceholder"));
        return list.pane()->isShowingPlaceholder() && label ? label->text() : QString();
    };
    EXPECT_EQ(placeholder(*compromised), "No monitored e-mail addresses.");
    EXPECT_EQ(placeholder(*all), "No monitored e-mail addresses.");

    ASSERT_FALSE(scan(*model, QString::fromLatin1(kClean)).error);
    EXPECT_TRUE(waitFor([&] { return placeholder(*compromised) == "None of your monitored addresses is compromised."; }))
        << placeholder(*compromised).toStdString();
    EXPECT_EQ(placeholder(*all), "");

    // The main screen's Compromised tab shows that sentence whole in the pane, under the intro of
    // a newcomer's one address and without it, at the main window's default and minimum size.
    settingsScope.settings().setDarkWebBreachesHintsShown(true);
    DarkWebMainViewController::Dependencies deps;
    deps.settings = &settingsScope.settings();
    DarkWebMainViewController screen(deps);
    screen.setRepresentedObject(model);
    for (const char* second : {static_cast<const char*>(nullptr), "another.clean@example.com"}) {
        SCOPED_TRACE(second ? "two addresses" : "one address");
        if (second) {
            ASSERT_FALSE(scan(*model, QString::fromLatin1(second)).error);
        }
        for (const QSize& pane : paneSizes()) {
            SCOPED_TRACE(pane.width());
            const app_testing::PaneRoom room(screen.view(), pane);
            screen.compromisedButton()->click();
            QCoreApplication::processEvents();
            auto* label = screen.compromisedViewController()->pane()->findChild<QLabel*>(QStringLiteral("listPlaceholder"));
            ASSERT_TRUE(label);
            EXPECT_EQ(label->text(), "None of your monitored addresses is compromised.");
            EXPECT_EQ(unread(label).toStdString(), "");
        }
    }

    ASSERT_FALSE(scan(*model, QString::fromLatin1(kBreached)).error);
    EXPECT_TRUE(waitFor([&] { return placeholder(*compromised).isEmpty(); }));
}

// The list lies on the screen's background: the gap under each row and the room under the last
// one show the window colour, not the list's white base.
TEST_F(DarkWebScreensTest, TheGapsBetweenAndUnderTheRowsShowTheScreensBackground) {
    auto model = makeModel();
    ASSERT_FALSE(scan(*model, QString::fromLatin1(kBreached)).error);
    ASSERT_FALSE(scan(*model, QString::fromLatin1(kClean)).error);
    auto list = shownList(model);
    auto* listView = list->pane()->listView();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(listView));
    ASSERT_TRUE(waitFor([&] { return listView->model()->rowCount() == 2; }));
    const QColor background = listView->palette().color(QPalette::Window);
    ASSERT_NE(background, listView->palette().color(QPalette::Base)) << "the look tells the two apart";
    // No keyboard ring around a row, and no hover shadow under one.
    listView->clearFocus();
    QTest::mouseMove(listView->viewport(), QPoint(2, listView->viewport()->height() - 2));
    QCoreApplication::processEvents();
    const QImage image = listView->viewport()->grab().toImage();
    const qreal ratio = image.devicePixelRatio();
    const int x = listView->viewport()->width() / 2;
    std::vector<int> ys;
    for (int row = 0; row < 2; ++row) {
        const QRect item = listView->visualRect(listView->model()->index(row, 0));
        ys.push_back(item.bottom() - DarkWebAccountRowDelegate::rowGap / 2);  // in the gap under the row's box
    }
    ys.push_back(listView->visualRect(listView->model()->index(1, 0)).bottom() + 20);  // under the last row
    ASSERT_LT(ys.back(), listView->viewport()->height());
    for (const int y : ys) {
        SCOPED_TRACE(y);
        EXPECT_EQ(image.pixelColor(QPoint(int(x * ratio), int(y * ratio))).rgb(), background.rgb());
    }
}

TEST_F(DarkWebScreensTest, TabMovesBetweenItsScreensAndForwardsModelAndHints) {
    auto model = makeModel();
    ASSERT_FALSE(scan(*model, QString::fromLatin1(kBreached)).error);
    auto* mainScreen = new RecordingScreen;
    auto* detailsScreen = new RecordingScreen;
    DarkWebTabViewController tab(mainScreen, detailsScreen);
    tab.view()->resize(640, 480);
    tab.view()->show();
    tab.beginAppearance(true);
    tab.endAppearance();
    EXPECT_EQ(mainScreen->presenter(), &tab);
    EXPECT_EQ(detailsScreen->presenter(), &tab);
    EXPECT_EQ(tab.selectedIdentifier(), "DarkWebMainViewController");

    tab.setViewModel(model);
    EXPECT_EQ(mainScreen->representedObject, model);
    EXPECT_EQ(detailsScreen->representedObject, model);

    QSignalSpy hints(&tab, &DarkWebTabViewController::hintsVisibilityChanged);
    tab.setAllowsHints(false);
    tab.setAllowsHints(true);
    tab.setAllowsHints(true);
    EXPECT_EQ(hints.count(), 3) << "every assignment is announced, also of the same value";
    EXPECT_EQ(mainScreen->hintChanges, 3);
    EXPECT_EQ(detailsScreen->hintChanges, 3);
    EXPECT_TRUE(tab.allowsHints());

    tab.presentDarkWebDetailsView(QStringLiteral("Breached@example.com"));
    EXPECT_EQ(tab.selectedIdentifier(), "DarkWebMainViewController") << "not a listed address";
    tab.presentDarkWebDetailsView(QString::fromLatin1(kBreached));
    EXPECT_EQ(tab.selectedIdentifier(), "BreachInformationDetailsViewController");
    EXPECT_EQ(detailsScreen->shownAccount, kBreached);
    EXPECT_EQ(tab.transitionOptions(), app::TransitionOption::slideForward);

    tab.presentDarkWebCompromisedView();
    EXPECT_EQ(tab.selectedIdentifier(), "DarkWebMainViewController");
    EXPECT_EQ(mainScreen->compromisedSelections, 1);
    EXPECT_EQ(tab.transitionOptions(), app::TransitionOption::slideForward);

    tab.presentDarkWebDetailsView(QString::fromLatin1(kBreached));
    tab.beginAppearance(false);
    tab.endAppearance();
    EXPECT_EQ(tab.selectedIdentifier(), "DarkWebMainViewController") << "the feature reopens on the main screen";
    EXPECT_EQ(tab.transitionOptions(), app::TransitionOption::none);

    tab.setViewModel(nullptr);
    EXPECT_FALSE(mainScreen->representedObject);
    EXPECT_FALSE(detailsScreen->representedObject);
}

TEST(DarkWebTabWithoutScreens, MissingScreensMakeThePresentOperationsDoNothing) {
    DarkWebTabViewController tab(nullptr, nullptr);
    tab.view();
    tab.presentDarkWebCompromisedView();
    tab.presentDarkWebDetailsView(QStringLiteral("a@example.com"));
    tab.presentDarkWebMainView();
    EXPECT_EQ(tab.count(), 0);
}

TEST(DarkWebHints, EachHintIsDueUntilMarkedShown) {
    struct Case {
        bool breachesShown;
        bool detailsShown;
        bool popover;
    };
    const Case cases[] = {{false, false, true}, {true, false, true}, {false, true, true}, {true, true, false}};
    for (const Case& c : cases) {
        app_testing::ScopedSettings scope;
        scope.settings().setDarkWebBreachesHintsShown(c.breachesShown);
        scope.settings().setDarkWebDetailsHintShown(c.detailsShown);
        DarkWebHintsController hints(scope.settings());
        EXPECT_EQ(hints.hasPopover(), c.popover);
        EXPECT_EQ(hints.shouldShowBreachesHint(), !c.breachesShown);
        EXPECT_EQ(hints.shouldShowDetailsHint(), !c.detailsShown);
        EXPECT_FALSE(hints.hintVisible());
        if (!c.popover) {
            QWidget anchor;
            hints.showHint(nullptr, &anchor);
            hints.closeHint();
            EXPECT_FALSE(hints.hintVisible());
        }
    }
    app_testing::ScopedSettings scope;
    DarkWebHintsController hints(scope.settings());
    hints.setShouldShowBreachesHint(false);
    EXPECT_TRUE(scope.settings().darkWebBreachesHintsShown());
    EXPECT_EQ(scope.fileContents().value("DarkWebHintsBreachesHintShown"), QVariant(true)) << "written to disk at once";
    hints.setShouldShowDetailsHint(false);
    EXPECT_TRUE(scope.settings().darkWebDetailsHintShown());
}

TEST(DarkWebRemovalSheet, CancelCallsNothingAndConfirmComesAfterTheSheetIsGone) {
    app::ui::ViewController host;
    host.view()->resize(400, 300);
    host.view()->show();
    for (bool confirm : {false, true}) {
        auto* sheet = new RemovalConfirmationViewController(QStringLiteral("Remove?"), QStringLiteral("Really."));
        bool presentedAtConfirmation = true;
        int confirmations = 0;
        QObject::connect(sheet, &RemovalConfirmationViewController::confirmed, &host, [&] {
            presentedAtConfirmation = host.presentedSheet() != nullptr;
            ++confirmations;
        });
        ASSERT_TRUE(host.presentAsSheet(sheet));
        QTest::keyClick(sheet->view(), confirm ? Qt::Key_Return : Qt::Key_Escape);
        ASSERT_TRUE(waitFor([&] { return !host.presentedSheet(); }));
        EXPECT_EQ(confirmations, confirm ? 1 : 0);
        if (confirm) { EXPECT_FALSE(presentedAtConfirmation); }
    }
}

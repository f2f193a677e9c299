// The breach details screen, its rows and the ownership confirmation sheets, over a view
// model on the Engine's manager and the stand-in scanner (whose outbox carries the codes).
#include <QAbstractButton>
#include <QPointer>
#include <QApplication>
#include <QClipboard>
#include <QHelpEvent>
#include <QLabel>
#include <QScopeGuard>
#include <QListView>
#include <QRegion>
#include <QVBoxLayout>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTextDocument>
#include <QTextLayout>
#include <QToolTip>

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "app/dark_web/breach_details_view_controller.h"
#include "app/dark_web/dark_web_hints.h"
#include "app/dark_web/dark_web_main_view_controller.h"
#include "app/dark_web/dark_web_tab_view_controller.h"
#include "app/ui/controls/tab_view_controller.h"
#include "app/dark_web/dark_web_texts.h"
#include "app/services/failure_texts.h"
#include "app/dark_web/email_confirmation_view_controllers.h"
#include "app/ui/controls/button.h"
#include "app/ui/controls/popover.h"
#include "app/ui/controls/elided_label.h"
#include "app/ui/controls/fonts.h"
#include "app/ui/controls/palette.h"
#include "app/ui/controls/text_fields.h"
#include "app/shell/application_menu.h"
#include "app/shell/screen_main.h"
#include "app/shell/screen_main_window.h"
#include "app/ui/pane_maker.h"
#include "tests/app/dark_web/dark_web_fixture.h"
#include "tests/app/support/clipped_text.h"
#include "tests/app/support/contrast.h"
#include "tests/app/support/primary_selection.h"
#include "tests/support/short_timeout_transport.h"

using namespace app::dark_web;
using namespace dark_web_testing;
using testing_support::waitFor;
using BreachAction = DarkWebBreachRow::Action;

namespace {

const QString kMask = QString::fromUtf8("\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022");

class BackPresenter : public DarkWebPresenter {
public:
    bool allowsHints() const override { return false; }
    void presentDarkWebMainView() override { ++mainViews; }
    void presentDarkWebCompromisedView() override {}
    void presentDarkWebDetailsView(const DarkWebAccount&) override {}
    int mainViews = 0;
};

// One leak record, as a breach of a throw-away address.
DarkWebBreach madeBreach(std::optional<std::string> username, std::optional<bool> hasPassword, std::optional<std::string> password) {
    static std::vector<std::shared_ptr<engine::ExposedEmail>> keep;
    auto email = engine::ExposedEmail::make("made@example.com", false, "owner", false);
    engine::Breach leak;
    leak.documentId = "made";
    leak.username = std::move(username);
    leak.hasPassword = hasPassword;
    leak.password = std::move(password);
    email->setEmailBreaches(std::vector<engine::Breach>{leak});
    keep.push_back(email);
    return DarkWebBreach(email->allBreaches().front());
}

// The texts of root's shown one-line labels that do not fit their label and are cut without an
// ellipsis and a tool tip with the whole text.
QStringList silentlyCut(QWidget* root) {
    QApplication::processEvents();  // pending layouts
    QStringList cut;
    for (auto* label : root->findChildren<QLabel*>()) {
        if (!label->isVisibleTo(root) || label->wordWrap() || label->text().isEmpty() || Qt::mightBeRichText(label->text())) continue;
        if (auto* elided = qobject_cast<app::CWElidedLabel*>(label)) {
            if (elided->isElided() && (label->toolTip() != label->text() || !elided->shownText().endsWith(QChar(0x2026)))) cut << label->text();
        } else if (label->fontMetrics().horizontalAdvance(label->text()) > label->contentsRect().width()) {
            cut << label->text();
        }
    }
    return cut;
}

// A leak of a test address: the breached service and its domain, the leaked login (nullptr: none),
// whether a password leaked, and the password the service tells (nullptr: not told).
struct Leak {
    const char* service;
    const char* domain;
    const char* login;
    bool hasPassword;
    const char* password;
};

// Gives the address one breach per leak, each with its service's details, all breached at date
// (seconds since 1970).
void setLeaks(engine::ExposedEmail& email, const std::vector<Leak>& leaks, double date) {
    std::vector<engine::Breach> breaches(leaks.size());
    for (std::size_t i = 0; i < leaks.size(); ++i) {
        breaches[i].documentId = "leak-" + std::to_string(i);
        breaches[i].sourceId = 5001 + std::int64_t(i);
        if (leaks[i].login) breaches[i].username = leaks[i].login;
        breaches[i].hasPassword = leaks[i].hasPassword;
        if (leaks[i].password) breaches[i].password = leaks[i].password;
    }
    email.setEmailBreaches(breaches);
    for (std::size_t i = 0; i < breaches.size(); ++i) {
        engine::BreachDetails about;
        about.sourceId = breaches[i].sourceId;
        about.title = leaks[i].service;
        about.domain = leaks[i].domain;
        about.breachDate = engine::timestampSince1970(date);
        email.update(breaches[i], {about});
    }
}


QRect globalRect(const QWidget* widget, const QRect& rect) { return QRect(widget->mapToGlobal(rect.topLeft()), rect.size()); }

// The dark-web tab in the real main screen, beside its sidebar and under the application's menu
// bar, in a window of a main window's size: the room the main window gives it.
struct MainWindowRoom {
    MainWindowRoom(DarkWebTabViewController* tab, QSize size) {
        app::CWMainViewController::Environment environment;
        environment.panes.darkWeb = app::ui::makePaneMaker<DarkWebTabViewController>([tab] { return tab; });
        main = std::make_unique<app::CWMainViewController>(std::move(environment));
        auto* layout = new QVBoxLayout(&window);  // owned by the window
        layout->setContentsMargins(0, 0, 0, 0);
        app::installApplicationMenu(&window);
        layout->addWidget(main->view());
        main->setPresented(true);
        window.resize(size);
        window.show();
        main->beginAppearance(true);
        main->endAppearance();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
    }
    ~MainWindowRoom() {
        main->beginAppearance(false);
        main->endAppearance();
    }
    void resize(QSize size) {
        window.resize(size);
        EXPECT_TRUE(waitFor([&] { return window.size() == size; }));
        QCoreApplication::processEvents();
    }
    QWidget window;
    std::unique_ptr<app::CWMainViewController> main;  // goes first, with its view
};

// What hint hides in its window outside the lists: the shown labels with a text, the buttons, the
// widgets that take the keyboard and the menu bar it lies over (a list's rows may lie under it).
QStringList hiddenOutsideLists(const QWidget* hint) {
    QStringList hidden;
    const QWidget* window = hint->window();
    const QRect over = globalRect(hint, hint->rect());
    for (const QWidget* widget : window->findChildren<QWidget*>()) {
        if (!widget->isVisible() || widget == hint || hint->isAncestorOf(widget) || qobject_cast<const QAbstractItemView*>(widget)) continue;
        if (widget->parentWidget() && qobject_cast<const QAbstractItemView*>(widget->parentWidget())) continue;  // a list's viewport
        const auto* label = qobject_cast<const QLabel*>(widget);
        const auto* control = qobject_cast<const QAbstractButton*>(widget);
        const bool menuBar = widget->inherits("QMenuBar");
        if (!control && !menuBar && !(widget->focusPolicy() & Qt::TabFocus) && !(label && !label->text().isEmpty())) continue;
        if (globalRect(widget, widget->rect()).intersects(over)) {
            hidden << (label ? label->text() : control && !control->text().isEmpty() ? control->text()
                                                : menuBar ? QStringLiteral("the menu bar") : widget->accessibleName());
        }
    }
    return hidden;
}

}  // namespace

TEST(DarkWebDetailViews, LeakedDataIsMaskedUntilConfirmedAndRevealed) {
    struct Case {
        const char* what;
        bool confirmed;
        std::optional<std::string> username;
        std::optional<bool> hasPassword;
        std::optional<std::string> password;
        bool revealed;
        QString info;
        bool infoNotice;
        QString passwordText;
        bool eyeVisible;
        const char* page;
        std::vector<BreachAction> actions;
    };
    const Case cases[] = {
        {"unconfirmed, even revealed", false, "ada", true, "secret", true, kMask, false, kMask, false, DarkWebBreachRow::revealPage,
         {BreachAction::showLeakedData}},
        {"confirmed, masked", true, "ada", true, "secret", false, "ada", false, kMask, true, DarkWebBreachRow::changePasswordPage,
         {BreachAction::showPassword, BreachAction::markAsChanged}},
        {"confirmed, revealed", true, "ada", true, "secret", true, "ada", false, "secret", true, DarkWebBreachRow::changePasswordPage,
         {BreachAction::showPassword, BreachAction::markAsChanged, BreachAction::copyPassword}},
        {"confirmed, revealed, no password value", true, "ada", true, std::nullopt, true, "ada", false, "", true,
         DarkWebBreachRow::changePasswordPage, {BreachAction::showPassword, BreachAction::markAsChanged}},
        {"confirmed, empty user name, no password", true, "", false, std::nullopt, false, "No Data", true, "No Data", false,
         DarkWebBreachRow::changePasswordPage, {BreachAction::markAsChanged}},
        {"confirmed, nothing known", true, std::nullopt, std::nullopt, std::nullopt, true, "No Data", true, "No Data", false,
         DarkWebBreachRow::changePasswordPage, {BreachAction::markAsChanged}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto row = DarkWebBreachRow::make(QStringLiteral("made"), madeBreach(c.username, c.hasPassword, c.password), c.confirmed, c.revealed);
        EXPECT_EQ(row.login, c.info);
        EXPECT_EQ(row.loginNotice, c.infoNotice);
        EXPECT_EQ(row.pointSize(row.login), c.info == kMask ? 20 : 14);
        EXPECT_EQ(row.password, c.passwordText);
        EXPECT_EQ(row.passwordNotice, c.passwordText == "No Data");
        EXPECT_EQ(row.isEnabled(BreachAction::showPassword), c.eyeVisible);
        EXPECT_EQ(row.actionName(BreachAction::showPassword), c.revealed ? "Hide password" : "Show password");
        EXPECT_EQ(row.selectedPage(), c.page);
        // None of these made-up breaches has a domain: the row offers "noted" only.
        EXPECT_EQ(row.actions(), c.actions);
        EXPECT_EQ(row.markTitle(), "Mark as noted");
        EXPECT_EQ(row.changedText(), "Noted");
        // Assistive technology hears what is shown, and "hidden" for a mask.
        EXPECT_EQ(row.accessibleText().contains(QStringLiteral("Leaked Login: hidden")), c.info == kMask);
        EXPECT_EQ(row.accessibleText().contains(QStringLiteral("Leaked Password: hidden")), c.passwordText == kMask);
    }
}

TEST(DarkWebDetailViews, BreachedSitesOpenOnlyAsWebAddresses) {
    struct Case {
        const char* domain;
        std::optional<QString> url;
    };
    const Case cases[] = {
        {"pixelforge.example", QStringLiteral("https://pixelforge.example")},
        {"http://old.example/login", QStringLiteral("http://old.example/login")},
        {"https://secure.example", QStringLiteral("https://secure.example")},
        {"", std::nullopt},
        {"javascript:alert(1)", std::nullopt},
        {"PixelForge.Example", QStringLiteral("https://pixelforge.example")},
        // User info in front of another host, or anything else than a host name.
        {"pixelforge.example@phish.example", std::nullopt},
        {"https://pixelforge.example@phish.example/login", std::nullopt},
        {"pixelforge.example/login", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.domain);
        const auto url = BreachInformationDetailsViewController::siteURL(QString::fromLatin1(c.domain));
        EXPECT_EQ(url ? std::optional(url->toString()) : std::nullopt, c.url);
    }
}

TEST(DarkWebConfirmationSheets, CountdownAndTexts) {
    const QDateTime now = QDateTime::fromSecsSinceEpoch(1800000000, Qt::UTC);
    struct Case {
        qint64 seconds;
        const char* text;
    };
    for (const Case& c : {Case{245, "Code expires in 04:05"}, Case{3723, "Code expires in 01:02:03"}, Case{59, "Code expires in 00:59"},
                          Case{0, "Code expires in 00:00"}, Case{26 * 3600, "Code expires in 26:00:00"}}) {
        EXPECT_EQ(EmailConfirmationSendCodeViewController::countdownText(now, now.addSecs(c.seconds)), c.text);
    }
    EXPECT_EQ(EmailConfirmationSendCodeViewController::countdownText(now, std::nullopt), "");

    EXPECT_EQ(EmailConfirmationCodeRequestViewController(std::nullopt, [](auto&) {}).confirmationText(), "We need to make sure the email is yours");
    EXPECT_EQ(EmailConfirmationCodeRequestViewController(QStringLiteral("a@b.c"), [](auto&) {}).confirmationText(),
              "We need to make sure a@b.c is yours");
    EXPECT_EQ(EmailConfirmationSendCodeViewController(QString(), [](auto&) {}).explanationText(),
              "The verification code was sent to requested account email");

    // The countdown gives way to the resend button once the code has expired; a new date restarts it.
    QDateTime clock = now;
    EmailConfirmationSendCodeViewController entry(QStringLiteral("a@b.c"), [](auto&) {}, [&] { return clock; });
    entry.setVerificationCodeExpirationDate(now.addSecs(1));
    entry.view();
    EXPECT_TRUE(entry.isCountdownVisible());
    EXPECT_EQ(entry.countdownLabelText(), "Code expires in 00:01");
    clock = now.addSecs(1);
    entry.tick();
    EXPECT_TRUE(entry.isCountdownVisible()) << "0 s left is still shown";
    clock = now.addMSecs(1500);
    entry.tick();
    EXPECT_TRUE(entry.isResendVisible());
    EXPECT_FALSE(entry.isTimerRunning());
    entry.setVerificationCodeExpirationDate(clock.addSecs(300));
    EXPECT_TRUE(entry.isTimerRunning());
    entry.tick();
    EXPECT_EQ(entry.countdownLabelText(), "Code expires in 05:00");

    // Continue follows the trimmed code; the code is sent without the blanks.
    QSignalSpy verify(&entry, &EmailConfirmationSendCodeViewController::wantsToVerifyCode);
    entry.codeField()->setText(QStringLiteral("   \t"));
    EXPECT_FALSE(entry.continueButton()->isEnabled());
    entry.codeField()->setText(QStringLiteral("  123456 "));
    ASSERT_TRUE(entry.continueButton()->isEnabled());
    entry.continueClicked();
    ASSERT_EQ(verify.count(), 1);
    EXPECT_EQ(verify.first().at(1).toString(), "123456");
    // Until the check's answer, Continue works on it and checks nothing more.
    EXPECT_TRUE(entry.continueButton()->isBusy());
    entry.continueClicked();
    EXPECT_EQ(verify.count(), 1);
    entry.setChecking(false);
    entry.setVerificationError(QStringLiteral("Confirmation code invalid"));
    EXPECT_TRUE(entry.codeField()->isAccentuated());
    entry.setVerificationError(std::nullopt);
    EXPECT_FALSE(entry.codeField()->isAccentuated());
    // Correcting the code takes a refusal's message away at the first keystroke.
    entry.setVerificationError(QStringLiteral("Confirmation code invalid"));
    QTest::keyClick(entry.codeField(), Qt::Key_Backspace);
    EXPECT_FALSE(entry.verificationError());
    EXPECT_FALSE(entry.codeField()->isAccentuated());
}

// The ownership code, selected, stays off the X11 selection (where the platform has one).
TEST(DarkWebConfirmation, TheSelectedCodeStaysOffTheX11Selection) {
    if (!QGuiApplication::clipboard()->supportsSelection()) GTEST_SKIP() << "the platform has no X11 selection";
    EmailConfirmationSendCodeViewController entry(QStringLiteral("a@b.c"), [](auto&) {});
    entry.view()->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(entry.view()));
    entry.codeField()->setText(QStringLiteral("123456"));
    const std::optional<QString> selection = app_testing::selectionAfterSelectingAll(entry.codeField());
    ASSERT_TRUE(selection.has_value());
    ASSERT_EQ(entry.codeField()->selectedText(), QStringLiteral("123456"));
    EXPECT_NE(*selection, QStringLiteral("123456"));
}

// A long address on the sheets that name it wraps inside the sheet's text instead of running
// past its edge, and assistive technology reads it whole.
TEST(DarkWebConfirmationSheets, ALongAddressWrapsInsideTheText) {
    const QString address = QStringLiteral("grace.brewster.murray.hopper.and.the.first.compiler@example-university.edu");
    EmailConfirmationCodeRequestViewController request(address, [](auto&) {});
    EmailConfirmationSendCodeViewController entry(address, [](auto&) {});
    const std::pair<app::ui::ViewController*, QString> sheets[] = {{&request, request.confirmationText()},
                                                                   {&entry, entry.explanationText()}};
    for (const auto& [sheet, spoken] : sheets) {
        SCOPED_TRACE(spoken.toStdString());
        sheet->view()->adjustSize();
        sheet->view()->show();
        QLabel* text = nullptr;
        for (auto* label : sheet->view()->findChildren<QLabel*>()) {
            if (label->accessibleName() == spoken) text = label;
        }
        ASSERT_TRUE(text) << "the text with the address, read whole";
        // Laid out as the label lays it out, at its width: no line is wider than the label.
        const int width = text->contentsRect().width();
        QTextLayout layout(text->text(), text->font());
        QTextOption option;
        option.setWrapMode(QTextOption::WordWrap);
        layout.setTextOption(option);
        layout.beginLayout();
        double height = 0;
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(width);
            EXPECT_LE(line.naturalTextWidth(), width + 0.5) << text->text().mid(line.textStart(), line.textLength()).toStdString();
            height += line.height();
        }
        layout.endLayout();
        EXPECT_GE(text->height() + 1, int(height)) << "every line shows";
        sheet->view()->hide();
    }
}

// The code field draws the fields' box, whose border turns to the focus ring while the field has
// the keyboard: the ring's colour along its top edge with the keyboard, another colour without.
TEST(DarkWebConfirmationSheets, TheCodeFieldShowsWhenItHasTheKeyboard) {
    EmailConfirmationSendCodeViewController entry(QStringLiteral("a@b.c"), [](auto&) {});
    entry.view()->adjustSize();
    entry.view()->show();
    QWidget* window = entry.view()->window();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    app::CWTextField* field = entry.codeField();
    const auto topEdge = [&] { return field->grab().toImage().pixelColor(field->width() / 2, 1); };
    const auto distance = [](const QColor& a, const QColor& b) {
        return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue());
    };
    const QColor ring = field->focusBorderColor().resolved(field);
    EXPECT_GT(distance(ring, field->fillColor().resolved(field)), 30) << "a ring that stands out from the box";
    field->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(field->hasFocus());
    const QColor focused = topEdge();
    EXPECT_LE(distance(focused, ring), 30) << focused.name().toStdString() << " instead of " << ring.name().toStdString();
    entry.continueButton()->setEnabled(true);
    entry.continueButton()->setFocus(Qt::TabFocusReason);
    ASSERT_FALSE(field->hasFocus());
    EXPECT_GT(distance(topEdge(), focused), 30) << "the ring goes with the keyboard";
}

class DarkWebDetailsTest : public DarkWebFixture {
protected:
    // Shows details over model's breached address, as the tab presents them.
    static void showBreached(BreachInformationDetailsViewController& details, const std::shared_ptr<app::dark_web::DarkWebViewModel>& model,
                             DarkWebPresenter* presenter) {
        details.setPresenter(presenter);
        details.setRepresentedObject(model);
        details.setAccount(*model->account(QString::fromLatin1(kBreached)));
        details.view()->resize(820, 560);
        details.view()->show();
        details.beginAppearance(true);
        details.endAppearance();
    }

    // The details in their tab over model (its breached address scanned), with hints allowed and
    // the main screen's own hint already seen, so only the details' hint is due.
    struct HintedTab {
        BreachInformationDetailsViewController* details = nullptr;  // owned by the tab
        std::unique_ptr<DarkWebTabViewController> tab;
    };
    HintedTab hintedTab(const std::shared_ptr<app::dark_web::DarkWebViewModel>& model) {
        auto& settings = settingsScope.settings();
        settings.setDarkWebBreachesHintsShown(true);
        DarkWebMainViewController::Dependencies mainDeps;
        mainDeps.settings = &settings;
        BreachInformationDetailsViewController::Dependencies detailsDeps;
        detailsDeps.openUrl = [](const QUrl&) { return true; };
        detailsDeps.settings = &settings;
        HintedTab made;
        made.details = new BreachInformationDetailsViewController(detailsDeps);
        made.tab = std::make_unique<DarkWebTabViewController>(new DarkWebMainViewController(mainDeps), made.details);
        made.tab->setViewModel(model);
        made.tab->setAllowsHints(true);
        return made;
    }
};

// A shown password is written out whole under its row's columns (wrapped where the row is too
// narrow), at the details' usual size and at the main window's minimum, and the keyboard copies
// it: Ctrl+C on the row, or Right to its Copy button and Enter.
TEST_F(DarkWebDetailsTest, AShownPasswordIsReadableWholeAndCopiedFromTheKeyboard) {
    auto model = makeModel();
    const QString password = QStringLiteral("correct-horse-battery-staple-1906-and-some-more-words-to-wrap-it");
    auto email = engine::ExposedEmail::make("confirmed@example.com", false, "owner", true, false);
    engine::Breach leak;
    leak.documentId = "long";
    leak.username = "grace.brewster.murray.hopper@example-university.edu";
    leak.hasPassword = true;
    leak.password = password.toStdString();
    email->setEmailBreaches(std::vector<engine::Breach>{leak});
    for (const int width : {723, app::mainWindowMinimumPaneSize().width()}) {
        SCOPED_TRACE(width);
        BreachInformationDetailsViewController details;
        details.setRepresentedObject(model);
        details.setAccount(DarkWebAccount(email));
        details.view()->resize(width, 520);
        details.view()->show();
        details.beginAppearance(true);
        details.endAppearance();
        QApplication::setActiveWindow(details.view());
        ASSERT_EQ(details.rowCount(), 1);
        QListView* rows = details.rowsView();
        rows->setFocus();
        QTest::keyClick(rows, Qt::Key_Right);  // to Show
        QTest::keyClick(rows, Qt::Key_Return);
        ASSERT_TRUE(details.row(0)->passwordShown);
        QApplication::processEvents();

        // The whole password fits where the row writes it, inside the row the list lays out.
        const QRect item = rows->visualRect(rows->model()->index(0, 0));
        const QRect box(item.topLeft(), QSize(item.width(), details.row(0)->boxHeight(item.width(), details.controlWidth())));
        const QRect line = details.row(0)->passwordLineTextRect(box, details.controlWidth());
        ASSERT_FALSE(line.isEmpty());
        const QRect needed = QFontMetrics(app::corvaneFontOfSize(14)).boundingRect(line, Qt::TextWrapAnywhere, password);
        EXPECT_TRUE(line.contains(needed)) << needed.width() << "x" << needed.height();
        EXPECT_TRUE(item.contains(line));
        EXPECT_LE(item.right(), rows->viewport()->width());
        EXPECT_FALSE(rows->horizontalScrollBar()->isVisible());
        EXPECT_TRUE(item.contains(details.actionRect(0, BreachAction::copyPassword)));

        QApplication::clipboard()->clear();
        QTest::keyClick(rows, Qt::Key_C, Qt::ControlModifier);
        EXPECT_EQ(QApplication::clipboard()->text(), password);
        QApplication::clipboard()->clear();
        // Right from Show over the row's other buttons to the Copy on the line below.
        QTest::keyClick(rows, Qt::Key_Right);
        QTest::keyClick(rows, Qt::Key_Right);
        EXPECT_EQ(details.focusedAction(), BreachAction::copyPassword);
        QTest::keyClick(rows, Qt::Key_Return);
        EXPECT_EQ(QApplication::clipboard()->text(), password);
    }
}

// At the main window's minimum size the rows put their buttons on a line under the columns and
// the header keeps to the columns: no column title is cut, nor a row's service, date, login or
// password; every button lies whole inside its row, clear of the others, and the keyboard and the
// mouse still reach them.
TEST_F(DarkWebDetailsTest, AtTheMainWindowsMinimumSizeTheColumnsAreReadWholeAndTheButtonsReached) {
    auto model = makeModel();
    auto email = engine::ExposedEmail::make("narrow@example.com", false, "owner", true, false);
    setLeaks(*email, {{"Pixelforge", "pixelforge.example", "grace.hopper", true, "cobol59"},
                      {"Harbor Notes", "harbornotes.example", nullptr, false, nullptr}},
             1546300800.0);
    std::vector<QUrl> opened;
    BreachInformationDetailsViewController::Dependencies deps;
    deps.openUrl = [&](const QUrl& url) { opened.push_back(url); return true; };
    BreachInformationDetailsViewController details(deps);
    details.setRepresentedObject(model);
    details.setAccount(DarkWebAccount(email));
    const QSize pane = app::mainWindowMinimumPaneSize();
    EXPECT_LE(details.view()->minimumSizeHint().width(), pane.width());
    const app_testing::PaneRoom room(details.view(), pane);
    details.beginAppearance(true);
    details.endAppearance();
    ASSERT_EQ(details.rowCount(), 2);
    const int site = details.row(0)->title == "Pixelforge" ? 0 : 1;
    ASSERT_TRUE(details.row(site)->isEnabled(BreachAction::changePassword)) << "the widest buttons: Change Password and Mark as changed";
    details.setPasswordShown(site, true);
    QApplication::processEvents();

    EXPECT_EQ(app_testing::clippedTexts(details.view()), QStringList());
    QStringList titles;
    for (auto* label : details.view()->findChildren<app::CWElidedLabel*>()) {
        if (!label->isVisibleTo(details.view()) || label->text().isEmpty()) continue;
        titles << label->text();
        EXPECT_FALSE(label->isElided()) << label->text().toStdString();
    }
    EXPECT_EQ(titles, (QStringList{"Breached Service", "Leaked Login", "Leaked Password"}));
    QListView* rows = details.rowsView();
    EXPECT_FALSE(rows->horizontalScrollBar()->isVisible());
    for (int i = 0; i < details.rowCount(); ++i) {
        SCOPED_TRACE(i);
        const DarkWebBreachRow& row = *details.row(i);
        const QRect item = rows->visualRect(rows->model()->index(i, 0));
        const QRect box(item.topLeft(), QSize(item.width(), row.boxHeight(item.width(), details.controlWidth())));
        EXPECT_TRUE(item.contains(box));
        using Column = DarkWebBreachRow::Column;
        const auto shown = [&](Column column) { return row.shownTexts(box, details.controlWidth(), column).join(u'|').toStdString(); };
        EXPECT_EQ(shown(Column::service), (row.title + u'|' + row.date).toStdString());
        EXPECT_EQ(shown(Column::login), row.login.toStdString());
        EXPECT_EQ(shown(Column::password), row.password.toStdString());
        std::vector<QRect> buttons;
        for (const BreachAction action : row.actions()) {
            const QRect button = details.actionRect(i, action);
            EXPECT_TRUE(box.contains(button)) << row.actionTitle(action).toStdString();
            EXPECT_LE(button.right(), rows->viewport()->width());
            for (const QRect& other : buttons) EXPECT_FALSE(other.intersects(button)) << row.actionTitle(action).toStdString();
            buttons.push_back(button);
        }
    }
    EXPECT_EQ(details.row(site)->password, "cobol59");
    EXPECT_EQ(details.row(1 - site)->password, "No Data");

    // Right from the row over Show to Change Password, Enter opens the site; a click on
    // Mark as changed, on the line under the columns, marks the breach.
    QApplication::setActiveWindow(rows->window());
    rows->setFocus();
    rows->setCurrentIndex(rows->model()->index(site, 0));
    QTest::keyClick(rows, Qt::Key_Right);
    QTest::keyClick(rows, Qt::Key_Right);
    EXPECT_EQ(details.focusedAction(), BreachAction::changePassword);
    QTest::keyClick(rows, Qt::Key_Return);
    EXPECT_EQ(opened, std::vector<QUrl>{QUrl(QStringLiteral("https://pixelforge.example"))});
    QTest::mouseClick(rows->viewport(), Qt::LeftButton, {}, details.actionRect(site, BreachAction::markAsChanged).center());
    EXPECT_EQ(details.row(site)->page, DarkWebBreachRow::Page::passwordChanged);
}

// A code the service could not check is not called invalid: the entry says the failure in its
// plain sentence and does not mark the code.
TEST_F(DarkWebDetailsTest, ACodeThatCouldNotBeCheckedIsShownAsANetworkFailure) {
    auto model = makeModel();
    ASSERT_FALSE(scan(*model, QString::fromLatin1(kBreached)).error);
    BackPresenter presenter;
    BreachInformationDetailsViewController details(BreachInformationDetailsViewController::Dependencies{});
    showBreached(details, model, &presenter);

    QTest::mouseClick(details.rowsView()->viewport(), Qt::LeftButton, {}, details.actionRect(0, BreachAction::showLeakedData).center());
    auto* request = qobject_cast<EmailConfirmationCodeRequestViewController*>(details.currentSheet());
    ASSERT_TRUE(request);
    request->sendCodeClicked();
    ASSERT_TRUE(waitFor([&] { return qobject_cast<EmailConfirmationSendCodeViewController*>(details.currentSheet()); },
                        std::chrono::seconds(120)));
    auto* entry = qobject_cast<EmailConfirmationSendCodeViewController*>(details.currentSheet());
    const QJsonArray mail = standin.outbox(QString::fromLatin1(kBreached));
    ASSERT_FALSE(mail.isEmpty());

    standin.stop();
    QTest::keyClicks(entry->codeField(), mail.last().toObject()["code"].toString());
    QTest::keyClick(entry->codeField(), Qt::Key_Return);
    ASSERT_TRUE(waitFor([&] { return entry->verificationError().has_value(); }, std::chrono::seconds(120)));
    EXPECT_EQ(*entry->verificationError(), app::failures::sentence(app::failures::Failure::serviceUnreachable));
    EXPECT_FALSE(entry->codeField()->isAccentuated()) << "the code was not refused";
    EXPECT_FALSE(events.names().contains("eds_details_page_enter_code_popup_invalid_code_error"));
    EXPECT_EQ(details.currentSheet(), entry) << "the entry stays open for another try";
}

// A code that could not be sent because the scanner was not reached says so in the user's words.
TEST_F(DarkWebDetailsTest, ACodeThatCouldNotBeSentSaysWhy) {
    auto model = makeModel();
    ASSERT_FALSE(scan(*model, QString::fromLatin1(kBreached)).error);
    BreachInformationDetailsViewController details(BreachInformationDetailsViewController::Dependencies{});
    showBreached(details, model, nullptr);
    ASSERT_EQ(standin.stop(), 0);
    details.trigger(0, DarkWebBreachRow::Action::showLeakedData);
    auto* request = qobject_cast<EmailConfirmationCodeRequestViewController*>(details.currentSheet());
    ASSERT_TRUE(request);
    request->sendCodeClicked();
    ASSERT_TRUE(waitFor([&] { return qobject_cast<EmailConfirmationFailedViewController*>(details.currentSheet()); },
                        std::chrono::seconds(120)));
    // The sheet reads as one preamble, its title, and the plain sentence.
    auto* failed = qobject_cast<EmailConfirmationFailedViewController*>(details.currentSheet());
    QStringList shown;
    for (const QLabel* label : failed->view()->findChildren<QLabel*>()) {
        if (!label->text().isEmpty()) shown << label->text();
    }
    EXPECT_EQ(shown, (QStringList{"Something went wrong", app::failures::sentence(app::failures::Failure::serviceUnreachable)}));
}

// The ownership sheets over a service that is held (a hung service): the model's requests give up
// after a short time. The test ends against a service that answers.
class DarkWebHeldServiceTest : public DarkWebDetailsTest {
protected:
    void SetUp() override {
        DarkWebDetailsTest::SetUp();
        model = makeModel(QString::fromLatin1(kUser),
                          makeManager(true, std::make_shared<testing_support::ShortTimeoutTransport>(platform::HttpTransport::shared(), 4000)));
        ASSERT_FALSE(scan(*model, QString::fromLatin1(kBreached)).error);
        showBreached(details, model, nullptr);
    }
    void TearDown() override { standin.resume(); }

    int sent(const char* event) const { return int(events.names().count(QString::fromLatin1(event))); }
    EmailConfirmationCodeRequestViewController* request() const {
        return qobject_cast<EmailConfirmationCodeRequestViewController*>(details.currentSheet());
    }
    // Why the sheet's texts are not read whole, one line per text; empty when every one is.
    static QStringList unreadTexts(ui::ViewController& sheet) {
        QApplication::processEvents();  // pending layouts
        QStringList unreadable;
        for (const QLabel* label : sheet.view()->findChildren<QLabel*>()) {
            if (label->text().isEmpty() || !label->isVisibleTo(sheet.view())) continue;
            if (const QString why = unread(label); !why.isEmpty()) unreadable << label->text() + ": " + why;
        }
        return unreadable;
    }

    std::shared_ptr<app::dark_web::DarkWebViewModel> model;
    BreachInformationDetailsViewController details{BreachInformationDetailsViewController::Dependencies{}};
};

// Send Code shows that the code is being sent and sends one mail however often it is pressed,
// also from a sheet opened again after Cancel; when no answer comes, the failure sheet says the
// code may have been sent and leads to the code's entry, where the mailed code confirms the address.
TEST_F(DarkWebHeldServiceTest, ASendWithoutAnAnswerShowsItsWorkSendsOnceAndLeadsToTheCodesEntry) {
    standin.pause();
    details.trigger(0, BreachAction::showLeakedData);
    ASSERT_TRUE(request());
    QTest::mouseClick(request()->sendButton(), Qt::LeftButton);
    auto* sending = request();
    ASSERT_TRUE(sending) << "the sheet stays while the code is being sent";
    EXPECT_TRUE(sending->sendButton()->isBusy());
    ASSERT_TRUE(sending->sendButton()->busySpinner());
    EXPECT_TRUE(sending->sendButton()->busySpinner()->isVisible());
    QTest::mouseClick(sending->sendButton(), Qt::LeftButton);
    QTest::keyClick(sending->sendButton(), Qt::Key_Return);
    EXPECT_EQ(sent("eds_details_page_check_popup_send_code_button_click"), 1);

    // Cancel closes the sheet; a sheet opened again waits for the same code.
    QTest::keyClick(sending->view(), Qt::Key_Escape);
    ASSERT_TRUE(waitFor([&] { return details.currentSheet() == nullptr; }));
    details.trigger(0, BreachAction::showLeakedData);
    ASSERT_TRUE(request());
    EXPECT_TRUE(request()->sendButton()->isBusy());
    QTest::mouseClick(request()->sendButton(), Qt::LeftButton);
    EXPECT_EQ(sent("eds_details_page_check_popup_send_code_button_click"), 1);

    ASSERT_TRUE(waitFor([&] { return qobject_cast<EmailConfirmationFailedViewController*>(details.currentSheet()); },
                        std::chrono::seconds(120)));
    auto* failed = qobject_cast<EmailConfirmationFailedViewController*>(details.currentSheet());
    EXPECT_EQ(failed->errorDescription(), app::failures::sentence(app::failures::Failure::noAnswer));
    EXPECT_TRUE(unreadTexts(*failed).isEmpty()) << unreadTexts(*failed).join(u'|').toStdString();
    QAbstractButton* enterCode = failed->primaryButton();
    ASSERT_TRUE(enterCode);
    ASSERT_TRUE(qobject_cast<app::CWButton*>(enterCode));
    EXPECT_EQ(qobject_cast<app::CWButton*>(enterCode)->title(), "Enter Code");
    EXPECT_TRUE(enterCode->isVisible());
    EXPECT_TRUE(failed->sheetWindow()->rect().contains(QRect(enterCode->mapTo(failed->sheetWindow(), QPoint(0, 0)), enterCode->size())));
    QTest::keyClick(enterCode, Qt::Key_Return);

    ASSERT_TRUE(waitFor([&] { return qobject_cast<EmailConfirmationSendCodeViewController*>(details.currentSheet()); }));
    auto* entry = qobject_cast<EmailConfirmationSendCodeViewController*>(details.currentSheet());
    EXPECT_EQ(entry->explanationText(), "If the code reached breached@example.com, enter it here. If it did not, ask for a new one.");
    EXPECT_TRUE(entry->resendButton()->isVisible()) << "no expiry to count down";
    EXPECT_TRUE(unreadTexts(*entry).isEmpty()) << unreadTexts(*entry).join(u'|').toStdString();

    // The held request reaches the service once it answers again: one mail, whose code confirms.
    standin.resume();
    QJsonArray mail;
    ASSERT_TRUE(waitFor([&] { return !(mail = standin.outbox(QString::fromLatin1(kBreached))).isEmpty(); }, std::chrono::seconds(60)));
    QTest::keyClicks(entry->codeField(), mail.last().toObject()["code"].toString());
    QTest::keyClick(entry->codeField(), Qt::Key_Return);
    ASSERT_TRUE(waitFor([&] { return qobject_cast<EmailConfirmationFinishedViewController*>(details.currentSheet()); },
                        std::chrono::seconds(120)));
    EXPECT_EQ(standin.outbox(QString::fromLatin1(kBreached)).size(), 1) << "one code mailed";
}

// Continue shows that the code is being checked and checks it once; a check without an answer
// says so on as many lines as its sentence takes, inside the sheet, and the code can be edited
// again. A check that then refuses the code is settled by whether the address was confirmed.
TEST_F(DarkWebHeldServiceTest, ACheckWithoutAnAnswerShowsItsWorkSaysSoWholeAndTheAddressSettlesTheNext) {
    details.trigger(0, BreachAction::showLeakedData);
    ASSERT_TRUE(request());
    request()->sendCodeClicked();
    ASSERT_TRUE(waitFor([&] { return qobject_cast<EmailConfirmationSendCodeViewController*>(details.currentSheet()); },
                        std::chrono::seconds(120)));
    auto* entry = qobject_cast<EmailConfirmationSendCodeViewController*>(details.currentSheet());
    const QJsonArray mail = standin.outbox(QString::fromLatin1(kBreached));
    ASSERT_FALSE(mail.isEmpty());

    standin.pause();
    QTest::keyClicks(entry->codeField(), mail.last().toObject()["code"].toString());
    QTest::keyClick(entry->codeField(), Qt::Key_Return);
    EXPECT_TRUE(entry->continueButton()->isBusy());
    ASSERT_TRUE(entry->continueButton()->busySpinner());
    EXPECT_TRUE(entry->continueButton()->busySpinner()->isVisible());
    EXPECT_TRUE(entry->codeField()->isReadOnly());
    QTest::keyClick(entry->codeField(), Qt::Key_Return);
    QTest::mouseClick(entry->continueButton(), Qt::LeftButton);
    EXPECT_EQ(sent("eds_details_page_enter_code_popup_continue_button_click"), 1);

    ASSERT_TRUE(waitFor([&] { return entry->verificationError().has_value(); }, std::chrono::seconds(120)));
    EXPECT_EQ(*entry->verificationError(), app::failures::sentence(app::failures::Failure::noAnswer));
    EXPECT_FALSE(entry->continueButton()->isBusy());
    EXPECT_FALSE(entry->codeField()->isReadOnly());
    EXPECT_FALSE(entry->codeField()->isAccentuated()) << "the code was not refused";
    EXPECT_TRUE(unread(entry->errorLabel()).isEmpty()) << unread(entry->errorLabel()).toStdString();
    EXPECT_TRUE(unreadTexts(*entry).isEmpty()) << unreadTexts(*entry).join(u'|').toStdString();

    // The held check reaches the service once it answers again and uses the code: pressed again,
    // the code is refused as used, and the address, confirmed, is what the sheet goes by.
    standin.resume();
    QTest::keyClick(entry->codeField(), Qt::Key_Return);
    ASSERT_TRUE(waitFor([&] { return qobject_cast<EmailConfirmationFinishedViewController*>(details.currentSheet()); },
                        std::chrono::seconds(120)))
        << (entry && entry->verificationError() ? entry->verificationError()->toStdString() : std::string());
    EXPECT_EQ(sent("eds_details_page_enter_code_popup_invalid_code_error"), 0);
}

namespace {

// The checks of an ownership code (POST .../confirmations) end without an answer, as behind a
// connection that breaks: the first without being handed on, the second after the service
// answered it (the check went through). Every other request is handed on.
class CodeChecksWithoutAnswerTransport final : public platform::HttpTransport {
public:
    platform::HttpTask send(const platform::HttpRequest& request, platform::HttpCompletion completion,
                            platform::DispatchQueuePtr queue = nullptr) override {
        auto inner = platform::HttpTransport::shared();
        const bool codeCheck = request.method == "POST" && request.url.path().endsWith(QLatin1String("/confirmations"));
        if (!codeCheck) return inner->send(request, std::move(completion), std::move(queue));
        const int check = ++checks_;
        auto lost = [completion, queue] {
            deliver(completion, platform::HttpResult::fromError(platform::HttpError::Code::timedOut, QStringLiteral("no answer")), queue);
        };
        if (check == 1) {
            platform::DispatchQueue::global()->async([lost] {
                NetworkThreadScope scope;
                lost();
            });
            return {};
        }
        if (check == 2) return inner->send(request, [lost](platform::HttpResult) { lost(); });
        return inner->send(request, std::move(completion), std::move(queue));
    }
    void shutdown() override {}
    int checks() const { return checks_; }

private:
    std::atomic<int> checks_{0};
};

}  // namespace

// A check of the code whose answer was lost may have used the code: the address's state settles
// it at once. Not confirmed, the sheet says so without calling the code wrong; confirmed, the
// sheet finishes without another press.
TEST_F(DarkWebDetailsTest, ACheckWhoseAnswerWasLostIsSettledByTheAddress) {
    auto transport = std::make_shared<CodeChecksWithoutAnswerTransport>();
    auto model = makeModel(QString::fromLatin1(kUser), makeManager(true, transport));
    ASSERT_FALSE(scan(*model, QString::fromLatin1(kBreached)).error);
    BreachInformationDetailsViewController details(BreachInformationDetailsViewController::Dependencies{});
    showBreached(details, model, nullptr);
    details.trigger(0, BreachAction::showLeakedData);
    auto* request = qobject_cast<EmailConfirmationCodeRequestViewController*>(details.currentSheet());
    ASSERT_TRUE(request);
    request->sendCodeClicked();
    ASSERT_TRUE(waitFor([&] { return qobject_cast<EmailConfirmationSendCodeViewController*>(details.currentSheet()); },
                        std::chrono::seconds(120)));
    QPointer entry = qobject_cast<EmailConfirmationSendCodeViewController*>(details.currentSheet());
    const QJsonArray mail = standin.outbox(QString::fromLatin1(kBreached));
    ASSERT_FALSE(mail.isEmpty());

    // The first check never reached the service.
    QTest::keyClicks(entry->codeField(), mail.last().toObject()["code"].toString());
    QTest::keyClick(entry->codeField(), Qt::Key_Return);
    ASSERT_TRUE(waitFor([&] { return entry->verificationError().has_value(); }, std::chrono::seconds(120)));
    EXPECT_EQ(entry->verificationError()->toStdString(), texts::codeNotChecked().toStdString());
    EXPECT_FALSE(entry->codeField()->isAccentuated()) << "nothing said the code was wrong";
    EXPECT_FALSE(entry->continueButton()->isBusy());

    // The second went through, and its answer was lost.
    QTest::keyClick(entry->codeField(), Qt::Key_Return);
    ASSERT_TRUE(waitFor([&] { return qobject_cast<EmailConfirmationFinishedViewController*>(details.currentSheet()); },
                        std::chrono::seconds(120)))
        << (entry && entry->verificationError() ? entry->verificationError()->toStdString() : std::string());
    EXPECT_EQ(transport->checks(), 2) << "each press sends the code once";
    EXPECT_FALSE(events.names().contains("eds_details_page_enter_code_popup_invalid_code_error"));
}

TEST_F(DarkWebDetailsTest, OwnershipIsConfirmedWithTheMailedCodeAndThenTheLeakedDataShows) {
    auto model = makeModel();
    ASSERT_FALSE(scan(*model, QString::fromLatin1(kBreached)).error);
    BackPresenter presenter;
    std::vector<QUrl> opened;
    BreachInformationDetailsViewController::Dependencies deps;
    deps.openUrl = [&](const QUrl& url) { opened.push_back(url); return true; };
    BreachInformationDetailsViewController details(deps);
    showBreached(details, model, &presenter);

    EXPECT_EQ(details.emailText(), "\"breached@example.com\" was found in 2 data breaches:");
    EXPECT_EQ(details.changePasswordText(), "1 out of 2 breaches contain sensitive information");
    EXPECT_TRUE(details.isChangePasswordBoxVisible());
    ASSERT_EQ(details.rowCount(), 2);
    EXPECT_EQ(details.row(0)->login, kMask);
    EXPECT_EQ(details.row(0)->password, kMask);
    QListView* rows = details.rowsView();
    // Where each row's Show Leaked Data is, which the pointer may still be over after the confirmation.
    std::vector<QRect> showButtons;
    for (int row = 0; row < details.rowCount(); ++row) showButtons.push_back(details.actionRect(row, BreachAction::showLeakedData));

    std::vector<QString> notified;
    auto token = notifications.addObserver("EmailConfirmedNotification", [&](const platform::Notification& n) {
        notified.push_back(n.userInfo.value("email").toString());
    });

    // Reveal (the row's button, clicked) asks for a code; sending it opens the code entry with a running countdown.
    QTest::mouseClick(rows->viewport(), Qt::LeftButton, {}, details.actionRect(0, BreachAction::showLeakedData).center());
    auto* request = qobject_cast<EmailConfirmationCodeRequestViewController*>(details.currentSheet());
    ASSERT_TRUE(request);
    EXPECT_EQ(request->confirmationText(), "We need to make sure breached@example.com is yours");
    request->sendCodeClicked();
    ASSERT_TRUE(waitFor([&] { return qobject_cast<EmailConfirmationSendCodeViewController*>(details.currentSheet()); },
                        std::chrono::seconds(120)));
    auto* entry = qobject_cast<EmailConfirmationSendCodeViewController*>(details.currentSheet());
    EXPECT_TRUE(entry->isCountdownVisible());
    const QJsonArray mail = standin.outbox(QString::fromLatin1(kBreached));
    ASSERT_FALSE(mail.isEmpty());
    const QString code = mail.last().toObject()["code"].toString();
    ASSERT_FALSE(code.isEmpty());

    // A wrong code keeps the sheet open with its message.
    QTest::keyClicks(entry->codeField(), QStringLiteral("000000") == code ? QStringLiteral("111111") : QStringLiteral("000000"));
    QTest::keyClick(entry->codeField(), Qt::Key_Return);
    ASSERT_TRUE(waitFor([&] { return entry->verificationError().has_value(); }, std::chrono::seconds(120)));
    EXPECT_EQ(*entry->verificationError(), "Confirmation code invalid");
    EXPECT_TRUE(events.names().contains("eds_details_page_enter_code_popup_invalid_code_error"));

    // The mailed code finishes; OK returns to the main screen and announces the address.
    entry->codeField()->setText(code);
    QTest::keyClick(entry->codeField(), Qt::Key_Return);
    ASSERT_TRUE(waitFor([&] { return qobject_cast<EmailConfirmationFinishedViewController*>(details.currentSheet()); },
                        std::chrono::seconds(120)));
    qobject_cast<EmailConfirmationFinishedViewController*>(details.currentSheet())->okButtonClicked();
    EXPECT_EQ(presenter.mainViews, 1);
    EXPECT_EQ(notified, std::vector<QString>{kBreached});
    notifications.removeObserver(token);

    // After the rescan that follows, the leaked login and password show.
    ASSERT_FALSE(scan(*model, QString::fromLatin1(kBreached)).error);
    details.setAccount(*model->account(QString::fromLatin1(kBreached)));
    ASSERT_TRUE(model->account(QString::fromLatin1(kBreached))->isConfirmed());
    int withPassword = -1;
    for (int row = 0; row < details.rowCount(); ++row) {
        if (details.row(row)->isEnabled(BreachAction::showPassword)) withPassword = row;
    }
    ASSERT_GE(withPassword, 0);
    EXPECT_EQ(details.row(withPassword)->login, "breached");
    // Marking is one way: its button comes up clear of where Show Leaked Data was, in every row.
    ASSERT_EQ(details.rowCount(), int(showButtons.size()));
    for (int row = 0; row < details.rowCount(); ++row) {
        SCOPED_TRACE(details.row(row)->markTitle().toStdString());
        ASSERT_TRUE(details.row(row)->isEnabled(BreachAction::markAsChanged));
        const QRect mark = details.actionRect(row, BreachAction::markAsChanged);
        EXPECT_TRUE(rows->viewport()->rect().contains(mark));
        EXPECT_FALSE(mark.intersects(showButtons[std::size_t(row)]));
    }
    // The table is one Tab stop after Back: the arrows go to the row, then over its buttons.
    details.view()->activateWindow();
    details.backButton()->setFocus();
    QTest::keyClick(details.backButton(), Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), rows);
    for (int row = 0; row < withPassword; ++row) QTest::keyClick(rows, Qt::Key_Down);
    QTest::keyClick(rows, Qt::Key_Right);
    EXPECT_EQ(details.focusedAction(), BreachAction::showPassword);
    QTest::keyClick(rows, Qt::Key_Space);
    EXPECT_EQ(details.row(withPassword)->password, "sunflower22");
    EXPECT_EQ(details.row(withPassword)->actionName(BreachAction::showPassword), "Hide password");
    // In the pane of the main window at its first size nothing leaked is cut without a way to read
    // it all, and the login of the row with room to spare reads whole in it.
    details.view()->resize(723, 600);
    EXPECT_EQ(silentlyCut(details.view()), QStringList());
    EXPECT_EQ(details.row(1 - withPassword)->login, "breached@example.com");
    {
        const DarkWebBreachRow& row = *details.row(1 - withPassword);
        const QRect item = rows->visualRect(rows->model()->index(1 - withPassword, 0));
        const QRect box(item.topLeft(), QSize(item.width(), row.boxHeight(item.width(), details.controlWidth())));
        EXPECT_EQ(row.shownTexts(box, details.controlWidth(), DarkWebBreachRow::Column::login), QStringList{"breached@example.com"});
    }

    // Handling the breach with a password: open its site, mark it changed; the box goes once all are handled.
    EXPECT_EQ(details.row(withPassword)->selectedPage(), DarkWebBreachRow::changePasswordPage);
    ASSERT_TRUE(waitFor([&] { return details.row(withPassword)->isEnabled(BreachAction::changePassword); }, std::chrono::seconds(60)))
        << "the breach's site comes with the catalogue entry";
    EXPECT_TRUE(rows->model()->index(withPassword, 0).data(Qt::AccessibleDescriptionRole).toString().contains("Change Password"));
    QTest::keyClick(rows, Qt::Key_Right);
    EXPECT_EQ(details.focusedAction(), BreachAction::changePassword);
    QTest::keyClick(rows, Qt::Key_Return);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened.front().toString(), "https://pixelforge.example");
    EXPECT_EQ(details.row(withPassword)->markTitle(), "Mark as changed");
    QTest::keyClick(rows, Qt::Key_Right);
    QTest::keyClick(rows, Qt::Key_Space);
    EXPECT_EQ(details.row(withPassword)->selectedPage(), DarkWebBreachRow::passwordChangedPage);
    EXPECT_EQ(details.row(withPassword)->changedText(), "Password changed");
    EXPECT_FALSE(details.focusedAction()) << "the pressed button went: the keyboard is on the row";
    EXPECT_TRUE(details.isChangePasswordBoxVisible());
    QTest::mouseClick(rows->viewport(), Qt::LeftButton, {}, details.actionRect(1 - withPassword, BreachAction::markAsChanged).center());
    ASSERT_TRUE(waitFor([&] { return !details.isChangePasswordBoxVisible(); }));
    EXPECT_EQ(model->uncompletedAccountsCount(), 0);
}

TEST_F(DarkWebDetailsTest, TheFirstUseHintShowsOnceTheScreenSlidInUntilTheUserClosesIt) {
    auto model = makeModel();
    ASSERT_FALSE(scan(*model, QString::fromLatin1(kBreached)).error);
    auto& settings = settingsScope.settings();
    const HintedTab hinted = hintedTab(model);
    BreachInformationDetailsViewController* details = hinted.details;
    DarkWebTabViewController& tab = *hinted.tab;
    settings.setDarkWebDetailsHintShown(false);
    tab.view()->resize(820, 600);
    tab.view()->show();
    tab.beginAppearance(true);
    tab.endAppearance();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(tab.view()));
    const auto slidIn = [&] {
        tab.presentDarkWebDetailsView(QString::fromLatin1(kBreached));
        ASSERT_TRUE(waitFor([&] { return tab.pane()->runningSlide() == nullptr; }));
    };
    const auto backToMain = [&] {
        details->goBack();
        ASSERT_TRUE(waitFor([&] { return tab.pane()->runningSlide() == nullptr; }));
    };

    slidIn();
    ASSERT_TRUE(waitFor([&] { return details->hintsController().hintVisible(); }));
    // Leaving closes it without recording it: it comes again.
    backToMain();
    EXPECT_FALSE(details->hintsController().hintVisible());
    EXPECT_FALSE(settings.darkWebDetailsHintShown());
    slidIn();
    ASSERT_TRUE(waitFor([&] { return details->hintsController().hintVisible(); }));
    // Its close button ends it for good.
    auto* close = details->hintView()->findChild<QAbstractButton*>(QStringLiteral("hintCloseButton"));
    ASSERT_TRUE(close);
    close->click();
    EXPECT_FALSE(details->hintsController().hintVisible());
    EXPECT_TRUE(settings.darkWebDetailsHintShown());
    backToMain();
    slidIn();
    QCoreApplication::processEvents();
    EXPECT_FALSE(details->hintsController().hintVisible());
}

// From the main window's minimum size up to its default size, the rows of an address not
// confirmed yet show every service's name and date whole, and the header every column's title:
// where the pane is narrow the text columns get the room before the buttons' column, whose
// Show Leaked Data still lies whole inside its row, beside the columns or under them.
TEST_F(DarkWebDetailsTest, NarrowRowsGiveTheServicesNameAndTheTitlesTheRoomFirst) {
    auto model = makeModel();
    auto email = engine::ExposedEmail::make("roomy@example.com", false, "owner", false, false);
    setLeaks(*email, {{"Pixelforge", "pixelforge.example", "grace.hopper", true, nullptr},
                      {"Quill & Kettle Forum", "quillkettle.example", "grace.hopper", true, nullptr}},
             1609459200.0);
    BreachInformationDetailsViewController details(BreachInformationDetailsViewController::Dependencies{});
    details.setRepresentedObject(model);
    details.setAccount(DarkWebAccount(email));
    const QSize least = app::mainWindowMinimumPaneSize();
    const QSize most = defaultPaneSize();
    for (int width = least.width(); width <= most.width() + 40; width += 20) {
        SCOPED_TRACE(width);
        const app_testing::PaneRoom room(details.view(), QSize(width, most.height()));
        details.beginAppearance(true);
        details.endAppearance();
        ASSERT_TRUE(waitFor([&] { return details.rowCount() == 2; }));
        QApplication::processEvents();
        QStringList titles;
        for (auto* label : details.view()->findChildren<app::CWElidedLabel*>()) {
            if (!label->isVisibleTo(details.view()) || label->text().isEmpty()) continue;
            titles << label->text();
            EXPECT_FALSE(label->isElided()) << label->text().toStdString();
        }
        EXPECT_EQ(titles, (QStringList{"Breached Service", "Leaked Login", "Leaked Password"}));
        QListView* rows = details.rowsView();
        for (int i = 0; i < details.rowCount(); ++i) {
            const DarkWebBreachRow& row = *details.row(i);
            SCOPED_TRACE(row.title.toStdString());
            const QRect item = rows->visualRect(rows->model()->index(i, 0));
            const QRect box(item.topLeft(), QSize(item.width(), row.boxHeight(item.width(), details.controlWidth())));
            EXPECT_EQ(row.shownTexts(box, details.controlWidth(), DarkWebBreachRow::Column::service).join(u'|').toStdString(),
                      (row.title + u'|' + row.date).toStdString());
            const QRect show = details.actionRect(i, BreachAction::showLeakedData);
            EXPECT_TRUE(box.contains(show));
            EXPECT_LE(show.right(), rows->viewport()->width());
        }
    }
}

// A login longer than its column's share reads whole where its row leaves room unused (a row
// with one button beside the columns, or its buttons on a line of their own), at the main window's
// default and minimum size; the password beside it still reads whole, and a row with the wide
// buttons still shows its hidden password's bullets. Where a row has no room the login is cut,
// and reads whole in the tool tip over it.
TEST_F(DarkWebDetailsTest, ALongLoginReadsWholeWhereItsRowHasRoom) {
    auto model = makeModel();
    auto email = engine::ExposedEmail::make("breached@example.com", false, "owner", true, false);
    setLeaks(*email, {{"Harbor Notes", "harbornotes.example", "breached@example.com", false, nullptr},
                      {"Pixelforge", "pixelforge.example", "breached", true, "cobol59"},
                      // Beside the widest buttons: no room to spare.
                      {"Quill Forum", "quillforum.example", "grace.brewster.murray.hopper@example-university.edu", true, "sunflower22"}},
             1577836800.0);
    BreachInformationDetailsViewController details(BreachInformationDetailsViewController::Dependencies{});
    details.setRepresentedObject(model);
    details.setAccount(DarkWebAccount(email));
    for (const QSize& pane : paneSizes()) {
        SCOPED_TRACE(pane.width());
        const app_testing::PaneRoom room(details.view(), pane);
        details.beginAppearance(true);
        details.endAppearance();
        ASSERT_TRUE(waitFor([&] { return details.rowCount() == 3; }));
        QApplication::processEvents();
        QListView* rows = details.rowsView();
        for (int i = 0; i < details.rowCount(); ++i) {
            const DarkWebBreachRow& row = *details.row(i);
            SCOPED_TRACE(row.title.toStdString());
            const QRect item = rows->visualRect(rows->model()->index(i, 0));
            const QRect box(item.topLeft(), QSize(item.width(), row.boxHeight(item.width(), details.controlWidth())));
            using Column = DarkWebBreachRow::Column;
            const QString login = row.shownTexts(box, details.controlWidth(), Column::login).join(u'|');
            if (row.title == "Quill Forum") {
                // Cut, and whole in the tool tip over it, under the header's login title.
                ASSERT_NE(login, row.login);
                QLabel* loginHeader = nullptr;
                for (auto* label : details.view()->findChildren<QLabel*>()) {
                    if (label->text() == "Leaked Login") loginHeader = label;
                }
                ASSERT_TRUE(loginHeader);
                const QPoint over(rows->viewport()->mapFromGlobal(loginHeader->mapToGlobal(QPoint(4, 0))).x(), box.top() + DarkWebBreachRow::height / 2);
                QHelpEvent tip(QEvent::ToolTip, over, rows->viewport()->mapToGlobal(over));
                QApplication::sendEvent(rows->viewport(), &tip);
                EXPECT_EQ(QToolTip::text(), row.login);
            } else {
                EXPECT_EQ(login.toStdString(), row.login.toStdString());
            }
            const QString password = row.shownTexts(box, details.controlWidth(), Column::password).join(u'|');
            if (row.isMasked(row.password)) EXPECT_GE(password.size(), 3) << password.toStdString();
            else EXPECT_EQ(password.toStdString(), row.password.toStdString());
            for (const BreachAction action : row.actions()) EXPECT_TRUE(box.contains(details.actionRect(i, action))) << row.actionTitle(action).toStdString();
        }
    }
}

// A hidden login or password reads as bullets, as many as its column holds, never cut with an
// ellipsis: before the address is confirmed, and a password not shown yet after, at the main
// window's default and minimum size.
TEST_F(DarkWebDetailsTest, HiddenValuesShowAsBulletsWithoutAnEllipsis) {
    auto model = makeModel();
    for (const bool confirmed : {false, true}) {
        SCOPED_TRACE(confirmed ? "confirmed" : "not confirmed");
        auto email = engine::ExposedEmail::make(confirmed ? "mine@example.com" : "theirs@example.com", false, "owner", confirmed, false);
        std::vector<engine::Breach> leaks(1);
        leaks[0].documentId = "with-password";
        leaks[0].sourceId = 1001;
        leaks[0].username = "grace.hopper";
        leaks[0].hasPassword = true;
        leaks[0].password = "cobol59";
        email->setEmailBreaches(leaks);
        BreachInformationDetailsViewController details(BreachInformationDetailsViewController::Dependencies{});
        details.setRepresentedObject(model);
        details.setAccount(DarkWebAccount(email));
        for (const QSize& pane : paneSizes()) {
            SCOPED_TRACE(pane.width());
            const app_testing::PaneRoom room(details.view(), pane);
            details.beginAppearance(true);
            details.endAppearance();
            ASSERT_TRUE(waitFor([&] { return details.rowCount() == 1; }));
            const DarkWebBreachRow& row = *details.row(0);
            QListView* rows = details.rowsView();
            const QRect item = rows->visualRect(rows->model()->index(0, 0));
            const QRect box(item.topLeft(), QSize(item.width(), row.boxHeight(item.width(), details.controlWidth())));
            using Column = DarkWebBreachRow::Column;
            for (const Column column : {Column::login, Column::password}) {
                if (confirmed && column == Column::login) continue;  // the login shows
                const QStringList shown = row.shownTexts(box, details.controlWidth(), column);
                ASSERT_EQ(shown.size(), 1);
                EXPECT_GE(shown[0].size(), 3) << shown[0].toStdString();
                EXPECT_EQ(shown[0].toStdString(), QString(shown[0].size(), QChar(0x2022)).toStdString());
            }
        }
    }
}

// Escape, Return and Enter end the hint for good, as its Close does, wherever the keyboard is in
// the window: on the hint's Close, and where the screen puts it (Back), where the key must not
// also go back to the main screen.
TEST_F(DarkWebDetailsTest, EscapeAndEnterCloseTheFirstUseHint) {
    auto model = makeModel();
    ASSERT_FALSE(scan(*model, QString::fromLatin1(kBreached)).error);
    auto& settings = settingsScope.settings();
    const HintedTab hinted = hintedTab(model);
    BreachInformationDetailsViewController* details = hinted.details;
    DarkWebTabViewController& tab = *hinted.tab;
    const app_testing::PaneRoom room(tab.view(), defaultPaneSize());
    tab.beginAppearance(true);
    tab.endAppearance();
    QWidget* window = tab.view()->window();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    auto* close = details->hintView()->findChild<QAbstractButton*>(QStringLiteral("hintCloseButton"));
    ASSERT_TRUE(close);
    for (const bool onClose : {false, true}) {
        for (const auto key : {Qt::Key_Escape, Qt::Key_Return, Qt::Key_Enter}) {
            SCOPED_TRACE(QKeySequence(key).toString().toStdString() + (onClose ? " on Close" : " where the screen put the keyboard"));
            settings.setDarkWebDetailsHintShown(false);
            tab.presentDarkWebDetailsView(QString::fromLatin1(kBreached));
            ASSERT_TRUE(waitFor([&] { return tab.pane()->runningSlide() == nullptr && details->hintsController().hintVisible(); }));
            if (onClose) {
                close->setFocus(Qt::TabFocusReason);
                ASSERT_EQ(QApplication::focusWidget(), close);
            } else {
                ASSERT_EQ(QApplication::focusWidget(), details->backButton());
            }
            QTest::keyClick(QApplication::focusWidget(), key);
            EXPECT_FALSE(details->hintsController().hintVisible());
            EXPECT_TRUE(settings.darkWebDetailsHintShown());
            QCoreApplication::processEvents();
            // Closed from its own button, the keyboard goes to the rows the hint spoke of, not
            // to wherever the window's Tab order goes next (the sidebar).
            if (onClose) EXPECT_EQ(QApplication::focusWidget(), details->rowsView());
            else EXPECT_EQ(QApplication::focusWidget(), details->backButton()) << "stays where it was";
            EXPECT_TRUE(tab.pane()->runningSlide() == nullptr && details->isViewLoaded() && details->view()->isVisible())
                << "the key went back to the main screen";
            details->goBack();
            ASSERT_TRUE(waitFor([&] { return tab.pane()->runningSlide() == nullptr; }));
        }
    }
}

// The first-use hint stands in the window beside the first row's button, its pointer on it: it
// hides none of that button nor of its row's texts, none of the window's texts and controls
// outside the rows (the title, the column titles, a button, the menu bar, the sidebar's rows); it
// may lie over the later rows, which the user reads once it is closed, but does not float away
// from its button. The tab stands in the real main screen, beside its sidebar and under the menu
// bar, in a window of the main window's default and minimum size, and in one that shrank from the
// one to the other while the hint showed (the rows then stack their buttons under their texts,
// and the hint goes with the button).
TEST_F(DarkWebDetailsTest, TheFirstUseHintPointsAtItsButtonAndHidesNoTextOutsideTheLaterRows) {
    auto model = makeModel();
    auto& settings = settingsScope.settings();
    const auto leakedAddress = [](int leaks) {
        auto email = engine::ExposedEmail::make("leaks" + std::to_string(leaks) + "@example.com", false, "owner", false, false);
        std::vector<engine::Breach> breaches(static_cast<std::size_t>(leaks));
        for (std::size_t i = 0; i < breaches.size(); ++i) {
            breaches[i].documentId = "leak-" + std::to_string(i);
            breaches[i].username = "leaked.login";
            breaches[i].hasPassword = true;
            breaches[i].password = "sunflower22";
        }
        email->setEmailBreaches(breaches);
        return DarkWebAccount(email);
    };
    struct Case {
        int leaks;  // three rows leave the smallest window no room below them
        QSize opened;
        std::optional<QSize> shrunk;
    };
    const Case cases[] = {{2, app::kMainWindowDefaultSize, std::nullopt},
                          {3, app::kMainWindowDefaultSize, std::nullopt},
                          {2, app::kMainWindowMinimumSize, std::nullopt},
                          {2, app::kMainWindowDefaultSize, app::kMainWindowMinimumSize},
                          {3, app::kMainWindowMinimumSize, std::nullopt},
                          {3, app::kMainWindowDefaultSize, app::kMainWindowMinimumSize}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.leaks) + " rows, " + std::to_string(c.opened.width()) +
                     (c.shrunk ? " shrunk to " + std::to_string(c.shrunk->width()) : std::string()));
        settings.setDarkWebDetailsHintShown(false);
        HintedTab hinted = hintedTab(model);
        BreachInformationDetailsViewController* details = hinted.details;
        DarkWebTabViewController* tab = hinted.tab.release();  // owned by the main screen
        MainWindowRoom room(tab, c.opened);
        ASSERT_EQ(room.main->featurePane(QStringLiteral("DarkWeb")), tab);
        tab->presentDarkWebDetailsView(leakedAddress(c.leaks));
        ASSERT_TRUE(waitFor([&] { return tab->pane()->runningSlide() == nullptr && details->hintsController().hintVisible(); }));
        ASSERT_EQ(details->rowCount(), c.leaks);
        QCoreApplication::processEvents();  // pending layouts
        if (c.shrunk) room.resize(*c.shrunk);
        ASSERT_TRUE(details->hintsController().hintVisible());
        const app::CWPopoverView* hint = details->hintView();
        const QRect over = globalRect(hint, hint->rect());
        EXPECT_TRUE(globalRect(&room.window, room.window.rect()).contains(over));
        QListView* rows = details->rowsView();
        const QRect button = globalRect(rows->viewport(), details->actionRect(0, DarkWebBreachRow::Action::showLeakedData));
        ASSERT_FALSE(button.isEmpty());
        EXPECT_FALSE(over.intersects(button));
        const std::optional<QPointF> tip = hint->pointerTip();
        ASSERT_TRUE(tip.has_value()) << "the hint points at its button";
        const QPointF tipAt = QPointF(hint->mapToGlobal(QPoint(0, 0))) + *tip;
        EXPECT_TRUE(QRectF(button.adjusted(-2, -2, 2, 2)).contains(tipAt)) << tipAt.x() << "," << tipAt.y();
        QStringList hidden = hiddenOutsideLists(hint);
        // The first row's texts: all of the row down to its button's bottom but the button and
        // what lies right of it.
        const QRect first = globalRect(rows->viewport(), rows->visualRect(rows->model()->index(0, 0)));
        const QRegion firstTexts =
            QRegion(QRect(first.topLeft(), QPoint(first.right(), button.bottom()))) - QRect(button.topLeft(), QPoint(first.right(), button.bottom()));
        if (firstTexts.intersects(over)) hidden << details->row(0)->title;
        EXPECT_EQ(hidden.join(QStringLiteral(" | ")).toStdString(), "");
        details->goBack();
        ASSERT_TRUE(waitFor([&] { return tab->pane()->runningSlide() == nullptr; }));
    }
}

// The main screen's first-use hint beside Add E-mail, at the main window's minimum size with a
// list of addresses that reaches the window's bottom: it points at the button and hides none of
// the bar's controls (Sort By, Rescan All, Add E-mail), neither tab, no other text or control
// outside the rows, nor the menu bar.
TEST_F(DarkWebDetailsTest, TheMainScreensHintKeepsTheBarAndTheTabsClearAtTheMinimumSize) {
    auto model = makeModel();
    for (const char* address : {kBreached, "grace@navy.mil", "analytical.engine@yahoo.com", "ada@gmail.com", "charles@babbage.org"}) {
        ASSERT_FALSE(scan(*model, QString::fromLatin1(address)).error) << address;
    }
    auto& settings = settingsScope.settings();
    settings.setDarkWebBreachesHintsShown(false);
    settings.setDarkWebDetailsHintShown(true);
    DarkWebMainViewController::Dependencies mainDeps;
    mainDeps.settings = &settings;
    BreachInformationDetailsViewController::Dependencies detailsDeps;
    detailsDeps.settings = &settings;
    auto* screen = new DarkWebMainViewController(mainDeps);
    // Owned by the main screen once it is shown there.
    auto* tab = new DarkWebTabViewController(screen, new BreachInformationDetailsViewController(detailsDeps));
    tab->setViewModel(model);
    tab->setAllowsHints(true);
    MainWindowRoom room(tab, app::kMainWindowMinimumSize);
    ASSERT_TRUE(waitFor([&] { return screen->hintsController().hintVisible(); }));
    QCoreApplication::processEvents();  // pending layouts
    const app::CWPopoverView* hint = nullptr;
    for (const auto* shown : room.window.findChildren<app::CWPopoverView*>()) {
        if (shown->isVisible()) hint = shown;
    }
    ASSERT_NE(hint, nullptr);
    const QRect over = globalRect(hint, hint->rect());
    EXPECT_TRUE(globalRect(&room.window, room.window.rect()).contains(over));
    QStringList hidden;
    for (const app::CWButton* control : {screen->sortButton(), screen->rescanAllButton(), screen->addEmailButton(), screen->accountButton(),
                                         screen->compromisedButton()}) {
        ASSERT_TRUE(control->isVisible());
        if (globalRect(control, control->rect()).intersects(over)) hidden << control->title();
    }
    EXPECT_EQ(hidden.join(QStringLiteral(" | ")).toStdString(), "");
    EXPECT_EQ(hiddenOutsideLists(hint).join(QStringLiteral(" | ")).toStdString(), "");
    const std::optional<QPointF> tip = hint->pointerTip();
    ASSERT_TRUE(tip.has_value()) << "the hint points at Add E-mail";
    const QPointF tipAt = QPointF(hint->mapToGlobal(QPoint(0, 0))) + *tip;
    const QRect add = globalRect(screen->addEmailButton(), screen->addEmailButton()->rect());
    EXPECT_TRUE(QRectF(add.adjusted(-2, -2, 2, 2)).contains(tipAt)) << tipAt.x() << "," << tipAt.y();
}

TEST_F(DarkWebDetailsTest, ResendWithoutANewCodeShowsTheFailure) {
    auto model = makeModel();
    ASSERT_FALSE(scan(*model, QString::fromLatin1(kBreached)).error);
    BreachInformationDetailsViewController details(BreachInformationDetailsViewController::Dependencies{});
    showBreached(details, model, nullptr);
    details.trigger(0, DarkWebBreachRow::Action::showLeakedData);
    qobject_cast<EmailConfirmationCodeRequestViewController*>(details.currentSheet())->sendCodeClicked();
    ASSERT_TRUE(waitFor([&] { return qobject_cast<EmailConfirmationSendCodeViewController*>(details.currentSheet()); },
                        std::chrono::seconds(120)));
    auto* entry = qobject_cast<EmailConfirmationSendCodeViewController*>(details.currentSheet());
    // A resend the scanner refuses (not an address) brings no new expiry.
    emit entry->wantsToResendCode(entry, QStringLiteral("not-an-address"));
    ASSERT_TRUE(waitFor([&] { return qobject_cast<EmailConfirmationFailedViewController*>(details.currentSheet()); },
                        std::chrono::seconds(120)));
    EXPECT_EQ(qobject_cast<EmailConfirmationFailedViewController*>(details.currentSheet())->errorDescription(),
              "Confirmation code was not sent");
}

TEST_F(DarkWebDetailsTest, AnAddressFoundInNoBreachSaysSoWithoutAnEmptyTable) {
    auto model = makeModel();
    ASSERT_FALSE(scan(*model, QString::fromLatin1(kClean)).error);
    BreachInformationDetailsViewController::Dependencies deps;
    BreachInformationDetailsViewController details(deps);
    details.setRepresentedObject(model);
    details.setAccount(*model->account(QString::fromLatin1(kClean)));
    details.view()->resize(723, 600);
    details.view()->show();
    details.beginAppearance(true);
    details.endAppearance();

    EXPECT_EQ(details.emailText(), "\"clean@example.com\" was not found in any known data breach.");
    EXPECT_EQ(details.rowCount(), 0);
    EXPECT_FALSE(details.isChangePasswordBoxVisible());
    for (auto* label : details.view()->findChildren<QLabel*>()) {
        EXPECT_FALSE(label->isVisible() && label->text() == "Leaked Login") << "no column titles over no rows";
    }
}

// In the light look the plain envelope beside the breach count is drawn dark on the box's pale
// fill, at 4.5:1 or more (a white one there could hardly be seen).
TEST_F(DarkWebDetailsTest, TheMailIconInTheBreachBoxCanBeSeenInTheLightLook) {
    const QPalette before = QApplication::palette();
    QApplication::setPalette(app::standardPalette(app::Appearance::light));
    const auto restore = qScopeGuard([&] { QApplication::setPalette(before); });
    auto email = engine::ExposedEmail::make("someone@example.org", false, "owner", false, false);
    engine::Breach leak;
    leak.documentId = "one";
    leak.hasPassword = true;
    email->setEmailBreaches(std::vector<engine::Breach>{leak});
    auto model = makeModel();
    BreachInformationDetailsViewController details;
    details.setRepresentedObject(model);
    details.setAccount(DarkWebAccount(email));
    details.view()->resize(723, 520);
    details.view()->show();
    details.beginAppearance(true);
    details.endAppearance();
    ASSERT_TRUE(details.isChangePasswordBoxVisible());

    QWidget* box = details.view()->findChild<QWidget*>(QStringLiteral("changePasswordBox"));
    ASSERT_NE(box, nullptr);
    QLabel* icon = nullptr;
    for (QLabel* label : box->findChildren<QLabel*>()) {
        if (!label->pixmap().isNull()) icon = label;
    }
    ASSERT_NE(icon, nullptr);
    const QImage drawn = box->grab().toImage();
    const QColor fill = drawn.pixelColor(icon->geometry().left() - 4, box->height() / 2);
    // The icon's most visible pixel against the box's fill.
    const QImage ink = icon->grab().toImage();
    double best = 1.0;
    for (int y = 0; y < ink.height(); ++y) {
        for (int x = 0; x < ink.width(); ++x) best = std::max(best, testing_support::contrastRatio(ink.pixelColor(x, y), fill));
    }
    EXPECT_GE(best, 4.5);
}

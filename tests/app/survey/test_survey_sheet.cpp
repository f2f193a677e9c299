#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QWindow>

#ifdef QUILLON_HAVE_XCB
#include <QtGui/qguiapplication_platform.h>
#include <xcb/xcb.h>
#endif

#include <cstdlib>
#include <functional>

#include <memory>
#include <optional>
#include <vector>

#include "app/services/settings.h"
#include "app/services/statistics/ovrel_support.h"
#include "app/survey/quiet_main_screen.h"
#include "app/survey/survey_manager.h"
#include "app/survey/survey_sheet.h"
#include "app/ui/alert.h"
#include "app/ui/controls/button.h"
#include "app/ui/controls/popover.h"
#include "app/ui/controls/spinner.h"
#include "app/ui/controls/windows.h"
#include "app/ui/input_activity.h"
#include "app/ui/tab_view_controller.h"
#include "app/ui/window_controller.h"
#include "ovrel/sqlite_storage.h"
#include "platform/http/http_transport.h"
#include "tests/app/support/scoped_settings.h"
#include "tests/support/qt_wait.h"
#include "tests/support/standin_process.h"

using namespace app;
using testing_support::waitFor;
using namespace std::chrono_literals;

namespace {

// Rate buttons: the position among all arranged widgets of the container, from 1.
TEST(SurveyAnswers, RateButtonsAnswerTheirPosition) {
    QWidget container;
    auto* layout = new QHBoxLayout(&container);
    std::vector<QPushButton*> buttons;
    for (int i = 0; i < 10; ++i) {
        buttons.push_back(new QPushButton(QString::number(i + 1), &container));
        layout->addWidget(buttons.back());
    }
    DecimalRateController rate;
    rate.setRateButtonsContainer(&container);
    EXPECT_EQ(rate.answer(), std::nullopt);
    for (int i = 0; i < 10; ++i) {
        buttons[i]->click();
        EXPECT_EQ(rate.answer(), QString::number(i + 1));
        for (int j = 0; j < 10; ++j) EXPECT_EQ(buttons[j]->isChecked(), i == j) << i << " " << j;
    }
    buttons[9]->click();  // the chosen one again
    EXPECT_EQ(rate.answer(), std::nullopt);

    // A button outside the container and a sender that is no button change nothing.
    buttons[3]->click();
    QPushButton stranger;
    stranger.setCheckable(true);
    stranger.setChecked(true);
    rate.rateSelected(&stranger);
    QLabel label;
    rate.rateSelected(&label);
    EXPECT_EQ(rate.answer(), QStringLiteral("4"));

    // Widgets that are not buttons still count in the position.
    QWidget mixed;
    auto* mixedLayout = new QHBoxLayout(&mixed);
    mixedLayout->addWidget(new QLabel(QStringLiteral("Not likely"), &mixed));
    auto* first = new QPushButton(QStringLiteral("1"), &mixed);
    mixedLayout->addWidget(first);
    DecimalRateController shifted;
    shifted.setRateButtonsContainer(&mixed);
    first->click();
    EXPECT_EQ(shifted.answer(), QStringLiteral("2"));

    SingleSelectionAnswerController single;
    QRadioButton named(QStringLiteral("Saved logins"));
    named.setObjectName(QStringLiteral("saved_logins"));
    QRadioButton unnamed(QStringLiteral("Other"));
    single.answerSelected(&named);
    EXPECT_EQ(single.answer(), QStringLiteral("saved_logins"));
    single.answerSelected(&label);
    EXPECT_EQ(single.answer(), QStringLiteral("saved_logins"));
    single.answerSelected(&unnamed);
    EXPECT_EQ(single.answer(), std::nullopt);
}

class RecordingSurveyDelegate final : public QObject, public NPSSurveyViewControllerDelegate {
public:
    void surveyViewController(NPSSurveyViewController* sheet, bool completed) override {
        results.push_back(completed);
        sheetStillPresented.push_back(sheet->sheetWindow() != nullptr);
    }
    std::vector<bool> results;
    std::vector<bool> sheetStillPresented;
};

std::vector<ovrel::OVStatisticEvent> storedSurveyEvents(const QString& path) {
    auto storage = ovrel::OVSQLiteStorage::open(path);
    if (!storage) return {};
    auto events = storage->fetchEvents(0);
    return events ? *events : std::vector<ovrel::OVStatisticEvent>();
}

// The survey sheet over a window, its answers going to a real survey sender.
class SurveySheet : public ::testing::Test {
protected:
    void SetUp() override {
        window.setContentViewController(host = new ui::ViewController);
        window.window()->resize(760, 520);
        window.showWindow();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.window()));
    }

    NPSSurveyViewController* present(std::shared_ptr<OvrelSupport> sender, std::optional<QString> device = QStringLiteral("DEVICE-1")) {
        NPSSurveyViewController::Environment env;
        env.sendEvent = [this](const StatisticEvent& event) { shown.push_back(event.name()); };
        env.deviceID = [device] { return device; };
        auto* sheet = new NPSSurveyViewController(env);
        sheet->setOvrelSupport(std::move(sender));
        sheet->setDelegate(&delegate, &delegate);
        EXPECT_TRUE(host->presentAsSheet(sheet));
        EXPECT_TRUE(waitFor([&] { return sheet->currentStep() && sheet->currentStep()->view()->isVisible(); }));
        return sheet;
    }
    std::shared_ptr<OvrelSupport> makeSender(const QUrl& endpoint = QUrl(QStringLiteral("http://127.0.0.1:9/event"))) {
        auto sender = std::make_shared<OvrelSupport>(endpoint, scoped.home() + QStringLiteral("/survey-store"),
                                                     StatisticEnvironment{&scoped.settings(), {}, {}, {}});
        senders.push_back(sender);
        return sender;
    }
    void typeAfterTheKeyboardComesBack();
    void TearDown() override {
        for (auto& sender : senders) {
            sender->flush(60s);
            sender->stopNotifying();
        }
    }

    app_testing::ScopedSettings scoped;
    ui::WindowController window;
    ui::ViewController* host = nullptr;
    RecordingSurveyDelegate delegate;
    std::vector<QString> shown;
    std::vector<std::shared_ptr<OvrelSupport>> senders;
};

}  // namespace

// Next without an answer moves on silently; with one it sends "nps_survey_answer_<step>" with the
// answer and the device identifier through the survey sender (statistics off), keeps the choices
// when going back, and each step tells the process-wide sender it was shown. Done completes.
TEST_F(SurveySheet, AnswersGoThroughTheSurveySender) {
    scoped.settings().setStatisticEnabled(false);
    auto sender = makeSender();
    NPSSurveyViewController* sheet = present(sender);
    EXPECT_EQ(shown, std::vector<QString>{"nps_survey_shown_recommend"});

    SurveyStepViewController* rateStep = sheet->currentStep();
    QTest::keyClick(rateStep->view(), Qt::Key_Return);  // Next, nothing chosen
    ASSERT_TRUE(waitFor([&] { return sheet->currentStep() != rateStep; }));
    QTest::mouseClick(sheet->currentStep()->backButtonWidget(), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return sheet->currentStep() == rateStep; }));

    auto rates = rateStep->view()->findChild<QWidget*>(QStringLiteral("rateButtons"))->findChildren<QPushButton*>();
    ASSERT_EQ(rates.size(), 10);
    rates[8]->click();
    QTest::mouseClick(rateStep->nextButton(), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return sheet->currentStep() != rateStep; }));
    SurveyStepViewController* choiceStep = sheet->currentStep();
    choiceStep->view()->findChild<QRadioButton*>(QStringLiteral("secure_connection"))->click();
    choiceStep->nextButton()->click();
    ASSERT_TRUE(waitFor([&] { return sheet->currentStep() != choiceStep; }));
    auto* final = qobject_cast<FinalSurveyStepViewController*>(sheet->currentStep());
    ASSERT_NE(final, nullptr);
    EXPECT_TRUE(final->contactSupportLabel()->text().contains(QStringLiteral("Contact Support")));
    EXPECT_EQ(rateStep->answerController()->answer(), QStringLiteral("9")) << "choices are kept";

    std::vector<ovrel::OVStatisticEvent> events;
    ASSERT_TRUE(waitFor([&] {
        events = storedSurveyEvents(sender->storagePath());
        return events.size() >= 2;
    }));
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].name, "nps_survey_answer_recommend");
    EXPECT_EQ(events[1].name, "nps_survey_answer_valued_feature");
    EXPECT_EQ(events[0].payload.value_or(nlohmann::json())["nps_answer"], "9");
    EXPECT_EQ(events[0].payload.value_or(nlohmann::json())["device_id"], "DEVICE-1");
    EXPECT_EQ(events[1].payload.value_or(nlohmann::json())["nps_answer"], "secure_connection");
    EXPECT_EQ(shown, (std::vector<QString>{"nps_survey_shown_recommend", "nps_survey_shown_valued_feature",
                                           "nps_survey_shown_recommend", "nps_survey_shown_valued_feature", "nps_survey_shown_thanks"}));

    final->nextButton()->click();  // Done
    ASSERT_EQ(delegate.results, std::vector<bool>{true});
    EXPECT_EQ(delegate.sheetStillPresented, std::vector<bool>{false}) << "told after the dismissal";
    EXPECT_EQ(host->presentedSheet(), nullptr);
}

// Escape closes the survey unanswered; a cleared rate and a missing device identifier send no
// answer and no "device_id"; a step without an identifier sends nothing.
TEST_F(SurveySheet, CloseAndUnsentAnswers) {
    auto sender = makeSender();
    NPSSurveyViewController* sheet = present(sender, std::nullopt);
    auto rates = sheet->currentStep()->view()->findChild<QWidget*>(QStringLiteral("rateButtons"))->findChildren<QPushButton*>();
    rates[0]->click();
    rates[0]->click();  // cleared
    sheet->currentStep()->nextButton()->click();
    sheet->currentStep()->view()->findChild<QRadioButton*>(QStringLiteral("anti_tracker"))->click();
    sheet->currentStep()->nextButton()->click();
    std::vector<ovrel::OVStatisticEvent> events;
    ASSERT_TRUE(waitFor([&] {
        events = storedSurveyEvents(sender->storagePath());
        return !events.empty();
    }));
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].name, "nps_survey_answer_valued_feature");
    EXPECT_FALSE(events[0].payload.value_or(nlohmann::json::object()).contains("device_id"));
    QTest::keyClick(sheet->currentStep()->view(), Qt::Key_Escape);
    EXPECT_EQ(delegate.results, std::vector<bool>{false});

    // Steps without identifiers.
    shown.clear();
    NPSSurveyViewController::Environment env;
    env.sendEvent = [this](const StatisticEvent& event) { shown.push_back(event.name()); };
    env.deviceID = [] { return std::optional<QString>(QStringLiteral("D")); };
    auto* anonymous = new NPSSurveyViewController(env);
    auto steps = NPSSurveyViewController::defaultSteps();
    for (auto& step : steps) step.stepID.reset();
    anonymous->setSteps(steps);
    anonymous->setDelegate(&delegate, &delegate);
    auto quiet = makeSender();
    anonymous->setOvrelSupport(quiet);
    ASSERT_TRUE(waitFor([&] { return host->presentedSheet() == nullptr; }));
    ASSERT_TRUE(host->presentAsSheet(anonymous));
    ASSERT_TRUE(waitFor([&] { return anonymous->currentStep() && anonymous->currentStep()->view()->isVisible(); }));
    anonymous->currentStep()->view()->findChild<QWidget*>(QStringLiteral("rateButtons"))->findChildren<QPushButton*>()[4]->click();
    anonymous->currentStep()->nextButton()->click();
    EXPECT_TRUE(shown.empty());
    quiet->flush(60s);
    EXPECT_TRUE(storedSurveyEvents(quiet->storagePath()).size() == events.size()) << "no new answer event";
    anonymous->currentStep()->closeButton()->click();
    EXPECT_EQ(delegate.results, (std::vector<bool>{false, false}));
}

// The sheet opens with the keyboard on its default button, which shows it has it; Escape there
// closes the sheet as Close does.
TEST_F(SurveySheet, OpensWithAVisibleFocusOnItsDefaultButtonAndEscapeCloses) {
    QWidget* mainWindow = window.window();
    mainWindow->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(mainWindow));
    NPSSurveyViewController* sheet = present(makeSender());
    ASSERT_TRUE(QTest::qWaitForWindowActive(sheet->view()->window()));
    SurveyStepViewController* step = sheet->currentStep();
    QAbstractButton* next = step->nextButton();
    ASSERT_TRUE(waitFor([&] { return QApplication::focusWidget() == next; }));
    const QImage focused = next->grab().toImage();
    step->closeButton()->setFocus(Qt::OtherFocusReason);
    EXPECT_NE(next->grab().toImage(), focused) << "the default button shows that it has the keyboard";
    next->setFocus(Qt::OtherFocusReason);

    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    EXPECT_EQ(delegate.results, std::vector<bool>{false});
    EXPECT_EQ(host->presentedSheet(), nullptr);
}

// A Return typed elsewhere just before the sheet opened presses nothing in it: neither its
// auto-repeat nor its release; a fresh press does.
TEST_F(SurveySheet, AKeyHeldWhenTheSheetOpenedPressesNothing) {
    QWidget* mainWindow = window.window();
    mainWindow->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(mainWindow));
    NPSSurveyViewController* sheet = present(makeSender());
    ASSERT_TRUE(QTest::qWaitForWindowActive(sheet->view()->window()));
    SurveyStepViewController* first = sheet->currentStep();
    ASSERT_TRUE(waitFor([&] { return QApplication::focusWidget() == first->nextButton(); }));
    for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Space, Qt::Key_Escape}) {
        SCOPED_TRACE(key);
        QWidget* target = QApplication::focusWidget();
        ASSERT_NE(target, nullptr);
        for (int i = 0; i < 3; ++i) {
            QKeyEvent repeat(QEvent::KeyPress, key, Qt::NoModifier, QString(), true);
            QApplication::sendEvent(target, &repeat);
        }
        QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
        QApplication::sendEvent(target, &release);
        ASSERT_EQ(host->presentedSheet(), sheet) << "the sheet stays";
        ASSERT_EQ(sheet->currentStep(), first) << "Next was not pressed";
    }
    QCoreApplication::processEvents();
    EXPECT_TRUE(delegate.results.empty());

    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    EXPECT_TRUE(waitFor([&] { return sheet->currentStep() != first; })) << "a fresh Return is Next";
}

// Gives the keyboard to one of the program's windows as the desktop does. On an X server that is
// another program (a desktop without a window manager, a launcher, xdotool): it sets the server's
// input focus with the current time, which is newer than any event the program has seen. Elsewhere
// the platform's own activation stands in for it.
void giveKeyboardFromOutside(QWidget* window) {
#ifdef QUILLON_HAVE_XCB
    if (QGuiApplication::platformName() == QLatin1String("xcb")) {
        xcb_connection_t* desktop = xcb_connect(qgetenv("DISPLAY").constData(), nullptr);
        ASSERT_EQ(xcb_connection_has_error(desktop), 0);
        xcb_set_input_focus(desktop, XCB_INPUT_FOCUS_POINTER_ROOT, xcb_window_t(window->winId()), XCB_CURRENT_TIME);
        std::free(xcb_get_input_focus_reply(desktop, xcb_get_input_focus(desktop), nullptr));  // done once answered
        xcb_disconnect(desktop);
        return;
    }
#endif
    window->activateWindow();
}

// When its window gets the keyboard back from another window of the desktop, the open survey
// takes keys at once, as typed to the window the desktop makes active: Tab moves through it and
// Return presses its default button, without a click first.
void SurveySheet::typeAfterTheKeyboardComesBack() {
    QWidget* mainWindow = window.window();
    mainWindow->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(mainWindow));
    NPSSurveyViewController* sheet = present(makeSender());
    QWidget* sheetWindow = sheet->view()->window();
    ASSERT_TRUE(QTest::qWaitForWindowActive(sheetWindow));
    SurveyStepViewController* first = sheet->currentStep();
    ASSERT_TRUE(waitFor([&] { return QApplication::focusWidget() == first->nextButton(); }));

    QWidget other;
    other.resize(200, 100);
    other.show();
    other.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
    // The desktop gives the keyboard back to the program's window (not to its sheet).
    giveKeyboardFromOutside(mainWindow);
    ASSERT_TRUE(waitFor([&] { return QApplication::activeWindow() == sheetWindow; })) << "the sheet has the keyboard";
    ASSERT_TRUE(waitFor([&] { return QApplication::focusWidget() && sheetWindow->isAncestorOf(QApplication::focusWidget()); }));
    ASSERT_TRUE(waitFor([&] { return QGuiApplication::focusWindow() == sheetWindow->windowHandle(); })) << "keys go to the sheet's window";
#ifdef QUILLON_HAVE_XCB
    // What a person types goes where the X server has its input focus.
    auto* x11 = QGuiApplication::platformName() == QLatin1String("xcb") ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (x11 && x11->connection()) {
        const auto xFocus = [&] {
            xcb_get_input_focus_reply_t* reply = xcb_get_input_focus_reply(x11->connection(), xcb_get_input_focus(x11->connection()), nullptr);
            const xcb_window_t focus = reply ? reply->focus : 0;
            std::free(reply);
            return focus;
        };
        EXPECT_TRUE(waitFor([&] { return xFocus() == xcb_window_t(sheetWindow->winId()); })) << "the X server types to the sheet, not to its window";
    }
#endif
    QWindow* typedTo = QGuiApplication::focusWindow();
    ASSERT_NE(typedTo, nullptr);
    QTest::keyClick(typedTo, Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_NE(QApplication::focusWidget(), first->nextButton()) << "Shift+Tab moved the keyboard";
    QTest::keyClick(QGuiApplication::focusWindow(), Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), first->nextButton());
    QTest::keyClick(QGuiApplication::focusWindow(), Qt::Key_Return);
    EXPECT_TRUE(waitFor([&] { return sheet->currentStep() != first; })) << "Return is Next";
}

TEST_F(SurveySheet, TakesKeysAgainWhenItsWindowGetsTheKeyboardBack) { typeAfterTheKeyboardComesBack(); }

// The same on an X server, where the server sends what is typed to the window with its input
// focus: that is the sheet's, not the window the desktop activated.
TEST_F(SurveySheet, TakesKeysAgainWhenItsWindowGetsTheKeyboardBackOnX11) {
    if (!QGuiApplication::clipboard()->supportsSelection()) GTEST_SKIP() << "the platform has no X11 selection";
    typeAfterTheKeyboardComesBack();
}

// The survey opens by itself only when the user left the program alone on its main screen for a
// minute: no key or click, no sheet, dialog, alert, hint or other window of ours open, no text
// field with the keyboard and no wait in sight. Each check samples the screen; the minute starts
// again whenever the screen settles after any of that.
TEST_F(SurveySheet, OpeningUnaskedWaitsForAQuietMinuteOnTheSettledMainScreen) {
    std::chrono::steady_clock::time_point clock{};
    ui::InputActivity input([&] { return clock; });
    bool presented = true;
    QuietMainScreen quiet(input, [&]() -> const QWidget* { return presented ? host->view() : nullptr; });
    const auto undisturbed = [&] { return quiet.quietFor(NPSSurveyManager::kQuietBeforeOpening); };
    // True when the checks find the screen quiet once a full minute from now has passed, not before.
    const auto quietAfterAFullMinute = [&] {
        const bool early = undisturbed();
        clock += 59s;
        const bool almost = undisturbed();
        clock += 1s;
        return !early && !almost && undisturbed();
    };
    EXPECT_TRUE(quietAfterAFullMinute()) << "the time before the first check does not count";

    QLineEdit field;
    field.show();
    QPushButton rescan(QStringLiteral("Rescan All"));
    rescan.show();
    const std::pair<const char*, std::function<void()>> actions[] = {
        {"typing", [&] { QTest::keyClicks(&field, QStringLiteral("ann@example.com")); }},
        {"a click", [&] { QTest::mouseClick(&rescan, Qt::LeftButton); }},
    };
    for (const auto& [what, act] : actions) {
        SCOPED_TRACE(what);
        act();
        EXPECT_FALSE(undisturbed()) << "the user is busy";
        clock += 59s;
        EXPECT_FALSE(undisturbed()) << "less than a minute after the user's last action";
        clock += 1s;
        EXPECT_TRUE(undisturbed());
    }
    rescan.hide();

    // Another screen in the main screen's place (the loading screen, the start-at-login question).
    presented = false;
    clock += 90s;
    EXPECT_FALSE(undisturbed()) << "the main screen is not presented";
    presented = true;
    EXPECT_TRUE(quietAfterAFullMinute()) << "from the main screen's return";

    // A wait in sight (a busy button's spinner): the minute starts when it ends, also when it
    // began and ended between two checks.
    auto* create = new CWButton(host->view());  // owned by the view
    create->setTitle(QStringLiteral("Create Card"));
    create->show();
    create->setBusy(true);
    ASSERT_TRUE(waitFor([&] { return create->busySpinner()->isAnimating(); }));
    clock += 90s;
    EXPECT_FALSE(undisturbed()) << "a busy button shows";
    create->setBusy(false);
    ASSERT_TRUE(waitFor([&] { return !create->busySpinner()->isAnimating(); }));
    EXPECT_TRUE(quietAfterAFullMinute()) << "from the end of the wait";
    create->setBusy(true);
    ASSERT_TRUE(waitFor([&] { return create->busySpinner()->isAnimating(); }));
    create->setBusy(false);
    ASSERT_TRUE(waitFor([&] { return !create->busySpinner()->isAnimating(); }));
    EXPECT_TRUE(quietAfterAFullMinute()) << "from a wait that came and went between two checks";
    delete create;

    // A hint shown in a window of ours (the details' first-use hint) is read by the user.
    {
        auto* hint = new CWPopoverView(window.window());  // owned by the window
        hint->show();
        EXPECT_FALSE(undisturbed()) << "a hint shows";
        hint->hide();
        EXPECT_TRUE(quietAfterAFullMinute());
        delete hint;
    }

    // A sheet or alert that closes, even by itself with no key or click (a card form closing once
    // its card is made after a long wait), had the user's eyes: a quiet minute starts then.
    auto* other = new ui::ViewController;
    ASSERT_TRUE(host->presentAsSheet(other));
    EXPECT_FALSE(undisturbed()) << "another sheet is open";
    const QPointer<QWidget> otherWindow = other->view()->window();
    clock += 90s;
    EXPECT_FALSE(undisturbed()) << "another sheet is open";
    host->dismissViewController(other);
    ASSERT_TRUE(waitFor([&] { return !otherWindow || !otherWindow->isVisible(); }));
    EXPECT_TRUE(quietAfterAFullMinute()) << "the sheet closed just now";

    const std::unique_ptr<ui::AlertPanel> alert = ui::Alert().makePanel(window.window());
    alert->show();
    EXPECT_FALSE(undisturbed()) << "an alert is open";
    alert->hide();
    EXPECT_TRUE(quietAfterAFullMinute()) << "the alert closed just now";

    {
        QWidget preferences;
        preferences.setObjectName(QStringLiteral("PreferencesWindow"));
        markOwnWindow(&preferences);
        preferences.show();
        clock += 90s;
        EXPECT_FALSE(undisturbed()) << "another window of ours is open";
    }
    EXPECT_TRUE(quietAfterAFullMinute());

    // A text field of the window with the keyboard (the Add E-mail panel's address, open for a
    // long while without a key) is work in progress; one without the keyboard is not.
    field.hide();
    auto* address = new QLineEdit(host->view());  // owned by the view
    auto* button = new QPushButton(QStringLiteral("Add E-mail"), host->view());  // owned by the view
    address->show();
    button->show();
    window.window()->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.window()));
    address->setFocus(Qt::OtherFocusReason);
    ASSERT_TRUE(waitFor([&] { return address->hasFocus(); }));
    clock += 85s;
    EXPECT_FALSE(undisturbed()) << "a field of ours has the keyboard";
    button->setFocus(Qt::OtherFocusReason);
    ASSERT_TRUE(waitFor([&] { return button->hasFocus(); }));
    EXPECT_TRUE(quietAfterAFullMinute());
}

// A sheet that opens by itself takes no key in its first half second: a Return typed for
// another field then presses nothing, nor does its release; once the half second has passed a
// fresh Return is Next. Opened at the user's click, it takes keys at once.
TEST_F(SurveySheet, OpenedUnaskedItTakesNoKeyInItsFirstHalfSecond) {
    QWidget* mainWindow = window.window();
    mainWindow->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(mainWindow));
    for (const bool unasked : {true, false}) {
        SCOPED_TRACE(unasked ? "unasked" : "at the user's click");
        std::chrono::steady_clock::time_point clock{};
        NPSSurveyViewController::Environment env;
        env.sendEvent = [](const StatisticEvent&) {};
        env.deviceID = [] { return std::optional<QString>(); };
        env.clock = [&] { return clock; };
        NPSSurveySheetPresenter presenter(host, env);
        std::optional<bool> completed;
        presenter.showSurvey(makeSender(), unasked, [&](bool done) { completed = done; });
        NPSSurveyViewController* sheet = presenter.sheet();
        ASSERT_NE(sheet, nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowActive(sheet->view()->window()));
        SurveyStepViewController* first = sheet->currentStep();
        ASSERT_TRUE(waitFor([&] { return QApplication::focusWidget() == first->nextButton(); }));
        if (unasked) {
            clock += 499ms;
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
            QCoreApplication::processEvents();
            ASSERT_EQ(sheet->currentStep(), first) << "Next was not pressed";
            clock += 1ms;
        }
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        EXPECT_TRUE(waitFor([&] { return sheet->currentStep() != first; })) << "a Return is Next";
        sheet->currentStep()->closeButton()->click();
        EXPECT_EQ(completed, false);
        ASSERT_TRUE(waitFor([&] { return host->presentedSheet() == nullptr; }));
    }
}

// Through the presenter and a sender pointed at the stand-in collector: the answer is uploaded.
TEST_F(SurveySheet, AnswersReachTheCollector) {
    testing_support::StandinProcess standin;
    ASSERT_TRUE(standin.isRunning()) << standin.errorString().toStdString();
    auto sender = makeSender(standin.url(QStringLiteral("/event")));
    sender->startNotifying();
    NPSSurveyViewController::Environment env;
    env.sendEvent = [](const StatisticEvent&) {};
    env.deviceID = [] { return std::optional<QString>(QStringLiteral("DEV-7")); };
    NPSSurveySheetPresenter presenter(host, env);
    std::optional<bool> completed;
    presenter.showSurvey(sender, false, [&](bool done) { completed = done; });
    ASSERT_NE(presenter.sheet(), nullptr);
    NPSSurveyViewController* sheet = presenter.sheet();
    ASSERT_TRUE(waitFor([&] { return sheet->currentStep() && sheet->currentStep()->view()->isVisible(); }));
    sheet->currentStep()->view()->findChild<QWidget*>(QStringLiteral("rateButtons"))->findChildren<QPushButton*>()[9]->click();
    sheet->currentStep()->nextButton()->click();
    sheet->currentStep()->closeButton()->click();
    EXPECT_EQ(completed, false);

    QJsonArray uploaded;
    ASSERT_TRUE(waitFor(
        [&] {
            platform::HttpRequest request;
            request.url = standin.url(QStringLiteral("/standin/statistics/events"));
            const auto result = platform::HttpTransport::shared()->sendAndWait(request);
            if (!result.response || result.response->statusCode != 200) return false;
            uploaded = QJsonDocument::fromJson(result.response->body).array();
            return !uploaded.isEmpty();
        },
        180s));
    const QJsonObject event = uploaded[0].toObject();
    EXPECT_EQ(event["event_name"].toString(), "nps_survey_answer_recommend");
    const QJsonObject payload = QJsonDocument::fromJson(event["payload"].toString().toUtf8()).object();
    EXPECT_EQ(payload["nps_answer"].toString(), "10");
    EXPECT_EQ(payload["device_id"].toString(), "DEV-7");
}

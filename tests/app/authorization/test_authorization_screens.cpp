// The authorization screens on their own, driven with QTest, with a recording delegate behind
// them: what they hand over, how they lock while busy, which error lines and field marks an error
// text opens, the create-password indicators, the confirm screen's resend result and automatic
// log-in, and the security-key screens' wait and key checks.
#include <gtest/gtest.h>

#include <QApplication>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QTextDocument>
#include <functional>
#include <memory>
#include <thread>
#include <utility>

#include "app/authorization/authorization_confirm_account_view_controller.h"
#include "app/authorization/authorization_login_view_controllers.h"
#include "app/authorization/authorization_new_account_password_view_controller.h"
#include "app/authorization/authorization_password_recovery_view_controllers.h"
#include "app/authorization/authorization_secret_code_view_controllers.h"
#include "app/authorization/authorization_texts.h"
#include "app/services/network_reachability.h"
#include "app/services/settings.h"
#include "app/services/statistics/events.h"
#include "app/ui/controls/button.h"
#include "app/ui/controls/spinner.h"
#include "app/ui/controls/text_fields.h"
#include "platform/notifications/notification_center.h"
#include "app/services/failure_texts.h"
#include "tests/app/authorization/authorization_test_support.h"
#include "tests/support/qt_wait.h"

using namespace app;
using authorization_testing::TestEnvironment;
using engine::UserPoolError;

namespace {

// Every request of every screen, as one line of text.
struct AuthorizationRecorder : AuthorizationLoginViewControllerDelegate,
                  AuthorizationNewAccountLoginViewControllerDelegate,
                  AuthorizationNewAccountPasswordViewControllerDelegate,
                  AuthorizationConfirmAccountViewControllerDelegate,
                  AuthorizationForgotPasswordViewControllerDelegate,
                  AuthorizationRestorePasswordViewControllerDelegate,
                  AuthorizationRememberSecretCodeViewControllerDelegate {
    QStringList calls;
    // Nothing is answered on its own: the test plays the service by calling this when it wants the
    // answer to come. A new request replaces the one kept before.
    ResendCompletion resend;
    // The handler passed along with the last save request. It is empty until a save was asked for,
    // and calling an empty std::function throws, so click Save before using it.
    std::function<void()> saveCompletion;

    void loginViewControllerCreateAccountClicked(AuthorizationLoginViewController&) override { calls << "createAccount"; }
    void loginViewControllerForgotPasswordClicked(AuthorizationLoginViewController&) override { calls << "forgotPassword"; }
    void loginViewControllerLogInClicked(AuthorizationLoginViewController&, const QString& e, const QString& p) override {
        calls << "logIn " + e + " " + p;
    }
    void newAccountLoginViewControllerLoginClicked(AuthorizationTabItemViewController&) override { calls << "toLogIn"; }
    // The recorder takes the request and does nothing else. The screen under test stays shown, and
    // whatever state it is in afterwards is its own doing or the test's.
    void newAccountLoginViewControllerContinueSignUp(AuthorizationTabItemViewController&, const QString& e) override {
        calls << "signUp " + e;
    }
    void newAccountPasswordViewControllerBackClicked(AuthorizationTabItemViewController&) override { calls << "back"; }
    void newAccountPasswordViewControllerContinueSignUp(AuthorizationTabItemViewController&, const QString& e, const QString& p,
                                                        const QString& r) override {
        calls << "create " + e + " " + p + " " + r;
    }
    void confirmAccountViewControllerLogInClicked(AuthorizationConfirmAccountViewController&, const QString& e,
                                                  const QString& p) override {
        calls << "confirmLogIn " + e + " " + p;
    }
    void confirmAccountViewControllerChangeEmailClicked(AuthorizationConfirmAccountViewController&) override { calls << "changeEmail"; }
    void confirmAccountViewControllerResendConfirmation(AuthorizationConfirmAccountViewController&, const QString& e,
                                                        ResendCompletion c) override {
        // Written down before the completion is kept, so a test that sees this entry can rely on
        // resend belonging to that request.
        calls << "resend " + e;
        resend = std::move(c);
    }
    void forgotPasswordViewControllerForgotPasswordClicked(AuthorizationForgotPasswordViewController&, const QString& e) override {
        calls << "sendCode " + e;
    }
    void forgotPasswordViewControllerLoginClicked(AuthorizationForgotPasswordViewController&) override { calls << "forgotBack"; }
    void restorePasswordViewControllerRestorePasswordClicked(AuthorizationRestorePasswordViewController&, const QString& e,
                                                             const QString& p, const QString& c) override {
        calls << "restore " + e + " " + p + " " + c;
    }
    void restorePasswordViewControllerForgotPasswordClicked(AuthorizationRestorePasswordViewController&) override {
        calls << "restoreBack";
    }
    void restorePasswordViewControllerLogInClicked(AuthorizationRestorePasswordViewController&) override { calls << "restoreLogIn"; }
    void authorizationRememberSecretCodeViewControllerWantsRepeat(AuthorizationRememberSecretCodeViewController&) override {
        calls << "repeat";
    }
    void authorizationRememberSecretCodeViewControllerWantsSaveCode(AuthorizationRememberSecretCodeViewController&, const QString& code,
                                                                   std::function<void()> completion) override {
        calls << "save " + code;
        saveCompletion = std::move(completion);
    }
};

class AuthorizationScreens : public ::testing::Test {
protected:
    // Shows the screen with the form model and the recorder behind it.
    template <typename Screen, typename... Args>
    std::unique_ptr<Screen> make(Args&&... args) {
        // The form model comes first, then whatever else the screen's constructor takes, such as
        // the bool of the remember screen.
        auto screen = std::make_unique<Screen>(env.make(), std::forward<Args>(args)...);
        // Account and delegate are set before the screen is shown. What a screen does on
        // appearing, such as filling a field from the account or calling its delegate, then
        // already finds them.
        screen->setAccount(&account);
        // Leaves the call out for a screen type that has no fitting setDelegate. The check covers
        // the argument too: if the recorder does not derive from a screen's delegate interface,
        // the line drops out without a build error and the calls list just stays empty. A new
        // screen with a delegate therefore needs its interface among the recorder's bases.
        if constexpr (requires { screen->setDelegate(&recorder); }) screen->setDelegate(&recorder);
        authorization_testing::present(*screen, QSize(600, 640));
        // EXPECT and not ASSERT, because a fatal assertion returns without a value and this
        // function has to return the screen.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(screen->view()));
        return screen;
    }

    // The label is shown, wholly inside its window, tall enough for all of its lines.
    static bool showsWhole(const QLabel* label) {
        // Measured in the window's coordinates: the label's own top left corner is mapped there
        // and its size put around it. The height test catches what the rectangle cannot, a label
        // that fits the window but is squeezed so that its last wrapped lines are cut. Layout may
        // lag behind a text change, so callers poll this rather than ask once.
        const QWidget* window = label->window();
        return label->isVisible() && window->rect().contains(QRect(label->mapTo(window, QPoint()), label->size())) &&
               label->height() >= label->heightForWidth(label->width());
    }
    // Keyboard focus belongs to the active window, so tests that depend on it call this first. A
    // failed ASSERT ends this helper alone, and the calling test goes on.
    static void activate(ui::ViewController& screen) {
        QWidget* window = screen.view()->window();
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    }

    // These three outlive the screens: a test's local screens are destroyed when its body ends,
    // the fixture's members after that. Screens are given plain pointers to the account and the
    // recorder, so this order matters. Each test gets a fresh fixture, and so an empty recorder.
    TestEnvironment env;
    AuthorizationAccount account;
    AuthorizationRecorder recorder;
};

// The keyboard starts where typing is needed: on the address when none is kept, on the password
// when only the address is (back at the sign-in after a log-out). With both kept it starts on the
// address (AuthorizationStandin.EscapeGoesBackAndAKeyboardUserEntersTheSecurityKey).
TEST_F(AuthorizationScreens, LogInFocusesTheFirstFieldLeftToType) {
    // Both rounds share one account, so the address is set anew in each. The screen is local to
    // the round and gone before the next one is shown, which keeps two windows from competing for
    // the focus.
    for (const QString& kept : {QString(), QStringLiteral("ann@example.com")}) {
        SCOPED_TRACE(kept.toStdString());
        account.setEmail(kept);
        auto screen = make<AuthorizationLoginViewController>();
        QWidget* window = screen->view()->window();
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window));
        // The cast gives both branches of the conditional one type, QWidget*.
        QWidget* expected = kept.isEmpty() ? static_cast<QWidget*>(screen->emailTextField()) : screen->passwordTextField();
        // Focus may settle some event loop turns after the window became active, hence the wait of
        // up to two seconds.
        EXPECT_TRUE(QTest::qWaitFor([&] { return expected->hasFocus(); }, 2000)) << QApplication::focusWidget();
    }
}

TEST_F(AuthorizationScreens, LogInHandsOverTheTypedAddressInLowerCase) {
    auto screen = make<AuthorizationLoginViewController>();
    QTest::keyClicks(screen->emailTextField(), QStringLiteral("Ann.Lee@Example.COM"));
    QTest::keyClicks(screen->passwordTextField(), QStringLiteral("x"));
    EXPECT_EQ(account.email(), QStringLiteral("Ann.Lee@Example.COM"));
    QTest::mouseClick(screen->loginButton(), Qt::LeftButton);
    QTest::mouseClick(screen->createAccountButton(), Qt::LeftButton);
    QTest::mouseClick(screen->forgotPasswordButton(), Qt::LeftButton);
    EXPECT_EQ(recorder.calls, (QStringList{"logIn ann.lee@example.com x", "createAccount", "forgotPassword"}));
    // A one-character password passes this screen's rules.
    EXPECT_EQ(screen->validate(QStringLiteral("a@b.co"), QStringLiteral("x")), QString());
    EXPECT_EQ(env.events.count(Events::Login::screenShow()), 1);
}

// Goes through the screens one by one and checks what setProcessing and setNetworkIsReachable do
// to them, apart and together. The two states meet at the button that sends the request, and
// screens differ in how they settle it, so the expectations here cannot be carried over from one
// screen to another.
TEST_F(AuthorizationScreens, BusyScreensLockTheirFieldsAndButtons) {
    auto login = make<AuthorizationLoginViewController>();
    login->setProcessing(true);
    EXPECT_TRUE(login->emailTextField()->isReadOnly());
    EXPECT_TRUE(login->passwordTextField()->isReadOnly());
    EXPECT_FALSE(login->createAccountButton()->isEnabled());
    EXPECT_FALSE(login->loginButton()->isEnabled());
    // The way back matters as much as the lock: after a failed request the user has to be able to
    // type and send again.
    login->setProcessing(false);
    EXPECT_FALSE(login->emailTextField()->isReadOnly());
    EXPECT_TRUE(login->loginButton()->isEnabled());
    // Offline, clearing the busy state leaves log-in disabled.
    login->setNetworkIsReachable(false);
    login->setProcessing(false);
    EXPECT_FALSE(login->loginButton()->isEnabled());
    // Being offline holds back the button that sends the log-in, not the way over to the sign-up.
    EXPECT_TRUE(login->createAccountButton()->isEnabled());

    // On this screen loginButton is a way off to the log-in, and nextButton is the one that sends
    // the address. Both are locked while the address is checked.
    auto signUp = make<AuthorizationNewAccountLoginViewController>();
    signUp->setProcessing(true);
    EXPECT_TRUE(signUp->emailTextField()->isReadOnly());
    EXPECT_FALSE(signUp->loginButton()->isEnabled());
    EXPECT_FALSE(signUp->nextButton()->isEnabled());

    // The create button ends enabled after a request even offline, until the rule runs again.
    auto password = make<AuthorizationNewAccountPasswordViewController>();
    // Offline is set first and seen to disable the button. Without that step, the enabled button
    // at the end would not show that ending a request overrides the reachability.
    password->setNetworkIsReachable(false);
    EXPECT_FALSE(password->createPasswordButton()->isEnabled());
    password->setProcessing(true);
    // Busy makes the first field read-only and leaves the repeat field open to typing.
    EXPECT_TRUE(password->createPasswordTextField()->isReadOnly());
    EXPECT_FALSE(password->repeatPasswordTextField()->isReadOnly());
    password->setProcessing(false);
    EXPECT_TRUE(password->createPasswordButton()->isEnabled());

    auto enter = make<AuthorizationEnterSecretCodeViewController>();
    enter->setNetworkIsReachable(false);
    EXPECT_TRUE(enter->loginButton()->isEnabled()) << "the key's log-in button ignores reachability";
}

// While a screen waits for the service, the button that sent the request turns a spinner beside
// its unchanged title; the spinner goes when the answer has come.
TEST_F(AuthorizationScreens, TheButtonThatSentTheRequestShowsItIsWorking) {
    // Runs one whole request, busy and back, on a given screen and the button that sends its
    // request. It works on the common base type, so the same steps serve the six screens below.
    const auto check = [](AuthorizationTabItemViewController& screen, app::CWButton* button) {
        // Taken before the screen turns busy, to compare with the title shown beside the spinner.
        const QString title = button->title();
        screen.setProcessing(true);
        EXPECT_TRUE(button->isBusy());
        // Fatal, because the next lines use the pointer.
        ASSERT_NE(button->busySpinner(), nullptr);
        EXPECT_TRUE(button->busySpinner()->isVisible());
        // geometry() is given in the coordinates of the spinner's parent and rect() in the
        // button's own, so this comparison takes the spinner to be a child of the button.
        EXPECT_TRUE(button->rect().contains(button->busySpinner()->geometry()));
        EXPECT_EQ(button->title(), title);
        screen.setProcessing(false);
        EXPECT_FALSE(button->isBusy());
        // The spinner object is still there after the answer and merely hidden: it is asked here
        // without another null check.
        EXPECT_FALSE(button->busySpinner()->isVisible());
    };
    {
        // Each screen lives in its own block and is destroyed at the closing brace, before the
        // next one is made.
        SCOPED_TRACE("log-in");
        auto screen = make<AuthorizationLoginViewController>();
        check(*screen, screen->loginButton());
    }
    {
        SCOPED_TRACE("sign-up");
        auto screen = make<AuthorizationNewAccountLoginViewController>();
        check(*screen, screen->nextButton());
    }
    {
        SCOPED_TRACE("create password");
        auto screen = make<AuthorizationNewAccountPasswordViewController>();
        check(*screen, screen->createPasswordButton());
    }
    {
        SCOPED_TRACE("forgot password");
        auto screen = make<AuthorizationForgotPasswordViewController>();
        check(*screen, screen->sendInstructionsButton());
    }
    {
        SCOPED_TRACE("restore password");
        auto screen = make<AuthorizationRestorePasswordViewController>();
        check(*screen, screen->changePasswordButton());
    }
    {
        SCOPED_TRACE("the key");
        auto screen = make<AuthorizationEnterSecretCodeViewController>();
        check(*screen, screen->loginButton());
    }
}

// A screen whose Back waits for an answer says why, just above Back, while it waits, naming what
// it waits for: the service, or on the key screen the key's check and the keyring (the service
// answered before it showed); the line goes with the answer.
TEST_F(AuthorizationScreens, WhileARequestRunsAScreenSaysWhyBackIsUnavailable) {
    // Takes the screen from idle to busy and back, and looks at Back and the line beside each
    // other in both states.
    const auto check = [](AuthorizationTabItemViewController& screen, const QString& waitsFor) {
        QAbstractButton* back = screen.backButton();
        ASSERT_NE(back, nullptr);
        screen.setProcessing(true);
        ASSERT_FALSE(back->isEnabled());
        // Asked for once the screen is busy, and checked before use: a screen may return null
        // here, as the restore screen's test allows for.
        QLabel* line = screen.waitLine();
        ASSERT_NE(line, nullptr);
        // The label gets its place and height from the layout, which may need some turns of the
        // event loop. Positions are read after that, or they would be those of an unfinished
        // layout.
        ASSERT_TRUE(testing_support::waitFor([&] { return line->isVisible() && line->height() >= line->heightForWidth(line->width()); }));
        EXPECT_TRUE(line->text().contains(waitsFor)) << line->text().toStdString();
        // Line and button need not share a parent, so both are mapped to the screen's view before
        // they are compared.
        const QRect shown(line->mapTo(screen.view(), QPoint(0, 0)), line->size());
        const QRect backShown(back->mapTo(screen.view(), QPoint(0, 0)), back->size());
        EXPECT_TRUE(screen.view()->rect().contains(shown)) << "inside the screen";
        // QRect::bottom() is top + height - 1. A line at y 260 that is 40 high has its bottom at
        // 259 + 40 = 299 and passes against a Back that starts at 300.
        EXPECT_LE(shown.bottom(), backShown.top()) << "above Back";
        screen.setProcessing(false);
        EXPECT_TRUE(back->isEnabled());
        EXPECT_FALSE(line->isVisible());
    };
    using Made = std::unique_ptr<AuthorizationTabItemViewController>;
    const QString service = QStringLiteral("is available again once the service answers");
    // The table holds functions that make the screens and not the screens themselves, so that a
    // screen is built and shown when its turn comes.
    const struct {
        const char* what;
        std::function<Made()> make;
        // A part of the sentence and not the whole, so the label of Back inside it may change
        // without touching this table.
        QString waitsFor;
    } screens[] = {
        {"create password", [&] { return Made(make<AuthorizationNewAccountPasswordViewController>()); }, service},
        {"forgot password", [&] { return Made(make<AuthorizationForgotPasswordViewController>()); }, service},
        {"the key", [&] { return Made(make<AuthorizationEnterSecretCodeViewController>()); },
         QStringLiteral("checking your security key, then keeps your sign-in in your keyring")},
    };
    for (const auto& [what, makeScreen, waitsFor] : screens) {
        SCOPED_TRACE(what);
        // The temporary screen lives to the end of this statement, so check works on a live one,
        // and it is gone before the next round.
        check(*makeScreen(), waitsFor);
    }
}

// A wait speaks of the screen's controls by the labels the user sees on them: the sentence names
// a visible button's label, and says "back" only inside such a label.
TEST_F(AuthorizationScreens, AWaitNamesTheControlsItSpeaksOfByTheirLabels) {
    using Made = std::unique_ptr<AuthorizationTabItemViewController>;
    // Pairs each screen with the way to get at its sentence, since not all of them keep it in the
    // same label.
    const struct {
        const char* what;
        std::function<Made()> make;
        std::function<QLabel*(AuthorizationTabItemViewController&)> sentence;
    } waits[] = {
        {"forgot password, sending the code", [&] { return Made(make<AuthorizationForgotPasswordViewController>()); },
         [](AuthorizationTabItemViewController& screen) { return screen.waitLine(); }},
        {"restore password, changing it", [&] { return Made(make<AuthorizationRestorePasswordViewController>()); },
         [](AuthorizationTabItemViewController& screen) {
             // The restore screen has a label of its own for this, since its Back keeps working
             // while it waits. The cast is right because make in this same entry builds that type;
             // keep the two together when entries are added or copied.
             return static_cast<AuthorizationRestorePasswordViewController&>(screen).waitLabel();
         }},
        {"create password, signing up", [&] { return Made(make<AuthorizationNewAccountPasswordViewController>()); },
         [](AuthorizationTabItemViewController& screen) { return screen.waitLine(); }},
        {"the key, checking it", [&] { return Made(make<AuthorizationEnterSecretCodeViewController>()); },
         [](AuthorizationTabItemViewController& screen) { return screen.waitLine(); }},
    };
    for (const auto& [what, makeScreen, sentenceOf] : waits) {
        SCOPED_TRACE(what);
        Made screen = makeScreen();
        screen->setProcessing(true);
        QLabel* line = sentenceOf(*screen);
        ASSERT_NE(line, nullptr);
        ASSERT_TRUE(testing_support::waitFor([&] { return showsWhole(line); }));
        // Labels found in the sentence are cut out of this copy, and what is left is searched for
        // a bare "back". If a button said "Back to start", the sentence "Back to start is
        // available again" would leave " is available again" and pass, while "You can go back
        // later" would keep its "back" and fail.
        QString rest = line->text();
        bool namesOne = false;
        for (const QAbstractButton* button : screen->view()->findChildren<QAbstractButton*>()) {
            // Hidden buttons do not count, as the user cannot see their labels. Buttons without
            // text have to be skipped too: every string contains the empty one, so a single icon
            // button would make any sentence look as if it named a control.
            if (!button->isVisible() || button->text().isEmpty() || !rest.contains(button->text())) continue;
            namesOne = true;
            rest.remove(button->text());
        }
        EXPECT_TRUE(namesOne) << line->text().toStdString();
        // The word boundaries let words such as "background" through, and the option catches
        // "Back" at the start of a sentence.
        EXPECT_FALSE(rest.contains(QRegularExpression(QStringLiteral("\\bback\\b"), QRegularExpression::CaseInsensitiveOption)))
            << line->text().toStdString();
    }
}

// Asking for the confirmation mail again is a change: while it waits, the resend button works,
// the others are greyed, and a line says what the screen waits for. The application coming to the
// front starts no log-in beside it; once the mail was sent, it does.
TEST_F(AuthorizationScreens, WhileTheMailIsResentTheConfirmScreenWaitsForIt) {
    account.setEmail(QStringLiteral("ann@example.com"));
    auto screen = make<AuthorizationConfirmAccountViewController>();
    // Hides the fixture's activate() within this test. It emits the application's signal by hand,
    // inactive first and then active, so the screen sees a return to the front without the desktop
    // having to switch windows.
    const auto activate = [] {
        emit qGuiApp->applicationStateChanged(Qt::ApplicationInactive);
        emit qGuiApp->applicationStateChanged(Qt::ApplicationActive);
    };
    // The click alone makes the screen busy. Nothing here calls setProcessing, unlike in the tests
    // of the log-in screen.
    QTest::mouseClick(screen->resendEmailButton(), Qt::LeftButton);
    EXPECT_TRUE(screen->resendEmailButton()->isBusy());
    EXPECT_FALSE(screen->loginButton()->isEnabled());
    EXPECT_FALSE(screen->changeAddressButton()->isEnabled());
    QLabel* line = screen->waitingNotice();
    ASSERT_TRUE(testing_support::waitFor([&] { return showsWhole(line); })) << line->height();
    EXPECT_TRUE(line->text().startsWith(QStringLiteral("Waiting for the service to send the mail again."))) << line->text().toStdString();
    activate();
    // A second click on the busy button must not ask for a second mail. The list below still holds
    // one entry, which covers this click and the activation before it.
    QTest::mouseClick(screen->resendEmailButton(), Qt::LeftButton);
    EXPECT_EQ(recorder.calls, QStringList{"resend ann@example.com"});

    // Answers from another thread, with no error given. The join makes sure the call has returned;
    // the screen's own change may come later through the event loop, so the next line waits for
    // processing to end before anything is checked.
    std::thread([&] { recorder.resend(std::nullopt); }).join();
    ASSERT_TRUE(testing_support::waitFor([&] { return !screen->processing(); }));
    EXPECT_FALSE(screen->resendEmailButton()->isBusy());
    EXPECT_TRUE(screen->loginButton()->isEnabled());
    EXPECT_TRUE(screen->changeAddressButton()->isEnabled());
    EXPECT_FALSE(line->isVisible());
    EXPECT_EQ(screen->resultResendLabel()->text(), AuthorizationText::emailSent());
    // The same two signals that were ignored during the wait now start the log-in, which shows
    // that it was the wait that held it back. The account has no password here, hence the blank at
    // the end of the entry.
    activate();
    EXPECT_EQ(recorder.calls, (QStringList{"resend ann@example.com", "confirmLogIn ann@example.com "}));
}

// While the change of password waits for the service, the restore screen says what it waits for,
// just under Change Password, and its Back ("Send a new code", or Escape) still works: going back
// does not stop the change, whose answer the flow deals with wherever the user is.
TEST_F(AuthorizationScreens, WhileThePasswordChangeWaitsTheRestoreScreenSaysSoAndGoesBack) {
    account.setEmail(QStringLiteral("ann@example.com"));
    auto screen = make<AuthorizationRestorePasswordViewController>();
    activate(*screen);
    QLabel* wait = screen->waitLabel();
    // The label exists from the start and is hidden, so the pointer taken here serves for the
    // whole test.
    EXPECT_FALSE(wait->isVisible()) << "nothing is waited for yet";
    screen->setProcessing(true);
    ASSERT_TRUE(testing_support::waitFor([&] { return showsWhole(wait); })) << wait->height();
    // The sentence is built around the label of the screen's own Back button, so renaming the
    // button changes both sides together.
    EXPECT_EQ(wait->text(), AuthorizationText::waitingForPasswordChange(screen->backButton()->text()));
    // Tops are compared in the view's coordinates, which gives the order from top to bottom:
    // Change Password, the line, Back.
    const auto top = [&](QWidget* widget) { return widget->mapTo(screen->view(), QPoint()).y(); };
    EXPECT_GT(top(wait), top(screen->changePasswordButton()));
    EXPECT_LT(top(wait), top(screen->backButton()));
    EXPECT_TRUE(screen->changePasswordButton()->isBusy());
    EXPECT_TRUE(screen->backButton()->isVisible() && screen->backButton()->isEnabled());
    // Allows for both a screen without such a line and one that keeps it hidden.
    EXPECT_FALSE(screen->waitLine() && screen->waitLine()->isVisible()) << "Back is not said to be unavailable";

    screen->confirmationCodeTextField()->setFocus();
    // Escape is sent while the focus is in a text field, the usual place for it on this form. The
    // recorder does not leave the screen, so the click that follows can go back a second time, and
    // the two ways give two equal entries.
    QTest::keyClick(screen->confirmationCodeTextField(), Qt::Key_Escape);
    QTest::mouseClick(screen->backButton(), Qt::LeftButton);
    EXPECT_EQ(recorder.calls, (QStringList{"restoreBack", "restoreBack"}));
    screen->setProcessing(false);
    EXPECT_FALSE(wait->isVisible());
}

// The new password starts hidden on every visit of the restore screen, whatever the visit before
// showed.
TEST_F(AuthorizationScreens, TheNewPasswordStartsHiddenOnEveryVisit) {
    // One screen object is hidden and shown again, so what is checked is that a new appearance
    // resets the field. A new object for each visit would start hidden anyway and show nothing.
    auto screen = make<AuthorizationRestorePasswordViewController>();
    CWSecureTextField* field = screen->updatedPasswordTextField();
    for (int visit = 1; visit <= 3; ++visit) {
        SCOPED_TRACE(visit);
        EXPECT_EQ(field->echoMode(), QLineEdit::Password);
        QTest::keyClicks(field, QStringLiteral("Renewed2Password"));
        field->revealAction()->trigger();  // as Ctrl+H in the field does
        // Fatal, because if the field had not been revealed, finding it hidden on the next visit
        // would say nothing.
        ASSERT_EQ(field->echoMode(), QLineEdit::Normal);
        authorization_testing::conceal(*screen);
        authorization_testing::present(*screen);
    }
}

// Before a reset the recovery screens say which password keeps the data locked: for an address
// whose data opened on this computer, the one that last opened it here; for any other, the one
// that last opened it. The forgot-password screen follows the address as it is typed.
TEST_F(AuthorizationScreens, RecoveryScreensNameThePasswordThatLastOpenedTheData) {
    // The record is kept under the address in lower case. The address typed further down has
    // capitals, so finding the record also depends on the screen ignoring case.
    env.settings.settings().setDataPasswordRecord(QStringLiteral("ann@example.com"),
                                                  {true, Settings::DataPasswordRecord::Reset::done});
    const QString openedHere = AuthorizationText::resetKeepsDataLocked(true);
    const QString notHere = AuthorizationText::resetKeepsDataLocked(false);
    auto forgot = make<AuthorizationForgotPasswordViewController>();
    QLabel* said = forgot->dataLockLabel();
    // Waits for text and layout together: the two sentences may need a different number of lines,
    // and the label has to have grown before it is shown whole.
    const auto shows = [&](QLabel* label, const QString& text) {
        return testing_support::waitFor([&] { return label->text() == text && showsWhole(label); });
    };
    // With no address typed there is no record to find, so the sentence for any other address is
    // shown.
    EXPECT_TRUE(shows(said, notHere)) << said->text().toStdString();
    QTest::keyClicks(forgot->emailTextField(), QStringLiteral("Ann@Example.com"));
    EXPECT_TRUE(shows(said, openedHere)) << said->text().toStdString();
    QTest::keyClicks(forgot->emailTextField(), QStringLiteral(".au"));
    EXPECT_TRUE(shows(said, notHere)) << said->text().toStdString();
    authorization_testing::conceal(*forgot);

    // Set before the restore screen is made: nothing is typed there, so it has to take the address
    // from the account when it appears.
    account.setEmail(QStringLiteral("ann@example.com"));
    auto restore = make<AuthorizationRestorePasswordViewController>();
    EXPECT_TRUE(shows(restore->dataLockLabel(), openedHere)) << restore->dataLockLabel()->text().toStdString();
}


// While a log-in (on the log-in or the confirm screen) or the sign-up's address check waits, every
// way off the screen is greyed, and a line under the busy button says what it waits for and names
// those ways; the line is read whole inside the screen at the screen's size and at the main
// window's minimum, and goes with the answer. A log-in's line follows its stages: the service,
// then, once the service took the password, the keyring; the next log-in waits for the service
// first.
TEST_F(AuthorizationScreens, TheLogInAndTheAddressCheckSayWhatTheyWaitForAndWhyTheOtherWaysWait) {
    // waysOff holds the buttons that have to be greyed and named in the line. Its first entry must
    // be the one laid out right under the line, because the position check uses that one. logIn
    // turns on the checks of the two stages, which the sign-up's address check does not have.
    const auto check = [](AuthorizationTabItemViewController& screen, QLabel* line, CWButton* busy, const QList<CWButton*>& waysOff,
                          bool logIn) {
        ASSERT_NE(line, nullptr);
        EXPECT_FALSE(line->isVisible());
        const auto shown = [&](const QWidget* widget) { return QRect(widget->mapTo(screen.view(), QPoint(0, 0)), widget->size()); };
        // Visible and tall enough for its lines at its present width. Both have to be asked again
        // after each resize, since a narrower line wraps into more lines.
        const auto readWhole = [&] {
            return testing_support::waitFor([&] { return line->isVisible() && line->height() >= line->heightForWidth(line->width()); });
        };
        // The second round is there for the log-ins: the first one ends in the keyring stage, and
        // the next wait has to start again with the service.
        for (int attempt = 1; attempt <= 2; ++attempt) {
            SCOPED_TRACE(attempt);
            screen.setProcessing(true);
            for (CWButton* way : waysOff) {
                EXPECT_FALSE(way->isEnabled()) << way->title().toStdString();
                EXPECT_TRUE(line->text().contains(way->title())) << line->text().toStdString();
            }
            if (logIn) {
                // Just the beginning is compared, because the line goes on to name the ways off
                // the screen.
                EXPECT_TRUE(line->text().startsWith(AuthorizationText::waitingForSignIn(false))) << line->text().toStdString();
            }
            // The list is built before the loop body runs, so its first entry is the size the view
            // had before the resize in this round.
            for (const QSize size : {screen.view()->size(), QSize(800, 560)}) {
                SCOPED_TRACE(QStringLiteral("%1x%2").arg(size.width()).arg(size.height()).toStdString());
                screen.view()->resize(size);
                ASSERT_TRUE(readWhole());
                EXPECT_TRUE(screen.view()->rect().contains(shown(line))) << "inside the screen";
                // Equal values pass on both sides, so the line may sit directly against the button
                // above and the one below.
                EXPECT_GE(shown(line).top(), shown(busy).bottom()) << "under the busy button";
                EXPECT_LE(shown(line).bottom(), shown(waysOff.first()).top()) << "above the way that waits under it";
            }
            if (logIn) {
                // Called while the screen is still busy: this is a change of stage within one
                // wait, and the line changes its text without going away.
                screen.setSignInWaitsForKeyring(true);
                EXPECT_TRUE(line->text().startsWith(AuthorizationText::waitingForSignIn(true))) << line->text().toStdString();
                // The keyring sentence may wrap differently from the service one, so the layout is
                // waited for once more.
                ASSERT_TRUE(readWhole());
                EXPECT_TRUE(screen.view()->rect().contains(shown(line))) << "inside the screen";
            }
            screen.setProcessing(false);
            for (CWButton* way : waysOff) EXPECT_TRUE(way->isEnabled()) << way->title().toStdString();
            EXPECT_FALSE(line->isVisible());
        }
    };
    {
        SCOPED_TRACE("log-in");
        auto screen = make<AuthorizationLoginViewController>();
        // Create Account comes first as the way next below the line; the position check relies on
        // this order.
        check(*screen, screen->waitingNotice(), screen->loginButton(), {screen->createAccountButton(), screen->forgotPasswordButton()},
              true);
    }
    {
        SCOPED_TRACE("confirm");
        auto screen = make<AuthorizationConfirmAccountViewController>();
        check(*screen, screen->waitingNotice(), screen->loginButton(), {screen->changeAddressButton(), screen->resendEmailButton()},
              true);
    }
    {
        SCOPED_TRACE("sign-up");
        auto screen = make<AuthorizationNewAccountLoginViewController>();
        check(*screen, screen->waitingNotice(), screen->nextButton(), {screen->loginButton()}, false);
    }
}

// Sets error texts on the account and reads both screens, which share it and react within the same
// call. Which line opens and which fields are marked is decided by the text alone. A text about
// the address goes to the address line, one about the password to the password line, and a general
// one to the form's line with both fields marked.
TEST_F(AuthorizationScreens, ErrorTextsOpenTheirLinesAndMarkTheirFields) {
    // Both screens stay alive through the loop, so one setError is seen by the two of them.
    auto login = make<AuthorizationLoginViewController>();
    auto signUp = make<AuthorizationNewAccountLoginViewController>();
    struct Case {
        QString error;
        int form, email, password;  // open heights on the log-in screen
        bool emailMarked, passwordMarked;
        // The sign-up asks for no password, so the password text opens none of its lines, as the
        // second row says.
        int signUpForm, signUpEmail;
    } const cases[] = {
        {QStringLiteral("Email is not valid."), 0, 25, 0, true, false, 0, 25},
        {QStringLiteral("Password should contain numbers."), 0, 0, 25, false, true, 0, 0},
        {QStringLiteral("Incorrect username or password."), 25, 0, 0, true, true, 25, 0},
        {QStringLiteral("The Internet connection appears to be offline."), 25, 0, 0, true, true, 25, 0},
        {QString(), 0, 0, 0, false, false, 0, 0},
    };
    // The rows run on the same screens, so each also checks that what the row before opened is
    // closed again. The last, empty row closes the form line that the offline text opened.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error.toStdString());
        account.setError(c.error);
        // targetHeight() is where the line is heading and is right at once, even while the height
        // is still being animated.
        EXPECT_EQ(login->allErrorLine()->targetHeight(), c.form);
        EXPECT_EQ(login->emailErrorLine()->targetHeight(), c.email);
        EXPECT_EQ(login->passwordErrorLine()->targetHeight(), c.password);
        EXPECT_EQ(login->emailTextField()->isAccentuated(), c.emailMarked);
        EXPECT_EQ(login->passwordTextField()->isAccentuated(), c.passwordMarked);
        EXPECT_EQ(signUp->allErrorLine()->targetHeight(), c.signUpForm);
        EXPECT_EQ(signUp->emailErrorLine()->targetHeight(), c.signUpEmail);
        // The form's line takes the text in every row, also when it stays closed at 0. Its text
        // therefore does not tell whether it is seen; its height does.
        EXPECT_EQ(login->allErrorLine()->text(), c.error);
        // The lines reach their height once the 0.1 s animation ends.
        EXPECT_TRUE(testing_support::waitFor([&] { return login->allErrorLine()->maximumHeight() == c.form; }));
    }
}

// While the service does not answer the reachability's probe, nothing can be sent; the line says
// why: no network at all, or a service that does not answer over a working network.
TEST_F(AuthorizationScreens, ScreensFollowReachability) {
    struct Case {
        // Whether there is any network. The service is out of reach in both rows, and this alone
        // picks the sentence.
        bool network;
        QString said;
    } const cases[] = {
        {false, QStringLiteral("There is no network connection. Check your connection and try again.")},
        {true, QStringLiteral("Quillon could not reach the service. Check your connection and try again.")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.said.toStdString());
        // Set before the screen is made, because it has to say so as it appears, without waiting
        // for a change to be announced.
        env.reachable = false;
        env.network = c.network;
        auto login = make<AuthorizationLoginViewController>();
        EXPECT_EQ(account.error(), c.said);
        // At least 25 and not exactly 25: these sentences are longer than the field errors and may
        // need more than one line.
        EXPECT_GE(login->allErrorLine()->targetHeight(), 25);
        // A lost connection is not the user's mistake, so neither field is marked. In the test
        // before this one a general text marks both, but there the service counts as reachable.
        EXPECT_FALSE(login->emailTextField()->isAccentuated());
        EXPECT_FALSE(login->passwordTextField()->isAccentuated());
        EXPECT_FALSE(login->loginButton()->isEnabled());
        // Both flags are changed before the notification is posted, so the screen finds the new
        // state when it is told to look. The checks follow without a wait: the post has to have
        // had its effect when it returns.
        env.reachable = true;
        env.network = true;
        platform::NotificationCenter::defaultCenter().post(kCWNetworkReachabilityDidChangeNotification, &env);
        EXPECT_EQ(account.error(), QString());
        EXPECT_EQ(login->allErrorLine()->targetHeight(), 0);
        EXPECT_TRUE(login->loginButton()->isEnabled());
    }
}

// Follows the four marks through typing, submitting and clearing. While the user types, a mark is
// gray for a rule not met and green for one that is. Red comes from submitting with the rule
// unmet, and clearing the field takes the marks back to gray.
TEST_F(AuthorizationScreens, CreatePasswordIndicatorsFollowTyping) {
    const QString gray = QLatin1String(AuthorizationNewAccountPasswordViewController::grayCheckImageName);
    // The constant has blue in its name; the test uses it as the mark for a rule that is met and
    // calls it green.
    const QString green = QLatin1String(AuthorizationNewAccountPasswordViewController::blueCheckImageName);
    const QString red = QLatin1String(AuthorizationNewAccountPasswordViewController::redCrossImageName);
    account.setEmail(QStringLiteral("New@Example.com"));
    account.setPassword(QStringLiteral("kept"));
    auto screen = make<AuthorizationNewAccountPasswordViewController>();
    // In the order of length, upper case, lower case, digit. The lists below are read in this
    // order.
    const auto images = [&] {
        return QStringList{screen->symbolsCountCheck()->imageName(), screen->upperCaseCheck()->imageName(),
                           screen->lowerCaseCheck()->imageName(), screen->digitSymbolsCheck()->imageName()};
    };
    // Shown: the form's password in the field, the repeat field empty, live indicators.
    EXPECT_EQ(screen->createPasswordTextField()->text(), QStringLiteral("kept"));
    // "kept" has four letters, all lower case: too short, no capital, no digit. The lower case
    // mark alone is green.
    EXPECT_EQ(images(), (QStringList{gray, gray, green, gray}));
    EXPECT_EQ(env.events.count(Events::PasswordCreate::screenShow()), 1);

    // The kept password is removed first, so the field holds exactly the eight letters: long
    // enough and lower case, with no capital or digit.
    screen->createPasswordTextField()->clear();
    QTest::keyClicks(screen->createPasswordTextField(), QStringLiteral("abcdefgh"));
    EXPECT_EQ(images(), (QStringList{green, gray, green, gray}));
    // Return submits the form, which marks the unmet rules red.
    QTest::keyClick(screen->createPasswordTextField(), Qt::Key_Return);
    // The rules that were met stay green on submitting; the two that were gray turn red.
    EXPECT_EQ(images(), (QStringList{green, red, green, red}));

    screen->createPasswordTextField()->clear();
    EXPECT_EQ(images(), (QStringList{gray, gray, gray, gray}));
    QTest::mouseClick(screen->createPasswordButton(), Qt::LeftButton);
    // An empty field meets none of the rules, so submitting it turns all four marks red.
    EXPECT_EQ(images(), (QStringList{red, red, red, red}));

    QTest::keyClicks(screen->createPasswordTextField(), QStringLiteral("ABCDEFG1"));
    QTest::keyClicks(screen->repeatPasswordTextField(), QStringLiteral("ABCDEFG2"));
    QTest::mouseClick(screen->createPasswordButton(), Qt::LeftButton);
    QTest::mouseClick(screen->backButton(), Qt::LeftButton);
    // The screen hands over what is in its fields even when rules are unmet, the repeat is empty
    // or the two differ; judging that is left to the delegate. The first entry ends with a blank
    // for the empty repeat field, and the second has two blanks because both passwords are empty.
    EXPECT_EQ(recorder.calls, (QStringList{"create new@example.com abcdefgh ", "create new@example.com  ",
                                           "create new@example.com ABCDEFG1 ABCDEFG2", "back"}));
    // By now the screen gives out no password, although it has not been taken off the window.
    EXPECT_EQ(screen->password(), QString());

    // An error marks both fields only while the network is reachable.
    account.setError(QStringLiteral("Passwords are not equal."));
    EXPECT_TRUE(screen->createPasswordTextField()->isAccentuated());
    EXPECT_EQ(screen->formErrorLine()->targetHeight(), 25);
    // Turned offline before the error is set, since the marks are decided when the error arrives.
    // The line opens all the same; it is just the marks that stay away.
    screen->setNetworkIsReachable(false);
    account.setError(QStringLiteral("The Internet connection appears to be offline."));
    EXPECT_FALSE(screen->createPasswordTextField()->isAccentuated());
    EXPECT_EQ(screen->formErrorLine()->targetHeight(), 25);
}

// A sign-up form filled the usual way, password, Tab, the same again, Return, creates the
// account: Tab goes past the eye straight to the repeat field. Ctrl+H and the context menu reveal.
TEST_F(AuthorizationScreens, CreatePasswordIsFilledWithTabAndReturnAndRevealedByKeys) {
    account.setEmail(QStringLiteral("new@example.com"));
    auto screen = make<AuthorizationNewAccountPasswordViewController>();
    QWidget* window = screen->view()->window();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    CWSecureTextField* first = screen->createPasswordTextField();
    CWSecureTextField* repeat = screen->repeatPasswordTextField();
    ASSERT_TRUE(QTest::qWaitFor([&] { return first->hasFocus(); }, 2000)) << QApplication::focusWidget();
    // Types into whatever widget has the focus, not into a named field. That is what tests Tab: if
    // it stopped at the eye, the second password would miss the repeat field.
    const auto typed = [](const QString& text) { QTest::keyClicks(QApplication::focusWidget(), text); };
    const auto pressed = [](Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QTest::keyClick(QApplication::focusWidget(), key, modifiers);
    };
    typed(QStringLiteral("Sturdy1Password"));
    pressed(Qt::Key_Tab);
    typed(QStringLiteral("Sturdy1Password"));
    pressed(Qt::Key_Return);
    // Both fields are read as well as the recorder, to tell a password that landed in the wrong
    // field from one that was not submitted.
    EXPECT_EQ(first->text(), QStringLiteral("Sturdy1Password"));
    EXPECT_EQ(repeat->text(), QStringLiteral("Sturdy1Password"));
    EXPECT_EQ(recorder.calls, QStringList{"create new@example.com Sturdy1Password Sturdy1Password"});

    // Return must leave the focus in the repeat field, because the shortcut below goes to the
    // focused widget.
    ASSERT_EQ(QApplication::focusWidget(), repeat);
    pressed(Qt::Key_H, Qt::ControlModifier);
    // Despite its name, isEchosBullets() is true when the text can be read: it turns true on
    // Ctrl+H, which reveals. Each field has its own switch, so the first one stays hidden.
    EXPECT_TRUE(repeat->isEchosBullets());
    EXPECT_FALSE(first->isEchosBullets());
    // The context menu (as the Menu key opens it) holds the same switch.
    QContextMenuEvent menuKey(QContextMenuEvent::Keyboard, repeat->rect().center(), repeat->mapToGlobal(repeat->rect().center()));
    QApplication::sendEvent(repeat, &menuKey);
    // The menu is found as the application's active popup and may take a moment to open.
    ASSERT_TRUE(QTest::qWaitFor([] { return qobject_cast<QMenu*>(QApplication::activePopupWidget()) != nullptr; }, 2000));
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    QAction* reveal = nullptr;
    for (QAction* action : menu->actions()) {
        // The entry is looked up under the label it has while the password is revealed, so the
        // Ctrl+H above has to have worked for it to be found.
        if (action->text() == QStringLiteral("Hide password")) reveal = action;
    }
    ASSERT_NE(reveal, nullptr);
    EXPECT_EQ(reveal->shortcut(), QKeySequence(QStringLiteral("Ctrl+H")));
    // The action is triggered directly, which does not close the menu, so it is closed by hand.
    reveal->trigger();
    menu->close();
    EXPECT_FALSE(repeat->isEchosBullets());
    // Hiding and revealing change how the text is drawn, not the text.
    EXPECT_EQ(repeat->text(), QStringLiteral("Sturdy1Password"));
}

// A screen that held a password (or a reset code) keeps none of it once it is gone, not even in
// a field's undo history (a shown field gives it back on undo). The fields show their text, as
// the eye allows.
TEST_F(AuthorizationScreens, PasswordScreensKeepNoTextOnceGone) {
    auto create = make<AuthorizationNewAccountPasswordViewController>();
    auto restore = make<AuthorizationRestorePasswordViewController>();
    // The fields are listed as QLineEdit, the type they have in common, because the code field
    // need not be a password field.
    struct Case {
        const char* what;
        ui::ViewController* screen;
        std::vector<QLineEdit*> fields;
    } const cases[] = {
        {"create password", create.get(), {create->createPasswordTextField(), create->repeatPasswordTextField()}},
        {"restore password", restore.get(), {restore->confirmationCodeTextField(), restore->updatedPasswordTextField()}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (QLineEdit* field : c.fields) {
            // In a password mode, QLineEdit's undo does not bring removed text back, so with
            // hidden fields the undo check below could pass without showing anything. The cast
            // gives null for a field of another type, which is then left as it is.
            if (auto* secure = qobject_cast<CWSecureTextField*>(field)) secure->setEchosBullets(true);
            QTest::keyClicks(field, QStringLiteral("Sturdy1Password"));
        }
        authorization_testing::conceal(*c.screen);
        for (QLineEdit* field : c.fields) {
            EXPECT_EQ(field->text(), QString()) << field->placeholderText().toStdString();
            // Clearing a line edit can itself be undone, so an empty field is not enough: the
            // history has to be gone as well.
            field->undo();
            EXPECT_EQ(field->text(), QString()) << field->placeholderText().toStdString() << " after undo";
        }
    }
    EXPECT_EQ(create->password(), QString());
}

// "Email was sent." shows for three seconds; a failure is said whole, wrapped inside the column,
// and stays until the user does something next.
TEST_F(AuthorizationScreens, ConfirmScreenShowsTheResendResult) {
    account.setEmail(QStringLiteral("Mixed@Example.com"));
    account.setPassword(QStringLiteral("Secret12"));
    auto screen = make<AuthorizationConfirmAccountViewController>();
    // U+200B is an invisible place where a line may break. It is taken out of a copy of the text,
    // since an address with such marks in it would not be found by a plain search.
    EXPECT_TRUE(screen->checkInboxLabel()->text().remove(QChar(0x200B)).contains(QLatin1String("Mixed@Example.com")));
    EXPECT_FALSE(screen->resultResendLabel()->isVisible());
    QLabel* result = screen->resultResendLabel();
    QWidget* window = result->window();

    const QString serviceError = failures::sentence(failures::Failure::serviceError);
    const QString unreachable = failures::sentence(failures::Failure::serviceUnreachable);
    struct Case {
        // Nothing here means that the mail was sent.
        std::optional<engine::AuthenticationManagerError> error;
        // False for the unknown user: the screen then ends the wait without a word, so the label
        // is empty and hidden.
        bool shown;
        QString text;
        // Whether a timer is to take the message away again.
        bool forThreeSeconds;
    } const cases[] = {
        {std::nullopt, true, QStringLiteral("\u2713 Email was sent."), true},
        {UserPoolError::fromService("LimitExceededException", "Attempt limit exceeded, please try after some time."), true,
         serviceError, false},
        {UserPoolError::make(UserPoolError::Kind::network, "ResendConfirmationCode: Connection refused", "connectionRefused"), true,
         unreachable, false},
        {UserPoolError::fromService("UserNotFoundException", "Username/client id combination not found."), false, QString(), false},
    };
    // The rows run on one screen, so each click also has to remove what the row before left: a
    // message taken down by the timer, a failure that stays, or nothing.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        recorder.calls.clear();
        QTest::mouseClick(screen->resendEmailButton(), Qt::LeftButton);
        EXPECT_EQ(recorder.calls, QStringList{"resend mixed@example.com"});
        EXPECT_FALSE(result->isVisible()) << "the last result goes while the mail is asked for again: the waiting line says why";
        EXPECT_EQ(result->text(), QString());
        // The delegate may answer on any thread.
        std::thread([&] { recorder.resend(c.error); }).join();
        ASSERT_TRUE(testing_support::waitFor([&] { return !screen->processing(); }));
        EXPECT_EQ(result->text(), c.text);
        if (!c.shown) {
            EXPECT_FALSE(result->isVisible());
            continue;
        }
        EXPECT_TRUE(result->isVisible());
        // All of it inside the window and the column, wrapped rather than cut.
        ASSERT_TRUE(testing_support::waitFor([&] { return result->heightForWidth(result->width()) <= result->height(); }))
            << result->height() << " for " << result->heightForWidth(result->width());
        const QRect inWindow(result->mapTo(window, QPoint(0, 0)), result->size());
        EXPECT_TRUE(window->rect().contains(inWindow));
        // The width of the column the message has to stay in.
        EXPECT_LE(result->width(), 360);
        // The text as the label lays it out stays inside it (a line that does not wrap runs out
        // at both ends).
        const int flags = int(result->alignment()) | (result->wordWrap() ? Qt::TextWordWrap : 0);
        const QRect laidOut = result->fontMetrics().boundingRect(result->contentsRect(), flags, c.text);
        EXPECT_TRUE(result->contentsRect().contains(laidOut))
            << laidOut.x() << "," << laidOut.y() << " " << laidOut.width() << "x" << laidOut.height() << " in " << result->width() << "x"
            << result->height();
        if (c.forThreeSeconds) {
            // Exactly one timer, of three seconds. The test's timers do not run by themselves;
            // firing it by hand ends the three seconds at once, and leaves none pending for the
            // next row.
            ASSERT_EQ(env.timers->pending(), std::vector<double>{3.0});
            env.timers->fireOldest();
            EXPECT_FALSE(result->isVisible());
        } else {
            // No timer is waiting, so there is nothing that could take the failure away later.
            // fireLatest() returning false says the same from the other side.
            EXPECT_TRUE(env.timers->pending().empty());
            EXPECT_FALSE(env.timers->fireLatest());
            EXPECT_TRUE(result->isVisible());
            EXPECT_EQ(result->text(), c.text);
        }
    }

    // A failure stays until the next action: here, the log-in.
    QTest::mouseClick(screen->resendEmailButton(), Qt::LeftButton);
    std::thread([&] { recorder.resend(UserPoolError::make(UserPoolError::Kind::serverError, "boom", "InternalErrorException")); }).join();
    // Waits for the text instead of the end of the wait, since the sentence has to be there before
    // the log-in below can remove it.
    ASSERT_TRUE(testing_support::waitFor([&] { return result->text() == serviceError; }));
    EXPECT_TRUE(result->isVisible());

    // Log-in sends the address in lower case, as it was registered; a not-confirmed error is shown and reported.
    recorder.calls.clear();
    // The password comes from the account, which was filled at the start; this screen has no field
    // for it.
    QTest::mouseClick(screen->loginButton(), Qt::LeftButton);
    EXPECT_EQ(recorder.calls, QStringList{"confirmLogIn mixed@example.com Secret12"});
    EXPECT_FALSE(result->isVisible()) << "the failure of the resend stayed past the log-in";
    account.setError(QStringLiteral("User is not confirmed."));
    EXPECT_TRUE(screen->errorLabel()->isVisible());
    EXPECT_EQ(env.events.count(Events::AccountConfirm::userIsNotConfirmedError()), 1);
    account.setError(QString());
    EXPECT_FALSE(screen->errorLabel()->isVisible());
}

// The confirm screen is where a typo in the address is noticed: the address is shown whole,
// wrapped inside the label, at the window's smallest and default sizes.
TEST_F(AuthorizationScreens, ConfirmScreenShowsALongAddressWholeAndWrapped) {
    const QString address = QStringLiteral("Alexandra.Konstantinopoulou-Whitfield@Examples-Longish-Domains.org");
    // Guards the example itself: a shorter address might fit on one line, and the wrapping would
    // go untested.
    ASSERT_EQ(address.size(), 66);
    account.setEmail(address);
    for (const QSize size : {QSize(800, 560), QSize(980, 640)}) {
        SCOPED_TRACE(size.width());
        // Built by hand because make() shows its screens at a fixed 600 x 640 and the size is the
        // point here. There is no delegate, as nothing is clicked.
        auto screen = std::make_unique<AuthorizationConfirmAccountViewController>(env.make());
        screen->setAccount(&account);
        authorization_testing::present(*screen, size);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(screen->view()));
        QLabel* label = screen->checkInboxLabel();
        QWidget* window = label->window();
        // If the window had been made larger than asked, the narrow case would pass without having
        // been tested.
        ASSERT_EQ(window->size(), size);
        EXPECT_TRUE(label->isVisible());
        const QRect inWindow(label->mapTo(window, QPoint(0, 0)), label->size());
        EXPECT_TRUE(window->rect().contains(inWindow)) << inWindow.x() << "," << inWindow.y() << " " << inWindow.width() << "x"
                                                       << inWindow.height();
        // The text as the label lays it out: word wrap only, at the label's width.
        QTextDocument document;
        // A document has a margin of its own by default, which would take width away that the
        // label does not lose.
        document.setDocumentMargin(0);
        document.setDefaultFont(label->font());
        QTextOption option = document.defaultTextOption();
        // The default mode may break a word anywhere if it does not fit, so an address without
        // proper places to break would still seem to fit. With word wrap alone it runs over and is
        // noticed.
        option.setWrapMode(QTextOption::WordWrap);
        document.setDefaultTextOption(option);
        document.setHtml(label->text());
        // The marks for line breaks are removed from this copy only; the document keeps them, as
        // the width check below needs them to wrap the address.
        const QString shown = document.toPlainText().remove(QChar(0x200B));
        EXPECT_TRUE(shown.contains(address)) << shown.toStdString();
        // U+2026 is the ellipsis, the sign of a text that was shortened instead of wrapped.
        EXPECT_FALSE(shown.contains(QChar(0x2026))) << shown.toStdString();
        document.setTextWidth(label->contentsRect().width());
        // idealWidth() is the width the laid out lines really use. It goes over the text width
        // when a piece that cannot be broken is too long for the line.
        EXPECT_LE(document.idealWidth(), label->contentsRect().width()) << "a line runs out of the label";
        EXPECT_LE(label->heightForWidth(label->width()), label->height()) << "the wrapped lines are cut off";
    }
}

// Coming back from the mail program, the user is logged in without a click. The screen is hidden
// but not destroyed before the second activation, so what ends the automatic log-in is leaving the
// screen and not the end of the object.
TEST_F(AuthorizationScreens, ConfirmScreenLogsInWhenTheApplicationBecomesActiveWhileShown) {
    auto screen = make<AuthorizationConfirmAccountViewController>();
    const auto activate = [] {
        emit qGuiApp->applicationStateChanged(Qt::ApplicationInactive);
        emit qGuiApp->applicationStateChanged(Qt::ApplicationActive);
    };
    activate();
    // The account is empty, hence the two blanks: one before the address and one before the
    // password.
    EXPECT_EQ(recorder.calls.count(QStringLiteral("confirmLogIn  ")), 1);
    // An automatic attempt is reported as such and must not also count as a click on the button.
    EXPECT_EQ(env.events.count(Events::AccountConfirm::automaticallyConfirmed()), 1);
    EXPECT_EQ(env.events.count(Events::AccountConfirm::alreadyConfirmedButtonClick()), 0);
    authorization_testing::conceal(*screen);
    activate();
    EXPECT_EQ(recorder.calls.count(QStringLiteral("confirmLogIn  ")), 1) << "no log-in once the screen is gone";
}

// Takes the two recovery screens in turn: what they hand over, which field an error text marks,
// and that the restore screen keeps nothing it was given. Both are filled from the same account,
// and both send its address in lower case.
TEST_F(AuthorizationScreens, PasswordRecoveryScreensHandOverAndMarkTheirFields) {
    account.setEmail(QStringLiteral("Mixed@Example.com"));
    auto forgot = make<AuthorizationForgotPasswordViewController>();
    QTest::mouseClick(forgot->sendInstructionsButton(), Qt::LeftButton);
    const authorization::ScreenError unverified = authorization::screenError(
        engine::AuthenticationManagerError(UserPoolError::fromService(
            "InvalidParameterException", "Cannot reset password for the user as there is no registered/verified email or phone_number")),
        failures::Request::read);
    // The service's sentence ends in "email or phone_number". The screen says it with "email."
    // instead, as it deals with addresses and not with phone numbers.
    EXPECT_EQ(forgot->messageFromError(&unverified),
              QStringLiteral("Cannot reset password for the user as there is no registered/verified email."));
    // This screen has one field, so a text it knows nothing about marks that field as well.
    account.setError(QStringLiteral("Some error"));
    EXPECT_TRUE(forgot->emailTextField()->isAccentuated());
    EXPECT_EQ(forgot->errorLine()->targetHeight(), 25);

    auto restore = make<AuthorizationRestorePasswordViewController>();
    QTest::keyClicks(restore->confirmationCodeTextField(), QStringLiteral("123456"));
    QTest::keyClicks(restore->updatedPasswordTextField(), QStringLiteral("weak"));
    QTest::mouseClick(restore->changePasswordButton(), Qt::LeftButton);
    // "weak" is handed over as it is. The order is address, password, code, although the code was
    // typed first.
    EXPECT_EQ(recorder.calls, (QStringList{"sendCode mixed@example.com", "restore mixed@example.com weak 123456"}));

    struct Case {
        QString error;
        bool password, code;
        int height;
    } const cases[] = {
        {QStringLiteral("Invalid verification code provided, please try again."), false, true, 25},
        {QStringLiteral("Password does not conform to policy"), true, false, 25},
        {QString(), false, false, 0},
    };
    for (const auto& c : cases) {
        // The text decides the field: one about the code marks the code field, one about the
        // password marks the password field. The empty row takes mark and height back.
        account.setError(c.error);
        EXPECT_EQ(restore->updatedPasswordTextField()->isAccentuated(), c.password) << c.error.toStdString();
        EXPECT_EQ(restore->confirmationCodeTextField()->isAccentuated(), c.code) << c.error.toStdString();
        EXPECT_EQ(restore->errorLine()->targetHeight(), c.height);
    }
    // Hidden and shown again as the same object, so the fields have to be emptied by the screen
    // itself.
    authorization_testing::conceal(*restore);
    authorization_testing::present(*restore);
    EXPECT_EQ(restore->confirmationCode(), QString());
    EXPECT_EQ(restore->updatedPassword(), QString());
}

// Runs three screens through the wait with hand-fired timers: one where Done comes too early and
// then in time, one where Save cuts the wait short, and the warning copy, which has no wait. The
// counter is shared and runs on from 0 to 3, so each expected value includes the screens before
// it.
TEST_F(AuthorizationScreens, RememberScreenWarnsUntilThirtySecondsHavePassed) {
    int continued = 0;
    auto screen = make<AuthorizationRememberSecretCodeViewController>(false);
    // make() has already shown the screen when the key and the handler arrive, so it is hidden and
    // shown once more below to appear with them in place.
    screen->setup(QStringLiteral("00112233445566778899aabbccddeeff"), [&] { ++continued; }, true);
    authorization_testing::conceal(*screen);
    authorization_testing::present(*screen);  // a new wait starts with every appearance
    // The 32 digits are shown in four groups of eight.
    EXPECT_TRUE(testing_support::waitFor(
        [&] { return screen->secretCodeTextField()->text() == QStringLiteral("00112233-44556677-8899aabb-ccddeeff"); }));
    // One timer and not two: the appearance before this one must not leave its own behind, or that
    // older one would end the new wait early.
    ASSERT_EQ(env.timers->pending(), std::vector<double>{30.0});

    // Too early: the warning, and the wait is stopped.
    QTest::mouseClick(screen->doneButton(), Qt::LeftButton);
    EXPECT_EQ(recorder.calls, QStringList{"repeat"});
    EXPECT_TRUE(env.timers->pending().empty());
    // Done went to the delegate instead of the handler, which is what the warning is for.
    EXPECT_EQ(continued, 0);

    // Shown again, the wait restarts; once it ends, done continues.
    authorization_testing::conceal(*screen);
    authorization_testing::present(*screen);
    // Fires the thirty seconds at once. It is fatal because without a running timer the click
    // below would just bring the warning again.
    ASSERT_TRUE(env.timers->fireLatest());
    QTest::mouseClick(screen->doneButton(), Qt::LeftButton);
    EXPECT_EQ(continued, 1);

    // Saving hands over the key and the handler and stops the wait without ending it.
    auto fresh = make<AuthorizationRememberSecretCodeViewController>(false);
    fresh->setup(QStringLiteral("abcd"), [&] { ++continued; }, true);
    QTest::mouseClick(fresh->saveButton(), Qt::LeftButton);
    // The key is passed on as it was given to setup, without groups.
    EXPECT_EQ(recorder.calls.last(), QStringLiteral("save abcd"));
    EXPECT_FALSE(fresh->isWaiting());
    QTest::mouseClick(fresh->doneButton(), Qt::LeftButton);
    // Saving stopped the wait but does not count as having waited: Done still asks for the
    // warning.
    EXPECT_EQ(recorder.calls.last(), QStringLiteral("repeat"));
    // The handler passed along with the save is the one given to setup, so calling it moves on
    // just as Done would have: the counter goes from 1 to 2.
    recorder.saveCompletion();
    EXPECT_EQ(continued, 2);

    // The warning copy continues at once.
    auto warning = make<AuthorizationRememberSecretCodeViewController>(true);
    warning->setup(QStringLiteral("abcd"), [&] { ++continued; }, false);
    QTest::mouseClick(warning->doneButton(), Qt::LeftButton);
    EXPECT_EQ(continued, 3);
}

// Types a key, clicks Log In and looks at both outcomes. A refused key sets an error, marks the
// field and leaves the screen open for another try. An accepted one clears the error, hands over
// the bytes once and makes the screen busy by itself.
TEST_F(AuthorizationScreens, EnterScreenChecksTheKeyBeforeHandingOverItsBytes) {
    auto screen = make<AuthorizationEnterSecretCodeViewController>();
    // A list and not a single value, so that a key handed over twice is noticed.
    std::vector<shared::Bytes> handed;
    int backs = 0;
    // This screen reports through two handlers, one for the bytes of an accepted key and one for
    // Back.
    screen->setup([&](shared::Bytes bytes) { handed.push_back(bytes); }, [&] { ++backs; });
    struct Case {
        QString typed;
        QString error;
        // No value where the key is refused. Two digits make one byte, in either case: 00FF10aa
        // gives 00, ff, 10, aa. "abc" fails for its odd number of digits and "00ffzz" for the z.
        std::optional<shared::Bytes> bytes;
    } const cases[] = {
        {QString(), QStringLiteral("Secret code field is empty"), std::nullopt},
        {QStringLiteral("00ffzz"), QStringLiteral("Secret code invalid"), std::nullopt},
        {QStringLiteral("abc"), QStringLiteral("Secret code invalid"), std::nullopt},
        {QStringLiteral("00FF10aa"), QString(), shared::Bytes{0x00, 0xff, 0x10, 0xaa}},
        // The key as it was shown and saved, in groups, or written down with blanks.
        {QStringLiteral("00ff10aa-0b0c"), QString(), shared::Bytes{0x00, 0xff, 0x10, 0xaa, 0x0b, 0x0c}},
        {QStringLiteral("00ff 10aa 0b0c"), QString(), shared::Bytes{0x00, 0xff, 0x10, 0xaa, 0x0b, 0x0c}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        handed.clear();
        // An accepted key leaves the screen busy with its field read-only, where typing would have
        // no effect, so the lock goes first and then the old text.
        screen->setProcessing(false);
        screen->clean();
        // An error from before, to see that each click settles it: a refused key replaces it, an
        // accepted one clears it.
        account.setError(QStringLiteral("previous"));
        QTest::keyClicks(screen->secretCodeTextField(), c.typed);
        QTest::mouseClick(screen->loginButton(), Qt::LeftButton);
        EXPECT_EQ(account.error(), c.error);
        EXPECT_EQ(screen->secretCodeTextField()->isAccentuated(), !c.error.isEmpty());
        EXPECT_EQ(handed.size(), c.bytes ? 1u : 0u);
        // The size check above is not fatal, so an empty list has to be ruled out before its first
        // entry is read.
        if (c.bytes && !handed.empty()) {
            EXPECT_EQ(handed[0], *c.bytes);
        }
        EXPECT_EQ(screen->processing(), bool(c.bytes));
        EXPECT_EQ(screen->loginButton()->isEnabled(), !c.bytes);
        EXPECT_EQ(screen->secretCodeTextField()->isReadOnly(), bool(c.bytes));
    }
    // The last row was accepted and left the screen busy, and Back is disabled while it is.
    screen->setProcessing(false);
    QTest::mouseClick(screen->backButton(), Qt::LeftButton);
    EXPECT_EQ(backs, 1);
}

}  // namespace

// Goes through a failed attempt by keyboard: the focus is on Log In, the button is disabled while
// the screen is busy and loses the focus, and once the wait ends the focus has to return, so that
// Return can be pressed again without reaching for the mouse.
TEST_F(AuthorizationScreens, AFailedConfirmedLogInGivesTheKeyboardBackToLogIn) {
    account.setEmail(QStringLiteral("ann@example.com"));
    auto screen = make<AuthorizationConfirmAccountViewController>();
    QWidget* window = screen->view()->window();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    screen->loginButton()->setFocus();
    QTest::keyClick(screen->loginButton(), Qt::Key_Return);
    EXPECT_EQ(recorder.calls, QStringList{"confirmLogIn ann@example.com "});
    // Busy: the buttons are disabled and the keyboard has nowhere to be; the attempt fails.
    screen->setProcessing(true);
    EXPECT_FALSE(screen->loginButton()->hasFocus());
    account.setError(QStringLiteral("User is not confirmed."));
    screen->setProcessing(false);
    EXPECT_TRUE(screen->loginButton()->hasFocus());
}

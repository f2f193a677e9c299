// The flow controller's handling of sign-in outcomes and of its screens' form checks, with the
// Engine's callbacks delivered from another thread as the Engine does: the failure table by
// visible screen and pool code, the security-key set-up, a finished sign-in, the screen numbers
// and the first-launch screen.
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTest>

#include <thread>

#include "app/authorization/authorization_tab_view_controller.h"
#include "app/authorization/authorization_texts.h"
#include "app/services/network_reachability.h"
#include "app/services/settings.h"
#include "app/services/statistics/events.h"
#include "app/services/user_wrapper_delegate.h"
#include "app/ui/controls/button.h"
#include "app/ui/controls/text_fields.h"
#include "engine/auth/encryption_configuration.h"
#include "platform/keychain/keychain.h"
#include "platform/notifications/notification_center.h"
#include "platform/http/http_transport.h"
#include "tests/app/authorization/authorization_test_support.h"
#include "tests/app/support/plain_words.h"
#include "tests/support/qt_wait.h"

using namespace app;
using authorization_testing::TestEnvironment;
using engine::AuthenticationError;
using engine::UserPoolError;
using Screen = AuthorizationFlowScreen;

namespace {

// The user bridge over a manager that is never asked to send anything (the tests play the
// Engine's part through the manager's delegate), with a delegate that records its notices.
struct UserNotices : UserWrapperDelegate {
    // Notices in the order they arrive. Tests compare the whole list or its last entry, so a
    // notice sent twice or out of turn shows up as a mismatch.
    QStringList notices;
    void userDidSignOut(UserWrapper&) override { notices << "signedOut"; }
    void userWantsStartAuthorization(UserWrapper&) override { notices << "startAuthorization"; }
    void userDidStartLoadUserData(UserWrapper&) override { notices << "load"; }
    void userDidFinishAuthorization(UserWrapper& user) override { notices << "finished " + user.email().value_or(QString()); }
    void userDidFailToUnlockKeyring(UserWrapper&, const platform::KeychainError&) override { notices << "keyringLocked"; }
    void userDidFailToSignOut(UserWrapper&, const engine::AuthenticationManagerError&) override { notices << "signOutFailed"; }
};

// The members are initialised in the order they are declared, and the wrapper is made from the
// manager, so the manager has to stay first.
struct OfflineUser {
    // The in-memory keychain keeps the tests away from the keyring of the computer they run on,
    // and lets every fixture start with nothing stored.
    std::shared_ptr<engine::AuthenticationManager> manager =
        engine::AuthenticationManager::create(engine::CognitoConfiguration{"pool", "client", "secret", "api.invalid"},
                                              {nullptr, std::make_shared<platform::InMemoryKeychain>(), nullptr});
    std::shared_ptr<UserWrapper> wrapper = UserWrapper::create(manager);
    std::shared_ptr<UserNotices> delegate = std::make_shared<UserNotices>();
    // The body runs after the member initialisers, so both the wrapper and the delegate exist by
    // now.
    OfflineUser() { wrapper->setDelegate(delegate); }
    // Returns the live list, not a copy: a wait that polls it sees notices that arrive later.
    QStringList& notices() { return delegate->notices; }
};

// Google Test builds a new fixture for each TEST_F, so no settings, events or screens carry over
// between tests. Within one test the rows of a table share a single controller, which is why the
// loops below reset what the row before may have left.
class AuthorizationOutcomes : public ::testing::Test {
protected:
    // Done here and not in a constructor because a failed ASSERT returns from its function, which
    // a constructor does not allow.
    void SetUp() override {
        // Has to be set before the view loads: loading picks the first screen from this flag,
        // log-in when it is true and sign-up when it is false.
        env.settings.settings().setFirstSignUpPerformed(true);
        controller = std::make_unique<AuthorizationTabViewController>(env.make());
        // The view is really shown, at a fixed size, because the tests click its buttons, check
        // what is visible and measure a line against the window's edges.
        authorization_testing::present(*controller, QSize(700, 640));
        ASSERT_TRUE(QTest::qWaitForWindowExposed(controller->view()));
        controller->setupUser(user.wrapper);
    }
    // Without a transition the change of tab is complete when the call returns, so the screen can
    // be checked at once. Selecting a screen can send that screen's own events, so tests that
    // count events clear the log after this call.
    void select(Screen which) {
        controller->setTransitionOptions(TransitionOption::none);
        controller->selectTabWithIdentifier(rawValue(which));
        ASSERT_EQ(controller->authorizationScreen(), which);
    }
    // Delivers a callback as the Engine does: from a thread of its own; then lets the main
    // thread run it.
    void fromEngine(const std::function<void(engine::AuthenticationManagerDelegate&, engine::AuthenticationManager&)>& call) {
        auto delegate = user.manager->delegate();
        ASSERT_TRUE(delegate);
        // The join keeps the captured references valid for as long as the thread uses them. It
        // also blocks the main thread, so a callback must hand its work over and return: one that
        // waited for the main thread would hang the test here.
        std::thread([&] { call(*delegate, *user.manager); }).join();
        // What the callback queued for the main thread runs in these two calls, so a test can
        // check the outcome right after fromEngine returns.
        testing_support::spinFor(std::chrono::milliseconds(0));
        QCoreApplication::processEvents();
    }
    // Delivers a failed sign-in. The generic lambda spares naming the delegate and manager types,
    // and holding error by reference is fine because fromEngine does not return before the call
    // has been made.
    void fail(const engine::AuthenticationManagerError& error) {
        fromEngine([&](auto& d, auto& m) { d.authenticationManagerDidFailToSignIn(m, error); });
    }

    // Members are destroyed in reverse order, so the controller goes first. The environment it was
    // given points into env (its flags, event log and settings), so env must be declared before
    // the controller.
    TestEnvironment env;
    OfflineUser user;
    std::unique_ptr<AuthorizationTabViewController> controller;
};

// An error as the pool itself would answer it, built from the type and message on the wire.
// Failures that are no answer of the pool, such as a lost network, are made with
// UserPoolError::make and a kind instead.
engine::AuthenticationManagerError poolError(const char* type, const char* message) {
    return UserPoolError::fromService(type, message);
}

// The same refusal means different things on different screens. "NotAuthorizedException" during
// the sign-up probe means that the address has an account, on log-in it is a wrong password, and
// on the key screen it is simply shown. "UserNotFoundException" is an error on log-in, but on
// sign-up it is the answer that lets the user go on to create a password.
TEST_F(AuthorizationOutcomes, SignInFailuresFollowTheVisibleScreenAndTheCode) {
    const auto notAuthorized = poolError("NotAuthorizedException", "Incorrect username or password.");
    const auto notConfirmed = poolError("UserNotConfirmedException", "User is not confirmed.");
    const auto notFound = poolError("UserNotFoundException", "User does not exist.");
    // Made by kind, without a service code. On sign-up it leads to the password screen just as "no
    // such user" does, so a probe that got no answer does not hold the user back.
    const engine::AuthenticationManagerError offline = UserPoolError::make(UserPoolError::Kind::network, "The network is down");
    struct Case {
        const char* what;
        Screen visible;
        engine::AuthenticationManagerError error;
        QString formError;
        Screen after;
        const StatisticEvent* event;
    } const cases[] = {
        {"probe refused: registered", Screen::signUp, notAuthorized, "An account with the given email already exists",
         Screen::signUp, &Events::AccountCreate::emailIsAlreadyRegistered()},
        {"probe unconfirmed: stays", Screen::signUp, notConfirmed, "User is not confirmed.", Screen::signUp, nullptr},
        {"probe no such user: create password", Screen::signUp, notFound, "", Screen::createMasterPassword, nullptr},
        {"probe offline: create password too", Screen::signUp, offline, "", Screen::createMasterPassword, nullptr},
        // The confirm screen clears the form error as it appears.
        {"log-in unconfirmed: confirm screen", Screen::logIn, notConfirmed, "",
         Screen::confirmationInformation, nullptr},
        {"log-in no such user", Screen::logIn, notFound, "User does not exist.", Screen::logIn,
         &Events::Login::userNotExistError()},
        {"log-in wrong password", Screen::logIn, notAuthorized, "Incorrect username or password.", Screen::logIn, nullptr},
        {"confirm screen", Screen::confirmationInformation, notConfirmed, "User is not confirmed.",
         Screen::confirmationInformation, nullptr},
        {"wrong key", Screen::enterSecretCode, AuthenticationError::masterSecretInvalid, AuthorizationText::secretCodeDoesNotOpen(),
         Screen::enterSecretCode, nullptr},
        {"other failure on the key screen", Screen::enterSecretCode, notAuthorized, "Incorrect username or password.",
         Screen::enterSecretCode, nullptr},
    };
    // The form error is not reset between rows, so a row that expects an empty one also proves
    // that the old text went. The second row leaves "User is not confirmed.", and the third, on
    // the same screen, must end with no error.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        select(c.visible);
        // Cleared after the selection, so that events sent by the appearing screen are not counted
        // as the failure's.
        env.events.clear();
        // Set by hand, as if a request were running; otherwise the check that processing ended
        // would pass without the failure having done anything.
        controller->screen(c.visible)->setProcessing(true);
        fail(c.error);
        EXPECT_EQ(controller->account().error(), c.formError);
        EXPECT_EQ(controller->authorizationScreen(), c.after);
        // Asks the screen that was waiting, not the one now shown: when the flow moves on, the
        // screen left behind must stop processing too.
        EXPECT_FALSE(controller->screen(c.visible)->processing());
        // The two events of the failure table, each sent only where the table says (screens send
        // their own events as they appear).
        for (const StatisticEvent* event : {&Events::AccountCreate::emailIsAlreadyRegistered(), &Events::Login::userNotExistError()}) {
            // The pointers are compared by address, which works because the table and this list
            // take the address of the same event objects. The count itself goes by name and
            // source. A row without an event expects 0 for both.
            EXPECT_EQ(env.events.count(*event), event == c.event ? 1 : 0) << event->name().toStdString();
        }
        if (c.event) {
            EXPECT_EQ(env.events.count(*c.event), 1);
        }
    }
}

// What a failed sign-in shows: a refusal of what was typed in the pool's words, with the fields
// it names marked; every other failure (a refusal the screens do not name, a rate limit, the
// keyring, no answer, a server error) in the plain sentence of its kind, with no field marked.
TEST_F(AuthorizationOutcomes, OnlyARefusalOfWhatWasTypedMarksFieldsEveryOtherFailureIsSaidPlainly) {
    using Kind = UserPoolError::Kind;
    using failures::Failure;
    // Fetched before the table because its rows hold pointers to these screens' fields. The loop
    // below matches them by identity against the fields it finds in the view.
    auto* login = controller->screenAs<AuthorizationLoginViewController>(Screen::logIn);
    auto* enter = controller->screenAs<AuthorizationEnterSecretCodeViewController>(Screen::enterSecretCode);
    // The kind "network" alone does not decide the sentence; the transport's code does. With the
    // time-out code the screen says that no answer came, with the refused connection that the
    // service cannot be reached.
    const std::string timedOut = platform::httpErrorCodeName(platform::HttpError::Code::timedOut);
    const std::string refused = platform::httpErrorCodeName(platform::HttpError::Code::connectionRefused);
    // An empty marked list is a check too: it means that no field of the screen may be marked.
    struct Case {
        const char* what;
        Screen screen;
        engine::AuthenticationManagerError error;
        QString said;
        std::vector<CWTextField*> marked;
    } const cases[] = {
        {"wrong password", Screen::logIn, poolError("NotAuthorizedException", "Incorrect username or password."),
         "Incorrect username or password.", {login->emailTextField(), login->passwordTextField()}},
        {"a key that opens nothing", Screen::enterSecretCode, AuthenticationError::masterSecretInvalid,
         AuthorizationText::secretCodeDoesNotOpen(), {enter->secretCodeTextField()}},
        {"a rate limit", Screen::logIn, poolError("TooManyRequestsException", "Rate exceeded"), failures::sentence(Failure::serviceError), {}},
        {"too many attempts", Screen::logIn, poolError("LimitExceededException", "Password attempts exceeded"),
         failures::sentence(Failure::serviceError), {}},
        {"a refusal nobody named", Screen::logIn, poolError("aws.cognito#BrandNewException", "Password and Email: something new"),
         failures::sentence(Failure::serviceError), {}},
        {"the keyring is locked", Screen::logIn,
         platform::KeychainError{platform::KeychainError::Code::locked, "The Secret Service is not available: org.freedesktop.DBus.Error"},
         failures::sentence(Failure::keyring), {}},
        {"the pool's session could not be kept", Screen::logIn,
         UserPoolError::make(Kind::keychain, "keychain: the session could not be stored in the keychain", "locked"),
         failures::sentence(Failure::keyring), {}},
        {"the keyring on the key screen", Screen::enterSecretCode,
         platform::KeychainError{platform::KeychainError::Code::dismissed, "dismissed"}, failures::sentence(Failure::keyring), {}},
        // A log-in changes nothing: no answer is simply to be tried again.
        {"no answer in time", Screen::logIn, UserPoolError::make(Kind::network, "InitiateAuth: timed out", timedOut),
         failures::readSentence(Failure::noAnswer), {}},
        {"the connection refused", Screen::logIn, UserPoolError::make(Kind::network, "InitiateAuth: Connection refused", refused),
         failures::sentence(Failure::serviceUnreachable), {}},
        {"the pool failed", Screen::logIn, UserPoolError::make(Kind::serverError, "java.lang.NullPointerException", "InternalErrorException"),
         failures::sentence(Failure::serviceError), {}},
    };
    // The row with the unknown type has "Password" and "Email" in its message on purpose: both
    // words name fields of the form, and still neither may be marked nor the message shown.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        select(c.screen);
        AuthorizationTabItemViewController* shown = controller->screen(c.screen);
        shown->setProcessing(true);
        fail(c.error);
        // An assertion, because a screen still processing means that the failure did not reach it,
        // and the checks below would then look at an old state.
        ASSERT_FALSE(shown->processing());
        // The line under the form shows the text, open far enough for it.
        const auto lines = shown->view()->findChildren<AuthorizationErrorLine*>();
        // The target height is the height the line is heading for, so an opening line counts as
        // open before its animation ends and no wait is needed. Lines that stay closed have 0.
        const auto open = std::find_if(lines.begin(), lines.end(), [](auto* line) { return line->targetHeight() > 0; });
        ASSERT_NE(open, lines.end()) << "no line opened";
        EXPECT_EQ((*open)->text().toStdString(), c.said.toStdString());
        EXPECT_TRUE(app_testing::readsPlainly((*open)->text()));
        // Checks both directions for each field in the view: a mark that is missing fails, and so
        // does one too many.
        for (CWTextField* field : shown->view()->findChildren<CWTextField*>()) {
            const bool expected = std::find(c.marked.begin(), c.marked.end(), field) != c.marked.end();
            EXPECT_EQ(field->isAccentuated(), expected) << field->placeholderText().toStdString();
        }
        // Takes the message away before the next row. Several rows in succession expect the same
        // sentence on the same screen (the rate limit, then too many attempts), so a line left
        // open would let the later row pass without a new message.
        controller->account().setError(QString());
    }
}

// A well-formed key that does not open the account's data. After the password of the address was
// reset on this computer (or may have been) the right key does exactly that, so the screen blames
// no key alone: it names the password that last opened the data (on this computer, when it
// opened here) and a mistyped key, marks no field and offers support. Otherwise it names both
// causes and marks the key.
TEST_F(AuthorizationOutcomes, AKeyThatOpensNothingIsNotCalledInvalidAfterAResetHere) {
    using Record = Settings::DataPasswordRecord;
    using Reset = Record::Reset;
    // The record pairs whether the data was opened here with what is known of a reset. The
    // arguments of lockedAfterReset follow from it: the first is "opened here", the second is true
    // for a reset that was done and false for one that is only possible. So {true, possible}
    // expects lockedAfterReset(true, false).
    struct Case {
        const char* what;
        QString address;  // whose record is set; empty: none
        Record record;
        QString said;
        bool fieldMarked;
    } const cases[] = {
        {"no reset here", QString(), {}, AuthorizationText::secretCodeDoesNotOpen(), true},
        {"opened here, no reset since", QStringLiteral("ann@example.com"), {true, Reset::none},
         AuthorizationText::secretCodeDoesNotOpen(), true},
        {"another address reset here", QStringLiteral("other@example.com"), {true, Reset::done},
         AuthorizationText::secretCodeDoesNotOpen(), true},
        {"opened here, then reset", QStringLiteral("Ann@Example.com"), {true, Reset::done},
         AuthorizationText::lockedAfterReset(true, true), false},
        {"opened here, then a change that got no answer", QStringLiteral("ann@example.com"), {true, Reset::possible},
         AuthorizationText::lockedAfterReset(true, false), false},
        {"never opened here, reset here", QStringLiteral("ann@example.com"), {false, Reset::done},
         AuthorizationText::lockedAfterReset(false, true), false},
    };
    controller->account().setEmail(QStringLiteral("ann@example.com"));
    auto* enter = controller->screenAs<AuthorizationEnterSecretCodeViewController>(Screen::enterSecretCode);
    // Counts over all rows, because the environment's own counter is not reset between them.
    int supportPages = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Settings& settings = env.settings.settings();
        // The settings outlive a row, so both addresses go back to an empty record first.
        // Otherwise the reset stored for one row would still count in the next.
        for (const QString& address : {QStringLiteral("ann@example.com"), QStringLiteral("other@example.com")}) {
            settings.setDataPasswordRecord(address, {});
        }
        if (!c.address.isEmpty()) settings.setDataPasswordRecord(c.address, c.record);
        select(Screen::enterSecretCode);
        // The key screen stays selected from row to row, so the last message has to be removed for
        // the line to open anew with this row's text.
        controller->account().setError(QString());
        enter->setProcessing(true);
        fail(AuthenticationError::masterSecretInvalid);

        QWidget* window = controller->view();
        AuthorizationErrorLine* line = enter->errorLine();
        // The line has opened far enough to show all of its text.
        ASSERT_TRUE(testing_support::waitFor([&] {
            // The three conditions belong together: a message was set, the opening has reached its
            // full height, and the laid-out line is as high as its wrapped text needs at this
            // width. The last one catches a long sentence cut off at the bottom.
            return line->targetHeight() > 0 && line->maximumHeight() == line->targetHeight() &&
                   line->height() >= line->heightForWidth(line->width());
        })) << line->height() << " high for " << line->text().toStdString();
        EXPECT_TRUE(line->isVisible());
        EXPECT_EQ(line->text(), c.said);
        EXPECT_TRUE(app_testing::readsPlainly(line->text()));
        EXPECT_FALSE(line->text().contains(AuthorizationText::secretCodeInvalid()));
        // The line's rectangle is moved into the window's coordinates before the comparison. A
        // line that is visible and high enough could still run past the edge of the window.
        EXPECT_TRUE(window->rect().contains(QRect(line->mapTo(window, QPoint()), line->size())));
        EXPECT_EQ(enter->secretCodeTextField()->isAccentuated(), c.fieldMarked);
        // The marked field and the support button exclude each other: either the key is to be
        // corrected, or the user is pointed to support.
        EXPECT_EQ(enter->contactSupportButton()->isVisible(), !c.fieldMarked);
        if (!c.fieldMarked) {
            // The click has to reach the environment's contactSupport. The expected count grows by
            // one for each unmarked row, so after the three of them it stands at 3.
            QTest::mouseClick(enter->contactSupportButton(), Qt::LeftButton);
            EXPECT_EQ(env.supportPagesOpened, ++supportPages);
        }
    }
    // Once the sign-in succeeds the data opened here with this password, and no reset came since.
    const engine::UserAccount account("ann@example.com", engine::TrevixAccount{}, nullptr, nullptr);
    fromEngine([&](auto& d, auto& m) { d.authenticationManagerDidSignIn(m, account); });
    EXPECT_EQ(env.settings.settings().dataPasswordRecord(QStringLiteral("Ann@example.com")), (Record{true, Reset::none}));
}

// The key is handed to both remember screens at once, but the Engine's continuation must wait
// until the user is done with them.
TEST_F(AuthorizationOutcomes, ANewKeyIsShownOnBothRememberScreensBeforeTheSignInGoesOn) {
    select(Screen::confirmationInformation);
    controller->screen(Screen::confirmationInformation)->setProcessing(true);
    int continued = 0;
    // The continuation counts its calls in a local variable. The bytes ab 01 show the format of
    // the key on screen: two lower-case hexadecimal digits for each byte with the leading zero
    // kept, so "ab01" and not "ab1".
    fromEngine([&](auto& d, auto& m) {
        d.authenticationManagerDidGenerateMasterSecret(m, shared::Bytes{0xab, 0x01}, [&] { ++continued; });
    });
    EXPECT_EQ(env.events.count(Events::Basic::confirmEmail()), 1);
    EXPECT_FALSE(controller->screen(Screen::confirmationInformation)->processing());
    EXPECT_EQ(controller->authorizationScreen(), Screen::rememberSecretCode);
    auto* remember = controller->screenAs<AuthorizationRememberSecretCodeViewController>(Screen::rememberSecretCode);
    auto* warning = controller->screenAs<AuthorizationRememberSecretCodeViewController>(Screen::rememberSecretCodeWarning);
    EXPECT_EQ(remember->secretCode(), QStringLiteral("ab01"));
    EXPECT_EQ(warning->secretCode(), QStringLiteral("ab01"));
    // The environment's timers do not fire by themselves and this test fires none, so the first
    // screen stays unfired and the click below is sure to come too early. The warning screen
    // counts as fired from the start, so its done works at once.
    EXPECT_FALSE(remember->fired());
    EXPECT_TRUE(warning->fired());

    // Done too early shows the warning copy, whose done continues the sign-in.
    ASSERT_TRUE(testing_support::waitFor([&] { return !controller->runningSlide(); }));
    QTest::mouseClick(remember->doneButton(), Qt::LeftButton);
    EXPECT_EQ(controller->authorizationScreen(), Screen::rememberSecretCodeWarning);
    // The warning screen slides in, and the click has to meet its button in place.
    ASSERT_TRUE(testing_support::waitFor([&] { return !controller->runningSlide(); }));
    QTest::mouseClick(warning->doneButton(), Qt::LeftButton);
    // One call in total: if the first, early done had continued the sign-in as well, this would be
    // 2.
    EXPECT_EQ(continued, 1);
}

TEST_F(AuthorizationOutcomes, ARequiredKeyIsAskedForAndBackSignsOut) {
    select(Screen::logIn);
    // Collects every key passed on, so the comparison below also fails when a key is sent twice.
    std::vector<shared::Bytes> provided;
    fromEngine([&](auto& d, auto& m) {
        d.authenticationManagerDidRequireMasterSecret(m, [&](shared::Bytes key) { provided.push_back(key); });
    });
    ASSERT_EQ(controller->authorizationScreen(), Screen::enterSecretCode);
    auto* enter = controller->screenAs<AuthorizationEnterSecretCodeViewController>(Screen::enterSecretCode);
    ASSERT_TRUE(testing_support::waitFor([&] { return !controller->runningSlide(); }));
    // The text is read as hexadecimal, two digits for each byte: "0a0b" becomes the bytes 0a and
    // 0b.
    QTest::keyClicks(enter->secretCodeTextField(), QStringLiteral("0a0b"));
    QTest::mouseClick(enter->loginButton(), Qt::LeftButton);
    EXPECT_EQ(provided, (std::vector<shared::Bytes>{{0x0a, 0x0b}}));

    // No answer to the key comes in this test, so the processing that the log-in click may have
    // begun is ended by hand before the back button is used.
    enter->setProcessing(false);
    // The back handler returns to log-in before it asks for the sign-out.
    QStringList order;
    // Connected only now, so the change to the key screen is not in the list. The one change
    // expected is "1", the number of the log-in screen.
    QObject::connect(controller.get(), &AuthorizationTabViewController::currentScreenChanged, [&](int n) { order << QString::number(n); });
    QTest::mouseClick(enter->backButton(), Qt::LeftButton);
    // The sign-out removes the stored sign-in on a worker and reports on the main queue.
    ASSERT_TRUE(testing_support::waitFor([&] { return !user.notices().isEmpty(); }));
    order << user.notices();
    EXPECT_EQ(order, (QStringList{"1", "signedOut"}));
    EXPECT_EQ(controller->authorizationScreen(), Screen::logIn);
}

TEST_F(AuthorizationOutcomes, AFinishedSignInClearsTheFormAndHandsTheAccountOn) {
    // Set to false after the controller was built, so it does not affect the first screen. It
    // gives the sign-in something to change, which is checked further down.
    env.settings.settings().setFirstSignUpPerformed(false);
    select(Screen::enterSecretCode);
    auto* enter = controller->screenAs<AuthorizationEnterSecretCodeViewController>(Screen::enterSecretCode);
    QTest::keyClicks(enter->secretCodeTextField(), QStringLiteral("0a0b"));
    enter->setProcessing(true);
    // The password and the old error are planted so that clearing them can be seen; both would be
    // empty anyway in a new form.
    controller->account().setPassword(QStringLiteral("Secret12"));
    controller->account().setError(QStringLiteral("old"));
    const engine::UserAccount account("ann@example.com", engine::TrevixAccount{}, nullptr, nullptr);
    fromEngine([&](auto& d, auto& m) { d.authenticationManagerDidSignIn(m, account); });
    EXPECT_EQ(controller->account().password(), QString());
    EXPECT_EQ(controller->account().error(), QString());
    EXPECT_FALSE(enter->processing());
    EXPECT_EQ(enter->secretCodeTextField()->text(), QString());
    // A QLineEdit can bring back removed text from its undo history, so an empty field alone does
    // not prove that the key is gone.
    enter->secretCodeTextField()->undo();
    EXPECT_EQ(enter->secretCodeTextField()->text(), QString()) << "the key came back from the undo history";
    EXPECT_EQ(user.notices(), QStringList{"finished ann@example.com"});
    EXPECT_TRUE(env.settings.settings().firstSignUpPerformed());
    EXPECT_EQ(controller->authorizationScreen(), Screen::enterSecretCode) << "a sign-in selects no screen";

    // The sign-out goes through the same bridge to the user's delegate. Only the last notice is
    // compared because the finished sign-in is already in the list.
    fromEngine([](auto& d, auto& m) { d.authenticationManagerDidSignOut(m); });
    EXPECT_EQ(user.notices().last(), QStringLiteral("signedOut"));
}

// The Engine's continuations hold the account password: a new key's (kept by both remember
// screens) and an entered key's (kept by the key screen, which may call it again after a wrong
// key). Once the sign-in has succeeded no screen keeps them, nor the key.
TEST_F(AuthorizationOutcomes, ASucceededSignInLetsGoOfThePasswordAndTheKey) {
    auto password = std::make_shared<engine::AccountPassword>("Sturdy1Password");
    // A weak pointer watches the password without keeping it alive: it expires when the last
    // continuation that holds a copy is destroyed.
    const std::weak_ptr<engine::AccountPassword> held = password;
    std::function<void()> continueWithNewKey = [password] {};
    std::function<void(shared::Bytes)> provideKey = [password](shared::Bytes) {};
    // From here on the two continuations are the password's sole owners.
    password.reset();
    select(Screen::logIn);
    // Moved in, not copied: a copy left in this test would hold the password to the end, and the
    // check for its release could not pass.
    fromEngine([&](auto& d, auto& m) { d.authenticationManagerDidGenerateMasterSecret(m, shared::Bytes{0xab, 0x01}, std::move(continueWithNewKey)); });
    // Comes while the remember screens still hold the first continuation, so both kinds are kept
    // at the same time and one sign-in has to release them all.
    fromEngine([&](auto& d, auto& m) { d.authenticationManagerDidRequireMasterSecret(m, std::move(provideKey)); });
    ASSERT_EQ(controller->authorizationScreen(), Screen::enterSecretCode);
    auto* enter = controller->screenAs<AuthorizationEnterSecretCodeViewController>(Screen::enterSecretCode);
    ASSERT_TRUE(testing_support::waitFor([&] { return !controller->runningSlide(); }));
    QTest::keyClicks(enter->secretCodeTextField(), QStringLiteral("0a0b"));
    QTest::mouseClick(enter->loginButton(), Qt::LeftButton);
    // Entering a key must not use the continuation up, since a wrong key may be followed by
    // another. It also shows that the password was still held before the sign-in, which gives the
    // later check its meaning.
    ASSERT_FALSE(held.expired());

    const engine::UserAccount account("ann@example.com", engine::TrevixAccount{}, nullptr, nullptr);
    fromEngine([&](auto& d, auto& m) { d.authenticationManagerDidSignIn(m, account); });
    EXPECT_TRUE(held.expired()) << "a continuation still holds the password";
    for (const Screen which : {Screen::rememberSecretCode, Screen::rememberSecretCodeWarning}) {
        auto* remember = controller->screenAs<AuthorizationRememberSecretCodeViewController>(which);
        EXPECT_EQ(remember->secretCode(), QString());
        EXPECT_EQ(remember->secretCodeTextField()->text(), QString());
    }
}

// The actions call the controller's handlers directly with chosen values, so the checks are tested
// apart from the fields and buttons. A refused form shows its message, stays on its screen and is
// not left processing.
TEST_F(AuthorizationOutcomes, FormChecksStopBeforeTheEngine) {
    struct Case {
        const char* what;
        Screen screen;
        std::function<void()> act;
        QString error;
        const StatisticEvent* event;
    };
    auto* login = controller->screenAs<AuthorizationLoginViewController>(Screen::logIn);
    auto* signUp = controller->screenAs<AuthorizationNewAccountLoginViewController>(Screen::signUp);
    auto* password = controller->screenAs<AuthorizationNewAccountPasswordViewController>(Screen::createMasterPassword);
    auto* restore = controller->screenAs<AuthorizationRestorePasswordViewController>(Screen::restorePassword);
    auto* forgot = controller->screenAs<AuthorizationForgotPasswordViewController>(Screen::forgotPassword);
    // Some values are picked to fail at one rule and pass those before it: "abcdefg1" has the
    // eight characters but no upper-case letter. "abc" and "abd" break two rules, the length and
    // the equality, and the length is the one reported.
    const Case cases[] = {
        {"log-in without fields", Screen::logIn, [&] { controller->loginViewControllerLogInClicked(*login, {}, {}); },
         "All fields are required.", nullptr},
        {"probe with a bad address", Screen::signUp,
         [&] { controller->newAccountLoginViewControllerContinueSignUp(*signUp, QStringLiteral("nope")); }, "Email is not valid.",
         &Events::AccountCreate::emailIsNotValidShow()},
        {"weak and different passwords report the rule", Screen::createMasterPassword,
         [&] { controller->newAccountPasswordViewControllerContinueSignUp(*password, "a@b.co", "abc", "abd"); },
         "Password should be at least 8 characters long.", nullptr},
        {"different passwords", Screen::createMasterPassword,
         [&] { controller->newAccountPasswordViewControllerContinueSignUp(*password, "a@b.co", "Abcdefg1", "Abcdefg2"); },
         "Passwords are not equal.", &Events::PasswordCreate::passwordsNotEqualError()},
        {"restore without code", Screen::restorePassword,
         [&] { controller->restorePasswordViewControllerRestorePasswordClicked(*restore, "a@b.co", "Abcdefg1", ""); },
         "Enter All Data", nullptr},
        {"restore without password", Screen::restorePassword,
         [&] { controller->restorePasswordViewControllerRestorePasswordClicked(*restore, "a@b.co", "", "123"); }, "Enter All Data",
         nullptr},
        {"restore with a weak new password", Screen::restorePassword,
         [&] { controller->restorePasswordViewControllerRestorePasswordClicked(*restore, "a@b.co", "abcdefg1", "123"); },
         "Password should contain uppercase letters.", nullptr},
        {"forgot with a bad address", Screen::forgotPassword,
         [&] { controller->forgotPasswordViewControllerForgotPasswordClicked(*forgot, QStringLiteral("x@")); },
         "Email is not valid.", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        select(c.screen);
        env.events.clear();
        c.act();
        EXPECT_EQ(controller->account().error(), c.error);
        EXPECT_FALSE(controller->screen(c.screen)->processing());
        EXPECT_EQ(controller->authorizationScreen(), c.screen);
        // A row without an event makes no claim about events; it does not demand that none was
        // sent.
        if (c.event) {
            EXPECT_EQ(env.events.count(*c.event), 1) << env.events.events().join(", ").toStdString();
        }
    }
}

TEST_F(AuthorizationOutcomes, AMessageGoesAsSoonAsTheUserEditsTheInputItSpokeOf) {
    auto* password = controller->screenAs<AuthorizationNewAccountPasswordViewController>(Screen::createMasterPassword);
    auto* enter = controller->screenAs<AuthorizationEnterSecretCodeViewController>(Screen::enterSecretCode);
    auto* restore = controller->screenAs<AuthorizationRestorePasswordViewController>(Screen::restorePassword);
    auto* login = controller->screenAs<AuthorizationLoginViewController>(Screen::logIn);
    // The key screen normally gets its callbacks with the Engine's request for a key. No request
    // is made here, so it is given ones that do nothing, and its log-in button can be clicked.
    enter->setup([](shared::Bytes) {}, [] {});
    struct Case {
        const char* what;
        Screen screen;
        std::function<void()> refuse;  // brings the message up as the user would
        QString error;
        CWTextField* corrected;  // the field the user then edits: Backspace so many times, then types
        int backspaces;
        QString typed;
        AuthorizationErrorLine* errorLine;
    };
    // The edits follow what a user would do. "Abc1" with "defg" typed after it reaches the eight
    // characters, "Abcdefg2" becomes "Abcdefg1" and matches, and "00ffzz" loses its two wrong
    // digits. Other rows only add a character: the message must go with the edit, whether or not
    // the new input is right.
    const Case cases[] = {
        {"a short master password", Screen::createMasterPassword,
         [&] {
             QTest::keyClicks(password->createPasswordTextField(), QStringLiteral("Abc1"));
             QTest::keyClicks(password->repeatPasswordTextField(), QStringLiteral("Abc1"));
             QTest::mouseClick(password->createPasswordButton(), Qt::LeftButton);
         },
         "Password should be at least 8 characters long.", password->createPasswordTextField(), 0, QStringLiteral("defg"),
         password->formErrorLine()},
        {"a repeated password that differs", Screen::createMasterPassword,
         [&] {
             QTest::keyClicks(password->createPasswordTextField(), QStringLiteral("Abcdefg1"));
             QTest::keyClicks(password->repeatPasswordTextField(), QStringLiteral("Abcdefg2"));
             QTest::mouseClick(password->createPasswordButton(), Qt::LeftButton);
         },
         "Passwords are not equal.", password->repeatPasswordTextField(), 1, QStringLiteral("1"), password->formErrorLine()},
        {"a key that is not hexadecimal", Screen::enterSecretCode,
         [&] {
             QTest::keyClicks(enter->secretCodeTextField(), QStringLiteral("00ffzz"));
             QTest::mouseClick(enter->loginButton(), Qt::LeftButton);
         },
         "Secret code invalid", enter->secretCodeTextField(), 2, QString(), enter->errorLine()},
        {"a key that does not open the account", Screen::enterSecretCode,
         [&] {
             QTest::keyClicks(enter->secretCodeTextField(), QStringLiteral("00ff"));
             QTest::mouseClick(enter->loginButton(), Qt::LeftButton);
             fail(AuthenticationError::masterSecretInvalid);
         },
         AuthorizationText::secretCodeDoesNotOpen(), enter->secretCodeTextField(), 0, QStringLiteral("a"), enter->errorLine()},
        {"a wrong reset code", Screen::restorePassword,
         [&] {
             QTest::keyClicks(restore->confirmationCodeTextField(), QStringLiteral("111111"));
             // Set on the account directly, because the screen shows whatever error the account
             // holds and no pool is there to refuse the code.
             controller->account().setError(QStringLiteral("Invalid verification code provided, please try again."));
         },
         "Invalid verification code provided, please try again.", restore->confirmationCodeTextField(), 1, QStringLiteral("2"),
         restore->errorLine()},
        {"a wrong password", Screen::logIn, [&] { fail(poolError("NotAuthorizedException", "Incorrect username or password.")); },
         "Incorrect username or password.", login->passwordTextField(), 0, QStringLiteral("x"), login->allErrorLine()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        select(c.screen);
        ASSERT_TRUE(testing_support::waitFor([&] { return !controller->runningSlide(); }));
        // Rows share screens, and typing adds to what is there. Without this the second row would
        // type its password after the "Abc1defg" left by the first.
        for (QLineEdit* field : controller->screen(c.screen)->view()->findChildren<QLineEdit*>()) field->clear();
        controller->screen(c.screen)->setProcessing(false);
        c.refuse();
        // The message must be up first; otherwise its absence after the edit would prove nothing.
        ASSERT_EQ(controller->account().error(), c.error);
        // A click in refuse may have begun processing that nobody ends here. It is stopped so that
        // the field takes the edit.
        controller->screen(c.screen)->setProcessing(false);
        // The cursor stands at the end of the typed text, so Backspace removes its last
        // characters.
        for (int i = 0; i < c.backspaces; ++i) QTest::keyClick(c.corrected, Qt::Key_Backspace);
        QTest::keyClicks(c.corrected, c.typed);
        EXPECT_EQ(controller->account().error(), QString());
        EXPECT_FALSE(c.corrected->isAccentuated());
        EXPECT_EQ(c.errorLine->targetHeight(), 0);
    }

    // Offline, the message says so until the network returns, whatever is typed.
    select(Screen::logIn);
    env.reachable = false;
    env.network = false;
    // The flags are changed before the notice is posted because the flow asks for them through the
    // environment when it hears of the change. The sender is &env, the one the environment names
    // as its reachability sender.
    platform::NotificationCenter::defaultCenter().post(kCWNetworkReachabilityDidChangeNotification, &env);
    ASSERT_EQ(controller->account().error(), QStringLiteral("There is no network connection. Check your connection and try again."));
    // The same kind of edit that removes the other messages must leave this one, since typing does
    // not bring the network back.
    QTest::keyClicks(login->emailTextField(), QStringLiteral("a"));
    EXPECT_EQ(controller->account().error(), QStringLiteral("There is no network connection. Check your connection and try again."));
}

TEST_F(AuthorizationOutcomes, ScreenNumbersFollowTheSelectedTab) {
    QSignalSpy spy(controller.get(), &AuthorizationTabViewController::currentScreenChanged);
    const Screen all[] = {Screen::logIn,           Screen::signUp,           Screen::forgotPassword,
                          Screen::restorePassword, Screen::createMasterPassword, Screen::confirmationInformation,
                          Screen::rememberSecretCode, Screen::rememberSecretCodeWarning, Screen::enterSecretCode};
    for (Screen which : all) {
        // Another screen is selected first, so that the second selection is a real change with a
        // signal of its own. Log-in needs sign-up for this; the others start from log-in.
        select(which == Screen::logIn ? Screen::signUp : Screen::logIn);
        select(which);
        // The number is the enum value plus one, which leaves 0 free for "none of them". The
        // getter, the signal and the Qt property must all agree on it.
        EXPECT_EQ(controller->currentScreen(), int(which) + 1);
        EXPECT_EQ(spy.last().at(0).toInt(), int(which) + 1);
        EXPECT_EQ(controller->property("currentScreen").toInt(), int(which) + 1);
    }
    // A tab that is not one of the nine gives 0.
    controller->addChild(QStringLiteral("Other"), new ui::ViewController);  // owned by the controller
    controller->selectTabWithIdentifier(QStringLiteral("Other"));
    EXPECT_EQ(controller->currentScreen(), 0);
    EXPECT_FALSE(controller->authorizationScreen());
    EXPECT_EQ(spy.last().at(0).toInt(), 0);

    // The transitions: forward and backward cross-fades.
    controller->selectLogInTab(true);
    EXPECT_EQ(controller->transitionOptions(), 321u);
    controller->selectSignUpTab(false);
    EXPECT_EQ(controller->transitionOptions(), 385u);
}

// Not a fixture test: the fixture sets the first sign-up flag before it builds its controller, and
// here the launch without it is what matters.
TEST(AuthorizationFirstLaunch, ShowsTheSignUpScreenUntilASignUpOrSignIn) {
    TestEnvironment env;
    AuthorizationTabViewController first(env.make());
    first.view();  // loading picks the first screen
    EXPECT_EQ(first.authorizationScreen(), Screen::signUp);
    EXPECT_EQ(first.transitionOptions(), 321u);
    env.settings.settings().setFirstSignUpPerformed(true);
    // A second controller over the same settings plays the next launch of the program, since the
    // first screen is picked when a view loads.
    AuthorizationTabViewController later(env.make());
    later.view();
    EXPECT_EQ(later.authorizationScreen(), Screen::logIn);
}

}  // namespace

// A sentence for the log-in screen given while another screen shows (the account was deleted and
// the user logged out) is said once the log-in screen appears, on its line, and marks no field.
TEST_F(AuthorizationOutcomes, ANoticeForTheLogInScreenIsSaidWhenItAppearsAndMarksNoField) {
    select(Screen::signUp);
    const QString notice = QStringLiteral("Your Quillon account was deleted.");
    // Given while the log-in screen is hidden, so the flow has to keep the sentence until that
    // screen appears.
    controller->showLogInNotice(notice);
    select(Screen::logIn);
    AuthorizationTabItemViewController* login = controller->screen(Screen::logIn);
    const auto lines = login->view()->findChildren<AuthorizationErrorLine*>();
    // The selection ran without a transition, so the line must have its target height by now and
    // no wait is needed.
    const auto open = std::find_if(lines.begin(), lines.end(), [](auto* line) { return line->targetHeight() > 0; });
    ASSERT_NE(open, lines.end()) << "no line opened";
    EXPECT_EQ((*open)->text(), notice);
    // The notice uses the same line as the errors, but it is no refusal of anything typed, so it
    // must not mark fields as a wrong password does.
    for (CWTextField* field : login->view()->findChildren<CWTextField*>()) EXPECT_FALSE(field->isAccentuated());
}

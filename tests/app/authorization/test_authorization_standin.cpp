// The authorization screens end to end: the flow controller over the application's user wrapper
// and the Engine's authentication manager, against the stand-in user pool and API over HTTP, with
// the keychain items in the Secret Service. Driven as a user would, with QTest: sign-up with the
// existence probe, confirmation from the outbox, the security key saved to a file and the set-up
// reached; a second device entering the key; the form errors of a wrong password, an unconfirmed
// account and a registered address; password recovery in two steps.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QScopeGuard>
#include <QTest>

#include <condition_variable>
#include <mutex>

#include <sys/stat.h>

#include "app/authorization/authorization_tab_view_controller.h"
#include "app/authorization/authorization_texts.h"
#include "app/services/failure_texts.h"
#include "app/services/master_secret_formatter.h"
#include "app/services/settings.h"
#include "app/services/statistics/events.h"
#include "app/services/user_wrapper.h"
#include "app/services/user_wrapper_delegate.h"
#include "app/ui/controls/button.h"
#include "app/ui/controls/spinner.h"
#include "app/ui/controls/text_fields.h"
#include "engine/auth/user_pool.h"
#include "tests/app/authorization/authorization_test_support.h"
#include "tests/app/support/plain_words.h"
#include "tests/support/late_answer_transport.h"
#include "tests/support/overtaken_change_transport.h"
#include "tests/support/short_timeout_transport.h"
#include "tests/support/qt_wait.h"
#include "tests/support/standin_user.h"
#include "tests/support/temp_dir.h"

using namespace app;
using authorization_testing::TestEnvironment;
using Screen = AuthorizationFlowScreen;

namespace {

constexpr auto kAuthorizationWait = std::chrono::seconds(60);

struct UserNotices : UserWrapperDelegate {
    QStringList notices;
    void userDidSignOut(UserWrapper&) override { notices << "signedOut"; }
    void userWantsStartAuthorization(UserWrapper&) override { notices << "startAuthorization"; }
    void userDidStartLoadUserData(UserWrapper&) override { notices << "load"; }
    void userDidFinishAuthorization(UserWrapper& user) override { notices << "finished " + user.email().value_or(QString()); }
    void userDidFailToUnlockKeyring(UserWrapper&, const platform::KeychainError&) override { notices << "keyringLocked"; }
    void userDidFailToSignOut(UserWrapper&, const engine::AuthenticationManagerError&) override { notices << "signOutFailed"; }
};

// A keyring that stops answering when held, as a hung one does: every call of the kinds held
// waits until release().
class HeldKeychain final : public platform::Keychain {
public:
    enum Calls { reads = 1, writes = 2 };
    explicit HeldKeychain(std::shared_ptr<platform::Keychain> inner) : inner_(std::move(inner)) {}
    ~HeldKeychain() override { release(); }

    void hold(int calls) {
        std::lock_guard lock(mutex_);
        held_ = calls;
    }
    void release() {
        std::lock_guard lock(mutex_);
        held_ = 0;
        changed_.notify_all();
    }
    // Waits until a call is kept waiting; false when none came in a minute.
    bool waitUntilAsked() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::minutes(1), [&] { return waiting_ > 0; });
    }

    platform::Expected<std::optional<QByteArray>, platform::KeychainError> read(const std::string& service, const std::string& accessGroup,
                                                                                const std::string& account) override {
        wait(reads);
        return inner_->read(service, accessGroup, account);
    }
    platform::Status<platform::KeychainError> write(const std::string& service, const std::string& accessGroup, const std::string& account,
                                                    const QByteArray& data) override {
        wait(writes);
        return inner_->write(service, accessGroup, account, data);
    }
    platform::Status<platform::KeychainError> remove(const std::string& service, const std::string& accessGroup,
                                                     const std::string& account) override {
        wait(writes);
        return inner_->remove(service, accessGroup, account);
    }

private:
    void wait(Calls kind) {
        std::unique_lock lock(mutex_);
        if (!(held_ & kind)) return;
        ++waiting_;
        changed_.notify_all();
        changed_.wait(lock, [&] { return !(held_ & kind); });
        --waiting_;
    }

    const std::shared_ptr<platform::Keychain> inner_;
    std::mutex mutex_;
    std::condition_variable changed_;
    int held_ = 0;  // the kinds of calls held
    int waiting_ = 0;
};

// One computer running the application: its keychain, its user wrapper and the authorization
// window, with settings and events of its own.
struct Device {
    using KeychainWrap = std::function<std::shared_ptr<platform::Keychain>(std::shared_ptr<platform::Keychain>)>;
    // transport: how the device reaches the pool and the API (nullptr: the shared transport);
    // wrap: puts the device's keychain behind another (none: the device's keychain as it is).
    Device(core_testing::StandinUser& standin, const std::string& name, std::shared_ptr<platform::HttpTransport> transport = nullptr,
           const KeychainWrap& wrap = {})
        : keychain(wrapped(wrap, std::make_shared<auth_test::DeviceKeychain>(
                                     platform::Keychain::shared(),
                                     std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "." + name + "."))),
          manager(core_testing::standinAuthenticationManager(keychain, std::move(transport))),
          wrapper(UserWrapper::create(manager)) {
        (void)standin;
        wrapper->setDelegate(notices);
        controller = std::make_unique<AuthorizationTabViewController>(env.make());
        authorization_testing::present(*controller, QSize(720, 680));
        EXPECT_TRUE(QTest::qWaitForWindowExposed(controller->view()));
        controller->view()->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(controller->view()));
        controller->setupUser(wrapper);
    }
    ~Device() { manager->signOut(); }

    static std::shared_ptr<platform::Keychain> wrapped(const KeychainWrap& wrap, std::shared_ptr<platform::Keychain> keychain) {
        return wrap ? wrap(std::move(keychain)) : keychain;
    }

    template <typename S>
    S* screen(Screen which) const {
        return controller->screenAs<S>(which);
    }
    // Waits until the screen is selected and its slide has ended.
    bool reaches(Screen which) {
        return testing_support::waitFor([&] { return controller->authorizationScreen() == which && !controller->runningSlide(); },
                                        kAuthorizationWait);
    }
    bool hasNotice(const QString& notice) {
        return testing_support::waitFor([&] { return notices->notices.contains(notice); }, kAuthorizationWait);
    }
    void type(QLineEdit* field, const QString& text) {
        field->clear();
        QTest::keyClicks(field, text);
    }
    void click(QAbstractButton* button) {
        ASSERT_TRUE(button->isEnabled()) << button->objectName().toStdString();
        QTest::mouseClick(button, Qt::LeftButton);
    }
    // The keyboard alone: waits until focus rests on widget, then types or presses into it.
    bool focusIs(QWidget* widget) {
        return testing_support::waitFor([&] { return QApplication::focusWidget() == widget; }, kAuthorizationWait);
    }
    void keys(const QString& text) { QTest::keyClicks(QApplication::focusWidget(), text); }
    void press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QTest::keyClick(QApplication::focusWidget(), key, modifiers);
    }
    // Log-in screen: signs in with the address and password.
    void logIn(const QString& email, const QString& password) {
        controller->selectLogInTab(true);
        ASSERT_TRUE(reaches(Screen::logIn));
        auto* login = screen<AuthorizationLoginViewController>(Screen::logIn);
        type(login->emailTextField(), email);
        type(login->passwordTextField(), password);
        click(login->loginButton());
    }

    TestEnvironment env;
    std::shared_ptr<platform::Keychain> keychain;
    std::shared_ptr<engine::AuthenticationManager> manager;
    std::shared_ptr<UserWrapper> wrapper;
    std::shared_ptr<UserNotices> notices = std::make_shared<UserNotices>();
    std::unique_ptr<AuthorizationTabViewController> controller;
};

// The shared transport, except that one operation of the pool (its X-Amz-Target ends with
// `operation`) gives up after three seconds.
class ShortPoolWait final : public platform::HttpTransport {
public:
    explicit ShortPoolWait(QByteArray operation) : operation_(std::move(operation)) {}
    platform::HttpTask send(const platform::HttpRequest& request, platform::HttpCompletion completion,
                            platform::DispatchQueuePtr queue) override {
        platform::HttpRequest sent = request;
        for (const auto& [name, value] : request.headers) {
            if (name.compare("X-Amz-Target", Qt::CaseInsensitive) == 0 && value.endsWith(operation_)) sent.timeoutMs = 3000;
        }
        return platform::HttpTransport::shared()->send(sent, std::move(completion), std::move(queue));
    }
    void shutdown() override { platform::HttpTransport::shared()->shutdown(); }

private:
    const QByteArray operation_;
};

class AuthorizationStandin : public ::testing::Test {
protected:
    AuthorizationStandin() : standin("unused.") {}
    void SetUp() override { ASSERT_TRUE(standin.standin.isRunning()) << standin.standin.errorString().toStdString(); }

    QString lastCode(const QString& email, const char* subject) {
        const QJsonArray mail = standin.standin.outbox(email);
        for (auto it = mail.end(); it != mail.begin();) {
            const QJsonObject message = (--it)->toObject();
            if (message.value("subject").toString() == QLatin1String(subject)) return message.value("code").toString();
        }
        ADD_FAILURE() << "no mail \"" << subject << "\" to " << email.toStdString();
        return {};
    }
    // The user answers the confirmation mail (outside the application).
    void confirm(const QString& email) {
        engine::UserPool pool(engine::UserPoolConfiguration{standin.standin.url("/").toString().toStdString(), "eu-west-1",
                                                            core_testing::kPoolId, core_testing::kClientId,
                                                            core_testing::kClientSecret},
                              engine::UserPool::Dependencies{nullptr, std::make_shared<platform::InMemoryKeychain>(), nullptr});
        const std::string code = lastCode(email, "Your verification code").toStdString();
        auto confirmed = core_testing::awaitOnMain<platform::Status<engine::UserPoolError>>(
            [&](auto done) { pool.confirmSignUp(email.toStdString(), code, done); });
        ASSERT_TRUE(confirmed && *confirmed);
    }
    // Someone signs the address up outside this window (another device, or a sign-up whose answer
    // this window never got).
    void signUpElsewhere(const QString& email, const QString& password) {
        engine::UserPool pool(engine::UserPoolConfiguration{standin.standin.url("/").toString().toStdString(), "eu-west-1",
                                                            core_testing::kPoolId, core_testing::kClientId,
                                                            core_testing::kClientSecret},
                              engine::UserPool::Dependencies{nullptr, std::make_shared<platform::InMemoryKeychain>(), nullptr});
        auto made = core_testing::awaitOnMain<bool>([&](auto done) {
            pool.signUp(email.toStdString(), password.toStdString(), email.toStdString(), [done](auto result) { done(bool(result)); });
        });
        ASSERT_TRUE(made && *made);
    }
    int mails(const QString& email, const char* subject) {
        int count = 0;
        for (const auto& message : standin.standin.outbox(email)) {
            if (message.toObject().value("subject").toString() == QLatin1String(subject)) ++count;
        }
        return count;
    }
    int verificationMails(const QString& email) { return mails(email, "Your verification code"); }
    // Types the address and the password up to the create-password screen, ready to create.
    void fillSignUp(Device& device, const QString& typedEmail, const QString& password) {
        device.controller->selectSignUpTab(true);
        ASSERT_TRUE(device.reaches(Screen::signUp));
        auto* email = device.screen<AuthorizationNewAccountLoginViewController>(Screen::signUp);
        device.type(email->emailTextField(), typedEmail);
        device.click(email->nextButton());
        ASSERT_TRUE(device.reaches(Screen::createMasterPassword)) << device.controller->account().error().toStdString();
        auto* create = device.screen<AuthorizationNewAccountPasswordViewController>(Screen::createMasterPassword);
        device.type(create->createPasswordTextField(), password);
        device.type(create->repeatPasswordTextField(), password);
    }
    // Signs a new address up through the screens, up to the confirm screen.
    void signUp(Device& device, const QString& typedEmail, const QString& password) {
        fillSignUp(device, typedEmail, password);
        if (::testing::Test::HasFatalFailure()) return;
        auto* create = device.screen<AuthorizationNewAccountPasswordViewController>(Screen::createMasterPassword);
        device.click(create->createPasswordButton());
        ASSERT_TRUE(device.reaches(Screen::confirmationInformation)) << device.controller->account().error().toStdString();
    }
    // A confirmed account with its key made on device; the key as hexadecimal text.
    QString createAccount(Device& device, const QString& email, const QString& password) {
        signUp(device, email, password);
        confirm(email);
        device.click(device.screen<AuthorizationConfirmAccountViewController>(Screen::confirmationInformation)->loginButton());
        EXPECT_TRUE(device.reaches(Screen::rememberSecretCode));
        auto* remember = device.screen<AuthorizationRememberSecretCodeViewController>(Screen::rememberSecretCode);
        const QString key = remember->secretCode();
        EXPECT_TRUE(device.env.timers->fireLatest());  // the 30 s are up
        device.click(remember->doneButton());
        EXPECT_TRUE(device.hasNotice("finished " + email));
        // The per-user set-up's first use of the keys makes the key pair and stores it wrapped.
        auto keys = core_testing::awaitOnMain<QByteArray>(
            [&](auto done) { device.wrapper->provideKeys([done](const QByteArray& publicKey, const QByteArray&) { done(publicKey); }); });
        EXPECT_TRUE(keys && keys->size() == 32);
        return key;
    }

    // Forgot password from the log-in screen, with the address typed.
    void openForgotPassword(Device& device, const QString& email) {
        device.controller->selectLogInTab(true);
        ASSERT_TRUE(device.reaches(Screen::logIn));
        device.click(device.screen<AuthorizationLoginViewController>(Screen::logIn)->forgotPasswordButton());
        ASSERT_TRUE(device.reaches(Screen::forgotPassword));
        device.type(device.screen<AuthorizationForgotPasswordViewController>(Screen::forgotPassword)->emailTextField(), email);
    }
    // Forgot password from the log-in screen, up to the restore screen with the code and the new
    // password typed; the code read from the outbox. Checks on the way that both screens say,
    // before the change, what a reset does to the data kept with Quillon (dataLock).
    void fillPasswordChange(Device& device, const QString& email, const QString& newPassword, const QString& dataLock) {
        openForgotPassword(device, email);
        if (::testing::Test::HasFatalFailure()) return;
        auto* forgot = device.screen<AuthorizationForgotPasswordViewController>(Screen::forgotPassword);
        EXPECT_TRUE(showsText(device, dataLock)) << "before the code is sent";
        device.click(forgot->sendInstructionsButton());
        ASSERT_TRUE(device.reaches(Screen::restorePassword)) << device.controller->account().error().toStdString();
        EXPECT_TRUE(showsText(device, dataLock)) << "before the password is changed";
        auto* restore = device.screen<AuthorizationRestorePasswordViewController>(Screen::restorePassword);
        EXPECT_TRUE(device.focusIs(restore->confirmationCodeTextField())) << "the keyboard starts at the code";
        device.type(restore->confirmationCodeTextField(), lastCode(email, "Your password reset code"));
        // The new password starts hidden, however the last visit left it; Ctrl+H shows it.
        CWSecureTextField* field = restore->updatedPasswordTextField();
        EXPECT_EQ(field->echoMode(), QLineEdit::Password);
        device.type(field, newPassword);
        field->setFocus();
        ASSERT_TRUE(device.focusIs(field));
        device.press(Qt::Key_H, Qt::ControlModifier);
        EXPECT_EQ(field->echoMode(), QLineEdit::Normal);
    }
    // The same, through to the log-in screen again with the new password set.
    void resetPassword(Device& device, const QString& email, const QString& newPassword,
                       const QString& dataLock = AuthorizationText::resetKeepsDataLocked(true)) {
        fillPasswordChange(device, email, newPassword, dataLock);
        if (::testing::Test::HasFatalFailure()) return;
        device.click(device.screen<AuthorizationRestorePasswordViewController>(Screen::restorePassword)->changePasswordButton());
        ASSERT_TRUE(device.reaches(Screen::logIn)) << device.controller->account().error().toStdString();
    }
    // A visible label of the window, wholly inside it and tall enough for all its lines, says text.
    static bool showsText(Device& device, const QString& text) {
        QWidget* window = device.controller->view()->window();
        for (const QLabel* label : window->findChildren<QLabel*>()) {
            if (label->isVisible() && label->text() == text && window->rect().contains(QRect(label->mapTo(window, QPoint()), label->size())) &&
                label->height() >= label->heightForWidth(label->width())) {
                return true;
            }
        }
        return false;
    }
    bool says(Device& device, const QString& text) {
        return testing_support::waitFor([&] { return showsText(device, text); }, kAuthorizationWait);
    }
    // Whether the pool takes the password for the address (asked outside the application).
    bool poolTakes(const QString& email, const QString& password) {
        engine::UserPool pool(engine::UserPoolConfiguration{standin.standin.url("/").toString().toStdString(), "eu-west-1",
                                                            core_testing::kPoolId, core_testing::kClientId,
                                                            core_testing::kClientSecret},
                              engine::UserPool::Dependencies{nullptr, std::make_shared<platform::InMemoryKeychain>(), nullptr});
        auto taken = core_testing::awaitOnMain<bool>([&](auto done) {
            pool.getSession(email.toStdString(), password.toStdString(), [done](auto session) { done(bool(session)); });
        });
        return taken && *taken;
    }
    // Logs in with the password and types the key on the key screen, whose button then works.
    void logInWithKey(Device& device, const QString& email, const QString& password, const QString& key) {
        auto* login = device.screen<AuthorizationLoginViewController>(Screen::logIn);
        device.type(login->emailTextField(), email);
        device.type(login->passwordTextField(), password);
        device.click(login->loginButton());
        ASSERT_TRUE(device.reaches(Screen::enterSecretCode)) << device.controller->account().error().toStdString();
        auto* enter = device.screen<AuthorizationEnterSecretCodeViewController>(Screen::enterSecretCode);
        device.type(enter->secretCodeTextField(), key);
        device.click(enter->loginButton());
        ASSERT_TRUE(testing_support::waitFor([&] { return !enter->processing(); }, kAuthorizationWait));
    }

    testing_support::ScopedXdgHome home;
    core_testing::StandinUser standin;
};

TEST_F(AuthorizationStandin, ANewUserSignsUpConfirmsSavesTheKeyAndReachesTheSetUp) {
    Device device(standin, "first");
    ASSERT_TRUE(device.reaches(Screen::signUp)) << "a first launch shows the sign-up screen";
    const QString email = QStringLiteral("new.user@example.com");
    // The sign-up asks the pool whether the address is free; that answer is no failure to log.
    testing::internal::CaptureStderr();
    signUp(device, email, QStringLiteral("Sturdy1Password"));
    const std::string logged = testing::internal::GetCapturedStderr();
    EXPECT_EQ(logged.find(" failed"), std::string::npos) << logged;
    EXPECT_EQ(device.controller->account().password(), QStringLiteral("Sturdy1Password")) << "kept for the log-in";
    // The create-password screen, done with, holds no text.
    auto* create = device.screen<AuthorizationNewAccountPasswordViewController>(Screen::createMasterPassword);
    for (QLineEdit* field : create->view()->findChildren<QLineEdit*>()) {
        EXPECT_EQ(field->text(), QString()) << field->placeholderText().toStdString();
    }
    EXPECT_EQ(device.env.events.count(Events::Basic::signup()), 1);
    EXPECT_TRUE(device.env.settings.settings().firstSignUpPerformed());

    // Logging in before the address is confirmed shows the pool's answer on the confirm screen.
    auto* confirmScreen = device.screen<AuthorizationConfirmAccountViewController>(Screen::confirmationInformation);
    device.click(confirmScreen->loginButton());
    ASSERT_TRUE(testing_support::waitFor([&] { return !confirmScreen->errorMessage().isEmpty(); }, kAuthorizationWait));
    EXPECT_TRUE(device.controller->account().isUserNotConfirmedError()) << confirmScreen->errorMessage().toStdString();
    EXPECT_EQ(device.controller->authorizationScreen(), Screen::confirmationInformation);

    // Confirmed from the mail, the application coming to the front logs in by itself.
    confirm(email);
    ASSERT_TRUE(testing_support::waitFor([&] { return !confirmScreen->processing(); }, kAuthorizationWait));
    emit qGuiApp->applicationStateChanged(Qt::ApplicationActive);
    ASSERT_TRUE(device.reaches(Screen::rememberSecretCode));
    EXPECT_EQ(device.env.events.count(Events::Basic::confirmEmail()), 1);
    auto* remember = device.screen<AuthorizationRememberSecretCodeViewController>(Screen::rememberSecretCode);
    const QString key = remember->secretCode();
    EXPECT_EQ(key.size(), 32);
    EXPECT_TRUE(shared::bytesFromHex(key.toStdString()));

    // Pressing done at once warns; saving on the warning screen writes the file and goes on.
    device.click(remember->doneButton());
    ASSERT_TRUE(device.reaches(Screen::rememberSecretCodeWarning));
    QTemporaryDir documents;
    device.env.savePath = documents.filePath(QStringLiteral("Quillon Security Key.rtf"));
    device.click(device.screen<AuthorizationRememberSecretCodeViewController>(Screen::rememberSecretCodeWarning)->saveButton());
    ASSERT_TRUE(device.hasNotice("finished " + email));
    QFile file(device.env.savePath);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(file.readAll().endsWith(" " + app::MasterSecretFormatter::displayText(key).toLatin1() + "}"));
    struct stat info {};
    ASSERT_EQ(::stat(device.env.savePath.toLocal8Bit().constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(device.controller->account().password(), QString()) << "the form forgets the password";
    EXPECT_TRUE(device.wrapper->isSignedIn());
}

TEST_F(AuthorizationStandin, AKeyboardUserSignsUpWithCapitalsConfirmsAndPassesTheKeyScreens) {
    // Keys only, from the first screen on; the address typed with capitals is registered,
    // confirmed and signed in lower case.
    Device device(standin, "keys");
    ASSERT_TRUE(device.reaches(Screen::signUp));
    auto* email = device.screen<AuthorizationNewAccountLoginViewController>(Screen::signUp);
    ASSERT_TRUE(device.focusIs(email->emailTextField())) << "focus starts in the first field";
    device.keys(QStringLiteral("Newcomer.Test@Example.com"));
    device.press(Qt::Key_Return);
    ASSERT_TRUE(device.reaches(Screen::createMasterPassword)) << device.controller->account().error().toStdString();

    auto* create = device.screen<AuthorizationNewAccountPasswordViewController>(Screen::createMasterPassword);
    ASSERT_TRUE(device.focusIs(create->createPasswordTextField()));
    device.keys(QStringLiteral("Sturdy1Password"));
    device.press(Qt::Key_Tab);
    ASSERT_TRUE(device.focusIs(create->repeatPasswordTextField())) << "Tab goes from the field to the repeat field, past the eye";
    device.keys(QStringLiteral("Sturdy1Password"));
    device.press(Qt::Key_Return);
    ASSERT_TRUE(device.reaches(Screen::confirmationInformation)) << device.controller->account().error().toStdString();

    auto* confirmScreen = device.screen<AuthorizationConfirmAccountViewController>(Screen::confirmationInformation);
    ASSERT_TRUE(device.focusIs(confirmScreen->loginButton())) << "no field: focus on the primary button";
    confirm(QStringLiteral("newcomer.test@example.com"));
    device.press(Qt::Key_Return);
    ASSERT_TRUE(device.reaches(Screen::rememberSecretCode)) << device.controller->account().error().toStdString();

    // Return before the wait is over asks again on the warning screen. There Return leads back to
    // saving the key (the save panel, here cancelled), and going on without it takes a Tab first.
    auto* remember = device.screen<AuthorizationRememberSecretCodeViewController>(Screen::rememberSecretCode);
    ASSERT_TRUE(device.focusIs(remember->doneButton()));
    device.press(Qt::Key_Return);
    ASSERT_TRUE(device.reaches(Screen::rememberSecretCodeWarning));
    auto* warning = device.screen<AuthorizationRememberSecretCodeViewController>(Screen::rememberSecretCodeWarning);
    ASSERT_TRUE(device.focusIs(warning->saveButton()));
    device.press(Qt::Key_Return);
    EXPECT_EQ(device.env.savePanels, 1);
    EXPECT_EQ(device.controller->authorizationScreen(), Screen::rememberSecretCodeWarning);
    device.press(Qt::Key_Tab);
    ASSERT_TRUE(device.focusIs(warning->doneButton()));
    device.press(Qt::Key_Return);
    ASSERT_TRUE(device.hasNotice("finished newcomer.test@example.com"));
    EXPECT_TRUE(device.wrapper->isSignedIn());
}

TEST_F(AuthorizationStandin, EscapeGoesBackAndAKeyboardUserEntersTheSecurityKey) {
    const QString email = QStringLiteral("keyed@example.com");
    const QString password = QStringLiteral("Sturdy1Password");
    QString key;
    {
        Device first(standin, "first");
        key = createAccount(first, email, password);
    }
    Device second(standin, "second");
    second.controller->selectLogInTab(true);
    ASSERT_TRUE(second.reaches(Screen::logIn));
    auto* login = second.screen<AuthorizationLoginViewController>(Screen::logIn);
    ASSERT_TRUE(second.focusIs(login->emailTextField()));
    second.keys(QStringLiteral("Keyed@Example.com"));
    second.press(Qt::Key_Tab);
    ASSERT_TRUE(second.focusIs(login->passwordTextField()));
    second.keys(password);
    second.press(Qt::Key_Return);
    ASSERT_TRUE(second.reaches(Screen::enterSecretCode)) << second.controller->account().error().toStdString();

    // Escape on the key screen goes back to the log-in screen and signs the half-done sign-in out;
    // the key typed so far goes with it.
    auto* enter = second.screen<AuthorizationEnterSecretCodeViewController>(Screen::enterSecretCode);
    ASSERT_TRUE(second.focusIs(enter->secretCodeTextField()));
    second.keys(key.left(8));
    ASSERT_FALSE(enter->secretCodeTextField()->text().isEmpty());
    second.press(Qt::Key_Escape);
    ASSERT_TRUE(second.reaches(Screen::logIn));
    ASSERT_TRUE(second.focusIs(login->emailTextField()));
    second.press(Qt::Key_Return);  // the form kept the address and password
    ASSERT_TRUE(second.reaches(Screen::enterSecretCode)) << second.controller->account().error().toStdString();
    ASSERT_TRUE(second.focusIs(enter->secretCodeTextField()));
    EXPECT_EQ(enter->secretCodeTextField()->text(), QString()) << "the key typed before going back is kept";
    second.keys(key);
    second.press(Qt::Key_Return);
    ASSERT_TRUE(second.hasNotice("finished " + email));
}

TEST_F(AuthorizationStandin, ASecondDeviceSignsInWithTheSecurityKey) {
    const QString email = QStringLiteral("two.devices@example.com");
    const QString password = QStringLiteral("Sturdy1Password");
    QString key;
    {
        Device first(standin, "first");
        key = createAccount(first, email, password);
    }
    Device second(standin, "second");
    second.logIn(email, password);
    ASSERT_TRUE(second.reaches(Screen::enterSecretCode))
        << second.controller->account().error().toStdString() << " on " << second.controller->currentScreen() << " "
        << second.env.events.events().join(",").toStdString();
    auto* enter = second.screen<AuthorizationEnterSecretCodeViewController>(Screen::enterSecretCode);

    // A well-formed but wrong key: the Engine refuses it and the screen stays.
    second.type(enter->secretCodeTextField(), QString(32, QLatin1Char('0')));
    second.click(enter->loginButton());
    ASSERT_TRUE(testing_support::waitFor([&] { return !enter->processing(); }, kAuthorizationWait));
    EXPECT_EQ(second.controller->account().error(), AuthorizationText::secretCodeDoesNotOpen());
    EXPECT_EQ(second.controller->authorizationScreen(), Screen::enterSecretCode);

    // Typed in upper case, grouped by the field.
    second.type(enter->secretCodeTextField(), key.toUpper());
    EXPECT_EQ(enter->secretCodeTextField()->text().count(QLatin1Char('-')), 3);
    second.click(enter->loginButton());
    ASSERT_TRUE(second.hasNotice("finished " + email));
    EXPECT_EQ(enter->secretCodeTextField()->text(), QString());
}

// While the user pool has not answered, the log-in button shows that it works (a turning spinner
// beside its kept title); once the answer has come the spinner is gone and the answer shows.
TEST_F(AuthorizationStandin, TheLogInButtonShowsItIsWorkingUntilThePoolAnswers) {
    auto late = std::make_shared<testing_support::LateAnswerTransport>(
        platform::HttpTransport::shared(), [](const platform::HttpRequest& request) {
            for (const auto& [name, value] : request.headers) {
                if (name.compare("X-Amz-Target", Qt::CaseInsensitive) == 0 && value.endsWith(".InitiateAuth")) return true;
            }
            return false;
        });
    Device device(standin, "waiting", late);
    device.logIn(QStringLiteral("nobody@example.com"), QStringLiteral("Sturdy1Password"));
    auto* login = device.screen<AuthorizationLoginViewController>(Screen::logIn);
    CWButton* button = login->loginButton();
    late->waitForHeldAnswer();  // answered by the pool, not yet handed to the application

    EXPECT_TRUE(button->isBusy());
    ASSERT_NE(button->busySpinner(), nullptr);
    EXPECT_TRUE(testing_support::waitFor([&] { return button->busySpinner()->isVisible() && button->busySpinner()->isAnimating(); }));
    EXPECT_TRUE(button->rect().contains(button->busySpinner()->geometry()));
    EXPECT_EQ(button->title(), QStringLiteral("Log In"));

    late->deliverHeld();
    ASSERT_TRUE(testing_support::waitFor([&] { return !button->isBusy(); }, kAuthorizationWait));
    EXPECT_FALSE(button->busySpinner()->isVisible());
    EXPECT_TRUE(testing_support::waitFor([&] { return !device.controller->account().error().isEmpty(); }, kAuthorizationWait))
        << "the pool's answer shows";
    late->waitUntilDelivered();
}

TEST_F(AuthorizationStandin, RefusalsBecomeFormErrors) {
    const QString password = QStringLiteral("Sturdy1Password");
    Device device(standin, "device");
    const QString registered = QStringLiteral("registered@example.com");
    createAccount(device, registered, password);
    device.wrapper->signOut();
    ASSERT_TRUE(device.hasNotice("signedOut"));
    const QString unconfirmed = QStringLiteral("unconfirmed@example.com");
    signUp(device, unconfirmed, password);

    // The probe of a registered address.
    device.controller->selectSignUpTab(true);
    ASSERT_TRUE(device.reaches(Screen::signUp));
    auto* email = device.screen<AuthorizationNewAccountLoginViewController>(Screen::signUp);
    device.type(email->emailTextField(), registered);
    device.click(email->nextButton());
    ASSERT_TRUE(testing_support::waitFor([&] { return !email->processing(); }, kAuthorizationWait));
    EXPECT_EQ(device.controller->account().error(), QStringLiteral("An account with the given email already exists"));
    EXPECT_EQ(device.controller->authorizationScreen(), Screen::signUp);
    EXPECT_TRUE(email->emailTextField()->isAccentuated());
    EXPECT_EQ(device.env.events.count(Events::AccountCreate::emailIsAlreadyRegistered()), 1);

    // A wrong password stays on the log-in screen with the pool's text.
    auto* login = device.screen<AuthorizationLoginViewController>(Screen::logIn);
    device.logIn(registered, QStringLiteral("Wrong1Password"));
    ASSERT_TRUE(testing_support::waitFor([&] { return !login->processing(); }, kAuthorizationWait));
    EXPECT_FALSE(device.controller->account().error().isEmpty());
    EXPECT_EQ(device.controller->authorizationScreen(), Screen::logIn);
    EXPECT_TRUE(login->passwordTextField()->isAccentuated());

    // An unknown address reports the missing user.
    device.logIn(QStringLiteral("nobody@example.com"), password);
    ASSERT_TRUE(testing_support::waitFor([&] { return !login->processing(); }, kAuthorizationWait));
    EXPECT_EQ(device.controller->authorizationScreen(), Screen::logIn);
    EXPECT_EQ(device.env.events.count(Events::Login::userNotExistError()), 1) << device.controller->account().error().toStdString();

    // An unconfirmed account moves to the confirm screen.
    device.logIn(unconfirmed, password);
    EXPECT_TRUE(device.reaches(Screen::confirmationInformation)) << device.controller->account().error().toStdString();
    EXPECT_FALSE(device.wrapper->isSignedIn());
}

TEST_F(AuthorizationStandin, APasswordIsResetInTwoSteps) {
    const QString email = QStringLiteral("forgetful@example.com");
    Device device(standin, "device");
    createAccount(device, email, QStringLiteral("Sturdy1Password"));
    device.wrapper->signOut();
    ASSERT_TRUE(device.hasNotice("signedOut"));

    device.controller->selectLogInTab(true);
    ASSERT_TRUE(device.reaches(Screen::logIn));
    device.click(device.screen<AuthorizationLoginViewController>(Screen::logIn)->forgotPasswordButton());
    ASSERT_TRUE(device.reaches(Screen::forgotPassword));
    auto* forgot = device.screen<AuthorizationForgotPasswordViewController>(Screen::forgotPassword);
    // Typed with capitals: the code is sent to, and the reset made for, the registered lower-case address.
    device.type(forgot->emailTextField(), QStringLiteral("Forgetful@Example.com"));
    device.click(forgot->sendInstructionsButton());
    ASSERT_TRUE(device.reaches(Screen::restorePassword)) << device.controller->account().error().toStdString();

    auto* restore = device.screen<AuthorizationRestorePasswordViewController>(Screen::restorePassword);
    // A wrong code is the pool's refusal, shown on the screen, which stays.
    device.type(restore->confirmationCodeTextField(), QStringLiteral("000000") == lastCode(email, "Your password reset code")
                                                          ? QStringLiteral("111111")
                                                          : QStringLiteral("000000"));
    device.type(restore->updatedPasswordTextField(), QStringLiteral("Renewed2Password"));
    device.click(restore->changePasswordButton());
    ASSERT_TRUE(testing_support::waitFor([&] { return !restore->processing(); }, kAuthorizationWait));
    EXPECT_FALSE(device.controller->account().error().isEmpty());
    EXPECT_TRUE(restore->confirmationCodeTextField()->isAccentuated()) << device.controller->account().error().toStdString();

    // A new password that sign-up would refuse is refused here too, before the pool is asked.
    device.type(restore->confirmationCodeTextField(), lastCode(email, "Your password reset code"));
    device.type(restore->updatedPasswordTextField(), QStringLiteral("renewed2password"));
    device.click(restore->changePasswordButton());
    EXPECT_EQ(device.controller->account().error(), QStringLiteral("Password should contain uppercase letters."));
    EXPECT_EQ(device.controller->authorizationScreen(), Screen::restorePassword);

    device.type(restore->updatedPasswordTextField(), QStringLiteral("Renewed2Password"));
    device.click(restore->changePasswordButton());
    ASSERT_TRUE(device.reaches(Screen::logIn)) << device.controller->account().error().toStdString();

    const auto check = [&](const char* password) {
        return core_testing::awaitOnMain<std::optional<engine::AuthenticationManagerError>>(
            [&](auto done) { device.manager->checkCredentials(email.toStdString(), password, done); });
    };
    const auto renewed = check("Renewed2Password");
    ASSERT_TRUE(renewed);
    EXPECT_FALSE(*renewed) << (*renewed)->description();
    const auto old = check("Sturdy1Password");
    ASSERT_TRUE(old);
    EXPECT_TRUE(*old);
}

// A sign-up whose request got no answer in time may have made the account. The screen says so
// (never that the service was not reached), looks for the account instead of sending the sign-up
// again, and leads on to the confirmation once the service answers; no field is marked.
TEST_F(AuthorizationStandin, ASignUpThatGotNoAnswerIsLookedForNotSentTwice) {
    auto transport = std::make_shared<testing_support::ShortTimeoutTransport>(platform::HttpTransport::shared(), 4000);
    Device device(standin, "hung", transport);
    QStringList said;
    QObject::connect(&device.controller->account(), &AuthorizationAccount::errorChanged, [&](const QString& text) {
        if (!text.isEmpty()) said << text;
    });
    const QString email = QStringLiteral("late.answer@example.com");
    const QString password = QStringLiteral("Sturdy1Password");
    fillSignUp(device, email, password);
    auto* create = device.screen<AuthorizationNewAccountPasswordViewController>(Screen::createMasterPassword);
    AuthorizationErrorLine* line = create->formErrorLine();

    standin.standin.pause();
    device.click(create->createPasswordButton());
    ASSERT_TRUE(testing_support::waitFor([&] { return said.contains(AuthorizationText::signUpCheckingAfterNoAnswer()); }, kAuthorizationWait))
        << said.join(" | ").toStdString();
    // The look for the account gets no answer either: the outcome is still unknown.
    ASSERT_TRUE(testing_support::waitFor([&] { return !create->processing(); }, kAuthorizationWait));
    EXPECT_EQ(line->text(), AuthorizationText::signUpOutcomeUnknown());
    EXPECT_GT(line->targetHeight(), 0);
    EXPECT_TRUE(create->createPasswordButton()->isEnabled()) << "the user can ask again";
    EXPECT_FALSE(create->createPasswordTextField()->isAccentuated());
    EXPECT_FALSE(create->repeatPasswordTextField()->isAccentuated());

    // The service comes back and carries out what it was sent: the one sign-up made the account.
    standin.standin.resume();
    ASSERT_TRUE(testing_support::waitFor([&] { return verificationMails(email) == 1; }, kAuthorizationWait));
    device.click(create->createPasswordButton());
    ASSERT_TRUE(device.reaches(Screen::confirmationInformation)) << said.join(" | ").toStdString();
    auto* confirmScreen = device.screen<AuthorizationConfirmAccountViewController>(Screen::confirmationInformation);
    EXPECT_TRUE(confirmScreen->noticeLabel()->isVisible());
    EXPECT_EQ(confirmScreen->noticeLabel()->text(), AuthorizationText::accountMadeConfirmIt());
    EXPECT_TRUE(confirmScreen->resendEmailButton()->isVisible() && confirmScreen->resendEmailButton()->isEnabled());
    EXPECT_EQ(verificationMails(email), 1) << "a second sign-up was sent";
    EXPECT_FALSE(create->createPasswordTextField()->isAccentuated());
    EXPECT_FALSE(create->repeatPasswordTextField()->isAccentuated());
    for (const QString& text : said) {
        EXPECT_FALSE(text.contains(QLatin1String("could not reach"))) << text.toStdString();
        EXPECT_TRUE(app_testing::readsPlainly(text));
    }

    // The confirmation and the log-in go on as after any sign-up.
    confirm(email);
    device.click(confirmScreen->loginButton());
    EXPECT_TRUE(device.reaches(Screen::rememberSecretCode)) << device.controller->account().error().toStdString();
}


// The address confirmed from the mail on another device, Resend Email is refused by the pool:
// the screen says that the address is confirmed, mails nothing and leads on to the log-in.
TEST_F(AuthorizationStandin, ResendEmailForAConfirmedAddressLeadsOnToTheLogIn) {
    Device device(standin, "confirmed-elsewhere");
    const QString email = QStringLiteral("confirmed.elsewhere@example.com");
    signUp(device, email, QStringLiteral("Sturdy1Password"));
    confirm(email);
    auto* confirmScreen = device.screen<AuthorizationConfirmAccountViewController>(Screen::confirmationInformation);
    device.click(confirmScreen->resendEmailButton());
    ASSERT_TRUE(says(device, AuthorizationText::emailAlreadyConfirmed()));
    EXPECT_EQ(verificationMails(email), 1);
    EXPECT_TRUE(device.focusIs(confirmScreen->loginButton()));
    device.press(Qt::Key_Return);
    EXPECT_TRUE(device.reaches(Screen::rememberSecretCode)) << device.controller->account().error().toStdString();
}

// A look for the account that overtook the sign-up in the pool proves nothing: it is read again
// once the pool answered, the account is found waiting for its confirmation, and nothing says it
// was not made.
TEST_F(AuthorizationStandin, ALookForTheAccountThatOvertookTheSignUpDoesNotSayItWasNotMade) {
    // The pool after a hang: the look for the account overtakes the sign-up.
    const auto target = [](const char* operation) {
        return [operation](const platform::HttpRequest& request) {
            return request.header("X-Amz-Target").value_or(QByteArray()).endsWith(QByteArray(".") + operation);
        };
    };
    Device device(standin, "overtaken",
                  std::make_shared<testing_support::OvertakenChangeTransport>(platform::HttpTransport::shared(), target("SignUp"),
                                                                              target("InitiateAuth")));
    QStringList said;
    QObject::connect(&device.controller->account(), &AuthorizationAccount::errorChanged, [&](const QString& text) {
        if (!text.isEmpty()) said << text;
    });
    const QString email = QStringLiteral("overtaken.signup@example.com");
    fillSignUp(device, email, QStringLiteral("Sturdy1Password"));
    auto* create = device.screen<AuthorizationNewAccountPasswordViewController>(Screen::createMasterPassword);
    device.click(create->createPasswordButton());
    ASSERT_TRUE(device.reaches(Screen::confirmationInformation)) << said.join(" | ").toStdString();
    EXPECT_FALSE(said.contains(AuthorizationText::signUpNotMade())) << said.join(" | ").toStdString();
    EXPECT_EQ(verificationMails(email), 1);
}

// A sign-up refused because the address is registered already (the first try went through
// unseen, or the address was taken meanwhile) leads on: to the confirmation of an account that
// waits for it, to the log-in, which says the account exists, otherwise; no field is marked.
TEST_F(AuthorizationStandin, ARegisteredAddressLeadsOnWithoutMarkingAField) {
    Device device(standin, "device");
    const QString password = QStringLiteral("Sturdy1Password");
    struct Case {
        const char* what;
        QString email;
        QString passwordElsewhere;
        Screen leadsTo;
    } const cases[] = {
        {"made with this password, waiting for its confirmation", QStringLiteral("made.unseen@example.com"), password,
         Screen::confirmationInformation},
        {"made with another password", QStringLiteral("taken.meanwhile@example.com"), QStringLiteral("Other2Password"), Screen::logIn},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fillSignUp(device, c.email, password);
        signUpElsewhere(c.email, c.passwordElsewhere);
        auto* create = device.screen<AuthorizationNewAccountPasswordViewController>(Screen::createMasterPassword);
        device.click(create->createPasswordButton());
        ASSERT_TRUE(device.reaches(c.leadsTo)) << device.controller->account().error().toStdString();
        EXPECT_FALSE(create->createPasswordTextField()->isAccentuated());
        EXPECT_FALSE(create->repeatPasswordTextField()->isAccentuated());
        EXPECT_EQ(verificationMails(c.email), 1);
        if (c.leadsTo == Screen::confirmationInformation) {
            auto* confirmScreen = device.screen<AuthorizationConfirmAccountViewController>(Screen::confirmationInformation);
            EXPECT_TRUE(confirmScreen->noticeLabel()->isVisible());
            EXPECT_EQ(confirmScreen->noticeLabel()->text(), AuthorizationText::accountMadeConfirmIt());
            EXPECT_TRUE(confirmScreen->resendEmailButton()->isVisible() && confirmScreen->resendEmailButton()->isEnabled());
        } else {
            auto* login = device.screen<AuthorizationLoginViewController>(Screen::logIn);
            EXPECT_EQ(login->emailTextField()->text(), c.email);
            // The address is right, only taken: the screen says so and marks no field.
            EXPECT_TRUE(says(device, AuthorizationText::accountExistsLogIn()));
            EXPECT_FALSE(login->emailTextField()->isAccentuated());
            EXPECT_FALSE(login->passwordTextField()->isAccentuated());
            EXPECT_EQ(login->emailErrorLine()->targetHeight(), 0);
        }
    }
}

// While a log-in waits for the service (held here), every way off the log-in screen is greyed and
// the screen says why: "Forgot password?" cannot be pressed, so the answer never moves a user who
// went elsewhere. A failure is said on the log-in screen, which is ready for another try; trying
// again takes the failure away while the new request runs. A log-in that needs the security key
// leads on to the key screen, whose Back finds the log-in screen idle.
TEST_F(AuthorizationStandin, WhileALogInWaitsItsWaysOffAreGreyedAndItsAnswerIsSaidWhereTheUserIs) {
    const QString email = QStringLiteral("waits@example.com");
    const QString password = QStringLiteral("Sturdy1Password");
    {
        Device first(standin, "first");
        createAccount(first, email, password);
    }
    Device device(standin, "second");
    auto* login = device.screen<AuthorizationLoginViewController>(Screen::logIn);
    const auto openLines = [&] {
        int open = 0;
        for (auto* line : login->view()->findChildren<AuthorizationErrorLine*>()) open += line->targetHeight() > 0;
        return open;
    };
    // The log-in waits for the held service; the user tries "Forgot password?", by mouse and by
    // keyboard, and stays.
    const auto waitsWhileTheUserTriesToLeave = [&] {
        EXPECT_TRUE(login->loginButton()->isBusy());
        EXPECT_FALSE(login->forgotPasswordButton()->isEnabled());
        EXPECT_FALSE(login->createAccountButton()->isEnabled());
        EXPECT_TRUE(login->waitingNotice()->text().startsWith(AuthorizationText::waitingForSignIn(false)))
            << login->waitingNotice()->text().toStdString();
        EXPECT_TRUE(says(device, login->waitingNotice()->text()));
        QTest::mouseClick(login->forgotPasswordButton(), Qt::LeftButton);
        login->forgotPasswordButton()->setFocus();
        QTest::keyClick(login->forgotPasswordButton(), Qt::Key_Space);
        QCoreApplication::processEvents();
        EXPECT_EQ(device.controller->authorizationScreen(), Screen::logIn);
    };

    standin.standin.pause();
    device.logIn(email, QStringLiteral("Wrong1Password"));
    waitsWhileTheUserTriesToLeave();
    standin.standin.resume();
    ASSERT_TRUE(testing_support::waitFor([&] { return !login->processing(); }, kAuthorizationWait));
    EXPECT_EQ(device.controller->authorizationScreen(), Screen::logIn);
    EXPECT_EQ(openLines(), 1) << device.controller->account().error().toStdString();
    EXPECT_TRUE(login->forgotPasswordButton()->isEnabled());
    EXPECT_FALSE(login->waitingNotice()->isVisible());

    // Tried again with the right password, with the service held: the spinner runs and the last
    // failure is gone.
    device.type(login->passwordTextField(), password);
    standin.standin.pause();
    device.click(login->loginButton());
    EXPECT_EQ(openLines(), 0);
    EXPECT_FALSE(login->emailTextField()->isAccentuated());
    EXPECT_FALSE(login->passwordTextField()->isAccentuated());
    waitsWhileTheUserTriesToLeave();
    standin.standin.resume();
    ASSERT_TRUE(device.reaches(Screen::enterSecretCode)) << device.controller->account().error().toStdString();

    device.click(device.screen<AuthorizationEnterSecretCodeViewController>(Screen::enterSecretCode)->backButton());
    ASSERT_TRUE(device.reaches(Screen::logIn));
    EXPECT_FALSE(login->processing());
    EXPECT_FALSE(login->loginButton()->isBusy());
    EXPECT_TRUE(login->loginButton()->isEnabled());
    EXPECT_TRUE(login->forgotPasswordButton()->isEnabled());
    EXPECT_TRUE(login->createAccountButton()->isEnabled());
    EXPECT_FALSE(login->waitingNotice()->isVisible());
}

// A log-in that the service answered at once but a hung keyring holds says that it waits for the
// keyring, not for the service, wherever the keyring hangs: at storing the session the service
// gave, or (after the service sent the profile) at reading the key. When the keyring answers, the
// log-in goes on.
TEST_F(AuthorizationStandin, ALogInHeldByTheKeyringSaysItWaitsForTheKeyring) {
    const QString password = QStringLiteral("Sturdy1Password");
    const struct {
        const char* what;
        QString email;
        int held;
    } cases[] = {
        {"the session's write", QStringLiteral("held.write@example.com"), HeldKeychain::writes},
        {"the key's read", QStringLiteral("held.read@example.com"), HeldKeychain::reads},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        signUpElsewhere(c.email, password);
        confirm(c.email);
        std::shared_ptr<HeldKeychain> keyring;
        Device device(standin, c.what, nullptr, [&](std::shared_ptr<platform::Keychain> inner) {
            return keyring = std::make_shared<HeldKeychain>(std::move(inner));
        });
        // Before the device goes: its sign-out uses the keyring.
        const auto release = qScopeGuard([&] { keyring->release(); });
        auto* login = device.screen<AuthorizationLoginViewController>(Screen::logIn);
        QLabel* line = login->waitingNotice();

        keyring->hold(c.held);
        device.logIn(c.email, password);
        ASSERT_TRUE(keyring->waitUntilAsked());
        ASSERT_TRUE(testing_support::waitFor([&] { return line->text().startsWith(AuthorizationText::waitingForSignIn(true)); },
                                             kAuthorizationWait))
            << line->text().toStdString();
        EXPECT_TRUE(says(device, line->text()));
        EXPECT_TRUE(login->loginButton()->isBusy());
        EXPECT_FALSE(login->forgotPasswordButton()->isEnabled());
        keyring->release();
        ASSERT_TRUE(device.reaches(Screen::rememberSecretCode)) << device.controller->account().error().toStdString();
    }
}

// The wrapped key is opened by a key derived from the password and the security key, so a reset
// leaves the data locked with the password that last opened it. After each of several resets, each
// followed by a log-in with the new password (as the log-in screen asks), every screen names that
// password: the forgot and restore screens before the change, the key screen after it (never
// calling the right key invalid, and naming a mistyped key too). Setting the password it names
// opens the data; setting the one of the last log-in does not.
TEST_F(AuthorizationStandin, AfterAnyNumberOfResetsTheScreensNameThePasswordThatOpensTheData) {
    const QString email = QStringLiteral("reset.here@example.com");
    const QString original = QStringLiteral("Sturdy1Password");
    Device device(standin, "device");
    const QString key = createAccount(device, email, original);
    device.wrapper->signOut();
    ASSERT_TRUE(device.hasNotice("signedOut"));
    auto* login = device.screen<AuthorizationLoginViewController>(Screen::logIn);
    auto* enter = device.screen<AuthorizationEnterSecretCodeViewController>(Screen::enterSecretCode);
    const QString locked = AuthorizationText::lockedAfterReset(true, true);

    // The user tries a password, gives up and resets it; later forgets the new one too, and sets
    // the first new one again.
    device.logIn(email, QStringLiteral("Forgotten3Password"));
    ASSERT_TRUE(testing_support::waitFor([&] { return !login->processing(); }, kAuthorizationWait));
    const QString renewed[] = {QStringLiteral("Renewed1Password"), QStringLiteral("Renewed2Password"), QStringLiteral("Renewed1Password")};
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(renewed[round].toStdString() + " in round " + std::to_string(round + 1));
        resetPassword(device, email, renewed[round]);
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_TRUE(showsText(device, AuthorizationText::passwordChanged()));
        EXPECT_EQ(login->passwordTextField()->text(), QString()) << "the password typed before the reset stays in the field";
        EXPECT_EQ(login->emailTextField()->text(), email);

        // The new password with the right key (or, once, a mistyped key): the data stays locked,
        // and the screen says what opens it.
        const bool mistyped = round == 1;
        logInWithKey(device, email, renewed[round], mistyped ? QString(32, QLatin1Char('0')) : key);
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_FALSE(showsText(device, AuthorizationText::passwordChanged())) << "said once, on the log-in screen";
        ASSERT_TRUE(says(device, locked)) << device.controller->account().error().toStdString();
        EXPECT_TRUE(app_testing::readsPlainly(locked));
        EXPECT_FALSE(enter->secretCodeTextField()->isAccentuated()) << "the key is not blamed alone";
        EXPECT_TRUE(enter->contactSupportButton()->isVisible());
        EXPECT_FALSE(device.wrapper->isSignedIn());
        device.notices->notices.clear();
        device.click(enter->backButton());
        ASSERT_TRUE(device.hasNotice("signedOut"));
    }

    // The password that last opened the data on this computer, set again, opens it with the key.
    resetPassword(device, email, original);
    logInWithKey(device, email, original, key);
    ASSERT_TRUE(device.hasNotice("finished " + email)) << device.controller->account().error().toStdString();
    EXPECT_EQ(device.env.settings.settings().dataPasswordRecord(email),
              (Settings::DataPasswordRecord{true, Settings::DataPasswordRecord::Reset::none}))
        << "remembered as the password that opened the data here";
}

// A change of password that got no answer may have gone through: the service changed the password
// and used the code up. Pressing Change Password again with that code is refused, which then says
// that the password may have been changed, marks no field and offers to log in with the new
// password. The possible reset is remembered: on this computer, where the data never opened, the
// key screen names the password that last opened it and a mistyped key.
TEST_F(AuthorizationStandin, ACodeRefusedAfterAChangeThatGotNoAnswerSaysThePasswordMayHaveChanged) {
    const QString email = QStringLiteral("no.answer@example.com");
    const QString renewed = QStringLiteral("Renewed2Password");
    QString key;
    {
        Device first(standin, "first");
        key = createAccount(first, email, QStringLiteral("Sturdy1Password"));
    }
    // The pool's change of password gives up after a short wait; every other request waits as usual.
    Device device(standin, "second", std::make_shared<ShortPoolWait>(".ConfirmForgotPassword"));
    const QString notHere = AuthorizationText::resetKeepsDataLocked(false);
    fillPasswordChange(device, email, renewed, notHere);
    ASSERT_FALSE(HasFatalFailure());
    auto* restore = device.screen<AuthorizationRestorePasswordViewController>(Screen::restorePassword);

    standin.standin.pause();
    device.click(restore->changePasswordButton());
    ASSERT_TRUE(says(device, failures::sentence(failures::Failure::noAnswer)));
    EXPECT_FALSE(restore->confirmationCodeTextField()->isAccentuated());
    EXPECT_EQ(device.env.settings.settings().dataPasswordRecord(email),
              (Settings::DataPasswordRecord{false, Settings::DataPasswordRecord::Reset::possible}))
        << "a log-in from here on hears of a possible reset";
    standin.standin.resume();
    // The service carries out the change it was sent.
    ASSERT_TRUE(testing_support::waitFor([&] { return poolTakes(email, renewed); }, kAuthorizationWait));

    device.click(restore->changePasswordButton());
    ASSERT_TRUE(says(device, AuthorizationText::passwordMayHaveChanged())) << device.controller->account().error().toStdString();
    EXPECT_TRUE(app_testing::readsPlainly(AuthorizationText::passwordMayHaveChanged()));
    EXPECT_FALSE(restore->confirmationCodeTextField()->isAccentuated()) << "the code is not called invalid";
    EXPECT_FALSE(restore->updatedPasswordTextField()->isAccentuated());
    ASSERT_TRUE(restore->logInButton()->isVisible());
    EXPECT_TRUE(device.controller->view()->rect().contains(
        QRect(restore->logInButton()->mapTo(device.controller->view(), QPoint()), restore->logInButton()->size())));

    device.click(restore->logInButton());
    ASSERT_TRUE(device.reaches(Screen::logIn));
    EXPECT_TRUE(says(device, AuthorizationText::passwordMayHaveChangedLogIn()));
    logInWithKey(device, email, renewed, key);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_TRUE(says(device, AuthorizationText::lockedAfterReset(false, false))) << device.controller->account().error().toStdString();
    EXPECT_FALSE(device.wrapper->isSignedIn());
}

// Asking for a reset code got no answer, though the service sent the mail: the restore screen
// follows and says the code may have been sent, so the code that arrives still sets the password.
TEST_F(AuthorizationStandin, AResetCodeAskedForWithoutAnAnswerCanBeEnteredWhenItArrives) {
    const QString email = QStringLiteral("code.late@example.com");
    signUpElsewhere(email, QStringLiteral("Sturdy1Password"));
    confirm(email);
    Device device(standin, "device", std::make_shared<ShortPoolWait>(".ForgotPassword"));
    ASSERT_NO_FATAL_FAILURE(openForgotPassword(device, email));
    auto* forgot = device.screen<AuthorizationForgotPasswordViewController>(Screen::forgotPassword);

    standin.standin.pause();
    device.click(forgot->sendInstructionsButton());
    ASSERT_TRUE(device.reaches(Screen::restorePassword)) << device.controller->account().error().toStdString();
    EXPECT_TRUE(says(device, AuthorizationText::resetCodeMayHaveBeenSent()));
    EXPECT_TRUE(app_testing::readsPlainly(AuthorizationText::resetCodeMayHaveBeenSent()));
    auto* restore = device.screen<AuthorizationRestorePasswordViewController>(Screen::restorePassword);
    EXPECT_FALSE(restore->confirmationCodeTextField()->isAccentuated());
    EXPECT_TRUE(restore->backButton()->isVisible() && restore->backButton()->isEnabled()) << "a new code can be asked for";
    standin.standin.resume();

    // The service sends the mail it was asked for; its code sets the new password.
    ASSERT_TRUE(testing_support::waitFor([&] { return mails(email, "Your password reset code") == 1; }, kAuthorizationWait));
    device.type(restore->confirmationCodeTextField(), lastCode(email, "Your password reset code"));
    device.type(restore->updatedPasswordTextField(), QStringLiteral("Renewed2Password"));
    device.click(restore->changePasswordButton());
    ASSERT_TRUE(device.reaches(Screen::logIn)) << device.controller->account().error().toStdString();
    EXPECT_TRUE(poolTakes(email, QStringLiteral("Renewed2Password")));
}

// Back works while the change of password waits for the service: the restore screen says what it
// waits for, Escape leads back to the forgot-password screen, and the answer that comes later is
// said nowhere the user did not ask, but remembered: the log-in screen says that the password
// was changed, and the reset is kept for the address.
TEST_F(AuthorizationStandin, BackWhileThePasswordChangeWaitsLeavesItsAnswerToTheFlow) {
    const QString email = QStringLiteral("went.back@example.com");
    signUpElsewhere(email, QStringLiteral("Sturdy1Password"));
    confirm(email);
    auto late = std::make_shared<testing_support::LateAnswerTransport>(
        platform::HttpTransport::shared(), [](const platform::HttpRequest& request) {
            for (const auto& [name, value] : request.headers) {
                if (name.compare("X-Amz-Target", Qt::CaseInsensitive) == 0 && value.endsWith(".ConfirmForgotPassword")) return true;
            }
            return false;
        });
    Device device(standin, "device", late);
    fillPasswordChange(device, email, QStringLiteral("Renewed2Password"), AuthorizationText::resetKeepsDataLocked(false));
    ASSERT_FALSE(HasFatalFailure());
    auto* restore = device.screen<AuthorizationRestorePasswordViewController>(Screen::restorePassword);
    // The keyboard alone, from the new password's field.
    ASSERT_TRUE(device.focusIs(restore->updatedPasswordTextField()));
    device.press(Qt::Key_Return);
    late->waitForHeldAnswer();
    EXPECT_TRUE(restore->processing());
    ASSERT_TRUE(says(device, AuthorizationText::waitingForPasswordChange(restore->backButton()->text())));
    device.press(Qt::Key_Escape);
    ASSERT_TRUE(device.reaches(Screen::forgotPassword));

    late->deliverHeld();
    late->waitUntilDelivered();
    ASSERT_TRUE(testing_support::waitFor([&] { return !restore->processing(); }, kAuthorizationWait));
    auto* forgot = device.screen<AuthorizationForgotPasswordViewController>(Screen::forgotPassword);
    EXPECT_EQ(device.controller->authorizationScreen(), Screen::forgotPassword) << "the answer does not take the user anywhere";
    EXPECT_EQ(forgot->errorLine()->targetHeight(), 0) << forgot->errorLine()->text().toStdString();
    EXPECT_EQ(device.env.settings.settings().dataPasswordRecord(email).reset, Settings::DataPasswordRecord::Reset::done);
    device.click(forgot->backButton());
    ASSERT_TRUE(device.reaches(Screen::logIn));
    EXPECT_TRUE(says(device, AuthorizationText::passwordChanged()));
}

}  // namespace

// The authorization screens in the gallery: each screen empty, filled, with an error and busy.
#include <QApplication>

#include "app/authorization/authorization_confirm_account_view_controller.h"
#include "app/authorization/authorization_login_view_controllers.h"
#include "app/authorization/authorization_new_account_password_view_controller.h"
#include "app/authorization/authorization_password_recovery_view_controllers.h"
#include "app/authorization/authorization_secret_code_view_controllers.h"
#include "app/authorization/authorization_texts.h"
#include "app/shell/screen_main_window.h"
#include "app/ui/controls/button.h"
#include "app/ui/controls/text_fields.h"
#include "tests/app/gallery/gallery.h"

namespace gallery {

namespace {

using namespace app;

constexpr auto kSettle = std::chrono::milliseconds(500);

AuthorizationEnvironment galleryEnvironment(bool reachable) {
    AuthorizationEnvironment environment;
    environment.isReachable = [reachable] { return reachable; };
    environment.sendEvent = [](const StatisticEvent&) {};
    environment.startTimer = &AuthorizationEnvironment::startQtTimer;
    return environment;
}

struct Form {
    Form(QString email = {}, QString password = {}, QString error = {}, bool busy = false)
        : email(std::move(email)), password(std::move(password)), error(std::move(error)), busy(busy) {}
    QString email;
    QString password;
    QString error;
    bool busy;
};

// A screen over a form model of its own, in the main window in place of the authorization flow.
// The form's values are applied once the screen has appeared (appearing clears the form error, as
// it does in the flow); then adjust runs.
template <typename Screen, typename... Args>
WindowFactory screenState(Form form, std::function<void(Screen&)> adjust = {}, bool reachable = true, Args... args) {
    return [=]() -> std::unique_ptr<ui::WindowController> {
        Screen* screen = nullptr;
        auto window = mainWindow(MainWindowStoryboard::userAuthorization, [&] {
            auto made = std::make_unique<Screen>(galleryEnvironment(reachable), args...);
            screen = made.get();
            return made;
        });
        auto* account = new AuthorizationAccount(screen);  // owned by the screen
        screen->setAccount(account);
        onceShown(*window, [=] {
            account->setEmail(form.email);
            account->setPassword(form.password);
            if (!form.error.isEmpty()) account->setError(form.error);
            if (form.busy) screen->setProcessing(true);
            if (adjust) adjust(*screen);
        });
        return window;
    };
}

const QString kEmail = QStringLiteral("ann.lee@example.com");

// Takes the reset as the flow takes a complete one: the screen works until the service answers,
// which it does not here.
class ResetWithoutAnswer final : public AuthorizationRestorePasswordViewControllerDelegate {
public:
    void restorePasswordViewControllerRestorePasswordClicked(AuthorizationRestorePasswordViewController& screen, const QString&,
                                                             const QString&, const QString&) override {
        screen.setProcessing(true);
    }
    void restorePasswordViewControllerForgotPasswordClicked(AuthorizationRestorePasswordViewController&) override {}
    void restorePasswordViewControllerLogInClicked(AuthorizationRestorePasswordViewController&) override {}
};

// Takes the log-ins and the resent mail as the flow takes them while nothing answers: the screen
// works until the answer comes, which it does not here. With keyring, the service has accepted
// the log-in and it waits for the keyring, as the flow says once the sign-in reaches that stage.
class FlowWithoutAnswer final : public AuthorizationLoginViewControllerDelegate,
                                public AuthorizationConfirmAccountViewControllerDelegate {
public:
    explicit FlowWithoutAnswer(bool keyring) : keyring_(keyring) {}
    void loginViewControllerCreateAccountClicked(AuthorizationLoginViewController&) override {}
    void loginViewControllerForgotPasswordClicked(AuthorizationLoginViewController&) override {}
    void loginViewControllerLogInClicked(AuthorizationLoginViewController& screen, const QString&, const QString&) override {
        logIn(screen);
    }
    void confirmAccountViewControllerLogInClicked(AuthorizationConfirmAccountViewController& screen, const QString&,
                                                  const QString&) override {
        logIn(screen);
    }
    void confirmAccountViewControllerChangeEmailClicked(AuthorizationConfirmAccountViewController&) override {}
    // The mail's answer never comes: the completion is dropped uncalled.
    void confirmAccountViewControllerResendConfirmation(AuthorizationConfirmAccountViewController&, const QString&,
                                                        ResendCompletion) override {}

private:
    void logIn(AuthorizationTabItemViewController& screen) const {
        screen.setProcessing(true);
        if (keyring_) screen.setSignInWaitsForKeyring(true);
    }
    bool keyring_;
};

// The screens waiting for what their buttons asked, each pressed as the user presses it: a log-in
// the service accepted that waits for the keyring, and the confirm screen's log-in (at either
// stage) and resent mail.
void addWaitingStates() {
    static FlowWithoutAnswer serviceStage(false);
    static FlowWithoutAnswer keyringStage(true);
    using Login = AuthorizationLoginViewController;
    addWindow("authorization_log_in", "busy_keyring", screenState<Login>({kEmail, "Secret12"}, [](Login& s) {
                  s.setDelegate(&keyringStage);
                  s.loginButton()->click();
              }),
              kSettle);
    using Confirm = AuthorizationConfirmAccountViewController;
    const auto pressed = [](FlowWithoutAnswer* flow, CWButton* (Confirm::*button)() const) {
        return screenState<Confirm>({kEmail, "Sturdy1Password"}, [=](Confirm& s) {
            s.setDelegate(flow);
            (s.*button)()->click();
        });
    };
    addWindow("authorization_confirm", "logging_in", pressed(&serviceStage, &Confirm::loginButton), kSettle);
    addWindow("authorization_confirm", "logging_in_keyring", pressed(&keyringStage, &Confirm::loginButton), kSettle);
    addWindow("authorization_confirm", "resending", pressed(&serviceStage, &Confirm::resendEmailButton), kSettle);
}

// Where a sign-up ends once the account it may have made was looked for: made and waiting for its
// confirmation (the confirm screen says so), or there already (the log-in screen says so under the
// address), as the flow leaves each screen.
void addSignUpOutcomes() {
    using Confirm = AuthorizationConfirmAccountViewController;
    addWindow("authorization_confirm", "account_made_confirm_it",
              screenState<Confirm>({kEmail, "Sturdy1Password"}, [](Confirm& s) { s.setNotice(AuthorizationText::accountMadeConfirmIt()); }),
              kSettle);
    using Login = AuthorizationLoginViewController;
    addWindow("authorization_log_in", "account_exists",
              screenState<Login>({kEmail, {}, AuthorizationText::accountExistsLogIn()}), kSettle);
}

}  // namespace

void addAuthorizationScreens() {
    using Login = AuthorizationLoginViewController;
    addWindow("authorization_log_in", "empty", screenState<Login>({}), kSettle);
    addWindow("authorization_log_in", "filled", screenState<Login>({kEmail, "Secret12"}), kSettle);
    addWindow("authorization_log_in", "error", screenState<Login>({kEmail, "Secret12", "Incorrect username or password."}), kSettle);
    addWindow("authorization_log_in", "email_error", screenState<Login>({"ann.lee@", "Secret12", "Email is not valid."}), kSettle);
    addWindow("authorization_log_in", "busy", screenState<Login>({kEmail, "Secret12", {}, true}), kSettle);
    addWindow("authorization_log_in", "offline", screenState<Login>({}, {}, false), kSettle);
    addWindow("authorization_log_in", "password_changed", screenState<Login>({kEmail}, [](Login& s) { s.passwordWasChanged(); }), kSettle);

    using SignUp = AuthorizationNewAccountLoginViewController;
    addWindow("authorization_sign_up", "empty", screenState<SignUp>({}), kSettle);
    addWindow("authorization_sign_up", "filled", screenState<SignUp>({kEmail}), kSettle);
    addWindow("authorization_sign_up", "error",
        screenState<SignUp>({kEmail, {}, "An account with the given email already exists"}), kSettle);
    addWindow("authorization_sign_up", "busy", screenState<SignUp>({kEmail, {}, {}, true}), kSettle);

    using Password = AuthorizationNewAccountPasswordViewController;
    addWindow("authorization_create_password", "empty", screenState<Password>({kEmail}), kSettle);
    addWindow("authorization_create_password", "typing",
        screenState<Password>({kEmail}, [](Password& s) { s.createPasswordTextField()->setText("abcdefgh"); }), kSettle);
    addWindow("authorization_create_password", "error",
        screenState<Password>({kEmail}, [](Password& s) {
            s.createPasswordTextField()->setText("abcdefgh");
            s.repeatPasswordTextField()->setText("abcdefgi");
            s.passwordEntered();
            s.account()->setError("Password should contain numbers.");
        }),
        kSettle);
    addWindow("authorization_create_password", "busy",
        screenState<Password>({kEmail, {}, {}, true}, [](Password& s) {
            s.createPasswordTextField()->setText("Sturdy1Password");
            s.repeatPasswordTextField()->setText("Sturdy1Password");
        }),
        kSettle);
    // A sign-up whose answer was lost: the check that follows, and what the screen says when the
    // service stays away.
    addWindow("authorization_create_password", "no_answer_checking",
        screenState<Password>({kEmail, {}, {}, true}, [](Password& s) {
            s.createPasswordTextField()->setText("Sturdy1Password");
            s.repeatPasswordTextField()->setText("Sturdy1Password");
            s.account()->setFailure(AuthorizationText::signUpCheckingAfterNoAnswer());
        }),
        kSettle);
    addWindow("authorization_create_password", "no_answer_unknown",
        screenState<Password>({kEmail}, [](Password& s) {
            s.createPasswordTextField()->setText("Sturdy1Password");
            s.repeatPasswordTextField()->setText("Sturdy1Password");
            s.account()->setFailure(AuthorizationText::signUpOutcomeUnknown());
        }),
        kSettle);

    using Confirm = AuthorizationConfirmAccountViewController;
    addWindow("authorization_confirm", "waiting", screenState<Confirm>({kEmail}), kSettle);
    addWindow("authorization_confirm", "long_address",
        screenState<Confirm>({"a.very.long.address.of.somebody.who.likes.long.names@subdomain.example.com"}), kSettle);
    // An address of 66 characters, long words joined by dots and hyphens.
    addWindow("authorization_confirm", "address_66_characters",
              screenState<Confirm>({"Alexandra.Konstantinopoulou-Vandermeer.2026@Example-Domain-Mail.co"}), kSettle);
    addWindow("authorization_confirm", "error", screenState<Confirm>({kEmail, {}, "User is not confirmed."}), kSettle);
    // What a keyboard user sees: focus on the primary button, where the screen puts it.
    addWindow("authorization_confirm", "keyboard_focus", screenState<Confirm>({kEmail}, [](Confirm& s) {
            // The window is never shown on screen, so it is made the active window by hand.
            QApplication::setActiveWindow(s.view()->window());
            s.loginButton()->setFocus(Qt::TabFocusReason);
        }), kSettle);
    addWindow("authorization_confirm", "resent",
        screenState<Confirm>({kEmail}, [](Confirm& s) {
            s.resultResendLabel()->setText(QStringLiteral("\u2713 Email was sent."));
            s.resultResendLabel()->show();
        }),
        kSettle);

    using Forgot = AuthorizationForgotPasswordViewController;
    addWindow("authorization_forgot_password", "empty", screenState<Forgot>({}), kSettle);
    addWindow("authorization_forgot_password", "error",
        screenState<Forgot>({kEmail, {}, "Cannot reset password for the user as there is no registered/verified email."}), kSettle);
    addWindow("authorization_forgot_password", "busy", screenState<Forgot>({kEmail, {}, {}, true}), kSettle);

    using Restore = AuthorizationRestorePasswordViewController;
    addWindow("authorization_restore_password", "empty", screenState<Restore>({kEmail}), kSettle);
    addWindow("authorization_restore_password", "error",
        screenState<Restore>({kEmail, {}, "Invalid verification code provided, please try again."}, [](Restore& s) {
            s.confirmationCodeTextField()->setText("123455");
            s.updatedPasswordTextField()->setText("Renewed2Password");
        }),
        kSettle);
    // The code and the new password typed, and Change Password pressed.
    addWindow("authorization_restore_password", "busy", screenState<Restore>({kEmail}, [](Restore& s) {
            static ResetWithoutAnswer flow;
            s.setDelegate(&flow);
            s.confirmationCodeTextField()->insert(QStringLiteral("482913"));
            s.updatedPasswordTextField()->insert(QStringLiteral("Renewed2Password"));
            s.changePasswordButton()->click();
        }),
        kSettle);
    // Asking for the code got no answer: the code may still arrive.
    addWindow("authorization_restore_password", "code_may_have_been_sent",
        screenState<Restore>({kEmail}, [](Restore& s) { s.account()->setFailure(AuthorizationText::resetCodeMayHaveBeenSent()); }),
        kSettle);
    addWindow("authorization_restore_password", "may_have_changed",
        screenState<Restore>({kEmail}, [](Restore& s) {
            s.confirmationCodeTextField()->setText("123455");
            s.updatedPasswordTextField()->setText("Renewed2Password");
            s.passwordMayHaveChanged();
        }),
        kSettle);

    using Remember = AuthorizationRememberSecretCodeViewController;
    const auto key = [](Remember& s) { s.setup(QStringLiteral("3f9a0c71d2e84b65a1c0ffee12345678"), {}, false); };
    addWindow("authorization_remember_key", "key", screenState<Remember>({}, key, true, false), kSettle);
    addWindow("authorization_remember_key", "warning", screenState<Remember>({}, key, true, true), kSettle);

    using Enter = AuthorizationEnterSecretCodeViewController;
    addWindow("authorization_enter_key", "empty", screenState<Enter>({}), kSettle);
    addWindow("authorization_enter_key", "error",
        screenState<Enter>({{}, {}, "Secret code invalid"}, [](Enter& s) { s.secretCodeTextField()->setText("3f9a0c71-d2e84b65-a1c0ffee-1234567z"); }),
        kSettle);
    const auto typedKey = [](Enter& s) { s.secretCodeTextField()->setText("3f9a0c71-d2e84b65-a1c0ffee-12345678"); };
    addWindow("authorization_enter_key", "does_not_open",
        screenState<Enter>({kEmail}, [=](Enter& s) { typedKey(s); s.keyDidNotOpen({}); }), kSettle);
    addWindow("authorization_enter_key", "locked_by_reset",
        screenState<Enter>({kEmail}, [=](Enter& s) { typedKey(s); s.keyDidNotOpen({true, Settings::DataPasswordRecord::Reset::done}); }), kSettle);
    addWindow("authorization_enter_key", "maybe_reset",
        screenState<Enter>({kEmail}, [=](Enter& s) { typedKey(s); s.keyDidNotOpen({true, Settings::DataPasswordRecord::Reset::possible}); }), kSettle);
    addWindow("authorization_enter_key", "busy",
        screenState<Enter>({{}, {}, {}, true}, [](Enter& s) { s.secretCodeTextField()->setText("3f9a0c71-d2e84b65-a1c0ffee-12345678"); }),
        kSettle);
    addSignUpOutcomes();
    addWaitingStates();
}

}  // namespace gallery

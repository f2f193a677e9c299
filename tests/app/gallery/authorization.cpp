// The authorization screens in the gallery: each screen empty, filled, with an error and busy.
#include <QApplication>
#include <QJsonDocument>
#include <QJsonObject>

#include "app/authorization/authorization_confirm_account_view_controller.h"
#include "app/authorization/authorization_login_view_controllers.h"
#include "app/authorization/authorization_new_account_password_view_controller.h"
#include "app/authorization/authorization_password_recovery_view_controllers.h"
#include "app/authorization/authorization_rules.h"
#include "app/authorization/authorization_secret_code_view_controllers.h"
#include "app/authorization/authorization_tab_view_controller.h"
#include "app/authorization/authorization_texts.h"
#include "app/services/failure_texts.h"
#include "app/services/settings.h"
#include "app/services/user_wrapper.h"
#include "app/shell/cw_app_delegate.h"
#include "app/shell/session_main_window.h"
#include "app/ui/application.h"
#include "app/shell/user_session_controller.h"
#include "app/shell/screen_main_window.h"
#include "app/ui/controls/button.h"
#include "app/ui/controls/text_fields.h"
#include "platform/defaults/user_defaults.h"
#include "platform/http/scripted_transport.h"
#include "tests/app/gallery/gallery.h"
#include "tests/app/gallery/held_transport.h"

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
// confirmation (the confirm screen says so), or there already (the log-in screen's notice says so,
// with no field marked), as the flow leaves each screen.
void addSignUpOutcomes() {
    using Confirm = AuthorizationConfirmAccountViewController;
    addWindow("authorization_confirm", "account_made_confirm_it",
              screenState<Confirm>({kEmail, "Sturdy1Password"}, [](Confirm& s) { s.setNotice(AuthorizationText::accountMadeConfirmIt()); }),
              kSettle);
    using Login = AuthorizationLoginViewController;
    addWindow("authorization_log_in", "account_exists",
              screenState<Login>({kEmail}, [](Login& s) { s.showNotice(AuthorizationText::accountExistsLogIn()); }), kSettle);
}


// ---- the whole flow, as the program makes it, over a user pool of the gallery's own

// The user pool's answer to one operation ("InitiateAuth", "SignUp"...): what the transport
// delivers, or none for an answer that never comes.
using PoolAnswers = std::function<std::optional<platform::HttpResult>(const QByteArray& operation)>;

QByteArray operationOf(const platform::HttpRequest& request) {
    const QByteArray target = request.header("X-Amz-Target").value_or(QByteArray());
    return target.mid(target.lastIndexOf('.') + 1);
}

// The pool's refusal of type, as it answers on the wire.
platform::HttpResult poolRefusal(const char* type, const char* message) {
    platform::HttpResponse response;
    response.statusCode = 400;
    response.headers = {{"Content-Type", "application/x-amz-json-1.1"}};
    response.body = QJsonDocument(QJsonObject{{"__type", type}, {"message", message}}).toJson(QJsonDocument::Compact);
    return platform::HttpResult::fromResponse(response);
}

platform::HttpResult poolUnreached(platform::HttpError::Code code) {
    return platform::HttpResult::fromError(code, QStringLiteral("gallery"));
}

Settings& flowSettings() {
    static platform::UserDefaults store(QStringLiteral("gallery.authorization"));
    static Settings settings(store);
    // Signed up here before: the flow opens on the log-in, as on every start after the first.
    settings.setFirstSignUpPerformed(true);
    return settings;
}

// The authorization flow in the main window with the user's authentication manager over a pool
// that answers as answers says, over a working network; act runs once the window is shown.
std::function<std::unique_ptr<CWMainWindowController>()> flowState(PoolAnswers answers,
                                                                   std::function<void(AuthorizationTabViewController&)> act) {
    return [=]() -> std::unique_ptr<CWMainWindowController> {
        auto scripted = std::make_shared<platform::ScriptedHttpTransport>();
        scripted->setResponder([answers](const platform::HttpRequest& request) {
            return answers(operationOf(request)).value_or(poolUnreached(platform::HttpError::Code::cancelled));
        });
        auto transport = std::make_shared<HeldTransport>(
            scripted, [answers](const platform::HttpRequest& request) { return !answers(operationOf(request)).has_value(); });
        auto user = UserWrapper::create(authenticationOver(transport));
        AuthorizationTabViewController* flow = nullptr;
        auto window = mainWindow(MainWindowStoryboard::userAuthorization, [&] {
            AuthorizationEnvironment environment = galleryEnvironment(true);
            environment.hasNetwork = [] { return true; };
            environment.settings = &flowSettings();
            auto made = std::make_unique<AuthorizationTabViewController>(environment);
            flow = made.get();
            return made;
        });
        flow->setupUser(user);
        keepWith(window->window(), user);
        onceShown(*window, [flow = QPointer(flow), act] {
            if (flow) act(*flow);
        });
        return window;
    };
}

// Nothing asked of the pool is answered.
std::optional<platform::HttpResult> poolSilent(const QByteArray&) { return std::nullopt; }

// The log-in screen after a sign-out the program started, as the session's screens show it: with
// the address and the notice of the sign-out's cause.
WindowFactory afterSignOut(UserWrapper::SignOutCause cause) {
    return [cause]() -> std::unique_ptr<ui::WindowController> {
        auto window = flowState(poolSilent, [](AuthorizationTabViewController&) {})();
        onceShown(*window, [tabs = QPointer(window->mainTabViewController()), cause] {
            if (!tabs) return;
            SessionScreens screens(tabs, nullptr);
            screens.selectLogInTab(false, kEmail, UserSessionController::signOutNotice(cause));
            screens.presentAuthorization(false);
        });
        drawOnceTrue([window = QPointer<QWidget>(window->window()), cause] {
            return showsText(window, UserSessionController::signOutNotice(cause));
        });
        return window;
    };
}

// The address and password typed on the log-in screen and Log In pressed.
void logIn(AuthorizationTabViewController& flow) {
    flow.account().setEmail(kEmail);
    flow.account().setPassword(QStringLiteral("Secret12"));
    if (auto* login = flow.screenAs<AuthorizationLoginViewController>(AuthorizationFlowScreen::logIn)) login->loginButton()->click();
}

// The states the flow reaches only through the service's (or the keyring's) answers: the notices
// of sign-outs the program started; a log-in that could not reach the service; one the service
// took, whose keyring stage found a keyring that does not answer; a sign-up that got no answer
// and, looked for, made no account; Resend Email for an address confirmed already.
void addFlowOutcomes() {
    addWindow("authorization_log_in", "notice_sign_in_ended", afterSignOut(UserWrapper::SignOutCause::signInEnded), kSettle);
    addWindow("authorization_log_in", "notice_deletion_refused", afterSignOut(UserWrapper::SignOutCause::deletionRefused), kSettle);
    addWindow("authorization_log_in", "service_unreachable",
              [] {
                  auto window = flowState([](const QByteArray&) { return poolUnreached(platform::HttpError::Code::connectionRefused); },
                                          logIn)();
                  const QString said = failures::sentence(failures::Failure::serviceUnreachable);
                  drawOnceTrue([window = QPointer<QWidget>(window->window()), said] { return showsText(window, said); });
                  return window;
              },
              kSettle);
    addWindow("authorization_log_in", "keyring_not_answering",
              [] {
                  // The pool's answer is the manager's to take: here the flow hears what the manager
                  // tells its delegate once the pool took the password and the keyring did not answer.
                  auto window = flowState(poolSilent, [](AuthorizationTabViewController& flow) {
                      logIn(flow);
                      const auto manager = flow.manager();
                      const auto delegate = manager ? manager->delegate() : nullptr;
                      if (!delegate) return;
                      delegate->authenticationManagerSignInDidReach(*manager, engine::SignInStage::keychain);
                      delegate->authenticationManagerDidFailToSignIn(
                          *manager, platform::KeychainError{platform::KeychainError::Code::notAnswering, "gallery: no answer in time"});
                  })();
                  const QString said = failures::keyringSentence(
                      authorization::screenError(engine::AuthenticationManagerError(platform::KeychainError{platform::KeychainError::Code::notAnswering, {}}),
                                                 failures::Request::read));
                  drawOnceTrue([window = QPointer<QWidget>(window->window()), said] { return showsText(window, said); });
                  return window;
              },
              kSettle);
    addWindow("authorization_create_password", "no_account_made",
              [] {
                  auto window = flowState(
                      [](const QByteArray& operation) -> std::optional<platform::HttpResult> {
                          if (operation == "SignUp") return poolUnreached(platform::HttpError::Code::timedOut);
                          return poolRefusal("UserNotFoundException", "User does not exist.");
                      },
                      [](AuthorizationTabViewController& flow) {
                          flow.account().setEmail(kEmail);
                          flow.selectCreateMasterPasswordTab(true);
                          using Password = AuthorizationNewAccountPasswordViewController;
                          auto* screen = flow.screenAs<Password>(AuthorizationFlowScreen::createMasterPassword);
                          if (!screen) return;
                          screen->createPasswordTextField()->setText(QStringLiteral("Sturdy1Password"));
                          screen->repeatPasswordTextField()->setText(QStringLiteral("Sturdy1Password"));
                          screen->createPasswordButton()->click();
                      })();
                  drawOnceTrue([window = QPointer<QWidget>(window->window())] {
                      return showsText(window, AuthorizationText::signUpNotMade());
                  });
                  return window;
              },
              kSettle);
    addWindow("authorization_confirm", "confirmed_already",
              [] {
                  auto window = flowState(
                      [](const QByteArray&) -> std::optional<platform::HttpResult> {
                          return poolRefusal("InvalidParameterException", "User is already confirmed.");
                      },
                      [](AuthorizationTabViewController& flow) {
                          flow.account().setEmail(kEmail);
                          flow.account().setPassword(QStringLiteral("Sturdy1Password"));
                          flow.selectEmailConfirmationTab(true);
                          using Confirm = AuthorizationConfirmAccountViewController;
                          if (auto* screen = flow.screenAs<Confirm>(AuthorizationFlowScreen::confirmationInformation)) {
                              screen->resendEmailButton()->click();
                          }
                      })();
                  drawOnceTrue([window = QPointer<QWidget>(window->window())] {
                      return showsText(window, AuthorizationText::emailAlreadyConfirmed());
                  });
                  return window;
              },
              kSettle);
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
    addFlowOutcomes();
}

}  // namespace gallery

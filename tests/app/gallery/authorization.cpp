// The authorization screens in the gallery: each screen empty, filled, with an error and busy.
#include <QApplication>
#include <QTimer>
#include <QVBoxLayout>

#include "app/authorization/authorization_confirm_account_view_controller.h"
#include "app/authorization/authorization_login_view_controllers.h"
#include "app/authorization/authorization_new_account_password_view_controller.h"
#include "app/authorization/authorization_password_recovery_view_controllers.h"
#include "app/authorization/authorization_secret_code_view_controllers.h"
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

// A screen over a form model of its own. The form's values are applied once the screen has
// appeared (appearing clears the form error, as it does in the flow); then adjust runs.
template <typename Screen, typename... Args>
Factory screenState(Form form, std::function<void(Screen&)> adjust = {}, bool reachable = true, Args... args) {
    return [=]() -> std::unique_ptr<QWidget> {
        auto holder = std::make_unique<QWidget>();
        holder->setFixedSize(600, 640);
        auto* layout = new QVBoxLayout(holder.get());  // owned by the holder
        layout->setContentsMargins(0, 0, 0, 0);
        auto* account = new AuthorizationAccount(holder.get());  // owned by the holder
        auto* screen = new Screen(galleryEnvironment(reachable), args..., holder.get());  // a QObject child of the holder
        screen->setAccount(account);
        layout->addWidget(screen->view());
        QTimer::singleShot(50, screen, [=] {
            screen->beginAppearance(true);
            screen->endAppearance();
            account->setEmail(form.email);
            account->setPassword(form.password);
            if (!form.error.isEmpty()) account->setError(form.error);
            if (form.busy) screen->setProcessing(true);
            if (adjust) adjust(*screen);
        });
        return holder;
    };
}

const QString kEmail = QStringLiteral("ann.lee@example.com");

}  // namespace

void addAuthorizationScreens() {
    using Login = AuthorizationLoginViewController;
    add("authorization_log_in", "empty", screenState<Login>({}), kSettle);
    add("authorization_log_in", "filled", screenState<Login>({kEmail, "Secret12"}), kSettle);
    add("authorization_log_in", "error", screenState<Login>({kEmail, "Secret12", "Incorrect username or password."}), kSettle);
    add("authorization_log_in", "email_error", screenState<Login>({"ann.lee@", "Secret12", "Email is not valid."}), kSettle);
    add("authorization_log_in", "busy", screenState<Login>({kEmail, "Secret12", {}, true}), kSettle);
    add("authorization_log_in", "offline", screenState<Login>({}, {}, false), kSettle);

    using SignUp = AuthorizationNewAccountLoginViewController;
    add("authorization_sign_up", "empty", screenState<SignUp>({}), kSettle);
    add("authorization_sign_up", "filled", screenState<SignUp>({kEmail}), kSettle);
    add("authorization_sign_up", "error",
        screenState<SignUp>({kEmail, {}, "An account with the given email already exists"}), kSettle);
    add("authorization_sign_up", "busy", screenState<SignUp>({kEmail, {}, {}, true}), kSettle);

    using Password = AuthorizationNewAccountPasswordViewController;
    add("authorization_create_password", "empty", screenState<Password>({kEmail}), kSettle);
    add("authorization_create_password", "typing",
        screenState<Password>({kEmail}, [](Password& s) { s.createPasswordTextField()->setText("abcdefgh"); }), kSettle);
    add("authorization_create_password", "error",
        screenState<Password>({kEmail}, [](Password& s) {
            s.createPasswordTextField()->setText("abcdefgh");
            s.repeatPasswordTextField()->setText("abcdefgi");
            s.passwordEntered();
            s.account()->setError("Password should contain numbers.");
        }),
        kSettle);
    add("authorization_create_password", "busy",
        screenState<Password>({kEmail, {}, {}, true}, [](Password& s) {
            s.createPasswordTextField()->setText("Sturdy1Password");
            s.repeatPasswordTextField()->setText("Sturdy1Password");
        }),
        kSettle);

    using Confirm = AuthorizationConfirmAccountViewController;
    add("authorization_confirm", "waiting", screenState<Confirm>({kEmail}), kSettle);
    add("authorization_confirm", "long_address",
        screenState<Confirm>({"a.very.long.address.of.somebody.who.likes.long.names@subdomain.example.com"}), kSettle);
    add("authorization_confirm", "error", screenState<Confirm>({kEmail, {}, "User is not confirmed."}), kSettle);
    // What a keyboard user sees: focus on the primary button, where the screen puts it.
    add("authorization_confirm", "keyboard_focus", screenState<Confirm>({kEmail}, [](Confirm& s) {
            // The stage is never shown on screen, so it is made the active window by hand.
            QApplication::setActiveWindow(s.view()->window());
            s.loginButton()->setFocus(Qt::TabFocusReason);
        }), kSettle);
    add("authorization_confirm", "resent",
        screenState<Confirm>({kEmail}, [](Confirm& s) {
            s.resultResendLabel()->setText(QStringLiteral("\u2713 Email was sent."));
            s.resultResendLabel()->show();
        }),
        kSettle);

    using Forgot = AuthorizationForgotPasswordViewController;
    add("authorization_forgot_password", "empty", screenState<Forgot>({}), kSettle);
    add("authorization_forgot_password", "error",
        screenState<Forgot>({kEmail, {}, "Cannot reset password for the user as there is no registered/verified email."}), kSettle);
    add("authorization_forgot_password", "busy", screenState<Forgot>({kEmail, {}, {}, true}), kSettle);

    using Restore = AuthorizationRestorePasswordViewController;
    add("authorization_restore_password", "empty", screenState<Restore>({kEmail}), kSettle);
    add("authorization_restore_password", "error",
        screenState<Restore>({kEmail, {}, "Invalid verification code provided, please try again."}, [](Restore& s) {
            s.confirmationCodeTextField()->setText("123455");
            s.updatedPasswordTextField()->setText("Renewed2Password");
        }),
        kSettle);
    add("authorization_restore_password", "busy", screenState<Restore>({kEmail, {}, {}, true}), kSettle);

    using Remember = AuthorizationRememberSecretCodeViewController;
    const auto key = [](Remember& s) { s.setup(QStringLiteral("3f9a0c71d2e84b65a1c0ffee12345678"), {}, false); };
    add("authorization_remember_key", "key", screenState<Remember>({}, key, true, false), kSettle);
    add("authorization_remember_key", "warning", screenState<Remember>({}, key, true, true), kSettle);

    using Enter = AuthorizationEnterSecretCodeViewController;
    add("authorization_enter_key", "empty", screenState<Enter>({}), kSettle);
    add("authorization_enter_key", "error",
        screenState<Enter>({{}, {}, "Secret code invalid"}, [](Enter& s) { s.secretCodeTextField()->setText("3f9a0c71-d2e84b65-a1c0ffee-1234567z"); }),
        kSettle);
    add("authorization_enter_key", "busy",
        screenState<Enter>({{}, {}, {}, true}, [](Enter& s) { s.secretCodeTextField()->setText("3f9a0c71-d2e84b65-a1c0ffee-12345678"); }),
        kSettle);
}

}  // namespace gallery

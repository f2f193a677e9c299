/*
 * Shows the user's security key to be saved, and asks for it on a computer that does not have it.
 * The remember screen is given the key and a success handler by setup, and holds back an early
 * click on Done by asking its delegate for a repeat. The enter screen turns the typed text into
 * bytes and passes them to its action handler; keyDidNotOpen reports a key that failed. Both hold
 * the key and their handlers until forget drops them, and the enter screen also empties its field
 * whenever it is about to disappear.
 */
#include "app/authorization/authorization_secret_code_view_controllers.h"

#include <QPointer>
#include <QVBoxLayout>

#include "app/authorization/authorization_texts.h"
#include "app/services/master_secret_formatter.h"
#include "app/ui/controls/button.h"
#include "app/ui/controls/fonts.h"
#include "app/ui/controls/text_fields.h"
#include "platform/qt/run_on.h"

namespace app {

namespace {

// The default duration of an animation group.
constexpr int kSecretCodeErrorAnimationMs = 250;

}  // namespace

// One class serves as both the first showing and the warning; the flag changes the name, the texts
// and which button is primary, while the wiring stays the same.
AuthorizationRememberSecretCodeViewController::AuthorizationRememberSecretCodeViewController(AuthorizationEnvironment environment,
                                                                                           bool warning, QObject* parent)
    : AuthorizationTabItemViewController(std::move(environment), parent) {
    setObjectName(warning ? QStringLiteral("RememberSecretCodeWarning") : QStringLiteral("RememberSecretCode"));
    if (warning) {
        addTitle(tr("Are you sure?"));
        addBody(tr("Without your security key you cannot open your account on another computer, and nobody can "
                   "recover it for you. Save it to a file or write it down before you continue."));
    } else {
        addTitle(tr("Your security key"));
        addBody(tr("You need this key, with your password, to open your account on a new computer. Save it to a "
                   "file or write it down and keep it in a safe place."));
    }
    secretCodeTextField_ = makeField<CWTextField>(QString());
    secretCodeTextField_->markAsSecret();
    // The field displays the key and takes no input; the key itself is kept in secretCode_, which
    // save hands on.
    secretCodeTextField_->setReadOnly(true);
    secretCodeTextField_->setAccessibleName(tr("Security key"));
    secretCodeTextField_->setFont(mediumCorvaneFontOfSize(15));
    secretCodeTextField_->setAlignment(Qt::AlignCenter);
    column()->addWidget(secretCodeTextField_);
    // The warning's default leads back to saving the key: Return there must not skip it.
    saveButton_ = makeButton(tr("Save to File\u2026"), warning ? ButtonLook::primary : ButtonLook::secondary);
    column()->addWidget(saveButton_);
    doneButton_ = makeButton(warning ? tr("Continue Anyway") : tr("I Saved My Key"), warning ? ButtonLook::secondary : ButtonLook::primary);
    column()->addWidget(doneButton_);
    connect(doneButton_, &CWButton::clicked, this, &AuthorizationRememberSecretCodeViewController::done);
    connect(saveButton_, &CWButton::clicked, this, &AuthorizationRememberSecretCodeViewController::save);
    setPrimaryButton(warning ? saveButton_ : doneButton_);
}

// Deletes a wait that is still running, so it does not outlast the screen.
AuthorizationRememberSecretCodeViewController::~AuthorizationRememberSecretCodeViewController() { setTimer(nullptr); }

// Owns the one running wait: a new timer replaces and deletes the old one, and null just cancels.
// Passing the current timer again keeps it alive.
void AuthorizationRememberSecretCodeViewController::setTimer(QTimer* timer) {
    if (timer_ && timer_ != timer) delete timer_;
    timer_ = timer;
}

void AuthorizationRememberSecretCodeViewController::showCode() {
    secretCodeTextField_->setText(MasterSecretFormatter::displayText(secretCode_));
}

// secretCode_ is set before showCode is scheduled, because showCode reads it. Without a timer
// fired_ starts true, so the first click on Done goes straight to the success handler.
void AuthorizationRememberSecretCodeViewController::setup(const QString& secretCode, std::function<void()> successHandler,
                                                          bool shouldStartTimer) {
    secretCode_ = secretCode;
    platform::runOn(this, [this] { showCode(); });
    successHandler_ = std::move(successHandler);
    fired_ = !shouldStartTimer;
}

// Dropping the handler also releases whatever it captured. The field is emptied as well, since it
// holds its own copy of the key.
void AuthorizationRememberSecretCodeViewController::forget() {
    secretCode_.clear();
    successHandler_ = nullptr;
    secretCodeTextField_->setText(QString());
}

void AuthorizationRememberSecretCodeViewController::viewWillAppear() {
    AuthorizationTabItemViewController::viewWillAppear();
    showCode();
}

// Starts the wait when the screen is actually visible, so time spent before that does not count.
// Appearing again before the wait has ended starts it afresh; once fired_ is true no new one is
// needed.
void AuthorizationRememberSecretCodeViewController::viewDidAppear() {
    if (fired_ || !environment().startTimer) return;
    // The callback goes through a QPointer because it may be called after the screen is gone.
    QPointer<AuthorizationRememberSecretCodeViewController> self(this);
    setTimer(environment().startTimer(this, std::chrono::milliseconds(int(kWaitSeconds * 1000)), [self] {
        if (self) self->fired_ = true;
    }));
}

// A click before the wait is over is taken as too quick: the delegate is asked for a repeat and
// the success handler is not called. The timer is cancelled first, so that fired_ does not turn
// true behind the repeat.
void AuthorizationRememberSecretCodeViewController::done() {
    if (!fired_) {
        setTimer(nullptr);
        if (delegate_) delegate_->authorizationRememberSecretCodeViewControllerWantsRepeat(*this);
        return;
    }
    if (successHandler_) successHandler_();
}

// Does not call the success handler itself but gives it to the delegate with the key, so that
// going on can follow the saving. The wait is cancelled afterwards.
void AuthorizationRememberSecretCodeViewController::save() {
    if (delegate_) delegate_->authorizationRememberSecretCodeViewControllerWantsSaveCode(*this, secretCode_, successHandler_);
    setTimer(nullptr);
}

// Typing passes through the formatter set as the field's validator, and secretCode() uses the same
// class to read the text back. The support link is hidden at first and belongs to one failure,
// chosen in accountErrorDidChange.
AuthorizationEnterSecretCodeViewController::AuthorizationEnterSecretCodeViewController(AuthorizationEnvironment environment,
                                                                                     QObject* parent)
    : AuthorizationTabItemViewController(std::move(environment), parent) {
    setObjectName(QStringLiteral("EnterSecretCode"));
    addTitle(tr("Enter your security key"));
    addBody(tr("This computer does not know your security key yet. Enter the key you saved when you created "
               "your account."));
    secretCodeTextField_ = makeField<CWTextField>(QStringLiteral("xxxxxxxx-xxxxxxxx-xxxxxxxx-xxxxxxxx"));
    secretCodeTextField_->markAsSecret();
    secretCodeTextField_->setValidator(new MasterSecretFormatter(secretCodeTextField_));  // owned by the field
    secretCodeTextField_->setFont(mediumCorvaneFontOfSize(15));
    column()->addWidget(secretCodeTextField_);
    errorLine_ = addErrorLine();
    contactSupportButton_ = makeButton(tr("Contact Support"), ButtonLook::link);
    contactSupportButton_->hide();
    column()->addWidget(contactSupportButton_, 0, Qt::AlignHCenter);
    loginButton_ = makeButton(tr("Log In"), ButtonLook::primary);
    column()->addWidget(loginButton_);
    backButton_ = makeButton(tr("Back"), ButtonLook::link);
    column()->addWidget(backButton_, 0, Qt::AlignHCenter);
    clearErrorWhenEdited(secretCodeTextField_);
    connect(loginButton_, &CWButton::clicked, this, &AuthorizationEnterSecretCodeViewController::done);
    connect(backButton_, &CWButton::clicked, this, &AuthorizationEnterSecretCodeViewController::back);
    connect(contactSupportButton_, &CWButton::clicked, this, [this] {
        // contactSupport is optional in the environment; without it the click does nothing.
        if (this->environment().contactSupport) this->environment().contactSupport();
    });
    setPrimaryButton(loginButton_);
    setBackButton(backButton_);
}

void AuthorizationEnterSecretCodeViewController::setup(ActionHandler actionHandler, std::function<void()> backHandler) {
    actionHandler_ = std::move(actionHandler);
    backHandler_ = std::move(backHandler);
}

// setText, unlike clear(), also empties the undo history.
void AuthorizationEnterSecretCodeViewController::clean() { secretCodeTextField_->setText(QString()); }

// The handlers are released along with the key, so a click after this reaches neither of them.
void AuthorizationEnterSecretCodeViewController::forget() {
    clean();
    actionHandler_ = nullptr;
    backHandler_ = nullptr;
}

QString AuthorizationEnterSecretCodeViewController::secretCode() const {
    return MasterSecretFormatter().objectValue(secretCodeTextField_->text());
}

// Empty input and text that is not valid hex each get their own message and stop here, before
// processing begins. Past those checks the handler receives raw bytes, not the formatted text.
void AuthorizationEnterSecretCodeViewController::done() {
    const QString code = secretCode();
    if (code.isEmpty()) {
        if (account()) account()->setError(AuthorizationText::secretCodeEmpty());
        return;
    }
    const auto bytes = shared::bytesFromHex(code.toStdString());
    if (!bytes) {
        if (account()) account()->setError(AuthorizationText::secretCodeInvalid());
        return;
    }
    // Processing starts and the old error is cleared before the handler runs. A handler that
    // answers at once can then end the processing or set a new error without being overwritten.
    setProcessing(true);
    if (account()) account()->setError(QString());
    if (actionHandler_) actionHandler_(*bytes);
}

void AuthorizationEnterSecretCodeViewController::back() {
    if (backHandler_) backHandler_();
}

// The key typed here goes with the screen (back to the log-in, or on): the next sign-in may be
// another account's.
void AuthorizationEnterSecretCodeViewController::viewWillDisappear() { clean(); }

// Tells a mistyped key from data locked by a password reset. With Reset::none the text is an
// ordinary error and the field is marked; otherwise it is a failure, worded by whether the data
// was opened here and whether the reset is done.
void AuthorizationEnterSecretCodeViewController::keyDidNotOpen(const Settings::DataPasswordRecord& record) {
    if (!account()) return;
    using Reset = Settings::DataPasswordRecord::Reset;
    if (record.reset != Reset::none) {
        // Stored before setFailure, because accountErrorDidChange compares the account's error
        // with it to decide on the support link.
        lockedAfterReset_ = AuthorizationText::lockedAfterReset(record.openedHere, record.reset == Reset::done);
        account()->setFailure(lockedAfterReset_);
    } else {
        account()->setError(AuthorizationText::secretCodeDoesNotOpen());
    }
}

// The service answered before this screen showed: what the key waits for is on this computer.
QString AuthorizationEnterSecretCodeViewController::whyBackWaits() const {
    return tr("Quillon is checking your security key, then keeps your sign-in in your keyring. Back is available again "
              "once both are done.");
}

// Back is closed along with the log-in button and the field while the key is being checked;
// whyBackWaits holds the explanation for the user.
void AuthorizationEnterSecretCodeViewController::processingDidChange() {
    loginButton_->setBusy(processing());
    secretCodeTextField_->setReadOnly(processing());
    loginButton_->setEnabled(!processing());
    backButton_->setEnabled(!processing());
}

void AuthorizationEnterSecretCodeViewController::accountErrorDidChange(AuthorizationAccount& account) {
    secretCodeTextField_->setAccentuated(!account.error().isEmpty() && !account.isFailure());
    // The test for an empty lockedAfterReset_ keeps the link hidden before such a failure has
    // occurred, when two empty texts would otherwise compare equal.
    errorLine_->setOpen(!account.error().isEmpty(), kSecretCodeErrorAnimationMs);
    // Support is offered with the one failure the user cannot mend by typing.
    contactSupportButton_->setVisible(account.isFailure() && !lockedAfterReset_.isEmpty() && account.error() == lockedAfterReset_);
}

// Just the error line follows the account; the typed key stays in its field and is read from there
// by secretCode().
void AuthorizationEnterSecretCodeViewController::accountDidChange() { bindError(errorLine_); }

}  // namespace app

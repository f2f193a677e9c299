#include "app/authorization/authorization_confirm_account_view_controller.h"

#include <QGuiApplication>
#include <QPointer>
#include <QVBoxLayout>

#include "app/authorization/authorization_rules.h"
#include "app/authorization/authorization_texts.h"
#include "app/services/statistics/events.h"
#include "app/ui/controls/button.h"
#include "app/ui/controls/fonts.h"
#include "app/ui/controls/palette.h"
#include "platform/qt/run_on.h"

namespace app {

namespace {

void setTextColor(QLabel* label, const std::optional<DynamicColor>& color) {
    if (!color) return;
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, color->resolved(label));
    label->setPalette(p);
}

}  // namespace

std::optional<QString> CWCheckInboxMessageTransformer::transformedValue(const QVariant& value) {
    if (value.typeId() != QMetaType::QString) return std::nullopt;
    // The address is where the user looks for a typo, so it is shown whole. An address has no
    // spaces to wrap at: a zero-width space after each character lets a long one wrap anywhere.
    QString address;
    for (const QChar c : value.toString()) {
        address += c;
        if (!c.isHighSurrogate()) address += QChar(0x200B);
    }
    return QStringLiteral("1. Check your <span style=\"font-family:'%1'; font-weight:600\">%2</span> inbox.")
        .arg(mediumCorvaneFontOfSize(14).family(), address.toHtmlEscaped());
}

AuthorizationConfirmAccountViewController::AuthorizationConfirmAccountViewController(AuthorizationEnvironment environment,
                                                                                     QObject* parent)
    : AuthorizationTabItemViewController(std::move(environment), parent) {
    setObjectName(QStringLiteral("ConfirmationInformation"));
    addTitle(tr("Confirm your email"));
    checkInboxLabel_ = addBody(QString());
    checkInboxLabel_->setTextFormat(Qt::RichText);
    setTextColor(checkInboxLabel_, Color::Text::primary());
    auto* second = addBody(tr("2. Open the mail from Quillon and confirm your address."));
    setTextColor(second, Color::Text::primary());
    auto* third = addBody(tr("3. Come back here and log in."));
    setTextColor(third, Color::Text::primary());
    noticeLabel_ = addBody(QString());
    setTextColor(noticeLabel_, Color::Text::primary());
    noticeLabel_->hide();
    errorLabel_ = new QLabel(rootView());  // owned by the root view
    errorLabel_->setWordWrap(true);
    errorLabel_->setFont(corvaneFontOfSize(12));
    setTextColor(errorLabel_, Color::Text::alert());
    errorLabel_->hide();
    column()->addWidget(errorLabel_);
    loginButton_ = makeButton(tr("I Confirmed, Log In"), ButtonLook::primary);
    column()->addWidget(loginButton_);
    resendEmail_ = makeButton(tr("Resend Email"), ButtonLook::secondary);
    column()->addWidget(resendEmail_);
    resultResendLabel_ = new QLabel(rootView());  // owned by the root view
    resultResendLabel_->setFont(corvaneFontOfSize(12));
    resultResendLabel_->setAlignment(Qt::AlignHCenter);
    // A failure's sentence is longer than the column: it wraps inside it.
    resultResendLabel_->setWordWrap(true);
    column()->addWidget(resultResendLabel_);
    // A log-in under way may move on from this screen, and a mail asked for is sent whether or
    // not the user stays: neither leaves the screen open beside it.
    waiting_ = addWaitingNotice();
    changeAddressButton_ = makeButton(tr("Change email address"), ButtonLook::link);
    column()->addWidget(changeAddressButton_, 0, Qt::AlignHCenter);

    connect(loginButton_, &CWButton::clicked, this, [this] { done(false); });
    connect(resendEmail_, &CWButton::clicked, this, &AuthorizationConfirmAccountViewController::resendEmail);
    connect(changeAddressButton_, &CWButton::clicked, this, &AuthorizationConfirmAccountViewController::changeEmail);
    setPrimaryButton(loginButton_);
}

// The result's timer is a child: it goes with the controller.
AuthorizationConfirmAccountViewController::~AuthorizationConfirmAccountViewController() = default;

void AuthorizationConfirmAccountViewController::setErrorMessage(const QString& message) {
    errorMessage_ = message;
    errorLabel_->setVisible(!message.isEmpty());
    errorLabel_->setText(message);
}

void AuthorizationConfirmAccountViewController::setNotice(const QString& notice) {
    noticeLabel_->setText(notice);
    noticeLabel_->setVisible(!notice.isEmpty());
}

void AuthorizationConfirmAccountViewController::clearResendResult() {
    delete hideResult_;
    resultResendLabel_->hide();
    resultResendLabel_->setText(QString());
}

void AuthorizationConfirmAccountViewController::done(bool automatic) {
    // The application coming to the front while a request waits starts no second one.
    if (processing()) return;
    clearResendResult();
    sendEvent(automatic ? Events::AccountConfirm::automaticallyConfirmed() : Events::AccountConfirm::alreadyConfirmedButtonClick());
    if (!delegate_) return;
    // Accounts are registered under the lower-cased address (sign-up lower-cases it).
    const QString email = account() ? account()->email().toLower() : QString();
    const QString password = account() ? account()->password() : QString();
    delegate_->confirmAccountViewControllerLogInClicked(*this, email, password);
}

void AuthorizationConfirmAccountViewController::changeEmail() {
    clearResendResult();
    if (delegate_) delegate_->confirmAccountViewControllerChangeEmailClicked(*this);
}

void AuthorizationConfirmAccountViewController::resendEmail() {
    // The last result goes; while the mail is resent the waiting line takes its place.
    clearResendResult();
    if (!delegate_) return;
    const QString email = account() ? account()->email().toLower() : QString();
    resending_ = true;
    setProcessing(true);
    // The answer may come on any thread; it is shown on this screen's, while the screen exists.
    delegate_->confirmAccountViewControllerResendConfirmation(
        *this, email, platform::callbackOn(this, [this](std::optional<engine::AuthenticationManagerError> error) {
            resending_ = false;
            setProcessing(false);
            if (error && authorization::isAlreadyConfirmed(*error)) {
                // Confirmed meanwhile (from the mail on another device): the log-in is the way on.
                setTextColor(resultResendLabel_, Color::Text::primary());
                resultResendLabel_->setText(AuthorizationText::emailAlreadyConfirmed());
                resultResendLabel_->show();
                loginButton_->setFocus();
                return;
            }
            showResendResult(authorization::screenError(error, failures::Request::change));
        }));
}

void AuthorizationConfirmAccountViewController::showResendResult(const std::optional<authorization::ScreenError>& error) {
    delete hideResult_;
    if (error) {
        // A refusal of the address (an unknown or already confirmed one) is answered by the
        // log-in; every other failure is said in its plain words and stays until the next action.
        if (authorization::isAboutInput(*error)) {
            resultResendLabel_->hide();
            return;
        }
        setTextColor(resultResendLabel_, Color::Text::alert());
        resultResendLabel_->setText(messageFromError(&*error));
        resultResendLabel_->show();
        return;
    }
    setTextColor(resultResendLabel_, Color::Text::primary());
    resultResendLabel_->setText(AuthorizationText::emailSent());
    resultResendLabel_->show();
    if (!environment().startTimer) return;
    QPointer<AuthorizationConfirmAccountViewController> self(this);
    hideResult_ = environment().startTimer(this, std::chrono::milliseconds(int(kResendResultSeconds * 1000)), [self] {
        if (!self) return;
        self->resultResendLabel_->hide();
        self->resultResendLabel_->setText(QString());
    });
}

void AuthorizationConfirmAccountViewController::viewDidLoad() {
    AuthorizationTabItemViewController::viewDidLoad();
    resultResendLabel_->hide();
}

void AuthorizationConfirmAccountViewController::viewDidAppear() {
    sendEvent(Events::AccountConfirm::screenShow());
    disconnect(activation_);
    activation_ = connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive) done(true);
    });
}

void AuthorizationConfirmAccountViewController::viewWillDisappear() { disconnect(activation_); }

void AuthorizationConfirmAccountViewController::viewDidDisappear() {
    AuthorizationTabItemViewController::viewDidDisappear();
    // What the screen said belongs to this visit.
    setNotice(QString());
    clearResendResult();
}

void AuthorizationConfirmAccountViewController::processingDidChange() {
    loginButton_->setBusy(processing() && !resending_);
    resendEmail_->setBusy(processing() && resending_);
    if (processing()) showWaitingFor(resending_ ? Wait::resend : Wait::logInService);
    waiting_->setVisible(processing());
}

void AuthorizationConfirmAccountViewController::setSignInWaitsForKeyring(bool keyring) {
    if (processing() && !resending_) showWaitingFor(keyring ? Wait::logInKeyring : Wait::logInService);
}

void AuthorizationConfirmAccountViewController::showWaitingFor(Wait wait) {
    if (wait == Wait::resend) {
        waiting_->setText(tr("Waiting for the service to send the mail again. Log in and \u201CChange email address\u201D are "
                             "available again once it answers."));
        return;
    }
    waiting_->setText(AuthorizationText::waitingForSignIn(wait == Wait::logInKeyring) + QLatin1Char(' ') +
                      tr("Resend Email and \u201CChange email address\u201D are available again once it answers."));
}

void AuthorizationConfirmAccountViewController::actionsEnabledDidChange() {
    loginButton_->setEnabled(isActionsEnabled());
    changeAddressButton_->setEnabled(isActionsEnabled());
    resendEmail_->setEnabled(isActionsEnabled());
    // Disabled while busy, the buttons lost the keyboard; when they come back (a log-in that
    // failed, the network back) it returns to log-in, to try again.
    QWidget* focus = rootView()->window()->focusWidget();
    if (isActionsEnabled() && rootView()->isVisible() && (!focus || !focus->isEnabled() || !focus->isVisible())) {
        loginButton_->setFocus(Qt::OtherFocusReason);
    }
}

void AuthorizationConfirmAccountViewController::accountErrorDidChange(AuthorizationAccount& account) {
    setErrorMessage(account.error());
    if (account.isUserNotConfirmedError()) sendEvent(Events::AccountConfirm::userIsNotConfirmedError());
}

void AuthorizationConfirmAccountViewController::accountDidChange() {
    if (!account()) return;
    const auto update = [this](const QString& email) {
        checkInboxLabel_->setText(CWCheckInboxMessageTransformer::transformedValue(email).value_or(QString()));
    };
    update(account()->email());
    keepUntilAccountChanges(connect(account(), &AuthorizationAccount::emailChanged, checkInboxLabel_, update));
}

}  // namespace app

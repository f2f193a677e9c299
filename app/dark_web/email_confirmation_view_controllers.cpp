/*
 * Builds the sheets that walk a user through proving an e-mail address is theirs: asking for a
 * code, entering it, and the closing success or failure message. No sheet contacts a service; a
 * press is reported to the statistics sink, marks the sheet busy where work follows, and goes out
 * as a signal whose listener does the work and reports back through the setters. Those setters
 * store their value first and touch widgets only once the view exists, so they may be called
 * before loadView, which then applies the stored state. The code entry sheet also runs a
 * one-second timer that switches between a countdown and the Resend button.
 */
#include "app/dark_web/email_confirmation_view_controllers.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

#include "app/services/statistics/events.h"
#include "app/services/statistics/statistic.h"
#include "app/ui/controls/button.h"
#include "app/ui/controls/button_cells.h"
#include "app/ui/controls/fonts.h"
#include "app/ui/controls/pane_layout.h"
#include "app/ui/controls/text_fields.h"

namespace app::dark_web {

namespace {

// Heights of wrapped labels are computed for this width less 56, that is 344 pixels, so a change
// here or to the column's margins has to keep those calculations in step.
constexpr int kSheetWidth = 400;

// The size is fixed whatever the title, so a longer translation gets no extra room.
CWButton* sheetButton(const QString& title, bool primary, QWidget* parent) {
    CWButton* button = makeBevelButton(title, primary ? bevel::filledBlue : bevel::borderedGray, parent);
    button->setFixedSize(120, 34);
    return button;
}

// The returned column already holds the title; callers append their rows below it.
QVBoxLayout* sheetLayout(QWidget* view, const QString& title) {
    view->setAutoFillBackground(true);
    view->setFixedWidth(kSheetWidth);
    QVBoxLayout* layout = ui::makeSheetColumn(view);
    auto* label = new QLabel(title, view);  // owned by the view
    label->setFont(boldCorvaneFontOfSize(17));
    label->setWordWrap(true);
    layout->addWidget(label);
    return layout;
}

// A text of a sheet. When it names an address, the address may break at any of its characters
// (zero-width spaces between them), so that a long one wraps inside the sheet instead of running
// past its edge; assistive technology reads the plain text.
void setSheetText(QLabel* label, const QString& text, const QString& address) {
    QString shown = text;
    if (!address.isEmpty()) {
        QString breakable;
        for (const QChar c : address) {
            // A separator goes before each character but the first, so "a@b" grows from three to
            // five characters. None goes before a low surrogate, as that would split a character
            // stored as two QChars.
            if (!breakable.isEmpty() && !c.isLowSurrogate()) breakable += QChar(0x200B);  // zero-width space
            breakable += c;
        }
        // Replaces each occurrence of the address; a text that does not contain it stays as it
        // was.
        shown.replace(address, breakable);
    }
    label->setText(shown);
    label->setAccessibleName(text);
    // Measured after setText, because the height depends on the text with its break points.
    // Without this minimum the layout could squeeze a text of several lines.
    label->setMinimumHeight(label->heightForWidth(kSheetWidth - 56));
}

QLabel* sheetText(const QString& text, QWidget* view, const QString& address = {}) {
    auto* label = new QLabel(view);  // owned by the view
    // Font and word wrap come before setSheetText, which measures the label's height with both.
    label->setFont(corvaneFontOfSize(13));
    label->setWordWrap(true);
    setSheetText(label, text, address);
    return label;
}

// The root view of a sheet that says something and has one button, OK (owned by the caller);
// with primary, OK is secondary and primary stands right of it as the primary button.
std::pair<QWidget*, CWButton*> messageSheet(const QString& objectName, const QString& title, const QString& text,
                                            CWButton** primary = nullptr, const QString& primaryTitle = {}) {
    auto* view = new QWidget;
    view->setObjectName(objectName);
    auto* layout = sheetLayout(view, title);
    layout->addWidget(sheetText(text, view));
    auto* buttons = new QHBoxLayout;  // owned by the layout
    buttons->addStretch(1);
    // primary is tested as a pointer: OK is the blue button only when the caller asked for no
    // second one.
    CWButton* ok = sheetButton(QObject::tr("OK"), !primary, view);
    buttons->addWidget(ok);
    if (primary) {
        *primary = sheetButton(primaryTitle, true, view);
        buttons->addWidget(*primary);
    }
    layout->addLayout(buttons);
    return {view, ok};
}

// An empty sink means the event goes to the process-wide statistics instead.
void sendTo(const ConfirmationEventSink& sink, const StatisticEvent& event) {
    if (sink) sink(event);
    else Statistic::shared().sendEvent(event);
}

}  // namespace

// ---- Code request ----

EmailConfirmationCodeRequestViewController::EmailConfirmationCodeRequestViewController(std::optional<QString> email,
                                                                                       ConfirmationEventSink events, QObject* parent)
    : ui::ViewController(parent), email_(std::move(email)), events_(std::move(events)) {}

// This is the plain wording; the break points for a long address are added only when the label is
// filled.
QString EmailConfirmationCodeRequestViewController::confirmationText() const {
    return QStringLiteral("We need to make sure ") + (email_ ? *email_ : QStringLiteral("the email")) + QStringLiteral(" is yours");
}

QWidget* EmailConfirmationCodeRequestViewController::loadView() {
    auto* view = new QWidget;  // owned by this controller
    view->setObjectName(QStringLiteral("EmailConfirmationCodeRequestViewController"));
    auto* layout = sheetLayout(view, tr("Confirm your e-mail"));
    // Without an address an empty string is passed, which setSheetText takes as nothing to break
    // up.
    layout->addWidget(sheetText(confirmationText(), view, email_.value_or(QString())));
    layout->addWidget(sheetText(tr("We will send a code to this address. Enter it in the next step to see the leaked data."), view));
    auto* buttons = new QHBoxLayout;  // owned by the layout
    buttons->addStretch(1);
    auto* cancel = sheetButton(tr("Cancel"), false, view);
    sendButton_ = sheetButton(tr("Send Code"), true, view);
    connect(cancel, &QAbstractButton::clicked, this, [this] { cancelClicked(); });
    connect(sendButton_, &QAbstractButton::clicked, this, [this] { sendCodeClicked(); });
    buttons->addWidget(cancel);
    buttons->addWidget(sendButton_);
    layout->addLayout(buttons);
    setPrimaryButton(sendButton_);
    setBackButton(cancel);
    // Shows a busy state that was set before the view was loaded.
    sendButton_->setBusy(sending_);
    return view;
}

void EmailConfirmationCodeRequestViewController::viewDidAppear() { sendTo(events_, Events::DarkWebScanner::detailsPageCheckPopupShow()); }

void EmailConfirmationCodeRequestViewController::sendCodeClicked() {
    // One mail per press that is answered: a press while the code is under way sends nothing.
    if (sending_) return;
    sendTo(events_, Events::DarkWebScanner::checkPopupSendCodeButtonClick());
    // Set before the signal, so a listener that answers at once with setSending(false) is not
    // overwritten afterwards.
    setSending(true);
    emit started(this);
}

// sendCodeClicked only turns the flag on; until the listener passes false here, further presses
// are ignored.
void EmailConfirmationCodeRequestViewController::setSending(bool sending) {
    sending_ = sending;
    if (sendButton_) sendButton_->setBusy(sending);
}

void EmailConfirmationCodeRequestViewController::cancelClicked() {
    sendTo(events_, Events::DarkWebScanner::checkPopupCancelButtonClick());
    emit cancelled(this);
}

// ---- Code entry ----

EmailConfirmationSendCodeViewController::EmailConfirmationSendCodeViewController(QString email, ConfirmationEventSink events,
                                                                                 std::function<QDateTime()> now, QObject* parent)
    : ui::ViewController(parent), email_(std::move(email)), events_(std::move(events)), now_(std::move(now)) {
    // The clock can be replaced to control the countdown. UTC is enough as default, since
    // QDateTime compares instants and an expiry in another time zone still gives the right
    // difference.
    if (!now_) now_ = [] { return QDateTime::currentDateTimeUtc(); };
}

EmailConfirmationSendCodeViewController::~EmailConfirmationSendCodeViewController() = default;

// Hours appear only when there are any: 3725 seconds give "01:02:05", 65 give "01:05". The expiry
// must not have passed; loadView and tick check that before they call. Part seconds are dropped,
// so the last half second reads "00:00".
QString EmailConfirmationSendCodeViewController::countdownText(const QDateTime& now, const std::optional<QDateTime>& expiry) {
    if (!expiry) return {};
    const qint64 seconds = now.secsTo(*expiry);
    const qint64 hours = seconds / 3600;
    const qint64 minutes = (seconds % 3600) / 60;
    const qint64 rest = seconds % 60;
    QString text = QStringLiteral("Code expires in ");
    if (hours > 0) text += QStringLiteral("%1:").arg(hours, 2, 10, QLatin1Char('0'));
    return text + QStringLiteral("%1:%2").arg(minutes, 2, 10, QLatin1Char('0')).arg(rest, 2, 10, QLatin1Char('0'));
}

QString EmailConfirmationSendCodeViewController::explanationText() const {
    // When it is not known whether the mail went out, the text must not claim that it did, so it
    // is worded as a condition and points to asking for a new code.
    if (deliveryUnknown_) {
        return (email_.isEmpty() ? tr("If the code reached your address, enter it here.")
                                 : tr("If the code reached %1, enter it here.").arg(email_)) +
               QLatin1Char(' ') + tr("If it did not, ask for a new one.");
    }
    return email_.isEmpty() ? QStringLiteral("The verification code was sent to requested account email")
                            : QStringLiteral("We sent the code to ") + email_;
}

void EmailConfirmationSendCodeViewController::setDeliveryUnknown(bool unknown) {
    deliveryUnknown_ = unknown;
    // The address is passed again because setSheetText rebuilds the whole label, break points
    // included.
    if (explanation_) setSheetText(explanation_, explanationText(), email_);
}

void EmailConfirmationSendCodeViewController::setChecking(bool checking) {
    checking_ = checking;
    // loadView creates codeField_ before continueButton_, so this one test covers both. Keep that
    // order if the view is rearranged.
    if (!continueButton_) return;
    continueButton_->setBusy(checking);
    // The code stays as readable as it was; it only cannot change under the check.
    codeField_->setReadOnly(checking);
}

void EmailConfirmationSendCodeViewController::setResending(bool resending) {
    resending_ = resending;
    if (resendButton_) resendButton_->setBusy(resending);
}

QWidget* EmailConfirmationSendCodeViewController::loadView() {
    auto* view = new QWidget;  // owned by this controller
    view->setObjectName(QStringLiteral("EmailConfirmationSendCodeViewController"));
    auto* layout = sheetLayout(view, tr("Enter the code"));
    explanation_ = sheetText(explanationText(), view, email_);
    layout->addWidget(explanation_);
    codeField_ = new CWTextField(view);  // owned by the view
    // The fields' box and border, which turns to the focus ring while the field has the keyboard.
    codeField_->setUpCorvaneDefaultStyle();
    codeField_->setPlaceholderText(tr("Code"));
    codeField_->setAccessibleName(tr("Confirmation code"));
    codeField_->setFixedHeight(34);
    // The code proves the address is the user's: it leaves the field only as a secret.
    codeField_->markAsSecret();
    // The handler uses continueButton_, which is created further down, so the field's text must
    // not be set before then. A code of blanks only leaves the button disabled.
    connect(codeField_, &QLineEdit::textChanged, this, [this] { continueButton_->setEnabled(!trimmedCode().isEmpty()); });
    // A refused code's message goes as soon as the user edits the code.
    connect(codeField_, &QLineEdit::textEdited, this, [this] {
        if (error_) setVerificationError(std::nullopt);
    });
    layout->addWidget(codeField_);
    errorLabel_ = new QLabel(view);  // owned by the view
    errorLabel_->setObjectName(QStringLiteral("verificationError"));
    errorLabel_->setFont(corvaneFontOfSize(12));
    errorLabel_->setStyleSheet(QStringLiteral("color: #d03030;"));
    // A failure's sentence is longer than the sheet is wide.
    errorLabel_->setWordWrap(true);
    // No message takes no space; setVerificationError gives the label its height when there is
    // one.
    errorLabel_->setFixedHeight(0);
    layout->addWidget(errorLabel_);
    auto* timeRow = new QHBoxLayout;  // owned by the layout
    countdown_ = new QLabel(view);  // owned by the view
    countdown_->setFont(corvaneFontOfSize(12));
    resendButton_ = sheetButton(tr("Resend Code"), false, view);
    connect(resendButton_, &QAbstractButton::clicked, this, [this] { resendCodeClicked(); });
    timeRow->addWidget(countdown_);
    timeRow->addWidget(resendButton_);
    timeRow->addStretch(1);
    layout->addLayout(timeRow);
    auto* buttons = new QHBoxLayout;  // owned by the layout
    buttons->addStretch(1);
    auto* cancel = sheetButton(tr("Cancel"), false, view);
    continueButton_ = sheetButton(tr("Continue"), true, view);
    // The field starts empty and textChanged has not fired yet, so the disabled state is set by
    // hand.
    continueButton_->setEnabled(false);
    connect(cancel, &QAbstractButton::clicked, this, [this] { cancelClicked(); });
    connect(continueButton_, &QAbstractButton::clicked, this, [this] { continueClicked(); });
    // Return comes from the field and not through the button, so the button's own conditions,
    // enabled and not busy, are repeated here.
    connect(codeField_, &QLineEdit::returnPressed, this, [this] {
        if (continueButton_->isEnabled() && !continueButton_->isBusy()) continueClicked();
    });
    buttons->addWidget(cancel);
    buttons->addWidget(continueButton_);
    layout->addLayout(buttons);
    setBackButton(cancel);
    setInitialFocusWidget(codeField_);

    // Compared in milliseconds because secsTo drops part seconds: a code that expired 500 ms ago
    // would give 0 and still count as valid, while msecsTo gives -500.
    countdownVisible_ = expiry_ && now_().msecsTo(*expiry_) >= 0;
    if (countdownVisible_) countdown_->setText(countdownText(now_(), expiry_));
    // From here on, state set before the view existed is applied through the same setters used
    // later. This has to stay at the end, as they reach the field, the labels and the buttons.
    applyState();
    setVerificationError(error_, errorAboutCode_);
    setChecking(checking_);
    setResending(resending_);
    return view;
}

// Countdown and Resend exclude each other: a new code can be asked for only when no valid expiry
// is being counted down, which includes the case of no expiry at all.
void EmailConfirmationSendCodeViewController::applyState() {
    if (!countdown_) return;
    countdown_->setVisible(countdownVisible_);
    resendButton_->setVisible(!countdownVisible_);
}

// Only stores the expiry and starts the timer; a loaded view follows at the first tick, a second
// later. With no expiry that tick stops the timer and shows Resend. The timer is made once and
// restarted for each new code.
void EmailConfirmationSendCodeViewController::setVerificationCodeExpirationDate(std::optional<QDateTime> expiry) {
    expiry_ = std::move(expiry);
    if (!timer_) {
        timer_ = new QTimer(this);  // owned by this controller
        timer_->setInterval(1000);
        connect(timer_, &QTimer::timeout, this, [this] { tick(); });
    }
    timer_->start();
}

bool EmailConfirmationSendCodeViewController::isTimerRunning() const { return timer_ && timer_->isActive(); }

void EmailConfirmationSendCodeViewController::tick() {
    // An expiry reached to the millisecond still counts as running and shows "00:00"; a later tick
    // takes the other branch.
    if (expiry_ && now_().msecsTo(*expiry_) >= 0) {
        countdownVisible_ = true;
        if (countdown_) countdown_->setText(countdownText(now_(), expiry_));
    } else {
        // Once stopped, the countdown starts again only through setVerificationCodeExpirationDate.
        if (timer_) timer_->stop();
        countdownVisible_ = false;
    }
    applyState();
}

QString EmailConfirmationSendCodeViewController::countdownLabelText() const { return countdown_ ? countdown_->text() : QString(); }

// aboutCode tells a refused code from other failures: only the former accentuates the field, while
// a failure of the service shows its sentence alone.
void EmailConfirmationSendCodeViewController::setVerificationError(std::optional<QString> error, bool aboutCode) {
    error_ = std::move(error);
    errorAboutCode_ = aboutCode;
    if (!codeField_) return;
    codeField_->setAccentuated(error_.has_value() && aboutCode);
    // The text is set before the height below is measured from it. Clearing the error leaves the
    // old text in place and hides it by a height of 0; a message gets at least 25 pixels.
    if (error_) errorLabel_->setText(*error_);
    // Every line of the message, in the column's width (the sheet's less its margins).
    errorLabel_->setFixedHeight(error_ ? std::max(25, errorLabel_->heightForWidth(kSheetWidth - 56)) : 0);
}

// Strips spaces and tabs at the ends only: two spaces, "12 34" and a tab give start 2 and end 7,
// so "12 34" with its inner space. If all is blank, start meets end and the result is empty.
QString EmailConfirmationSendCodeViewController::trimmedCode() const {
    if (!codeField_) return {};
    QString text = codeField_->text();
    auto blank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    qsizetype start = 0, end = text.size();
    while (start < end && blank(text[start])) ++start;
    while (end > start && blank(text[end - 1])) --end;
    return text.mid(start, end - start);
}

// Does not test for an empty code; the disabled button and the check on Return keep that from
// getting here.
void EmailConfirmationSendCodeViewController::continueClicked() {
    if (checking_) return;
    sendTo(events_, Events::DarkWebScanner::enterCodePopupContinueButtonClick());
    // Marked as checking before the signal, so a listener may answer within it. The field stays
    // read-only until the listener calls setChecking(false).
    setChecking(true);
    emit wantsToVerifyCode(this, trimmedCode());
}

void EmailConfirmationSendCodeViewController::resendCodeClicked() {
    if (resending_) return;
    sendTo(events_, Events::DarkWebScanner::enterCodePopupResendButtonClick());
    // Stays busy until setResending(false). The new code's expiry arrives separately, through
    // setVerificationCodeExpirationDate.
    setResending(true);
    emit wantsToResendCode(this, email_);
}

void EmailConfirmationSendCodeViewController::cancelClicked() {
    sendTo(events_, Events::DarkWebScanner::enterCodePopupCancelButtonClick());
    emit cancelled(this);
}

// ---- Finished and failed ----

EmailConfirmationFinishedViewController::EmailConfirmationFinishedViewController(ConfirmationEventSink events, QObject* parent)
    : ui::ViewController(parent), events_(std::move(events)) {}

QWidget* EmailConfirmationFinishedViewController::loadView() {
    auto [view, ok] = messageSheet(QStringLiteral("EmailConfirmationFinishedViewController"), tr("E-mail confirmed"),
                                   tr("Thank you. You can now see the data that leaked with this address."));
    connect(ok, &QAbstractButton::clicked, this, [this] { okButtonClicked(); });
    // OK is the only way on, so it is registered as both the primary and the back button.
    setPrimaryButton(ok);
    setBackButton(ok);
    return view;
}

void EmailConfirmationFinishedViewController::okButtonClicked() {
    sendTo(events_, Events::DarkWebScanner::emailVerifiedSuccessfullyOkButtonClick());
    emit ended(this);
}

EmailConfirmationFailedViewController::EmailConfirmationFailedViewController(QString errorDescription, QObject* parent,
                                                                             bool offersCodeEntry)
    : ui::ViewController(parent), errorDescription_(std::move(errorDescription)), offersCodeEntry_(offersCodeEntry) {}

QWidget* EmailConfirmationFailedViewController::loadView() {
    // A plain failure has nothing to continue with, so its sheet has just OK.
    if (!offersCodeEntry_) {
        auto [view, ok] = messageSheet(QStringLiteral("EmailConfirmationFailedViewController"), tr("Something went wrong"), errorDescription_);
        connect(ok, &QAbstractButton::clicked, this, [this] { okButtonClicked(); });
        setPrimaryButton(ok);
        setBackButton(ok);
        return view;
    }
    // Filled in by messageSheet through the pointer. As the code may have arrived despite the
    // failure, entering it is the primary action and OK the way back.
    CWButton* enterCode = nullptr;
    auto [view, ok] = messageSheet(QStringLiteral("EmailConfirmationFailedViewController"), tr("The code may have been sent"),
                                   errorDescription_, &enterCode, tr("Enter Code"));
    connect(ok, &QAbstractButton::clicked, this, [this] { okButtonClicked(); });
    connect(enterCode, &QAbstractButton::clicked, this, [this] { enterCodeClicked(); });
    setPrimaryButton(enterCode);
    setBackButton(ok);
    return view;
}

// Only asks for the code entry sheet; presenting it is up to the listener.
void EmailConfirmationFailedViewController::enterCodeClicked() { emit wantsCodeEntry(this); }

}  // namespace app::dark_web

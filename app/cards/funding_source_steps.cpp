/*
 * Leads the user through entering a funding card in two steps, card data then billing address, and
 * hands the card to the card-masking manager to be stored. The steps' buttons call the flow
 * through a plain pointer; the flow switches tabs, reads both steps' values and builds the card.
 * The card step keeps its values in members updated as the user types, while the address step
 * reads its fields directly. The manager answers through a callback, which leads to a report to
 * the delegate or to an alert. The pane's height follows the step on show.
 */
#include "app/cards/funding_source_steps.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include "app/cards/card_masking_manager.h"
#include "app/cards/card_value_transformers.h"
#include "app/services/failure_texts.h"
#include "app/ui/alert.h"
#include "app/ui/controls/button.h"
#include "app/ui/controls/fonts.h"
#include "app/ui/controls/palette.h"
#include "app/ui/controls/tab_view_controller.h"
#include "app/ui/controls/text_fields.h"
#include "platform/dispatch/thread_check.h"

namespace app {

namespace {

constexpr int kFundingStepWidth = 420;
constexpr int kFundingFieldHeight = 36;
constexpr int kFundingResizeMs = 100;

// Accepts the ASCII characters 0 to 9 only; QChar::isDigit would let other scripts' digits through
// and break the arithmetic in passesLuhn. An empty text gives true, so callers test the length
// themselves.
bool fundingDigitsOnly(const QString& text) {
    for (const QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) return false;
    }
    return true;
}

// The height a step needs at the flow's width.
int fundingStepHeight(QWidget* view) {
    // The wrapped body text makes the height depend on the width, so a layout that knows this is
    // asked for its height at the pane's width; the size hint is not tied to that width.
    if (QLayout* layout = view->layout(); layout && layout->hasHeightForWidth()) return layout->totalHeightForWidth(kFundingStepWidth);
    return view->sizeHint().height();
}

QVBoxLayout* fundingStepColumn(QWidget* view) {
    view->setObjectName(QStringLiteral("FundingSourceStep"));
    auto* column = new QVBoxLayout(view);  // owned by the view
    column->setContentsMargins(28, 24, 28, 22);
    column->setSpacing(4);
    return column;
}

void addFundingStepTitle(QVBoxLayout* column, QWidget* view, const QString& title, const QString& body) {
    auto* heading = new QLabel(title, view);  // owned by the view
    heading->setFont(boldCorvaneFontOfSize(18));
    column->addWidget(heading);
    auto* text = new QLabel(body, view);  // owned by the view
    text->setFont(corvaneFontOfSize(12));
    text->setWordWrap(true);
    if (const auto& secondary = Color::Text::secondary()) {
        QPalette p = text->palette();
        p.setColor(QPalette::WindowText, secondary->resolved(text));
        text->setPalette(p);
    }
    column->addWidget(text);
    column->addSpacing(12);
}

// Returns the concrete field type, so the CVC field stays a CWSecureTextField while it shares the
// look and height of the others.
template <typename Field>
Field* makeFundingField(QWidget* view, const QString& placeholder, const QString& name) {
    auto* field = new Field(view);  // owned by the view
    field->setUpCorvaneDefaultStyle();
    field->setFont(corvaneFontOfSize(13));
    field->setPlaceholderText(placeholder);
    field->setAccessibleName(name);
    field->setFixedHeight(kFundingFieldHeight);
    return field;
}

// The line under a field that says what is wrong with it; it keeps its height while empty, so
// the step does not jump when an error comes or goes.
QLabel* makeFundingErrorLine(QWidget* view) {
    auto* line = new QLabel(view);  // owned by the view
    line->setFont(corvaneFontOfSize(11));
    // Measured from the font set just above, so the font has to come first.
    line->setFixedHeight(QFontMetrics(line->font()).height() + 4);
    line->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    if (const auto& alert = Color::Text::alert()) {
        QPalette p = line->palette();
        p.setColor(QPalette::WindowText, alert->resolved(line));
        line->setPalette(p);
    }
    return line;
}

// Style numbers of CWBevelButtonCell.
enum class FundingButtonLook { secondary = 1, primary = 2, link = 8 };

CWButton* makeFundingButton(QWidget* view, const QString& title, FundingButtonLook look) {
    auto* button = new CWButton(std::make_unique<CWBevelButtonCell>(), view);  // owned by the view
    button->cellAs<CWBevelButtonCell>()->setStyle(std::uint64_t(look));
    button->setFont(look == FundingButtonLook::link ? corvaneFontOfSize(13) : mediumCorvaneFontOfSize(14));
    button->setTitle(title);
    button->setFixedHeight(36);
    button->setMinimumWidth(look == FundingButtonLook::link ? 60 : 110);
    button->setCursor(Qt::PointingHandCursor);
    button->setFocusPolicy(Qt::StrongFocus);
    return button;
}

// A field with its error line under it.
QVBoxLayout* fundingFieldBox(QWidget* field, QLabel* error) {
    // The box has no parent yet, so the caller must add it to a layout, which then takes it over.
    // Without an error label it holds just the field.
    auto* box = new QVBoxLayout;  // owned by the layout it is added to
    box->setSpacing(2);
    box->addWidget(field);
    if (error) box->addWidget(error);
    return box;
}

}  // namespace

namespace fundingCardChecks {

bool passesLuhn(const QString& digits) {
    // An empty text would add up to 0 and pass the modulo test below, so it is turned away first.
    if (digits.isEmpty() || !fundingDigitsOnly(digits)) return false;
    // From the right, every second digit is doubled (less 9 when that makes two digits).
    int sum = 0;
    bool doubled = false;
    // For "59" the 9 counts as it is, the 5 doubles to 10 and becomes 1, and the sum of 10 passes;
    // "95" gives 5 + 9 = 14 and fails.
    for (auto c = digits.crbegin(); c != digits.crend(); ++c) {
        int digit = c->unicode() - '0';
        if (doubled && (digit *= 2) > 9) digit -= 9;
        sum += digit;
        doubled = !doubled;
    }
    return sum % 10 == 0;
}

bool isValidNumber(const QString& number) { return number.size() == 16 && passesLuhn(number); }

bool isValidCVC(const QString& cvc) { return cvc.size() == 3 && fundingDigitsOnly(cvc); }

bool isUnexpired(const std::optional<QDate>& expiry, const QDate& today) {
    if (!expiry || !expiry->isValid()) return false;
    // Pairs compare by year first and month second, so January 2025 is later than December 2024
    // though its month is smaller. Days are left out: an expiry stored as March 1 still passes on
    // March 31.
    return std::pair(expiry->year(), expiry->month()) >= std::pair(today.year(), today.month());
}

}  // namespace fundingCardChecks

// ---- Card step

CWFundingSourceCredentialsController::CWFundingSourceCredentialsController(QObject* parent) : ui::ViewController(parent) {}

// Builds the widgets and wires them. The field pointers are null until this has run, which is why
// the methods that touch the fields call view() first.
QWidget* CWFundingSourceCredentialsController::loadView() {
    auto* view = new QWidget;  // owned by this controller
    QVBoxLayout* column = fundingStepColumn(view);
    addFundingStepTitle(column, view, tr("Add a funding card"),
                        tr("This card pays for your masked cards. Only its last four digits, expiry and country are kept on "
                           "this computer."));

    cardNumberField_ = makeFundingField<CWTextField>(view, tr("Card number"), tr("Card number"));
    cardNumberError_ = makeFundingErrorLine(view);
    column->addLayout(fundingFieldBox(cardNumberField_, cardNumberError_));

    auto* row = new QHBoxLayout;  // owned by the column
    row->setSpacing(12);
    expirationField_ = makeFundingField<CWTextField>(view, tr("MM/YY"), tr("Expiry date"));
    expirationError_ = makeFundingErrorLine(view);
    cvcField_ = makeFundingField<CWSecureTextField>(view, tr("CVC"), tr("CVC"));
    cvcError_ = makeFundingErrorLine(view);
    row->addLayout(fundingFieldBox(expirationField_, expirationError_), 1);
    row->addLayout(fundingFieldBox(cvcField_, cvcError_), 1);
    column->addLayout(row);
    // The card's data leaves its fields only as a secret (the CVC field is one by its kind).
    cardNumberField_->markAsSecret();
    expirationField_->markAsSecret();

    holderNameField_ = makeFundingField<CWTextField>(view, tr("Name on card"), tr("Name on card"));
    column->addWidget(holderNameField_);
    column->addSpacing(20);

    auto* buttons = new QHBoxLayout;  // owned by the column
    cancelButton_ = makeFundingButton(view, tr("Cancel"), FundingButtonLook::secondary);
    continueButton_ = makeFundingButton(view, tr("Continue"), FundingButtonLook::primary);
    buttons->addStretch(1);
    buttons->addWidget(cancelButton_);
    buttons->addWidget(continueButton_);
    column->addLayout(buttons);

    // Each field shapes what is typed through its formatter; a refused edit leaves the text as it was.
    connect(cardNumberField_, &QLineEdit::textEdited, this, [this](const QString& proposed) {
        // textEdited is emitted for the user's edits but not for setText, so writing the shaped
        // text back does not call this handler again. The caret is handed in and set again
        // afterwards because setText moves it to the end.
        if (auto edit = numberFormatter_.partialEdit(proposed, cardNumberField_->cursorPosition())) {
            shownNumber_ = edit->text;
            cardNumberField_->setText(edit->text);
            cardNumberField_->setCursorPosition(edit->caret);
        } else {
            // The caret is read before setText moves it. A refused character typed at position 5
            // has left the caret at 6, so it goes back to 5; the bounds keep it within the
            // restored text.
            const int caret = std::max(0, cardNumberField_->cursorPosition() - 1);
            cardNumberField_->setText(shownNumber_);
            cardNumberField_->setCursorPosition(std::min(caret, int(shownNumber_.size())));
        }
        // Derived from the accepted text rather than the proposed one, so the stored number and
        // the field agree after a refused edit too.
        cardNumber_ = numberFormatter_.objectValueFor(shownNumber_);
        // A mistyped digit is pointed out once the number is whole, not only on Continue.
        const bool whole = cardNumber_.size() == 16 && fundingDigitsOnly(cardNumber_);
        // While the number is incomplete the message is empty, so typing on also takes away an
        // earlier error and its mark.
        showError(cardNumberField_, cardNumberError_, whole && !fundingCardChecks::passesLuhn(cardNumber_) ? mistypedNumberText() : QString());
    });
    connect(expirationField_, &QLineEdit::textEdited, this, [this](const QString& proposed) {
        // A refused edit leaves the last accepted text in place, and the next line puts it back in
        // the field. The date is then worked out anew, so deleting a digit from a whole expiry
        // takes the date away too.
        if (auto text = expirationFormatter_.partialEdit(proposed)) shownExpiration_ = *text;
        expirationField_->setText(shownExpiration_);
        expirationDate_ = CWExpirationDateFormatter::objectValueFor(shownExpiration_);
        expirationError_->clear();
    });
    connect(cvcField_, &QLineEdit::textEdited, this, [this](const QString& proposed) {
        // This formatter only judges and does not reshape, so an accepted text is left alone with
        // its caret and only a refused one is overwritten.
        if (cvcFormatter_.isPartialStringValid(proposed)) {
            shownCVC_ = proposed;
        } else {
            cvcField_->setText(shownCVC_);
        }
        cvc_ = shownCVC_;
        cvcError_->clear();
    });
    connect(holderNameField_, &QLineEdit::textEdited, this, [this](const QString& text) { holderName_ = text; });
    connect(continueButton_, &CWButton::clicked, this, &CWFundingSourceCredentialsController::onContinue);
    connect(cancelButton_, &CWButton::clicked, this, &CWFundingSourceCredentialsController::onCancel);
    setPrimaryButton(continueButton_);
    setBackButton(cancelButton_);
    return view;
}

// Wipes the values and the fields separately: clearing a field in code does not emit textEdited,
// so the handlers would not reset the members and the old card's data would stay in them.
void CWFundingSourceCredentialsController::clear() {
    view();
    cardNumber_.clear();
    expirationDate_.reset();
    cvc_.clear();
    holderName_.clear();
    shownNumber_.clear();
    shownExpiration_.clear();
    shownCVC_.clear();
    for (CWTextField* field : std::initializer_list<CWTextField*>{cardNumberField_, expirationField_, cvcField_, holderNameField_}) {
        field->clear();
        field->setAccentuated(false);
    }
    for (QLabel* error : {cardNumberError_, expirationError_, cvcError_}) error->clear();
    // The formatter remembers how long its last text was; a new entry starts from nothing.
    expirationFormatter_.partialEdit(QString());
}

void CWFundingSourceCredentialsController::onContinue() {
    if (validateFields() && flow_) flow_->showFindingSourceBillingAddressForm();
}

void CWFundingSourceCredentialsController::onCancel() {
    if (flow_) flow_->cancel();
}

bool CWFundingSourceCredentialsController::validateFields() {
    // Every check runs, so that every wrong field is marked at once.
    const bool number = validateCardNumber();
    const bool expiration = validateExpirationDate();
    const bool cvc = validateCVC();
    // Stored results are combined here, because && between the calls themselves would stop at the
    // first failure.
    return number && expiration && cvc;
}

// Keeps the mark and the message in step: an empty message removes both.
void CWFundingSourceCredentialsController::showError(CWTextField* field, QLabel* label, const QString& message) {
    field->setAccentuated(!message.isEmpty());
    label->setText(message);
}

QString CWFundingSourceCredentialsController::mistypedNumberText() {
    return tr("This card number is not valid. Check the digits.");
}

bool CWFundingSourceCredentialsController::validateCardNumber() {
    view();
    const bool valid = fundingCardChecks::isValidNumber(cardNumber_);
    QString message;
    if (!valid) {
        // Sixteen digits that were still refused can only have failed the Luhn check, so the user
        // is told to look for a typing error; anything else is not a whole number yet.
        message = cardNumber_.size() == 16 && fundingDigitsOnly(cardNumber_) ? mistypedNumberText() : tr("Enter the 16 digits of your card.");
    }
    showError(cardNumberField_, cardNumberError_, message);
    return valid;
}

bool CWFundingSourceCredentialsController::validateExpirationDate() {
    view();
    const bool valid = fundingCardChecks::isUnexpired(expirationDate_, QDate::currentDate());
    QString message;
    // A date that is present but refused lies in a past month, while no date means the text is not
    // a whole MM/YY.
    if (!valid) message = expirationDate_ ? tr("This card has expired.") : tr("Enter the expiry as MM/YY.");
    showError(expirationField_, expirationError_, message);
    return valid;
}

bool CWFundingSourceCredentialsController::validateCVC() {
    view();
    const bool valid = fundingCardChecks::isValidCVC(cvc_);
    showError(cvcField_, cvcError_, valid ? QString() : tr("Enter the 3 digits on the back."));
    return valid;
}

// ---- Address step

CWFundingSourceBillingAddressController::CWFundingSourceBillingAddressController(QObject* parent) : ui::ViewController(parent) {}

QWidget* CWFundingSourceBillingAddressController::loadView() {
    auto* view = new QWidget;  // owned by this controller
    QVBoxLayout* column = fundingStepColumn(view);
    column->setSpacing(10);
    addFundingStepTitle(column, view, tr("Billing address"), tr("The address your card's bank has for you."));

    address1Field_ = makeFundingField<CWTextField>(view, tr("Address line 1"), tr("Address line 1"));
    address2Field_ = makeFundingField<CWTextField>(view, tr("Address line 2 (optional)"), tr("Address line 2"));
    cityField_ = makeFundingField<CWTextField>(view, tr("City"), tr("City"));
    stateField_ = makeFundingField<CWTextField>(view, tr("State or region"), tr("State or region"));
    zipField_ = makeFundingField<CWTextField>(view, tr("ZIP or postal code"), tr("ZIP or postal code"));
    countryField_ = makeFundingField<CWTextField>(view, tr("Country (e.g. US)"), tr("Country"));
    column->addWidget(address1Field_);
    column->addWidget(address2Field_);
    column->addWidget(cityField_);
    auto* row = new QHBoxLayout;  // owned by the column
    row->setSpacing(12);
    row->addWidget(stateField_, 1);
    row->addWidget(zipField_, 1);
    column->addLayout(row);
    column->addWidget(countryField_);
    column->addSpacing(14);

    auto* buttons = new QHBoxLayout;  // owned by the column
    backButton_ = makeFundingButton(view, tr("Back"), FundingButtonLook::link);
    cancelButton_ = makeFundingButton(view, tr("Cancel"), FundingButtonLook::secondary);
    addButton_ = makeFundingButton(view, tr("Add Card"), FundingButtonLook::primary);
    buttons->addWidget(backButton_);
    buttons->addStretch(1);
    buttons->addWidget(cancelButton_);
    buttons->addWidget(addButton_);
    column->addLayout(buttons);

    connect(addButton_, &CWButton::clicked, this, &CWFundingSourceBillingAddressController::onAddFundingSource);
    connect(backButton_, &CWButton::clicked, this, &CWFundingSourceBillingAddressController::onBack);
    connect(cancelButton_, &CWButton::clicked, this, &CWFundingSourceBillingAddressController::onCancel);
    setPrimaryButton(addButton_);
    // Escape steps back to the card step; Cancel ends the flow.
    setBackButton(backButton_);
    return view;
}

void CWFundingSourceBillingAddressController::viewDidLoad() { setControlsEnabled(true); }

// The address has no copy outside its fields: these getters read the widgets, and give an empty
// text before the view is loaded, when the pointers are still null.
QString CWFundingSourceBillingAddressController::billingAddress1() const { return address1Field_ ? address1Field_->text() : QString(); }
QString CWFundingSourceBillingAddressController::billingAddress2() const { return address2Field_ ? address2Field_->text() : QString(); }
QString CWFundingSourceBillingAddressController::city() const { return cityField_ ? cityField_->text() : QString(); }
QString CWFundingSourceBillingAddressController::state() const { return stateField_ ? stateField_->text() : QString(); }
QString CWFundingSourceBillingAddressController::zip() const { return zipField_ ? zipField_->text() : QString(); }
QString CWFundingSourceBillingAddressController::country() const { return countryField_ ? countryField_->text() : QString(); }

// Back and Cancel are switched off along with the fields, so while a card is being stored the user
// can neither edit the address nor leave the step through these buttons.
void CWFundingSourceBillingAddressController::setControlsEnabled(bool enabled) {
    controlsEnabled_ = enabled;
    view();
    for (QWidget* control : std::initializer_list<QWidget*>{address1Field_, address2Field_, cityField_, stateField_, zipField_,
                                                            countryField_, addButton_, backButton_, cancelButton_}) {
        control->setEnabled(enabled);
    }
}

void CWFundingSourceBillingAddressController::clear() {
    view();
    for (CWTextField* field : {address1Field_, address2Field_, cityField_, stateField_, zipField_, countryField_}) field->clear();
    // After a successful store the controls are still off, and this call turns them on again for
    // the next showing.
    setControlsEnabled(true);
}

void CWFundingSourceBillingAddressController::onAddFundingSource() {
    if (flow_) flow_->processAddingFundingSource();
}

void CWFundingSourceBillingAddressController::onBack() {
    if (flow_) flow_->showFindingSourceCredentialsForm();
}

void CWFundingSourceBillingAddressController::onCancel() {
    if (flow_) flow_->cancel();
}

// ---- Flow

QString CWAddFundingSourceTabViewController::failureMessage() { return tr("Can not add Funding Source"); }
QString CWAddFundingSourceTabViewController::missingFieldsText() { return tr("Please fill all required fields correctly"); }

CWAddFundingSourceTabViewController::CWAddFundingSourceTabViewController(QObject* parent) : ui::TabViewController(parent) {}

CWAddFundingSourceTabViewController::~CWAddFundingSourceTabViewController() = default;

// Creates both steps when the pane loads. Each gets its flow before it is added, and the card step
// is added first so that it has index 0, which viewDidDisappear selects.
void CWAddFundingSourceTabViewController::viewDidLoad() {
    credentials_ = new CWFundingSourceCredentialsController(this);        // owned by this controller
    billingAddress_ = new CWFundingSourceBillingAddressController(this);  // owned by this controller
    credentials_->setCardMaskingManager(this);
    billingAddress_->setCardMaskingManager(this);
    addChild(QString::fromLatin1(credentialsTab), credentials_);
    addChild(QString::fromLatin1(billingAddressTab), billingAddress_);
    pane()->setFixedSize(kFundingStepWidth, fundingStepHeight(credentials_->view()));
}

// Loads the view first, as the steps are created in viewDidLoad and the pointer is null before
// that; the getter below does the same.
CWFundingSourceCredentialsController* CWAddFundingSourceTabViewController::credentialsViewController() {
    view();
    return credentials_;
}

CWFundingSourceBillingAddressController* CWAddFundingSourceTabViewController::billingAddressViewController() {
    view();
    return billingAddress_;
}

void CWAddFundingSourceTabViewController::setCardMaskingAccessObject(std::shared_ptr<CWCardMaskingAccessObject> accessObject) {
    accessObject_ = std::move(accessObject);
}

// The pointer empties by itself once the animation is deleted, but a stopped animation can linger
// until then, so its state is asked as well.
bool CWAddFundingSourceTabViewController::isResizing() const { return resize_ && resize_->state() == QAbstractAnimation::Running; }

void CWAddFundingSourceTabViewController::viewWillAppear() {
    ended_ = false;
    ui::TabViewController::viewWillAppear();
}

void CWAddFundingSourceTabViewController::viewDidDisappear() {
    ui::TabViewController::viewDidDisappear();
    // The next showing starts over at the card step, with nothing of this card left in the fields.
    setTransitionOptions(TransitionOption::none);
    // A running resize must end before the height is set below, or its next step would overwrite
    // that height. Ending it also runs a slide that was waiting for it, before the card step is
    // selected.
    finishResize();
    setSelectedIndex(0);
    pane()->setFixedHeight(fundingStepHeight(credentials_->view()));
    credentials_->clear();
    billingAddress_->clear();
}

// The direction has to be set before the tab is selected, so that it applies to this change; the
// way back slides right instead.
void CWAddFundingSourceTabViewController::showFindingSourceBillingAddressForm() {
    setTransitionOptions(TransitionOption::slideLeft);
    selectTabWithIdentifier(QString::fromLatin1(billingAddressTab));
}

void CWAddFundingSourceTabViewController::showFindingSourceCredentialsForm() {
    setTransitionOptions(TransitionOption::slideRight);
    selectTabWithIdentifier(QString::fromLatin1(credentialsTab));
}

void CWAddFundingSourceTabViewController::cancel() { finish(false); }

// The flag goes up before the delegate is called, so a delegate that cancels the flow in response
// cannot cause a second report. It is set even without a delegate and stays set until
// viewWillAppear.
void CWAddFundingSourceTabViewController::finish(bool added) {
    if (ended_) return;
    ended_ = true;
    if (!delegate_) return;
    if (added) {
        delegate_->addFundingSourceViewControllerDidAddFundingSource(*this);
    } else {
        delegate_->addFundingSourceViewControllerDidCancel(*this);
    }
}

// Locks the address step, gathers both steps' values into a card and passes it to the manager. A
// failure goes through addFailed, which unlocks the step for another try; success leaves it locked
// until the flow disappears and clears it.
void CWAddFundingSourceTabViewController::processAddingFundingSource() {
    QUILLON_ASSERT_MAIN_THREAD();
    billingAddress_->setControlsEnabled(false);
    billingAddress_->addButton()->setBusy(true);
    // Tells an unfilled field from a filled one: only an empty text becomes nullopt, and a text of
    // blanks is passed on as it is.
    const auto optionalText = [](const QString& text) { return text.isEmpty() ? std::nullopt : std::optional<QString>(text); };
    const std::optional<QDate> expiry = credentials_->expirationDate();
    const auto card = CWFundingSource::make(
        credentials_->cardNumber(), expiry ? std::uint64_t(expiry->month()) : 0, expiry ? std::uint64_t(expiry->year()) : 0,
        credentials_->cvc(), optionalText(credentials_->holderName()), optionalText(billingAddress_->billingAddress1()),
        optionalText(billingAddress_->billingAddress2()), optionalText(billingAddress_->city()), optionalText(billingAddress_->state()),
        optionalText(billingAddress_->zip()), optionalText(billingAddress_->country()));
    const std::shared_ptr<CWCardMaskingManager> manager = accessObject_ ? accessObject_->cardMaskingManager() : nullptr;
    if (!card || !manager) {
        addFailed(std::nullopt);
        return;
    }
    // The answer may come after this controller is gone, so the callback holds a guarded pointer
    // instead of this and does nothing when it is empty.
    manager->registerSourceCard(*card, [self = QPointer<CWAddFundingSourceTabViewController>(this)](
                                           bool success, std::optional<platform::Error> error) {
        if (!self) return;
        self->billingAddress_->addButton()->setBusy(false);
        if (success) {
            self->finish(true);
        } else {
            // The card passed its checks: a refusal without an error is a card not saved.
            // An error is said in the user's words; its detail goes to the log.
            self->addFailed(error ? failures::said("A funding card could not be stored", *error) : cardText::fundingCardNotSaved());
        }
    });
}

void CWAddFundingSourceTabViewController::addFailed(const std::optional<QString>& description) {
    // The alert runs modally and the controller can be gone when it returns, so no member is
    // touched afterwards without asking this pointer. The controls come back only once the alert
    // is closed.
    QPointer<CWAddFundingSourceTabViewController> self(this);
    billingAddress_->addButton()->setBusy(false);
    ui::Alert alert;
    alert.alertStyle = ui::Alert::Style::critical;
    alert.messageText = failureMessage();
    alert.informativeText = description.value_or(missingFieldsText());
    alert.addButton(tr("OK"));
    alert.closesAtSignOut = true;
    alert.runModal(view()->window());
    if (self) billingAddress_->setControlsEnabled(true);
}

// Orders the slide and the height change so that the taller of the two steps has room during the
// slide: from 300 to 400 the pane grows first, from 400 to 300 it shrinks last.
void CWAddFundingSourceTabViewController::transitionFromViewController(ui::ViewController* from, ui::ViewController* to, unsigned options,
                                                                       std::function<void()> completion) {
    const int target = to ? fundingStepHeight(to->view()) : pane()->height();
    QPointer<CWAddFundingSourceTabViewController> self(this);
    if (target > pane()->height()) {
        // Grow first, then slide.
        resizeTo(target, [self, from = QPointer(from), to = QPointer(to), options, completion = std::move(completion)]() mutable {
            // The steps are held by guarded pointers as well, since either can be deleted while
            // the pane is growing. If the controller itself is gone the slide is dropped, but the
            // completion still runs so that its caller is not left waiting.
            if (self) {
                self->baseTransition(from, to, options, std::move(completion));
            } else if (completion) {
                completion();
            }
        });
        return;
    }
    // Slide first, then shrink.
    baseTransition(from, to, options, [self, target, completion = std::move(completion)] {
        // The completion does not wait for the shrinking, so the transition counts as done while
        // the pane may still be getting lower.
        if (self) self->resizeTo(target, {});
        if (completion) completion();
    });
}

void CWAddFundingSourceTabViewController::finishResize() {
    // Jumping to the end (rather than stopping) runs what waited for the resize, so a
    // transition's completion is never lost.
    if (resize_) resize_->setCurrentTime(resize_->totalDuration());
}

void CWAddFundingSourceTabViewController::resizeTo(int height, std::function<void()> done) {
    // Settles an earlier resize first, so two animations do not compete for the height and the
    // earlier callback runs before the new one.
    finishResize();
    CWTabViewController* steps = pane();
    // An unseen pane, or one already at the height, is set at once, and done then runs before
    // resizeTo returns; callers must be ready for both timings.
    if (!steps->isVisible() || steps->height() == height) {
        steps->setFixedHeight(height);
        if (QWidget* top = steps->window(); top && top != steps) top->adjustSize();
        if (done) done();
        return;
    }
    auto* animation = new QVariantAnimation(this);  // owned by this controller; deletes itself when it stops
    resize_ = animation;
    animation->setDuration(kFundingResizeMs);
    animation->setStartValue(steps->height());
    animation->setEndValue(height);
    // The pane is the context object of both connections, so they end with it and the captured
    // pointer is not used after the pane is deleted.
    connect(animation, &QVariantAnimation::valueChanged, steps, [steps](const QVariant& value) {
        steps->setFixedHeight(value.toInt());
        if (QWidget* top = steps->window(); top && top != steps) top->adjustSize();
    });
    connect(animation, &QVariantAnimation::finished, steps, [steps, height, done = std::move(done)] {
        // Sets the exact end height before done runs, so what waited for the resize starts from
        // the final size.
        steps->setFixedHeight(height);
        if (QWidget* top = steps->window(); top && top != steps) top->adjustSize();
        if (done) done();
    });
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

}  // namespace app

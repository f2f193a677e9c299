/*
 * Builds two sheets: one asks a service for a prepaid card tied to a shop, the other reports that
 * its payment was refused. Typed text becomes whole cents, is validated and goes to the card
 * manager; stage_ decides which controls work meanwhile. The answer goes to the delegate, puts the
 * form back to editing with a message, or, when the outcome is unclear, starts a read of the
 * user's cards. That read compares them with listedCards_ and requestedDomain_, so both must be
 * set before it runs. The widgets exist only once loadView has run; setStage and the show methods
 * rely on that.
 */
#include "app/cards/safe_card_form.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

#include "app/cards/card_masking_manager.h"
#include "app/services/failure_texts.h"
#include "app/services/product_info.h"
#include "app/services/rest/rest_error.h"
#include "app/services/safe_card_value_formatter.h"
#include "app/ui/controls/button.h"
#include "app/ui/controls/fonts.h"
#include "app/cards/dollar_amount.h"
#include "app/ui/controls/palette.h"
#include "app/ui/controls/text_fields.h"
#include "platform/core/log.h"
#include "platform/qt/run_on.h"

namespace app {

namespace safeCardAmount {

std::optional<std::uint64_t> centsFromText(const QString& text, const QLocale& locale) {
    return CWSafeCardValueFormatter::cents(text, locale);
}

// The 1% is taken on the whole amount once it passes 10000 cents, not just on the part above, so
// the total jumps there: 10000 gives 10200, while 10001 gives 10201 + 100 = 10301. Adding 50
// before the integer division rounds to the nearest cent: 12345 gives 12545 + 123 = 12668.
std::uint64_t totalWithFee(std::uint64_t cents) {
    std::uint64_t total = cents + 200;
    if (cents > 10000) total += (cents + 50) / 100;
    return total;
}

// The remainder is padded to two digits with a zero, so 1205 reads "$12.05" and not "$12.5".
QString dollars(std::uint64_t cents) {
    return QStringLiteral("$%1.%2").arg(cents / 100).arg(cents % 100, 2, 10, QLatin1Char('0'));
}

QString shortDollars(std::uint64_t cents) {
    const std::uint64_t fraction = cents % 100;
    if (fraction == 0) return QStringLiteral("$%1").arg(cents / 100);
    // A fraction that ends in zero loses that digit: 1250 leaves 50, printed as "$12.5". A
    // fraction such as 5 does not divide by ten and goes to dollars(), which keeps its leading
    // zero.
    if (fraction % 10 == 0) return QStringLiteral("$%1.%2").arg(cents / 100).arg(fraction / 10);
    return dollars(cents);
}

}  // namespace safeCardAmount

namespace {

// A sheet's button, as the dark-web confirmation sheets make theirs: a filled blue primary, else
// a bordered gray one; wide enough for a title with an amount.
CWButton* cardFormButton(const QString& title, bool primary, QWidget* parent) {
    CWButton* button = makeBevelButton(title, primary ? bevel::filledBlue : bevel::borderedGray, parent, bevel::fontSize, bevel::actionHeight);  // owned by parent
    button->setMinimumWidth(120);
    return button;
}

// The label starts hidden and so takes no room in the layout until a check or a failure shows it.
// The fixed red stands in when the palette has no alert colour.
QLabel* makeFieldError(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setFont(corvaneFontOfSize(11));
    QPalette palette = label->palette();
    const auto& alert = Color::Text::alert();
    palette.setColor(QPalette::WindowText, alert ? alert->resolved(parent) : QColor(200, 40, 40));
    label->setPalette(palette);
    label->hide();
    return label;
}

// What one read of the cards says of a card asked for the shop: listed holds the cards of before
// the request, when they could be read.
OutcomeCheck::Finding findCard(const std::vector<CWSafeCardInfo>& cards, const QString& shop,
                               const std::optional<std::unordered_set<QString>>& listed) {
    bool forTheShop = false;
    for (const CWSafeCardInfo& card : cards) {
        // Closed cards and cards without a domain say nothing about the request. Domains are
        // compared without regard to case, so a shop typed as "Shop.Example.com" matches a card
        // for "shop.example.com".
        if (card.closed || !card.domain || card.domain->compare(shop, Qt::CaseInsensitive) != 0) continue;
        forTheShop = true;
        // One open card for the shop that was not listed before settles the question. With "a"
        // listed and "a" and "b" now open for the shop, "b" gives made. A card without an id is
        // looked up as the empty string.
        if (listed && !listed->count(card.cardID.value_or(QString()))) return OutcomeCheck::Finding::made;
    }
    // Without the cards of before, an open card for the shop may be the new one or an older one.
    if (forTheShop && !listed) return OutcomeCheck::Finding::undecided;
    // Reached when no open card is for the shop, or when each one that is was already listed
    // before the request.
    return OutcomeCheck::Finding::notMade;
}

}  // namespace

// ---- form

CWSafeCardFormViewController::CWSafeCardFormViewController(QObject* parent) : ui::ViewController(parent) {}

CWSafeCardFormViewController::~CWSafeCardFormViewController() = default;

// Without an access object, or with one that yields no manager, a create request ends in the
// service error text and a card check counts as unreadable.
void CWSafeCardFormViewController::setCardMaskingAccessObject(std::shared_ptr<CWCardMaskingAccessObject> accessObject) {
    accessObject_ = std::move(accessObject);
}

// An absent list and an empty list mean different things to findCard. With an empty one, an open
// card for the shop counts as new; with none, the same card leaves the outcome undecided.
void CWSafeCardFormViewController::setListedCards(std::optional<std::vector<QString>> cardIDs) {
    if (cardIDs) listedCards_.emplace(cardIDs->begin(), cardIDs->end());
    else listedCards_.reset();
}

QString CWSafeCardFormViewController::domain() const { return domainField_ ? domainField_->text().trimmed() : QString(); }

// The text is parsed with the locale of the field's own validator, so typing and reading agree on
// the decimal mark. Before the view is loaded there is no field, and no amount.
std::optional<std::uint64_t> CWSafeCardFormViewController::amount() const {
    return valueField_ ? safeCardAmount::centsFromText(valueField_->text(), valueFormatter_->locale()) : std::nullopt;
}

// With no readable amount this is still 200 cents, the flat fee alone, which is why the total line
// asks amount() itself before it shows a sum.
std::uint64_t CWSafeCardFormViewController::totalFee() const { return safeCardAmount::totalWithFee(amount().value_or(0)); }

// Tells an empty field from a wrong one, since amount() gives none for both. An empty field is not
// marked while typing; it is caught only by validateAmount.
bool CWSafeCardFormViewController::amountUnreadable() const { return valueField_ && !valueField_->text().isEmpty() && !amount(); }

QString CWSafeCardFormViewController::totalFeeLabelText() const {
    // Only a typed amount has a total: under an empty field (whose placeholder shows an amount) or
    // a text that is no amount, the fee alone would read as the price of a card.
    const std::optional<std::uint64_t> cents = amount();
    if (!cents) return QString();
    return tr("Total with fee: %1").arg(safeCardAmount::dollars(safeCardAmount::totalWithFee(*cents)));
}

// Names the amount to be loaded, not the charge: with 50 typed the button names 5000 cents, while
// the total line says $52.00.
QString CWSafeCardFormViewController::createSafeCardText() const {
    const auto cents = amount();
    return cents ? tr("Create %1 Safe Card").arg(dollarAmount(*cents)) : tr("Create Safe Card");
}

QWidget* CWSafeCardFormViewController::loadView() {
    auto* root = new QWidget;
    root->setObjectName(QStringLiteral("CWSafeCardFormViewController"));
    root->setMinimumWidth(420);
    auto* layout = new QVBoxLayout(root);
    layout->setContentsMargins(32, 28, 32, 24);
    layout->setSpacing(6);

    auto* title = new QLabel(tr("New Safe Card"), root);
    title->setFont(boldCorvaneFontOfSize(18));
    layout->addWidget(title);
    auto* intro = new QLabel(tr("A card for one shop, loaded with the amount you choose from your funding card."), root);
    intro->setFont(corvaneFontOfSize(12));
    intro->setWordWrap(true);
    layout->addWidget(intro);
    layout->addSpacing(12);

    // Each call appends a caption and its field at the current end of the layout, so the order of
    // the calls is the order on the sheet. The buddy link lets the "&" letter in a caption move
    // the focus to its field.
    auto field = [&](const QString& caption, const QString& placeholder, const QString& name) {
        auto* label = new QLabel(caption, root);
        label->setFont(mediumCorvaneFontOfSize(12));
        layout->addWidget(label);
        auto* edit = new CWTextField(root);
        edit->setUpCorvaneDefaultStyle();
        edit->setObjectName(name);
        edit->setPlaceholderText(placeholder);
        edit->setAccessibleName(caption);
        edit->setMinimumHeight(32);
        label->setBuddy(edit);
        layout->addWidget(edit);
        return edit;
    };
    domainField_ = field(tr("Shop &domain"), tr("shop.example.com"), QStringLiteral("domainTextField"));
    domainError_ = makeFieldError(tr("Enter the domain of the shop."), root);
    layout->addWidget(domainError_);
    layout->addSpacing(6);
    valueField_ = field(tr("&Amount (USD)"), tr("50"), QStringLiteral("valueTextField"));
    // Digits and one decimal mark with at most two decimals. Nothing typed is dropped (no length
    // limit either): a text that is no amount stays, and the line under the field says so.
    valueFormatter_ = new CWSafeCardValueFormatter(valueField_);
    valueField_->setValidator(valueFormatter_);
    // Starts without text because two messages share this line, the unreadable amount and the
    // minimum; showAmountError sets the one that applies. The domain line has one fixed text and
    // is only shown or hidden.
    amountError_ = makeFieldError(QString(), root);
    amountError_->setWordWrap(true);
    layout->addWidget(amountError_);
    layout->addSpacing(10);

    totalLabel_ = new QLabel(root);
    totalLabel_->setObjectName(QStringLiteral("totalFeeLabel"));
    totalLabel_->setFont(mediumCorvaneFontOfSize(13));
    // The line keeps its room while it is empty, so the sheet does not move as an amount is typed.
    totalLabel_->setMinimumHeight(totalLabel_->fontMetrics().height());
    layout->addWidget(totalLabel_);
    auto* feeNote = new QLabel(tr("The fee is $2, plus 1% of amounts over $100."), root);
    feeNote->setFont(corvaneFontOfSize(11));
    layout->addWidget(feeNote);
    layout->addSpacing(10);
    failure_ = makeFieldError(QString(), root);
    failure_->setObjectName(QStringLiteral("failureLabel"));
    failure_->setWordWrap(true);
    layout->addWidget(failure_);
    wait_ = new QLabel(tr("Creating the card. A request that was sent cannot be withdrawn: Cancel is back once the service answers."), root);
    wait_->setObjectName(QStringLiteral("waitLabel"));
    wait_->setFont(corvaneFontOfSize(11));
    wait_->setWordWrap(true);
    wait_->hide();
    layout->addWidget(wait_);
    layout->addSpacing(6);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    cancelButton_ = cardFormButton(tr("Cancel"), false, root);
    cancelButton_->setObjectName(QStringLiteral("cancelButton"));
    // The title is left empty here; refreshTexts fills it from the stage and the amount before
    // loadView returns.
    createButton_ = cardFormButton(QString(), true, root);
    createButton_->setObjectName(QStringLiteral("createButton"));
    buttons->addWidget(cancelButton_);
    buttons->addWidget(createButton_);
    layout->addLayout(buttons);

    setPrimaryButton(createButton_);
    setBackButton(cancelButton_);
    setInitialFocusWidget(domainField_);
    connect(createButton_, &CWButton::clicked, this, &CWSafeCardFormViewController::onCreateSafeCardButtonClick);
    connect(cancelButton_, &CWButton::clicked, this, [this] { dismiss(); });
    // textEdited fires only for the user's own edits, so setting the domain from code leaves its
    // error look in place. The amount below uses textChanged, which also fires when code sets the
    // text, since the total and the button title must follow every change.
    connect(domainField_, &QLineEdit::textEdited, this, [this] {
        domainError_->hide();
        domainField_->setAccentuated(false);
    });
    // A readable amount clears the line, whichever message it held. An amount below the minimum,
    // such as 0.50, is therefore not marked again until validateAmount runs.
    connect(valueField_, &QLineEdit::textChanged, this, [this] {
        showAmountError(amountUnreadable() ? unreadableAmountText() : QString());
        refreshTexts();
    });
    refreshTexts();
    return root;
}

// Brings the widgets in line with the first stage. It also turns controlsEnabled_ to true, which
// starts as false.
void CWSafeCardFormViewController::viewDidLoad() { setStage(Stage::editing); }

void CWSafeCardFormViewController::refreshTexts() {
    totalLabel_->setText(totalFeeLabelText());
    // The one button serves for creating and for checking. While a check runs it already bears the
    // title it keeps if that check settles nothing.
    createButton_->setTitle(stage_ == Stage::unchecked || stage_ == Stage::checking ? tr("Check Again") : createSafeCardText());
    createButton_->setAccessibleName(createButton_->title());
}

void CWSafeCardFormViewController::setControlsEnabled(bool enabled) {
    controlsEnabled_ = enabled;
    for (QWidget* widget : {static_cast<QWidget*>(domainField_), static_cast<QWidget*>(valueField_)}) widget->setEnabled(enabled);
}

// Every change of stage goes through here, so that fields, buttons, wait line and window size stay
// in step. stage_ is set first because refreshTexts picks the button title from it, and the window
// is fitted last, once the wait line is shown or hidden. The fields are open only while editing,
// so during a request or a check they keep showing what was asked for.
void CWSafeCardFormViewController::setStage(Stage stage) {
    stage_ = stage;
    setControlsEnabled(stage == Stage::editing);
    // The create button keeps the keyboard while it works (busy, not disabled); only while the
    // request itself runs is there nothing to cancel.
    createButton_->setBusy(stage == Stage::creating || stage == Stage::checking);
    cancelButton_->setEnabled(stage != Stage::creating);
    wait_->setVisible(stage == Stage::creating);
    refreshTexts();
    fitWindowToContent();
}

// The same label carries real failures and the neutral note that a check is running, so the colour
// is chosen anew at each call; a colour left from the last message would mislead.
void CWSafeCardFormViewController::showFailure(const QString& text, bool failure) {
    failure_->setText(text);
    QPalette palette = failure_->palette();
    const auto& color = failure ? Color::Text::alert() : Color::Text::secondary();
    palette.setColor(QPalette::WindowText, colorOr(color, failure_, failure ? QColor(200, 40, 40) : QColor(110, 110, 120)));
    failure_->setPalette(palette);
    failure_->setVisible(!text.isEmpty());
    fitWindowToContent();
}

QString CWSafeCardFormViewController::unreadableAmountText() {
    return tr("Type the amount as digits with one decimal mark and at most two decimals, such as 12.50.");
}

void CWSafeCardFormViewController::showAmountError(const QString& text) {
    amountError_->setText(text);
    amountError_->setVisible(!text.isEmpty());
    fitWindowToContent();
    valueField_->setAccentuated(!text.isEmpty());
}

// Called for its effect on the labels as well as its result, so view() comes first to have them
// built. An empty field counts as 0 and gets the minimum message, as does 0.99 (99 cents);
// "1.234,5" is no amount and gets the message on how to type it.
bool CWSafeCardFormViewController::validateAmount() {
    view();
    const bool valid = amount().value_or(0) >= 100;
    if (valid) showAmountError(QString());
    else showAmountError(amountUnreadable() ? unreadableAmountText() : tr("Enter an amount of at least $1."));
    return valid;
}

bool CWSafeCardFormViewController::validateDomain() {
    view();
    const bool valid = !domain().isEmpty();
    domainField_->setAccentuated(!valid);
    domainError_->setVisible(!valid);
    fitWindowToContent();
    return valid;
}

bool CWSafeCardFormViewController::validateFields() {
    // The results are held in two variables because joining the calls with && would skip the
    // domain check after a bad amount.
    const bool amountValid = validateAmount();
    const bool domainValid = validateDomain();
    return amountValid && domainValid;
}

// Only ever grows the window: when a line is hidden again the height stays, so the sheet does not
// jump back and forth, and a larger size set by the user is kept.
void CWSafeCardFormViewController::fitWindowToContent() {
    if (!isViewLoaded()) return;
    QWidget* window = view()->window();
    // Showing or hiding a label only marks the layout as out of date. Activating it now makes the
    // sizes read below count the change.
    if (QLayout* layout = window->layout()) layout->activate();
    // Wrapped labels need more height in a narrow window, so the height is asked for at the
    // present width where the layout supports it; the plain size hint serves otherwise.
    const int needed = window->hasHeightForWidth() ? window->heightForWidth(window->width()) : window->sizeHint().height();
    if (needed > window->height()) window->resize(window->width(), needed);
}

void CWSafeCardFormViewController::onCreateSafeCardButtonClick() {
    if (stage_ == Stage::unchecked) return checkForCard();
    // A click while a request or a check is under way does nothing, so one form cannot send two
    // creations at once.
    if (stage_ != Stage::editing || !validateFields()) return;
    showFailure(QString());
    // Kept apart from the field because the later comparison with the cards, and the messages
    // about it, must name the shop that was sent.
    requestedDomain_ = domain();
    setStage(Stage::creating);
    // There is a value here: validateFields passed only with at least 100 cents, and nothing since
    // has changed the text.
    const std::uint64_t cents = *amount();
    auto done = platform::callbackOn(this, [this](std::optional<CWSafeCard> card, std::optional<platform::Error> error) {
        // Success takes both a card and no error. The branches below run from the clearest answer
        // to the least clear, and each returns, so error is known to be set from the logging line
        // on.
        if (card && !error) {
            // The form stays disabled: the delegate closes it.
            if (delegate_) delegate_->safeCardFormViewControllerDidComplete(*this);
            return;
        }
        // Asked before the general failures, since a refusal has a sheet of its own. The stage
        // stays creating, as after a success, because the delegate closes the form.
        if (error && isPaymentRefusal(*error)) {
            if (delegate_) delegate_->safeCardFormViewControllerDidFail(*this);
            return;
        }
        if (!error) {
            // A success whose card could not be read: the card may well exist.
            platform::log("A masked card's creation was answered without a readable card");
            return checkForCard();
        }
        const failures::Failure failure = failures::logged("A masked card could not be created", *error);
        // Some failures leave open whether the service made the card. Going back to editing at
        // once would invite a second, paid card, so the cards are read first.
        if (OutcomeCheck::isNeeded(failure)) return checkForCard();
        // Not a refused payment, and no card made: the form says what happened and stays open for
        // another try.
        showFailure(failures::sentence(failure));
        setStage(Stage::editing);
    });
    const auto manager = accessObject_ ? accessObject_->cardMaskingManager() : nullptr;
    // No request went out, so the outcome is certain: no card. The stage was already moved to
    // creating and must be put back, or the form would stay busy with Cancel disabled.
    if (!manager) {
        showFailure(failures::sentence(failures::Failure::serviceError));
        setStage(Stage::editing);
        return;
    }
    manager->createSafeCard(requestedDomain_, cents, CWCardMaskingManager::CardCompletion(std::move(done)));
}

void CWSafeCardFormViewController::checkForCard() {
    // The check object and its connection are made once and used again by each Check Again;
    // connecting anew each time would run cardCheckSettled several times per result.
    if (!cardCheck_) {
        cardCheck_ = new OutcomeCheck(
            [self = QPointer(this)](std::function<void(OutcomeCheck::Finding)> found) {
                const auto manager = self && self->accessObject_ ? self->accessObject_->cardMaskingManager() : nullptr;
                if (!manager) return found(OutcomeCheck::Finding::unreadable);
                manager->requestListOfSafeCards(CWCardMaskingManager::ListCompletion(platform::callbackOn(
                    self.data(), [self, found](std::vector<CWSafeCardInfo> cards, std::optional<platform::Error> error) {
                        if (error) {
                            failures::logged("The masked cards could not be read after a creation got no answer", *error);
                            return found(OutcomeCheck::Finding::unreadable);
                        }
                        // Stored beside being reported because the settled signal carries only the
                        // outcome, and unknown covers both an undecided list and an unreadable
                        // one. cardCheckSettled needs the difference to choose its text.
                        self->lastFinding_ = findCard(cards, self->requestedDomain_, self->listedCards_);
                        found(self->lastFinding_);
                    })));
            },
            this);
        connect(cardCheck_, &OutcomeCheck::settled, this, &CWSafeCardFormViewController::cardCheckSettled);
    }
    // A failed read does not touch lastFinding_. Without this reset, a second check that fails
    // would repeat the undecided message of the first.
    lastFinding_ = OutcomeCheck::Finding::unreadable;
    showFailure(tr("No answer came from the service. The card may have been made: %1 is checking your cards.").arg(CWProductInfo::productName()),
                false);
    // The stage is set before the check starts: the reader can report at once when there is no
    // manager, and the stage that result sets must not be overwritten by checking.
    setStage(Stage::checking);
    cardCheck_->check();
}

void CWSafeCardFormViewController::cardCheckSettled(OutcomeCheck::Outcome outcome) {
    switch (outcome) {
    case OutcomeCheck::Outcome::made:
        // The delegate closes the form; the list, read again, shows the card.
        if (delegate_) delegate_->safeCardFormViewControllerDidComplete(*this);
        return;
    case OutcomeCheck::Outcome::notMade:
        showFailure(tr("No answer came from the service, and your cards hold no new card for %1: none was made. You can create it "
                       "again.")
                        .arg(requestedDomain_));
        // The one way back to editing after an unanswered request. The fields still hold what was
        // typed, so a single click sends it again.
        setStage(Stage::editing);
        return;
    case OutcomeCheck::Outcome::unknown:
        // The service is still away, or its cards cannot tell a new card from an older one: the
        // card may exist, so only another check is offered.
        if (lastFinding_ == OutcomeCheck::Finding::undecided) {
            showFailure(tr("No answer came from the service. Your cards hold an open card for %1, and %2 cannot tell whether it "
                           "is the new one: look at your cards before you create another.")
                            .arg(requestedDomain_, CWProductInfo::productName()));
            setStage(Stage::unchecked);
            return;
        }
        showFailure(tr("No answer came from the service, and your cards could not be checked yet. The card may have been "
                       "made: check again before you create another."));
        setStage(Stage::unchecked);
        return;
    }
}

// The error domain is tested along with the code because the numbers are HTTP statuses only there;
// a 402 from another domain is not taken for a refusal.
bool CWSafeCardFormViewController::isPaymentRefusal(const platform::Error& error) {
    return error.domain == kCWHTTPErrorDomain && (error.code == 400 || error.code == 402 || error.code == 422);
}

// ---- payment failed

CWPaymentWasFailedViewController::CWPaymentWasFailedViewController(QObject* parent) : ui::ViewController(parent) {}

CWPaymentWasFailedViewController::~CWPaymentWasFailedViewController() = default;

void CWPaymentWasFailedViewController::setTotalFee(std::uint64_t totalFee) {
    totalFee_ = totalFee;
    // The label doubles as the sign that the view is loaded. Values set earlier are just stored,
    // and loadView shows them through its own refreshTexts; later ones update the open sheet.
    if (description_) refreshTexts();
}

void CWPaymentWasFailedViewController::setLastFourDigits(const QString& lastFourDigits) {
    lastFourDigits_ = lastFourDigits;
    if (description_) refreshTexts();
}

QString CWPaymentWasFailedViewController::failureDescription() const {
    return tr("\u201CMasked Cards\u201D failed to access %1 from:").arg(safeCardAmount::dollars(totalFee_));
}

// The digits are optional: with none set, the line speaks of the funding card in general rather
// than ending in a blank.
QString CWPaymentWasFailedViewController::fundingCardText() const {
    return lastFourDigits_.isEmpty() ? tr("your funding card") : tr("the funding card ending in %1").arg(lastFourDigits_);
}

QWidget* CWPaymentWasFailedViewController::loadView() {
    auto* root = new QWidget;
    root->setObjectName(QStringLiteral("CWPaymentWasFailedViewController"));
    root->setMinimumWidth(420);
    auto* layout = new QVBoxLayout(root);
    layout->setContentsMargins(32, 28, 32, 24);
    layout->setSpacing(8);
    auto* title = new QLabel(tr("Payment Failed"), root);
    title->setFont(boldCorvaneFontOfSize(18));
    layout->addWidget(title);
    description_ = new QLabel(root);
    description_->setObjectName(QStringLiteral("failureDescription"));
    description_->setFont(corvaneFontOfSize(13));
    description_->setWordWrap(true);
    layout->addWidget(description_);
    fundingCard_ = new QLabel(root);
    fundingCard_->setFont(mediumCorvaneFontOfSize(13));
    layout->addWidget(fundingCard_);
    auto* advice = new QLabel(tr("Check the funding card with your bank, or use another card. No masked card was made."), root);
    advice->setFont(corvaneFontOfSize(12));
    advice->setWordWrap(true);
    layout->addWidget(advice);
    layout->addSpacing(16);

    auto* buttons = new QHBoxLayout;
    supportButton_ = cardFormButton(tr("Email Support"), false, root);
    supportButton_->setObjectName(QStringLiteral("supportButton"));
    buttons->addWidget(supportButton_);
    buttons->addStretch();
    closeButton_ = cardFormButton(tr("Close"), false, root);
    closeButton_->setObjectName(QStringLiteral("closeButton"));
    buttons->addWidget(closeButton_);
    changeCardButton_ = cardFormButton(tr("Change Card"), true, root);
    changeCardButton_->setObjectName(QStringLiteral("changeCardButton"));
    buttons->addWidget(changeCardButton_);
    layout->addLayout(buttons);

    setPrimaryButton(changeCardButton_);
    setBackButton(closeButton_);
    // Focus starts on the primary button, as the sheet has no field to type in.
    setInitialFocusWidget(changeCardButton_);
    connect(supportButton_, &CWButton::clicked, this, &CWPaymentWasFailedViewController::onEmailTheSupportButtonClick);
    connect(changeCardButton_, &CWButton::clicked, this, &CWPaymentWasFailedViewController::onChangeCardButtonClick);
    connect(closeButton_, &CWButton::clicked, this, [this] { dismiss(); });
    refreshTexts();
    return root;
}

void CWPaymentWasFailedViewController::refreshTexts() {
    description_->setText(failureDescription());
    fundingCard_->setText(fundingCardText());
}

// A handler set through setSendSupportEmail replaces the default mail call entirely. The sheet
// closes after either one.
void CWPaymentWasFailedViewController::onEmailTheSupportButtonClick() {
    const QString subject = QStringLiteral("My Payment Failed");
    const QString body = QStringLiteral("Hello,\nI would like to report a problem.\n");
    if (sendSupportEmail_) {
        sendSupportEmail_(subject, body);
    } else {
        CWProductSupport::sendEmailWithSubject(subject, body);
    }
    dismiss();
}

// The sheet does not dismiss itself here, unlike with the other two buttons: closing it is left to
// the delegate, and without one the click does nothing.
void CWPaymentWasFailedViewController::onChangeCardButtonClick() {
    if (delegate_) delegate_->userWantsToChangeFundingSource(*this);
}

}  // namespace app

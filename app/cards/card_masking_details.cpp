#include "app/cards/card_masking_details.h"

#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QPainter>
#include <QtMath>
#include <QVBoxLayout>

#include <algorithm>

#include "app/cards/card_picture.h"
#include "app/cards/card_value_transformers.h"
#include "app/services/product_info.h"
#include "app/ui/clipboard.h"
#include "app/ui/controls/button.h"
#include "app/ui/controls/elided_label.h"
#include "app/ui/controls/fonts.h"
#include "app/ui/controls/images.h"
#include "app/ui/controls/palette.h"
#include "app/ui/pane_header.h"

namespace app {

namespace {

constexpr char kHiddenCVC[] = "\u2022\u2022\u2022";

// The buttons in the looks of the other panes and sheets: a bordered gray action, a filled blue
// primary, a borderless way back.
CWButton* cardDetailsButton(const QString& title, std::uint64_t style, QWidget* parent) {
    return makeBevelButton(title, style, parent, bevel::fontSize, bevel::rowHeight);  // owned by parent
}

// A sheet's button, as the new-card sheet makes its own.
CWButton* cardSheetButton(const QString& title, bool primary, QWidget* parent) {
    CWButton* button = makeBevelButton(title, primary ? bevel::filledBlue : bevel::borderedGray, parent, bevel::fontSize, bevel::actionHeight);  // owned by parent
    button->setMinimumWidth(120);
    return button;
}

void setTextColor(QLabel* label, const QColor& color) {
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
}

QLabel* captionLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setFont(corvaneFontOfSize(12));
    setTextColor(label, colorOr(Color::Text::secondary(), parent, QColor(110, 110, 120)));
    return label;
}

QLabel* valueLabel(QWidget* parent, const QString& name) {
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    label->setFont(mediumCorvaneFontOfSize(13));
    return label;
}

}  // namespace

// ---- transaction row

namespace {

// The row's insets and the gap between its lines and its columns.
constexpr int kTransactionMarginX = 4;
constexpr int kTransactionMarginY = 6;
constexpr int kTransactionLineGap = 2;
constexpr int kTransactionColumnGap = 12;
// Room at the right, beside the list's scroll bar.
constexpr int kTransactionScrollBarRoom = 8;

// The height of one line of text in font, as a label lays it out.
int lineHeight(const QFont& font) { return qCeil(QFontMetricsF(font).height()); }

}  // namespace

QSize TransactionRowDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const {
    const int height = 2 * kTransactionMarginY + lineHeight(mediumCorvaneFontOfSize(13)) + kTransactionLineGap + lineHeight(corvaneFontOfSize(12));
    // As wide as the amount and the status need: the list stretches its rows to its viewport, so a
    // row wider than that would only bring a sideways scroll bar (and hide the amounts under the
    // upright one) once the list is short enough to scroll.
    const QFontMetrics valueMetrics(mediumCorvaneFontOfSize(13));
    const QFontMetrics captionMetrics(corvaneFontOfSize(12));
    const int rightWidth = std::max(valueMetrics.horizontalAdvance(index.data(TransactionRole::amount).toString()),
                                    captionMetrics.horizontalAdvance(index.data(TransactionRole::status).toString()));
    return QSize(2 * kTransactionMarginX + kTransactionScrollBarRoom + rightWidth, height);
}

void TransactionRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const QFont valueFont = mediumCorvaneFontOfSize(13);
    const QFont caption = corvaneFontOfSize(12);
    const QFontMetrics valueMetrics(valueFont);
    const QFontMetrics captionMetrics(caption);
    const QString amount = index.data(TransactionRole::amount).toString();
    const QString status = index.data(TransactionRole::status).toString();
    const QRect content =
        option.rect.adjusted(kTransactionMarginX, kTransactionMarginY, -kTransactionMarginX - kTransactionScrollBarRoom, -kTransactionMarginY);
    // The right column is as wide as its wider text; the left one takes the rest.
    const int rightWidth = std::max(valueMetrics.horizontalAdvance(amount), captionMetrics.horizontalAdvance(status));
    const QRect right(content.right() + 1 - rightWidth, content.top(), rightWidth, content.height());
    const QRect left(content.left(), content.top(), std::max(0, right.left() - kTransactionColumnGap - content.left()), content.height());
    const int valueHeight = lineHeight(valueFont);
    const int captionHeight = lineHeight(caption);
    const int secondLine = valueHeight + kTransactionLineGap;
    const QColor text = option.palette.color(QPalette::WindowText);
    const QColor secondary = colorOr(Color::Text::secondary(), option.widget, QColor(110, 110, 120));

    painter->save();
    painter->setFont(valueFont);
    painter->setPen(text);
    painter->drawText(QRect(left.left(), left.top(), left.width(), valueHeight), Qt::AlignLeft | Qt::AlignVCenter,
                      valueMetrics.elidedText(index.data(TransactionRole::merchant).toString(), Qt::ElideRight, left.width()));
    painter->drawText(QRect(right.left(), right.top(), right.width(), valueHeight), Qt::AlignRight | Qt::AlignVCenter, amount);
    painter->setFont(caption);
    painter->setPen(secondary);
    painter->drawText(QRect(left.left(), left.top() + secondLine, left.width(), captionHeight), Qt::AlignLeft | Qt::AlignVCenter,
                      captionMetrics.elidedText(index.data(TransactionRole::date).toString(), Qt::ElideRight, left.width()));
    painter->drawText(QRect(right.left(), right.top() + secondLine, right.width(), captionHeight), Qt::AlignRight | Qt::AlignVCenter,
                      status);
    painter->restore();
}

// ---- delete sheet

CWDeleteSafeCardViewController::CWDeleteSafeCardViewController(QObject* parent) : ui::ViewController(parent) {}

void CWDeleteSafeCardViewController::setCreditCard(std::optional<CWSafeCard> card) {
    card_ = std::move(card);
    if (icon_) refresh();
}

QWidget* CWDeleteSafeCardViewController::loadView() {
    auto* root = new QWidget;
    root->setObjectName(QStringLiteral("CWDeleteSafeCardViewController"));
    root->setMinimumWidth(420);
    auto* layout = new QVBoxLayout(root);
    layout->setContentsMargins(32, 28, 32, 24);
    layout->setSpacing(10);
    auto* header = new QHBoxLayout;
    icon_ = new CWSafeCardPicture(root);
    icon_->setFixedSize(64, 42);
    header->addWidget(icon_, 0, Qt::AlignTop);
    title_ = new QLabel(root);
    title_->setFont(boldCorvaneFontOfSize(17));
    title_->setWordWrap(true);
    header->addWidget(title_, 1);
    layout->addLayout(header);
    refundInformative_ = new QLabel(root);
    refundInformative_->setFont(corvaneFontOfSize(13));
    refundInformative_->setWordWrap(true);
    layout->addWidget(refundInformative_);
    auto* dataInformative = new QLabel(tr("The card is closed at once: shops that kept its number can no longer charge it. It stays under All Cards as closed."), root);
    dataInformative->setFont(corvaneFontOfSize(13));
    dataInformative->setWordWrap(true);
    layout->addWidget(dataInformative);
    layout->addSpacing(12);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    cancelButton_ = cardSheetButton(tr("Cancel"), false, root);
    cancelButton_->setObjectName(QStringLiteral("cancelButton"));
    deleteButton_ = cardSheetButton(tr("Delete Card"), true, root);
    deleteButton_->setObjectName(QStringLiteral("deleteButton"));
    buttons->addWidget(cancelButton_);
    buttons->addWidget(deleteButton_);
    layout->addLayout(buttons);
    setPrimaryButton(deleteButton_);
    setBackButton(cancelButton_);
    setInitialFocusWidget(deleteButton_);
    connect(deleteButton_, &CWButton::clicked, this, &CWDeleteSafeCardViewController::onDelete);
    connect(cancelButton_, &CWButton::clicked, this, [this] { dismiss(); });
    refresh();
    return root;
}

void CWDeleteSafeCardViewController::refresh() {
    const bool closed = card_ && card_->closed;
    icon_->setClosed(closed);
    const QString domain = card_ && card_->domain ? *card_->domain : QString();
    title_->setText(domain.isEmpty() ? tr("Delete this masked card?") : tr("Delete the masked card for %1?").arg(domain));
    refundInformative_->setText(card_ && card_->refundable()
                                    ? tr("The %1 left on the card goes back to your funding card.").arg(cardText::availableFunds(*card_))
                                    : tr("Any money left on the card goes back to your funding card."));
}

void CWDeleteSafeCardViewController::onDelete() {
    if (delegate_) delegate_->deleteSafeCardViewControllerDidFinish(*this, true);
    dismiss();
}

// ---- details page

CWCardMaskingDetailsViewController::CWCardMaskingDetailsViewController(CardMaskingViewModel* viewModel, QObject* parent)
    : ui::ViewController(parent), viewModel_(viewModel ? viewModel : new CardMaskingViewModel(this)) {
    connect(viewModel_, &CardMaskingViewModel::accessObjectChanged, this, &CWCardMaskingDetailsViewController::reset);
    connect(viewModel_, &CardMaskingViewModel::cardChanged, this, &CWCardMaskingDetailsViewController::refreshCard);
    connect(viewModel_, &CardMaskingViewModel::transactionsChanged, this, &CWCardMaskingDetailsViewController::refreshTransactions);
    connect(viewModel_, &CardMaskingViewModel::deletionFinished, this, &CWCardMaskingDetailsViewController::deletionFinished);
}

CWCardMaskingDetailsViewController::~CWCardMaskingDetailsViewController() = default;

void CWCardMaskingDetailsViewController::reset() {
    // Another user (or nobody) now: the page keeps nothing of the card it showed, neither in its
    // labels nor in the model.
    showCVCCode_ = false;
    if (status_) {
        status_->clear();
        status_->hide();
    }
    refreshCard();
    refreshTransactions();
}

QString CWCardMaskingDetailsViewController::availableFundsTitleText() const {
    return cardInfo() && cardInfo()->closed ? tr("No Funds Available") : tr("Available Funds:");
}

QString CWCardMaskingDetailsViewController::CVCCodeText() const {
    if (showCVCCode_ && creditCard() && creditCard()->cvcNumber) return *creditCard()->cvcNumber;
    return QString::fromUtf8(kHiddenCVC);
}

QString CWCardMaskingDetailsViewController::showCVVCodeButtonImage() const {
    return showCVCCode_ ? QStringLiteral("ClosedEyeButton") : QStringLiteral("OpenedEyeButton");
}

QString CWCardMaskingDetailsViewController::billingAddress() const {
    // Nothing is known of the address while the card is read, nor after the read failed.
    if (viewModel_->cardLoading()) return tr("Loading\u2026");
    if (viewModel_->cardFailed()) return tr("Unknown");
    if (!creditCard() || !creditCard()->billingAddress) return tr("None");
    return cardText::billingAddress(*creditCard()->billingAddress);
}

QWidget* CWCardMaskingDetailsViewController::loadView() {
    auto* root = new QWidget;
    root->setObjectName(QStringLiteral("CardMaskingDetailsViewController"));
    auto* layout = new QVBoxLayout(root);
    layout->setContentsMargins(24, 16, 24, 16);
    layout->setSpacing(12);

    auto* top = new QHBoxLayout;
    backButton_ = ui::makeBackLink(tr("Back to Cards"), root);
    backButton_->setObjectName(QStringLiteral("backButton"));
    top->addWidget(backButton_);
    domain_ = new CWElidedLabel(root);  // a long shop name ends in an ellipsis in a narrow pane
    domain_->setFont(boldCorvaneFontOfSize(20));
    top->addSpacing(12);
    top->addWidget(domain_, 1);
    layout->addLayout(top);

    auto* middle = new QHBoxLayout;
    middle->setSpacing(24);
    walletBox_ = new CWSafeCardPicture(root);
    walletBox_->setObjectName(QStringLiteral("walletBox"));
    // The card's picture gives up width to the details beside it in a narrow pane, down to three
    // fifths of its size, so that the number and the captions beside it read whole at the main
    // window's minimum size; it takes any room the details leave first.
    walletBox_->setMinimumSize(180, 108);
    walletBox_->setMaximumSize(CWSafeCardPicture::kLinesWidth, 180);
    middle->addWidget(walletBox_, 1, Qt::AlignTop);
    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(16);
    grid->setVerticalSpacing(8);
    number_ = valueLabel(root, QStringLiteral("numberLabel"));
    number_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    expiry_ = valueLabel(root, QStringLiteral("expiryLabel"));
    cvc_ = valueLabel(root, QStringLiteral("cvcTextField"));
    // The card's number and CVC can be selected, but leave the labels only as a secret: never
    // onto the X11 selection, copied only with the clipboard's secret mark.
    ui::copyOnlyAsSecret(number_);
    ui::copyOnlyAsSecret(cvc_);
    fundsTitle_ = captionLabel(QString(), root);
    funds_ = valueLabel(root, QStringLiteral("fundsLabel"));
    billing_ = valueLabel(root, QStringLiteral("billingAddressLabel"));
    billing_->setWordWrap(true);
    int row = 0;
    for (auto [caption, value] : {std::pair{captionLabel(tr("Card Number"), root), number_}, std::pair{captionLabel(tr("Expires"), root), expiry_},
                                  std::pair{captionLabel(tr("CVC"), root), cvc_}, std::pair{fundsTitle_, funds_},
                                  std::pair{captionLabel(tr("Billing Address"), root), billing_}}) {
        grid->addWidget(caption, row, 0, Qt::AlignLeft | Qt::AlignTop);
        grid->addWidget(value, row, 1, Qt::AlignLeft | Qt::AlignTop);
        caption->setBuddy(value);
        ++row;
    }
    grid->setColumnStretch(1, 1);
    grid->setRowStretch(row, 1);
    // The details are as wide in every state of the card (read or loading, open or closed, its
    // CVC shown or not), so the picture beside them keeps its size: the captions' column holds
    // the longest caption, the values' the full card number, and the address wraps in what the
    // page leaves it.
    int captionsWidth = 0;
    for (const QString& caption : {tr("Card Number"), tr("Billing Address"), tr("Available Funds:"), tr("No Funds Available")}) {
        captionsWidth = std::max(captionsWidth, fundsTitle_->fontMetrics().horizontalAdvance(caption));
    }
    grid->setColumnMinimumWidth(0, captionsWidth + 1);
    grid->setColumnMinimumWidth(1, number_->fontMetrics().horizontalAdvance(QStringLiteral("0000 0000 0000 0000")) + 1);
    billing_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    middle->addLayout(grid, 0);
    layout->addLayout(middle);

    auto* actions = new QHBoxLayout;
    copyButton_ = cardDetailsButton(tr("Copy Number"), bevel::borderedGray, root);
    copyButton_->setObjectName(QStringLiteral("copyButton"));
    cvcButton_ = cardDetailsButton(QString(), bevel::borderedGray, root);
    cvcButton_->setObjectName(QStringLiteral("cvcButton"));
    actions->addWidget(copyButton_);
    actions->addWidget(cvcButton_);
    actions->addStretch();
    deleteButton_ = cardDetailsButton(tr("Delete Card\u2026"), bevel::borderedGray, root);
    deleteButton_->setObjectName(QStringLiteral("deleteButton"));
    actions->addWidget(deleteButton_);
    layout->addLayout(actions);
    // How the actions went, on a line of its own under them as wide as the page: a failure's
    // sentence reads in a line or two, not squeezed between the buttons.
    status_ = new QLabel(root);
    status_->setObjectName(QStringLiteral("statusLabel"));
    status_->setFont(corvaneFontOfSize(12));
    status_->setWordWrap(true);
    status_->hide();
    layout->addWidget(status_);

    auto* separator = new QFrame(root);
    separator->setFixedHeight(1);
    separator->setAutoFillBackground(true);
    QPalette line = separator->palette();
    line.setColor(QPalette::Window, colorOr(Color::Common::separator(), root, QColor(220, 220, 226)));
    separator->setPalette(line);
    layout->addWidget(separator);
    auto* transactionsTitle = new QLabel(tr("Transactions"), root);
    transactionsTitle->setFont(mediumCorvaneFontOfSize(15));
    layout->addWidget(transactionsTitle);
    transactionsStatus_ = captionLabel(QString(), root);
    transactionsStatus_->setObjectName(QStringLiteral("transactionsStatus"));
    layout->addWidget(transactionsStatus_);
    transactionsView_ = new QListView(root);
    transactionsView_->setObjectName(QStringLiteral("transactionsList"));
    transactionsView_->setAccessibleName(tr("Transactions"));
    transactionsView_->setItemDelegate(new TransactionRowDelegate(transactionsView_));
    transactionsView_->setFrameShape(QFrame::NoFrame);
    // The rows are read, not chosen: the list takes no keyboard focus and shows no selection, and
    // lies on the page's background.
    transactionsView_->setFocusPolicy(Qt::NoFocus);
    transactionsView_->setSelectionMode(QAbstractItemView::NoSelection);
    transactionsView_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    transactionsView_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    transactionsView_->setUniformItemSizes(true);
    // The rows are as wide as the list: laid out again when it changes width (a narrowed window
    // shows no sideways scroll bar).
    transactionsView_->setResizeMode(QListView::Adjust);
    transactionsView_->viewport()->setBackgroundRole(QPalette::Window);
    transactionsView_->setModel(&viewModel_->transactionList());
    layout->addWidget(transactionsView_, 1);

    setBackButton(backButton_);
    setInitialFocusWidget(copyButton_);
    connect(backButton_, &CWButton::clicked, this, &CWCardMaskingDetailsViewController::goBack);
    connect(copyButton_, &CWButton::clicked, this, &CWCardMaskingDetailsViewController::copyCardNumber);
    connect(cvcButton_, &CWButton::clicked, this, &CWCardMaskingDetailsViewController::showSecurityCode);
    connect(deleteButton_, &CWButton::clicked, this, [this] {
        // After a deletion whose outcome is still unknown the button checks the card again.
        if (viewModel_->deletion() == CardMaskingViewModel::Deletion::unchecked) viewModel_->checkDeletion();
        else requestDeletion();
    });
    return root;
}

void CWCardMaskingDetailsViewController::viewDidLoad() {
    // The view counts as loaded only once loadView() has returned: a card opened before the view
    // was made is shown from here.
    refreshCard();
    refreshTransactions();
}

void CWCardMaskingDetailsViewController::setCardInfo(const CWSafeCardInfo& cardInfo) {
    if (!viewModel_->openCard(cardInfo)) return;
    if (status_) status_->hide();
    setShowCVCCode(false);
}

void CWCardMaskingDetailsViewController::setShowCVCCode(bool show) {
    showCVCCode_ = show;
    refreshCard();
}

void CWCardMaskingDetailsViewController::refreshCard() {
    if (!isViewLoaded()) return;
    const bool closed = cardInfo() && cardInfo()->closed;
    walletBox_->setClosed(closed);
    domain_->setText(cardInfo() ? cardInfo()->domain.value_or(QString()) : QString());
    const QString number = creditCard() ? cardText::fullCardNumber(*creditCard()) : QString();
    const QString expiry = creditCard() ? cardText::expirationDate(*creditCard()) : QString();
    const QString lastFour = cardInfo() ? cardInfo()->lastFourDigits.value_or(QString()) : QString();
    number_->setText(number.isEmpty() ? QStringLiteral("\u2022\u2022\u2022\u2022 %1").arg(lastFour) : number);
    expiry_->setText(!expiry.isEmpty() ? expiry : viewModel_->cardLoading() ? tr("Loading\u2026") : tr("Unknown"));
    walletBox_->setLines({number_->text(), expiry.isEmpty() ? QString() : tr("Expires %1").arg(expiry), domain_->text()});
    cvc_->setText(CVCCodeText());
    // The CVC can be selected and copied only while it shows.
    cvc_->setTextInteractionFlags(showCVCCode_ ? Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard : Qt::NoTextInteraction);
    fundsTitle_->setText(availableFundsTitleText());
    funds_->setText(cardInfo() ? cardText::availableFunds(*cardInfo()) : QString());
    funds_->setVisible(!closed);
    billing_->setText(billingAddress());
    const QString cvcTitle = showCVCCode_ ? tr("Hide CVC") : tr("Show CVC");
    cvcButton_->setTitle(cvcTitle);
    cvcButton_->setAccessibleName(cvcTitle);
    const QColor tint = colorOr(Color::Button::Action::text(), cvcButton_, cvcButton_->palette().color(QPalette::ButtonText));
    cvcButton_->setImage(namedImage(showCVCCode_ ? QStringLiteral("ClosedEyeIcon") : QStringLiteral("EyeIcon"), QSize(16, 16), tint,
                                    cvcButton_->devicePixelRatioF()));
    // While a deletion waits for the service the page keeps the user on the card being deleted:
    // its answer belongs to this card, and nothing else is done with a card that may be closing.
    // The way back and the card's own actions are greyed, and the status line says why.
    const bool waits = viewModel_->isDeleting();
    const bool known = creditCard().has_value();
    copyButton_->setEnabled(known && creditCard()->number && !waits);
    cvcButton_->setEnabled(known && creditCard()->cvcNumber && !waits);
    backButton_->setEnabled(!waits);
    // While a deletion runs the button stays where the keyboard is, busy: a disabled one would
    // hand the focus on out of the page.
    using Deletion = CardMaskingViewModel::Deletion;
    const Deletion deletion = viewModel_->deletion();
    deleteButton_->setEnabled(cardInfo().has_value());
    deleteButton_->setBusy(waits);
    const QString deleteTitle = deletion == Deletion::unchecked || deletion == Deletion::checking ? tr("Check Again") : tr("Delete Card\u2026");
    deleteButton_->setTitle(deleteTitle);
    deleteButton_->setAccessibleName(deleteTitle);
    // A deletion under way or without an answer, then a card the service could not give, say so
    // where the page says how its actions went.
    if (deletion == Deletion::deleting) {
        showStatus(tr("Deleting the card\u2026") + QLatin1Char(' ') + whyWaysWait(), false);
        statusTellsState_ = true;
    } else if (deletion == Deletion::checking) {
        showStatus(tr("No answer came from the service. The card may have been closed: %1 is checking your card.")
                           .arg(CWProductInfo::productName()) +
                       QLatin1Char(' ') + whyWaysWait(),
                   false);
        statusTellsState_ = true;
    } else if (deletion == Deletion::unchecked) {
        showStatus(tr("No answer came from the service, and your card could not be checked yet. It may have been closed: check "
                      "again before you delete it again."),
                   true);
        statusTellsState_ = true;
    } else if (viewModel_->cardFailed()) {
        showStatus(cardText::cardDetailsUnreadable(viewModel_->cardFailure()), true);
        statusTellsState_ = true;
    } else if (statusTellsState_) {
        status_->clear();
        status_->hide();
        statusTellsState_ = false;
    }
}

void CWCardMaskingDetailsViewController::refreshTransactions() {
    if (!isViewLoaded()) return;
    const std::optional<std::vector<CWTransaction>>& transactions = viewModel_->transactions();
    if (!transactions) {
        transactionsStatus_->setText(viewModel_->cardInfo() ? tr("Loading transactions\u2026") : QString());
    } else if (viewModel_->transactionsFailed()) {
        transactionsStatus_->setText(tr("The transactions could not be read. Open the card again to retry."));
    } else if (transactions->empty()) {
        transactionsStatus_->setText(tr("No transactions yet."));
    } else {
        transactionsStatus_->clear();
    }
    transactionsStatus_->setVisible(!transactionsStatus_->text().isEmpty());
}

QString CWCardMaskingDetailsViewController::whyWaysWait() const {
    return tr("A deletion that was sent cannot be withdrawn: \u201C%1\u201D, %2, %3 and the other features are available "
              "again once the service answers.")
        .arg(backButton_->accessibleName(), copyButton_->title(), cvcButton_->title());
}

void CWCardMaskingDetailsViewController::showStatus(const QString& text, bool error) {
    if (!status_) return;
    statusTellsState_ = false;
    status_->setText(text);
    const auto& color = error ? Color::Text::alert() : Color::Text::secondary();
    setTextColor(status_, colorOr(color, status_, error ? QColor(200, 40, 40) : QColor(110, 110, 120)));
    status_->show();
}

void CWCardMaskingDetailsViewController::goBack() {
    if (CWCardMaskingPresenter* p = presenter()) p->presentCardMaskingListView();
}

void CWCardMaskingDetailsViewController::copyCardNumber() {
    if (!creditCard() || !creditCard()->number) return;
    ui::copySecretToClipboard(*creditCard()->number);
    showStatus(tr("Card number copied."), false);
}

void CWCardMaskingDetailsViewController::showSecurityCode() { setShowCVCCode(!showCVCCode_); }

void CWCardMaskingDetailsViewController::requestDeletion() {
    if (!cardInfo() || viewModel_->isDeleting()) return;
    performSegue(QString::fromLatin1(CardMaskingStoryboard::deleteCardSegue), this);
}

void CWCardMaskingDetailsViewController::prepareForSegue(const ui::Segue& segue, QObject*) {
    if (auto* sheet = qobject_cast<CWDeleteSafeCardViewController*>(segue.destination)) {
        sheet->setCreditCard(creditCard());
        sheet->setDelegate(this);
    }
}

void CWCardMaskingDetailsViewController::deleteSafeCardViewControllerDidFinish(CWDeleteSafeCardViewController&, bool result) {
    if (result) deleteCardInfo();
}

void CWCardMaskingDetailsViewController::deleteCardInfo() {
    if (!viewModel_->accessObject() || !cardInfo() || !cardInfo()->cardID) return;
    viewModel_->deleteCard();
}

void CWCardMaskingDetailsViewController::deletionFinished(bool deleted) {
    if (!deleted) {
        // No failure of its own: the deletion got no answer, and the card read afterwards is open.
        const std::optional<failures::Failure> failure = viewModel_->deletionFailure();
        showStatus(failure ? cardText::cardNotDeleted(*failure)
                           : tr("No answer came from the service, and your card is still open: it was not closed. You can "
                                "delete it again."),
                   true);
        return;
    }
    status_->hide();
    goBack();
}

}  // namespace app

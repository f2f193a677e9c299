#include "app/cards/card_masking_details.h"

#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

#include "app/cards/card_masking_manager.h"
#include "app/cards/card_picture.h"
#include "app/cards/card_value_transformers.h"
#include "app/ui/clipboard.h"
#include "app/ui/controls/button.h"
#include "app/ui/controls/fonts.h"
#include "app/ui/controls/images.h"
#include "app/ui/controls/palette.h"
#include "platform/core/log.h"
#include "platform/qt/run_on.h"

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

QColor detailsTextColor(const Color::Member color, const QWidget* widget, const QColor& fallback) {
    return color ? color->resolved(widget) : fallback;
}

void setTextColor(QLabel* label, const QColor& color) {
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
}

QLabel* captionLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setFont(corvaneFontOfSize(12));
    setTextColor(label, detailsTextColor(Color::Text::secondary(), parent, QColor(110, 110, 120)));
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

CWSafeCardTransactionViewController::CWSafeCardTransactionViewController(CWTransaction transaction, QObject* parent)
    : ui::ViewController(parent), transaction_(std::move(transaction)) {}

QWidget* CWSafeCardTransactionViewController::loadView() {
    auto* row = new QFrame;
    row->setObjectName(QStringLiteral("SafeCardTransactionViewController"));
    row->setFrameShape(QFrame::NoFrame);
    auto* layout = new QGridLayout(row);
    layout->setContentsMargins(4, 6, 4, 6);
    layout->setHorizontalSpacing(12);
    layout->setVerticalSpacing(2);
    auto* merchant = new QLabel(transaction_.merchant, row);
    merchant->setFont(mediumCorvaneFontOfSize(13));
    auto* date = captionLabel(cardText::transactionDate(transaction_), row);
    auto* amount = new QLabel(cardText::transactionAmount(transaction_), row);
    amount->setFont(mediumCorvaneFontOfSize(13));
    amount->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    auto* status = captionLabel(transaction_.status, row);
    status->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    layout->addWidget(merchant, 0, 0);
    layout->addWidget(amount, 0, 1);
    layout->addWidget(date, 1, 0);
    layout->addWidget(status, 1, 1);
    layout->setColumnStretch(0, 1);
    row->setAccessibleName(QStringLiteral("%1, %2, %3, %4").arg(transaction_.merchant, amount->text(), date->text(), transaction_.status));
    return row;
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
    auto* dataInformative = new QLabel(tr("The card stops working at once. Shops that kept its number can no longer charge it."), root);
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

CWCardMaskingDetailsViewController::CWCardMaskingDetailsViewController(QObject* parent) : ui::ViewController(parent) {}

CWCardMaskingDetailsViewController::~CWCardMaskingDetailsViewController() = default;

void CWCardMaskingDetailsViewController::setCardMaskingAccessObject(std::shared_ptr<CWCardMaskingAccessObject> accessObject) {
    if (accessObject == accessObject_) return;
    accessObject_ = std::move(accessObject);
    // Another user (or nobody) now: the page keeps nothing of the card it showed, neither in its
    // labels nor here.
    cardInfo_.reset();
    creditCard_.reset();
    transactions_.reset();
    transactionsFailed_ = false;
    showCVCCode_ = false;
    deleting_ = false;
    if (status_) {
        status_->clear();
        status_->hide();
    }
    refreshCard();
    refreshTransactions();
}

QString CWCardMaskingDetailsViewController::availableFundsTitleText() const {
    return cardInfo_ && cardInfo_->closed ? tr("No Funds Available") : tr("Available Funds:");
}

QString CWCardMaskingDetailsViewController::CVCCodeText() const {
    if (showCVCCode_ && creditCard_ && creditCard_->cvcNumber) return *creditCard_->cvcNumber;
    return QString::fromUtf8(kHiddenCVC);
}

QString CWCardMaskingDetailsViewController::showCVVCodeButtonImage() const {
    return showCVCCode_ ? QStringLiteral("ClosedEyeButton") : QStringLiteral("OpenedEyeButton");
}

QString CWCardMaskingDetailsViewController::billingAddress() const {
    if (!creditCard_ || !creditCard_->billingAddress) return tr("None");
    return cardText::billingAddress(*creditCard_->billingAddress);
}

QWidget* CWCardMaskingDetailsViewController::loadView() {
    auto* root = new QWidget;
    root->setObjectName(QStringLiteral("CardMaskingDetailsViewController"));
    auto* layout = new QVBoxLayout(root);
    layout->setContentsMargins(24, 16, 24, 16);
    layout->setSpacing(12);

    auto* top = new QHBoxLayout;
    backButton_ = cardDetailsButton(tr("\u2190 Back to Cards"), bevel::borderless, root);
    backButton_->setObjectName(QStringLiteral("backButton"));
    top->addWidget(backButton_);
    domain_ = new QLabel(root);
    domain_->setFont(boldCorvaneFontOfSize(20));
    top->addSpacing(12);
    top->addWidget(domain_, 1);
    layout->addLayout(top);

    auto* middle = new QHBoxLayout;
    middle->setSpacing(24);
    walletBox_ = new CWSafeCardPicture(root);
    walletBox_->setObjectName(QStringLiteral("walletBox"));
    walletBox_->setFixedSize(300, 180);
    middle->addWidget(walletBox_, 0, Qt::AlignTop);
    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(16);
    grid->setVerticalSpacing(8);
    number_ = valueLabel(root, QStringLiteral("numberLabel"));
    number_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    expiry_ = valueLabel(root, QStringLiteral("expiryLabel"));
    cvc_ = valueLabel(root, QStringLiteral("cvcTextField"));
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
    middle->addLayout(grid, 1);
    layout->addLayout(middle);

    auto* actions = new QHBoxLayout;
    copyButton_ = cardDetailsButton(tr("Copy Number"), bevel::borderedGray, root);
    copyButton_->setObjectName(QStringLiteral("copyButton"));
    cvcButton_ = cardDetailsButton(QString(), bevel::borderedGray, root);
    cvcButton_->setObjectName(QStringLiteral("cvcButton"));
    actions->addWidget(copyButton_);
    actions->addWidget(cvcButton_);
    actions->addStretch();
    status_ = new QLabel(root);
    status_->setObjectName(QStringLiteral("statusLabel"));
    status_->setFont(corvaneFontOfSize(12));
    status_->setWordWrap(true);
    status_->hide();
    actions->addWidget(status_, 1);
    deleteButton_ = cardDetailsButton(tr("Delete Card\u2026"), bevel::borderedGray, root);
    deleteButton_->setObjectName(QStringLiteral("deleteButton"));
    actions->addWidget(deleteButton_);
    layout->addLayout(actions);

    auto* separator = new QFrame(root);
    separator->setFixedHeight(1);
    separator->setAutoFillBackground(true);
    QPalette line = separator->palette();
    line.setColor(QPalette::Window, detailsTextColor(Color::Common::separator(), root, QColor(220, 220, 226)));
    separator->setPalette(line);
    layout->addWidget(separator);
    auto* transactionsTitle = new QLabel(tr("Transactions"), root);
    transactionsTitle->setFont(mediumCorvaneFontOfSize(15));
    layout->addWidget(transactionsTitle);
    transactionsStatus_ = captionLabel(QString(), root);
    transactionsStatus_->setObjectName(QStringLiteral("transactionsStatus"));
    layout->addWidget(transactionsStatus_);
    auto* scroll = new QScrollArea(root);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setFocusPolicy(Qt::NoFocus);
    auto* list = new QWidget(scroll);
    transactionsLayout_ = new QVBoxLayout(list);
    transactionsLayout_->setContentsMargins(0, 0, 8, 0);
    transactionsLayout_->setSpacing(0);
    transactionsLayout_->addStretch();
    scroll->setWidget(list);
    layout->addWidget(scroll, 1);

    setBackButton(backButton_);
    setInitialFocusWidget(copyButton_);
    connect(backButton_, &CWButton::clicked, this, &CWCardMaskingDetailsViewController::goBack);
    connect(copyButton_, &CWButton::clicked, this, &CWCardMaskingDetailsViewController::copyCardNumber);
    connect(cvcButton_, &CWButton::clicked, this, &CWCardMaskingDetailsViewController::showSecurityCode);
    connect(deleteButton_, &CWButton::clicked, this, &CWCardMaskingDetailsViewController::requestDeletion);
    refreshCard();
    refreshTransactions();
    return root;
}

void CWCardMaskingDetailsViewController::setCardInfo(const CWSafeCardInfo& cardInfo) {
    // The entry already shown is read again only when a read of it failed (the page asks the user
    // to open the card again to retry).
    if (cardInfo_ && *cardInfo_ == cardInfo && !detailsFailed_ && !transactionsFailed_) return;
    cardInfo_ = cardInfo;
    creditCard_.reset();
    deleting_ = false;
    if (status_) status_->hide();
    loadSafeCardDetails();
    loadTransactions();
    update();
}

void CWCardMaskingDetailsViewController::update() {
    showCVCCode_ = false;
    refreshCard();
}

void CWCardMaskingDetailsViewController::setShowCVCCode(bool show) {
    showCVCCode_ = show;
    refreshCard();
}

void CWCardMaskingDetailsViewController::loadSafeCardDetails() {
    detailsFailed_ = false;
    const auto manager = accessObject_ ? accessObject_->cardMaskingManager() : nullptr;
    if (!manager || !cardInfo_) return;
    const QString id = cardInfo_->cardID.value_or(QString());
    manager->requestSafeCardDetails(id, CWCardMaskingManager::CardCompletion(platform::callbackOn(
                                            this, [this, id](std::optional<CWSafeCard> card, std::optional<platform::Error>) {
                                                // An answer about a card no longer shown is dropped.
                                                if (!cardInfo_ || cardInfo_->cardID.value_or(QString()) != id) return;
                                                detailsFailed_ = !card.has_value();
                                                creditCard_ = std::move(card);
                                                refreshCard();
                                            })));
}

void CWCardMaskingDetailsViewController::loadTransactions() {
    transactions_.reset();
    transactionsFailed_ = false;
    refreshTransactions();
    const auto manager = accessObject_ ? accessObject_->cardMaskingManager() : nullptr;
    if (!manager || !cardInfo_) return;
    const QString id = cardInfo_->cardID.value_or(QString());
    manager->requestSafeCardTransactions(
        id, CWCardMaskingManager::TransactionsCompletion(
                platform::callbackOn(this, [this, id](std::vector<CWTransaction> transactions, std::optional<platform::Error> error) {
                    if (!cardInfo_ || cardInfo_->cardID.value_or(QString()) != id) return;
                    transactions_ = std::move(transactions);
                    transactionsFailed_ = error.has_value();
                    refreshTransactions();
                })));
}

void CWCardMaskingDetailsViewController::refreshCard() {
    if (!isViewLoaded()) return;
    const bool closed = cardInfo_ && cardInfo_->closed;
    walletBox_->setClosed(closed);
    domain_->setText(cardInfo_ ? cardInfo_->domain.value_or(QString()) : QString());
    const QString number = creditCard_ ? cardText::fullCardNumber(*creditCard_) : QString();
    const QString expiry = creditCard_ ? cardText::expirationDate(*creditCard_) : QString();
    const QString lastFour = cardInfo_ ? cardInfo_->lastFourDigits.value_or(QString()) : QString();
    number_->setText(number.isEmpty() ? QStringLiteral("\u2022\u2022\u2022\u2022 %1").arg(lastFour) : number);
    expiry_->setText(expiry.isEmpty() ? tr("Unknown") : expiry);
    walletBox_->setLines({number_->text(), expiry.isEmpty() ? QString() : tr("Expires %1").arg(expiry), domain_->text()});
    cvc_->setText(CVCCodeText());
    // The CVC can be selected and copied only while it shows.
    cvc_->setTextInteractionFlags(showCVCCode_ ? Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard : Qt::NoTextInteraction);
    fundsTitle_->setText(availableFundsTitleText());
    funds_->setText(cardInfo_ ? cardText::availableFunds(*cardInfo_) : QString());
    funds_->setVisible(!closed);
    billing_->setText(billingAddress());
    const QString cvcTitle = showCVCCode_ ? tr("Hide CVC") : tr("Show CVC");
    cvcButton_->setTitle(cvcTitle);
    cvcButton_->setAccessibleName(cvcTitle);
    const QColor tint = detailsTextColor(Color::Button::Action::text(), cvcButton_, cvcButton_->palette().color(QPalette::ButtonText));
    cvcButton_->setImage(namedImage(showCVCCode_ ? QStringLiteral("ClosedEyeIcon") : QStringLiteral("EyeIcon"), QSize(16, 16), tint,
                                    cvcButton_->devicePixelRatioF()));
    const bool known = creditCard_.has_value();
    copyButton_->setEnabled(known && creditCard_->number);
    cvcButton_->setEnabled(known && creditCard_->cvcNumber);
    deleteButton_->setEnabled(cardInfo_.has_value() && !deleting_);
}

void CWCardMaskingDetailsViewController::refreshTransactions() {
    for (CWSafeCardTransactionViewController* row : transactionRows_) delete row;
    transactionRows_.clear();
    if (!isViewLoaded()) return;
    if (transactions_) {
        for (const CWTransaction& transaction : *transactions_) {
            auto* row = new CWSafeCardTransactionViewController(transaction, this);  // child controller
            transactionsLayout_->insertWidget(transactionsLayout_->count() - 1, row->view());
            transactionRows_.push_back(row);
        }
    }
    if (!transactions_) {
        transactionsStatus_->setText(cardInfo_ ? tr("Loading transactions\u2026") : QString());
    } else if (transactionsFailed_) {
        transactionsStatus_->setText(tr("The transactions could not be read. Open the card again to retry."));
    } else if (transactions_->empty()) {
        transactionsStatus_->setText(tr("No transactions yet."));
    } else {
        transactionsStatus_->clear();
    }
    transactionsStatus_->setVisible(!transactionsStatus_->text().isEmpty());
}

void CWCardMaskingDetailsViewController::showStatus(const QString& text, bool error) {
    if (!status_) return;
    status_->setText(text);
    const auto& color = error ? Color::Text::alert() : Color::Text::secondary();
    setTextColor(status_, detailsTextColor(color, status_, error ? QColor(200, 40, 40) : QColor(110, 110, 120)));
    status_->show();
}

void CWCardMaskingDetailsViewController::goBack() {
    if (CWCardMaskingPresenter* p = presenter()) p->presentCardMaskingListView();
}

void CWCardMaskingDetailsViewController::copyCardNumber() {
    if (!creditCard_ || !creditCard_->number) return;
    ui::copySecretToClipboard(*creditCard_->number);
    showStatus(tr("Card number copied."), false);
}

void CWCardMaskingDetailsViewController::showSecurityCode() { setShowCVCCode(!showCVCCode_); }

void CWCardMaskingDetailsViewController::requestDeletion() {
    if (!cardInfo_ || deleting_) return;
    performSegue(QString::fromLatin1(CardMaskingStoryboard::deleteCardSegue), this);
}

void CWCardMaskingDetailsViewController::prepareForSegue(const ui::Segue& segue, QObject*) {
    if (auto* sheet = qobject_cast<CWDeleteSafeCardViewController*>(segue.destination)) {
        sheet->setCreditCard(creditCard_);
        sheet->setDelegate(this);
    }
}

void CWCardMaskingDetailsViewController::deleteSafeCardViewControllerDidFinish(CWDeleteSafeCardViewController&, bool result) {
    if (result) deleteCardInfo();
}

void CWCardMaskingDetailsViewController::deleteCardInfo() {
    const auto manager = accessObject_ ? accessObject_->cardMaskingManager() : nullptr;
    if (!manager || !cardInfo_ || !cardInfo_->cardID) return;
    const QString id = *cardInfo_->cardID;
    deleting_ = true;
    refreshCard();
    showStatus(tr("Deleting the card\u2026"), false);
    manager->deleteSafeCard(id, platform::callbackOn(this, [this, id](CWJsonDictionary, std::optional<platform::Error> error) {
                                if (!cardInfo_ || cardInfo_->cardID != id) return;
                                deleting_ = false;
                                refreshCard();
                                if (error) {
                                    platform::log("A masked card could not be deleted: " + error->domain + " " + std::to_string(error->code));
                                    showStatus(tr("The card could not be deleted. Check your connection and try again."), true);
                                    return;
                                }
                                status_->hide();
                                goBack();
                            }));
}

}  // namespace app

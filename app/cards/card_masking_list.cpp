#include "app/cards/card_masking_list.h"

#include <QButtonGroup>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <algorithm>

#include "app/cards/card_masking_manager.h"
#include "app/cards/card_picture.h"
#include "app/cards/card_value_transformers.h"
#include "app/ui/controls/button.h"
#include "app/ui/controls/fonts.h"
#include "app/ui/controls/hover_views.h"
#include "app/ui/controls/palette.h"
#include "app/ui/controls/sorting_menus.h"
#include "app/ui/controls/pane_layout.h"
#include "platform/core/log.h"
#include "platform/notifications/notification_center.h"
#include "platform/qt/observe.h"
#include "platform/qt/run_on.h"

namespace app {

std::vector<CWSafeCardInfo> sortedSafeCards(std::vector<CWSafeCardInfo> cards, int sortType, bool ascending) {
    if (sortType != cardMaskingSortByName && sortType != cardMaskingSortByFunds) return cards;
    // Positions are sorted, not the records: equal keys keep the service's order.
    std::vector<std::size_t> order(cards.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    auto funds = [](const CWSafeCardInfo& card) { return card.closed ? std::uint64_t{0} : card.balance; };
    std::stable_sort(order.begin(), order.end(), [&](std::size_t left, std::size_t right) {
        const CWSafeCardInfo& a = cards[ascending ? left : right];
        const CWSafeCardInfo& b = cards[ascending ? right : left];
        if (sortType == cardMaskingSortByName) {
            return QString::compare(a.domain.value_or(QString()), b.domain.value_or(QString()), Qt::CaseSensitive) < 0;
        }
        return funds(a) < funds(b);
    });
    std::vector<CWSafeCardInfo> sorted;
    sorted.reserve(cards.size());
    for (std::size_t i : order) sorted.push_back(std::move(cards[i]));
    return sorted;
}

namespace {

// The pane's buttons, in the looks of the other feature panes' buttons.
CWButton* cardListButton(const QString& title, std::uint64_t style, QWidget* parent) {
    return makeBevelButton(title, style, parent, bevel::fontSize, bevel::rowHeight);  // owned by parent
}

// Checks the chosen filter's button, which reads in bold as the dark-web pane's tabs do.
void markFilter(CWButton* allCards, CWButton* withFunds, bool showAllCards) {
    allCards->setChecked(showAllCards);
    withFunds->setChecked(!showAllCards);
    allCards->setFont(showAllCards ? boldCorvaneFontOfSize(bevel::fontSize) : mediumCorvaneFontOfSize(bevel::fontSize));
    withFunds->setFont(showAllCards ? mediumCorvaneFontOfSize(bevel::fontSize) : boldCorvaneFontOfSize(bevel::fontSize));
}

// The tile's box: hover from CWHoverBox, plus focus, keys and clicks.
class CardTileBox final : public CWHoverBox {
public:
    using CWHoverBox::CWHoverBox;
    std::function<void()> activated;
    std::function<void(bool)> focusChanged;

protected:
    void keyPressEvent(QKeyEvent* event) override {
        const int key = event->key();
        if ((key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space) && activated) {
            activated();
            return;
        }
        CWHoverBox::keyPressEvent(event);
    }
    void mouseReleaseEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && activated) {
            activated();
            return;
        }
        CWHoverBox::mouseReleaseEvent(event);
    }
    void mousePressEvent(QMouseEvent* event) override { event->accept(); }
    void focusInEvent(QFocusEvent* event) override {
        CWHoverBox::focusInEvent(event);
        if (focusChanged) focusChanged(true);
    }
    void focusOutEvent(QFocusEvent* event) override {
        CWHoverBox::focusOutEvent(event);
        if (focusChanged) focusChanged(false);
    }
};

QColor listColor(Color::Member color, const QWidget* widget, const QColor& fallback) { return color ? color->resolved(widget) : fallback; }

}  // namespace

// ---- tile

CWCreditCardInfoViewController::CWCreditCardInfoViewController(CWSafeCardInfo cardInfo, QObject* parent)
    : ui::ViewController(parent), cardInfo_(std::move(cardInfo)) {}

QWidget* CWCreditCardInfoViewController::loadView() {
    auto* root = new QWidget;
    root->setObjectName(QStringLiteral("CreditCardInfoViewController"));
    root->setFixedHeight(kRowHeight);
    auto* outer = new QVBoxLayout(root);
    outer->setContentsMargins(2, 5, 2, 5);
    auto* box = new CardTileBox(root);
    box->setObjectName(QStringLiteral("cardTile"));
    box->setFocusPolicy(Qt::StrongFocus);
    box->setCursor(Qt::PointingHandCursor);
    box->activated = [this] { showDetails(); };
    box->focusChanged = [this](bool) { lift(); };
    container_ = box;
    outer->addWidget(box);

    auto* layout = new QHBoxLayout(box);
    layout->setContentsMargins(14, 8, 16, 8);
    layout->setSpacing(14);
    auto* picture = new CWSafeCardPicture(box);
    picture->setClosed(cardInfo_.closed);
    picture->setFixedSize(56, 36);
    layout->addWidget(picture);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    const QString domain = cardInfo_.domain.value_or(QString());
    auto* title = new QLabel(domain, box);
    title->setFont(mediumCorvaneFontOfSize(14));
    const QString digits = QStringLiteral("\u2022\u2022\u2022\u2022 %1").arg(cardInfo_.lastFourDigits.value_or(QString()));
    auto* number = new QLabel(digits, box);
    number->setFont(corvaneFontOfSize(12));
    QPalette secondary = number->palette();
    secondary.setColor(QPalette::WindowText, listColor(Color::Text::secondary(), box, QColor(110, 110, 120)));
    number->setPalette(secondary);
    texts->addWidget(title);
    texts->addWidget(number);
    layout->addLayout(texts, 1);
    const QString funds = cardText::balance(cardInfo_);
    auto* balance = new QLabel(funds, box);
    balance->setObjectName(QStringLiteral("balanceLabel"));
    balance->setFont(mediumCorvaneFontOfSize(14));
    if (cardInfo_.closed) balance->setPalette(secondary);
    layout->addWidget(balance);
    auto* chevron = new QLabel(QStringLiteral("\u203A"), box);
    chevron->setFont(mediumCorvaneFontOfSize(20));
    chevron->setPalette(secondary);
    layout->addWidget(chevron);
    box->setAccessibleName(tr("%1, card ending in %2, %3").arg(domain, cardInfo_.lastFourDigits.value_or(QString()), funds));
    box->setAccessibleDescription(tr("Opens the card's details"));

    shadow_ = new QGraphicsDropShadowEffect(box);  // owned by the box once set
    shadow_->setBlurRadius(14);
    shadow_->setOffset(0, 2);
    shadow_->setColor(QColor(0, 0, 0, 70));
    box->setGraphicsEffect(shadow_);
    return root;
}

void CWCreditCardInfoViewController::viewDidLoad() { disableShadow(); }

void CWCreditCardInfoViewController::viewWillAppear() {
    if (!hoverConnection_) hoverConnection_ = connect(container_, &CWHoverBox::hoveredChanged, this, [this](bool) { lift(); });
}

void CWCreditCardInfoViewController::viewDidDisappear() {
    disconnect(hoverConnection_);
    hoverConnection_ = {};
}

void CWCreditCardInfoViewController::lift() {
    if (container_->isHovered() || container_->hasFocus()) {
        enableShadow();
    } else {
        disableShadow();
    }
}

bool CWCreditCardInfoViewController::isShadowEnabled() const { return shadow_ && shadow_->isEnabled(); }

void CWCreditCardInfoViewController::enableShadow() {
    shadow_->setEnabled(true);
    const QColor fill = container_->palette().color(QPalette::Base);
    container_->setStyleSheet(QStringLiteral("#cardTile { background: %1; border: 0px; border-radius: 10px; }").arg(fill.name()));
}

void CWCreditCardInfoViewController::disableShadow() {
    shadow_->setEnabled(false);
    const QColor fill = container_->palette().color(QPalette::Base);
    const QColor border = listColor(Color::Common::separator(), container_, QColor(220, 220, 226));
    container_->setStyleSheet(
        QStringLiteral("#cardTile { background: %1; border: 1px solid %2; border-radius: 10px; }").arg(fill.name(), border.name()));
}

void CWCreditCardInfoViewController::showDetails() {
    disableShadow();
    if (delegate_) delegate_->creditCardInfoViewControllerDetailsClicked(*this, cardInfo_);
}

// ---- list

CWCardMaskingListViewController::CWCardMaskingListViewController(QObject* parent) : ui::ViewController(parent) {}

CWCardMaskingListViewController::~CWCardMaskingListViewController() = default;

void CWCardMaskingListViewController::setCardMaskingAccessObject(std::shared_ptr<CWCardMaskingAccessObject> accessObject) {
    if (accessObject == accessObject_) return;
    accessObject_ = std::move(accessObject);
    // Another user's (or no user's) cards: nothing of the earlier list stays.
    serviceCards_.clear();
    cardsLoaded_ = false;
    update();
    if (isViewLoaded() && view()->isVisible()) reloadSafeCards();
}

CWSortingMenuManager& CWCardMaskingListViewController::sortingManager() {
    if (!sortingManager_) {
        QList<CWCouple> types;
        for (auto [title, value] : {std::pair{tr("Name"), int(cardMaskingSortByName)}, std::pair{tr("Funds"), int(cardMaskingSortByFunds)},
                                    std::pair{tr("Last Used"), int(cardMaskingSortByLastUsed)}}) {
            types.append(*couple(title, value));
        }
        sortingManager_ = CWSortingMenuManager::create(QString::fromLatin1(sortIdentifier), types, {});
        connect(sortingManager_.get(), &CWSortingMenuManager::sortTypeChanged, this, [this] { update(); });
        connect(sortingManager_.get(), &CWSortingMenuManager::sortAscendingChanged, this, [this] { update(); });
    }
    return *sortingManager_;
}

QString CWCardMaskingListViewController::sortButtonTitle() const {
    if (!sortingManager_) return {};
    bool ok = false;
    const int type = sortingManager_->sortType().toInt(&ok);
    if (!ok) return {};
    switch (type) {
    case cardMaskingSortByName: return tr("Sort By: Name");
    case cardMaskingSortByFunds: return tr("Sort By: Funds");
    case cardMaskingSortByLastUsed: return tr("Sort By: Last Used");
    default: return {};
    }
}

QWidget* CWCardMaskingListViewController::loadView() {
    auto* root = new QWidget;
    root->setObjectName(QStringLiteral("CardMaskingListViewController"));
    auto* layout = ui::makePaneLayout(root);

    auto* header = new QHBoxLayout;
    header->addWidget(ui::makePaneTitle(tr("Masked Cards"), root));
    header->addStretch();
    newCardButton_ = cardListButton(tr("New Card"), bevel::filledBlue, root);
    newCardButton_->setObjectName(QStringLiteral("newCardButton"));
    header->addWidget(newCardButton_);
    layout->addLayout(header);

    auto* filters = new QHBoxLayout;
    allCardsButton_ = cardListButton(tr("All Cards"), bevel::borderless, root);
    allCardsButton_->setObjectName(QStringLiteral("allCardsButton"));
    withFundsButton_ = cardListButton(QString(), bevel::borderless, root);
    withFundsButton_->setObjectName(QStringLiteral("cardsWithFundButton"));
    auto* group = new QButtonGroup(root);
    for (CWButton* button : {allCardsButton_, withFundsButton_}) {
        button->setCheckable(true);
        group->addButton(button);
        filters->addWidget(button);
    }
    markFilter(allCardsButton_, withFundsButton_, showAllCards_);
    filters->addStretch();
    sortButton_ = cardListButton(QString(), bevel::borderless, root);
    sortButton_->setObjectName(QStringLiteral("sortButton"));
    filters->addWidget(sortButton_);
    layout->addLayout(filters);

    stack_ = new QStackedWidget(root);
    auto* intro = new QWidget(stack_);
    auto* introLayout = new QVBoxLayout(intro);
    introLayout->addStretch();
    auto* introPicture = new CWSafeCardPicture(intro);
    introPicture->setFixedSize(120, 76);
    introLayout->addWidget(introPicture, 0, Qt::AlignHCenter);
    introLayout->addSpacing(12);
    auto* introTitle = new QLabel(tr("No masked cards yet"), intro);
    introTitle->setFont(mediumCorvaneFontOfSize(16));
    introTitle->setAlignment(Qt::AlignCenter);
    auto* introText = new QLabel(tr("A masked card works at one shop only and holds just the amount you load on it, so your real card "
                                     "number never reaches the shop."),
                                 intro);
    introText->setFont(corvaneFontOfSize(13));
    introText->setWordWrap(true);
    introText->setAlignment(Qt::AlignCenter);
    introText->setFixedWidth(440);
    introLayout->addWidget(introTitle);
    introLayout->addWidget(introText, 0, Qt::AlignHCenter);
    introLayout->addSpacing(12);
    introNewCardButton_ = cardListButton(tr("Create a Masked Card"), bevel::filledBlue, intro);
    introNewCardButton_->setObjectName(QStringLiteral("introNewCardButton"));
    introLayout->addWidget(introNewCardButton_, 0, Qt::AlignHCenter);
    introLayout->addStretch();
    stack_->addWidget(intro);

    auto* scroll = new QScrollArea(stack_);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setFocusPolicy(Qt::NoFocus);
    auto* tiles = new QWidget(scroll);
    tilesLayout_ = new QVBoxLayout(tiles);
    tilesLayout_->setContentsMargins(0, 0, 0, 0);
    tilesLayout_->setSpacing(2);
    emptyFilterLabel_ = new QLabel(tr("Every card is used up or closed. Choose All Cards to see them."), tiles);
    emptyFilterLabel_->setFont(corvaneFontOfSize(13));
    emptyFilterLabel_->setAlignment(Qt::AlignCenter);
    emptyFilterLabel_->setWordWrap(true);
    tilesLayout_->addWidget(emptyFilterLabel_);
    tilesLayout_->addStretch();
    scroll->setWidget(tiles);
    stack_->addWidget(scroll);
    layout->addWidget(stack_, 1);

    connect(allCardsButton_, &CWButton::clicked, this, [this] { setShowAllCards(true); });
    connect(withFundsButton_, &CWButton::clicked, this, [this] { setShowAllCards(false); });
    connect(sortButton_, &CWButton::clicked, this, [this] { sortingManager().popUpMenuInView(sortButton_); });
    connect(newCardButton_, &CWButton::clicked, this, &CWCardMaskingListViewController::onNewSafeCardButtonClick);
    connect(introNewCardButton_, &CWButton::clicked, this, &CWCardMaskingListViewController::onNewSafeCardButtonClick);
    root->installEventFilter(this);
    return root;
}

void CWCardMaskingListViewController::viewDidLoad() {
    sortingManager();
    platform::observe(this, platform::NotificationCenter::defaultCenter(), kCWNewSafeCardHasBeenCreatedNotification,
                      [this](const platform::Notification&) { reloadSafeCards(); });
    update();
}

bool CWCardMaskingListViewController::eventFilter(QObject* watched, QEvent* event) {
    // Whenever the list comes into view, also where its container sends no appearance calls.
    if (event->type() == QEvent::Show && isViewLoaded() && watched == view()) reloadSafeCards();
    return ui::ViewController::eventFilter(watched, event);
}

void CWCardMaskingListViewController::setShowAllCards(bool showAllCards) {
    showAllCards_ = showAllCards;
    if (allCardsButton_) markFilter(allCardsButton_, withFundsButton_, showAllCards);
    update();
}

void CWCardMaskingListViewController::reloadSafeCards() {
    const auto manager = accessObject_ ? accessObject_->cardMaskingManager() : nullptr;
    if (!manager) return;
    manager->requestListOfSafeCards(CWCardMaskingManager::ListCompletion(platform::callbackOn(
        this, [this, asked = accessObject_.get()](std::vector<CWSafeCardInfo> cards, std::optional<platform::Error>) {
            if (asked != accessObject_.get()) return;  // the answer of a user who signed out
            platform::log("Masked cards listed: " + std::to_string(cards.size()));
            serviceCards_ = std::move(cards);
            cardsLoaded_ = true;
            update();
        })));
}

void CWCardMaskingListViewController::update() {
    const bool ascending = sortingManager().sortAscending();
    allCards_ = sortedSafeCards(serviceCards_, sortingManager().sortType().toInt(), ascending);
    cardsWithFunds_.clear();
    std::copy_if(allCards_.begin(), allCards_.end(), std::back_inserter(cardsWithFunds_), [](const CWSafeCardInfo& card) { return !card.closed; });
    rebuildTiles();
}

void CWCardMaskingListViewController::rebuildTiles() {
    // Keep the keyboard on the tile of the same card when the list is rebuilt under it.
    std::optional<QString> focused;
    for (CWCreditCardInfoViewController* tile : tiles_) {
        if (tile->container() && tile->container()->hasFocus()) focused = tile->cardInfo().cardID;
        // Later: a rebuild may run from inside one of the tile's own handlers.
        if (tile->isViewLoaded()) tile->view()->hide();
        tile->deleteLater();
    }
    tiles_.clear();
    if (!isViewLoaded()) return;
    const bool intro = introScreenActive();
    stack_->setCurrentIndex(intro ? 0 : 1);
    for (QWidget* widget : {allCardsButton_, withFundsButton_, sortButton_, newCardButton_}) widget->setVisible(!intro);
    withFundsButton_->setTitle(tr("With Funds (%1)").arg(cardsWithFunds_.size()));
    sortButton_->setTitle(sortButtonTitle());
    int position = 0;
    QWidget* previous = sortButton_;
    for (const CWSafeCardInfo& card : cards()) {
        auto* tile = new CWCreditCardInfoViewController(card, this);  // child controller
        tile->setDelegate(this);
        tilesLayout_->insertWidget(position++, tile->view());
        tile->beginAppearance(true);
        tile->endAppearance();
        // Tab follows the list's order.
        QWidget::setTabOrder(previous, tile->container());
        previous = tile->container();
        if (focused && card.cardID == focused) tile->container()->setFocus();
        tiles_.push_back(tile);
    }
    emptyFilterLabel_->setVisible(!intro && cards().empty());
    // The keyboard starts on the first card, else on the new-card button.
    if (intro) {
        setInitialFocusWidget(introNewCardButton_);
    } else {
        setInitialFocusWidget(tiles_.empty() ? static_cast<QWidget*>(newCardButton_) : tiles_.front()->container());
    }
}

void CWCardMaskingListViewController::onNewSafeCardButtonClick() {
    if (!accessObject_) return;
    if (!accessObject_->defaultSourceCard().get()) {
        showAddFundingSourceViewWithSafeCard(true);
    } else {
        showNewSafeCardView();
    }
}

void CWCardMaskingListViewController::showAddFundingSourceViewWithSafeCard(bool thenNewCard) {
    addFundingSourceCompletionHandler_ = [this, thenNewCard](bool result) {
        if (result && thenNewCard) showNewSafeCardView();
    };
    performSegue(QString::fromLatin1(CardMaskingStoryboard::addFundingSourceSegue), this);
}

void CWCardMaskingListViewController::showNewSafeCardView() {
    performSegue(QString::fromLatin1(CardMaskingStoryboard::newSafeCardSegue), this);
}

void CWCardMaskingListViewController::showPaymentFailedView() {
    performSegue(QString::fromLatin1(CardMaskingStoryboard::paymentFailedSegue), this);
}

void CWCardMaskingListViewController::prepareForSegue(const ui::Segue& segue, QObject*) {
    if (auto* funding = qobject_cast<CWAddFundingSourceContainerViewController*>(segue.destination)) {
        funding->setDelegate(this);
        funding->setCardMaskingAccessObject(accessObject_);
    } else if (auto* form = qobject_cast<CWSafeCardFormViewController*>(segue.destination)) {
        form->setDelegate(this);
        form->setCardMaskingAccessObject(accessObject_);
    } else if (auto* failed = qobject_cast<CWPaymentWasFailedViewController*>(segue.destination)) {
        failed->setDelegate(this);
        failed->setTotalFee(currentTotalFee_);
        const auto source = accessObject_ ? accessObject_->defaultSourceCard().get() : std::nullopt;
        failed->setLastFourDigits(source ? source->lastFourDigits : QString());
    }
}

void CWCardMaskingListViewController::creditCardInfoViewControllerDetailsClicked(CWCreditCardInfoViewController&, const CWSafeCardInfo& cardInfo) {
    if (CWCardMaskingPresenter* p = presenter(); p && cardInfo.cardID) p->presentCardMaskingDetailsViewWithCard(*cardInfo.cardID);
}

void CWCardMaskingListViewController::addFundingSourceDidFinish(CWAddFundingSourceContainerViewController& container) {
    dismissViewController(&container);
    performAddFundingSourceCompletionHandlerWithResult(true);
}

void CWCardMaskingListViewController::addFundingSourceDidCancel(CWAddFundingSourceContainerViewController& container) {
    dismissViewController(&container);
    performAddFundingSourceCompletionHandlerWithResult(false);
}

void CWCardMaskingListViewController::performAddFundingSourceCompletionHandlerWithResult(bool result) {
    auto handler = std::exchange(addFundingSourceCompletionHandler_, nullptr);
    if (handler) handler(result);
}

void CWCardMaskingListViewController::safeCardFormViewControllerDidComplete(CWSafeCardFormViewController& form) {
    currentTotalFee_ = form.totalFee();
    dismissViewController(&form);
}

void CWCardMaskingListViewController::safeCardFormViewControllerDidFail(CWSafeCardFormViewController& form) {
    currentTotalFee_ = form.totalFee();
    dismissViewController(&form);
    showPaymentFailedView();
}

void CWCardMaskingListViewController::userWantsToChangeFundingSource(CWPaymentWasFailedViewController& sheet) {
    dismissViewController(&sheet);
    showAddFundingSourceViewWithSafeCard(false);
}

}  // namespace app

/*
 * Draws the masked-cards list page and steers the sheets opened from it. The cards live in the
 * view model: a reload asks it to read them, its cardsChanged signal runs update(), and update()
 * picks between introduction, tiles and error text. Filter and sort are pushed into the model's
 * card list, which feeds the tiles, while the number on the filter button is counted here from the
 * same cards. Sheets open through performSegue(), prepareForSegue() fills them in, and their
 * delegate calls come back here to dismiss them and start the next step.
 */
#include "app/cards/card_masking_list.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListView>
#include <QPainter>
#include <QPainterPath>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <algorithm>

#include "app/cards/card_picture.h"
#include "app/cards/card_value_transformers.h"
#include "app/ui/controls/button.h"
#include "app/ui/controls/fonts.h"
#include "app/ui/controls/palette.h"
#include "app/ui/controls/sorting_menus.h"
#include "app/ui/controls/pane_layout.h"
#include "app/ui/pane_header.h"
#include "app/ui/list_pane.h"

namespace app {

namespace {

// The pane's buttons, in the looks of the other feature panes' buttons.
CWButton* cardListButton(const QString& title, std::uint64_t style, QWidget* parent) {
    return makeBevelButton(title, style, parent, bevel::fontSize, bevel::rowHeight);  // owned by parent
}

// Checks the chosen filter's button, which reads in bold as the dark-web pane's tabs do.
void markFilter(CWButton* allCards, CWButton* withFunds, bool showAllCards) {
    // Both buttons sit in one exclusive group, where unchecking the checked button has no effect.
    // Going to With Funds, this line changes nothing and the next one, by checking the other
    // button, unchecks this one.
    allCards->setChecked(showAllCards);
    withFunds->setChecked(!showAllCards);
    allCards->setFont(showAllCards ? boldCorvaneFontOfSize(bevel::fontSize) : mediumCorvaneFontOfSize(bevel::fontSize));
    withFunds->setFont(showAllCards ? mediumCorvaneFontOfSize(bevel::fontSize) : boldCorvaneFontOfSize(bevel::fontSize));
}


}  // namespace

// ---- tile

// The least width a tile needs, its margins and the card's picture (the domain elides): the list
// makes every tile as wide as its viewport, which a hint of the list's own width would overrun.
QSize CardTileDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const {
    // Left inset 17, picture 56, gap 14 and right inset 19 make 106 points; the height is 78 + 2 =
    // 80. The terms repeat the offsets written out in paint(), so a change there has to be made
    // here too.
    return QSize((2 + 1 + 14) + 56 + 14 + (2 + 1 + 16), rowHeight + gap);
}

void CardTileDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const QWidget* view = option.widget;
    // A closed card keeps its place and text, but gets another picture fill and its funds in the
    // secondary colour.
    const bool closed = index.data(CardRole::closed).toBool();
    const bool lifted = (option.state & QStyle::State_MouseOver) || (option.state & QStyle::State_HasFocus);
    const QColor secondary = colorOr(Color::Text::secondary(), view, QColor(110, 110, 120));
    const QColor text = option.palette.color(QPalette::WindowText);
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    // The shadow spreads up to 5 points while the side margin is 2, so without the clip it would
    // run into what lies beside the tile.
    painter->setClipRect(option.rect);

    // The tile's box, 2 points in from the sides and 5 from the tile's top and bottom.
    const QRect tile = option.rect.adjusted(0, 0, 0, -gap);
    // In a row 80 high the tile is 78 and the box 68. Below the box lie 5 points of margin and 2
    // of gap, just the 7 that the widest shadow layer needs (spread 5, moved down 2).
    const QRectF box = QRectF(tile).adjusted(2, 5, -2, -5);
    if (lifted) {
        // A soft shadow 2 points down, fading out over the margin around the box.
        for (int spread = 5; spread >= 1; --spread) {
            // The five layers lie on top of each other: next to the box all of them add up, at the
            // outer edge only the widest one counts, and this makes the fade. The corner radius
            // grows with the spread so that the curves stay parallel.
            QPainterPath shade;
            shade.addRoundedRect(box.adjusted(-spread, -spread + 2, spread, spread + 2), 10 + spread, 10 + spread);
            painter->fillPath(shade, QColor(0, 0, 0, 14));
        }
    }
    QPainterPath outline;
    // The border is a pen 1 point wide centred on the path, so the path moves in by half a point
    // to keep the line inside the box. A lifted tile has no border and fills the whole box.
    outline.addRoundedRect(lifted ? box : box.adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
    painter->fillPath(outline, option.palette.color(QPalette::Base));
    if (!lifted) {
        painter->setPen(QPen(colorOr(Color::Common::separator(), view, QColor(220, 220, 226)), 1));
        painter->drawPath(outline);
    }

    // Inside the box's border: the picture, the domain over the last digits, the funds and a
    // chevron, 14 points apart.
    const QRect content = tile.adjusted(2 + 1 + 14, 5 + 1 + 8, -(2 + 1 + 16), -(5 + 1 + 8));
    const QRect picture(content.left(), content.top() + (content.height() - 36) / 2, 56, 36);
    paintSafeCardPicture(*painter, QRectF(picture), safeCardFill(closed, appearanceOf(option.palette)));

    const QString balance = index.data(CardRole::balance).toString();
    const QFont balanceFont = mediumCorvaneFontOfSize(14);
    const QFont chevronFont = mediumCorvaneFontOfSize(20);
    const QString chevron = QStringLiteral("\u203A");
    const int chevronWidth = QFontMetrics(chevronFont).horizontalAdvance(chevron);
    const int balanceWidth = QFontMetrics(balanceFont).horizontalAdvance(balance);
    // The row is laid out from the right: chevron, then funds, then whatever is left for the text.
    // QRect::right() is left + width - 1, hence the + 1 here and at the picture's right edge.
    const QRect chevronRect(content.right() + 1 - chevronWidth, content.top(), chevronWidth, content.height());
    const QRect balanceRect(chevronRect.left() - 14 - balanceWidth, content.top(), balanceWidth, content.height());
    painter->setFont(chevronFont);
    painter->setPen(secondary);
    painter->drawText(chevronRect, Qt::AlignLeft | Qt::AlignVCenter, chevron);
    painter->setFont(balanceFont);
    painter->setPen(closed ? secondary : text);
    painter->drawText(balanceRect, Qt::AlignLeft | Qt::AlignVCenter, balance);

    const int textLeft = picture.right() + 1 + 14;
    // The funds are drawn in full and the domain gives way. Long funds in a narrow tile could make
    // the rest negative, so it stops at 0.
    const int textWidth = std::max(0, balanceRect.left() - 14 - textLeft);
    // Two text lines share the height with 2 points between them: (50 - 2) / 2 = 24 each, the
    // upper at 0 to 24 and the lower at 26 to 50.
    const int half = (content.height() - 2) / 2;
    const QFont titleFont = mediumCorvaneFontOfSize(14);
    const QFont numberFont = corvaneFontOfSize(12);
    painter->setFont(titleFont);
    painter->setPen(text);
    painter->drawText(QRect(textLeft, content.top(), textWidth, half), Qt::AlignLeft | Qt::AlignVCenter,
                      QFontMetrics(titleFont).elidedText(index.data(CardRole::domain).toString(), Qt::ElideRight, textWidth));
    painter->setFont(numberFont);
    painter->setPen(secondary);
    painter->drawText(QRect(textLeft, content.bottom() + 1 - half, textWidth, half), Qt::AlignLeft | Qt::AlignVCenter,
                      QStringLiteral("\u2022\u2022\u2022\u2022 %1").arg(index.data(CardRole::lastFourDigits).toString()));
    // The view uses one painter for all its rows, so the clip, pen, font and render hint set above
    // must not reach the next tile.
    painter->restore();
}

// ---- list

CWCardMaskingListViewController::CWCardMaskingListViewController(CardMaskingViewModel* viewModel, QObject* parent)
    : ui::ViewController(parent), viewModel_(viewModel ? viewModel : new CardMaskingViewModel(this)) {
    // This also creates the sort manager, which allCards() later uses without a check, so it has
    // to stay in the constructor. The update() it ends in returns at once, as no view is loaded
    // yet.
    applySort();
    connect(viewModel_, &CardMaskingViewModel::cardsChanged, this, &CWCardMaskingListViewController::update);
    // Another user's (or no user's) cards: read them at once when the list is in view.
    connect(viewModel_, &CardMaskingViewModel::accessObjectChanged, this, [this] {
        // A hidden list needs no read here, because the Show event in eventFilter() reloads it
        // when it comes into view.
        if (isViewLoaded() && view()->isVisible()) reloadSafeCards();
    });
    // A closed new-card form may have made a card that no creation notice announced (its request
    // got no answer): the list is read again.
    connect(this, &ui::ViewController::sheetDismissed, this, [this](ui::ViewController* sheet) {
        // The signal comes for other sheets as well, such as the funding flow. The pointer is
        // compared and not followed, so it does not matter whether the form still exists.
        if (sheet != openForm_) return;
        openForm_ = nullptr;
        reloadSafeCards();
    });
}

// Defined here because the unique_ptr to the sort manager needs the complete type to delete it,
// and the header only declares that class.
CWCardMaskingListViewController::~CWCardMaskingListViewController() = default;

std::vector<CWSafeCardInfo> CWCardMaskingListViewController::allCards() const {
    // Sorts by the manager's present choice at each call, so the result is a new vector and not a
    // view of the model's rows.
    return sortedSafeCards(viewModel_->cards(), sortingManager_->sortType().toInt(), sortingManager_->sortAscending());
}

std::vector<CWSafeCardInfo> CWCardMaskingListViewController::cardsWithFunds() const {
    std::vector<CWSafeCardInfo> open = allCards();
    // The closed flag alone decides; the balance is not looked at. Erasing keeps the order that
    // allCards() gave.
    std::erase_if(open, [](const CWSafeCardInfo& card) { return card.closed; });
    return open;
}

// Null until loadView() has made the tiles.
QListView* CWCardMaskingListViewController::cardsView() const { return tiles_ ? tiles_->listView() : nullptr; }

CWSortingMenuManager& CWCardMaskingListViewController::sortingManager() {
    // Made on first use, then kept for the life of the page.
    if (!sortingManager_) {
        QList<CWCouple> types;
        for (auto [title, value] : {std::pair{tr("Name"), int(cardMaskingSortByName)}, std::pair{tr("Funds"), int(cardMaskingSortByFunds)},
                                    std::pair{tr("Last Used"), int(cardMaskingSortByLastUsed)}}) {
            types.append(*couple(title, value));
        }
        sortingManager_ = CWSortingMenuManager::create(QString::fromLatin1(sortIdentifier), types, {});
        // Connected after the member is set: applySort() calls sortingManager() again, which would
        // build a second manager if the member were still empty.
        connect(sortingManager_.get(), &CWSortingMenuManager::sortTypeChanged, this, [this] { applySort(); });
        connect(sortingManager_.get(), &CWSortingMenuManager::sortAscendingChanged, this, [this] { applySort(); });
    }
    return *sortingManager_;
}

QString CWCardMaskingListViewController::sortButtonTitle() const {
    if (!sortingManager_) return {};
    bool ok = false;
    const int type = sortingManager_->sortType().toInt(&ok);
    // toInt() gives 0 for a value that is no number, which could pass for a real sort type; the
    // flag tells the two apart and leaves the title empty.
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

    ui::PaneHeader* header = ui::addPaneHeader(layout, tr("Masked Cards"), root);
    newCardButton_ = cardListButton(tr("New Card"), bevel::filledBlue, root);
    newCardButton_->setObjectName(QStringLiteral("newCardButton"));
    header->addButton(newCardButton_);

    auto* filters = new QHBoxLayout;
    allCardsButton_ = cardListButton(tr("All Cards"), bevel::borderless, root);
    allCardsButton_->setObjectName(QStringLiteral("allCardsButton"));
    // Has no title yet because it carries the number of cards; update() sets it.
    withFundsButton_ = cardListButton(QString(), bevel::borderless, root);
    withFundsButton_->setObjectName(QStringLiteral("cardsWithFundButton"));
    // A button group is exclusive by default, so one filter is checked at a time. The root owns
    // the group, not the buttons' layout.
    auto* group = new QButtonGroup(root);
    for (CWButton* button : {allCardsButton_, withFundsButton_}) {
        button->setCheckable(true);
        group->addButton(button);
        filters->addWidget(button);
    }
    // Must follow setCheckable(), since a button that is not checkable ignores setChecked(). The
    // filter may have been chosen before the view was loaded, so the member is read and not
    // assumed.
    markFilter(allCardsButton_, withFundsButton_, showAllCards_);
    filters->addStretch();
    sortButton_ = new ui::SortButton(root);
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
    ui::addPaneIntroduction(introLayout, tr("No masked cards yet"),
                            tr("A masked card works at one shop only and holds just the amount you load on it, so your real card "
                               "number never reaches the shop."),
                            intro);
    introLayout->addSpacing(12);
    introNewCardButton_ = cardListButton(tr("Create a Masked Card"), bevel::filledBlue, intro);
    introNewCardButton_->setObjectName(QStringLiteral("introNewCardButton"));
    introLayout->addWidget(introNewCardButton_, 0, Qt::AlignHCenter);
    introLayout->addStretch();
    // The introduction has to be added first and the tiles second: update() picks the page by
    // index, 0 or 1.
    stack_->addWidget(intro);

    tiles_ = new ui::ListPane(stack_);
    QListView* list = tiles_->listView();
    list->setAccessibleName(tr("Masked cards"));
    // A view does not take ownership of its delegate, so the list is made its parent to have it
    // deleted along with the list.
    list->setItemDelegate(new CardTileDelegate(list));
    // The tiles lie on the pane's background, as a column of boxes.
    list->viewport()->setBackgroundRole(QPalette::Window);
    // Hover events let the view follow the item under the pointer; the delegate then gets
    // State_MouseOver and lifts that tile.
    list->viewport()->setAttribute(Qt::WA_Hover);
    list->viewport()->setCursor(Qt::PointingHandCursor);
    list->installEventFilter(this);
    // The list belongs to the view model, so a filter or sort set before the view was loaded
    // already holds for these rows.
    tiles_->setModel(&viewModel_->cardList());
    stack_->addWidget(tiles_);
    layout->addWidget(stack_, 1);

    connect(allCardsButton_, &CWButton::clicked, this, [this] { setShowAllCards(true); });
    connect(withFundsButton_, &CWButton::clicked, this, [this] { setShowAllCards(false); });
    connect(sortButton_, &CWButton::clicked, this, [this] { sortingManager().popUpMenuInView(sortButton_); });
    connect(newCardButton_, &CWButton::clicked, this, &CWCardMaskingListViewController::onNewSafeCardButtonClick);
    connect(introNewCardButton_, &CWButton::clicked, this, &CWCardMaskingListViewController::onNewSafeCardButtonClick);
    // Passes the card's id and not its row, because a row number changes its meaning with each
    // sort, filter or reload.
    connect(list, &QListView::clicked, this, [this](const QModelIndex& index) { showDetails(index.data(ui::ListRole::id).toString()); });
    // Tab goes from the sort button to the tiles.
    QWidget::setTabOrder(sortButton_, list);
    root->installEventFilter(this);
    return root;
}

void CWCardMaskingListViewController::viewDidLoad() { update(); }

bool CWCardMaskingListViewController::eventFilter(QObject* watched, QEvent* event) {
    // Whenever the list comes into view, also where its container sends no appearance calls.
    if (event->type() == QEvent::Show && isViewLoaded() && watched == view()) reloadSafeCards();
    // Enter, Return and Space open the current tile, as a click does.
    if (event->type() == QEvent::KeyPress && tiles_ && watched == tiles_->listView()) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        const QModelIndex current = tiles_->listView()->currentIndex();
        if ((key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space) && current.isValid()) {
            showDetails(current.data(ui::ListRole::id).toString());
            // Consumed, so the list does not handle the same key a second time. Without a current
            // tile the key passes on as usual.
            return true;
        }
    }
    return ui::ViewController::eventFilter(watched, event);
}

void CWCardMaskingListViewController::setShowAllCards(bool showAllCards) {
    showAllCards_ = showAllCards;
    // Before the view is loaded there are no buttons to mark; loadView() then marks them from the
    // member.
    if (allCardsButton_) markFilter(allCardsButton_, withFundsButton_, showAllCards);
    // Goes to the model before update(), which reads the filtered row count to choose where the
    // keyboard starts.
    viewModel_->cardList().setShowAllCards(showAllCards);
    update();
}

void CWCardMaskingListViewController::applySort() {
    viewModel_->cardList().setSort(sortingManager().sortType().toInt(), sortingManager().sortAscending());
    // Brings the sort button's title in line with the new choice.
    update();
}

// Returns nothing to the caller: the outcome is shown when the model signals cardsChanged, which
// runs update().
void CWCardMaskingListViewController::reloadSafeCards() { viewModel_->reloadCards(); }

void CWCardMaskingListViewController::update() {
    // Signals and the constructor call this before loadView() has run, when the widgets used below
    // are still null.
    if (!isViewLoaded()) return;
    const bool intro = introScreenActive();
    stack_->setCurrentIndex(intro ? 0 : 1);
    // The introduction has its own button for a new card, and filters or sorting have nothing to
    // work on there.
    for (QWidget* widget : {allCardsButton_, withFundsButton_, sortButton_, newCardButton_}) widget->setVisible(!intro);
    // A list that could not be read says so once: in place of the cards when none is known, else
    // over the cards read before. Each filter says in its own words why it shows no card.
    const bool failed = viewModel_->cardsFailed();
    // A count only of cards that were read: with none known, the filter claims no number.
    withFundsButton_->setTitle(failed && viewModel_->cards().empty() ? tr("With Funds")
                                                                     : tr("With Funds (%1)").arg(cardsWithFunds().size()));
    sortButton_->setTitle(sortButtonTitle());
    const QString unreadable = cardText::cardsUnreadable(viewModel_->cardsFailure());
    if (failed && viewModel_->cards().empty()) {
        // An error left from an earlier failure would otherwise stand beside the empty text, which
        // now says the same.
        tiles_->clearError();
        tiles_->setEmptyText(unreadable);
    } else {
        if (failed) tiles_->showError(unreadable);
        else tiles_->clearError();
        tiles_->setEmptyText(showAllCards_ ? tr("You have no masked cards.")
                                           : tr("Every card is used up or closed. Choose All Cards to see them."));
    }
    // The keyboard starts on the first card, else on the new-card button.
    if (intro) {
        setInitialFocusWidget(introNewCardButton_);
    } else {
        // The row count is taken after filtering. With two cards, both closed, With Funds shows no
        // row, so the keyboard starts on the new-card button although cards exist.
        setInitialFocusWidget(viewModel_->cardList().rowCount() == 0 ? static_cast<QWidget*>(newCardButton_) : tiles_->listView());
    }
}

void CWCardMaskingListViewController::onNewSafeCardButtonClick() {
    // Without an access object neither sheet would have anything to work with, so the click does
    // nothing.
    if (!viewModel_->accessObject()) return;
    if (!viewModel_->defaultSourceCard()) {
        // A new card needs a funding card; passing true makes the finished flow go on to the form,
        // so the user need not click again.
        showAddFundingSourceViewWithSafeCard(true);
    } else {
        showNewSafeCardView();
    }
}

void CWCardMaskingListViewController::showAddFundingSourceViewWithSafeCard(bool thenNewCard) {
    // Stored before the sheet opens, so it is in place however soon the flow ends. A cancelled
    // flow passes false and opens nothing; so does a finished one that was started without
    // thenNewCard.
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
    // The type of the destination, not the segue's name, decides what is handed over. Each sheet
    // gets this page as its delegate, or its end would never be reported here.
    if (auto* funding = qobject_cast<CWAddFundingSourceContainerViewController*>(segue.destination)) {
        funding->setDelegate(this);
        funding->setCardMaskingAccessObject(viewModel_->accessObject());
    } else if (auto* form = qobject_cast<CWSafeCardFormViewController*>(segue.destination)) {
        form->setDelegate(this);
        form->setCardMaskingAccessObject(viewModel_->accessObject());
        // Remembered so that the sheetDismissed handler can tell this form from other sheets and
        // read the list again.
        openForm_ = form;
        // Cards that could not be read are no list: a new card could not be told from an older one.
        std::optional<std::vector<QString>> listed;
        // No value means that the cards are not known, while an empty vector means that there are
        // none. The form gets the first before a read has finished or after a failed one.
        if (viewModel_->cardsLoaded() && !viewModel_->cardsFailed()) {
            listed.emplace();
            // A card without an id still adds an entry, as an empty string, so the number of
            // entries equals the number of cards.
            for (const CWSafeCardInfo& card : viewModel_->cards()) listed->push_back(card.cardID.value_or(QString()));
        }
        form->setListedCards(std::move(listed));
    } else if (auto* failed = qobject_cast<CWPaymentWasFailedViewController*>(segue.destination)) {
        failed->setDelegate(this);
        // Relies on safeCardFormViewControllerDidFail() having stored the total before it opened
        // this sheet.
        failed->setTotalFee(currentTotalFee_);
        const auto source = viewModel_->defaultSourceCard();
        failed->setLastFourDigits(source ? source->lastFourDigits : QString());
    }
}

void CWCardMaskingListViewController::showDetails(const QString& cardID) {
    // Without a presenter there is no page to go to, and the call does nothing.
    if (CWCardMaskingPresenter* p = presenter()) p->presentCardMaskingDetailsViewWithCard(cardID);
}

void CWCardMaskingListViewController::addFundingSourceDidFinish(CWAddFundingSourceContainerViewController& container) {
    // The container goes first, because the handler may present the new-card form at once.
    dismissViewController(&container);
    performAddFundingSourceCompletionHandlerWithResult(true);
}

void CWCardMaskingListViewController::addFundingSourceDidCancel(CWAddFundingSourceContainerViewController& container) {
    dismissViewController(&container);
    performAddFundingSourceCompletionHandlerWithResult(false);
}

void CWCardMaskingListViewController::performAddFundingSourceCompletionHandlerWithResult(bool result) {
    // The member is emptied before the call, so a handler runs once at most, and one that starts
    // another flow can store its own without having it wiped afterwards.
    auto handler = std::exchange(addFundingSourceCompletionHandler_, nullptr);
    if (handler) handler(result);
}

void CWCardMaskingListViewController::safeCardFormViewControllerDidComplete(CWSafeCardFormViewController& form) {
    // Read while the form is still presented, since it may not outlive its dismissal.
    currentTotalFee_ = form.totalFee();
    dismissViewController(&form);
}

void CWCardMaskingListViewController::safeCardFormViewControllerDidFail(CWSafeCardFormViewController& form) {
    currentTotalFee_ = form.totalFee();
    dismissViewController(&form);
    // Comes last: the total has to be stored and the form gone before the next sheet is prepared
    // and presented.
    showPaymentFailedView();
}

void CWCardMaskingListViewController::userWantsToChangeFundingSource(CWPaymentWasFailedViewController& sheet) {
    dismissViewController(&sheet);
    // Passes false, so that changing the funding card ends back at the list instead of opening a
    // new form.
    showAddFundingSourceViewWithSafeCard(false);
}

}  // namespace app

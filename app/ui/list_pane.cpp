/*
 * Draws list rows and puts the list, its placeholder and an error line together in one widget. The
 * error label sits above a stack that shows either the list or the placeholder, so an error can
 * appear over rows that stay in view. setModel connects the pane to the model, whose insertions,
 * removals and resets lead to updatePlaceholder, which picks the page from the row count. The
 * delegate reads what it paints from the model's roles, and activating a row sends out its id
 * rather than its position.
 */
#include "app/ui/list_pane.h"

#include <QLabel>
#include <QPainter>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "app/ui/controls/fonts.h"
#include "app/ui/controls/palette.h"
#include "app/ui/list_model.h"

namespace app::ui {

namespace {

// Shared by paint and sizeHint: 16 of padding, a 32 icon and a gap of 12 put the text at 60, and a
// second padding makes the least width 76.
constexpr int kRowPadding = 16;
constexpr int kIconGap = 12;

}  // namespace

void paintListRowBackground(QPainter* painter, const QStyleOptionViewItem& option) {
    // Selection is tested first, so a selected row under the mouse gets the selection fill only.
    // Both fills are mostly transparent and take their hue from the view's palette.
    if (option.state & QStyle::State_Selected) {
        QColor fill = option.palette.color(QPalette::Highlight);
        fill.setAlphaF(0.18);
        painter->fillRect(option.rect, fill);
    } else if (option.state & QStyle::State_MouseOver) {
        QColor fill = option.palette.color(QPalette::Text);
        fill.setAlphaF(0.05);
        painter->fillRect(option.rect, fill);
    }
}

void ListRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const Appearance appearance = appearanceOf(option.palette);
    const QRect rect = option.rect;
    // The view paints its rows with one painter, so the font, pen, brush and render hint set below
    // must not carry over to the next row.
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);

    paintListRowBackground(painter, option);

    int textLeft = rect.left() + kRowPadding;
    const QVariant decoration = index.data(Qt::DecorationRole);
    if (!decoration.isNull()) {
        const QRect iconRect(textLeft, rect.top() + (rect.height() - iconSize) / 2, iconSize, iconSize);
        if (decoration.canConvert<QIcon>()) decoration.value<QIcon>().paint(painter, iconRect);
        else if (decoration.canConvert<QPixmap>()) painter->drawPixmap(iconRect, decoration.value<QPixmap>());
        // For a row starting at 0 the icon covers 16 to 47, so the text starts at 47 + 1 + 12 =
        // 60. Without a decoration it starts at 16.
        textLeft = iconRect.right() + 1 + kIconGap;
    }

    const QString title = index.data(Qt::DisplayRole).toString();
    const QString subtitle = index.data(ListRole::subtitle).toString();
    const QRect textRect(textLeft, rect.top(), rect.right() - kRowPadding - textLeft, rect.height());
    const QFont titleFont = mediumCorvaneFontOfSize(13);
    const QFont subtitleFont = corvaneFontOfSize(11);
    const QFontMetrics titleMetrics(titleFont);
    const QFontMetrics subtitleMetrics(subtitleFont);
    const int spacing = subtitle.isEmpty() ? 0 : 2;
    const int blockHeight = titleMetrics.height() + (subtitle.isEmpty() ? 0 : spacing + subtitleMetrics.height());
    // Title and subtitle are centred as one block: with line heights of 16 and 14 the block is 16
    // + 2 + 14 = 32, so in a row of 56 the title starts 12 down. A title alone would start 20
    // down.
    int y = textRect.top() + (textRect.height() - blockHeight) / 2;

    painter->setFont(titleFont);
    painter->setPen(colorOr(Color::Text::primary(), appearance, option.palette.color(QPalette::Text)));
    painter->drawText(QRect(textRect.left(), y, textRect.width(), titleMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                      titleMetrics.elidedText(title, Qt::ElideRight, textRect.width()));
    if (!subtitle.isEmpty()) {
        y += titleMetrics.height() + spacing;
        painter->setFont(subtitleFont);
        painter->setPen(colorOr(Color::Text::secondary(), appearance, option.palette.color(QPalette::PlaceholderText)));
        painter->drawText(QRect(textRect.left(), y, textRect.width(), subtitleMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                          subtitleMetrics.elidedText(subtitle, Qt::ElideRight, textRect.width()));
    }

    painter->setPen(colorOr(Color::Common::separator(), appearance, option.palette.color(QPalette::Mid)));
    // Starts at the text, not at the icon, so the line's left end shifts with textLeft.
    painter->drawLine(QPoint(textLeft, rect.bottom()), QPoint(rect.right() - kRowPadding, rect.bottom()));

    if (option.state & QStyle::State_HasFocus) {
        QPen focus(option.palette.color(QPalette::Highlight));
        focus.setWidth(2);
        painter->setPen(focus);
        painter->setBrush(Qt::NoBrush);
        // Drawn last, over the fill and the separator. The pen is 2 wide and centred on the
        // outline, so an inset of 2 keeps the stroke inside the row, between 1 and 3 from its
        // edge.
        painter->drawRoundedRect(QRectF(rect).adjusted(2, 2, -2, -2), 4, 4);
    }
    painter->restore();
}

// The width is the least a row needs (its texts elide): the list makes every row as wide as its
// viewport. A hint of the list's own width (what option.rect holds here) would be wider than the
// viewport beside a vertical scroll bar, and stay as wide when the window narrows, so the rows
// would run under a sideways scroll bar.
QSize ListRowDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const {
    return QSize(2 * kRowPadding + iconSize + kIconGap, rowHeight);
}

ListPane::ListPane(QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    error_ = new QLabel(this);
    error_->setObjectName(QStringLiteral("listError"));
    error_->setWordWrap(true);
    error_->setContentsMargins(kRowPadding, 8, kRowPadding, 8);
    error_->setFont(corvaneFontOfSize(12));
    if (const auto& alert = Color::Text::alert()) {
        QPalette palette = error_->palette();
        palette.setColor(QPalette::WindowText, alert->resolved(this));
        error_->setPalette(palette);
    }
    error_->setAccessibleName(tr("Error"));
    error_->hide();
    layout->addWidget(error_);

    stack_ = new QStackedWidget(this);
    list_ = new QListView(stack_);
    list_->setItemDelegate(new ListRowDelegate(list_));
    list_->setFrameShape(QFrame::NoFrame);
    // Lets the view measure one row and use that size for the rest. This holds because sizeHint
    // ignores the index; a delegate with rows of varying height would need it off.
    list_->setUniformItemSizes(true);
    list_->setMouseTracking(true);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    list_->setAccessibleName(tr("List"));
    stack_->addWidget(list_);

    placeholder_ = new QLabel(stack_);
    placeholder_->setObjectName(QStringLiteral("listPlaceholder"));
    placeholder_->setAlignment(Qt::AlignCenter);
    placeholder_->setWordWrap(true);
    placeholder_->setFont(corvaneFontOfSize(13));
    if (const auto& secondary = Color::Text::secondary()) {
        QPalette palette = placeholder_->palette();
        palette.setColor(QPalette::WindowText, secondary->resolved(this));
        placeholder_->setPalette(palette);
    }
    stack_->addWidget(placeholder_);
    layout->addWidget(stack_, 1);
    setFocusProxy(list_);

    // QListView reports Enter as activated() on this platform; a double click too.
    connect(list_, &QListView::activated, this, [this](const QModelIndex& index) {
        emit rowActivated(index.data(ListRole::id).toString());
    });
    updatePlaceholder();
}

// The model may be a child of the pane, destroyed after the pane's own widgets: stop hearing it first.
ListPane::~ListPane() {
    if (model_) disconnect(model_, nullptr, this, nullptr);
}

void ListPane::setModel(QAbstractItemModel* model) {
    // Drops the old model's connections to the pane, the lambdas included. Left in place, the old
    // model's destruction would clear model_ although it already points to the new one.
    if (model_) disconnect(model_, nullptr, this, nullptr);
    model_ = model;
    // Comes before the connections below: slots run in the order they were connected, so the view
    // has taken in new rows by the time the pane's handlers run.
    list_->setModel(model);
    if (model_) {
        connect(model_, &QAbstractItemModel::rowsInserted, this, &ListPane::updatePlaceholder);
        connect(model_, &QAbstractItemModel::rowsRemoved, this, &ListPane::updatePlaceholder);
        connect(model_, &QAbstractItemModel::modelReset, this, &ListPane::updatePlaceholder);
        connect(model_, &QAbstractItemModel::rowsInserted, this, [this] {
            // Makes the first row current when rows arrive in a list that has no current row; an
            // existing current row is left alone.
            if (!list_->currentIndex().isValid() && model_->rowCount() > 0) list_->setCurrentIndex(model_->index(0, 0));
        });
        // destroyed() comes from the QObject destructor, when the model's own part is already
        // gone, so model_ is cleared before updatePlaceholder could ask it for a row count.
        connect(model_, &QObject::destroyed, this, [this] { model_ = nullptr; updatePlaceholder(); });
        if (model_->rowCount() > 0) list_->setCurrentIndex(model_->index(0, 0));
    }
    updatePlaceholder();
}

void ListPane::setEmptyText(const QString& text) {
    placeholder_->setText(text);
    placeholder_->setAccessibleName(text);
}

void ListPane::showError(const QString& error) {
    error_->setText(error);
    error_->setAccessibleName(error);
    error_->show();
}

void ListPane::clearError() {
    error_->clear();
    error_->hide();
}

bool ListPane::isShowingPlaceholder() const { return stack_->currentWidget() == placeholder_; }

// isHidden() looks at the label's own state, so the text is reported even while the pane or its
// window is not on screen.
QString ListPane::errorText() const { return error_->isHidden() ? QString() : error_->text(); }

void ListPane::updatePlaceholder() {
    // No model counts as empty. The signals connected in setModel arrive after the change, so
    // rowCount() is already the new count; moves and data changes cannot alter it and are not
    // listened to.
    const bool empty = !model_ || model_->rowCount() == 0;
    stack_->setCurrentWidget(empty ? static_cast<QWidget*>(placeholder_) : list_);
    // While the placeholder shows, focus given to the pane must not be passed on to the list on
    // the hidden page.
    setFocusProxy(empty ? nullptr : list_);
}

}  // namespace app::ui

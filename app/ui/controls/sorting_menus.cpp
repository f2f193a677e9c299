/*
 * Builds checkable sort menus and keeps their choice in the settings. Two managers share the menu
 * helpers and the direction key: one stores the chosen couple's value and emits signals, the other
 * stores an index and reports through virtual functions. The first pop-up builds the menu and
 * performs the item of the stored choice, so listeners hear of it before the user picks anything;
 * later pop-ups reuse the menu. Sort items come first in the menu, in list order, so a position in
 * the menu doubles as a sort-type position. The stored state is read from the settings whenever it
 * is needed, not cached.
 */
#include "app/ui/controls/sorting_menus.h"

#include <QApplication>
#include <QPainter>
#include <QPointer>
#include <QProxyStyle>
#include <QStyleFactory>
#include <QStyleOption>
#include <QWidget>

#include "app/ui/controls/fonts.h"
#include "app/ui/controls/palette.h"
#include "app/ui/controls/sort_settings.h"

namespace app {

namespace {

// These strings are part of the stored format: changing one makes earlier choices unreadable. Both
// managers use the direction key; the first key goes with a stored value, the last with a stored
// index.
const QString kSortTypeKey = QStringLiteral("sortType");
const QString kSortAscendingKey = QStringLiteral("sortAscending");
const QString kSortTypeIndexKey = QStringLiteral("sortTypeIndexKey");

// The interface's style, with the border of a menu's check box in menuCheckBoxBorderColor: the
// style draws it in its window colour darkened, which in the dark appearance is nearly the menu's
// own colour, so an unchecked item would show no box.
class MenuCheckBoxStyle final : public QProxyStyle {
public:
    MenuCheckBoxStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter, const QWidget* widget) const override {
        QProxyStyle::drawPrimitive(element, option, painter, widget);
        // Check boxes outside menus keep the style's own border; a null widget fails the cast and
        // also ends here.
        if (element != PE_IndicatorCheckBox || !qobject_cast<const QMenu*>(widget)) return;
        // Over the style's border, on the same pixels.
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing, true);
        // Antialiased lines are centred on their coordinates, so without the half-pixel shift a
        // one-pixel line would smear over two pixels. A box 13 wide at 0 becomes a rectangle 12
        // wide, its sides at 0.5 and 12.5, filling pixel columns 0 and 12.
        painter->translate(0.5, 0.5);
        painter->setBrush(Qt::NoBrush);
        painter->setPen(menuCheckBoxBorderColor(appearanceOf(option->palette)));
        painter->drawRect(option->rect.adjusted(0, 0, -1, -1));
        painter->restore();
    }
};

QStyle* menuStyle() {
    // One style serves the menus of both managers. The QPointer turns null when the application
    // deletes the style, so a later application object gets a new one instead of a dangling
    // pointer.
    static QPointer<QStyle> style;
    if (!style) {
        style = new MenuCheckBoxStyle;
        style->setParent(qApp);  // deleted with the application
    }
    return style;
}

// The title attributes of every item: the regular typeface at 12 in the primary text colour of the
// view's appearance; the items' boxes in the menu style's border.
void applyTitleAttributes(QMenu& menu, const QWidget* view) {
    // QWidget::setStyle takes no ownership, which is why the style has a parent of its own. The
    // test spares a menu that already has the style from being restyled at each pop-up.
    if (menu.style() != menuStyle()) menu.setStyle(menuStyle());
    menu.setFont(corvaneFontOfSize(12));
    // Resolved anew at each pop-up, so a reused menu picks up the view's current appearance.
    // Without a colour the menu keeps its palette.
    if (const auto& color = Color::Text::primary()) {
        QPalette palette = menu.palette();
        const QColor resolved = color->resolved(view);
        palette.setColor(QPalette::WindowText, resolved);
        palette.setColor(QPalette::Text, resolved);
        palette.setColor(QPalette::ButtonText, resolved);
        menu.setPalette(palette);
    }
}

QAction* addItem(QMenu& menu, const QString& title) {
    QAction* item = menu.addAction(title);
    item->setCheckable(true);  // on and off are set by the manager, not by the click
    return item;
}

// Pops the menu up with its first item at the view's bottom-left corner.
void popUp(QMenu& menu, QWidget* view) {
    const QList<QAction*> items = menu.actions();
    // popup() returns at once while the menu is still open, so the menu must outlive this call;
    // the managers hold it in menu_.
    menu.popup(view->mapToGlobal(QPoint(0, view->height())), items.isEmpty() ? nullptr : items.first());
}

// Tests the stored type, not convertibility: the string "2" would convert to a number but is no
// integer here.
bool isInteger(const QVariant& value) {
    switch (value.typeId()) {
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::LongLong:
        case QMetaType::ULongLong:
        case QMetaType::Long:
        case QMetaType::ULong:
            return true;
        default:
            return false;
    }
}

}  // namespace

// ---- CWCouple

std::optional<CWCouple> CWCouple::make(QVariant leftHand, QVariant rightHand) {
    // Only an invalid QVariant counts as missing; one that holds an empty string passes.
    if (!leftHand.isValid() || !rightHand.isValid()) return std::nullopt;
    return CWCouple(std::move(leftHand), std::move(rightHand));
}

std::optional<CWCouple> couple(QVariant leftHand, QVariant rightHand) {
    return CWCouple::make(std::move(leftHand), std::move(rightHand));
}

// ---- CWSortingMenuManager

std::unique_ptr<CWSortingMenuManager> CWSortingMenuManager::create(const QString& identifier,
                                                                   QList<CWCouple> sortingCouples,
                                                                   QList<CWCouple> directionCouples) {
    // An empty identifier that is not null is accepted.
    if (identifier.isNull()) return nullptr;
    return std::make_unique<CWSortingMenuManager>(Key(), identifier, std::move(sortingCouples),
                                                  std::move(directionCouples));
}

CWSortingMenuManager::CWSortingMenuManager(Key, QString identifier, QList<CWCouple> sortingCouples,
                                           QList<CWCouple> directionCouples)
    : identifier_(std::move(identifier)),
      sortingCouples_(std::move(sortingCouples)),
      directionCouples_(std::move(directionCouples)) {}

CWSortingMenuManager::~CWSortingMenuManager() = default;

std::optional<QVariantMap> CWSortingMenuManager::sortInfo() const { return sort_settings::read(identifier_); }

void CWSortingMenuManager::setSortInfo(const QVariantMap& info) { sort_settings::write(identifier_, info); }

// Edits a copy of the dictionary and writes it back whole, which preserves the other entries. A
// stored value that is not a dictionary reads as none and is replaced.
void CWSortingMenuManager::setSortInfoValue(const QVariant& value, const QString& key) {
    if (key.isEmpty()) return;
    QVariantMap info = sortInfo().value_or(QVariantMap());
    if (value.isValid()) {
        info.insert(key, value);
    } else {
        info.remove(key);
    }
    setSortInfo(info);
}

// A stored value is returned even when it equals no couple's value; sortTypeIndex() then gives
// kNotFound. With nothing stored and no couples the result is invalid.
QVariant CWSortingMenuManager::sortType() const {
    const auto info = sortInfo();
    if (info && info->contains(kSortTypeKey)) return info->value(kSortTypeKey);
    return sortingCouples_.isEmpty() ? QVariant() : sortingCouples_.first().rightHand();
}

// Stores before emitting, so a slot that reads the settings sees the new value. An invalid value
// removes the entry, after which sortType() falls back to the first couple.
void CWSortingMenuManager::setSortType(const QVariant& sortType) {
    setSortInfoValue(sortType, kSortTypeKey);
    emit sortTypeChanged(sortType);
}

bool CWSortingMenuManager::sortAscending() const {
    const auto info = sortInfo();
    if (!info) return true;
    const QVariant value = info->value(kSortAscendingKey);
    // Only a real Boolean counts: a stored integer 0 reads as true, not as false.
    return value.typeId() == QMetaType::Bool ? value.toBool() : true;
}

void CWSortingMenuManager::setSortAscending(bool ascending) {
    setSortInfoValue(ascending, kSortAscendingKey);
    emit sortAscendingChanged(ascending);
}

std::int64_t CWSortingMenuManager::sortTypeIndex() const {
    const QVariant current = sortType();
    for (qsizetype i = 0; i < sortingCouples_.size(); ++i) {
        if (sortingCouples_[i].rightHand() == current) return i;
    }
    return kNotFound;
}

QString CWSortingMenuManager::ascendingTitle() const {
    // kNotFound is the largest 64-bit integer, so it has to become 0 before the range test. With
    // three sort types and one direction couple, position 0 gives that couple's title and position
    // 2 gives "Ascending".
    std::int64_t index = sortTypeIndex();
    if (index == kNotFound) index = 0;
    if (index < directionCouples_.size()) return directionCouples_[qsizetype(index)].leftHand().toString();
    return QStringLiteral("Ascending");
}

QString CWSortingMenuManager::descendingTitle() const {
    std::int64_t index = sortTypeIndex();
    if (index == kNotFound) index = 0;
    if (index < directionCouples_.size()) return directionCouples_[qsizetype(index)].rightHand().toString();
    return QStringLiteral("Descending");
}

// Must run once per manager: the connection of sortTypeChanged at the end would be doubled by a
// second run. The sort items stay unchecked here; popUpMenuInView() marks one through
// sortAction().
void CWSortingMenuManager::setupMenu() {
    menu_ = std::make_unique<QMenu>();
    menu_->setTitle(identifier_);
    for (const CWCouple& sort : sortingCouples_) {
        QAction* item = addItem(*menu_, sort.leftHand().toString());
        connect(item, &QAction::triggered, this, [this, item] { sortAction(item); });
    }
    menu_->addSeparator();
    ascendingItem_ = addItem(*menu_, ascendingTitle());
    connect(ascendingItem_, &QAction::triggered, this, &CWSortingMenuManager::ascendingAction);
    descendingItem_ = addItem(*menu_, descendingTitle());
    connect(descendingItem_, &QAction::triggered, this, &CWSortingMenuManager::descendingAction);
    const bool ascending = sortAscending();
    ascendingItem_->setChecked(ascending);
    descendingItem_->setChecked(!ascending);
    // The direction titles follow the sort type, refreshed on the next turn of the event loop.
    connect(this, &CWSortingMenuManager::sortTypeChanged, this, &CWSortingMenuManager::refreshDirectionTitles,
            Qt::QueuedConnection);
}

// Reads the sort type from the settings instead of taking the signal's argument, so after several
// quick changes each queued call sets the titles of the latest one.
void CWSortingMenuManager::refreshDirectionTitles() {
    if (ascendingItem_) ascendingItem_->setText(ascendingTitle());
    if (descendingItem_) descendingItem_->setText(descendingTitle());
}

// Finds the couple by the item's title, so titles must differ from one another. With Name, Date
// and Size, choosing Date clears Name, stores Date's value, then clears Size.
void CWSortingMenuManager::sortAction(QAction* item) {
    if (!item || !menu_) return;
    // A click toggles a checkable item before this runs, so choosing the item already on would
    // otherwise leave it off.
    item->setChecked(true);
    const QList<QAction*> items = menu_->actions();
    for (const CWCouple& sort : sortingCouples_) {
        const QString title = sort.leftHand().toString();
        if (item->text() == title) {
            // Directly connected slots run here, in mid-loop, while the marks of later couples may
            // still be set.
            setSortType(sort.rightHand());
            continue;
        }
        for (QAction* other : items) {
            if (!other->isSeparator() && other->text() == title) {
                other->setChecked(false);
                break;
            }
        }
    }
}

// The marks are set before the signal goes out, so slots find the two items already consistent.
void CWSortingMenuManager::ascendingAction() {
    if (ascendingItem_) ascendingItem_->setChecked(true);
    if (descendingItem_) descendingItem_->setChecked(false);
    setSortAscending(true);
}

void CWSortingMenuManager::descendingAction() {
    if (ascendingItem_) ascendingItem_->setChecked(false);
    if (descendingItem_) descendingItem_->setChecked(true);
    setSortAscending(false);
}

void CWSortingMenuManager::popUpMenuInView(QWidget* view) {
    if (!menu_) {
        setupMenu();
        std::int64_t index = sortTypeIndex();
        if (index == kNotFound) index = 0;
        const QList<QAction*> items = menu_->actions();
        // The sort items lead the menu, so the couple's position is also the item's. With no
        // couples the test 0 < 0 fails, and the separator at position 0 is not performed.
        if (index < sortingCouples_.size()) sortAction(items[qsizetype(index)]);
    }
    if (!view) return;
    applyTitleAttributes(*menu_, view);
    popUp(*menu_, view);
}

// ---- SortingMenuManagerBase

SortingMenuManagerBase::SortingMenuManagerBase(QString identifier) : identifier_(std::move(identifier)) {}

// The menu is destroyed first, as a member, along with its sort items; the two direction items are
// children of this object and go later, in QObject's destructor.
SortingMenuManagerBase::~SortingMenuManagerBase() = default;

void SortingMenuManagerBase::setStored(const QString& key, const QVariant& value) {
    QVariantMap info = sort_settings::read(identifier_).value_or(QVariantMap());
    info.insert(key, value);
    sort_settings::write(identifier_, info);
}

// A missing dictionary, a missing key and a value of another type all end as false; even a stored
// integer 1 does.
bool SortingMenuManagerBase::isAscending() const {
    const QVariant value = sort_settings::read(identifier_).value_or(QVariantMap()).value(kSortAscendingKey);
    return value.typeId() == QMetaType::Bool && value.toBool();
}

// Stores first, so a receiver that calls isAscending() gets the new direction. The check marks are
// left to the item actions.
void SortingMenuManagerBase::setAscending(bool ascending) {
    setStored(kSortAscendingKey, ascending);
    tellAscending(ascending);
}

// The index is not checked against the sort types and may be negative; callers test the range
// before using it.
std::int64_t SortingMenuManagerBase::storedSortTypeIndex() const {
    const QVariant value = sort_settings::read(identifier_).value_or(QVariantMap()).value(kSortTypeIndexKey);
    return isInteger(value) ? value.toLongLong() : 0;
}

void SortingMenuManagerBase::setSortTypeIndex(std::int64_t index) {
    setStored(kSortTypeIndexKey, qint64(index));
    // The range test protects tellSortType(), whose implementation in SortingMenuManager indexes
    // its vector unchecked.
    if (index >= 0 && index < sortTypeCount()) tellSortType(index);
}

QAction* SortingMenuManagerBase::ascendingItem() {
    if (!ascendingItem_) {
        // The title is the first sort type's until sortAction() sets the chosen one's. This calls
        // pure virtual functions, so it must not be reached from the base constructor or
        // destructor.
        ascendingItem_ = new QAction(sortTypeCount() > 0 ? ascendingTitleOf(0) : QString(), this);  // owned by this
        ascendingItem_->setCheckable(true);
        ascendingItem_->setChecked(isAscending());
        connect(ascendingItem_, &QAction::triggered, this, &SortingMenuManagerBase::ascendingAction);
    }
    return ascendingItem_;
}

QAction* SortingMenuManagerBase::descendingItem() {
    if (!descendingItem_) {
        descendingItem_ = new QAction(sortTypeCount() > 0 ? descendingTitleOf(0) : QString(), this);  // owned by this
        descendingItem_->setCheckable(true);
        descendingItem_->setChecked(!isAscending());
        connect(descendingItem_, &QAction::triggered, this, &SortingMenuManagerBase::descendingAction);
    }
    return descendingItem_;
}

void SortingMenuManagerBase::createMenu() {
    menu_ = std::make_unique<QMenu>();
    menu_->setTitle(identifier_);
    for (std::int64_t i = 0; i < sortTypeCount(); ++i) {
        QAction* item = addItem(*menu_, sortTitle(i));
        connect(item, &QAction::triggered, this, [this, item] { sortAction(item); });
    }
    menu_->addSeparator();
    // Adding an existing action does not hand it to the menu, unlike the sort items, which the
    // menu creates and owns.
    menu_->addAction(ascendingItem());
    menu_->addAction(descendingItem());
}

// The sender's position in the menu is the sort type's index. With three sort types the actions
// are 0 to 2, the separator 3 and the directions 4 and 5; choosing the third item stores 2 and
// takes the titles of type 2.
void SortingMenuManagerBase::sortAction(QAction* sender) {
    if (!menu_ || !sender) return;
    const QList<QAction*> items = menu_->actions();
    const std::int64_t count = sortTypeCount();
    // Stops at the sort-type count, so the direction items keep their marks.
    for (std::int64_t i = 0; i < count && i < items.size(); ++i) items[qsizetype(i)]->setChecked(false);
    sender->setChecked(true);
    const std::int64_t index = items.indexOf(sender);
    // The delegate is told here, before the direction items get their new titles.
    setSortTypeIndex(index);
    if (index >= 0 && index < count) {
        ascendingItem()->setText(ascendingTitleOf(index));
        descendingItem()->setText(descendingTitleOf(index));
    }
}

void SortingMenuManagerBase::ascendingAction() {
    ascendingItem()->setChecked(true);
    descendingItem()->setChecked(false);
    setAscending(true);
}

void SortingMenuManagerBase::descendingAction() {
    ascendingItem()->setChecked(false);
    descendingItem()->setChecked(true);
    setAscending(false);
}

// When the stored index is out of range, no sort item is checked, the stored index stays as it is
// and the direction items show the first sort type's titles, if there is one.
void SortingMenuManagerBase::popUpMenu(QWidget* view) {
    if (!menu_) {
        createMenu();
        const std::int64_t index = storedSortTypeIndex();
        // A stored index past the sort types (the list shrank between versions) performs nothing.
        if (index >= 0 && index < sortTypeCount()) sortAction(menu_->actions()[qsizetype(index)]);
    }
    if (!view) return;
    applyTitleAttributes(*menu_, view);
    popUp(*menu_, view);
}

}  // namespace app

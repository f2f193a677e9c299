#include "app/dark_web/breach_row.h"

#include <QAbstractItemView>
#include <QHelpEvent>
#include <QLocale>
#include <QPainter>
#include <QToolTip>
#include <QWidget>

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

#include "app/dark_web/dark_web_account.h"
#include "app/services/date_extensions.h"
#include "app/ui/card_row_painter.h"
#include "app/ui/controls/fonts.h"
#include "app/ui/controls/palette.h"

namespace app::dark_web {

namespace {

using Action = DarkWebBreachRow::Action;
using Page = DarkWebBreachRow::Page;

const QColor kBreachBorderColour(128, 128, 128, 64);
constexpr double kBreachRadius = 8.0;
// Inside the box: its 1-point border, then the margins round the columns.
constexpr int kBreachBorder = 1;
constexpr int kBreachMarginX = 12;
constexpr int kBreachMarginY = 6;
constexpr int kBreachSpacing = DarkWebBreachRow::columnSpacing;
constexpr const int (&kBreachStretches)[3] = DarkWebBreachRow::columnStretches;
constexpr int kBreachIconSize = 28;
constexpr int kBreachButtonHeight = 28;
constexpr int kBreachShowWidth = 56;
constexpr int kBreachRevealWidth = 150;
constexpr int kBreachChangeWidth = 140;
constexpr int kBreachMarkWidth = 130;
constexpr int kBreachButtonFontSize = 12;
constexpr int kBreachCopyWidth = 64;
constexpr int kBreachPasswordLineFontSize = 14;

struct Columns {
    QRect service;
    QRect login;
    QRect password;  // the text, without its button
    QRect control;
};

// The top of the lines under the columns, as far as the box's top: the first one's, and how far
// each one moves the next down.
constexpr int kBreachFirstLineTop = DarkWebBreachRow::height - kBreachMarginY;
constexpr int kBreachActionsLineHeight = kBreachButtonHeight + kBreachMarginY;

QFont valueFont(const DarkWebBreachRow& row, const QString& text) { return corvaneFontOfSize(row.pointSize(text)); }

// The left of what the row shows in its actions' column beside the columns: its leftmost button,
// or the handled text; the actions' column is as wide as the widest row's, so most rows leave
// room unused at its left.
int leftOfShownActions(const DarkWebBreachRow& row, const QRect& control) {
    switch (row.page) {
    case Page::reveal: return control.left();  // Show Leaked Data lies at the column's left
    case Page::changePassword:
        return control.right() + 1 - kBreachMarkWidth - (row.noted ? 0 : kBreachSpacing + kBreachChangeWidth);
    case Page::passwordChanged: return control.right() + 1 - QFontMetrics(mediumCorvaneFontOfSize(13)).horizontalAdvance(row.changedText());
    }
    return control.left();
}

// A login longer than its column takes, before it is cut, the room of the row that its password
// and its buttons leave unused: the password (and its Show) move right by as much, up to the
// row's own buttons. The columns share the room the row has, not only their proportions of the
// table's width.
void widenLoginIntoFreeRoom(const DarkWebBreachRow& row, Columns& columns, bool stacked) {
    if (row.isMasked(row.login)) return;  // bullets show as many as fit
    // To the pixel above its fractional width: the width at which the text shows without an ellipsis.
    const auto widthOf = [](const QFont& font, const QString& text) { return int(std::ceil(QFontMetricsF(font).horizontalAdvance(text))); };
    const int missing = widthOf(valueFont(row, row.login), row.login) - columns.login.width();
    if (missing <= 0) return;
    // How far the password may reach: its column, or up to the row's buttons beside the columns.
    int passwordRight = columns.password.right();
    if (!stacked) {
        const int show = row.passwordButton ? kBreachSpacing + kBreachShowWidth : 0;
        passwordRight = std::max(passwordRight, leftOfShownActions(row, columns.control) - kBreachSpacing - show - 1);
    }
    // What the password needs: its text whole, or a few of a hidden one's bullets.
    const int passwordNeeds = widthOf(valueFont(row, row.password), row.isMasked(row.password) ? QString(3, QChar(0x2022)) : row.password);
    const int spare = passwordRight + 1 - columns.password.left() - passwordNeeds;
    const int shift = std::min(missing, spare);
    if (shift <= 0) return;
    columns.login.setWidth(columns.login.width() + shift);
    columns.password.setLeft(columns.password.left() + shift);
    columns.password.setRight(std::max(columns.password.right(), std::min(passwordRight, columns.password.left() + passwordNeeds - 1)));
}

Columns columnsOf(const DarkWebBreachRow& row, const QRect& boxRect, int controlWidth) {
    // The columns fill the top of the box; the stacked actions and a shown password's line lie
    // under them.
    const QRect rowRect(boxRect.topLeft(), QSize(boxRect.width(), DarkWebBreachRow::height));
    const QRect content = rowRect.adjusted(kBreachBorder + kBreachMarginX, kBreachBorder + kBreachMarginY, -(kBreachBorder + kBreachMarginX), -(kBreachBorder + kBreachMarginY));
    const bool stacked = DarkWebBreachRow::stacksActions(boxRect.width(), controlWidth);
    const int shared = std::max(0, content.width() - (stacked ? 2 * kBreachSpacing : controlWidth + 3 * kBreachSpacing));
    const int total = kBreachStretches[0] + kBreachStretches[1] + kBreachStretches[2];
    const int serviceWidth = shared * kBreachStretches[0] / total;
    const int loginWidth = shared * kBreachStretches[1] / total;
    Columns columns;
    columns.service = QRect(content.left(), content.top(), serviceWidth, content.height());
    columns.login = QRect(columns.service.right() + 1 + kBreachSpacing, content.top(), loginWidth, content.height());
    const int passwordLeft = columns.login.right() + 1 + kBreachSpacing;
    columns.password = QRect(passwordLeft, content.top(), shared - serviceWidth - loginWidth, content.height());
    if (row.passwordButton) columns.password.setRight(columns.password.right() - kBreachShowWidth - kBreachSpacing);
    if (stacked) columns.control = QRect(content.right() + 1 - controlWidth, boxRect.top() + kBreachFirstLineTop, controlWidth, kBreachButtonHeight);
    else columns.control = QRect(content.right() + 1 - controlWidth, content.top(), controlWidth, content.height());
    widenLoginIntoFreeRoom(row, columns, stacked);
    return columns;
}

QString passwordLineCaption() { return QObject::tr("Leaked Password:"); }
QFont passwordLineCaptionFont() { return mediumCorvaneFontOfSize(12); }
QFont passwordLineFont() { return corvaneFontOfSize(kBreachPasswordLineFontSize); }

// The line of a shown password in a box width wide, from the left of its caption to the right of
// its Copy button, as far as the box's top: the caption, the password, then the button.
struct PasswordLine {
    QRect caption;
    QRect text;
    QRect copy;
};

PasswordLine passwordLineOf(const DarkWebBreachRow& row, int width) {
    const int left = kBreachBorder + kBreachMarginX;
    const int right = width - kBreachBorder - kBreachMarginX;
    const QFontMetrics captionMetrics(passwordLineCaptionFont());
    const QFontMetrics textMetrics(passwordLineFont());
    PasswordLine line;
    line.copy = QRect(right - kBreachCopyWidth, 0, kBreachCopyWidth, kBreachButtonHeight);
    line.caption = QRect(left, 0, captionMetrics.horizontalAdvance(passwordLineCaption()), kBreachButtonHeight);
    const int textLeft = line.caption.right() + 1 + 2 * kBreachSpacing;
    const int textWidth = std::max(1, line.copy.left() - kBreachSpacing - textLeft);
    // Broken at any character: a password has no words.
    const QRect wrapped = textMetrics.boundingRect(QRect(0, 0, textWidth, 1 << 20), Qt::TextWrapAnywhere, row.password);
    line.text = QRect(textLeft, 0, textWidth, std::max(kBreachButtonHeight, wrapped.height()));
    return line;
}

// The password's line of a box painted in boxRect, moved to its place under the columns (and
// under the actions where they are stacked).
PasswordLine placedPasswordLine(const DarkWebBreachRow& row, const QRect& boxRect, int controlWidth) {
    PasswordLine line = passwordLineOf(row, boxRect.width());
    const int actionsLine = DarkWebBreachRow::stacksActions(boxRect.width(), controlWidth) ? kBreachActionsLineHeight : 0;
    const QPoint at(boxRect.left(), boxRect.top() + kBreachFirstLineTop + actionsLine);
    line.caption.translate(at);
    line.text.translate(at);
    line.copy.translate(at);
    return line;
}

QRect titleRect(const QRect& service, int line) {
    const int left = service.left() + kBreachIconSize + kBreachSpacing;
    const int lines = QFontMetrics(mediumCorvaneFontOfSize(14)).height() + QFontMetrics(corvaneFontOfSize(12)).height();
    const int top = service.top() + (service.height() - lines) / 2;
    const int titleHeight = QFontMetrics(mediumCorvaneFontOfSize(14)).height();
    if (line == 0) return QRect(left, top, service.right() + 1 - left, titleHeight);
    return QRect(left, top + titleHeight, service.right() + 1 - left, lines - titleHeight);
}

QPixmap siteGlobeIcon(int size) {
    QPixmap pixmap(size * 2, size * 2);
    pixmap.setDevicePixelRatio(2.0);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(0x7a, 0x86, 0x99), 1.5));
    const QRectF circle(2, 2, size - 4, size - 4);
    painter.drawEllipse(circle);
    painter.drawEllipse(QRectF(size * 0.32, 2, size * 0.36, size - 4));
    painter.drawLine(QPointF(2, size / 2.0), QPointF(size - 2, size / 2.0));
    return pixmap;
}

// One text of the columns: where it is written, in which font, and the whole text.
struct Cell {
    QRect rect;
    QFont font;
    QString text;
    // As it is painted: cut at its end with an ellipsis where it does not fit; the bullets of a
    // hidden value only as many as fit, with no ellipsis (there is nothing more to read).
    QString shown() const {
        const QFontMetrics metrics(font);
        if (!isMask()) return metrics.elidedText(text, Qt::ElideRight, rect.width());
        QString bullets = text;
        while (bullets.size() > 1 && metrics.horizontalAdvance(bullets) > rect.width()) bullets.chop(1);
        return bullets;
    }
    bool isMask() const { return text == QString::fromUtf8(DarkWebBreachRow::mask); }
    // True where the text is longer than what shows of it.
    bool isCut() const { return !isMask() && QFontMetrics(font).horizontalAdvance(text) > rect.width(); }
};

// The title, the date, the login and the password of a row, in that order.
std::array<Cell, 4> cellsOf(const DarkWebBreachRow& row, const Columns& columns) {
    return {{{titleRect(columns.service, 0), mediumCorvaneFontOfSize(14), row.title},
             {titleRect(columns.service, 1), corvaneFontOfSize(12), row.date},
             {columns.login, valueFont(row, row.login), row.login},
             {columns.password, valueFont(row, row.password), row.password}}};
}

void paintText(QPainter* painter, const Cell& cell, const QColor& color) {
    painter->setFont(cell.font);
    painter->setPen(color);
    painter->drawText(cell.rect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, cell.shown());
}

}  // namespace

DarkWebBreachRow DarkWebBreachRow::make(QString id, const DarkWebBreach& breach, bool confirmed, bool passwordShown) {
    const QString masked = QString::fromUtf8(mask);
    const QString none = QStringLiteral("No Data");
    DarkWebBreachRow row;
    row.id = std::move(id);
    row.icon = breach.icon();
    row.title = none;
    if (const auto title = breach.title(); title && !title->isEmpty()) row.title = *title;
    else if (const auto domain = breach.domain(); domain && !domain->isEmpty()) row.title = *domain;
    const auto date = breach.breachDate() ? breach.breachDate() : breach.addedDate();
    if (date) row.date = localizedDate(*date, QStringLiteral("MMM dd, yyyy"));

    const auto username = breach.username();
    if (!confirmed) row.login = masked;
    else if (username && !username->isEmpty()) row.login = *username;
    else row.login = none, row.loginNotice = true;

    const bool hasPassword = breach.hasPassword().value_or(false);
    row.passwordShown = passwordShown;
    row.passwordButton = confirmed && hasPassword;
    if (!confirmed || (hasPassword && !passwordShown)) row.password = masked;
    else if (hasPassword) row.password = breach.password().value_or(QString());
    else row.password = none, row.passwordNotice = true;

    row.page = !confirmed ? Page::reveal : breach.isComplete() ? Page::passwordChanged : Page::changePassword;
    // A site to change the password on: a breach with a password and a real domain.
    const auto domain = breach.domain();
    row.noted = !(hasPassword && domain && !domain->isEmpty() && domain->compare(QLatin1String("n/a"), Qt::CaseInsensitive) != 0);
    return row;
}

bool DarkWebBreachRow::stacksActions(int width, int controlWidth) {
    const int content = width - 2 * (kBreachBorder + kBreachMarginX);
    return content - controlWidth - 3 * kBreachSpacing < columnsLeastWidth;
}

int DarkWebBreachRow::boxHeight(int width, int controlWidth) const {
    const int actionsLine = stacksActions(width, controlWidth) ? kBreachActionsLineHeight : 0;
    if (!showsPasswordLine()) return height + actionsLine;
    return height + actionsLine + passwordLineOf(*this, width).text.height() + kBreachMarginY;
}

QRect DarkWebBreachRow::passwordLineTextRect(const QRect& rowRect, int controlWidth) const {
    if (!showsPasswordLine()) return {};
    return placedPasswordLine(*this, rowRect, controlWidth).text;
}

bool DarkWebBreachRow::isEnabled(Action action) const {
    switch (action) {
    case Action::showPassword: return passwordButton;
    case Action::copyPassword: return showsPasswordLine();
    case Action::showLeakedData: return page == Page::reveal;
    case Action::changePassword: return page == Page::changePassword && !noted;
    case Action::markAsChanged: return page == Page::changePassword;
    }
    return false;
}

std::vector<DarkWebBreachRow::Action> DarkWebBreachRow::actions() const {
    std::vector<Action> shown;
    for (const Action action : {Action::showPassword, Action::showLeakedData, Action::changePassword, Action::markAsChanged, Action::copyPassword}) {
        if (isEnabled(action)) shown.push_back(action);
    }
    return shown;
}

QString DarkWebBreachRow::selectedPage() const {
    switch (page) {
    case Page::changePassword: return QString::fromLatin1(changePasswordPage);
    case Page::passwordChanged: return QString::fromLatin1(passwordChangedPage);
    case Page::reveal: break;
    }
    return QString::fromLatin1(revealPage);
}

QString DarkWebBreachRow::markTitle() const { return noted ? QStringLiteral("Mark as noted") : QStringLiteral("Mark as changed"); }
QString DarkWebBreachRow::changedText() const { return noted ? QStringLiteral("Noted") : QStringLiteral("Password changed"); }

QString DarkWebBreachRow::actionTitle(Action action) const {
    switch (action) {
    case Action::showPassword: return passwordShown ? QObject::tr("Hide") : QObject::tr("Show");
    case Action::copyPassword: return QObject::tr("Copy");
    case Action::showLeakedData: return QObject::tr("Show Leaked Data");
    case Action::changePassword: return QObject::tr("Change Password");
    case Action::markAsChanged: return markTitle();
    }
    return {};
}

QString DarkWebBreachRow::actionName(Action action) const {
    if (action == Action::showPassword) return passwordShown ? QObject::tr("Hide password") : QObject::tr("Show password");
    if (action == Action::copyPassword) return QObject::tr("Copy password");
    return actionTitle(action);
}

QString DarkWebBreachRow::accessibleText() const {
    const auto spoken = [this](const QString& text) { return isMasked(text) ? QObject::tr("hidden") : text; };
    QStringList parts{title};
    if (!date.isEmpty()) parts << date;
    parts << QObject::tr("Leaked Login: %1").arg(spoken(login)) << QObject::tr("Leaked Password: %1").arg(spoken(password));
    if (page == Page::passwordChanged) parts << changedText();
    return parts.join(QStringLiteral(", "));
}

DarkWebBreachRow::ActionsColumn DarkWebBreachRow::actionsColumn(const std::vector<DarkWebBreachRow>& rows) {
    const QFontMetrics handled(mediumCorvaneFontOfSize(13));
    const QFontMetrics titles(mediumCorvaneFontOfSize(14));
    const QFontMetrics dates(corvaneFontOfSize(12));
    const QFontMetrics header(columnTitleFont());
    ActionsColumn column;
    // What each of the three columns needs: the header's title, and beside the service's icon its
    // name and date.
    int needs[3] = {header.horizontalAdvance(columnTitle(Column::service)), header.horizontalAdvance(columnTitle(Column::login)),
                    header.horizontalAdvance(columnTitle(Column::password))};
    for (const DarkWebBreachRow& row : rows) {
        const int changedWidth = handled.horizontalAdvance(row.changedText());
        // Every page's widest content, so that a row keeps its columns when it turns to another
        // page; room for Show Leaked Data beside Mark, which must not come up where Show was.
        const int change = row.noted ? kBreachMarkWidth : kBreachChangeWidth + kBreachSpacing + kBreachMarkWidth;
        column.reserved = std::max({column.reserved, kBreachRevealWidth + kBreachSpacing + kBreachMarkWidth, change, changedWidth});
        const int now = row.page == Page::reveal ? kBreachRevealWidth : row.page == Page::changePassword ? change : changedWidth;
        column.least = std::max(column.least, now);
        needs[0] = std::max(needs[0], kBreachIconSize + kBreachSpacing + std::max(titles.horizontalAdvance(row.title), dates.horizontalAdvance(row.date)));
    }
    // The columns share their width in their proportions: the one that needs the most of it for
    // its share decides. A pixel more for the header's own rounding.
    const int total = kBreachStretches[0] + kBreachStretches[1] + kBreachStretches[2];
    for (int i = 0; i < 3; ++i) column.textWidth = std::max(column.textWidth, (needs[i] * total + kBreachStretches[i] - 1) / kBreachStretches[i] + 1);
    return column;
}

int DarkWebBreachRow::ActionsColumn::width(int rowWidth) const {
    const int content = rowWidth - 2 * (kBreachBorder + kBreachMarginX);
    // What the actions may have beside columns that show their titles whole.
    const int beside = content - 3 * kBreachSpacing - textWidth;
    if (beside >= reserved) return reserved;
    if (beside >= least && !stacksActions(rowWidth, beside)) return beside;
    // Too little room beside the columns: the actions go on a line of their own, with room for
    // every page again (as wide as it takes for the rows to put them there), and the columns
    // share the row's width.
    return std::max(reserved, content - 3 * kBreachSpacing - columnsLeastWidth + 1);
}

QString DarkWebBreachRow::columnTitle(Column column) {
    switch (column) {
    case Column::service: return QObject::tr("Breached Service");
    case Column::login: return QObject::tr("Leaked Login");
    case Column::password: return QObject::tr("Leaked Password");
    }
    return {};
}

QFont DarkWebBreachRow::columnTitleFont() { return mediumCorvaneFontOfSize(12); }

QRect DarkWebBreachRow::actionRect(const QRect& rowRect, int controlWidth, Action action) const {
    const Columns columns = columnsOf(*this, rowRect, controlWidth);
    const int y = columns.control.top() + (columns.control.height() - kBreachButtonHeight) / 2;
    // Show stays beside the password, also where the actions are stacked under the columns.
    const int showY = columns.password.top() + (columns.password.height() - kBreachButtonHeight) / 2;
    const QRect mark(columns.control.right() + 1 - kBreachMarkWidth, y, kBreachMarkWidth, kBreachButtonHeight);
    switch (action) {
    case Action::showPassword: return QRect(columns.password.right() + 1 + kBreachSpacing, showY, kBreachShowWidth, kBreachButtonHeight);
    case Action::copyPassword: return showsPasswordLine() ? placedPasswordLine(*this, rowRect, controlWidth).copy : QRect();
    // At the column's left, clear of Mark at its right: once the address is confirmed the pointer
    // that pressed Show rests on no one-way action.
    case Action::showLeakedData: return QRect(columns.control.left(), y, kBreachRevealWidth, kBreachButtonHeight);
    case Action::changePassword: return QRect(mark.left() - kBreachSpacing - kBreachChangeWidth, y, kBreachChangeWidth, kBreachButtonHeight);
    case Action::markAsChanged: return mark;
    }
    return {};
}

QString DarkWebBreachRow::cutTextAt(const QRect& rowRect, int controlWidth, const QPoint& point) const {
    const auto cells = cellsOf(*this, columnsOf(*this, rowRect, controlWidth));
    for (const Cell& cell : cells) {
        if (cell.rect.contains(point) && cell.isCut()) return cell.text;
    }
    return {};
}

QStringList DarkWebBreachRow::shownTexts(const QRect& rowRect, int controlWidth, Column column) const {
    const auto cells = cellsOf(*this, columnsOf(*this, rowRect, controlWidth));
    switch (column) {
    case Column::service: return {cells[0].shown(), cells[1].shown()};
    case Column::login: return {cells[2].shown()};
    case Column::password: return {cells[3].shown()};
    }
    return {};
}

DarkWebBreachRowDelegate::DarkWebBreachRowDelegate(std::function<const DarkWebBreachRow*(const QModelIndex&)> rowAt,
                                                   std::function<int()> controlWidth,
                                                   std::function<std::optional<DarkWebBreachRow::Action>()> focusedAction, QObject* parent)
    : QStyledItemDelegate(parent), rowAt_(std::move(rowAt)), controlWidth_(std::move(controlWidth)), focusedAction_(std::move(focusedAction)) {}

QSize DarkWebBreachRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const DarkWebBreachRow* row = rowAt_(index);
    const int width = rowWidth(option);
    return {width, (row ? row->boxHeight(width, controlWidth_()) : DarkWebBreachRow::height) + rowGap};
}

int DarkWebBreachRowDelegate::rowWidth(const QStyleOptionViewItem& option) {
    // The rows are as wide as the list's viewport (the list scrolls only up and down).
    if (const auto* view = qobject_cast<const QAbstractItemView*>(option.widget)) return view->viewport()->width();
    return option.rect.width();
}

void DarkWebBreachRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const DarkWebBreachRow* row = rowAt_(index);
    if (!row) return;
    const QWidget* widget = option.widget;
    const int controlWidth = controlWidth_();
    const QRect rect(option.rect.topLeft(), QSize(option.rect.width(), row->boxHeight(option.rect.width(), controlWidth)));
    const Columns columns = columnsOf(*row, rect, controlWidth);
    const QColor text = option.palette.color(QPalette::WindowText);
    // "No Data" and the caption of a shown password in the secondary grey, a handled breach in green.
    const QColor notice = colorOr(Color::Text::secondary(), widget, option.palette.color(QPalette::PlaceholderText));
    const QColor handled = colorOr(Color::Text::success(), widget, text);
    const bool keyboard = (option.state & QStyle::State_HasFocus) && widget && widget->hasFocus();
    std::optional<DarkWebBreachRow::Action> focused;
    if (keyboard && focusedAction_) focused = focusedAction_();

    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(QPen(kBreachBorderColour, 1.0));
    painter->setBrush(Qt::NoBrush);
    painter->drawRoundedRect(QRectF(rect).adjusted(0.5, 0.5, -0.5, -0.5), kBreachRadius, kBreachRadius);

    const QRect icon(columns.service.left(), columns.service.top() + (columns.service.height() - kBreachIconSize) / 2, kBreachIconSize, kBreachIconSize);
    if (row->icon.isNull()) painter->drawPixmap(icon, siteGlobeIcon(kBreachIconSize));
    else {
        const QImage scaled = row->icon.scaled(kBreachIconSize, kBreachIconSize, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        painter->drawImage(QPoint(icon.left(), icon.top() + (kBreachIconSize - scaled.height()) / 2), scaled);
    }
    const auto cells = cellsOf(*row, columns);
    paintText(painter, cells[0], text);
    paintText(painter, cells[1], text);
    paintText(painter, cells[2], row->loginNotice ? notice : text);
    paintText(painter, cells[3], row->passwordNotice ? notice : text);

    if (row->showsPasswordLine()) {
        const PasswordLine line = placedPasswordLine(*row, rect, controlWidth);
        painter->setFont(passwordLineCaptionFont());
        painter->setPen(notice);
        painter->drawText(line.caption, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, passwordLineCaption());
        painter->setFont(passwordLineFont());
        painter->setPen(text);
        painter->drawText(line.text, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWrapAnywhere, row->password);
    }

    static constexpr std::pair<Action, std::uint64_t> kButtons[] = {
        {Action::showPassword, 3}, {Action::copyPassword, 1}, {Action::showLeakedData, 2}, {Action::changePassword, 2}, {Action::markAsChanged, 1}};
    for (const auto& [action, style] : kButtons) {
        if (row->isEnabled(action)) {
            ui::paintRowButton(painter, row->actionRect(rect, controlWidth, action), style, row->actionTitle(action), true, kBreachButtonFontSize);
        }
    }
    if (row->page == Page::passwordChanged) {
        painter->setFont(mediumCorvaneFontOfSize(13));
        painter->setPen(handled);
        painter->drawText(columns.control, Qt::AlignRight | Qt::AlignVCenter | Qt::TextSingleLine, row->changedText());
    }

    if (focused && row->isEnabled(*focused)) {
        // As a focused button draws it: the ring at its edge, set off from its bezel by a line of the window's colour.
        const QRectF button(row->actionRect(rect, controlWidth, *focused));
        painter->setPen(QPen(option.palette.color(QPalette::Window), 2.0));
        painter->drawRoundedRect(button.adjusted(3, 3, -3, -3), 4.0, 4.0);
        ui::paintFocusRing(painter, widget, button, 6.0);
    } else if (keyboard) {
        ui::paintFocusRing(painter, widget, QRectF(rect), kBreachRadius);
    }
    painter->restore();
}

bool DarkWebBreachRowDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                                         const QModelIndex& index) {
    const DarkWebBreachRow* row = rowAt_(index);
    if (!row || event->type() != QEvent::ToolTip) return QStyledItemDelegate::helpEvent(event, view, option, index);
    const QRect rect(option.rect.topLeft(), QSize(option.rect.width(), row->boxHeight(option.rect.width(), controlWidth_())));
    const QString whole = row->cutTextAt(rect, controlWidth_(), event->pos());
    if (whole.isEmpty()) QToolTip::hideText();
    else QToolTip::showText(event->globalPos(), whole, view);
    return true;
}

}  // namespace app::dark_web

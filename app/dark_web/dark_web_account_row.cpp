#include "app/dark_web/dark_web_account_row.h"

#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QHelpEvent>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>
#include <QToolTip>
#include <QWidget>

#include <algorithm>
#include <utility>

#include "app/dark_web/dark_web_account.h"
#include "app/ui/card_row_painter.h"
#include "app/ui/controls/fonts.h"
#include "app/ui/controls/palette.h"

namespace app::dark_web {

namespace {

// The row's box: a hairline border inside the row, the top part with the address and buttons,
// then (with breaches) a line and the breach box.
constexpr int kBorder = 1;
constexpr int kTopHeight = 64;
constexpr int kBottomHeight = 31;
constexpr int kStateAreaWidth = 190;
// In a narrow row the scan area gives its width to the address, which keeps kAddressRoom while it
// can, down to what the area's pages need: Rescan, "Scanning…" beside the spinner, the finished
// message over three lines.
constexpr int kStateAreaMinWidth = 100;
constexpr int kAddressRoom = 220;
constexpr int kButtonHeight = 30;
constexpr int kRescanWidth = 90;
constexpr int kDetailsWidth = 80;
constexpr int kMenuWidth = 30;
constexpr int kSpacing = 12;
constexpr int kIconSize = 32;
constexpr int kSpinnerSize = 26;
constexpr int kFinishedImageSize = 18;
constexpr double kRadius = 8.0;

// The top part's contents: the row's box less its border and the margins of the old layout.
QRect topContents(const QRect& row) {
    return QRect(row.left() + kBorder, row.top() + kBorder, row.width() - 2 * kBorder, kTopHeight).adjusted(16, 8, -12, -8);
}

// The left of the address and the day of its scan, right of the provider icon.
int textLeft(const QRect& row) { return topContents(row).left() + kIconSize + kSpacing; }

QRect stateArea(const QRect& row) {
    const QRect details = DarkWebAccountRow::actionRect(row, DarkWebAccountRow::Action::details);
    const QRect top = topContents(row);
    const int shared = details.left() - kSpacing - textLeft(row) - kSpacing;
    const int width = std::clamp(shared - kAddressRoom, kStateAreaMinWidth, kStateAreaWidth);
    return QRect(details.left() - kSpacing - width, top.top(), width, top.height());
}

QFont addressFont() { return mediumCorvaneFontOfSize(14); }

// The line of the address, left of the scan area (the scan day goes under it).
QRect addressRect(const QRect& row) {
    const QRect top = topContents(row);
    const QFontMetrics emailMetrics(addressFont());
    const QFontMetrics dateMetrics(corvaneFontOfSize(12));
    const int block = emailMetrics.height() + 2 + dateMetrics.height();
    const int left = textLeft(row);
    return QRect(left, top.top() + (top.height() - block) / 2, stateArea(row).left() - kSpacing - left, emailMetrics.height());
}

QColor withAlpha(QColor color, double alpha) {
    color.setAlphaF(float(alpha));
    return color;
}

QColor providerColor(const QString& name) {
    static const std::pair<const char*, QColor> colors[] = {
        {"Gmail", QColor(0xd9, 0x3f, 0x36)},   {"Yahoo", QColor(0x61, 0x1f, 0xa8)},     {"AOL", QColor(0x1f, 0x5f, 0xd1)},
        {"Comcast", QColor(0x1b, 0x1b, 0x1b)}, {"LiveHotmail", QColor(0x00, 0x78, 0xd4)}, {"Icloud", QColor(0x3a, 0x8d, 0xf5)},
        {"Outlook", QColor(0x0a, 0x64, 0xad)},
    };
    for (const auto& [provider, color] : colors) {
        if (name == QLatin1String(provider)) return color;
    }
    return QColor(0x7a, 0x86, 0x99);
}

QPixmap badgeIcon(const QColor& fill, const QString& glyph, int size) {
    QPixmap pixmap(size * 2, size * 2);
    pixmap.setDevicePixelRatio(2.0);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawEllipse(QRectF(0, 0, size, size));
    painter.setPen(fill.lightness() > 170 ? QColor(0x1d, 0x24, 0x33) : QColor(Qt::white));
    painter.setFont(boldCorvaneFontOfSize(size * 0.5));
    painter.drawText(QRectF(0, 0, size, size), Qt::AlignCenter, glyph);
    return pixmap;
}

// The shadow under a hovered row, as a soft blur a little below it.
void paintShadow(QPainter* painter, const QRectF& box) {
    painter->setPen(Qt::NoPen);
    for (int step = 4; step >= 1; --step) {
        painter->setBrush(QColor(0, 0, 0, 9));
        painter->drawRoundedRect(box.adjusted(-step, -step + 2, step, step + 2), kRadius + step, kRadius + step);
    }
}

// The scan line in rect: "Last Scan: " in the secondary text colour, then the day of the scan.
void paintScanDate(QPainter* painter, const QRect& rect, const QDateTime& date, const QColor& primary, const QColor& secondary) {
    if (!date.isValid()) return;
    const QString prefix = DarkWebAccountRow::scanDatePrefix();
    const QFontMetrics metrics(painter->font());
    const QString line = DarkWebAccountRow::scanDateText(date, metrics, rect.width());
    const QString dimmed = line.startsWith(prefix) ? prefix : line;
    painter->setPen(secondary);
    painter->drawText(rect, Qt::AlignLeft | Qt::AlignVCenter, dimmed);
    if (dimmed.size() == line.size()) return;
    painter->setPen(primary);
    painter->drawText(rect.adjusted(metrics.horizontalAdvance(prefix), 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter, line.mid(prefix.size()));
}

}  // namespace

bool DarkWebAccountRow::isEnabled(Action action) const {
    if (action == Action::rescan) return page == Page::idle;
    return !busy;
}

QString DarkWebAccountRow::stateName() const {
    switch (page) {
    case Page::scanning: return QString::fromLatin1(loadingState);
    case Page::finished: return QString::fromLatin1(loadFinishedState);
    case Page::idle: break;
    }
    return QString::fromLatin1(defaultState);
}

QString DarkWebAccountRow::accessibleText() const {
    QStringList parts{id};
    if (page == Page::scanning) parts << QObject::tr("Scanning…");
    else if (page == Page::finished) parts << finishedText();
    if (hasBreaches()) parts << bottomText();
    return parts.join(QStringLiteral(", "));
}

QString DarkWebAccountRow::breachCountText(std::size_t count) {
    return QStringLiteral("This email was found in ") + QString::number(count) + QStringLiteral(" data ") +
           (count == 1 ? QStringLiteral("breach") : QStringLiteral("breaches"));
}

QString DarkWebAccountRow::scanDatePrefix() { return QStringLiteral("Last Scan: "); }

QString DarkWebAccountRow::scanDateText(const QDateTime& date, const QFontMetrics& metrics, int width) {
    if (!date.isValid()) return {};
    const QDate day = date.toLocalTime().date();
    // The long date while it fits, then the short one (a narrow row, or one beside the list's
    // scroll bar); only a row too narrow for that is cut, with an ellipsis at its end.
    QString line;
    for (const auto format : {QLocale::LongFormat, QLocale::ShortFormat}) {
        line = scanDatePrefix() + QLocale().toString(day, format);
        if (metrics.horizontalAdvance(line) <= width) return line;
    }
    return metrics.elidedText(line, Qt::ElideRight, width);
}

QString DarkWebAccountRow::finishedText() { return QObject::tr("Not found in the new data breaches!"); }

QString DarkWebAccountRow::actionName(Action action) {
    switch (action) {
    case Action::rescan: return QObject::tr("Rescan");
    case Action::details: return QObject::tr("Show details");
    case Action::more: return QObject::tr("More actions");
    }
    return {};
}

QString DarkWebAccountRow::shownAddress(const QRect& rowRect) const {
    return elidedAddress(id, QFontMetrics(addressFont()), addressRect(rowRect).width());
}

QString DarkWebAccountRow::elidedAddress(const QString& address, const QFontMetrics& metrics, int width) {
    if (metrics.horizontalAdvance(address) <= width) return address;
    const qsizetype at = address.lastIndexOf(QLatin1Char('@'));
    if (at <= 0) return metrics.elidedText(address, Qt::ElideMiddle, width);
    // The mailbox's name is cut first, in its middle, and the domain kept whole: addresses that
    // share a long beginning, or a domain and differ just before it, still read apart. Only where
    // even a name cut to its first and last characters leaves the domain too little room is the
    // domain cut as well, at its beginning, keeping its end (the part that names it); the name then
    // keeps a few characters at each end.
    const QString name = address.left(at);
    const QString domain = address.mid(at);
    if (const QString cut = cutInMiddle(name, domain, metrics, width); !cut.isEmpty()) return cut;
    constexpr qsizetype kLeastKept = 3;
    const QString shownName = (name.size() <= 2 * kLeastKept + 1 ? name
                                                                 : trimmedAtCut(name.left(kLeastKept), true) + QChar(0x2026) +
                                                                       trimmedAtCut(name.right(kLeastKept), false)) +
                              QLatin1Char('@');
    const QString host = domain.mid(1);
    for (qsizetype kept = host.size() - 1; kept > 0; --kept) {
        const QString shown = shownName + QChar(0x2026) + trimmedAtCut(host.right(kept), false);
        if (metrics.horizontalAdvance(shown) <= width) return shown;
    }
    return shownName + QChar(0x2026);
}

QString DarkWebAccountRow::trimmedAtCut(QString part, bool fromEnd) {
    const auto joiner = [](QChar c) { return c == u'.' || c == u'-' || c == u'_' || c == u'+'; };
    while (part.size() > 1 && joiner(fromEnd ? part.back() : part.front())) {
        if (fromEnd) part.chop(1);
        else part.remove(0, 1);
    }
    return part;
}

QString DarkWebAccountRow::cutInMiddle(const QString& text, const QString& after, const QFontMetrics& metrics, int width) {
    if (metrics.horizontalAdvance(text + after) <= width) return text + after;
    const QChar ellipsis(0x2026);
    // As many characters as fit, the beginning's half rounded up.
    for (qsizetype kept = text.size() - 1; kept >= 2; --kept) {
        const qsizetype head = (kept + 1) / 2;
        const QString cut = trimmedAtCut(text.left(head), true) + ellipsis + trimmedAtCut(text.right(kept - head), false);
        if (metrics.horizontalAdvance(cut + after) <= width) return cut + after;
    }
    return {};
}

QRect DarkWebAccountRow::addressLine(const QRect& rowRect) { return addressRect(rowRect); }

QFont DarkWebAccountRow::addressLineFont() { return addressFont(); }

QRect DarkWebAccountRow::scanDateLine(const QRect& rowRect) {
    const QRect address = addressRect(rowRect);
    return QRect(address.left(), address.bottom() + 1 + 2, stateArea(rowRect).left() - address.left(), QFontMetrics(corvaneFontOfSize(12)).height());
}

QRect DarkWebAccountRow::actionRect(const QRect& rowRect, Action action) {
    const QRect top = topContents(rowRect);
    const int y = top.top() + (top.height() - kButtonHeight) / 2;
    const QRect menu(top.left() + top.width() - kMenuWidth, y, kMenuWidth, kButtonHeight);
    const QRect details(menu.left() - kSpacing - kDetailsWidth, y, kDetailsWidth, kButtonHeight);
    switch (action) {
    case Action::more: return menu;
    case Action::details: return details;
    case Action::rescan: break;
    }
    const int areaRight = details.left() - kSpacing;
    return QRect(areaRight - kRescanWidth, y, kRescanWidth, kButtonHeight);
}

DarkWebAccountRowDelegate::DarkWebAccountRowDelegate(std::function<const DarkWebAccountRow*(const QModelIndex&)> rowAt,
                                                     std::function<std::optional<DarkWebAccountRow::Action>()> focusedAction,
                                                     std::function<void(QPainter*, const QRect&)> paintSpinner, QObject* parent)
    : QStyledItemDelegate(parent), rowAt_(std::move(rowAt)), focusedAction_(std::move(focusedAction)), paintSpinner_(std::move(paintSpinner)) {}

QSize DarkWebAccountRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const DarkWebAccountRow* row = rowAt_(index);
    // As wide as the list shows, less its vertical scroll bar when that is there.
    const auto* view = qobject_cast<const QAbstractScrollArea*>(option.widget);
    const int width = view ? view->viewport()->width() : option.rect.width();
    return {width, (row ? row->height() : DarkWebAccountRow::shortHeight) + rowGap};
}

void DarkWebAccountRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    using Action = DarkWebAccountRow::Action;
    const DarkWebAccountRow* row = rowAt_(index);
    if (!row) return;
    const QWidget* widget = option.widget;
    const QRect rect(option.rect.topLeft(), QSize(option.rect.width(), row->height()));
    const QRectF box = QRectF(rect).adjusted(0.5, 0.5, -0.5, -0.5);
    const bool hovered = option.state & QStyle::State_MouseOver;
    const bool keyboard = (option.state & QStyle::State_HasFocus) && widget && widget->hasFocus();
    // Which of the row's buttons has the keyboard, if one does and it is usable.
    Action focused = Action::details;
    bool actionRing = false;
    if (const auto action = keyboard && focusedAction_ ? focusedAction_() : std::nullopt) {
        focused = *action;
        actionRing = row->isEnabled(focused);
    }
    const QColor primary = namedColorOr("TextColorPrimary", widget, QColor(0x1d, 0x24, 0x33));
    const QColor alert = namedColorOr("TextColorAlert", widget, QColor(0xd6, 0x3b, 0x3b));
    const QColor separator = namedColorOr("Separator", widget, QColor(0xdd, 0xe1, 0xe7));

    painter->save();
    // The whole item, the gap under the box too, on the screen's background.
    painter->fillRect(option.rect, option.palette.color(QPalette::Window));
    painter->setRenderHint(QPainter::Antialiasing);
    if (hovered) paintShadow(painter, box);
    painter->setPen(hovered ? Qt::NoPen : QPen(separator, 1.0));
    painter->setBrush(namedColorOr("Background", widget, QColor(Qt::white)));
    painter->drawRoundedRect(box, kRadius, kRadius);

    // The breach box and the line over it.
    if (row->hasBreaches()) {
        const QRect bottom(rect.left() + kBorder, rect.top() + kBorder + kTopHeight + 1, rect.width() - 2 * kBorder, kBottomHeight);
        const QColor accent = row->handled ? primary : alert;
        painter->fillRect(QRect(bottom.left(), bottom.top() - 1, bottom.width(), 1), row->handled ? separator : withAlpha(alert, 0.35));
        if (!row->handled) {
            QPainterPath fill;
            fill.moveTo(bottom.topLeft());
            fill.lineTo(bottom.left() + bottom.width(), bottom.top());
            fill.lineTo(bottom.left() + bottom.width(), bottom.top() + bottom.height() - kRadius);
            fill.quadTo(bottom.left() + bottom.width(), bottom.top() + bottom.height(), bottom.left() + bottom.width() - kRadius,
                        bottom.top() + bottom.height());
            fill.lineTo(bottom.left() + kRadius, bottom.top() + bottom.height());
            fill.quadTo(bottom.left(), bottom.top() + bottom.height(), bottom.left(), bottom.top() + bottom.height() - kRadius);
            fill.closeSubpath();
            painter->fillPath(fill, withAlpha(alert, kBreachBandAlpha / 255.0));
        }
        const QRect image(bottom.left() + 16, bottom.top() + (bottom.height() - 16) / 2, 16, 16);
        painter->drawPixmap(image, badgeIcon(accent, row->handled ? QStringLiteral("i") : QStringLiteral("!"), 16));
        painter->setFont(corvaneFontOfSize(12));
        painter->setPen(accent);
        painter->drawText(QRect(image.right() + 1 + 8, bottom.top(), bottom.width() - 16 - 16 - 8 - 16, bottom.height()),
                          Qt::AlignLeft | Qt::AlignVCenter, row->bottomText());
    }

    // The address and the day of its last scan, beside the provider icon.
    const QRect top = topContents(rect);
    const QRect area = stateArea(rect);
    painter->drawPixmap(QRect(top.left(), top.top() + (top.height() - kIconSize) / 2, kIconSize, kIconSize),
                        darkWebProviderIcon(row->icon, kIconSize));
    const QRect address = addressRect(rect);
    const QFont dateFont = corvaneFontOfSize(12);
    const QFontMetrics dateMetrics(dateFont);
    const QColor text = option.palette.color(QPalette::WindowText);
    painter->setFont(addressFont());
    painter->setPen(text);
    painter->drawText(address, Qt::AlignLeft | Qt::AlignVCenter, row->shownAddress(rect));
    painter->setFont(dateFont);
    paintScanDate(painter, DarkWebAccountRow::scanDateLine(rect), row->scanDate, primary, colorOr(Color::Text::secondary(), widget, option.palette.color(QPalette::PlaceholderText)));

    // The scan area.
    switch (row->page) {
    case DarkWebAccountRow::Page::idle:
        ui::paintRowButton(painter, DarkWebAccountRow::actionRect(rect, Action::rescan), 1, QObject::tr("Rescan"), true);
        break;
    case DarkWebAccountRow::Page::scanning: {
        const QString scanning = QObject::tr("Scanning…");
        const int width = dateMetrics.horizontalAdvance(scanning);
        const QRect label(area.left() + area.width() - width, area.top(), width, area.height());
        painter->setPen(text);
        painter->drawText(label, Qt::AlignLeft | Qt::AlignVCenter, scanning);
        if (paintSpinner_) {
            paintSpinner_(painter, QRect(label.left() - 6 - kSpinnerSize, area.top() + (area.height() - kSpinnerSize) / 2, kSpinnerSize,
                                         kSpinnerSize));
        }
        break;
    }
    case DarkWebAccountRow::Page::finished: {
        const QRect image(area.left(), area.top() + (area.height() - kFinishedImageSize) / 2, kFinishedImageSize, kFinishedImageSize);
        painter->drawPixmap(image, badgeIcon(namedColorOr("TextColorSuccess", widget, QColor(0x2e, 0xa0, 0x5b)), QStringLiteral("✓"),
                                             kFinishedImageSize));
        painter->setFont(corvaneFontOfSize(11));
        painter->setPen(text);
        painter->drawText(QRect(image.right() + 1 + 6, area.top(), area.width() - kFinishedImageSize - 6, area.height()),
                          Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap, DarkWebAccountRow::finishedText());
        break;
    }
    }

    // Details and the menu button.
    ui::paintRowButton(painter, DarkWebAccountRow::actionRect(rect, Action::details), 2, QObject::tr("Details"), row->isEnabled(Action::details));
    const QRect menu = DarkWebAccountRow::actionRect(rect, Action::more);
    const QPalette::ColorGroup group = row->isEnabled(Action::more) ? QPalette::Active : QPalette::Disabled;
    painter->setFont(widget ? widget->font() : painter->font());
    painter->setPen(option.palette.color(group, QPalette::ButtonText));
    painter->drawText(menu, Qt::AlignCenter, QStringLiteral("⋯"));

    // Where the keyboard is: on one of the row's buttons, else on the row.
    if (actionRing) {
        ui::paintFocusRing(painter, widget, QRectF(DarkWebAccountRow::actionRect(rect, focused)).adjusted(-2, -2, 2, 2), 6.0);
    }
    else if (keyboard) ui::paintFocusRing(painter, widget, QRectF(rect), kRadius);
    painter->restore();
}

bool DarkWebAccountRowDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                                          const QModelIndex& index) {
    const DarkWebAccountRow* row = rowAt_(index);
    if (!row || !event || event->type() != QEvent::ToolTip) return QStyledItemDelegate::helpEvent(event, view, option, index);
    // The whole address anywhere over the row's box (not over the gap under it).
    const QRect rect(option.rect.topLeft(), QSize(option.rect.width(), row->height()));
    if (rect.contains(event->pos())) {
        QToolTip::showText(event->globalPos(), row->id, view, rect);
    } else {
        QToolTip::hideText();
    }
    return true;
}

void paintSpinner(QWidget* spinner, QPainter* painter, const QRect& rect) {
    // Through a pixmap: a widget rendered straight onto another widget's painter lands off its place.
    const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
    QPixmap pixmap(rect.size() * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    spinner->render(&pixmap, QPoint(), QRegion(), QWidget::DrawChildren);
    painter->drawPixmap(rect.topLeft(), pixmap);
}

QPixmap darkWebProviderIcon(const QString& name, int size) {
    const QImage provider(QStringLiteral(":/utils/images/%1.png").arg(name));
    if (!provider.isNull()) {
        QPixmap pixmap = QPixmap::fromImage(provider.scaled(size * 2, size * 2, Qt::KeepAspectRatio, Qt::SmoothTransformation));
        pixmap.setDevicePixelRatio(2.0);
        return pixmap;
    }
    if (name == QLatin1String("OtherMail") || name == QLatin1String("OtherMailWhite")) {
        QPixmap pixmap(size * 2, size * 2);
        pixmap.setDevicePixelRatio(2.0);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        const QColor ink = name == QLatin1String("OtherMailWhite") ? QColor(Qt::white) : QColor(0x4f, 0x58, 0x69);
        painter.setPen(QPen(ink, 1.6));
        const QRectF envelope(size * 0.12, size * 0.25, size * 0.76, size * 0.5);
        painter.drawRoundedRect(envelope, 2, 2);
        QPainterPath flap;
        flap.moveTo(envelope.topLeft());
        flap.lineTo(envelope.center().x(), envelope.center().y() + size * 0.04);
        flap.lineTo(envelope.topRight());
        painter.drawPath(flap);
        return pixmap;
    }
    return badgeIcon(providerColor(name), name.left(1).toUpper(), size);
}

}  // namespace app::dark_web

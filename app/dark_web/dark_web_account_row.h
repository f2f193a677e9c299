#pragma once

#include <QDateTime>
#include <QFontMetrics>
#include <QPixmap>
#include <QRect>
#include <QString>
#include <QStyledItemDelegate>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

#include "app/ui/list_model.h"

namespace app::dark_web {

// What one row of the monitored-addresses list shows: the provider icon, the address, the last
// scan date, a scan area (idle with Rescan, scanning with a spinner, a short "finished" message),
// Details and More actions (its menu holds Delete) and, for an address with breaches, a box under
// it with their number. A value: the list compares rows to repaint only those that changed.
struct DarkWebAccountRow {
    enum class Page : std::uint8_t { idle, scanning, finished };
    enum class Action : std::uint8_t { rescan, details, more };

    static constexpr const char* defaultState = "DefaultState";
    static constexpr const char* loadingState = "LoadingState";
    static constexpr const char* loadFinishedState = "LoadFinishedState";
    static constexpr int tallHeight = 98;
    static constexpr int shortHeight = 66;

    QString id;    // the address
    QString icon;  // image name of the provider icon
    QDateTime scanDate;
    Page page = Page::idle;
    std::size_t breachCount = 0;
    bool handled = false;    // every breach handled: the breach box in its quiet look
    bool busy = false;       // the address is being scanned: Details and More actions are off
    bool deletable = true;   // any address but the account's own
    bool tall = false;       // the breach box shows (98 high), else 66

    bool operator==(const DarkWebAccountRow&) const = default;

    int height() const { return tall ? tallHeight : shortHeight; }
    bool hasBreaches() const { return breachCount > 0; }
    // Shown and usable: Rescan on the idle page only, Details and More actions while not busy.
    bool isEnabled(Action action) const;
    // The name of the shown page of the scan area: one of the three above.
    QString stateName() const;
    QString bottomText() const { return breachCountText(breachCount); }
    // What the row says to assistive technology: the address and what its scan area and box say.
    QString accessibleText() const;

    // The text of the breach box: "This email was found in N data breach(es)".
    static QString breachCountText(std::size_t count);
    // The scan line under the address, as it fits in width at metrics: "Last Scan: " and the
    // scan's day, in the long form, else the short form, else cut with an ellipsis at its end.
    static QString scanDateText(const QDateTime& date, const QFontMetrics& metrics, int width);
    static QString scanDatePrefix();
    // The message of the finished page.
    static QString finishedText();
    // What the row writes for its address in a row painted in rowRect (the row without the gap
    // under it): elidedAddress() in the room of its address line (the row's tool tip and the
    // accessible text give it whole).
    QString shownAddress(const QRect& rowRect) const;
    // The address as it fits in width at metrics: whole, else its mailbox's name cut with an
    // ellipsis in its middle before the whole domain; only where even the name's first and last
    // characters leave the domain too little room, the domain cut at its beginning as well.
    static QString elidedAddress(const QString& address, const QFontMetrics& metrics, int width);
    // text cut with an ellipsis in its middle, then after, to fit in width at metrics, keeping at
    // least one character of text at each end; empty when that does not fit.
    static QString cutInMiddle(const QString& text, const QString& after, const QFontMetrics& metrics, int width);
    // part of a text cut with an ellipsis at its end (fromEnd) or at its beginning, without the dots,
    // hyphens and underscores next to the ellipsis, where they would read as more dots.
    static QString trimmedAtCut(QString part, bool fromEnd);
    // The line the address is written on in a row painted in rowRect, and its font.
    static QRect addressLine(const QRect& rowRect);
    static QFont addressLineFont();
    // The line under the address, with the day of the last scan.
    static QRect scanDateLine(const QRect& rowRect);
    // The button's accessible name.
    static QString actionName(Action action);
    // The action's button in a row painted in rowRect (the row without the gap under it).
    static QRect actionRect(const QRect& rowRect, Action action);
};

// Paints the rows of a list of DarkWebAccountRow (rowAt gives the row of a list index) in the look
// of the account cards: a rounded box with a hairline border (a shadow instead while the pointer
// is over it, the keyboard's ring while it is the current row of a focused list), the texts and
// buttons of the row and its breach box. The current row's focused action (focusedAction) gets the ring instead of the row; the
// scanning page's spinner is drawn by paintSpinner into the rectangle it is given.
class DarkWebAccountRowDelegate final : public QStyledItemDelegate {
public:
    static constexpr int rowGap = 8;

    DarkWebAccountRowDelegate(std::function<const DarkWebAccountRow*(const QModelIndex&)> rowAt,
                              std::function<std::optional<DarkWebAccountRow::Action>()> focusedAction,
                              std::function<void(QPainter*, const QRect&)> paintSpinner, QObject* parent);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    // The row's tool tip: its whole address.
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option, const QModelIndex& index) override;

private:
    std::function<const DarkWebAccountRow*(const QModelIndex&)> rowAt_;
    std::function<std::optional<DarkWebAccountRow::Action>()> focusedAction_;
    std::function<void(QPainter*, const QRect&)> paintSpinner_;
};

// Draws spinner (a widget that is not shown) into rect of painter, as it looks now.
void paintSpinner(QWidget* spinner, QPainter* painter, const QRect& rect);

// A drawn provider icon for an image name of the mail-provider table ("OtherMail" and
// "OtherMailWhite" for the generic envelope), at size.
QPixmap darkWebProviderIcon(const QString& name, int size);

}  // namespace app::dark_web

#pragma once

#include <QFont>
#include <QImage>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QStyledItemDelegate>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "app/ui/list_model.h"

namespace app::dark_web {

class DarkWebBreach;

// What one row of the breach-details table shows: the breached service (icon, name, date), the
// leaked login and password (masked until the address is confirmed, the password also until it
// is shown), and the row's actions: Show Leaked Data while the address is not confirmed, else
// Change Password (for a breach with a password and a site) and Mark as changed or noted while the
// breach is open, or the handled text. A shown password is also written out whole on a line of
// its own under the columns (wrapped where it is longer than the row), with a Copy button. In a
// narrow table the actions' column goes on a line of its own under the columns (Show stays beside
// the password), above the password's line. A value:
// the list repaints only the rows that changed.
struct DarkWebBreachRow {
    enum class Page : std::uint8_t { reveal, changePassword, passwordChanged };
    // In the order of the row, left to right, then the Copy on the shown password's line below.
    enum class Action : std::uint8_t { showPassword, showLeakedData, changePassword, markAsChanged, copyPassword };

    static constexpr const char* revealPage = "DarkWebBreachDetailsControlRevealTabIdentifier";
    static constexpr const char* changePasswordPage = "DarkWebBreachDetailsControlChangePasswordTabIdentifier";
    static constexpr const char* passwordChangedPage = "DarkWebBreachDetailsControlPasswordChangedTabIdentifier";
    static constexpr const char* mask = "\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022";
    // The box without the line of a shown password, with the actions beside the columns.
    static constexpr int height = 58;
    // The service, login and password columns share what the actions' column leaves in these
    // proportions, kept columnSpacing apart, in the rows and in the header over them. A login
    // longer than its share takes, in its own row, the room that the password and the row's
    // buttons leave unused, before it is cut.
    static constexpr int columnStretches[3] = {4, 3, 3};
    static constexpr int columnSpacing = 6;
    // The least room the three columns share beside the actions' column; in a narrower row the
    // actions go on a line of their own under the columns, which then share the row's width.
    static constexpr int columnsLeastWidth = 320;
    // The columns of a row, as the header names them.
    enum class Column : std::uint8_t { service, login, password };

    QString id;
    QImage icon;  // the site's icon; null: a drawn globe
    QString title;
    QString date;
    QString login;
    QString password;
    bool loginNotice = false;     // "No Data", in the quiet colour
    bool passwordNotice = false;
    bool passwordShown = false;   // the user showed the password
    bool passwordButton = false;  // a confirmed breach with a password: Show or Hide beside it
    Page page = Page::reveal;
    bool noted = true;            // nothing to change on a site: the breach is only noted

    bool operator==(const DarkWebBreachRow&) const = default;

    // True while the password is shown whole on its own line.
    bool showsPasswordLine() const { return passwordButton && passwordShown && !password.isEmpty(); }
    // True when the rows of a table width wide put their actions under the columns (see
    // columnsLeastWidth); controlWidth is the actions' column's.
    static bool stacksActions(int width, int controlWidth);
    // The box's height in a row width wide: height, the actions' line where they are stacked,
    // and the password's line while it shows.
    int boxHeight(int width, int controlWidth) const;

    // The row of breach; id must be unique within the table.
    static DarkWebBreachRow make(QString id, const DarkWebBreach& breach, bool confirmed, bool passwordShown);

    bool isEnabled(Action action) const;
    std::vector<Action> actions() const;
    // The name of the page of the actions' column: one of the three above.
    QString selectedPage() const;
    bool isMasked(const QString& text) const { return text == QString::fromUtf8(mask); }
    int pointSize(const QString& text) const { return isMasked(text) ? 20 : 14; }
    QString markTitle() const;
    QString changedText() const;
    // The button's title, and the name it has for assistive technology.
    QString actionTitle(Action action) const;
    QString actionName(Action action) const;
    // What the row says to assistive technology: the service, its date, the login and password
    // (or that they are hidden) and, for a handled breach, the handled text.
    QString accessibleText() const;

    // The actions' column of a table, as wide in every row (and over the header). While the rows
    // have room it holds every page's widest content, so that a row keeps its columns when it
    // turns to another page (Mark never comes up where Show Leaked Data was); in a narrower row
    // the service, login and password columns first get the room that shows the services' names,
    // their dates and the header's titles whole, and the actions' column keeps at least what the
    // rows' pages show now.
    struct ActionsColumn {
        int reserved = 0;   // every page's widest content, of the widest row
        int least = 0;      // the widest content of the pages the rows show now
        int textWidth = 0;  // the three columns' shared width that shows their titles whole
        // The column's width in rows width wide.
        int width(int rowWidth) const;
    };
    static ActionsColumn actionsColumn(const std::vector<DarkWebBreachRow>& rows);
    // The header's title over a column, and its font.
    static QString columnTitle(Column column);
    static QFont columnTitleFont();
    // The action's button in a row painted in rowRect (the row's box, boxHeight() high, without the
    // gap under it).
    QRect actionRect(const QRect& rowRect, int controlWidth, Action action) const;
    // The whole text of a column that is cut to fit, at point of the row; empty elsewhere and over
    // the bullets of a hidden value.
    QString cutTextAt(const QRect& rowRect, int controlWidth, const QPoint& point) const;
    // The texts a column of a row painted in rowRect shows, as painted (with an ellipsis where a
    // text is cut to fit, a hidden value's bullets as many as fit): the service's title and date,
    // or the login, or the password.
    QStringList shownTexts(const QRect& rowRect, int controlWidth, Column column) const;
    // Where the shown password is written whole in a row painted in rowRect; empty while it is not.
    QRect passwordLineTextRect(const QRect& rowRect, int controlWidth) const;
};

// Paints the rows of a list of DarkWebBreachRow (rowAt gives the row of a list index): a rounded
// box with a hairline border, the service, login and password columns in the proportions of the
// table's header, and the buttons. The keyboard's ring goes round the current row of the focused list, or round its
// focused action (focusedAction) instead. A text cut to fit shows whole in its tool tip.
class DarkWebBreachRowDelegate final : public QStyledItemDelegate {
public:
    static constexpr int rowGap = 6;

    DarkWebBreachRowDelegate(std::function<const DarkWebBreachRow*(const QModelIndex&)> rowAt, std::function<int()> controlWidth,
                             std::function<std::optional<DarkWebBreachRow::Action>()> focusedAction, QObject* parent);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option, const QModelIndex& index) override;

private:
    static int rowWidth(const QStyleOptionViewItem& option);

    std::function<const DarkWebBreachRow*(const QModelIndex&)> rowAt_;
    std::function<int()> controlWidth_;
    std::function<std::optional<DarkWebBreachRow::Action>()> focusedAction_;
};

}  // namespace app::dark_web

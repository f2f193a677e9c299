#pragma once

#include <QFrame>
#include <QHeaderView>
#include <QList>
#include <QPointer>
#include <QRect>
#include <QScrollArea>
#include <QWidget>

#include <optional>

#include "app/ui/controls/palette.h"

class QLabel;

namespace app {

// Window and view helpers of the screens. Main thread only.

// A window that takes the keyboard focus also without a title bar.
class CWKeyedWindow : public QWidget {
    Q_OBJECT

public:
    explicit CWKeyedWindow(QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::Window);
};

// A transient frameless, transparent pop-up window that closes as soon as it stops being the
// active window; nothing else closes it.
class CWBorderlessWindow : public CWKeyedWindow {
    Q_OBJECT

public:
    explicit CWBorderlessWindow(QWidget* parent = nullptr);

protected:
    void changeEvent(QEvent* event) override;
};

// The application's own windows. A top-level window is ours when it or a window it belongs to
// (through its parents) was marked: window controllers, alert panels, keyed windows and
// popovers mark theirs, so sheets and file dialogs on them count too. A window that Qt makes for
// itself (the system tray icon's embedded window on X11, tool tips) is never ours.
void markOwnWindow(QWidget* window);
bool isOwnWindow(const QWidget* window);

// Raises window above ordinary windows (stays on top), shows it and makes it the active window.
void makeFrontFocusedWindow(QWidget* window);
// Moves window so that its top-right corner is at the mouse pointer, kept inside the pointer's
// screen (originUnderPointer).
void placeUnderCursor(QWidget* window);
// The top-left of a window of windowSize hanging below and left of the pointer (its top-right
// corner at the pointer), on the first screen that holds the pointer or the point one below it:
// pushed right to the screen's left edge and up to its bottom edge when it would cross them.
// Without such a screen, the place unclamped.
QPoint originUnderPointer(const QPoint& pointer, const QSize& windowSize, const QList<QRect>& screens);

// A transparent overlay that swallows mouse presses, releases, enter, leave and wheel events over
// its area, leaving a 10-wide margin and the window's buttons area at its top-left corner
// usable. It starts when it is put into a parent and stops when hidden (showing it again does
// not restart it; putting it into a parent does) or destroyed.
class CWBlockEventsView : public QWidget {
    Q_OBJECT

public:
    explicit CWBlockEventsView(QWidget* parent = nullptr);
    ~CWBlockEventsView() override;

    static constexpr double kMargin = 10.0;

    double windowButtonsWidth() const { return windowButtonsWidth_; }
    void setWindowButtonsWidth(double width) { windowButtonsWidth_ = width; }
    double windowButtonsHeight() const { return windowButtonsHeight_; }
    void setWindowButtonsHeight(double height) { windowButtonsHeight_ = height; }
    bool isBlocking() const { return blocking_; }

    // Whether an event at point (view coordinates) in the view's own window is swallowed.
    bool swallows(const QPointF& point) const;

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void startBlocking();
    void stopBlocking();

    double windowButtonsWidth_ = 0;
    double windowButtonsHeight_ = 0;
    bool blocking_ = false;
};

// A scroll area that hides a companion view (a separator or shadow under a list header) while
// its content is scrolled to the top, and shows it once scrolled away from it.
class CWScrollView : public QScrollArea {
    Q_OBJECT

public:
    explicit CWScrollView(QWidget* parent = nullptr);

    QWidget* hideAtScrollView() const { return hideAtScrollView_; }
    // Held weakly.
    void setHideAtScrollView(QWidget* view);

private:
    void reflectScrolledClipView();

    QPointer<QWidget> hideAtScrollView_;
};

// A box that shows a short alert text in white on its fill colour and takes the text's width:
// the text's width in the title font, rounded up, plus 10, and at least twice the corner radius.
// A null or empty message hides it.
class CWAlertBox : public QFrame {
    Q_OBJECT

public:
    explicit CWAlertBox(QWidget* parent = nullptr);

    static double widthFor(double textWidth, double cornerRadius);

    const QString& alertMessage() const { return alertMessage_; }
    // A changed message lays the box out again.
    void setAlertMessage(const QString& message);
    // Made on first use.
    QLabel* alertTextField();

    const std::optional<DynamicColor>& fillColor() const { return fillColor_; }
    void setFillColor(std::optional<DynamicColor> color);
    // The message's colour, resolved for the box's look; white when unset.
    void setTextColor(std::optional<DynamicColor> color);
    double cornerRadius() const { return cornerRadius_; }
    void setCornerRadius(double radius);
    QFont titleFont() const { return titleFont_; }
    void setTitleFont(const QFont& font);

    void setUpBox();
    void recalculateWidth();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool event(QEvent* event) override;

private:
    void placeLabel();
    void colourLabel();

    QString alertMessage_;
    QPointer<QLabel> label_;
    std::optional<DynamicColor> fillColor_;
    std::optional<DynamicColor> textColor_;
    double cornerRadius_ = 0;
    QFont titleFont_;
};

// A table header that paints its own background colour behind each title, without the style's
// bezel and separators.
class CWTableHeaderView : public QHeaderView {
    Q_OBJECT

public:
    explicit CWTableHeaderView(Qt::Orientation orientation, QWidget* parent = nullptr);

    const std::optional<DynamicColor>& backgroundColor() const { return backgroundColor_; }
    void setBackgroundColor(std::optional<DynamicColor> color);
    // The title colour; the palette's text colour when unset.
    const std::optional<DynamicColor>& textColor() const { return textColor_; }
    void setTextColor(std::optional<DynamicColor> color);

protected:
    void paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const override;
    void paintEvent(QPaintEvent* event) override;

private:
    std::optional<DynamicColor> backgroundColor_;
    std::optional<DynamicColor> textColor_;
};

}  // namespace app

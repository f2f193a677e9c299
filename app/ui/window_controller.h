#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QWidget>

#include <memory>

#include "app/ui/view_controller.h"

namespace app::ui {

class SheetOverlay;

// One top-level window in AppKit's window-controller shape: it owns the window, puts its content
// controller's view into it and drives that controller's appearance calls as the window is shown
// and hidden. It is the window's delegate: the virtual window*() hooks report closing,
// minimising, entering full screen and sheets, and willPositionSheet() places sheets. Closing the
// window hides it (the window is kept for the next showWindow()).
//
// An attached sheet stays with its window: it is placed again whenever the window moves or
// changes size (or the sheet changes its own size), always inside the window's bounds. While a
// sheet is attached the keyboard belongs to it: a sheet attached while the window is active is
// made active, and so is the sheet whenever the window itself becomes active again (a click on
// the dimmed window); and the window's own actions
// (QWidget::actions() of the window, such as Quit) keep their keys over the sheet. Main thread
// only.
class WindowController : public QObject {
    Q_OBJECT

public:
    explicit WindowController(QObject* parent = nullptr);
    ~WindowController() override;

    // The top-level window, made on first use.
    QWidget* window();
    // The controller of the window that widget is in; nullptr when it has none.
    static WindowController* of(const QWidget* widget);
    // From the first call on (made by every window controller and alert), when a top-level
    // window closes and leaves the keyboard nowhere (as without a window manager, where it would
    // stay on the root window), the window that was active when it opened becomes active again,
    // unless another window of ours is shown modal or active by then.
    static void returnKeyboardWhenWindowsClose();
    // Makes a shown top-level window of ours the active one and gives it the keyboard, also where
    // no window manager hands the keyboard out (there the X server takes the request only when it
    // is stamped with its current time; Qt's own request may carry an older one and be ignored).
    static void giveKeyboardTo(QWidget* window);

    ViewController* contentViewController() const { return content_; }
    // Puts content's view into the window; the window controller owns content from then on and
    // destroys an earlier content controller.
    void setContentViewController(ViewController* content);

    // Shows the window, raises it and makes it the active window. sender is informational.
    virtual void showWindow(QObject* sender = nullptr);
    // Closes (hides) the window; windowWillClose() runs first.
    void close();
    bool isWindowVisible() const;

    // Sheets attached to the window (ViewController::presentAsSheet ends here).
    bool hasAttachedSheet() const { return sheetCount_ > 0; }
    SheetEffect sheetEffect() const { return effect_; }
    void setSheetEffect(SheetEffect effect) { effect_ = effect; }
    // The overlay shown over the content while a sheet is attached; made at the first sheet and
    // reused; nullptr before.
    QWidget* sheetOverlay() const;

    // Called by ViewController when a sheet begins or ends on this window.
    void beginSheet(QWidget* sheetWindow);
    void endSheet(QWidget* sheetWindow);

protected:
    // Makes the window (no parent); the default is a plain QWidget window.
    virtual QWidget* makeWindow();
    virtual void windowDidLoad() {}
    virtual void windowWillClose() {}
    virtual void windowWillMiniaturize() {}
    virtual void windowWillEnterFullScreen() {}
    // Where a sheet goes, in global coordinates; proposed is centred horizontally under the top
    // of the window's content. The answer is then moved (and if need be made smaller) to lie
    // inside the window.
    virtual QRect willPositionSheet(QRect proposed) { return proposed; }
    // After the overlay went up / after it came down.
    virtual void windowWillBeginSheet() {}
    virtual void windowDidEndSheet() {}

    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct AttachedSheet {
        QPointer<QWidget> window;
        QSize size;    // the sheet's own size, which placing may bound to the window's
        QSize placed;  // the size placing gave it last
        bool byKeyboard = false;  // opened while the window was worked by keyboard
    };

    void ensureWindow();
    void placeSheet(AttachedSheet& sheet);
    void placeSheets();
    void giveKeyboardToSheet();

    QPointer<QWidget> window_;
    QPointer<ViewController> content_;
    QPointer<SheetOverlay> overlay_;
    SheetEffect effect_ = SheetEffect::dim;
    int sheetCount_ = 0;
    QList<AttachedSheet> sheets_;
    bool closing_ = false;
};

// The layer over a window's content while a sheet is attached: a translucent layer drawn over the
// live content (which goes on drawing itself under it), dark for SheetEffect::dim and a light
// frosted one for SheetEffect::blur. It covers its parent and follows its size. Swallows mouse
// input. Main thread only.
class SheetOverlay : public QWidget {
    Q_OBJECT

public:
    explicit SheetOverlay(QWidget* parent, SheetEffect effect);
    SheetEffect effect() const { return effect_; }
    // Covers the parent and comes to the front.
    void cover();

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    SheetEffect effect_;
};

}  // namespace app::ui

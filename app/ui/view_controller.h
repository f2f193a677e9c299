#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>

class QAbstractButton;

namespace app::ui {

class KeyboardHandler;
class Storyboard;
class ViewController;
class WindowController;

// How a window looks while a sheet is attached to it.
enum class SheetEffect {
    dim,   // a translucent dark layer over the content
    blur,  // a light frosted layer over the content
};

// A segue about to run: its identifier, the controller that performs it and the one it shows.
struct Segue {
    QString identifier;
    ViewController* source = nullptr;
    ViewController* destination = nullptr;
};

// One screen in AppKit's view-controller shape over a root QWidget.
//
// The root view is made by loadView() on the first call of view(), then viewDidLoad() runs once.
// Containers (TabViewController, WindowController, sheets) drive the appearance calls in the
// order viewWillAppear, viewDidAppear ... viewWillDisappear, viewDidDisappear; each pair runs only
// on a change (appearing twice in a row calls nothing the second time). A controller that embeds
// other controllers' views names them in embeddedChildren(), and their appearance follows its own.
//
// Ownership: the controller owns its root view, also while the view sits in another widget (the
// view is destroyed with the controller; a view destroyed by its parent widget first is simply
// gone). Child controllers (tabs, a presented sheet) are QObject children of their container.
// Main thread only.
class ViewController : public QObject {
    Q_OBJECT

public:
    explicit ViewController(QObject* parent = nullptr);
    ~ViewController() override;

    // The root view, made on first use.
    QWidget* view();
    bool isViewLoaded() const { return !view_.isNull(); }
    // True between viewWillAppear and viewWillDisappear.
    bool isAppeared() const { return appeared_; }

    // The name this controller was registered under (set by Storyboard::instantiate()).
    const QString& identifier() const { return identifier_; }
    void setIdentifier(const QString& identifier) { identifier_ = identifier; }
    // The storyboard name whose segues performSegue() resolves; empty: none.
    const QString& storyboardName() const { return storyboardName_; }
    void setStoryboardName(const QString& name) { storyboardName_ = name; }

    // Appearance, driven by the container: calls viewWillAppear()/viewDidAppear() (loading the view
    // first) or viewWillDisappear()/viewDidDisappear(), each only when the state changes.
    void beginAppearance(bool appearing);
    void endAppearance();

    // Sheets. presentAsSheet() shows sheet window-modally over this controller's window, placed
    // and with the window dimmed or blurred as that window's controller says (dimmed when the
    // window has none). This controller owns the sheet from then on; dismiss() on the sheet (or
    // dismissViewController() here) closes it and destroys the controller later from the event
    // loop. A second sheet while one is shown is refused (returns false), as AppKit refuses it.
    bool presentAsSheet(ViewController* sheet);
    void dismissViewController(ViewController* sheet);
    // Dismisses this controller when it is presented as a sheet; otherwise does nothing.
    void dismiss();
    // Dismisses every sheet shown in the process, a sheet's own sheet before it, as dismiss()
    // would: the sheets of a session that ended must not outlive it.
    static void dismissAllSheets();
    ViewController* presentedSheet() const { return presentedSheet_; }
    ViewController* presentingViewController() const { return presenting_; }
    // The window the sheet's view is shown in; nullptr when not presented.
    QWidget* sheetWindow() const { return sheetWindow_; }

    // Makes the destination registered for identifier in this controller's storyboard (see
    // Storyboard::addSegue), calls prepareForSegue(), then presents it as the segue says.
    // False when the storyboard has no such segue or its destination cannot be made.
    bool performSegue(const QString& identifier, QObject* sender = nullptr);

    // The keyboard, the same on every screen. Return or Enter clicks the push button that has
    // focus, else the primary button; Escape clicks the back (or cancel) button; a disabled button is not
    // clicked. When the view has appeared, focus goes to the initial focus widget, else to the first
    // enabled, editable text field in the focus chain, else to the primary button. Text fields
    // without an accessible name are named by their placeholder text. Tab order is Qt's focus
    // chain: widgets made in visual order need nothing more.
    void setPrimaryButton(QAbstractButton* button);
    QAbstractButton* primaryButton() const;
    void setBackButton(QAbstractButton* button);
    QAbstractButton* backButton() const;
    void setInitialFocusWidget(QWidget* widget);
    // The widget focus goes to when the view appears (see above); nullptr when there is none.
    QWidget* initialFocusWidget() const;

signals:
    // After the sheet's window is shown / after it was closed.
    void sheetPresented(app::ui::ViewController* sheet);
    void sheetDismissed(app::ui::ViewController* sheet);

protected:
    // Makes the root view (no parent); the default is an empty QWidget.
    virtual QWidget* loadView();
    virtual void viewDidLoad() {}
    virtual void viewWillAppear() {}
    virtual void viewDidAppear() {}
    virtual void viewWillDisappear() {}
    virtual void viewDidDisappear() {}
    // The embedded child controllers whose appearance follows this controller's own: each hears it
    // will appear or disappear after this controller's viewWillAppear()/viewWillDisappear(), and
    // that it did before this controller's viewDidAppear()/viewDidDisappear(), so the child's pair
    // runs inside its container's. Asked at every call (null entries are passed over); none by
    // default.
    virtual QList<ViewController*> embeddedChildren() const { return {}; }
    virtual void prepareForSegue(const Segue& segue, QObject* sender);

private:
    void closeSheet();
    void dismissSheetChain();
    void focusInitialWidget();

    QPointer<QWidget> view_;
    QString identifier_;
    QString storyboardName_;
    bool appeared_ = false;
    bool appearing_ = false;  // the pending direction between begin and end
    bool transitioning_ = false;
    QPointer<ViewController> presentedSheet_;
    QPointer<ViewController> presenting_;
    QPointer<QWidget> sheetWindow_;  // owned by the presenting window (Qt parent)
    QPointer<QAbstractButton> primaryButton_;
    QPointer<QAbstractButton> backButton_;
    QPointer<QWidget> initialFocusWidget_;
    KeyboardHandler* keyboard_ = nullptr;  // event filter on the root view; a QObject child of this
};

}  // namespace app::ui

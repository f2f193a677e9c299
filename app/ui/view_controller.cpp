#include "app/ui/view_controller.h"

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QKeyEvent>
#include <QList>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextEdit>
#include <QVBoxLayout>

#include <QApplication>

#include <utility>

#include "app/ui/controls/button.h"
#include "app/ui/storyboard.h"
#include "app/ui/window_controller.h"
#include "platform/dispatch/thread_check.h"

namespace app::ui {

// Return, Enter and Escape that no control of the view took: the view's primary and back
// buttons. Key events a focused control ignores travel up to the root view, where this filter
// sees them; a nested controller's view gets them before its container's.
class KeyboardHandler final : public QObject {
public:
    explicit KeyboardHandler(ViewController* owner) : QObject(owner), owner_(owner) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::KeyPress) return QObject::eventFilter(watched, event);
        auto* key = static_cast<QKeyEvent*>(event);
        const auto modifiers = key->modifiers() & ~Qt::KeypadModifier;
        if (modifiers != Qt::NoModifier) return false;
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            // A focused push button is the one the user means; a check box or other toggle is not
            // a command, so Return still goes to the primary button.
            QAbstractButton* target = qobject_cast<QAbstractButton*>(QApplication::focusWidget());
            if (!target || target->isCheckable() || !owner_->view()->isAncestorOf(target)) target = owner_->primaryButton();
            return activate(target);
        }
        if (key->key() == Qt::Key_Escape) return activate(owner_->backButton());
        return false;
    }

private:
    static bool activate(QAbstractButton* button) {
        if (!button || !button->isVisible()) return false;  // let a container have the key
        // A button working on its request (busy) takes no second press, from the keyboard either.
        const auto* working = qobject_cast<const CWButton*>(button);
        if (button->isEnabled() && !(working && working->isBusy())) button->click();
        return true;
    }

    ViewController* owner_;
};

namespace {

bool isEditableTextField(QWidget* widget) {
    if (auto* line = qobject_cast<QLineEdit*>(widget)) return !line->isReadOnly();
    if (auto* text = qobject_cast<QTextEdit*>(widget)) return !text->isReadOnly();
    if (auto* plain = qobject_cast<QPlainTextEdit*>(widget)) return !plain->isReadOnly();
    if (auto* spin = qobject_cast<QAbstractSpinBox*>(widget)) return !spin->isReadOnly();
    return false;
}

bool canTakeFocus(QWidget* widget, QWidget* root) {
    return widget && widget->isEnabled() && widget->isVisibleTo(root) && (widget->focusPolicy() & Qt::TabFocus);
}

// The controllers that presented a sheet, for dismissAllSheets(); released ones and those whose
// sheet ended are dropped as new sheets come. Main thread only.
QList<QPointer<ViewController>>& presenters() {
    static QList<QPointer<ViewController>> list;
    return list;
}

}  // namespace

ViewController::ViewController(QObject* parent) : QObject(parent) {}

ViewController::~ViewController() {
    if (presentedSheet_) {
        // The presenter goes first: take the sheet down with it.
        if (QWidget* host = presentedSheet_->sheetWindow_) {
            if (WindowController* owner = WindowController::of(host->parentWidget())) owner->endSheet(host);
            delete host;  // a child of the presenting window; deleting it here ends it at once
        }
    }
    // The controller owns its root view, also while the view sits in another widget.
    delete view_.data();
}

QWidget* ViewController::view() {
    QUILLON_ASSERT_MAIN_THREAD();
    if (!view_) {
        view_ = loadView();
        if (!keyboard_) keyboard_ = new KeyboardHandler(this);  // a QObject child of this
        view_->installEventFilter(keyboard_);
        viewDidLoad();
    }
    return view_;
}

QWidget* ViewController::loadView() { return new QWidget; }  // owned by this controller (destructor)

void ViewController::beginAppearance(bool appearing) {
    QUILLON_ASSERT_MAIN_THREAD();
    if (appearing == appeared_ && !transitioning_) return;
    if (transitioning_ && appearing == appearing_) return;
    view();
    transitioning_ = true;
    appearing_ = appearing;
    appeared_ = appearing;
    if (appearing) {
        viewWillAppear();
    } else {
        viewWillDisappear();
    }
    for (ViewController* child : embeddedChildren()) {
        if (child) child->beginAppearance(appearing);
    }
}

void ViewController::endAppearance() {
    QUILLON_ASSERT_MAIN_THREAD();
    if (!transitioning_) return;
    transitioning_ = false;
    // A child that did not begin with this controller ignores the call.
    for (ViewController* child : embeddedChildren()) {
        if (child) child->endAppearance();
    }
    if (appearing_) {
        viewDidAppear();
        if (appeared_ && !transitioning_) focusInitialWidget();
    } else {
        viewDidDisappear();
    }
}

bool ViewController::presentAsSheet(ViewController* sheet) {
    QUILLON_ASSERT_MAIN_THREAD();
    if (!sheet || sheet == this || presentedSheet_) return false;
    QWidget* parentWindow = view()->window();
    WindowController* owner = WindowController::of(parentWindow);
    if (owner && owner->hasAttachedSheet()) return false;

    presenters().removeIf([](const QPointer<ViewController>& presenter) { return !presenter || !presenter->presentedSheet_; });
    presenters().append(this);
    sheet->setParent(this);
    sheet->presenting_ = this;
    presentedSheet_ = sheet;

    // A frameless window-modal child of the window, so it reads as attached to it.
    auto* host = new QWidget(parentWindow, Qt::Dialog | Qt::FramelessWindowHint);  // owned by the window
    host->setWindowModality(Qt::WindowModal);
    host->setAttribute(Qt::WA_DeleteOnClose, false);
    auto* layout = new QVBoxLayout(host);  // owned by host
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(sheet->view());
    sheet->view()->show();
    host->adjustSize();
    sheet->sheetWindow_ = host;

    if (owner) {
        owner->beginSheet(host);
    } else {
        const QPoint origin = parentWindow->mapToGlobal(QPoint(0, 0));
        host->move(origin.x() + (parentWindow->width() - host->width()) / 2, origin.y());
        auto* overlay = new SheetOverlay(parentWindow, SheetEffect::dim);  // owned by the window
        overlay->setObjectName(QStringLiteral("sheetOverlay"));
        overlay->cover();
        connect(host, &QObject::destroyed, overlay, &QObject::deleteLater);
    }
    sheet->beginAppearance(true);
    host->show();
    sheet->endAppearance();
    emit sheetPresented(sheet);
    return true;
}

void ViewController::dismissViewController(ViewController* sheet) {
    QUILLON_ASSERT_MAIN_THREAD();
    if (!sheet || sheet != presentedSheet_) return;
    sheet->closeSheet();
    presentedSheet_ = nullptr;
    emit sheetDismissed(sheet);
    sheet->deleteLater();
}

void ViewController::dismiss() {
    if (presenting_) presenting_->dismissViewController(this);
}

void ViewController::dismissAllSheets() {
    QUILLON_ASSERT_MAIN_THREAD();
    const QList<QPointer<ViewController>> presenting = std::exchange(presenters(), {});
    for (const QPointer<ViewController>& presenter : presenting) {
        if (presenter) presenter->dismissSheetChain();
    }
}

void ViewController::dismissSheetChain() {
    QPointer<ViewController> sheet = presentedSheet_;
    if (!sheet) return;
    sheet->dismissSheetChain();
    if (sheet) dismissViewController(sheet);
}

void ViewController::closeSheet() {
    QWidget* host = sheetWindow_;
    beginAppearance(false);
    if (host) {
        const bool wasActive = host->isActiveWindow();
        host->hide();
        if (WindowController* owner = WindowController::of(host->parentWidget())) owner->endSheet(host);
        // The window the sheet was attached to is active again, as after a closed dialog.
        if (wasActive && host->parentWidget() && host->parentWidget()->isVisible()) host->parentWidget()->activateWindow();
        host->deleteLater();
    }
    endAppearance();
    sheetWindow_ = nullptr;
}

bool ViewController::performSegue(const QString& identifier, QObject* sender) {
    QUILLON_ASSERT_MAIN_THREAD();
    Storyboard& storyboard = Storyboard::shared();
    const auto destination = storyboard.segueDestination(storyboardName_, identifier);
    if (!destination) return false;
    std::unique_ptr<ViewController> made = storyboard.instantiate<ViewController>(storyboardName_, *destination);
    if (!made) return false;
    prepareForSegue(Segue{identifier, this, made.get()}, sender);
    if (!presentAsSheet(made.get())) return false;  // refused: destroyed here
    made.release();  // now a QObject child of this controller
    return true;
}

void ViewController::prepareForSegue(const Segue&, QObject*) {}

void ViewController::setPrimaryButton(QAbstractButton* button) {
    if (auto* previous = qobject_cast<QPushButton*>(primaryButton_.data())) previous->setDefault(false);
    primaryButton_ = button;
    if (auto* push = qobject_cast<QPushButton*>(button)) push->setDefault(true);
}

QAbstractButton* ViewController::primaryButton() const { return primaryButton_; }

void ViewController::setBackButton(QAbstractButton* button) { backButton_ = button; }

QAbstractButton* ViewController::backButton() const { return backButton_; }

void ViewController::setInitialFocusWidget(QWidget* widget) { initialFocusWidget_ = widget; }

QWidget* ViewController::initialFocusWidget() const {
    if (!view_) return nullptr;
    if (canTakeFocus(initialFocusWidget_, view_)) return initialFocusWidget_;
    // The first editable field in tab order, which is the order a user tabs through the screen.
    for (QWidget* widget = view_->nextInFocusChain(); widget && widget != view_; widget = widget->nextInFocusChain()) {
        if (view_->isAncestorOf(widget) && canTakeFocus(widget, view_) && isEditableTextField(widget)) return widget;
    }
    if (canTakeFocus(primaryButton_, view_)) return primaryButton_;
    return nullptr;
}

void ViewController::focusInitialWidget() {
    // Screen readers read a field by its accessible name; a field's placeholder says what it is.
    for (QLineEdit* field : view_->findChildren<QLineEdit*>()) {
        if (field->accessibleName().isEmpty() && !field->placeholderText().isEmpty()) {
            field->setAccessibleName(field->placeholderText());
        }
    }
    QWidget* focus = QApplication::focusWidget();
    // A container's view appears around its children: a child that took focus keeps it.
    if (focus && view_->isAncestorOf(focus) && focus->isVisible()) {
        for (QObject* object : children()) {
            auto* child = qobject_cast<ViewController*>(object);
            if (child && child->isViewLoaded() && child->view()->isAncestorOf(focus)) return;
        }
    }
    if (QWidget* widget = initialFocusWidget()) widget->setFocus(Qt::OtherFocusReason);
}

}  // namespace app::ui

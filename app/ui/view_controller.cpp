#include "app/ui/view_controller.h"

#include <QVBoxLayout>

#include "app/ui/storyboard.h"
#include "app/ui/window_controller.h"
#include "platform/dispatch/thread_check.h"

namespace app::ui {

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
}

void ViewController::endAppearance() {
    QUILLON_ASSERT_MAIN_THREAD();
    if (!transitioning_) return;
    transitioning_ = false;
    if (appearing_) {
        viewDidAppear();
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

void ViewController::closeSheet() {
    QWidget* host = sheetWindow_;
    beginAppearance(false);
    if (host) {
        host->hide();
        if (WindowController* owner = WindowController::of(host->parentWidget())) owner->endSheet(host);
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

}  // namespace app::ui

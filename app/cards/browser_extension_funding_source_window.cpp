/*
 * Runs the add-funding-card flow in a window of its own and reports its outcome through a single
 * completion callback. The window controller passes the access object and the completion down to
 * its content controller, which hands the access object on to the embedded flow and keeps the
 * completion itself. Finishing, cancelling, closing the window, setting another completion and
 * destruction all end in complete(), so whichever comes first decides the answer and the later
 * ones find nothing left to call.
 */
#include "app/cards/browser_extension_funding_source_window.h"

#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>

#include "app/cards/card_masking_manager.h"
#include "app/ui/controls/pane_layout.h"

namespace app {

CWBrowserExtensionFundingSourceViewController::CWBrowserExtensionFundingSourceViewController(QObject* parent)
    : ui::ViewController(parent) {
    container_ = new CWAddFundingSourceContainerViewController(this);  // owned by this controller
    container_->setDelegate(this);
}

// The flow's container is a QObject child, deleted only in the base destructor, so it still exists
// while the completion runs here.
CWBrowserExtensionFundingSourceViewController::~CWBrowserExtensionFundingSourceViewController() {
    // Gone before its flow ended (the application quits): the waiting caller still hears.
    complete(false);
}

void CWBrowserExtensionFundingSourceViewController::setCompletion(Completion completion) {
    // Must come before the assignment: complete() empties completion_ and would otherwise answer
    // false to the new caller at once.
    complete(false);
    completion_ = std::move(completion);
}

void CWBrowserExtensionFundingSourceViewController::cancelFlow() { complete(false); }

void CWBrowserExtensionFundingSourceViewController::complete(bool finished) {
    // Taken before the call, so that the completion runs once even when it re-enters (it
    // closes the window, which cancels).
    Completion completion = std::exchange(completion_, nullptr);
    // Calling an empty std::function throws, so a flow that has already ended, or that nobody
    // waits for, stops here.
    if (completion) completion(finished);
}

void CWBrowserExtensionFundingSourceViewController::setCardMaskingAccessObject(std::shared_ptr<CWCardMaskingAccessObject> accessObject) {
    container_->setCardMaskingAccessObject(std::move(accessObject));
}

std::shared_ptr<CWCardMaskingAccessObject> CWBrowserExtensionFundingSourceViewController::cardMaskingAccessObject() {
    return container_->cardMaskingAccessObject();
}

CWAddFundingSourceContainerViewController* CWBrowserExtensionFundingSourceViewController::addFundingSourceViewController() {
    return container_;
}

void CWBrowserExtensionFundingSourceViewController::addFundingSourceDidFinish(CWAddFundingSourceContainerViewController&) {
    complete(true);
}

void CWBrowserExtensionFundingSourceViewController::addFundingSourceDidCancel(CWAddFundingSourceContainerViewController&) {
    complete(false);
}

QWidget* CWBrowserExtensionFundingSourceViewController::loadView() {
    auto* view = new QWidget;  // owned by this controller
    ui::makeFittingLayout(view)->addWidget(container_->view());
    return view;
}

CWBrowserExtensionFundingSourceWindowController::CWBrowserExtensionFundingSourceWindowController(QObject* parent)
    : ui::WindowController(parent) {
    setContentViewController(new CWBrowserExtensionFundingSourceViewController(this));  // owned by this controller
}

CWBrowserExtensionFundingSourceWindowController::~CWBrowserExtensionFundingSourceWindowController() = default;

CWBrowserExtensionFundingSourceViewController* CWBrowserExtensionFundingSourceWindowController::fundingSourceViewController() const {
    // Null when the content is missing or of another type, which is why the forwarding methods
    // below test it.
    return qobject_cast<CWBrowserExtensionFundingSourceViewController*>(contentViewController());
}

void CWBrowserExtensionFundingSourceWindowController::setCardMaskingAccessObject(std::shared_ptr<CWCardMaskingAccessObject> accessObject) {
    if (auto* content = fundingSourceViewController()) content->setCardMaskingAccessObject(std::move(accessObject));
}

std::shared_ptr<CWCardMaskingAccessObject> CWBrowserExtensionFundingSourceWindowController::cardMaskingAccessObject() const {
    auto* content = fundingSourceViewController();
    return content ? content->cardMaskingAccessObject() : nullptr;
}

void CWBrowserExtensionFundingSourceWindowController::setCompletion(CWBrowserExtensionFundingSourceViewController::Completion completion) {
    if (auto* content = fundingSourceViewController()) content->setCompletion(std::move(completion));
}

void CWBrowserExtensionFundingSourceWindowController::center() {
    QWidget* top = window();
    // Sized first, because the position computed below depends on the final size.
    top->adjustSize();
    QScreen* screen = top->screen() ? top->screen() : QGuiApplication::primaryScreen();
    if (!screen) return;
    QRect frame = top->frameGeometry();
    // The frame includes the title bar and borders, and move() places that same outer corner. With
    // 1920x1040 available at the origin, a 400x300 frame lands at 760,370.
    frame.moveCenter(screen->availableGeometry().center());
    top->move(frame.topLeft());
}

QWidget* CWBrowserExtensionFundingSourceWindowController::makeWindow() {
    auto* window = new QWidget(nullptr, Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);  // owned by this controller
    window->setObjectName(QStringLiteral("BrowserExtensionFundingSourceWindow"));
    window->setWindowTitle(tr("Add a Funding Card"));
    ui::makeFittingLayout(window);
    return window;
}

void CWBrowserExtensionFundingSourceWindowController::windowWillClose() {
    // After a successful finish the completion is already spent, so closing the window then does
    // not add a false to the true.
    if (auto* content = fundingSourceViewController()) content->cancelFlow();
}

}  // namespace app

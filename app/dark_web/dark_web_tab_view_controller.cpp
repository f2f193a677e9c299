#include "app/dark_web/dark_web_tab_view_controller.h"

#include "app/dark_web/dark_web_view_model.h"
#include "app/ui/controls/tab_view_controller.h"
#include "platform/dispatch/thread_check.h"

namespace app::dark_web {

DarkWebTabViewController::DarkWebTabViewController(ui::ViewController* mainScreen, ui::ViewController* detailsScreen, QObject* parent)
    : ui::TabViewController(parent) {
    // Back from the details, the keyboard is on the row's Details button again.
    setReturnsFocus(true);
    if (mainScreen) addChild(QString::fromLatin1(mainViewControllerID), mainScreen);
    if (detailsScreen) addChild(QString::fromLatin1(detailsViewControllerID), detailsScreen);
    // Adding a child loads the tab's view, before the screens are in: hand them the presenter now.
    adoptScreens();
}

void DarkWebTabViewController::viewDidLoad() {
    ui::TabViewController::viewDidLoad();
    adoptScreens();
}

void DarkWebTabViewController::adoptScreens() {
    for (int i = 0; i < count(); ++i) {
        if (auto* item = dynamic_cast<DarkWebPresentationItem*>(childAt(i))) item->setPresenter(this);
    }
}

void DarkWebTabViewController::setAllowsHints(bool allowsHints) {
    QUILLON_ASSERT_MAIN_THREAD();
    allowsHints_ = allowsHints;
    emit hintsVisibilityChanged(this);
}

void DarkWebTabViewController::setViewModel(std::shared_ptr<DarkWebViewModel> viewModel) {
    QUILLON_ASSERT_MAIN_THREAD();
    viewModel_ = std::move(viewModel);
    for (int i = 0; i < count(); ++i) {
        if (auto* item = dynamic_cast<DarkWebPresentationItem*>(childAt(i))) item->setRepresentedObject(viewModel_);
    }
}

void DarkWebTabViewController::presentDarkWebMainView() {
    setTransitionOptions(TransitionOption::slideBackward);
    selectTabWithIdentifier(QString::fromLatin1(mainViewControllerID));
}

void DarkWebTabViewController::presentDarkWebCompromisedView() {
    const QString main = QString::fromLatin1(mainViewControllerID);
    if (auto* screen = dynamic_cast<DarkWebMainScreen*>(childWithIdentifier(main))) {
        selectTabWithIdentifier(main);
        screen->selectCompromisedAccounts();
    }
    setTransitionOptions(TransitionOption::slideForward);
    selectTabWithIdentifier(main);
}

void DarkWebTabViewController::presentDarkWebDetailsView(const DarkWebAccount& account) {
    auto* child = childWithIdentifier(QString::fromLatin1(detailsViewControllerID));
    auto* details = dynamic_cast<DarkWebDetailsScreen*>(child);
    if (!details) return;
    details->setAccount(account);
    if (auto* item = dynamic_cast<DarkWebPresentationItem*>(child)) item->setRepresentedObject(viewModel_);
    setTransitionOptions(TransitionOption::slideForward);
    selectTabWithIdentifier(QString::fromLatin1(detailsViewControllerID));
}

void DarkWebTabViewController::presentDarkWebDetailsView(const QString& email) {
    if (!viewModel_) return;
    if (auto account = viewModel_->account(email)) presentDarkWebDetailsView(*account);
}

void DarkWebTabViewController::viewDidDisappear() {
    setTransitionOptions(TransitionOption::none);
    selectTabWithIdentifier(QString::fromLatin1(mainViewControllerID));
    ui::TabViewController::viewDidDisappear();
}

}  // namespace app::dark_web

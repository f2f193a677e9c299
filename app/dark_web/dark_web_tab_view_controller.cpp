/*
 * Holds the dark-web screens as tabs and gives those that exist their presenter, view model and
 * news about hints, through screens(). Navigation selects a tab by its identifier, and the details
 * screen gets its account first.
 */
#include "app/dark_web/dark_web_tab_view_controller.h"

#include "app/dark_web/dark_web_view_model.h"
#include "app/ui/controls/tab_view_controller.h"
#include "platform/dispatch/thread_check.h"

namespace app::dark_web {

DarkWebTabViewController::DarkWebTabViewController(Screen mainScreen, Screen detailsScreen, QObject* parent)
    : ui::TabViewController(parent), main_(mainScreen), details_(detailsScreen) {
    // Back from the details, the keyboard is on the row's Details button again.
    setReturnsFocus(true);
    if (main_.controller) addChild(QString::fromLatin1(mainViewControllerID), main_.controller);
    if (details_.controller) addChild(QString::fromLatin1(detailsViewControllerID), details_.controller);
    // Adding a child loads the tab's view, before the screens are in: hand them the presenter now.
    adoptScreens();
}

// Runs while the constructor adds the first child; main_ and details_ are set by then, as the
// initializer list precedes the body.
void DarkWebTabViewController::viewDidLoad() {
    ui::TabViewController::viewDidLoad();
    adoptScreens();
}

// Leaves out a missing screen and one without the presentation role, so callers need no null
// check.
std::vector<DarkWebPresentationItem*> DarkWebTabViewController::screens() const {
    std::vector<DarkWebPresentationItem*> list;
    for (const Screen* screen : {&main_, &details_}) {
        if (screen->item) list.push_back(screen->item);
    }
    return list;
}

void DarkWebTabViewController::adoptScreens() {
    for (auto* screen : screens()) screen->setPresenter(this);
}

void DarkWebTabViewController::setAllowsHints(bool allowsHints) {
    QUILLON_ASSERT_MAIN_THREAD();
    allowsHints_ = allowsHints;
    // The callback carries no value, so allowsHints_ must be assigned before the screens are told.
    for (auto* screen : screens()) screen->presenterAllowsHintsChanged();
    emit hintsVisibilityChanged(this);
}

void DarkWebTabViewController::setViewModel(std::shared_ptr<DarkWebViewModel> viewModel) {
    QUILLON_ASSERT_MAIN_THREAD();
    viewModel_ = std::move(viewModel);
    for (auto* screen : screens()) screen->setRepresentedObject(viewModel_);
}

void DarkWebTabViewController::presentDarkWebMainView() {
    setTransitionOptions(TransitionOption::slideBackward);
    selectTabWithIdentifier(QString::fromLatin1(mainViewControllerID));
}

void DarkWebTabViewController::presentDarkWebCompromisedView() {
    const QString main = QString::fromLatin1(mainViewControllerID);
    if (main_.main) {
        selectTabWithIdentifier(main);
        main_.main->selectCompromisedAccounts();
    }
    setTransitionOptions(TransitionOption::slideForward);
    selectTabWithIdentifier(main);
}

void DarkWebTabViewController::presentDarkWebDetailsView(const DarkWebAccount& account) {
    if (!details_.details) return;
    // Account and model go in before the tab is selected, so the screen slides in with its content
    // set.
    details_.details->setAccount(account);
    if (details_.item) details_.item->setRepresentedObject(viewModel_);
    setTransitionOptions(TransitionOption::slideForward);
    selectTabWithIdentifier(QString::fromLatin1(detailsViewControllerID));
}

void DarkWebTabViewController::presentDarkWebDetailsView(const QString& email) {
    // Without a model, as after sign-out, no address can be looked up.
    if (!viewModel_) return;
    if (auto account = viewModel_->account(email)) presentDarkWebDetailsView(*account);
}

void DarkWebTabViewController::viewDidDisappear() {
    // No slide here: the feature is already out of sight.
    setTransitionOptions(TransitionOption::none);
    selectTabWithIdentifier(QString::fromLatin1(mainViewControllerID));
    ui::TabViewController::viewDidDisappear();
}

}  // namespace app::dark_web

#pragma once

#include <QString>

#include <cstddef>
#include <memory>
#include <type_traits>
#include <vector>

#include "app/dark_web/dark_web_account.h"
#include "app/ui/tab_view_controller.h"

namespace app::dark_web {

class DarkWebViewModel;

// How the dark-web screens ask their container to move between them, and whether first-use
// hints may be shown now.
class DarkWebPresenter {
public:
    virtual ~DarkWebPresenter() = default;
    virtual bool allowsHints() const = 0;
    virtual void presentDarkWebMainView() = 0;
    virtual void presentDarkWebCompromisedView() = 0;
    virtual void presentDarkWebDetailsView(const DarkWebAccount& account) = 0;
};

// A screen of the dark-web tab: it is given the presenter and the model it shows.
class DarkWebPresentationItem {
public:
    virtual ~DarkWebPresentationItem() = default;
    virtual DarkWebPresenter* presenter() const = 0;
    virtual void setPresenter(DarkWebPresenter* presenter) = 0;
    // The model to bind to; null drops the binding with the previous one.
    virtual void setRepresentedObject(std::shared_ptr<DarkWebViewModel> viewModel) = 0;
    // The presenter's allowsHints was assigned (also the same value again).
    virtual void presenterAllowsHintsChanged() {}
};

// The main screen as the tab drives it.
class DarkWebMainScreen {
public:
    virtual ~DarkWebMainScreen() = default;
    // Switches the main screen to its list of compromised addresses.
    virtual void selectCompromisedAccounts() = 0;
};

// The breach details screen as the tab drives it.
class DarkWebDetailsScreen {
public:
    virtual ~DarkWebDetailsScreen() = default;
    virtual void setAccount(const DarkWebAccount& account) = 0;
};

// The dark-web feature in the main window: the main screen and the breach details screen, between
// which it slides (0.3 s). It is their presenter, hands both the view model, and tells them when
// the main window allows hints. The main window asks it for the compromised list or the details of
// one address. Leaving the feature returns it to the main screen, so it always reopens there.
// Back from the details, the keyboard is where it was on the main screen (the row's Details).
// Main thread only.
class DarkWebTabViewController : public ui::TabViewController, public DarkWebPresenter {
    Q_OBJECT

public:
    static constexpr const char* mainViewControllerID = "DarkWebMainViewController";
    static constexpr const char* detailsViewControllerID = "BreachInformationDetailsViewController";

    // One screen as the tab holds it: its controller and the roles it takes (those it does not
    // take, null), known from its type when it is handed over.
    struct Screen {
        ui::ViewController* controller = nullptr;
        DarkWebPresentationItem* item = nullptr;
        DarkWebMainScreen* main = nullptr;
        DarkWebDetailsScreen* details = nullptr;

        template <typename T>
        static Screen of(T* screen) {
            Screen held;
            held.controller = screen;
            if constexpr (std::is_base_of_v<DarkWebPresentationItem, T>) held.item = screen;
            if constexpr (std::is_base_of_v<DarkWebMainScreen, T>) held.main = screen;
            if constexpr (std::is_base_of_v<DarkWebDetailsScreen, T>) held.details = screen;
            return held;
        }
        static Screen of(std::nullptr_t) { return {}; }
    };

    // Either screen may be missing (null): the operations that need it then do nothing. The
    // screens become children of the tab.
    template <typename Main, typename Details>
    DarkWebTabViewController(Main mainScreen, Details detailsScreen, QObject* parent = nullptr)
        : DarkWebTabViewController(Screen::of(mainScreen), Screen::of(detailsScreen), parent) {}
    DarkWebTabViewController(Screen mainScreen, Screen detailsScreen, QObject* parent = nullptr);

    bool allowsHints() const override { return allowsHints_; }
    // Tells every presenter observer (hintsVisibilityChanged), also when the value stays.
    void setAllowsHints(bool allowsHints);
    const std::shared_ptr<DarkWebViewModel>& viewModel() const { return viewModel_; }
    // Hands the model (or none) to both screens.
    void setViewModel(std::shared_ptr<DarkWebViewModel> viewModel);

    void presentDarkWebMainView() override;
    void presentDarkWebCompromisedView() override;
    void presentDarkWebDetailsView(const DarkWebAccount& account) override;
    // The details of the listed address equal to email; nothing when none is listed.
    void presentDarkWebDetailsView(const QString& email);

signals:
    // The presenter's observers: the screens learn here that allowsHints was assigned.
    void hintsVisibilityChanged(app::dark_web::DarkWebPresenter* presenter);

protected:
    void viewDidLoad() override;
    void viewDidDisappear() override;

private:
    // Both screens get the tab as their presenter.
    void adoptScreens();
    std::vector<DarkWebPresentationItem*> screens() const;

    const Screen main_;     // children of the tab
    const Screen details_;
    bool allowsHints_ = false;
    std::shared_ptr<DarkWebViewModel> viewModel_;
};

}  // namespace app::dark_web

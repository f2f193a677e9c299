#pragma once

#include <QPointer>
#include <QString>

#include <memory>
#include <optional>

#include "app/shell/screen_keyring_locked.h"
#include "app/shell/screen_loading.h"
#include "app/ui/tab_view_controller.h"
#include "platform/core/observable.h"

namespace platform {
class ContextGate;
}

namespace app {


// The main window's whole-window screens, as currentTab reports them.
enum CWMainTab : unsigned {
    CWMainTabUserAuthorization = 0,
    CWMainTabOnboarding = 1,
    CWMainTabLoading = 2,
    CWMainTabMain = 3,
    CWMainTabAutoLaunchConsent = 4,
    CWMainTabLoadingData = 5,
    CWMainTabKeyringLocked = 6,
};

// The storyboard of the main window and the tab identifiers of its screens.
namespace MainWindowStoryboard {
inline constexpr const char* name = "MainWindow";
inline constexpr const char* userAuthorization = "UserAuthorization";
inline constexpr const char* onboarding = "OnboardingViewController";
inline constexpr const char* loading = "LoadingViewController";
inline constexpr const char* main = "MainViewController";
inline constexpr const char* autoLaunchConsent = "AutoLaunchConsentViewController";
inline constexpr const char* loadingData = "LoadingDataViewController";
inline constexpr const char* keyringLocked = "KeyringLockedViewController";
}  // namespace MainWindowStoryboard

// The tab of an identifier; nullopt for one that is not a screen of the main window.
std::optional<CWMainTab> mainTabForIdentifier(const QString& identifier);

// What drives the main window's screens. Every present call returns at once, may be made on
// any thread and is applied later on the main thread in call order, so the last call of a burst
// decides the screen; currentTab() right after a call still gives the previous screen.
class CWMainTabsPresentation {
public:
    virtual ~CWMainTabsPresentation() = default;
    virtual void presentAuthorizationFlow(bool forward) = 0;
    virtual void presentLoadingScreen(bool forward) = 0;
    virtual void presentApplicationFlow(bool forward) = 0;
    virtual void presentOnboardingScreen(bool forward) = 0;
    virtual void presentAutoLaunchConsentScreen(bool forward) = 0;
    virtual void presentLoadingDataScreen(bool forward) = 0;
    virtual CWMainTab currentTab() const = 0;
    virtual bool applicationFlowLoaded() const = 0;
};

// What the switcher needs of the main screen (sidebar and feature panes): whether it is the
// presented screen and the sidebar's width. The screen itself builds on this.
class CWMainScreen : public ui::ViewController {
    Q_OBJECT

public:
    explicit CWMainScreen(QObject* parent = nullptr) : ui::ViewController(parent) {}
    bool presented() const { return presented_; }
    virtual void setPresented(bool presented) { presented_ = presented; }
    // The sidebar's width in pixels.
    virtual double navigationViewWidth() const = 0;

private:
    bool presented_ = false;
};

// The main window's content: a tab controller whose tabs are the whole-window screens,
// switched only by code. Screens come from the storyboard "MainWindow" by tab identifier
// (the loading, loading-data and keyring-locked screens are the switcher's own, registered by
// it unless a test substituted them; a screen that is not registered is logged and left out).
// Each screen is made when it is first presented or asked for (loadScreen()), so a start makes
// only the screens it shows. The first screen made is selected as it is added; until a
// presentation reaches it, currentTab() reports the authorization flow, as before any
// presentation. Forward presentations cross-fade and slide forward (options 0x141), backward ones
// slide backward (0x181). From the loading screen to the main screen, the main screen is put below
// the loading screen, which fades its pieces out over kLoadingFadeSeconds; only then the switch
// completes and the main screen is presented. Main thread only, except the present calls.
class CWMainTabViewController : public ui::TabViewController, public CWMainTabsPresentation {
    Q_OBJECT

public:
    static constexpr double kLoadingFadeSeconds = 1.5;
    static constexpr unsigned kForwardOptions = 0x141;
    static constexpr unsigned kBackwardOptions = 0x181;
    // Set on the loading screen when the screens are made.
    static QString loadingMessageText();

    explicit CWMainTabViewController(QObject* parent = nullptr);
    ~CWMainTabViewController() override;

    void presentAuthorizationFlow(bool forward) override;
    void presentLoadingScreen(bool forward) override;
    void presentApplicationFlow(bool forward) override;
    void presentOnboardingScreen(bool forward) override;
    void presentAutoLaunchConsentScreen(bool forward) override;
    void presentLoadingDataScreen(bool forward) override;
    // The keyring-locked screen, after setting its error and retry handler (applied in order with
    // the other present calls).
    void presentKeyringLockedScreen(platform::KeychainError::Code error, std::function<void()> retry, bool forward);
    // Says on the loading screens (both, and those made later) that the set-up could not reach
    // the service and tries again, with Log Out calling logOut; an empty sentence takes it away.
    // Applied in order with the present calls.
    void setLoadingFailure(const QString& sentence, std::function<void()> logOut);
    // The one road of them all: an identifier with no tab selects nothing.
    void presentTabWithIdentifier(const QString& identifier, bool forward);

    CWMainTab currentTab() const override { return CWMainTab(currentTab_.get()); }
    // Reports every change of currentTab (old, new) on the main thread.
    platform::Observable<unsigned>& currentTabObservable() { return currentTab_; }
    bool applicationFlowLoaded() const override { return applicationFlowLoaded_; }

    // Makes the screen of a tab identifier unless it exists (main thread); the screen, or nullptr
    // for an identifier that is no screen of the main window or a screen that could not be made.
    ui::ViewController* loadScreen(const QString& identifier);
    // loadScreen() as the screen's own class; nullptr also when the screen is of another class.
    template <typename Screen>
    Screen* loadScreenAs(const char* identifier) {
        return qobject_cast<Screen*>(loadScreen(QString::fromLatin1(identifier)));
    }
    // The screens once made (each is made when first presented, or by loadScreen()).
    CWMainScreen* mainViewController() const { return mainViewController_; }
    // loadScreen() of the main screen; the main screen, or nullptr when none could be made.
    CWMainScreen* loadMainScreen();
    ui::ViewController* authorizationViewController() const { return authorizationViewController_; }
    CWLoadingViewController* loadingViewController() const { return loadingViewController_; }
    KeyringLockedViewController* keyringLockedViewController() const { return keyringLockedViewController_; }
    // The main screen's sidebar width; 0 without a main screen.
    double navigationViewWidth() const;

protected:
    void viewDidLoad() override;
    void transitionFromViewController(ui::ViewController* from, ui::ViewController* to, unsigned options,
                                      std::function<void()> completion) override;
    void didSelectTab(const QString& identifier) override;

private:
    void setPresented(bool presented);

    std::shared_ptr<platform::ContextGate> gate_;
    platform::Observable<unsigned> currentTab_{CWMainTabUserAuthorization};
    bool applicationFlowLoaded_ = false;
    // Whether a selection was reported to didSelectTab(); the first screen made is selected
    // without one.
    bool selectionReported_ = false;
    QPointer<CWMainScreen> mainViewController_;
    QPointer<ui::ViewController> authorizationViewController_;
    QPointer<CWLoadingViewController> loadingViewController_;
    QPointer<LoadingDataViewController> loadingDataViewController_;
    QPointer<KeyringLockedViewController> keyringLockedViewController_;
    QString loadingFailure_;
    std::function<void()> loadingLogOut_;
};

}  // namespace app

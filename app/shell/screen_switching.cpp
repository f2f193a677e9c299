/*
 * Makes the main window's screens on demand and switches between them. Every present call ends in
 * presentTabWithIdentifier(), which queues a step that makes the screen with loadScreen(), sets
 * the transition options and selects the tab. The overrides transitionFromViewController() and
 * didSelectTab() then keep the presented state and currentTab_ in step with the selection.
 * loadScreen() also fills the typed pointers that other methods test, and the loading failure is
 * stored here so that loading screens made later can show it.
 */
#include "app/shell/screen_switching.h"

#include "app/shell/screen_loading.h"
#include "app/ui/storyboard.h"
#include "platform/core/log.h"
#include "platform/dispatch/thread_check.h"
#include "platform/qt/context_guard.h"

namespace app {

namespace {

struct Screen {
    const char* identifier;
    CWMainTab tab;
};

// A screen needs a row here to be reachable: without one mainTabForIdentifier() gives nullopt and
// loadScreen() returns before it asks the storyboard.
constexpr Screen kScreens[] = {
    {MainWindowStoryboard::userAuthorization, CWMainTabUserAuthorization},
    {MainWindowStoryboard::onboarding, CWMainTabOnboarding},
    {MainWindowStoryboard::loading, CWMainTabLoading},
    {MainWindowStoryboard::main, CWMainTabMain},
    {MainWindowStoryboard::autoLaunchConsent, CWMainTabAutoLaunchConsent},
    {MainWindowStoryboard::loadingData, CWMainTabLoadingData},
    {MainWindowStoryboard::keyringLocked, CWMainTabKeyringLocked},
};

// The switcher's own screens, which need nothing from outside, registered unless something is
// already registered under their identifier (a test's substitute).
void registerOwnScreens(ui::Storyboard& storyboard) {
    const QString name = QString::fromLatin1(MainWindowStoryboard::name);
    const auto add = [&](const char* identifier, ui::Storyboard::Factory factory) {
        // The storyboard is shared, so this check also keeps a second controller's viewDidLoad()
        // from registering the same screens again.
        if (!storyboard.contains(name, QString::fromLatin1(identifier))) storyboard.add(name, QString::fromLatin1(identifier), std::move(factory));
    };
    add(MainWindowStoryboard::loading, [] { return std::make_unique<CWLoadingViewController>(); });
    add(MainWindowStoryboard::loadingData, [] { return std::make_unique<LoadingDataViewController>(); });
    add(MainWindowStoryboard::keyringLocked, [] { return std::make_unique<KeyringLockedViewController>(); });
}

}  // namespace

std::optional<CWMainTab> mainTabForIdentifier(const QString& identifier) {
    for (const Screen& screen : kScreens) {
        if (identifier == QLatin1String(screen.identifier)) return screen.tab;
    }
    return std::nullopt;
}

QString CWMainTabViewController::loadingMessageText() {
    return QStringLiteral("Checking if your email was ever leaked\nin a known data breach\u2026");
}

CWMainTabViewController::CWMainTabViewController(QObject* parent)
    : ui::TabViewController(parent), gate_(platform::ContextGuard::of(this)->gate()) {}

CWMainTabViewController::~CWMainTabViewController() = default;

void CWMainTabViewController::viewDidLoad() {
    ui::TabViewController::viewDidLoad();
    registerOwnScreens(ui::Storyboard::shared());
}

ui::ViewController* CWMainTabViewController::loadScreen(const QString& identifier) {
    QUILLON_ASSERT_MAIN_THREAD();
    const std::optional<CWMainTab> tab = mainTabForIdentifier(identifier);
    if (!tab) return nullptr;
    // Called for its side effect: loading the view runs viewDidLoad(), which registers the
    // switcher's own screens. Without it the first loading screen would be looked up before it is
    // in the storyboard.
    view();
    if (ui::ViewController* made = childWithIdentifier(identifier)) return made;
    std::unique_ptr<ui::ViewController> child =
        ui::Storyboard::shared().instantiate<ui::ViewController>(QString::fromLatin1(MainWindowStoryboard::name), identifier);
    if (!child) {
        // The composition registers every screen; without one its tab is left out, and
        // presenting it selects nothing.
        platform::log("The main window has no screen registered as " + identifier.toStdString());
        return nullptr;
    }
    ui::ViewController* added = child.release();  // owned by this controller from addChild() on
    // The pointers are filled before addChild(), since adding the first child selects it. A screen
    // of another class leaves its typed pointer null but is still added and can be selected.
    if (*tab == CWMainTabMain) mainViewController_ = qobject_cast<CWMainScreen*>(added);
    if (*tab == CWMainTabUserAuthorization) authorizationViewController_ = added;
    if (*tab == CWMainTabKeyringLocked) keyringLockedViewController_ = qobject_cast<KeyringLockedViewController*>(added);
    if (*tab == CWMainTabLoading) {
        loadingViewController_ = qobject_cast<CWLoadingViewController*>(added);
        if (loadingViewController_) {
            loadingViewController_->setLoadingMessage(loadingMessageText());
            loadingViewController_->setFailure(loadingFailure_, loadingLogOut_);
        }
    }
    if (*tab == CWMainTabLoadingData) {
        loadingDataViewController_ = qobject_cast<LoadingDataViewController*>(added);
        if (loadingDataViewController_) loadingDataViewController_->setFailure(loadingFailure_, loadingLogOut_);
    }
    addChild(identifier, added);
    return added;
}

CWMainScreen* CWMainTabViewController::loadMainScreen() {
    loadScreen(QString::fromLatin1(MainWindowStoryboard::main));
    return mainViewController_;
}

void CWMainTabViewController::presentAuthorizationFlow(bool forward) {
    presentTabWithIdentifier(QString::fromLatin1(MainWindowStoryboard::userAuthorization), forward);
}
void CWMainTabViewController::presentLoadingScreen(bool forward) {
    presentTabWithIdentifier(QString::fromLatin1(MainWindowStoryboard::loading), forward);
}
void CWMainTabViewController::presentApplicationFlow(bool forward) {
    presentTabWithIdentifier(QString::fromLatin1(MainWindowStoryboard::main), forward);
}
void CWMainTabViewController::presentOnboardingScreen(bool forward) {
    presentTabWithIdentifier(QString::fromLatin1(MainWindowStoryboard::onboarding), forward);
}
void CWMainTabViewController::presentAutoLaunchConsentScreen(bool forward) {
    presentTabWithIdentifier(QString::fromLatin1(MainWindowStoryboard::autoLaunchConsent), forward);
}
void CWMainTabViewController::presentLoadingDataScreen(bool forward) {
    presentTabWithIdentifier(QString::fromLatin1(MainWindowStoryboard::loadingData), forward);
}

void CWMainTabViewController::presentKeyringLockedScreen(platform::KeychainError::Code error, std::function<void()> retry,
                                                         bool forward) {
    // Two steps are queued in order: this one makes and fills the screen, the next one selects it,
    // so it is presented with its error and handler in place. A second call replaces both on the
    // same screen.
    gate_->post([this, error, retry = std::move(retry)]() mutable {
        loadScreen(QString::fromLatin1(MainWindowStoryboard::keyringLocked));
        // Null when the screen could not be made or is of another class; the error and handler are
        // then dropped, and the selection is still tried.
        if (!keyringLockedViewController_) return;
        keyringLockedViewController_->setError(error);
        keyringLockedViewController_->setRetryHandler(std::move(retry));
    });
    presentTabWithIdentifier(QString::fromLatin1(MainWindowStoryboard::keyringLocked), forward);
}

void CWMainTabViewController::setLoadingFailure(const QString& sentence, std::function<void()> logOut) {
    // mutable lets the step move logOut out of its capture; the members then keep the pair for
    // loadScreen() to give to a loading screen made later.
    gate_->post([this, sentence, logOut = std::move(logOut)]() mutable {
        loadingFailure_ = sentence;
        loadingLogOut_ = std::move(logOut);
        if (loadingViewController_) loadingViewController_->setFailure(loadingFailure_, loadingLogOut_);
        if (loadingDataViewController_) loadingDataViewController_->setFailure(loadingFailure_, loadingLogOut_);
    });
}

void CWMainTabViewController::presentTabWithIdentifier(const QString& identifier, bool forward) {
    // Always queued (also on the main thread), so calls apply in order and the last one wins.
    gate_->post([this, identifier, forward] {
        loadScreen(identifier);
        setTransitionOptions(forward ? kForwardOptions : kBackwardOptions);
        // Example: on a fresh controller presentLoadingScreen() makes the loading screen, which is
        // selected at once; this branch takes currentTab_ from 0 to 2 and marks the selection
        // reported, so later calls go on to selectTabWithIdentifier(). If loadMainScreen() came
        // first, the main screen is the selected one, the identifiers differ and the ordinary
        // selection runs.
        if (!selectionReported_ && selectedIdentifier() == identifier) {
            // The first screen made was selected as it was added, without a transition: it is
            // presented now.
            setPresented(identifier == QLatin1String(MainWindowStoryboard::main));
            didSelectTab(identifier);
            return;
        }
        selectTabWithIdentifier(identifier);
    });
}

double CWMainTabViewController::navigationViewWidth() const {
    return mainViewController_ ? mainViewController_->navigationViewWidth() : 0;
}

void CWMainTabViewController::setPresented(bool presented) {
    if (mainViewController_) mainViewController_->setPresented(presented);
    applicationFlowLoaded_ = presented;
}

void CWMainTabViewController::transitionFromViewController(ui::ViewController* from, ui::ViewController* to,
                                                           unsigned options, std::function<void()> completion) {
    QUILLON_ASSERT_MAIN_THREAD();
    CWLoadingViewController* loading = loadingViewController_;
    CWMainScreen* main = mainViewController_;
    // The null checks matter: an unmade screen's pointer is null too and would equal a null from
    // or to.
    if (from && to && from == loading && to == main) {
        QWidget* mainView = main->view();
        mainView->setGeometry(view()->rect());
        mainView->show();
        mainView->lower();  // under the loading screen, which fades away over it
        // The fade lasts 1.5 seconds, in which this controller or the loading screen may be
        // destroyed; the QPointers then read null. to is a bare pointer, used only once it is
        // found to be the selected child.
        QPointer<CWMainTabViewController> self(this);
        QPointer<ui::ViewController> fromGuard(from);
        loading->animateWithDuration(kLoadingFadeSeconds, [self, fromGuard, to, completion = std::move(completion)] {
            if (!self) return;
            // If onboarding is presented during the fade, the loading view is hidden and the main
            // screen is not marked presented; if the loading screen is chosen again, its view
            // stays.
            if (self->selectedChild() != to) {
                // A later presentation replaced the main screen during the fade; it switched
                // from the main screen, so the loading screen still lies under it.
                if (fromGuard && fromGuard != self->selectedChild()) fromGuard->view()->hide();
                if (completion) completion();
                return;
            }
            // Options 0 instead of the caller's: the loading screen has already faded out, so no
            // second effect is asked for.
            self->baseTransition(fromGuard, to, 0, completion);
            self->setPresented(true);
        });
        return;
    }
    // On the other paths the presented state changes before the transition starts; a null to
    // counts as leaving the main screen.
    setPresented(to && to == main);
    baseTransition(from, to, options, std::move(completion));
}

void CWMainTabViewController::didSelectTab(const QString& identifier) {
    selectionReported_ = true;
    if (const auto tab = mainTabForIdentifier(identifier)) currentTab_.set(*tab);
}

}  // namespace app

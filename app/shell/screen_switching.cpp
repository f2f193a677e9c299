#include "app/shell/screen_switching.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "app/shell/screen_loading.h"
#include "app/ui/controls/fonts.h"
#include "app/ui/controls/palette.h"
#include "app/ui/storyboard.h"
#include "platform/dispatch/thread_check.h"
#include "platform/qt/context_guard.h"

namespace app {

namespace {

constexpr double kPlaceholderSidebarWidth = 220;

struct Screen {
    const char* identifier;
    CWMainTab tab;
    const char* title;
};

constexpr Screen kScreens[] = {
    {MainWindowStoryboard::userAuthorization, CWMainTabUserAuthorization, "Sign in"},
    {MainWindowStoryboard::onboarding, CWMainTabOnboarding, "Welcome"},
    {MainWindowStoryboard::loading, CWMainTabLoading, "Loading"},
    {MainWindowStoryboard::main, CWMainTabMain, "Main screen"},
    {MainWindowStoryboard::autoLaunchConsent, CWMainTabAutoLaunchConsent, "Start at login"},
    {MainWindowStoryboard::loadingData, CWMainTabLoadingData, "Loading data"},
    {MainWindowStoryboard::keyringLocked, CWMainTabKeyringLocked, "Keyring locked"},
};

QLabel* placeholderLabel(const QString& title, QWidget* parent) {
    auto* label = new QLabel(parent);  // owned by parent
    label->setTextFormat(Qt::PlainText);
    label->setText(QObject::tr("%1\nThis screen is not built yet.").arg(title));
    label->setFont(corvaneFontOfSize(15));
    label->setAlignment(Qt::AlignCenter);
    label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

QString titleOf(const QString& identifier) {
    for (const Screen& screen : kScreens) {
        if (identifier == QLatin1String(screen.identifier)) return QString::fromLatin1(screen.title);
    }
    return identifier;
}

class PlaceholderScreen final : public ui::ViewController {
public:
    explicit PlaceholderScreen(QString title) : title_(std::move(title)) {}

protected:
    QWidget* loadView() override {
        auto* view = new QWidget;  // owned by this controller
        view->setAutoFillBackground(true);
        auto* layout = new QVBoxLayout(view);  // owned by the view
        layout->addWidget(placeholderLabel(title_, view));
        return view;
    }

private:
    QString title_;
};

// The main screen until its feature lands: an empty sidebar beside an empty feature pane.
class PlaceholderMainScreen final : public CWMainScreen {
public:
    double navigationViewWidth() const override { return kPlaceholderSidebarWidth; }

protected:
    QWidget* loadView() override {
        auto* view = new QWidget;  // owned by this controller
        view->setAutoFillBackground(true);
        auto* layout = new QHBoxLayout(view);  // owned by the view
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        auto* sidebar = new QFrame(view);  // owned by the view
        sidebar->setObjectName(QStringLiteral("sidebar"));
        sidebar->setFixedWidth(int(kPlaceholderSidebarWidth));
        sidebar->setAutoFillBackground(true);
        sidebar->setBackgroundRole(QPalette::Base);
        auto* sideLayout = new QVBoxLayout(sidebar);  // owned by the sidebar
        auto* name = new QLabel(QStringLiteral("Quillon"), sidebar);  // owned by the sidebar
        name->setFont(boldCorvaneFontOfSize(18));
        sideLayout->addWidget(name);
        sideLayout->addStretch(1);
        auto* separator = new QWidget(view);  // owned by the view
        separator->setFixedWidth(1);
        separator->setAutoFillBackground(true);
        if (const auto& line = Color::Common::separator()) {
            QPalette palette = separator->palette();
            palette.setColor(QPalette::Window, line->resolved(view));
            separator->setPalette(palette);
        }
        layout->addWidget(sidebar);
        layout->addWidget(separator);
        layout->addWidget(placeholderLabel(QObject::tr("Features"), view), 1);
        return view;
    }
};

}  // namespace

std::optional<CWMainTab> mainTabForIdentifier(const QString& identifier) {
    for (const Screen& screen : kScreens) {
        if (identifier == QLatin1String(screen.identifier)) return screen.tab;
    }
    return std::nullopt;
}

std::unique_ptr<ui::ViewController> makePlaceholderScreen(const QString& identifier) {
    if (identifier == QLatin1String(MainWindowStoryboard::main)) return std::make_unique<PlaceholderMainScreen>();
    if (identifier == QLatin1String(MainWindowStoryboard::loading)) return std::make_unique<CWLoadingViewController>();
    if (identifier == QLatin1String(MainWindowStoryboard::loadingData)) return std::make_unique<LoadingDataViewController>();
    if (identifier == QLatin1String(MainWindowStoryboard::keyringLocked)) return std::make_unique<KeyringLockedViewController>();
    return std::make_unique<PlaceholderScreen>(titleOf(identifier));
}

QString CWMainTabViewController::loadingMessageText() {
    return QStringLiteral("Checking if your email was ever leaked\nin a known data breach\u2026");
}

CWMainTabViewController::CWMainTabViewController(QObject* parent)
    : ui::TabViewController(parent), gate_(platform::ContextGuard::of(this)->gate()) {}

CWMainTabViewController::~CWMainTabViewController() = default;

void CWMainTabViewController::viewDidLoad() {
    ui::TabViewController::viewDidLoad();
    for (const Screen& screen : kScreens) {
        if (screen.tab != CWMainTabMain) addScreen(QString::fromLatin1(screen.identifier), screen.tab);
    }
}

CWMainScreen* CWMainTabViewController::loadMainScreen() {
    QUILLON_ASSERT_MAIN_THREAD();
    view();
    if (!mainViewController_) addScreen(QString::fromLatin1(MainWindowStoryboard::main), CWMainTabMain);
    return mainViewController_;
}

void CWMainTabViewController::addScreen(const QString& identifier, CWMainTab tab) {
    std::unique_ptr<ui::ViewController> child =
        ui::Storyboard::shared().instantiate<ui::ViewController>(QString::fromLatin1(MainWindowStoryboard::name), identifier);
    if (!child) child = makePlaceholderScreen(identifier);
    ui::ViewController* added = child.release();  // owned by this controller from addChild() on
    addChild(identifier, added);
    if (tab == CWMainTabMain) mainViewController_ = qobject_cast<CWMainScreen*>(added);
    if (tab == CWMainTabUserAuthorization) authorizationViewController_ = added;
    if (tab == CWMainTabKeyringLocked) keyringLockedViewController_ = qobject_cast<KeyringLockedViewController*>(added);
    if (tab == CWMainTabLoading) {
        loadingViewController_ = qobject_cast<CWLoadingViewController*>(added);
        if (loadingViewController_) loadingViewController_->setLoadingMessage(loadingMessageText());
    }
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
    gate_->post([this, error, retry = std::move(retry)]() mutable {
        if (!keyringLockedViewController_) return;
        keyringLockedViewController_->setError(error);
        keyringLockedViewController_->setRetryHandler(std::move(retry));
    });
    presentTabWithIdentifier(QString::fromLatin1(MainWindowStoryboard::keyringLocked), forward);
}

void CWMainTabViewController::presentTabWithIdentifier(const QString& identifier, bool forward) {
    // Always queued (also on the main thread), so calls apply in order and the last one wins.
    gate_->post([this, identifier, forward] {
        if (identifier == QLatin1String(MainWindowStoryboard::main)) loadMainScreen();
        setTransitionOptions(forward ? kForwardOptions : kBackwardOptions);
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
    if (from && to && from == loading && to == main) {
        QWidget* mainView = main->view();
        mainView->setGeometry(view()->rect());
        mainView->show();
        mainView->lower();  // under the loading screen, which fades away over it
        QPointer<CWMainTabViewController> self(this);
        QPointer<ui::ViewController> fromGuard(from);
        loading->animateWithDuration(kLoadingFadeSeconds, [self, fromGuard, to, completion = std::move(completion)] {
            if (!self) return;
            if (self->selectedChild() != to) {
                // A later presentation replaced the main screen during the fade; it switched
                // from the main screen, so the loading screen still lies under it.
                if (fromGuard && fromGuard != self->selectedChild()) fromGuard->view()->hide();
                if (completion) completion();
                return;
            }
            self->baseTransition(fromGuard, to, 0, completion);
            self->setPresented(true);
        });
        return;
    }
    setPresented(to && to == main);
    baseTransition(from, to, options, std::move(completion));
}

void CWMainTabViewController::didSelectTab(const QString& identifier) {
    if (const auto tab = mainTabForIdentifier(identifier)) currentTab_.set(*tab);
}

}  // namespace app

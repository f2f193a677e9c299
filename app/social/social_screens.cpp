/*
 * Builds the analyzer's screens in code and passes clicks between them through small delegate
 * interfaces. A Show Details click climbs from the account row through its table and the main
 * screen to the pane, which slides to the details tab; Back calls the pane directly. Connect
 * Account opens a sheet whose stack first shows the network choice and then the sign-in page, and
 * the page's outcome comes back through callbacks that close the sheet. The widget pointers are
 * filled by the loadView methods, so code that uses them without a null check needs the view built
 * first.
 */
#include "app/social/social_screens.h"

#include "app/social/social_web_sign_in.h"

#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "app/ui/controls/fonts.h"
#include "app/ui/controls/hover_views.h"
#include "app/ui/controls/tab_view_controller.h"
#include "app/ui/controls/pane_layout.h"
#include "app/ui/pane_header.h"
#include "platform/core/log.h"
#include "platform/dispatch/thread_check.h"
#include "platform/qt/run_on.h"

namespace app {

namespace {

// These identifiers are used both to add the two tables and to select them, so the calls in
// loadView and in the select methods must keep using the same constants.
constexpr const char* kAccountsTabIdentifier = "AccountsTabIdentifier";
constexpr const char* kIssuesTabIdentifier = "IssuesTabIdentifier";

}  // namespace

// ---- account row

CWSMAAccountInformationViewController::CWSMAAccountInformationViewController(CWSMAAccountInformationViewControllerDelegate* delegate,
                                                                             QObject* parent)
    : ui::ViewController(parent), delegate_(delegate) {}

// Builds the row at a fixed height: with kRowHeight at 94 and outer margins of 4 above and below,
// the hover box gets 86 pixels. Both Show Details entries, the button and the menu item, report to
// the same delegate method.
QWidget* CWSMAAccountInformationViewController::loadView() {
    auto* view = new QWidget;
    view->setFixedHeight(kRowHeight);
    auto* outer = new QVBoxLayout(view);
    outer->setContentsMargins(4, 4, 4, 4);
    mainBox_ = new CWHoverBox(view);
    mainBox_->setObjectName(QStringLiteral("smaAccountBox"));
    mainBox_->setFrameShape(QFrame::Box);
    auto* shadow = new QGraphicsDropShadowEffect(mainBox_);
    shadow->setBlurRadius(12);
    shadow->setOffset(0, 2);
    shadow->setColor(QColor(0, 0, 0, 90));
    // The effect is created once and stays attached; setLifted just switches it on and off, so
    // hovering allocates nothing.
    shadow->setEnabled(false);
    // The widget takes ownership of the effect here, and setLifted later finds it through
    // graphicsEffect().
    mainBox_->setGraphicsEffect(shadow);
    auto* row = new QHBoxLayout(mainBox_);
    row->setContentsMargins(16, 8, 12, 8);
    auto* texts = new QVBoxLayout;
    auto* name = new QLabel(tr("Facebook account"), mainBox_);
    name->setFont(mediumCorvaneFontOfSize(14));
    auto* status = new QLabel(tr("Not analyzed yet"), mainBox_);
    status->setFont(corvaneFontOfSize(12));
    texts->addWidget(name);
    texts->addWidget(status);
    row->addLayout(texts, 1);
    showDetails_ = new QPushButton(tr("Show Details"), mainBox_);
    connect(showDetails_, &QPushButton::clicked, this, [this] {
        if (delegate_) delegate_->accountInformationViewControllerDidClickShowDetails(this);
    });
    row->addWidget(showDetails_);
    menu_ = new QPushButton(QStringLiteral("…"), mainBox_);
    menu_->setAccessibleName(tr("Account actions"));
    menu_->setFixedWidth(36);
    // The menu is a child of the button and is not set with setMenu, so showMenu must look it up
    // by parentage and open it itself.
    auto* menu = new QMenu(menu_);
    menu->addAction(tr("Show Details"), this, [this] {
        if (delegate_) delegate_->accountInformationViewControllerDidClickShowDetails(this);
    });
    connect(menu_, &QPushButton::clicked, this, [this] { showMenu(); });
    row->addWidget(menu_);
    outer->addWidget(mainBox_);
    connect(mainBox_, &CWHoverBox::hoveredChanged, this, [this](bool hovered) { setLifted(hovered); });
    // hoveredChanged reports later changes, so the current hover state is applied once by hand;
    // this also gives the box its initial border.
    setLifted(mainBox_->isHovered());
    return view;
}

// Keeps the flag, the shadow and the border in step: lifted means shadow on and line width 0,
// otherwise shadow off and line width 1. It needs mainBox_, so it can't run before loadView has
// created the box.
void CWSMAAccountInformationViewController::setLifted(bool lifted) {
    lifted_ = lifted;
    if (auto* effect = mainBox_->graphicsEffect()) effect->setEnabled(lifted);
    mainBox_->setLineWidth(lifted ? 0 : 1);
}

void CWSMAAccountInformationViewController::showMenu() {
    QMenu* menu = menu_->findChild<QMenu*>();
    // popup returns at once instead of blocking until a choice is made; the chosen action then
    // arrives through its own connection. value(0) yields a null action for an empty list, where
    // at(0) would assert.
    if (!menu) return;
    // Below the button, its first item under the pointer's column.
    menu->popup(menu_->mapToGlobal(QPoint(0, menu_->height())), menu->actions().value(0));
}

// ---- accounts table

CWSMAAccountsViewController::CWSMAAccountsViewController(bool onlyWithIssues, CWSMAAccountsViewControllerDelegate* delegate, QObject* parent)
    : ui::ViewController(parent), onlyWithIssues_(onlyWithIssues), delegate_(delegate) {}

// Rows exist once loadView has filled rows_, so until then a valid index gives nullptr too, just
// like a negative or too large one. rowCount, in contrast, answers from the filter flag and does
// not depend on the view.
CWSMAAccountInformationViewController* CWSMAAccountsViewController::row(int index) const {
    return index >= 0 && index < static_cast<int>(rows_.size()) ? rows_[static_cast<std::size_t>(index)] : nullptr;
}

// Creates rowCount() rows with this table as both their delegate and their QObject parent. Without
// spacing or margins, two rows take 2 x 94 = 188 pixels, and the scroll area takes over when the
// pane is shorter.
QWidget* CWSMAAccountsViewController::loadView() {
    auto* scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    auto* content = new QWidget(scroll);
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    for (int i = 0; i < rowCount(); ++i) {
        auto* row = new CWSMAAccountInformationViewController(this, this);
        rows_.push_back(row);
        layout->addWidget(row->view());
    }
    // The content widget grows with the viewport because the area is resizable; the stretch takes
    // the extra height and keeps the rows at the top.
    layout->addStretch(1);
    // QScrollArea wants the content's layout in place before setWidget, which also takes ownership
    // of the content.
    scroll->setWidget(content);
    return scroll;
}

// Passes the click on without the row, so the receiver learns which table asked but not which
// account.
void CWSMAAccountsViewController::accountInformationViewControllerDidClickShowDetails(CWSMAAccountInformationViewController*) {
    if (delegate_) delegate_->accountsViewControllerWantsPresentDetails(this);
}

// ---- main screen

CWSMAMainViewController::CWSMAMainViewController(CWSMAPresentation* presenter, SocialSignInPolicy policy, QObject* parent)
    : ui::ViewController(parent), presenter_(presenter), policy_(std::move(policy)) {}

// Builds the header, the two tab buttons and the tab container beneath them. The buttons are
// ordinary checkable buttons outside the container, so the select methods have to keep both sides
// in agreement.
QWidget* CWSMAMainViewController::loadView() {
    auto* view = new QWidget;
    auto* layout = ui::makePaneLayout(view);
    ui::PaneHeader* header = ui::addPaneHeader(layout, tr("Social Media Analyzer"), view);
    connect_ = new QPushButton(tr("&Connect Account"), view);
    QObject::connect(connect_, &QPushButton::clicked, this, [this] { connectAccount(); });
    header->addButton(connect_);

    auto* tabsRow = new QHBoxLayout;
    // The selected tab stands out in both appearances; the focused one is outlined.
    const QString tabStyle = QStringLiteral(
        "QPushButton { border: 1px solid palette(mid); border-radius: 4px; padding: 3px 14px; background: palette(button); color: palette(button-text); }"
        "QPushButton:checked { background: #2f6fed; border-color: #2f6fed; color: white; }"
        "QPushButton:focus { border: 2px solid palette(highlight); }");
    accountsTab_ = new QPushButton(tr("&Accounts"), view);
    issuesTab_ = new QPushButton(tr("&Issues"), view);
    for (QPushButton* button : {accountsTab_, issuesTab_}) {
        button->setCheckable(true);
        // Keeps a tab button from becoming the default button for Enter when the pane sits in a
        // dialog.
        button->setAutoDefault(false);
        button->setStyleSheet(tabStyle);
        tabsRow->addWidget(button);
    }
    tabsRow->addStretch(1);
    layout->addLayout(tabsRow);
    QObject::connect(accountsTab_, &QPushButton::clicked, this, [this] { selectAccountsTab(); });
    QObject::connect(issuesTab_, &QPushButton::clicked, this, [this] { selectIssuesTab(); });

    tabs_ = new ui::TabViewController(this);
    // The flag picks the table's filter: false gives the two-row table, true the one-row table for
    // issues. Both report to this screen.
    tabs_->addChild(QString::fromLatin1(kAccountsTabIdentifier), new CWSMAAccountsViewController(false, this));
    tabs_->addChild(QString::fromLatin1(kIssuesTabIdentifier), new CWSMAAccountsViewController(true, this));
    layout->addWidget(tabs_->view(), 1);
    // setChecked does not emit clicked, so this marks the button without running
    // selectAccountsTab.
    accountsTab_->setChecked(true);
    setInitialFocusWidget(accountsTab_);
    return view;
}

// A click toggles a checkable button before the handler runs, and no button group makes the two
// exclusive. Setting both states here corrects that: clicking Accounts while it is selected
// unchecks it first, and this call checks it again.
void CWSMAMainViewController::selectAccountsTab() {
    accountsTab_->setChecked(true);
    issuesTab_->setChecked(false);
    tabs_->selectTabWithIdentifier(QString::fromLatin1(kAccountsTabIdentifier));
}

void CWSMAMainViewController::selectIssuesTab() {
    accountsTab_->setChecked(false);
    issuesTab_->setChecked(true);
    tabs_->selectTabWithIdentifier(QString::fromLatin1(kIssuesTabIdentifier));
}

// The sheet gets its own copy of the policy, so the screen can open another one later with the
// same values.
CWSocialNetworkSelectionViewController* CWSMAMainViewController::connectAccount() {
    auto* selection = new CWSocialNetworkSelectionViewController(policy_);
    if (!presentAsSheet(selection)) {
        // The controller was created without a parent, so when the sheet is refused nothing else
        // would free it.
        delete selection;
        return nullptr;
    }
    return selection;
}

// Last step before the pane: the table that asked is ignored, and both tabs lead to the same
// details screen.
void CWSMAMainViewController::accountsViewControllerWantsPresentDetails(CWSMAAccountsViewController*) {
    if (presenter_) presenter_->presentSMADetailsView();
}

// ---- details

CWSMADetailsViewController::CWSMADetailsViewController(CWSMAPresentation* presenter, QObject* parent)
    : ui::ViewController(parent), presenter_(presenter) {}

QWidget* CWSMADetailsViewController::loadView() {
    auto* view = new QWidget;
    auto* layout = new QVBoxLayout(view);
    layout->setContentsMargins(24, 20, 24, 16);
    auto* header = new QHBoxLayout;
    back_ = new QPushButton(tr("Back"), view);
    connect(back_, &QPushButton::clicked, this, [this] {
        if (presenter_) presenter_->presentSMAMainView();
    });
    header->addWidget(back_);
    header->addWidget(ui::makePaneTitle(tr("Account Details"), view), 1);
    layout->addLayout(header);
    auto* note = new QLabel(tr("The analysis of this account is not available yet."), view);
    note->setWordWrap(true);
    layout->addWidget(note);
    layout->addStretch(1);
    setBackButton(back_);
    // Back is the one button on this screen, so it is registered in both roles.
    setPrimaryButton(back_);
    return view;
}

// ---- sign-in page

CWFacebookAuthenticationViewController::CWFacebookAuthenticationViewController(SocialSignInPolicy policy, Delegate delegate, QObject* parent)
    : ui::ViewController(parent), policy_(std::move(policy)), delegate_(std::move(delegate)) {}

// Decided when the program is built, by QUILLON_HAS_WEBENGINE; installing the engine later does
// not change the answer without a new build.
bool CWFacebookAuthenticationViewController::webEngineAvailable() {
#ifdef QUILLON_HAS_WEBENGINE
    return true;
#else
    return false;
#endif
}

QString CWFacebookAuthenticationViewController::unavailableReason() const {
    // isHidden tells whether the label itself was hidden, whatever its parents' state, so the
    // reason can be read even before the window is on screen. isVisible would be false then.
    // Before loadView the label is null and the result is empty.
    return unavailable_ && !unavailable_->isHidden() ? unavailable_->text() : QString();
}

bool CWFacebookAuthenticationViewController::signInWindowOpen() const { return signIn_ && signIn_->isRunning(); }

// Besides building the page this starts the sign-in, so creating the view has a side effect. The
// checks run in order: a build without the engine gets that reason even if the policy is
// unconfigured too, and in both cases signIn_ stays null and Cancel still works.
QWidget* CWFacebookAuthenticationViewController::loadView() {
    auto* view = new QWidget;
    view->setMinimumSize(420, 200);
    auto* layout = new QVBoxLayout(view);
    layout->setContentsMargins(16, 12, 16, 12);
    auto* header = new QHBoxLayout;
    auto* title = new QLabel(tr("Sign in to Facebook"), view);
    title->setFont(boldCorvaneFontOfSize(15));
    header->addWidget(title, 1);
    cancel_ = new QPushButton(tr("Cancel"), view);
    connect(cancel_, &QPushButton::clicked, this, [this] { finish(); });
    header->addWidget(cancel_);
    layout->addLayout(header);
    setBackButton(cancel_);
    setPrimaryButton(cancel_);

    status_ = new QLabel(tr("Sign in to Facebook in the window that opened. Quillon does not see your password."), view);
    status_->setObjectName(QStringLiteral("signInStatus"));
    status_->setWordWrap(true);
    status_->setFont(corvaneFontOfSize(13));
    layout->addWidget(status_);
    unavailable_ = new QLabel(view);
    unavailable_->setObjectName(QStringLiteral("signInUnavailable"));
    unavailable_->setWordWrap(true);
    unavailable_->setFont(corvaneFontOfSize(13));
    unavailable_->hide();
    layout->addWidget(unavailable_);
    layout->addStretch(1);

    if (!webEngineAvailable()) {
        showReason(tr("Signing in needs Qt WebEngine, which this build of Quillon does not include. Install it (scripts/setup "
                      "installs qt6-webengine-dev) and build Quillon again."));
    } else if (!policy_.isConfigured()) {
        showReason(tr("Signing in is not set up in this installation: the social network's address or the application "
                      "identifier is missing."));
    } else {
        loading_ = true;
        signIn_ = new SocialWebSignIn(this);
        // Both signals are connected before start, so a result or a failure raised during start is
        // not missed.
        connect(signIn_, &SocialWebSignIn::finished, this, &CWFacebookAuthenticationViewController::outcomeReceived);
        connect(signIn_, &SocialWebSignIn::failed, this, &CWFacebookAuthenticationViewController::signInFailed);
        signIn_->start(policy_);
    }
    return view;
}

// Swaps the two labels so that the hint about the opened window and the reason are not shown
// together; unavailableReason depends on this visibility.
void CWFacebookAuthenticationViewController::showReason(const QString& reason) {
    status_->hide();
    unavailable_->setText(reason);
    unavailable_->show();
}

// done_ lets the delegate hear one result at most. If Cancel has already ended the sign-in, an
// outcome arriving afterwards clears loading_ and stops here.
void CWFacebookAuthenticationViewController::outcomeReceived(const SocialSignInOutcome& outcome) {
    loading_ = false;
    if (done_) return;
    done_ = true;
    switch (outcome.kind) {
    case SocialSignInOutcome::Kind::credentials:
    // An incomplete sign-in takes the same path as a full one; the optional is passed on as it is,
    // and the receiver looks at whether it holds a value.
    case SocialSignInOutcome::Kind::incomplete:
        if (delegate_.didReceiveCredentials) delegate_.didReceiveCredentials(outcome.credentials);
        break;
    case SocialSignInOutcome::Kind::failed:
    // The delegate does not learn the difference between a failure and a cancelled sign-in; both
    // end as didFailAuthentication.
    case SocialSignInOutcome::Kind::cancelled:
        if (delegate_.didFailAuthentication) delegate_.didFailAuthentication();
        break;
    }
}

// done_ stays false on purpose of the flow: the delegate has heard nothing yet, so a later Cancel
// still reports through finish.
void CWFacebookAuthenticationViewController::signInFailed(const QString& reason) {
    // The page stays, with the reason; Cancel (or Escape) ends the sign-in.
    loading_ = false;
    showReason(reason);
}

// Runs on Cancel. done_ is tested after stop(), so if stopping delivers an outcome before it
// returns, outcomeReceived has already reported it and the delegate is not called a second time.
void CWFacebookAuthenticationViewController::finish() {
    loading_ = false;
    if (signIn_) signIn_->stop();
    if (done_) return;
    done_ = true;
    if (delegate_.didFailAuthentication) delegate_.didFailAuthentication();
}

// ---- social network choice

CWSocialNetworkSelectionViewController::CWSocialNetworkSelectionViewController(SocialSignInPolicy policy, QObject* parent)
    : ui::ViewController(parent), policy_(std::move(policy)) {}

// Puts the choice in a stack as its first page, so that the sign-in page can replace it later
// without opening a second sheet.
QWidget* CWSocialNetworkSelectionViewController::loadView() {
    auto* view = new QWidget;
    auto* layout = new QVBoxLayout(view);
    layout->setContentsMargins(0, 0, 0, 0);
    stack_ = new QStackedWidget(view);
    auto* choice = new QWidget(stack_);
    choice->setMinimumSize(420, 200);
    auto* column = new QVBoxLayout(choice);
    column->setContentsMargins(24, 20, 24, 20);
    auto* title = new QLabel(tr("Connect a social network account"), choice);
    title->setFont(boldCorvaneFontOfSize(15));
    column->addWidget(title);
    auto* note = new QLabel(tr("Choose the network to sign in to. Quillon does not keep your password."), choice);
    note->setWordWrap(true);
    column->addWidget(note);
    column->addStretch(1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    cancel_ = new QPushButton(tr("Cancel"), choice);
    connect(cancel_, &QPushButton::clicked, this, [this] { dismiss(); });
    facebook_ = new QPushButton(tr("&Facebook"), choice);
    facebook_->setDefault(true);
    connect(facebook_, &QPushButton::clicked, this, [this] { showFacebookSignIn(); });
    buttons->addWidget(cancel_);
    buttons->addWidget(facebook_);
    column->addLayout(buttons);
    stack_->addWidget(choice);
    layout->addWidget(stack_);
    setPrimaryButton(facebook_);
    setBackButton(cancel_);
    return view;
}

void CWSocialNetworkSelectionViewController::showFacebookSignIn() {
    QUILLON_ASSERT_MAIN_THREAD();
    // A second call while the page exists does nothing, which keeps one sheet from running two
    // sign-ins. signIn_ is a QPointer, so it reads as null again once the page is destroyed.
    if (signIn_) return;
    CWFacebookAuthenticationViewController::Delegate delegate;
    auto received = platform::callbackOn(this, [this](std::optional<CWFacebookUserCredentials> credentials) {
        facebookAuthenticationDidReceiveCredentials(credentials);
    });
    // Adapts the wrapped callback to the delegate's function type and moves the credentials along
    // instead of copying them at this step.
    delegate.didReceiveCredentials = [received](std::optional<CWFacebookUserCredentials> credentials) { received(std::move(credentials)); };
    delegate.didFailAuthentication = platform::callbackOn(this, [this] { facebookAuthenticationDidFail(); });
    signIn_ = new CWFacebookAuthenticationViewController(policy_, std::move(delegate), this);
    // The page's loadView launches the sign-in, so it is building the view here that starts it,
    // not the page's constructor.
    stack_->addWidget(signIn_->view());
    stack_->setCurrentWidget(signIn_->view());
    // The page's own keys (Escape cancels the sign-in) take over from the choice's.
    setPrimaryButton(nullptr);
    setBackButton(nullptr);
    // QStackedWidget knows nothing about view controllers, so switching to the page does not tell
    // it that it appeared; these two calls do, and they belong together in this order.
    signIn_->beginAppearance(true);
    signIn_->endAppearance();
}

// The credentials go no further than this method: the optional selects the log text, and then the
// sheet closes whether or not it holds a value.
void CWSocialNetworkSelectionViewController::facebookAuthenticationDidReceiveCredentials(
    const std::optional<CWFacebookUserCredentials>& credentials) {
    // The token is a secret: only the fact of the sign-in is logged, never its values.
    platform::log(credentials ? "Social network sign-in finished with credentials"
                              : "Social network sign-in finished without complete credentials");
    dismiss();
}

void CWSocialNetworkSelectionViewController::facebookAuthenticationDidFail() { dismiss(); }

// ---- the pane

CWSMATabViewController::CWSMATabViewController(SocialSignInPolicy policy, QObject* parent) : ui::TabViewController(parent) {
    // Here "this" is the presenter the screens call back, not their QObject parent. The policy is
    // moved because the main screen is its sole user; the details screen does not need it.
    main_ = new CWSMAMainViewController(this, std::move(policy));
    details_ = new CWSMADetailsViewController(this);
    addChild(QString::fromLatin1(mainTab), main_);
    addChild(QString::fromLatin1(detailsTab), details_);
}

// The slide direction is set before the tab is selected, so that it applies to this switch. Going
// back uses the opposite direction.
void CWSMATabViewController::presentSMADetailsView() {
    setTransitionOptions(TransitionOption::slideForward);
    selectTabWithIdentifier(QString::fromLatin1(detailsTab));
}

void CWSMATabViewController::presentSMAMainView() {
    setTransitionOptions(TransitionOption::slideBackward);
    selectTabWithIdentifier(QString::fromLatin1(mainTab));
}

// Returns to the main tab after the base class has handled the disappearance, with the transition
// turned off so that the reset does not slide. The next present call sets its own direction again.
void CWSMATabViewController::viewDidDisappear() {
    ui::TabViewController::viewDidDisappear();
    setTransitionOptions(TransitionOption::none);
    selectTabWithIdentifier(QString::fromLatin1(mainTab));
}

}  // namespace app

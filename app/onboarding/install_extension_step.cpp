/*
 * Builds the onboarding page that offers the installed browsers, starts the extension's
 * installation in the chosen one and waits for the extension to make contact. loadView() reads the
 * browsers and makes a radio button for each; the install button hands the choice to the workspace
 * and starts the listener, whose contact handler moves the onboarding on. Workspace and listener
 * are made on first use, through factories in the environment. When no browser is found, the
 * install button simply continues. CWRadioGroup keeps a single choice selected in place of Qt's
 * own exclusivity.
 */
#include "app/onboarding/install_extension_step.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "app/onboarding/onboarding_buttons.h"
#include "app/onboarding/onboarding_texts.h"
#include "app/services/statistics/statistic.h"
#include "app/ui/alert.h"
#include "app/ui/controls/button.h"
#include "app/ui/controls/button_cells.h"
#include "app/ui/controls/fonts.h"
#include "app/ui/controls/palette.h"
#include "app/ui/controls/tab_view_controller.h"
#include "platform/dispatch/thread_check.h"

namespace app {
namespace {

// Sets both text roles because labels draw with WindowText and buttons may draw with ButtonText.
// The rest of the widget's palette is kept, and without a colour nothing changes.
void colour(QWidget* widget, const std::optional<DynamicColor>& color, const QWidget* look) {
    if (!color) return;
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, color->resolved(look));
    palette.setColor(QPalette::ButtonText, color->resolved(look));
    widget->setPalette(palette);
}

}  // namespace

CWRadioGroup::CWRadioGroup(QList<QAbstractButton*> buttons, QObject* parent) : QObject(parent) {
    for (QAbstractButton* button : buttons) {
        radioButtons_.append(button);
        button->setCheckable(true);
        // Radio buttons are auto-exclusive by default, and Qt would then uncheck their siblings
        // itself. Turned off, the choice is decided in buttonToggled() alone, also for buttons
        // that are not radio buttons.
        button->setAutoExclusive(false);
        connect(button, &QAbstractButton::toggled, this, [this, button](bool on) { buttonToggled(button, on); });
        // A button checked before it was connected sent no signal to this group, so it is taken
        // over by hand. If several arrive checked, the last one in the list stays selected.
        if (button->isChecked()) buttonToggled(button, true);
    }
}

void CWRadioGroup::selectButton(QAbstractButton* button) {
    // Null leaves the selection as it is; loadView() passes null when there is no browser.
    if (!button) return;
    // setChecked(true) on a checked button emits no toggled signal, so the handler is called
    // directly. In the other case the signal calls it.
    if (button->isChecked()) {
        buttonToggled(button, true);
    } else {
        button->setChecked(true);
    }
}

void CWRadioGroup::buttonToggled(QAbstractButton* button, bool on) {
    // Checking the button again emits toggled, which enters this method a second time with on true
    // and ends with the same selection. Any other button going off needs no action.
    if (!on) {
        // A user cannot turn the selected choice off by clicking it again.
        if (button == selectedButton_) button->setChecked(true);
        return;
    }
    selectedButton_ = button;
    for (const QPointer<QAbstractButton>& other : radioButtons_) {
        if (other && other != button) {
            // With A selected and B clicked, B becomes the selection and A is unchecked here.
            // Blocking A's signals keeps that from coming back as another toggle; other receivers
            // of A's toggled signal hear nothing either.
            const QSignalBlocker block(other.data());
            other->setChecked(false);
        }
    }
}

CWInstallBrowserExtensionViewController::CWInstallBrowserExtensionViewController(OnboardingEnvironment environment,
                                                                                 QObject* parent)
    : ui::ViewController(parent), environment_(std::move(environment)) {}

CWInstallBrowserExtensionViewController::~CWInstallBrowserExtensionViewController() = default;

void CWInstallBrowserExtensionViewController::onboardingDidFinish() {
    // Uses the member and not listener(), so that finishing the onboarding does not create a
    // listener just to stop it.
    if (listener_) listener_->stopServer();
}

unsigned CWInstallBrowserExtensionViewController::backwardAppearanceTransitionOptions() const {
    return TransitionOption::crossfade | TransitionOption::slideBackward;
}
unsigned CWInstallBrowserExtensionViewController::forwardAppearanceTransitionOptions() const {
    return TransitionOption::crossfade | TransitionOption::slideForward;
}

CWBrowserExtensionWorkspace& CWInstallBrowserExtensionViewController::browserExtensionWorkspace() {
    if (!workspace_) {
        // A missing factory and one that returns null both lead to the default workspace, so the
        // reference returned below has an object behind it.
        workspace_ = environment_.makeWorkspace ? environment_.makeWorkspace() : nullptr;
        if (!workspace_) workspace_ = std::make_unique<CWBrowserExtensionWorkspace>();
    }
    return *workspace_;
}

CWExtensionContactListener* CWInstallBrowserExtensionViewController::listener() {
    // There is no fallback as for the workspace: without a factory, or when it returns null, the
    // result is null and the caller has to check it. A factory that returned null is asked again
    // at the next call.
    if (!listener_ && environment_.makeListener) {
        listener_ = environment_.makeListener();
        if (listener_) listener_->setContactHandler([this] { connectionWasEstablisedForBrowserExtentionListener(); });
    }
    return listener_.get();
}

QString CWInstallBrowserExtensionViewController::titleOf(CWBrowserType type) const {
    const QString name = CWBrowserExtensionWorkspace::browserTypeToName(type);
    return type == defaultBrowser_ ? name + onboarding_texts::recommended() : name;
}

QRadioButton* CWInstallBrowserExtensionViewController::radioButtonOf(CWBrowserType type) const {
    for (const auto& [browser, button] : radioButtons_) {
        if (browser == type) return button;
    }
    return nullptr;
}

QWidget* CWInstallBrowserExtensionViewController::loadView() {
    // Both values are read before a button is made, because titleOf() compares each type with
    // defaultBrowser_. A browser installed while the page is open is not added to it.
    browsers_ = CWBrowserExtensionWorkspace::installedBrowserTypes();
    defaultBrowser_ = CWBrowserExtensionWorkspace::defaultBrowserType();

    auto* view = new QWidget;  // owned by this controller
    view->setObjectName(QStringLiteral("InstallBrowserExtension"));
    view->setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(view);  // owned by the view
    layout->setContentsMargins(56, 28, 56, 24);
    layout->setSpacing(14);
    layout->addStretch(1);

    onboarding::addStepLabel(layout, onboarding_texts::installTitle(), boldCorvaneFontOfSize(24), view, true);
    auto* text = new QLabel(onboarding_texts::installText(), view);  // owned by the view
    text->setFont(corvaneFontOfSize(14));
    text->setAlignment(Qt::AlignHCenter);
    text->setWordWrap(true);
    text->setFixedWidth(480);
    // The height is computed for the same 480 pixels the width is fixed to, so the wrapped text
    // has room for all its lines. The font has to be set before, since it decides where the lines
    // break.
    text->setMinimumHeight(text->heightForWidth(480));
    colour(text, Color::Text::secondary(), view);
    layout->addWidget(text, 0, Qt::AlignHCenter);
    layout->addSpacing(6);

    QList<QAbstractButton*> buttons;
    auto* choices = new QVBoxLayout;  // owned by the layout
    choices->setSpacing(10);
    for (CWBrowserType type : browsers_) {
        auto* radio = new QRadioButton(titleOf(type), view);  // owned by the view
        radio->setFont(mediumCorvaneFontOfSize(15));
        radio->setAccessibleName(titleOf(type));
        useTextFieldColours(radio, view);
        choices->addWidget(radio);
        radioButtons_.append({type, radio});
        buttons << radio;
    }
    // The stretches on both sides centre the column as a whole, while the radio buttons inside it
    // keep a common left edge.
    auto* choicesBox = new QHBoxLayout;  // owned by the layout
    choicesBox->addStretch(1);
    choicesBox->addLayout(choices);
    choicesBox->addStretch(1);
    layout->addLayout(choicesBox);
    radioGroup_ = new CWRadioGroup(buttons, this);  // owned by this controller
    // The default browser is preselected when it is among the listed ones, else the first in the
    // list. With an empty list this stays null and the group has no selection.
    QRadioButton* preferred = radioButtonOf(defaultBrowser_);
    if (!preferred && !radioButtons_.isEmpty()) preferred = radioButtons_.first().second;
    radioGroup_->selectButton(preferred);

    status_ = new QLabel(view);  // owned by the view
    status_->setFont(corvaneFontOfSize(13));
    status_->setAlignment(Qt::AlignHCenter);
    status_->setWordWrap(true);
    status_->setFixedWidth(480);
    if (browsers_.isEmpty()) {
        status_->setText(onboarding_texts::noBrowsers());
        colour(status_, Color::Text::alert(), view);
    }
    // Room for three lines is kept even while the label is empty, so the buttons below do not jump
    // when the waiting text appears.
    status_->setMinimumHeight(QFontMetrics(status_->font()).height() * 3);
    layout->addWidget(status_, 0, Qt::AlignHCenter);

    // The title follows the same test as installExtensionClicked(): with no browser the button
    // only continues, so it must not promise an installation.
    const QString installTitle = browsers_.isEmpty() ? onboarding_texts::continueTitle() : onboarding_texts::installExtension();
    CWButton* install = makeBevelButton(installTitle, bevel::filledBlue, view);
    install->setFixedSize(200, 38);
    connect(install, &QAbstractButton::clicked, this, [this] { installExtensionClicked(); });
    installButton_ = install;
    layout->addWidget(install, 0, Qt::AlignHCenter);

    CWButton* decline = onboarding::makeQuietStepButton(onboarding_texts::dontInstall(), view);
    decline->setFixedSize(140, 28);
    // With no browser the install button already goes on without the extension, so a second way to
    // do so is hidden.
    decline->setVisible(!browsers_.isEmpty());
    connect(decline, &QAbstractButton::clicked, this, [this] { onDontInstallClicked(); });
    dontInstallButton_ = decline;
    layout->addWidget(decline, 0, Qt::AlignHCenter);
    layout->addStretch(1);

    CWButton* back = onboarding::addBackButton(layout, view);
    connect(back, &QAbstractButton::clicked, this, [this] { onBack(); });
    backButton_ = back;

    // Focus starts on the install button, whose ring shows it (a radio button given focus by the
    // program draws no focus frame); Tab reaches the browsers.
    setPrimaryButton(install);
    setBackButton(back);
    return view;
}

void CWInstallBrowserExtensionViewController::viewDidAppear() { sendEvent(Statistic::browserConnectScreenShow()); }

void CWInstallBrowserExtensionViewController::sendEvent(const StatisticEvent& event, const QVariantMap& payload) {
    // Without a sender in the environment events are dropped and the page works as usual.
    if (environment_.sendEvent) environment_.sendEvent(event, payload);
}

void CWInstallBrowserExtensionViewController::installExtensionClicked() {
    QUILLON_ASSERT_MAIN_THREAD();
    if (browsers_.isEmpty()) {
        // Nothing to install into: going on is all there is.
        sendEvent(Statistic::continueWithoutExtension());
        moveOn();
        return;
    }
    QAbstractButton* selected = radioGroup_ ? radioGroup_->selectedButton() : nullptr;
    // The value other also stands for "no choice": it remains when no button matches the
    // selection, and the click then has no effect.
    CWBrowserType type = CWBrowserType::other;
    for (const auto& [browser, button] : radioButtons_) {
        if (button == selected) type = browser;
    }
    if (type == CWBrowserType::other) return;
    browserExtensionWorkspace().installExtensionOfType(type);
    sendEvent(Statistic::browserConnectInstallExtensionButtonClick(),
              {{Statistic::browserKey(), CWBrowserExtensionWorkspace::browserTypeToName(type)}});
    // The page does not move on here; the listener's contact handler does that. Another click,
    // perhaps for a different browser, goes through the same steps with the same listener.
    if (CWExtensionContactListener* made = listener()) made->startServer();
    if (status_) {
        status_->setText(onboarding_texts::waitingForExtension());
        colour(status_, Color::Text::secondary(), view());
    }
}

void CWInstallBrowserExtensionViewController::connectionWasEstablisedForBrowserExtentionListener() {
    QUILLON_ASSERT_MAIN_THREAD();
    sendEvent(Statistic::browserConnectExtensionInstallSuccessful());
    // Stopped before moving on, since a further contact would run this handler again and navigate
    // a second time.
    if (listener_) listener_->stopServer();
    moveOn();
}

void CWInstallBrowserExtensionViewController::onDontInstallClicked() {
    QUILLON_ASSERT_MAIN_THREAD();
    sendEvent(Statistic::dontInstallButtonClick());
    ui::Alert alert;
    alert.messageText = onboarding_texts::skipInstallQuestion();
    alert.informativeText = onboarding_texts::skipInstallInformation();
    // The order of these two calls matters: firstButtonReturn stands for the button added first,
    // so swapping them would make Cancel skip the installation.
    alert.addButton(onboarding_texts::continueWithout());
    alert.addButton(onboarding_texts::cancel());
    if (alert.runModal(isViewLoaded() ? view()->window() : nullptr) == ui::Alert::firstButtonReturn)
        removalConfirmationControllerDidConfirm();
}

// Sends the same event as continuing with no browser found. A confirmed refusal therefore reports
// two events, the click and this one, and a cancelled one only the click.
void CWInstallBrowserExtensionViewController::removalConfirmationControllerDidConfirm() {
    sendEvent(Statistic::continueWithoutExtension());
    moveOn();
}

void CWInstallBrowserExtensionViewController::onBack() {
    QUILLON_ASSERT_MAIN_THREAD();
    sendEvent(Statistic::browserConnectBackButtonClick());
    if (auto* pager = manager()) pager->navigateBackwardFromItem(this);
}

void CWInstallBrowserExtensionViewController::moveOn() {
    // Without a pager the call does nothing and the page stays.
    if (auto* pager = manager()) pager->navigateForwardFromItem(this);
}

}  // namespace app

/*
 * Shows a one-question screen about starting at login and records the answer. loadView() builds
 * the column of texts, check box and button; viewDidAppear() marks the question as asked;
 * continueButtonClicked() stores the choice, reports it and then announces that the screen is
 * done. The settings object carries the result, and the notification itself holds no answer.
 */
#include "app/shell/screen_auto_launch_consent.h"

#include <QLabel>
#include <QVBoxLayout>

#include "app/services/settings.h"
#include "app/services/statistics/events.h"
#include "app/shell/application_notices.h"
#include "app/ui/controls/button.h"
#include "app/ui/controls/button_cells.h"
#include "app/ui/controls/fonts.h"
#include "platform/dispatch/thread_check.h"

namespace app {

// The settings are kept by reference and must outlive this controller. The event sender may be
// empty and is tested before each call.
AutoLaunchConsentViewController::AutoLaunchConsentViewController(Settings& settings, EventSender events, QObject* parent)
    : ui::ViewController(parent), settings_(settings), events_(std::move(events)) {}

QWidget* AutoLaunchConsentViewController::loadView() {
    auto* view = new QWidget;  // owned by this controller
    view->setObjectName(QStringLiteral("AutoLaunchConsentViewController"));
    view->setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(view);  // owned by the view
    layout->setContentsMargins(48, 32, 48, 32);
    layout->setSpacing(16);
    // This stretch and the equal one after the button share the spare height, which keeps the
    // column vertically centred.
    layout->addStretch(1);

    auto* title = new QLabel(tr("Start Quillon when you log in?"), view);  // owned by the view
    title->setFont(boldCorvaneFontOfSize(22));
    title->setAlignment(Qt::AlignHCenter);
    title->setWordWrap(true);
    layout->addWidget(title);

    auto* explanation = new QLabel(tr("Quillon keeps watch over your accounts, passwords and connection only while it "
                                      "runs. Starting it when you log in keeps you protected from the first minute."),
                                   view);  // owned by the view
    // Set before the height is measured below, because heightForWidth() depends on the font.
    explanation->setFont(corvaneFontOfSize(14));
    explanation->setAlignment(Qt::AlignHCenter);
    explanation->setWordWrap(true);
    explanation->setFixedWidth(460);
    // A centred word-wrapped label in a box layout gets no height for its width; give it that.
    explanation->setMinimumHeight(explanation->heightForWidth(460));
    layout->addWidget(explanation, 0, Qt::AlignHCenter);

    // The view owns the check box; the member is a QPointer, so it turns null if the view is
    // destroyed first.
    launchOnStartupButton_ = new QCheckBox(tr("Launch Quillon at startup"), view);  // owned by the view
    launchOnStartupButton_->setFont(corvaneFontOfSize(14));
    // Continuing without touching the box therefore stores true.
    launchOnStartupButton_->setChecked(true);
    layout->addSpacing(8);
    layout->addWidget(launchOnStartupButton_, 0, Qt::AlignHCenter);

    auto* button = new CWButton(std::make_unique<CWBevelButtonCell>(), view);  // owned by the view
    button->cellAs<CWBevelButtonCell>()->setStyle(2);
    button->setFont(mediumCorvaneFontOfSize(13));
    button->setTitle(tr("Continue"));
    button->setFixedSize(160, 36);
    connect(button, &QAbstractButton::clicked, this, [this] { continueButtonClicked(); });
    continueButton_ = button;
    setPrimaryButton(button);
    layout->addSpacing(8);
    layout->addWidget(button, 0, Qt::AlignHCenter);
    layout->addStretch(1);
    return view;
}

void AutoLaunchConsentViewController::viewDidAppear() {
    // Written on appearing rather than on Continue, so closing the program at this screen still
    // counts as having been asked.
    settings_.setAutoLaunchConsentGranted(true);
    if (events_) events_(Events::Onboarding::autolaunchConsentShown(), {});
}

void AutoLaunchConsentViewController::continueButtonClicked() {
    QUILLON_ASSERT_MAIN_THREAD();
    // With no view loaded the check box is null and false is stored.
    settings_.setLaunchAtStartupEnabled(launchOnStartupButton_ && launchOnStartupButton_->isChecked());
    if (events_) {
        // The payload is read back from the settings, so it reports what was really kept: an
        // unchecked box stores false and sends 0.
        events_(Events::Onboarding::autolaunchConsentContinueClicked(),
                {{EventKeys::autolaunchStatus, settings_.launchAtStartupEnabled() ? 1 : 0}});
    }
    // Posted last, so whoever reacts to it finds the choice already stored.
    notices::post(AutoLaunchConsentFinishedNotification, this);
}

}  // namespace app

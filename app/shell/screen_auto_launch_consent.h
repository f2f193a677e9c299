#pragma once

#include <QCheckBox>
#include <QPointer>

#include "app/shell/screen_events.h"
#include "app/ui/view_controller.h"

namespace app {

class Settings;

// Asks once per machine, between the first per-user set-up and the first main screen, whether
// the application may start at login. Appearing stores "AutoLaunchConsentGranted" = true at once
// (so it never shows again, whether or not the user continues) and sends
// "autolaunch_consent_shown". Continue stores "launchAtStartupEnabled" from the check box, sends
// "autolaunch_consent_continue_click" with {"autolaunch_status": 1 or 0, read back from the
// setting} and posts "AutoLaunchConsentFinished" on the default centre with this controller as
// object. It does not register the login item: the preferences controller follows the setting.
// Main thread only.
class AutoLaunchConsentViewController : public ui::ViewController {
    Q_OBJECT

public:
    static constexpr const char* AutoLaunchConsentFinishedNotification = "AutoLaunchConsentFinished";

    AutoLaunchConsentViewController(Settings& settings, EventSender events, QObject* parent = nullptr);

    // The check box (checked at first); nullptr before the view is made.
    QCheckBox* launchOnStartupButton() const { return launchOnStartupButton_; }
    QAbstractButton* continueButton() const { return continueButton_; }

    void continueButtonClicked();

protected:
    QWidget* loadView() override;
    void viewDidAppear() override;

private:
    Settings& settings_;
    EventSender events_;
    QPointer<QCheckBox> launchOnStartupButton_;
    QPointer<QAbstractButton> continueButton_;
};

}  // namespace app

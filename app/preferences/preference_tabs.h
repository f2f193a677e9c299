#pragma once

#include <QCheckBox>
#include <QLabel>
#include <QPointer>

#include "app/preferences/extension_origins_model.h"
#include "app/preferences/preferences_environment.h"
#include "app/ui/list_pane.h"
#include "app/ui/view_controller.h"

namespace app {

// The General tab: start at login, the status item, usage statistics and running in the
// background, each check box bound to its setting. A click sends the check box's usage event
// first (so turning statistics off still reports it) and then stores the new state; a change of
// a setting from anywhere else shows at once. Main thread only.
class GeneralPreferencesViewController : public ui::ViewController {
    Q_OBJECT

public:
    explicit GeneralPreferencesViewController(PreferencesEnvironment environment, QObject* parent = nullptr);

    // nullptr before the view is made.
    QCheckBox* launchAtStartupButton() const { return launchAtStartupButton_; }
    QCheckBox* showIconInMenuButton() const { return showIconInMenuButton_; }
    QCheckBox* sendStatisticButton() const { return sendStatisticButton_; }
    QCheckBox* runInBackgroundButton() const { return runInBackgroundButton_; }

protected:
    QWidget* loadView() override;

private:
    PreferencesEnvironment env_;
    QPointer<QCheckBox> launchAtStartupButton_;
    QPointer<QCheckBox> showIconInMenuButton_;
    QPointer<QCheckBox> sendStatisticButton_;
    QPointer<QCheckBox> runInBackgroundButton_;
};

// The Extension tab: starts the installation of the companion extension for Firefox, Chromium or
// Google Chrome, again on every click, offering only the browsers found on the machine (as the
// onboarding finds them, looked for again each time the tab appears; with none it says so), and
// lists every browser extension the user answered the question
// "may it use your saved logins?" about, with the answer; removing an answer means that
// extension is asked again on its next attempt. The list follows the answers while the tab is
// open and says so when there are none. Keyboard: Tab goes from the install buttons to the list
// (arrows move) and to Remove; Delete or Backspace in the list removes the current answer. Main
// thread only.
class ExtensionPreferencesViewController : public ui::ViewController {
    Q_OBJECT

public:
    using OriginAnswer = ExtensionOriginAnswer;

    explicit ExtensionPreferencesViewController(PreferencesEnvironment environment, QObject* parent = nullptr);

    // The install buttons, each shown only while its browser is installed; nullptr before the view
    // is made.
    QAbstractButton* firefoxButton() const { return firefoxButton_; }
    QAbstractButton* chromiumButton() const { return chromiumButton_; }
    QAbstractButton* chromeButton() const { return chromeButton_; }
    // Shown instead of the install buttons when no browser is installed.
    QLabel* noBrowserNote() const { return noBrowserNote_; }
    // nullptr before the view is made.
    ui::ListPane* originsList() const { return originsList_; }
    QAbstractButton* removeOriginButton() const { return removeOriginButton_; }
    const ui::ListModel<OriginAnswer>& originsModel() const { return origins_->rows(); }
    // True while the answers are being read.
    bool isLoadingOrigins() const { return origins_->isLoading(); }

    // Removes the answer of the list's current row; nothing without one.
    void removeCurrentOrigin();

protected:
    QWidget* loadView() override;
    void viewWillAppear() override;

private:
    void install(CWBrowserType type);
    void showInstallButtons();
    void updateRemoveButton();

    PreferencesEnvironment env_;
    QPointer<QAbstractButton> firefoxButton_;
    QPointer<QAbstractButton> chromiumButton_;
    QPointer<QAbstractButton> chromeButton_;
    QPointer<QLabel> noBrowserNote_;
    QPointer<ui::ListPane> originsList_;
    QPointer<QAbstractButton> removeOriginButton_;
    ExtensionOriginsModel* origins_;  // child
};

// The Notifications tab: which user notifications may be shown, each check box bound to its
// setting; no usage events. Main thread only.
class NotificationsPreferencesViewController : public ui::ViewController {
    Q_OBJECT

public:
    explicit NotificationsPreferencesViewController(PreferencesEnvironment environment, QObject* parent = nullptr);

    QCheckBox* secureConnectionStatusNotificationButton() const { return secureConnectionButton_; }
    QCheckBox* newCredentialsNotificationButton() const { return newCredentialsButton_; }
    QCheckBox* newBreachNotificationButton() const { return newBreachButton_; }

protected:
    QWidget* loadView() override;

private:
    PreferencesEnvironment env_;
    QPointer<QCheckBox> secureConnectionButton_;
    QPointer<QCheckBox> newCredentialsButton_;
    QPointer<QCheckBox> newBreachButton_;
};

}  // namespace app

#pragma once

#include <QCheckBox>
#include <QPointer>

#include "app/preferences/preferences_environment.h"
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

// The Extension tab: starts the installation of the companion extension for Firefox or Google
// Chrome, again on every click. Main thread only.
class ExtensionPreferencesViewController : public ui::ViewController {
    Q_OBJECT

public:
    explicit ExtensionPreferencesViewController(PreferencesEnvironment environment, QObject* parent = nullptr);

    QAbstractButton* firefoxButton() const { return firefoxButton_; }
    QAbstractButton* chromeButton() const { return chromeButton_; }

protected:
    QWidget* loadView() override;

private:
    void install(CWBrowserType type);

    PreferencesEnvironment env_;
    QPointer<QAbstractButton> firefoxButton_;
    QPointer<QAbstractButton> chromeButton_;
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

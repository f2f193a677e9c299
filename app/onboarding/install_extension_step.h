#pragma once

#include <QList>
#include <QPointer>
#include <QRadioButton>

#include <memory>

#include "app/onboarding/onboarding_environment.h"
#include "app/onboarding/onboarding_pager.h"
#include "app/services/browser_workspace.h"
#include "app/ui/view_controller.h"

class QAbstractButton;
class QLabel;

namespace app {

// Makes a set of buttons mutually exclusive: turning one on turns every other off and makes it
// the selected one; turning one off changes nothing. Main thread only.
class CWRadioGroup final : public QObject {
    Q_OBJECT

public:
    CWRadioGroup(QList<QAbstractButton*> buttons, QObject* parent = nullptr);

    const QList<QPointer<QAbstractButton>>& radioButtons() const { return radioButtons_; }
    // nullptr until a button was turned on.
    QAbstractButton* selectedButton() const { return selectedButton_; }
    void selectButton(QAbstractButton* button);

private:
    void buttonToggled(QAbstractButton* button, bool on);

    QList<QPointer<QAbstractButton>> radioButtons_;
    QPointer<QAbstractButton> selectedButton_;
};

// The step that installs the companion extension: the user picks one of the browsers found on
// this computer (the default one selected and recommended), installing opens its store page and
// starts the onboarding listener, and the first message of the extension moves the onboarding on
// by itself. The user may instead decline (and confirm that) and go on, or go back. With no
// browser found it says so, and Continue goes on. The listener keeps listening after a decline
// or going back until the extension makes contact or the onboarding ends. Main thread only.
class CWInstallBrowserExtensionViewController : public ui::ViewController, public CWOnboardingTabPresentationItem {
    Q_OBJECT

public:
    explicit CWInstallBrowserExtensionViewController(OnboardingEnvironment environment, QObject* parent = nullptr);
    ~CWInstallBrowserExtensionViewController() override;

    unsigned backwardAppearanceTransitionOptions() const override;
    unsigned forwardAppearanceTransitionOptions() const override;
    // The onboarding is over: the listener gives the port back to the extension server.
    void onboardingDidFinish() override;

    void onBack();
    void onDontInstallClicked();
    void installExtensionClicked();
    // The first message of an extension reached the listener.
    void connectionWasEstablisedForBrowserExtentionListener();
    // The user confirmed going on without the extension.
    void removalConfirmationControllerDidConfirm();

    // The title of a browser's choice: its name, with " (Recommended)" for the default browser.
    QString titleOf(CWBrowserType type) const;
    // The browsers offered, in the order of the buttons.
    const QList<CWBrowserType>& offeredBrowsers() const { return browsers_; }
    CWRadioGroup* radioGroup() const { return radioGroup_; }
    QRadioButton* radioButtonOf(CWBrowserType type) const;
    QAbstractButton* installButton() const { return installButton_; }
    QAbstractButton* dontInstallButton() const { return dontInstallButton_; }
    QAbstractButton* backButton() const { return backButton_; }
    CWExtensionContactListener* browserExtensionListener() const { return listener_.get(); }

protected:
    QWidget* loadView() override;
    void viewDidAppear() override;

private:
    CWBrowserExtensionWorkspace& browserExtensionWorkspace();
    // The listener, made on first use.
    CWExtensionContactListener* listener();
    void sendEvent(const class StatisticEvent& event, const QVariantMap& payload = {});
    void moveOn();

    OnboardingEnvironment environment_;
    QList<CWBrowserType> browsers_;
    CWBrowserType defaultBrowser_ = CWBrowserType::other;
    std::unique_ptr<CWBrowserExtensionWorkspace> workspace_;
    std::unique_ptr<CWExtensionContactListener> listener_;
    QList<QPair<CWBrowserType, QPointer<QRadioButton>>> radioButtons_;
    QPointer<CWRadioGroup> radioGroup_;
    QPointer<QAbstractButton> installButton_;
    QPointer<QAbstractButton> dontInstallButton_;
    QPointer<QAbstractButton> backButton_;
    QPointer<QLabel> status_;
};

}  // namespace app

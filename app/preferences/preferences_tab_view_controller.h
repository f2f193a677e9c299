#pragma once

#include <QPointer>
#include <QTabBar>
#include <QVariantAnimation>

#include <memory>

#include "app/preferences/account_preferences_view_controller.h"
#include "app/preferences/preferences_environment.h"
#include "app/ui/tab_view_controller.h"
#include "app/ui/window_controller.h"

namespace app {

class AccountPreferencesManagement;

// The preferences window's content: the General, Account, Extension and Notifications tabs under
// a tab bar. Each tab change resizes the content to the new tab's size over 0.1 s. The account
// tab gets the signed-in user's model through managementItem. Main thread only.
class PreferencesTabViewController : public ui::TabViewController {
    Q_OBJECT

public:
    // The storyboard name under which the tab's sheets and segues are registered.
    static constexpr const char* storyboardName = "Preferences";
    static constexpr int kResizeDurationMs = 100;

    explicit PreferencesTabViewController(PreferencesEnvironment environment, QObject* parent = nullptr);

    const std::shared_ptr<AccountPreferencesManagement>& managementItem() const { return managementItem_; }
    // Stores item and hands it to the Account tab.
    void setManagementItem(std::shared_ptr<AccountPreferencesManagement> item);
    // Selects the tab with that identifier; an unknown identifier changes nothing.
    void showPreferences(const QString& identifier);

    AccountPreferencesViewController* accountViewController() const { return account_; }
    QTabBar* tabBar() const { return tabBar_; }
    // The running resize; nullptr when none runs.
    QAbstractAnimation* resizeAnimation() const { return resize_; }

    // Registers the Account tab's sheets and segues under storyboardName (the tab hands each
    // sheet its surroundings as the segue runs).
    static void registerStoryboard();

protected:
    QWidget* loadView() override;
    void transitionFromViewController(ui::ViewController* from, ui::ViewController* to, unsigned options,
                                      std::function<void()> completion) override;

private:
    class Frame;

    PreferencesEnvironment env_;
    std::shared_ptr<AccountPreferencesManagement> managementItem_;
    QPointer<AccountPreferencesViewController> account_;
    QPointer<QTabBar> tabBar_;
    QPointer<Frame> frame_;
    QPointer<QVariantAnimation> resize_;
};

// The preferences window: made once and kept, so each tab keeps its state between showings.
// Escape closes it; Ctrl+Tab or Ctrl+Page Down shows the next tab, Ctrl+Shift+Tab or Ctrl+Page Up
// the previous one (round the ends). Main thread only.
class PreferencesWindowController : public ui::WindowController {
    Q_OBJECT

public:
    explicit PreferencesWindowController(PreferencesEnvironment environment, QObject* parent = nullptr);
    PreferencesTabViewController* tabViewController() const { return tabs_; }
    // The sheet attached to the window, if any, is closed.
    void endAttachedSheet();
    // Shows the window with the keyboard on the shown tab's first control (the tab bar when the
    // tab has none that takes it), drawn with its focus frame.
    void showWindow(QObject* sender = nullptr) override;

protected:
    QWidget* makeWindow() override;

private:
    // step 1: the next tab, -1: the previous one.
    void selectNeighbourTab(int step);

    QPointer<PreferencesTabViewController> tabs_;
};

}  // namespace app

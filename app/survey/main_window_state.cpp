#include <QApplication>

#include <algorithm>
#include <QPointer>
#include <QWidget>

#include "app/survey/survey_manager.h"
#include "app/ui/controls/popover.h"
#include "app/ui/controls/windows.h"
#include "app/ui/input_activity.h"

namespace app {

NPSSurveyManager::MainWindowState NPSSurveyManager::applicationMainWindowState() {
    MainWindowState state;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->objectName() != QLatin1String("MainWindow")) continue;
        state.exists = true;
        state.visible = widget->isVisible() && !widget->isMinimized();
        state.key = widget->isActiveWindow();
        break;
    }
    return state;
}

bool NPSSurveyManager::applicationUndisturbed(const ui::InputActivity& input) {
    if (!input.quietFor(kQuietBeforeOpening)) return false;
    if (QApplication::activeModalWidget() || QApplication::activePopupWidget()) return false;
    // Sheets and dialogs (child windows of ours), alerts, pop-overs and panels, and the preferences
    // window while it is open (the user is busy there, and the sheet would cover it); not a window
    // that is not ours. In any window of ours, a text field
    // with the keyboard (an open Add E-mail panel's address, say) is work the user has not
    // finished, even when no key went in for a long while.
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (!widget->isVisible() || !isOwnWindow(widget)) continue;
        if (ui::InputActivity::textFieldHasKeyboard(widget)) return false;
        if (widget->objectName() == QLatin1String("PreferencesWindow")) return false;
        // A hint shown inside the window: the user is reading it, and its keys are taken.
        const auto hints = widget->findChildren<CWPopoverView*>();
        if (std::any_of(hints.begin(), hints.end(), [](const CWPopoverView* hint) { return hint->isVisible(); })) return false;
        switch (widget->windowType()) {
            case Qt::Dialog:
            case Qt::Sheet:
            case Qt::Drawer:
            case Qt::Tool:
            case Qt::Popup: return false;
            default: break;
        }
    }
    return true;
}

std::function<bool()> NPSSurveyManager::applicationMayOpenUnasked() {
    ui::InputActivity* input = &ui::InputActivity::shared();
    return [input = QPointer<ui::InputActivity>(input)] { return !input || applicationUndisturbed(*input); };
}

}  // namespace app

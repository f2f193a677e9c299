#include <QApplication>
#include <QPointer>
#include <QWidget>

#include "app/survey/survey_manager.h"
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
    // Sheets and dialogs (child windows of ours), alerts, pop-overs and panels; not a plain window
    // such as the preferences, nor a window that is not ours.
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (!widget->isVisible() || !isOwnWindow(widget)) continue;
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

#include <QApplication>
#include <QWidget>

#include "app/survey/survey_manager.h"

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

}  // namespace app

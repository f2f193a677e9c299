/*
 * Finds the top-level widget named "MainWindow" to report its state, and builds the default check
 * for opening the survey unasked on a QuietMainScreen.
 */
#include <QApplication>
#include <QWidget>

#include <memory>

#include "app/survey/quiet_main_screen.h"
#include "app/survey/survey_manager.h"
#include "app/ui/input_activity.h"

namespace app {

NPSSurveyManager::MainWindowState NPSSurveyManager::applicationMainWindowState() {
    MainWindowState state;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->objectName() != QLatin1String("MainWindow")) continue;
        state.exists = true;
        // Qt counts a minimized window as visible, so that case is ruled out separately.
        state.visible = widget->isVisible() && !widget->isMinimized();
        state.key = widget->isActiveWindow();
        break;
    }
    return state;
}

std::function<bool()> NPSSurveyManager::applicationMayOpenUnasked(std::function<const QWidget*()> mainScreen, ui::InputActivity* input) {
    if (!mainScreen) {
        mainScreen = []() -> const QWidget* {
            for (const QWidget* widget : QApplication::topLevelWidgets()) {
                if (widget->objectName() == QLatin1String("MainWindow")) return widget;
            }
            return nullptr;
        };
    }
    if (!input) input = &ui::InputActivity::shared();
    // Copies of the returned function share one QuietMainScreen, because the moment the screen
    // settled must carry over from one call to the next.
    return [quiet = std::make_shared<QuietMainScreen>(*input, std::move(mainScreen))] { return quiet->quietFor(kQuietBeforeOpening); };
}

}  // namespace app

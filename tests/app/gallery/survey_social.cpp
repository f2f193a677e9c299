/*
 * Registers four pictures of the survey sheet over the main screen. One factory builds them all:
 * it presents the sheet, then, once the window is shown, selects a step and applies the picture's
 * own change to it.
 */
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include <functional>
#include <memory>

#include "app/shell/screen_main.h"
#include "app/survey/survey_sheet.h"
#include "app/ui/tab_view_controller.h"
#include "tests/app/gallery/gallery.h"

using namespace std::chrono_literals;
using namespace app;

namespace gallery {

namespace {

constexpr auto kSurveySettle = std::chrono::milliseconds(600);

// The survey sheet over the main screen on one of its steps, adjusted after it appeared.
WindowFactory surveySheet(int step, std::function<void(NPSSurveyViewController&)> adjust = {}) {
    // Copies step and adjust, because the factory is called after surveySheet has returned.
    return [=]() -> std::unique_ptr<ui::WindowController> {
        auto window = mainWindowWithPane(FeatureTab::darkWeb, exposedDataPane(false));
        NPSSurveyViewController::Environment env;
        env.sendEvent = [](const StatisticEvent&) {};
        env.deviceID = [] { return std::optional<QString>(); };
        auto* sheet = new NPSSurveyViewController(env);  // owned by the main screen once presented
        sheetOnceShown(*window, window->mainTabViewController()->mainViewController(), sheet);
        // The step is selected before adjust runs, since the adjustments look up their buttons in
        // currentStep().
        onceShown(*window, [sheet, step, adjust] {
            sheet->tabViewController()->setSelectedIndex(step);
            // Without an adjustment the step is drawn as it opens; calling an empty std::function
            // would throw.
            if (adjust) adjust(*sheet);
        });
        return window;
    };
}

}  // namespace

void addSurveyAndSocialScreens() {
    addWindow("survey_sheet", "rate_empty", surveySheet(0), kSurveySettle);
    addWindow("survey_sheet", "rate_chosen", surveySheet(0, [](NPSSurveyViewController& sheet) {
            // Index 7 is the eighth button in findChildren order, so the step needs at least eight
            // under rateButtons.
            sheet.currentStep()->view()->findChild<QWidget*>(QStringLiteral("rateButtons"))->findChildren<QPushButton*>()[7]->click();
        }), kSurveySettle);
    addWindow("survey_sheet", "choice", surveySheet(1, [](NPSSurveyViewController& sheet) {
            sheet.currentStep()->view()->findChild<QRadioButton*>(QStringLiteral("exposed_data_scan"))->setChecked(true);
        }), kSurveySettle);
    addWindow("survey_sheet", "final", surveySheet(2), kSurveySettle);
}

}  // namespace gallery

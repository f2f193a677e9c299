#include <QApplication>
#include <QCursor>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include <functional>
#include <memory>

#include "app/social/social_screens.h"
#include "app/shell/screen_main.h"
#include "app/survey/survey_sheet.h"
#include "app/ui/controls/hover_views.h"
#include "app/ui/tab_view_controller.h"
#include "tests/app/gallery/gallery.h"

using namespace std::chrono_literals;
using namespace app;

namespace gallery {

namespace {

constexpr auto kSurveySettle = std::chrono::milliseconds(600);

// The survey sheet over the main screen on one of its steps, adjusted after it appeared.
WindowFactory surveySheet(int step, std::function<void(NPSSurveyViewController&)> adjust = {}) {
    return [=]() -> std::unique_ptr<ui::WindowController> {
        auto window = mainWindowWithPane(FeatureTab::darkWeb, exposedDataPane(false));
        NPSSurveyViewController::Environment env;
        env.sendEvent = [](const StatisticEvent&) {};
        env.deviceID = [] { return std::optional<QString>(); };
        auto* sheet = new NPSSurveyViewController(env);  // owned by the main screen once presented
        sheetOnceShown(*window, window->mainTabViewController()->mainViewController(), sheet);
        onceShown(*window, [sheet, step, adjust] {
            sheet->tabViewController()->setSelectedIndex(step);
            if (adjust) adjust(*sheet);
        });
        return window;
    };
}

// The social-media pane in a window of the main window's pane size, adjusted once it shows. The
// sidebar lists no row for it, so it is drawn without the main screen round it.
WindowFactory socialPane(std::function<void(CWSMATabViewController&)> adjust = {}) {
    return [=]() -> std::unique_ptr<ui::WindowController> {
        auto window = std::make_unique<ui::WindowController>();
        auto* pane = new CWSMATabViewController(
            SocialSignInPolicy(QUrl(QStringLiteral("https://www.social.example")), QStringLiteral("1234567890123456")));  // owned by the window controller
        window->setContentViewController(pane);
        // The room the main window gives a pane: at its size and at its smallest (800x560 less
        // the sidebar).
        window->window()->setMinimumSize(QSize(540, 560).expandedTo(pane->view()->minimumSizeHint()));
        window->window()->resize(760, 620);
        if (adjust) onceShown(*window, [pane, adjust] { adjust(*pane); });
        return window;
    };
}

// The choice of the network, or (signIn) the sign-in page of an installation without the
// application identifier, which says why it cannot sign in.
Factory socialSelection(bool signIn) {
    return [=]() -> std::unique_ptr<QWidget> {
        auto holder = std::make_unique<QWidget>();
        auto* layout = new QVBoxLayout(holder.get());
        layout->setContentsMargins(0, 0, 0, 0);
        auto* selection =
            new CWSocialNetworkSelectionViewController(SocialSignInPolicy(QUrl(QStringLiteral("https://www.social.example")), QString()), holder.get());
        layout->addWidget(selection->view());
        selection->beginAppearance(true);
        selection->endAppearance();
        if (signIn) selection->showFacebookSignIn();
        return holder;
    };
}

}  // namespace

void addSurveyAndSocialScreens() {
    addWindow("survey_sheet", "rate_empty", surveySheet(0), kSurveySettle);
    addWindow("survey_sheet", "rate_chosen", surveySheet(0, [](NPSSurveyViewController& sheet) {
            sheet.currentStep()->view()->findChild<QWidget*>(QStringLiteral("rateButtons"))->findChildren<QPushButton*>()[7]->click();
        }), kSurveySettle);
    addWindow("survey_sheet", "choice", surveySheet(1, [](NPSSurveyViewController& sheet) {
            sheet.currentStep()->view()->findChild<QRadioButton*>(QStringLiteral("exposed_data_scan"))->setChecked(true);
        }), kSurveySettle);
    addWindow("survey_sheet", "final", surveySheet(2), kSurveySettle);

    addWindow("social_pane", "accounts", socialPane(), kSurveySettle);
    addWindow("social_pane", "issues", socialPane([](CWSMATabViewController& pane) { pane.mainScreen()->selectIssuesTab(); }), kSurveySettle);
    addWindow("social_pane", "hovered_row", socialPane([](CWSMATabViewController& pane) {
            auto* accounts = qobject_cast<CWSMAAccountsViewController*>(pane.mainScreen()->accountsTabView()->selectedChild());
            if (!accounts || !accounts->row(0)) return;
            // The pointer over the row of the window the user works in, as a hover needs.
            auto* box = qobject_cast<CWHoverBox*>(accounts->row(0)->mainBox());
            if (!box) return;
            QApplication::setActiveWindow(box->window());
            QCursor::setPos(box->mapToGlobal(box->rect().center()));
            box->setHovered(true);
        }), kSurveySettle);
    addWindow("social_pane", "details", socialPane([](CWSMATabViewController& pane) { pane.presentSMADetailsView(); }), kSurveySettle);
    add("social_connect", "choice", socialSelection(false), kSurveySettle);
    add("social_connect", "sign_in_not_set_up", socialSelection(true), kSurveySettle);
}

}  // namespace gallery

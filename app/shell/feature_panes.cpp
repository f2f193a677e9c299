#include "app/shell/feature_panes.h"

#include <QPointer>

#include <optional>
#include <utility>

#include "app/anti_tracking/anti_tracking_manager.h"
#include "app/anti_tracking/anti_tracking_view_controller.h"
#include "app/cards/card_masking_tab.h"
#include "app/dark_web/breach_details_view_controller.h"
#include "app/dark_web/dark_web_main_view_controller.h"
#include "app/dark_web/dark_web_tab_view_controller.h"
#include "app/dark_web/dark_web_view_model.h"
#include "app/passwords/saved_logins_pane.h"
#include "app/passwords/saved_logins_view_model.h"
#include "app/secure_connection/vpn_info_view_controller.h"
#include "app/shell/secure_connection_link.h"
#include "app/social/social_screens.h"

namespace app {

namespace {

std::function<void(const StatisticEvent&)> eventsWithoutPayload(EventSender events) {
    return [events = std::move(events)](const StatisticEvent& event) { events(event, {}); };
}

// The anti-tracking pane over the signed-in user's manager.
FeaturePaneMaker antiTrackingPaneMaker(EventSender events) {
    FeaturePaneMaker maker;
    maker.make = [events]() -> ui::ViewController* {
        anti_tracking::CWAntiTrackingViewController::Options options;
        options.sendEvent = eventsWithoutPayload(events);
        return new anti_tracking::CWAntiTrackingViewController(nullptr, std::move(options));
    };
    maker.setUser = [](ui::ViewController& pane, const FeaturePaneUser& user) {
        if (auto* tracking = qobject_cast<anti_tracking::CWAntiTrackingViewController*>(&pane)) {
            tracking->setAntitrackingAccessObject(user.antiTrackingManager ? user.antiTrackingManager->manager() : nullptr);
        }
    };
    return maker;
}

// Opens the breach details of the address (of every compromised address without one) in the
// dark-web pane of the main screen.
void showBreachDetails(CWMainViewController* main, const std::optional<QString>& email) {
    if (!main) return;
    main->selectExposedDataScanner([main = QPointer<CWMainViewController>(main), email](bool selected) {
        auto* tab = main && selected ? qobject_cast<dark_web::DarkWebTabViewController*>(main->featurePane(FeatureTab::darkWeb)) : nullptr;
        if (!tab) return;
        if (email) {
            tab->presentDarkWebDetailsView(*email);
        } else {
            tab->presentDarkWebCompromisedView();
        }
    });
}

// The saved-logins pane over the signed-in user's view model; its breach line opens the breach
// details of the address.
FeaturePaneMaker savedLoginsPaneMaker(EventSender events, std::function<CWMainViewController*()> mainScreen) {
    FeaturePaneMaker maker;
    maker.make = [events, mainScreen]() -> ui::ViewController* {
        SavedLoginsPane::Dependencies dependencies;
        dependencies.sendEvent = eventsWithoutPayload(events);
        auto* pane = new SavedLoginsPane(std::move(dependencies));
        QObject::connect(pane, &SavedLoginsPane::wantsShowBreachDetails, pane, [mainScreen](const std::optional<QString>& email) {
            showBreachDetails(mainScreen ? mainScreen() : nullptr, email);
        });
        return pane;
    };
    maker.setUser = [](ui::ViewController& pane, const FeaturePaneUser& user) {
        if (auto* logins = qobject_cast<SavedLoginsPane*>(&pane)) logins->setViewModel(user.accountManagerViewModel.get());
    };
    return maker;
}

// The dark-web pane: its main screen and breach details over the signed-in user's view model.
FeaturePaneMaker darkWebPaneMaker() {
    FeaturePaneMaker maker;
    maker.make = []() -> ui::ViewController* {
        return new dark_web::DarkWebTabViewController(new dark_web::DarkWebMainViewController,
                                                      new dark_web::BreachInformationDetailsViewController);
    };
    // First-use hints only while the main screen is the one presented.
    maker.setPresented = [](ui::ViewController& pane, bool presented) {
        if (auto* tab = qobject_cast<dark_web::DarkWebTabViewController*>(&pane)) tab->setAllowsHints(presented);
    };
    maker.setUser = [](ui::ViewController& pane, const FeaturePaneUser& user) {
        if (auto* tab = qobject_cast<dark_web::DarkWebTabViewController*>(&pane)) tab->setViewModel(user.darkWebViewModel);
    };
    return maker;
}

// The masked-cards pane over the signed-in user's card-masking access object.
FeaturePaneMaker cardMaskingPaneMaker() {
    FeaturePaneMaker maker;
    maker.make = []() -> ui::ViewController* { return new CWCardMaskingTabViewController(); };
    maker.setUser = [](ui::ViewController& pane, const FeaturePaneUser& user) {
        if (auto* cards = qobject_cast<CWCardMaskingTabViewController*>(&pane)) {
            cards->setCardMaskingAccessObject(user.accessObjects ? user.accessObjects->cardMaskingAccessObject() : nullptr);
        }
    };
    return maker;
}

// The Secure Connection pane over the link, starting and stopping through the signed-in user's
// VPN access object.
FeaturePaneMaker secureConnectionPaneMaker(std::shared_ptr<SecureConnectionLink> link, Settings* settings, EventSender events) {
    FeaturePaneMaker maker;
    maker.make = [link, settings, events]() -> ui::ViewController* {
        CWVPNInfoViewController::Environment environment;
        environment.settings = settings;
        environment.sendEvent = eventsWithoutPayload(events);
        auto* pane = new CWVPNInfoViewController(std::move(environment));
        pane->setRepresentedObject(new SecureConnectionPaneAccess(link.get(), pane));  // owned by the pane
        return pane;
    };
    maker.setUser = [](ui::ViewController& pane, const FeaturePaneUser& user) {
        auto* vpn = qobject_cast<CWVPNInfoViewController*>(&pane);
        auto* access = vpn ? qobject_cast<SecureConnectionPaneAccess*>(vpn->vpnAccessObject()) : nullptr;
        if (access) access->setVpnAccessObject(user.accessObjects ? user.accessObjects->vpnAccessObject() : nullptr);
    };
    return maker;
}

}  // namespace

void completeFeaturePanes(FeaturePaneFactories& panes, const FeaturePaneEnvironment& environment) {
    if (!panes.antiTracking.make) panes.antiTracking = antiTrackingPaneMaker(environment.events);
    if (!panes.darkWeb.make) panes.darkWeb = darkWebPaneMaker();
    if (!panes.creditCardMasking.make) panes.creditCardMasking = cardMaskingPaneMaker();
    if (!panes.accountManager.make) panes.accountManager = savedLoginsPaneMaker(environment.events, environment.mainScreen);
    if (!panes.vpn.make && environment.secureConnection) {
        panes.vpn = secureConnectionPaneMaker(environment.secureConnection, environment.settings, environment.events);
    }
    if (!panes.socialMediaAnalyzer.make) {
        panes.socialMediaAnalyzer.make = []() -> ui::ViewController* { return new CWSMATabViewController(); };
    }
}

}  // namespace app

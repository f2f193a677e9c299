/*
 * Fills the empty slots of a set of pane factories with default makers. A slot that already has a
 * maker is kept, so a caller replaces a single pane by setting it beforehand. All but the
 * social-media maker are adapted with forUser, whose selector picks from the signed-in user the
 * one object that the pane works with. Statistics, settings and the way to the main screen come
 * from the environment instead.
 */
#include "app/shell/feature_panes.h"

#include <optional>
#include <utility>

#include "app/anti_tracking/anti_tracking_manager.h"
#include "app/anti_tracking/anti_tracking_pane_maker.h"
#include "app/cards/card_masking_manager.h"
#include "app/cards/card_masking_pane_maker.h"
#include "app/dark_web/dark_web_pane_maker.h"
#include "app/passwords/saved_logins_pane_maker.h"
#include "app/secure_connection/secure_connection_pane_maker.h"
#include "app/shell/secure_connection_link.h"
#include "app/shell/user_session_collaborators.h"
#include "app/social/social_pane_maker.h"

namespace app {

namespace {

// Adapts the two-argument sender to panes that report an event alone; the second argument is
// passed empty.
std::function<void(const StatisticEvent&)> eventsWithoutPayload(EventSender events) {
    return [events = std::move(events)](const StatisticEvent& event) { events(event, {}); };
}

// Opens the breach details of the address (of every compromised address without one) in the
// dark-web pane of the main screen.
void showBreachDetails(CWMainViewController* main, const std::optional<QString>& email) {
    // There may be no main screen yet, in which case the request is ignored.
    if (!main) return;
    if (email) {
        main->selectDarkWebDetailsViewForAccountEmail(*email);
    } else {
        main->selectDarkWebCompromisedAccounts();
    }
}

}  // namespace

void completeFeaturePanes(FeaturePaneFactories& panes, const FeaturePaneEnvironment& environment) {
    if (!panes.antiTracking) {
        panes.antiTracking = anti_tracking::makeAntiTrackingPaneMaker(eventsWithoutPayload(environment.events))
                                 .forUser<FeaturePaneUser>([](const FeaturePaneUser& user) -> std::shared_ptr<anti_tracking::CWAntiTrackingAccess> {
                                     // The declared return type lets both branches yield the
                                     // access interface; a user without a manager gives null.
                                     return user.antiTrackingManager ? user.antiTrackingManager->manager() : nullptr;
                                 });
    }
    if (!panes.darkWeb) {
        panes.darkWeb = dark_web::makeDarkWebPaneMaker().forUser<FeaturePaneUser>([](const FeaturePaneUser& user) { return user.darkWebViewModel; });
    }
    if (!panes.creditCardMasking) {
        panes.creditCardMasking = makeCardMaskingPaneMaker().forUser<FeaturePaneUser>(
            [](const FeaturePaneUser& user) { return user.accessObjects ? user.accessObjects->cardMaskingAccessObject() : nullptr; });
    }
    if (!panes.accountManager) {
        // Captures the getter, not the screen: the panes can be completed before the main screen
        // exists, so it is looked up when the details are asked for. An empty getter counts as no
        // screen.
        auto showDetails = [mainScreen = environment.mainScreen](const std::optional<QString>& email) {
            showBreachDetails(mainScreen ? mainScreen() : nullptr, email);
        };
        panes.accountManager = makeSavedLoginsPaneMaker(eventsWithoutPayload(environment.events), std::move(showDetails))
                                   .forUser<FeaturePaneUser>([](const FeaturePaneUser& user) { return user.accountManagerViewModel; });
    }
    // Without a link the slot stays empty, and a later call with a link can still fill it.
    if (!panes.vpn && environment.secureConnection) {
        // Each pane works through an access object of its own over the link.
        CWVPNInfoViewController::Environment vpn;
        vpn.settings = environment.settings;
        vpn.sendEvent = eventsWithoutPayload(environment.events);
        // The capture keeps the link alive for as long as the maker exists; the access object
        // itself receives just a bare pointer to it.
        auto access = [link = environment.secureConnection](QObject* pane) { return new SecureConnectionPaneAccess(link.get(), pane); };
        panes.vpn = makeSecureConnectionPaneMaker<SecureConnectionPaneAccess>(std::move(vpn), std::move(access))
                        .forUser<FeaturePaneUser>([](const FeaturePaneUser& user) -> std::shared_ptr<CWVPNAccess> {
                            return user.accessObjects ? user.accessObjects->vpnAccessObject() : nullptr;
                        });
    }
    if (!panes.socialMediaAnalyzer) panes.socialMediaAnalyzer = makeSocialMediaAnalyzerPaneMaker();
}

}  // namespace app

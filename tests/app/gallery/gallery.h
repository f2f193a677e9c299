#pragma once

#include <QString>
#include <QWidget>

#include <chrono>
#include <functional>
#include <memory>

#include "app/services/service_access_objects.h"
#include "app/shell/privacy_state_provider.h"
#include "app/shell/screen_main.h"
#include "app/shell/screen_main_window.h"
#include "tests/app/shell/support/main_state_fakes.h"
#include "app/ui/alert.h"
#include "engine/auth/authentication_manager.h"
#include "platform/http/http_transport.h"
#include "platform/keychain/keychain.h"

// The controls gallery: every registered state of every control or screen is made, shown under
// the offscreen platform in the light and the dark appearance, and grabbed to
//   <out>/<control>/<state>-light.png and <out>/<control>/<state>-dark.png,
// with one overview per control, <out>/sheets/<control>.png, holding all its states in both
// appearances side by side.
namespace gallery {

// Makes the widget of one state. It runs with the application palette of the appearance being
// drawn already set, and may leave work queued (animations, posted calls): the gallery lets the
// event loop run for the state's settle time before it grabs.
using Factory = std::function<std::unique_ptr<QWidget>()>;

// Registers one state; adding a screen to the gallery is one call of this.
void add(const QString& control, const QString& state, Factory factory,
         std::chrono::milliseconds settle = std::chrono::milliseconds(0));

// Makes the window of one state, not shown yet. The gallery shows it at the size the program opens
// it with and grabs it as <state>, then makes it as small as it goes and grabs it as
// <state>_minimum_window; each time with the sheets, alerts and pop-overs over it drawn where
// they stand, placed again for the smaller window as they would be had they opened on it.
using WindowFactory = std::function<std::unique_ptr<app::ui::WindowController>()>;
void addWindow(const QString& control, const QString& state, WindowFactory factory,
               std::chrono::milliseconds settle = std::chrono::milliseconds(0));

// The program's main window (its own window controller and screen switcher) presenting the
// whole-window screen identifier (app::MainWindowStoryboard); make, when given, makes that screen
// in place of the one the program registers.
std::unique_ptr<app::CWMainWindowController> mainWindow(const char* identifier,
                                                        std::function<std::unique_ptr<QObject>()> make = {});
// The privacy state the main screen's status header and sidebar show: a pane is drawn beside the
// state its own content implies (a disconnected Secure Connection pane beside a sidebar that
// warns about the connection).
struct Sidebar {
    int vpn = app::CWVPNStatusConnected;
    bool antiTracking = true;
    unsigned breaches = 0;  // addresses with breaches not yet handled
};

// The main window on the real main screen (sidebar and all) with pane as the pane of the feature
// featureTab (app::FeatureTab), selected as a click on its row selects it, beside sidebar. The
// main screen owns the pane from then on.
std::unique_ptr<app::CWMainWindowController> mainWindowWithPane(const char* featureTab, app::ui::ViewController* pane,
                                                                Sidebar sidebar = {});
// The inputs of the privacy state a main screen shows, kept alive with the screen.
struct PrivacyInputs : QObject {
    explicit PrivacyInputs(QObject* parent = nullptr);
    void apply(const Sidebar& sidebar);
    std::shared_ptr<app::CWPrivacyStateProvider> provider = std::make_shared<app::CWPrivacyStateProvider>(app::EventSender{});
    std::shared_ptr<main_testing::Container> container = std::make_shared<main_testing::Container>();
    std::shared_ptr<main_testing::FakeDarkWeb> darkWeb = std::make_shared<main_testing::FakeDarkWeb>();
};
// Shows sidebar's state on the main screen: its status header, its sidebar and its banners.
PrivacyInputs* showPrivacyState(app::CWMainViewController& main, const Sidebar& sidebar);

// The Exposed Data Scan pane as the main screen shows it first (dark_web.cpp): over the gallery's
// made-up monitored addresses, or (withBreaches false) over an account whose one address is in
// no breach.
// Owned by whoever takes it.
app::ui::ViewController* exposedDataPane(bool withBreaches);
// Makes featureTab's pane (app::FeatureTab) of a main screen made with environment with make.
void givePane(app::CWMainViewController::Environment& environment, const char* featureTab,
              std::function<app::ui::ViewController*()> make);
// A main screen's inputs with the Exposed Data Scan pane it opens on (exposedDataPane).
app::CWMainViewController::Environment mainEnvironment(bool withBreaches = false);
// The Sidebar that the gallery's made-up monitored addresses imply.
Sidebar exposedDataSidebar();
// Holds the picture of the state being made until shown() is true (what the state is there to
// show, such as where the keyboard is, has come about), however long the machine takes; called
// by a factory. A state that never gets there fails the run.
void drawOnceTrue(std::function<bool()> shown);
// Opens what the state shows over its window (a menu opened from a button or a row, a pop-over)
// once the window is shown, as the user opens it, and holds the picture until shown() is true.
// Once the window is made as small as it goes, the menus open over it are closed and open() runs
// again (shown() awaited again), so that what it opens stands where it opens on the smaller window.
void openOnceShown(app::ui::WindowController& window, std::function<void()> open, std::function<bool()> shown);
// Opens the sorting menu of the window's pane from its Sort By button, as a click on it opens it.
void openSortMenuOnceShown(app::ui::WindowController& window);
// Runs then once the window is shown and its screen has appeared.
void onceShown(app::ui::WindowController& window, std::function<void()> then);
// Presents sheet over the screen presenter once the window is shown, as the program presents it.
void sheetOnceShown(app::ui::WindowController& window, app::ui::ViewController* presenter, app::ui::ViewController* sheet);
// Opens the alert over the window once it is shown, as Alert::runModal() does.
void alertOnceShown(app::ui::WindowController& window, const app::ui::Alert& alert);

// Whether a label the user sees in root, or in a window over it, says text.
bool showsText(QWidget* root, const QString& text);
// Keeps what object holds (a service, a user) alive as long as owner.
void keepWith(QObject* owner, std::shared_ptr<void> object);
// The Engine's authentication manager over transport for its user pool and account API, keeping
// its items in keychain (one in memory when none is given); nothing talks to a network.
std::shared_ptr<engine::AuthenticationManager> authenticationOver(std::shared_ptr<platform::HttpTransport> transport,
                                                                  std::shared_ptr<platform::Keychain> keychain = nullptr);

// Makes every registered PNG in outputFolder; returns the process's exit code. The controls are
// shared among a few processes of this program that draw side by side (a control's states all in
// one); the checks over the whole gallery (no two pictures alike, every role measured) are made
// on what all of them drew.
int run(const QString& outputFolder);

// Registers the controls of the shared interface layer (controls.cpp).
void addControls();
// Registers the authorization screens (authorization.cpp).
void addAuthorizationScreens();
// Registers the whole-window screens of the application core (screens.cpp).
void addScreens();
// Registers the browser-extension link's windows (extension.cpp).
void addExtensionScreens();
void addSoftwareUpdateAlerts();
// Registers the saved-logins pane, written on the list-screen template (lists.cpp).
void addLists();
// Registers the preferences window's tabs and sheets (preferences.cpp).
void addPreferencesScreens();
// Registers the anti-tracking pane and the extension pop-over (anti_tracking.cpp).
void addAntiTrackingScreens();
// Registers the Secure Connection pane, its error view and consent sheet (secure_connection.cpp).
void addSecureConnectionScreens();
// Registers the main screen in each privacy state and the status item's menus (main_screen.cpp).
void addMainScreens();
// Registers the onboarding's steps (onboarding.cpp).
void addOnboardingScreens();
// Registers the dark-web list and its rows (dark_web.cpp).
void addDarkWebScreens();
// Registers the feedback-survey sheet (survey_social.cpp).
void addSurveyAndSocialScreens();
// Registers the funding-card flow and the add-funding-card window (cards_funding.cpp).
void addFundingCardScreens();
// Registers the masked-cards pane and its sheets (cards.cpp).
void addCardScreens();

}  // namespace gallery

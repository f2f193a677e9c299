// The application delegate with its real parts, signed in and out five times against the stand-in:
// a sign-out releases every object of the user who left (the Engine, the view models, the access
// objects, the extension server), and the process's resident memory after the fifth sign-in stays
// within a few megabytes of the first.
#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QFile>

#include <malloc.h>

#include <algorithm>
#include <memory>

#include "app/dark_web/dark_web_view_model.h"
#include "app/passwords/saved_logins_pane.h"
#include "app/passwords/saved_logins_view_model.h"
#include "app/secure_connection/secure_connection_service.h"
#include "app/services/settings.h"
#include "app/services/statistics/ovrel_support.h"
#include "app/services/user_wrapper.h"
#include "app/shell/cw_app_delegate.h"
#include "app/shell/entities_coordinator.h"
#include "app/shell/screen_main.h"
#include "app/shell/screen_switching.h"
#include "app/shell/secure_connection_link.h"
#include "app/shell/user_session_controller.h"
#include "app/ui/application.h"
#include "platform/defaults/user_defaults.h"
#include "platform/vpn/vpn_manager.h"
#include "tests/app/shell/support/standin_delegate.h"
#include "tests/app/support/scoped_settings.h"
#include "tests/support/qt_wait.h"
#include "tests/support/standin_user.h"

using namespace app;
using testing_support::waitFor;

namespace {

constexpr auto kNetworkWait = std::chrono::seconds(90);
constexpr char kCyclingEmail[] = "cycling.user@example.com";
constexpr int kCycles = 5;
// What five sign-outs and sign-ins may add to the resident set: allocator slack and caches that
// grow once, far below one user's Engine, databases and screens.
constexpr long kAllowedGrowthKiB = 5 * 1024;

// VmRSS of this process, in KiB (0 when unreadable), once freed heap went back to the system.
long residentKiB() {
    malloc_trim(0);
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').value(0).toLong();
    }
    return 0;
}

// The least of several readings with the event loop turning between them: queued deletions and
// releases on other threads land, and one reading taken during a burst of work does not count.
long settledResidentKiB() {
    long least = 0;
    for (int i = 0; i < 8; ++i) {
        testing_support::spinFor(std::chrono::milliseconds(250));
        const long now = residentKiB();
        least = least == 0 ? now : std::min(least, now);
    }
    return least;
}

class SessionMemoryTest : public ::testing::Test {
protected:
    SessionMemoryTest()
        : group_(app_testing::testSuiteName() + QStringLiteral(".group")),
          statistic_(QUrl(), scoped_.home() + QStringLiteral("/store"),
                     StatisticEnvironment{&scoped_.settings(), nullptr, nullptr, nullptr}),
          user_("SessionMemory.") {}

    void SetUp() override { ASSERT_TRUE(user_.standin.isRunning()) << user_.standin.errorString().toStdString(); }

    std::unique_ptr<CWAppDelegate> makeDelegate() {
        CWAppDelegate::Environment environment =
            app_testing::standinDelegateEnvironment(application_, scoped_, group_, statistic_, user_);
        environment.secureConnectionService = app_testing::standinSecureConnection(user_, scoped_.store());
        environment.agentProgram = QStringLiteral("/opt/quillon/corvane-agent");
        return std::make_unique<CWAppDelegate>(std::move(environment));
    }

    // Signs the account in through the bridge's manager and hands the account to the bridge, as
    // the log-in screens do, typing the security key that the sign-out took off the computer.
    bool signInAgain(UserWrapper& bridge, const shared::Bytes& masterSecret) {
        const auto& auth = bridge.authenticationManager();
        auto recorder = std::make_shared<auth_test::RecordingDelegate>(user_.keychain);
        recorder->onRequired = [masterSecret](std::function<void(shared::Bytes)> provide) { provide(masterSecret); };
        auth->setDelegate(recorder);
        auth->signIn(kCyclingEmail, core_testing::kPassword);
        if (!recorder->waitForEvents(2)) return false;
        const auto events = recorder->events();
        if (events.back().callback != auth_test::Callback::signedIn || !events.back().account) return false;
        bridge.notifyUserDidFinishAuthorization(*events.back().account);
        return true;
    }

    // The main screen with the user's saved logins read and the extension server listening.
    bool signedInAndSettled(CWAppDelegate& delegate) {
        CWMainTabViewController* tabs = delegate.mainWindowController().mainTabViewController();
        if (!waitFor([&] { return tabs->currentTab() == CWMainTabMain && delegate.session()->browserExtensionController(); },
                     kNetworkWait)) {
            ADD_FAILURE() << "on screen " << tabs->currentTab() << ", signed in " << delegate.user()->isSignedIn();
            return false;
        }
        CWMainViewController* main = delegate.mainViewController();
        if (!main) return false;
        auto* logins = qobject_cast<SavedLoginsPane*>(main->featurePane(FeatureTab::accountManager));
        if (logins && waitFor([&] { return logins->viewModel() && logins->viewModel()->isLoaded(); }, kNetworkWait)) return true;
        ADD_FAILURE() << "the saved logins were not read";
        return false;
    }

    // The signed-in user's objects, held weakly: each must be gone once its user signed out.
    struct UserObjects {
        std::weak_ptr<engine::Engine> engine;
        std::weak_ptr<session::AccessObjectsContainer> accessObjects;
        std::weak_ptr<session::AntiTrackingManager> antiTrackingManager;
        std::weak_ptr<DarkWebViewModel> darkWebViewModel;
        std::weak_ptr<AccountManagerViewModel> accountManagerViewModel;
        std::weak_ptr<session::BrowserExtensionController> extensionServer;

        explicit UserObjects(CWAppDelegate& delegate) {
            const FeaturePaneUser& user = delegate.featurePaneUser();
            if (user.coordinator) engine = user.coordinator->engine();
            accessObjects = user.accessObjects;
            antiTrackingManager = user.antiTrackingManager;
            darkWebViewModel = user.darkWebViewModel;
            accountManagerViewModel = user.accountManagerViewModel;
            extensionServer = delegate.session()->browserExtensionController();
        }
        // The names of those still alive.
        std::vector<std::string> alive() const {
            std::vector<std::string> names;
            if (!engine.expired()) names.push_back("Engine");
            if (!accessObjects.expired()) names.push_back("access objects");
            if (!antiTrackingManager.expired()) names.push_back("anti-tracking manager");
            if (!darkWebViewModel.expired()) names.push_back("dark-web view model");
            if (!accountManagerViewModel.expired()) names.push_back("saved-logins view model");
            if (!extensionServer.expired()) names.push_back("extension server");
            return names;
        }
    };

    app_testing::ScopedSettings scoped_;
    platform::UserDefaults group_;
    OvrelSupport statistic_;
    core_testing::StandinUser user_;
    ui::Application application_{QStringLiteral("quillon-memory-%1").arg(QCoreApplication::applicationPid())};
};

}  // namespace

TEST_F(SessionMemoryTest, FiveSignOutsAndSignInsKeepTheResidentMemoryOfTheFirstSignIn) {
    scoped_.settings().setAutoLaunchConsentGranted(true);
    scoped_.settings().setOnboardingFinishDate(QDateTime::currentDateTimeUtc());
    ASSERT_TRUE(user_.signUpAndSignIn(kCyclingEmail));
    const std::optional<shared::Bytes> masterSecret = user_.signInManager->masterSecret();
    ASSERT_TRUE(masterSecret);
    user_.signInManager.reset();

    // A start with the sign-in stored: restored, set up, the main screen shown.
    auto delegate = makeDelegate();
    ASSERT_TRUE(delegate->applicationWillFinishLaunching());
    delegate->applicationDidFinishLaunching();
    CWMainTabViewController* tabs = delegate->mainWindowController().mainTabViewController();
    ASSERT_TRUE(signedInAndSettled(*delegate));
    // The authorization flow, which the first sign-out makes and every later one shows again, is
    // part of the baseline.
    ASSERT_NE(tabs->loadScreen(QString::fromLatin1(MainWindowStoryboard::userAuthorization)), nullptr);
    const long first = settledResidentKiB();
    ASSERT_GT(first, 0);

    std::vector<long> after;
    for (int cycle = 1; cycle <= kCycles; ++cycle) {
        const UserObjects objects(*delegate);
        ASSERT_EQ(objects.alive().size(), 6u) << testing::PrintToString(objects.alive());
        bool signedOut = false;
        delegate->user()->signOut([&](const auto& error) { signedOut = !error; });
        ASSERT_TRUE(waitFor([&] { return signedOut && tabs->currentTab() == CWMainTabUserAuthorization; }, kNetworkWait))
            << "cycle " << cycle;
        // The sign-out's Engine invalidation removes the client key on a worker: a sign-in stores
        // a new one after that.
        ASSERT_TRUE(waitFor(
            [&] {
                auto read = user_.keychain->read(shared::kCorvaneBaseBundleID, shared::kCorvaneKeychainGroupID,
                                                 engine::KeychainEncryptionClientKeyStorage::encryptionClientKey);
                return read && !*read;
            },
            kNetworkWait));
        // Nothing of the user who left stays alive.
        EXPECT_TRUE(waitFor([&] { return objects.alive().empty(); })) << "cycle " << cycle << ": still alive "
                                                                       << testing::PrintToString(objects.alive());
        ASSERT_TRUE(signInAgain(*delegate->user(), *masterSecret)) << "cycle " << cycle;
        ASSERT_TRUE(signedInAndSettled(*delegate)) << "cycle " << cycle;
        after.push_back(settledResidentKiB());
    }
    std::printf("session RSS: first %ld KiB, after each cycle %s\n", first, testing::PrintToString(after).c_str());
#ifndef __SANITIZE_ADDRESS__
    // The last sign-ins, not the least of them: memory kept by every cycle shows in each of them.
    // (The address sanitizer holds freed memory back in its quarantine; its leak check stands in.)
    const long last = *std::min_element(after.end() - 2, after.end());
    EXPECT_LE(last - first, kAllowedGrowthKiB) << "first signed-in RSS " << first << " KiB, after each cycle "
                                               << testing::PrintToString(after);
#endif
}

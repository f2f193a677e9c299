/*
 * Checks the privacy status worked out from the VPN state, the anti-tracking switch and the number
 * of open breaches, then the objects that feed it and the choice of in-app banner. The fakes hold
 * observables that a test sets directly; the code under test reads or watches them, and the
 * outcome shows as a returned value, a recorded event or a stored word. Results that may arrive
 * after the setter has returned are awaited with waitFor; the others are read at once.
 */
#include <QCoreApplication>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "app/extension/browser_extension_collaborators.h"
#include "app/shell/shell_access_objects.h"
#include "app/shell/in_app_banner_manager.h"
#include "app/shell/privacy_state_provider.h"
#include "tests/app/shell/support/main_state_fakes.h"
#include "tests/support/qt_wait.h"

using namespace app;
using namespace main_testing;
using testing_support::waitFor;

namespace {

struct PrivacyStatusTest : ::testing::Test {
    // Declared before the provider, whose initializer calls events.sender(): members are built in
    // declaration order.
    EventLog events;
    CWPrivacyStateProvider provider{events.sender()};
    std::shared_ptr<Container> container = std::make_shared<Container>();
    std::shared_ptr<FakeDarkWeb> darkWeb = std::make_shared<FakeDarkWeb>();

    // Kept out of the fixture's construction so that a test can first read the status with no
    // container and no breach source attached.
    void signIn() {
        provider.setContainer(container);
        provider.setDarkWebViewModel(darkWeb);
    }
};

// One provider goes through all the rows, so each row starts from the state the previous one left.
// An open breach decides first: connected, switch off and 2 breaches is Unprotected, not
// Vulnerable. With 0 breaches both the VPN and the switch must be on for Protected.
TEST_F(PrivacyStatusTest, EveryRowOfTheStatusTable) {
    struct Row {
        int vpnStatus;
        bool antiTracking;
        unsigned breaches;
        unsigned status;
    };
    const Row rows[] = {
        {CWVPNStatusConnected, true, 0, CWPrivacyStatusProtected},
        {CWVPNStatusConnected, true, 1, CWPrivacyStatusUnprotected},
        {CWVPNStatusConnected, false, 0, CWPrivacyStatusVulnerable},
        {CWVPNStatusDisconnected, true, 0, CWPrivacyStatusVulnerable},
        {CWVPNStatusDisconnected, false, 0, CWPrivacyStatusVulnerable},
        {CWVPNStatusConnected, false, 2, CWPrivacyStatusUnprotected},
        {CWVPNStatusDisconnected, true, 1, CWPrivacyStatusUnprotected},
        {CWVPNStatusDisconnected, false, 3, CWPrivacyStatusUnprotected},
        // Connecting is not connected.
        {CWVPNStatusConnecting, true, 0, CWPrivacyStatusVulnerable},
    };
    signIn();
    for (const Row& row : rows) {
        container->vpn->status.set(row.vpnStatus);
        container->antiTracking->enabled.set(row.antiTracking);
        darkWeb->uncompletedAccountsCount().set(row.breaches);
        EXPECT_EQ(provider.status(), row.status) << "vpn " << row.vpnStatus << " anti-tracking " << row.antiTracking << " breaches "
                                                 << row.breaches;
        // Open breaches count as one issue however many there are: the row with 3 breaches still
        // expects 1.
        EXPECT_EQ(provider.issuesNumber(), row.breaches > 0 ? 1u : 0u);
        EXPECT_EQ(provider.issuesPresent(), row.breaches > 0);
    }
}

TEST_F(PrivacyStatusTest, EachChangeIsRecordedOnceAndRereadingSendsNothing) {
    // With nobody signed in the first read finds 1 where 0 was stored.
    EXPECT_EQ(provider.status(), unsigned(CWPrivacyStatusVulnerable));
    EXPECT_EQ(events.sent, QStringList{"app_status_change {status: Vulnerable}"});
    int changes = 0;
    auto token = provider.observeChanges([&] { ++changes; });

    signIn();
    // Connecting, and then connected with the switch still off, both leave the status Vulnerable,
    // which is already recorded. The next event comes when the switch goes on and the status
    // becomes Protected.
    container->vpn->status.set(CWVPNStatusConnecting);
    container->vpn->status.set(CWVPNStatusConnected);
    container->antiTracking->enabled.set(true);
    EXPECT_EQ(events.sent.last(), "app_status_change {status: Protected}");
    container->antiTracking->enabled.set(false);
    // Two reads with nothing changed in between; a repeated event would show up in the exact list
    // compared below.
    provider.status();
    provider.status();
    darkWeb->uncompletedAccountsCount().set(2);
    // Switches do not move the status away from 0 while a breach is open.
    container->vpn->status.set(CWVPNStatusDisconnected);
    container->antiTracking->enabled.set(true);
    // The whole list is compared, so an extra, missing or misplaced event fails. The last entry
    // comes from the 2 breaches; the two switch changes after it add nothing.
    EXPECT_EQ(events.sent, (QStringList{"app_status_change {status: Vulnerable}", "app_status_change {status: Protected}",
                                        "app_status_change {status: Vulnerable}", "app_status_change {status: Unprotected}"}));
    // How often observers are called is left open; it is enough that they were called.
    EXPECT_GT(changes, 0);

    // Signing out: nothing is on and there are no issues.
    provider.setContainer(nullptr);
    provider.setDarkWebViewModel(nullptr);
    EXPECT_EQ(provider.status(), unsigned(CWPrivacyStatusVulnerable));
    EXPECT_EQ(events.sent.last(), "app_status_change {status: Vulnerable}");
    // The four events from before plus one for signing out: clearing the two sources one after the
    // other records a single change.
    EXPECT_EQ(events.sent.size(), 5);
}

// A secure connection service that reports what it was asked.
class FakeService final : public CWSecureConnectionServiceAccess {
public:
    void startConnection() override { ++starts; }
    void stopConnection() override { ++stops; }
    void setDelegate(std::weak_ptr<CWSecureConnectionServiceDelegate> d) override { delegate = std::move(d); }
    platform::Observable<int>& status() override { return state; }
    // Weak, so the fake does not keep the access object alive; lock() gives null once the delegate
    // is reset or destroyed.
    std::weak_ptr<CWSecureConnectionServiceDelegate> delegate;
    platform::Observable<int> state{CWVPNStatusDisconnected};
    int starts = 0;
    int stops = 0;
};

struct FailureLog final : CWVPNAccessDelegate {
    // A failure without a text is logged as "none", so it still leaves an entry to compare.
    void vpnAccessDidFailConnecting(const std::optional<QString>& error) override { errors << error.value_or(QStringLiteral("none")); }
    QStringList errors;
};

TEST(AccessObjects, VpnSessionFollowsTheServiceAndKeepsTheLastFailure) {
    EXPECT_EQ(CWVPNAccessObject::create(nullptr), nullptr);
    auto service = std::make_shared<FakeService>();
    auto vpn = CWVPNAccessObject::create(service);
    auto failures = std::make_shared<FailureLog>();
    vpn->setDelegate(failures);

    // Of these states only Connected counts as connected; Reconnecting, which follows it here,
    // turns isConnected() back to false.
    for (const auto& [status, connected] : {std::pair{CWVPNStatusConnecting, false}, std::pair{CWVPNStatusConnected, true},
                                            std::pair{CWVPNStatusReconnecting, false}}) {
        service->state.set(status);
        EXPECT_EQ(vpn->connectionStatus().get(), status);
        EXPECT_EQ(vpn->isConnected(), connected);
    }

    vpn->startUserSession();
    EXPECT_EQ(service->starts, 1);
    // Must hold before going on, because the next line calls through the locked pointer. The test
    // plays the service's part there and reports the failure itself.
    ASSERT_EQ(service->delegate.lock(), vpn);
    service->delegate.lock()->secureConnectionServiceDidFailConnect(QStringLiteral("no route"));
    EXPECT_EQ(vpn->error(), QStringLiteral("no route"));
    EXPECT_EQ(failures->errors, QStringList{"no route"});
    // A later connection does not clear the failure.
    service->state.set(CWVPNStatusConnected);
    EXPECT_EQ(vpn->error(), QStringLiteral("no route"));

    vpn->stopUserSession();
    EXPECT_EQ(service->stops, 1);
    // The test still holds vpn, so a null here means the delegate was taken away, not that the
    // object had expired.
    EXPECT_EQ(service->delegate.lock(), nullptr) << "after a stop, failures reach nobody";
}

TEST(AccessObjects, PasswordChangeIsRefusedOnceAndAMissingUserMakesNoObject) {
    EXPECT_EQ(CWUserAccessObject::create(nullptr), nullptr);
    // Built directly because create() returns null for a missing user, which would leave nothing
    // to call.
    CWUserAccessObject access(nullptr);
    int calls = 0;
    access.changePassword(QStringLiteral("old"), QStringLiteral("new"), [&](bool success, const std::optional<QString>& error) {
        ++calls;
        EXPECT_FALSE(success);
        EXPECT_TRUE(error.has_value());
    });
    // Checked with no wait, so the callback has to run before changePassword returns, and exactly
    // once.
    EXPECT_EQ(calls, 1);
}

// The switch as the extension link holds it: changed from any thread, watched by key path.
class ExtensionSwitch final : public CWAntiTrackingAccess {
public:
    bool antiTrackingEnabled() const override { return enabled; }
    QVariant valueForKeyPath(const QString&) const override { return enabled.load(); }
    platform::ObservationToken observeKeyPath(const QString& keyPath, ChangeHandler handler) override {
        // Another key path gets an empty token and its handler is dropped.
        if (keyPath != QLatin1String(kAntiTrackingEnabledKeyPath)) return {};
        return observers.add(std::move(handler));
    }
    // The value is stored before observers are told, so one that reads the switch again sees the
    // new state. The old value is taken to be the opposite: set(true) reports false to true even
    // if it was already on.
    void set(bool value) {
        enabled = value;
        observers.notify(QVariant(!value), QVariant(value));
    }
    // Atomic because a test sets it on a second thread while its own thread may read it.
    std::atomic<bool> enabled{false};
    platform::ObserverList<const QVariant&, const QVariant&> observers;
};

TEST(AccessObjects, TheStatusFollowsTheExtensionLinksAntiTrackingSwitch) {
    auto source = std::make_shared<ExtensionSwitch>();
    auto adapter = std::make_shared<AntiTrackingStateAdapter>(source);
    EventLog events;
    CWPrivacyStateProvider provider(events.sender());
    CWAccessObjectsContainer::Objects objects;
    objects.antiTracking = adapter;
    provider.setContainer(std::make_shared<CWAccessObjectsContainer>(std::move(objects)));
    EXPECT_FALSE(provider.isAntiTrackingTurnedOn());

    // The join ends the change on the other thread, but the provider may learn of it later, hence
    // the wait. The change back is made from the test's own thread.
    std::thread([&] { source->set(true); }).join();
    ASSERT_TRUE(waitFor([&] { return provider.isAntiTrackingTurnedOn(); }));
    source->set(false);
    ASSERT_TRUE(waitFor([&] { return !provider.isAntiTrackingTurnedOn(); }));
}

// Records what the banner box was told last.
struct Presenter final : QObject, CWBannerPresenter {
    void showInstallBrowserExtensionBanner() override { shown = "install"; }
    void showNPSBanner() override { shown = "survey"; }
    void hideBanner() override { shown = "none"; }
    // Differs from the three words the methods store, so no call at all can be told from a call to
    // hideBanner().
    QString shown = "untouched";
};

struct Survey final : NPSSurveyAdvertising {
    platform::Observable<bool>& surveyAdvertisingActive() override { return advertised; }
    platform::Observable<bool> advertised{false};
};

struct Extension final : session::BrowserExtensionController {
    // The server calls do nothing: the banner test works through the connection state alone.
    void startServer() override {}
    void stopServer() override {}
    platform::Observable<bool>* connectionEstablished() override { return &connected; }
    platform::Observable<bool> connected{false};
};

TEST(BannerManager, TheRuleTableAndItsChanges) {
    Presenter presenter;
    CWInAppBannerManager manager(&presenter, &presenter);
    QCoreApplication::processEvents();
    EXPECT_EQ(presenter.shown, "untouched") << "no change, no decision";

    // No extension server yet: nothing, though nothing is connected.
    auto survey = std::make_shared<Survey>();
    manager.setNpsManager(survey);
    // The word moves from "untouched" to "none", so a decision was made and it was to hide.
    ASSERT_TRUE(waitFor([&] { return presenter.shown == "none"; }));

    auto extension = std::make_shared<Extension>();
    manager.setBrowserExtensionCommunication(extension);
    ASSERT_TRUE(waitFor([&] { return presenter.shown == "install"; }));
    survey->advertised.set(true);
    ASSERT_TRUE(waitFor([&] { return presenter.shown == "survey"; }));
    extension->connected.set(true);
    // The expected word is already there, so waiting for it would prove nothing. Running the
    // pending events gives a wrong change the chance to appear.
    QCoreApplication::processEvents();
    EXPECT_EQ(presenter.shown, "survey") << "the survey wins whatever the extension";
    survey->advertised.set(false);
    // With the survey over and the extension connected, neither banner has a reason to show.
    ASSERT_TRUE(waitFor([&] { return presenter.shown == "none"; }));
    extension->connected.set(false);
    ASSERT_TRUE(waitFor([&] { return presenter.shown == "install"; }));
    // Taking the extension controller away hides the install banner, although the last connection
    // state was false.
    manager.setBrowserExtensionCommunication(nullptr);
    ASSERT_TRUE(waitFor([&] { return presenter.shown == "none"; }));
}

}  // namespace

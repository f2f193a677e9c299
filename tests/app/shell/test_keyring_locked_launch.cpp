// The user bridge and the per-user set-up with a locked keyring: the Secret Service is the tests'
// fake (tests/support/fake_secret_service.py), whose unlock prompt the test dismisses or
// completes, and the user pool and the API are the stand-in. At launch the loading screen stays
// while the prompt is open; a dismissed prompt shows the keyring-locked screen, not the sign-in
// screens, and its Retry restores the sign-in once the keyring opens. A sign-out whose prompt is
// dismissed keeps the user signed in with every item, and says so. The password check before the
// security key shows says while it waits for a hung keyring, and then that it does not answer.
#include <gtest/gtest.h>

#include <QTest>

#include "app/preferences/account_preferences_management.h"
#include "app/preferences/account_preferences_sheets.h"
#include "app/preferences/account_preferences_view_controller.h"

#include "app/services/privacy_user_defaults.h"
#include "app/services/settings.h"
#include "app/services/user_wrapper.h"
#include "app/shell/screen_keyring_locked.h"
#include "app/services/user_wrapper_delegate.h"
#include "app/shell/user_session_controller.h"
#include "platform/defaults/user_defaults.h"
#include "tests/app/shell/support/session_fakes.h"
#include "tests/support/fake_secret_service.h"
#include "tests/support/qt_wait.h"
#include "tests/support/standin_user.h"
#include "tests/support/temp_dir.h"

using app::UserSessionController;
using app::UserWrapper;
using testing_support::FakeSecretService;
using testing_support::waitFor;

namespace {

constexpr std::chrono::seconds kWait{60};

// Hands the screen decisions to the set-up controller and records every notice; a finished
// restore is only recorded (the test has no per-user services to build).
class LaunchDelegate final : public app::UserWrapperDelegate {
public:
    explicit LaunchDelegate(std::shared_ptr<UserSessionController> controller) : controller_(std::move(controller)) {}
    void userDidSignOut(UserWrapper&) override { names.push_back("signedOut"); }
    void userWantsStartAuthorization(UserWrapper& user) override {
        names.push_back("wantsAuthorization");
        controller_->userWantsStartAuthorization(user);
    }
    void userDidStartLoadUserData(UserWrapper& user) override {
        names.push_back("startLoad");
        controller_->userDidStartLoadUserData(user);
    }
    void userDidFinishAuthorization(UserWrapper&) override { names.push_back("finished"); }
    void userDidFailToUnlockKeyring(UserWrapper& user, const platform::KeychainError& error) override {
        names.push_back("keyringLocked");
        controller_->userDidFailToUnlockKeyring(user, error);
    }
    void userDidFailToSignOut(UserWrapper& user, const engine::AuthenticationManagerError& error) override {
        names.push_back("signOutFailed");
        controller_->userDidFailToSignOut(user, error);
    }
    std::vector<std::string> names;

private:
    std::shared_ptr<UserSessionController> controller_;
};

class KeyringLockedLaunchTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(fake.error().isEmpty()) << fake.error().toStdString();
        ASSERT_TRUE(user.standin.isRunning()) << user.standin.errorString().toStdString();
        fake.reset();
        settings.setAutoLaunchConsentGranted(true);
    }

    // A signed-in user's next launch: a new bridge over a new manager, with the keyring locked.
    std::shared_ptr<UserWrapper> launchLocked(const std::string& email) {
        EXPECT_TRUE(user.signUpAndSignIn(email));
        fake.lock();
        auto bridge = UserWrapper::create(user.makeAuthenticationManager());
        bridge->setDelegate(delegate);
        return bridge;
    }

    // A launch whose unlock the user completed: signed in again, the keyring unlocked.
    std::shared_ptr<UserWrapper> launchedAndUnlocked(const std::string& email) {
        auto bridge = launchLocked(email);
        bridge->loadUserData();
        answer(false);
        EXPECT_TRUE(waitFor([&] { return bridge->isSignedIn(); }, kWait));
        return bridge;
    }

    void answer(bool dismiss) {
        ASSERT_TRUE(waitFor([&] { return fake.promptsShown() == 1; }, kWait)) << "no unlock prompt";
        if (dismiss) {
            fake.dismissPrompts();
        } else {
            fake.completePrompts();
        }
    }

    FakeSecretService& fake = FakeSecretService::shared();  // first: it points the process at its bus
    testing_support::ScopedXdgHome home;
    core_testing::StandinUser user{"keyring-locked-launch."};
    std::shared_ptr<core_testing::CallLog> log = std::make_shared<core_testing::CallLog>();
    std::shared_ptr<core_testing::FakeScreens> screens = std::make_shared<core_testing::FakeScreens>(log);
    platform::UserDefaults store{QStringLiteral("keyring-locked-launch")};
    app::Settings settings{store};
    app::CWPrivacyUserDefaults privacy{store};
    std::shared_ptr<UserSessionController> controller = [this] {
        UserSessionController::Collaborators c;
        c.screens = screens;
        c.settings = &settings;
        c.privacyUserDefaults = &privacy;
        return UserSessionController::create(std::move(c));
    }();
    std::shared_ptr<LaunchDelegate> delegate = std::make_shared<LaunchDelegate>(controller);
};

}  // namespace

TEST_F(KeyringLockedLaunchTest, ADismissedUnlockShowsTheLockedScreenWhoseRetryRestoresTheSignIn) {
    auto bridge = launchLocked("launch@example.com");
    bridge->loadUserData();
    answer(true);
    ASSERT_TRUE(waitFor([&] { return delegate->names.size() == 2; }, kWait));
    EXPECT_EQ(delegate->names, (std::vector<std::string>{"startLoad", "keyringLocked"}));
    EXPECT_EQ(log->since(0), (std::vector<std::string>{"screens.loading forward", "screens.keyringLocked dismissed forward"}))
        << "the loading screen stays while the prompt is open, and no sign-in screen follows";
    EXPECT_FALSE(bridge->isSignedIn());
    ASSERT_TRUE(screens->retry);

    // Retry asks again; this time the user unlocks, and the stored sign-in comes back.
    screens->retry();
    answer(false);
    ASSERT_TRUE(waitFor([&] { return delegate->names.size() == 4; }, kWait));
    EXPECT_EQ(delegate->names, (std::vector<std::string>{"startLoad", "keyringLocked", "startLoad", "finished"}));
    EXPECT_EQ(bridge->email(), QStringLiteral("launch@example.com"));
    EXPECT_EQ(log->since(2), std::vector<std::string>{"screens.loading forward"});
}

// After the account was deleted, only this computer's sign-in is left: a sign-out that cannot
// remove it says that the account was deleted, not that the user is still signed in.
TEST_F(KeyringLockedLaunchTest, ASignOutAfterTheDeletionThatCannotRemoveTheSignInSaysTheAccountWasDeleted) {
    auto bridge = launchedAndUnlocked("deleted@example.com");
    ASSERT_TRUE(bridge->isSignedIn());
    fake.lock();
    const std::size_t mark = log->size();
    std::optional<std::optional<engine::AuthenticationManagerError>> result;
    bridge->signOutDeletedAccount([&](const std::optional<engine::AuthenticationManagerError>& error) { result = error; });
    answer(true);
    ASSERT_TRUE(waitFor([&] { return result.has_value(); }, kWait));
    ASSERT_TRUE(*result);
    EXPECT_EQ(log->since(mark), std::vector<std::string>{"screens.signOutFailure " +
                                                         KeyringLockedViewController::deletedAccountSignOutFailureTitle().toStdString()});
}

TEST_F(KeyringLockedLaunchTest, ASignOutWhoseUnlockIsDismissedKeepsTheUserSignedIn) {
    auto bridge = launchedAndUnlocked("leaving@example.com");
    ASSERT_TRUE(bridge->isSignedIn());

    for (bool dismiss : {true, false}) {
        SCOPED_TRACE(dismiss ? "prompt dismissed" : "prompt completed");
        fake.lock();
        delegate->names.clear();
        const std::size_t mark = log->size();
        std::optional<std::optional<engine::AuthenticationManagerError>> result;
        bridge->signOut([&](const std::optional<engine::AuthenticationManagerError>& error) { result = error; });
        answer(dismiss);
        ASSERT_TRUE(waitFor([&] { return result.has_value(); }, kWait));
        if (dismiss) {
            ASSERT_TRUE(*result) << "a sign-out that removed nothing reported success";
            ASSERT_TRUE((*result)->keychainError());
            EXPECT_EQ((*result)->keychainError()->code, platform::KeychainError::Code::dismissed);
            EXPECT_EQ(delegate->names, std::vector<std::string>{"signOutFailed"});
            EXPECT_EQ(log->since(mark), std::vector<std::string>{"screens.signOutFailure You are still signed in"});
            EXPECT_TRUE(bridge->isSignedIn());
            for (const char* item : {"userEmail", "masterSecretKey", "userPool.core-client.session"}) EXPECT_TRUE(fake.hasItem(item)) << item;
        } else {
            EXPECT_FALSE(*result) << (*result)->description();
            EXPECT_EQ(delegate->names, std::vector<std::string>{"signedOut"});
            EXPECT_FALSE(bridge->isSignedIn());
            for (const char* item : {"userEmail", "masterSecretKey", "userPool.core-client.session"}) EXPECT_FALSE(fake.hasItem(item)) << item;
        }
    }
}

// A sign-out while the keyring hangs (running and holding its name, answering nothing): the user
// stays signed in, and the alert says that the keyring does not answer, not that none is running.
TEST_F(KeyringLockedLaunchTest, ASignOutWhileTheKeyringHangsSaysThatItDoesNotAnswer) {
    auto bridge = launchedAndUnlocked("hung@example.com");
    ASSERT_TRUE(bridge->isSignedIn());
    fake.stop();
    const std::size_t mark = log->size();
    std::optional<std::optional<engine::AuthenticationManagerError>> result;
    bridge->signOut([&](const std::optional<engine::AuthenticationManagerError>& error) { result = error; });
    // The keyring's calls give up after the bus's time-out.
    const bool ended = waitFor([&] { return result.has_value(); }, kWait);
    fake.resume();
    ASSERT_TRUE(ended);
    ASSERT_TRUE(*result && (*result)->keychainError());
    EXPECT_EQ((*result)->keychainError()->code, platform::KeychainError::Code::notAnswering);
    EXPECT_EQ(log->since(mark), std::vector<std::string>{"screens.signOutFailure You are still signed in"});
    const QString said = screens->signOutDetails;
    EXPECT_TRUE(said.contains(QStringLiteral("does not answer")) && !said.contains(QStringLiteral("none is running"))) << said.toStdString();
    EXPECT_TRUE(bridge->isSignedIn());
}

// The password asked before the security key shows, checked while the keyring hangs: as soon as
// the service took the password, the sheet says that it waits for the keyring (long before the
// keyring's calls give up), and once they gave up it names a keyring that runs but does not answer.
TEST_F(KeyringLockedLaunchTest, ThePasswordCheckBeforeTheKeySaysItWaitsForAHungKeyringAndThatItDoesNotAnswer) {
    auto bridge = launchedAndUnlocked("key-check@example.com");
    ASSERT_TRUE(bridge->isSignedIn());
    app::AccountPreferencesViewController tab{app::PreferencesEnvironment{}};
    tab.setManagementItem(app::AccountPreferencesManagementItem::create(bridge));
    app::AccountPreferencesEnterMasterPasswordViewController sheet;
    sheet.setDelegate(&tab);
    sheet.view()->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet.view()));
    QTest::keyClicks(sheet.masterPasswordTextField(), QString::fromLatin1(core_testing::kPassword));

    fake.stop();
    QTest::keyClick(sheet.masterPasswordTextField(), Qt::Key_Return);
    QLabel* waiting = sheet.waitingLabel();
    const auto says = [&](const char* words) { return waiting->isVisible() && waiting->text().contains(QLatin1String(words)); };
    EXPECT_TRUE(sheet.isProcessing() && says("Waiting for the service")) << waiting->text().toStdString();
    const bool waitsForKeyring = waitFor([&] { return says("Waiting for your keyring"); }, kWait);
    const bool beforeTheEnd = sheet.isProcessing();
    const bool ended = waitFor([&] { return !sheet.isProcessing(); }, kWait);
    fake.resume();
    ASSERT_TRUE(waitsForKeyring) << waiting->text().toStdString();
    EXPECT_TRUE(beforeTheEnd) << "the wait for the keyring was said only once it ended";
    ASSERT_TRUE(ended);
    EXPECT_FALSE(waiting->isVisible());
    const QString said = sheet.errorLabel()->text();
    EXPECT_TRUE(said.contains(QStringLiteral("running but does not answer"))) << said.toStdString();
}

// The Account tab of the application's preferences window with the real parts behind it: a
// stored sign-in restored at launch against the stand-in user pool and API, and its keychain
// items in the Secret Service. The password is checked by the user pool before the key shows;
// log-out leaves nothing of the account in the keychain; deleting the account removes it from
// the stand-in; either way the tab ends without a model.
#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QTest>

#include "app/authorization/authorization_tab_item_view_controller.h"
#include "app/authorization/authorization_tab_view_controller.h"
#include "app/services/app_notifications.h"
#include "app/ui/alert.h"
#include "app/preferences/account_preferences_sheets.h"
#include "app/preferences/account_preferences_view_controller.h"
#include "app/preferences/log_out_question.h"
#include "app/preferences/preferences_tab_view_controller.h"
#include "app/services/master_secret_formatter.h"
#include "app/services/settings.h"
#include "app/services/statistics/ovrel_support.h"
#include "app/services/user_wrapper.h"
#include "app/shell/cw_app_delegate.h"
#include "app/shell/screen_switching.h"
#include "app/shell/status_item_menus.h"
#include "app/shell/user_session_controller.h"
#include "app/ui/application.h"
#include "common/bytes.h"
#include "engine/auth/authentication_manager.h"
#include "platform/http/http_transport.h"
#include "engine/crypto/keychain_encryption_client_key_storage.h"
#include "platform/defaults/user_defaults.h"
#include "tests/app/authorization/authorization_test_support.h"
#include "tests/app/shell/support/standin_delegate.h"
#include "tests/app/support/scoped_settings.h"
#include "tests/support/qt_wait.h"
#include "tests/support/fault_transport.h"
#include "tests/support/short_timeout_transport.h"
#include "tests/support/standin_user.h"

using namespace app;
using testing_support::waitFor;

namespace {

constexpr auto kPreferencesWait = std::chrono::seconds(60);

class PreferencesStandinTest : public ::testing::Test {
protected:
    // standinArguments go to the stand-in (--token-lifetime SECONDS, ...).
    explicit PreferencesStandinTest(const QStringList& standinArguments = {})
        : group_(app_testing::testSuiteName() + QStringLiteral(".group")),
          statistic_(QUrl(), scoped_.home() + QStringLiteral("/store"), StatisticEnvironment{&scoped_.settings(), nullptr, nullptr, nullptr}),
          user_("PrefsStandin.", standinArguments) {}

    void SetUp() override { ASSERT_TRUE(user_.standin.isRunning()) << user_.standin.errorString().toStdString(); }

    // Signs email up on this device, launches the application, which restores that sign-in, and
    // opens the preferences on the Account tab once it has the account's model.
    // With a transport, the program's requests go through it.
    AccountPreferencesViewController* launchSignedIn(const std::string& email,
                                                     std::shared_ptr<platform::HttpTransport> transport = nullptr) {
        if (!user_.signUpAndSignIn(email)) return nullptr;
        scoped_.settings().setAutoLaunchConsentGranted(true);
        CWAppDelegate::Environment environment =
            app_testing::standinDelegateEnvironment(application_, scoped_, group_, statistic_, user_);
        if (transport) {
            environment.makeUser = [this, transport] {
                return UserWrapper::create(core_testing::standinAuthenticationManager(user_.keychain, transport));
            };
        }
        environment.authorizationEnvironment = [this] {
            AuthorizationEnvironment made = authorization_.make();
            made.settings = &scoped_.settings();
            return made;
        };
        delegate_ = std::make_unique<CWAppDelegate>(std::move(environment));
        EXPECT_TRUE(delegate_->applicationWillFinishLaunching());
        delegate_->applicationDidFinishLaunching();
        if (!waitFor([&] { return delegate_->session() && delegate_->session()->accountPreferencesManagementItem(); }, kPreferencesWait)) {
            ADD_FAILURE() << "the sign-in was not restored";
            return nullptr;
        }
        delegate_->showPreferencesPanel(QString::fromLatin1(PreferencesPanels::account));
        return delegate_->preferencesWindowController().tabViewController()->accountViewController();
    }

    // Delete My Account pressed, both acknowledgements ticked and Delete Account pressed.
    static void deleteAccount(AccountPreferencesViewController* tab) {
        QTest::mouseClick(tab->deleteMyAccountButton(), Qt::LeftButton);
        auto* remove = qobject_cast<AccountPreferencesDeleteAccountViewController*>(tab->presentedSheet());
        ASSERT_NE(remove, nullptr);
        remove->understandUserDataLostCheckbox()->setChecked(true);
        remove->understandAppDataLostCheckbox()->setChecked(true);
        QTest::mouseClick(remove->deleteAccountButton(), Qt::LeftButton);
    }
    // Waits until the signed-in user's set-up has ended on the main screen.
    bool waitForTheMainScreen() {
        return waitFor([&] { return delegate_->mainWindowController().mainTabViewController()->currentTab() == CWMainTabMain; },
                       kPreferencesWait);
    }
    QStringList logInLines() { return app_testing::logInLines(*delegate_); }
    // Whether the address and password still sign in at the service.
    bool accountExists(const std::string& email) {
        auto other = core_testing::standinAuthenticationManager();
        auto checked = core_testing::awaitOnMain<std::optional<engine::AuthenticationManagerError>>(
            [&](auto done) { other->checkCredentials(email, core_testing::kPassword, done); });
        return checked && !checked->has_value();
    }

    authorization_testing::TestEnvironment authorization_;
    app_testing::ScopedSettings scoped_;
    platform::UserDefaults group_;
    OvrelSupport statistic_;
    core_testing::StandinUser user_;
    ui::Application application_{QStringLiteral("quillon-prefs-standin-%1").arg(QCoreApplication::applicationPid())};
    std::unique_ptr<CWAppDelegate> delegate_;
};

// Every alert the program shows while it lives, answered with its first button, as its message
// and informative text.
struct RecordedAlerts {
    RecordedAlerts() {
        ui::Alert::setRunner([this](ui::Alert& alert) {
            said << alert.messageText + QLatin1Char(' ') + alert.informativeText;
            return int(ui::Alert::firstButtonReturn);
        });
    }
    ~RecordedAlerts() { ui::Alert::setRunner(nullptr); }
    RecordedAlerts(const RecordedAlerts&) = delete;
    RecordedAlerts& operator=(const RecordedAlerts&) = delete;
    QStringList said;
};

}  // namespace

TEST_F(PreferencesStandinTest, TheKeyShowsAfterTheUserPoolAcceptsThePasswordAndLogOutLeavesNothingInTheKeychain) {
    const std::string email = "prefs.key@example.com";
    AccountPreferencesViewController* tab = launchSignedIn(email);
    ASSERT_NE(tab, nullptr);
    EXPECT_EQ(tab->emailLabel()->text(), QString::fromStdString(email));

    QTest::mouseClick(tab->showSecurityKeyButton(), Qt::LeftButton);
    auto* password = qobject_cast<AccountPreferencesEnterMasterPasswordViewController*>(tab->presentedSheet());
    ASSERT_NE(password, nullptr);
    QTest::keyClicks(password->masterPasswordTextField(), QStringLiteral("not the password"));
    QTest::keyClick(password->masterPasswordTextField(), Qt::Key_Return);
    ASSERT_TRUE(waitFor([&] { return !password->isProcessing(); }, kPreferencesWait));
    EXPECT_EQ(password->passwordError(), QStringLiteral("Incorrect password"));

    password->masterPasswordTextField()->clear();
    QTest::keyClicks(password->masterPasswordTextField(), QString::fromLatin1(core_testing::kPassword));
    QTest::keyClick(password->masterPasswordTextField(), Qt::Key_Return);
    ASSERT_TRUE(waitFor([&] { return qobject_cast<AccountPreferencesSecurityKeyViewController*>(tab->presentedSheet()); }, kPreferencesWait))
        << password->passwordError().value_or(QString()).toStdString();
    auto* key = qobject_cast<AccountPreferencesSecurityKeyViewController*>(tab->presentedSheet());
    const std::optional<shared::Bytes> secret = user_.signInManager->masterSecret();
    ASSERT_TRUE(secret);
    EXPECT_EQ(key->securityKeyTextField()->text(), MasterSecretFormatter::displayText(QString::fromStdString(shared::hexString(*secret))));
    QTest::keyClick(key->securityKeyTextField(), Qt::Key_Escape);
    ASSERT_EQ(tab->presentedSheet(), nullptr);

    // Log out from the tab: back to the log-in screen, the tab without a model, the keychain empty.
    ui::Alert::setRunner([](ui::Alert& alert) {
        EXPECT_EQ(alert.messageText, QStringLiteral("Log out of Quillon?"));
        return int(ui::Alert::secondButtonReturn);  // Log Out
    });
    QTest::mouseClick(tab->logOutButton(), Qt::LeftButton);
    ui::Alert::setRunner(nullptr);
    ASSERT_TRUE(waitFor([&] { return tab->managementItem() == nullptr; }, kPreferencesWait));
    EXPECT_EQ(tab->emailLabel()->text(), QStringLiteral("None"));
    EXPECT_FALSE(tab->logOutButton()->isEnabled());
    EXPECT_TRUE(waitFor(
        [&] { return delegate_->mainWindowController().mainTabViewController()->currentTab() == CWMainTabUserAuthorization; }, kPreferencesWait));
    // Polled without the checking read: a read racing the removal may fail inside the keyring.
    EXPECT_TRUE(waitFor(
        [&] {
            auto read = user_.keychain->read(shared::kCorvaneBaseBundleID, shared::kCorvaneKeychainGroupID,
                                             engine::KeychainEncryptionClientKeyStorage::encryptionClientKey);
            return read && !*read;
        },
        kPreferencesWait));
    EXPECT_FALSE(user_.item(engine::AuthenticationManager::userEmail));
    EXPECT_FALSE(user_.item("masterSecretKey"));
    EXPECT_FALSE(user_.item(engine::KeychainEncryptionClientKeyStorage::encryptionClientKey));
}

TEST_F(PreferencesStandinTest, DeletingTheAccountRemovesItFromTheServiceAndLogsOut) {
    const std::string email = "prefs.delete@example.com";
    AccountPreferencesViewController* tab = launchSignedIn(email);
    ASSERT_NE(tab, nullptr);
    QTest::mouseClick(tab->deleteMyAccountButton(), Qt::LeftButton);
    auto* remove = qobject_cast<AccountPreferencesDeleteAccountViewController*>(tab->presentedSheet());
    ASSERT_NE(remove, nullptr);
    // With the keyboard: Space ticks each acknowledgement, Tab moves on, Space on Delete.
    QTest::keyClick(remove->understandUserDataLostCheckbox(), Qt::Key_Space);
    remove->understandAppDataLostCheckbox()->setFocus();
    QTest::keyClick(remove->understandAppDataLostCheckbox(), Qt::Key_Space);
    ASSERT_TRUE(remove->deleteAccountButton()->isEnabled());
    remove->deleteAccountButton()->setFocus();
    QTest::keyClick(remove->deleteAccountButton(), Qt::Key_Space);
    ASSERT_TRUE(waitFor([&] { return tab->managementItem() == nullptr; }, kPreferencesWait));
    EXPECT_EQ(tab->presentedSheet(), nullptr);
    EXPECT_EQ(tab->emailLabel()->text(), QStringLiteral("None"));

    // The service no longer knows the address.
    auto other = core_testing::standinAuthenticationManager();
    auto checked = core_testing::awaitOnMain<std::optional<engine::AuthenticationManagerError>>(
        [&](auto done) { other->checkCredentials(email, core_testing::kPassword, done); });
    ASSERT_TRUE(checked.has_value());
    EXPECT_TRUE(checked->has_value()) << "the deleted account still signs in";
}

// A deletion that got no answer (the service held past the time limit) may have gone through: the
// sheet says so, never that the service was not reached, reads the account again, and while the
// service stays away offers Check Again, never a second deletion. Once the service has carried
// the deletion out, Check Again finds the account gone and logs out.
TEST_F(PreferencesStandinTest, ADeletionThatGotNoAnswerIsReadAgainAndLogsOutOnceTheAccountIsGone) {
    const std::string email = "prefs.delete.held@example.com";
    auto transport = std::make_shared<testing_support::ShortTimeoutTransport>(platform::HttpTransport::shared(), 1500);
    AccountPreferencesViewController* tab = launchSignedIn(email, transport);
    ASSERT_NE(tab, nullptr);
    int alerts = 0;
    ui::Alert::setRunner([&](ui::Alert&) {
        ++alerts;
        return int(ui::Alert::firstButtonReturn);
    });
    QTest::mouseClick(tab->deleteMyAccountButton(), Qt::LeftButton);
    auto* remove = qobject_cast<AccountPreferencesDeleteAccountViewController*>(tab->presentedSheet());
    ASSERT_NE(remove, nullptr);
    remove->understandUserDataLostCheckbox()->setChecked(true);
    remove->understandAppDataLostCheckbox()->setChecked(true);

    user_.standin.pause();
    // Whatever happens below, the program ends against a service that answers.
    const std::shared_ptr<void> resumeAtEnd(nullptr, [this](void*) { user_.standin.resume(); });
    remove->deleteAccountButton()->setFocus();
    QTest::keyClick(remove->deleteAccountButton(), Qt::Key_Space);
    CWButton* button = remove->deleteAccountButton();
    ASSERT_TRUE(waitFor([&] { return !remove->isProcessing() && button->title() == QStringLiteral("Check Again"); }, kPreferencesWait));
    const QString said = remove->statusLabel()->isVisible() ? remove->statusLabel()->text() : QString();
    EXPECT_TRUE(said.startsWith(QStringLiteral("No answer came"))) << said.toStdString();
    EXPECT_FALSE(said.contains(QStringLiteral("could not reach"))) << said.toStdString();
    EXPECT_TRUE(button->isVisible() && button->isEnabled());
    EXPECT_NE(tab->managementItem(), nullptr) << "still signed in";
    EXPECT_EQ(alerts, 0);

    // The service carries out the deletion it had received.
    user_.standin.resume();
    auto other = core_testing::standinAuthenticationManager();
    ASSERT_TRUE(waitFor([&] {
        auto checked = core_testing::awaitOnMain<std::optional<engine::AuthenticationManagerError>>(
            [&](auto done) { other->checkCredentials(email, core_testing::kPassword, done); });
        return checked && checked->has_value();
    }, kPreferencesWait)) << "the held deletion was carried out";

    QTest::keyClick(button, Qt::Key_Space);
    ASSERT_TRUE(waitFor([&] { return tab->managementItem() == nullptr; }, kPreferencesWait));
    EXPECT_EQ(tab->presentedSheet(), nullptr);
    EXPECT_EQ(alerts, 0);
}

// The pool's tokens live a few seconds, so that a request soon needs them renewed.
class ShortTokenPreferencesTest : public PreferencesStandinTest {
protected:
    static constexpr int kTokenLifetimeSeconds = 4;
    ShortTokenPreferencesTest() : PreferencesStandinTest({QStringLiteral("--token-lifetime"), QString::number(kTokenLifetimeSeconds)}) {}

    // Waits until the tokens the program holds are due for renewal.
    bool waitUntilTheTokensAreDue() {
        return waitFor([&] { return user_.storedTokensExpired(); }, kPreferencesWait);
    }
};

// A deletion that needs the tokens renewed sends nothing without them. When the user pool's
// renewal gets no readable answer (a gateway's 503 page), nothing reaches the API, the user stays
// signed in and is told that no answer came and to try again. When the pool refuses the renewal,
// nothing reaches the API either: the sign-in is over, and the log-in screen says that the account
// was not deleted. Either way the account stays at the service.
TEST_F(ShortTokenPreferencesTest, ADeletionWhoseSignInCannotBeRenewedSendsNothing) {
    const std::string email = "prefs.delete.renewal@example.com";
    auto transport = std::make_shared<testing_support::FaultTransport>();
    AccountPreferencesViewController* tab = launchSignedIn(email, transport);
    ASSERT_NE(tab, nullptr);
    ASSERT_TRUE(waitForTheMainScreen());
    RecordedAlerts recorded;
    const QStringList& alerts = recorded.said;

    transport->setFault(testing_support::FaultTransport::isTokenRefresh,
                        platform::HttpResult::fromResponse(platform::HttpResponse{503, {}, "<html><body>Service Unavailable</body></html>", {}}));
    ASSERT_TRUE(waitUntilTheTokensAreDue());
    const int refreshes = transport->refreshes();
    ASSERT_NO_FATAL_FAILURE(deleteAccount(tab));
    ASSERT_TRUE(waitFor([&] { return !alerts.isEmpty(); }, kPreferencesWait));
    EXPECT_GT(transport->refreshes(), refreshes);
    EXPECT_EQ(alerts, QStringList{QStringLiteral("Your account could not be deleted. No answer came from the service. Try again later.")});
    EXPECT_EQ(transport->count("DELETE /api/v1/auth/user"), 0) << "the deletion went out without its token";
    EXPECT_NE(tab->managementItem(), nullptr) << "still signed in";
    ASSERT_TRUE(waitFor([&] { return tab->presentedSheet() && !qobject_cast<AccountPreferencesDeleteAccountViewController*>(tab->presentedSheet())->isProcessing(); }));
    auto* remove = qobject_cast<AccountPreferencesDeleteAccountViewController*>(tab->presentedSheet());
    EXPECT_EQ(remove->deleteAccountButton()->title(), QStringLiteral("Delete Account")) << "nothing was sent: nothing to check";

    // The pool refuses the renewal: the sign-in ends, and nothing was deleted.
    transport->setFault(testing_support::FaultTransport::isTokenRefresh,
                        platform::HttpResult::fromResponse(platform::HttpResponse{
                            400, {}, R"({"__type":"NotAuthorizedException","message":"Refresh Token has been revoked"})", {}}));
    QTest::mouseClick(remove->deleteAccountButton(), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return tab->managementItem() == nullptr; }, kPreferencesWait));
    ASSERT_TRUE(waitFor([&] { return !logInLines().isEmpty(); }, kPreferencesWait));
    EXPECT_EQ(logInLines(), QStringList{UserSessionController::deletionRefusedNotice()});
    EXPECT_EQ(alerts.size(), 1);
    EXPECT_EQ(transport->count("DELETE /api/v1/auth/user"), 0);
    transport->clearFault();
    EXPECT_TRUE(accountExists(email));
}

// A first deletion the API refuses (401) deleted nothing: never "deleted"; the log-in screen says
// that the account was not deleted, and the account stays at the service.
TEST_F(PreferencesStandinTest, ADeletionRefusedOnItsFirstSendingSaysTheAccountWasNotDeleted) {
    const std::string email = "prefs.delete.refused@example.com";
    auto transport = std::make_shared<testing_support::FaultTransport>();
    AccountPreferencesViewController* tab = launchSignedIn(email, transport);
    ASSERT_NE(tab, nullptr);
    ASSERT_TRUE(waitForTheMainScreen());
    RecordedAlerts alerts;
    transport->setFault(testing_support::FaultTransport::request("DELETE", QStringLiteral("/auth/user")),
                        platform::HttpResult::fromResponse(platform::HttpResponse{401, {}, R"({"message":"Unauthorized"})", {}}));
    ASSERT_NO_FATAL_FAILURE(deleteAccount(tab));
    ASSERT_TRUE(waitFor([&] { return tab->managementItem() == nullptr; }, kPreferencesWait));
    ASSERT_TRUE(waitFor([&] { return !logInLines().isEmpty(); }, kPreferencesWait));
    const QStringList said = logInLines();
    EXPECT_EQ(said, QStringList{UserSessionController::deletionRefusedNotice()});
    EXPECT_FALSE(said.join(' ').contains(QStringLiteral("was deleted")));
    EXPECT_EQ(alerts.said, QStringList{});
    transport->clearFault();
    EXPECT_TRUE(accountExists(email));
}

// A deletion the service carried out whose answer was then a redirect (a portal, a gateway) is no
// answer: the account is read again, found gone, and the program logs out, never saying that the
// account could not be, or was not, deleted.
TEST_F(PreferencesStandinTest, ADeletionAnsweredWithARedirectAfterItTookEffectIsNotSaidToHaveFailed) {
    const std::string email = "prefs.delete.redirected@example.com";
    auto transport = std::make_shared<testing_support::FaultTransport>();
    AccountPreferencesViewController* tab = launchSignedIn(email, transport);
    ASSERT_NE(tab, nullptr);
    ASSERT_TRUE(waitForTheMainScreen());
    RecordedAlerts recorded;
    const QStringList& alerts = recorded.said;
    transport->setFault(testing_support::FaultTransport::request("DELETE", QStringLiteral("/auth/user")),
                        platform::HttpResult::fromResponse(
                            platform::HttpResponse{302, {{"Location", "https://portal.example/login"}}, "<html>Moved</html>", {}}),
                        testing_support::FaultTransport::Reach::service);
    ASSERT_NO_FATAL_FAILURE(deleteAccount(tab));
    ASSERT_TRUE(waitFor([&] { return tab->managementItem() == nullptr || !alerts.isEmpty(); }, kPreferencesWait));
    EXPECT_EQ(alerts, QStringList{});
    ASSERT_TRUE(waitFor([&] { return tab->managementItem() == nullptr; }, kPreferencesWait));
    ASSERT_TRUE(waitFor([&] { return !logInLines().isEmpty(); }, kPreferencesWait));
    const QStringList said = logInLines();
    EXPECT_FALSE(said.join(' ').contains(QStringLiteral("not deleted"))) << said.join(' ').toStdString();
    EXPECT_EQ(transport->count("DELETE /api/v1/auth/user"), 1);
    transport->clearFault();
    EXPECT_FALSE(accountExists(email));
}

// The status menu's Log Out asks the same question: Cancel keeps the user signed in, "Save Key…"
// opens the key's flow in the Account tab, Log Out signs out.
TEST_F(PreferencesStandinTest, TheStatusMenusLogOutAsksFirstAndCanSaveTheKeyInTheAccountTab) {
    AccountPreferencesViewController* tab = launchSignedIn("prefs.tray@example.com");
    ASSERT_NE(tab, nullptr);
    delegate_->preferencesWindowController().close();
    QAction* logOut = nullptr;
    for (QAction* action : delegate_->statusItemMenus()->authorizedMenu()->actions()) {
        if (action->objectName() == QLatin1String("logOut")) logOut = action;
    }
    ASSERT_NE(logOut, nullptr);
    int answer = ui::Alert::firstButtonReturn;
    QStringList questions;
    ui::Alert::setRunner([&](ui::Alert& alert) { return questions << alert.messageText, answer; });

    logOut->trigger();  // Cancel, the default
    EXPECT_EQ(questions, QStringList{"Log out of Quillon?"});
    QCoreApplication::processEvents();
    EXPECT_NE(tab->managementItem(), nullptr);
    EXPECT_FALSE(delegate_->preferencesWindowController().isWindowVisible());

    answer = ui::Alert::thirdButtonReturn;  // Save Key…
    logOut->trigger();
    ASSERT_TRUE(waitFor([&] { return qobject_cast<AccountPreferencesEnterMasterPasswordViewController*>(tab->presentedSheet()); }));
    EXPECT_TRUE(delegate_->preferencesWindowController().isWindowVisible());
    EXPECT_NE(tab->managementItem(), nullptr);
    tab->presentedSheet()->dismiss();

    answer = ui::Alert::secondButtonReturn;  // Log Out
    logOut->trigger();
    ui::Alert::setRunner(nullptr);
    EXPECT_EQ(questions.size(), 3);
    // Said at once, before the keyring is done; gone with the log-out.
    ASSERT_NE(logOutNotice(), nullptr);
    EXPECT_TRUE(logOutNotice()->isVisible());
    EXPECT_TRUE(waitFor([&] { return tab->managementItem() == nullptr; }, kPreferencesWait));
    EXPECT_TRUE(waitFor([&] { return logOutNotice() == nullptr; }));
}

// The window's Quillon menu offers Log Out while a user is signed in, with the status menu's
// question; the sign-out closes the preferences window, which would otherwise show nobody.
TEST_F(PreferencesStandinTest, TheWindowMenusLogOutAsksTheSameQuestionAndClosesThePreferences) {
    AccountPreferencesViewController* tab = launchSignedIn("prefs.menu@example.com");
    ASSERT_NE(tab, nullptr);
    QAction* logOut = delegate_->logOutAction();
    ASSERT_NE(logOut, nullptr);
    ASSERT_TRUE(waitFor([&] { return logOut->isVisible(); }));
    EXPECT_TRUE(logOut->isEnabled());
    ASSERT_TRUE(delegate_->preferencesWindowController().isWindowVisible());
    QStringList questions;
    ui::Alert::setRunner([&](ui::Alert& alert) {
        questions << alert.messageText;
        return int(ui::Alert::secondButtonReturn);  // Log Out
    });
    logOut->trigger();
    ui::Alert::setRunner(nullptr);
    EXPECT_EQ(questions, QStringList{"Log out of Quillon?"});
    ASSERT_TRUE(waitFor([&] { return tab->managementItem() == nullptr; }, kPreferencesWait));
    EXPECT_FALSE(delegate_->preferencesWindowController().isWindowVisible());
    EXPECT_FALSE(logOut->isVisible());
}

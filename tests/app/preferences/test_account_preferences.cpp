// The Account tab and its three sheets over an account model whose answers come from another
// thread, as the Engine's do: the address or "None", log-out after its question (which can save
// the security key first), deletion after both acknowledgements with the error alert or the
// log-out that follows, the password check with its error line, and the security key saved as an
// owner-only RTF file, proposed in Documents or the home folder.
// Every sheet is driven with the keyboard where a user would.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <thread>

#include "app/preferences/account_preferences_management.h"
#include "app/preferences/account_preferences_sheets.h"
#include "app/preferences/account_preferences_view_controller.h"
#include "app/preferences/log_out_question.h"
#include "app/preferences/preferences_tab_view_controller.h"
#include "app/services/failure_texts.h"
#include "app/services/settings.h"
#include "app/services/statistics/statistic_event.h"
#include "app/services/user_wrapper.h"
#include "app/ui/alert.h"
#include "app/ui/controls/button.h"
#include "app/ui/controls/spinner.h"
#include "engine/auth/authentication_manager.h"
#include "platform/keychain/keychain.h"
#include "tests/app/support/plain_words.h"
#include "tests/app/support/scoped_settings.h"
#include "tests/app/support/clipped_text.h"
#include "tests/support/qt_wait.h"

using namespace app;
using testing_support::waitFor;

namespace {

// Answers from a worker thread, with the answers the test sets.
class FakeAccount final : public AccountPreferencesManagement {
public:
    void checkMasterPassword(const std::optional<QString>& password, PasswordCheckCompletion completion,
                             std::function<void()>) override {
        checked.push_back(password);
        if (holdPasswordCheck) {
            heldCheck = completion;
            return;
        }
        std::thread([&, completion] { completion(passwordAnswer); }).join();
    }
    // The key it keeps, shared with the caller as any QString copy is: the sheet wipes only a copy
    // of its own, so the account still has its key for the next sheet.
    QString securityKey() const override { return key; }
    std::optional<QString> email() const override { return address; }
    bool isLoggedIn() const override { return true; }
    void performLogOut(std::function<void()> ended) override {
        ++logOuts;
        if (holdLogOut) heldLogOut = std::move(ended);
        else ended();
    }
    void performLogOutAfterDeletion(std::function<void()> ended) override {
        logOutCauses.push_back("deleted");
        performLogOut(std::move(ended));
    }
    void performLogOutAfterRefusedDeletion(std::function<void()> ended) override {
        logOutCauses.push_back("deletion refused");
        performLogOut(std::move(ended));
    }
    void deleteAccount(DeleteCompletion completion) override {
        ++deletions;
        std::thread([&, completion] { completion(deleteSucceeds, deleteSucceeds ? std::nullopt : deleteError); }).join();
    }
    void readAccountPresence(std::function<void(AccountPresence presence)> completion) override {
        ++presenceReads;
        const AccountPresence presence = presences.empty() ? AccountPresence::unknown : presences.front();
        if (!presences.empty()) presences.erase(presences.begin());
        std::thread([&, completion, presence] { completion(presence); }).join();
    }

    std::optional<QString> address = QStringLiteral("user@example.com");
    QString key = QString::fromLatin1("0123456789abcdef0123456789abcdef");  // a buffer that can be written
    std::optional<PasswordCheckFailure> passwordAnswer;
    bool holdPasswordCheck = false;  // keeps the check's completion in heldCheck, unanswered
    PasswordCheckCompletion heldCheck;
    std::vector<std::optional<QString>> checked;
    bool deleteSucceeds = true;
    std::optional<engine::AuthenticationManagerError> deleteError = engine::NetworkError::cancelled();
    int logOuts = 0;
    std::vector<std::string> logOutCauses;  // of the log-outs after a deletion
    bool holdLogOut = false;  // keeps the log-out's end in heldLogOut, as a keyring that does not answer
    std::function<void()> heldLogOut;
    int deletions = 0;
    std::vector<AccountPresence> presences;  // the answers of the next reads, in order
    int presenceReads = 0;
};

class AccountPreferencesTest : public ::testing::Test {
protected:
    AccountPreferencesTest() {
        PreferencesEnvironment env;
        env.settings = &scoped_.settings();
        env.sendEvent = [this](const StatisticEvent& event) { events_ << event.name(); };
        env.documentsFolder = documents_.path();
        env.chooseSaveLocation = [this](QWidget* parent, const QString& proposed, std::function<void(std::optional<QString>)> done) {
            EXPECT_NE(parent, nullptr) << "the save panel is a sheet on the key's sheet";
            proposals_ << proposed;
            done(saveAnswer_);
        };
        window_ = std::make_unique<PreferencesWindowController>(env);
        window_->showWindow();
        window_->tabViewController()->showPreferences(QStringLiteral("AccountTab"));
        tab_ = window_->tabViewController()->accountViewController();
    }
    ~AccountPreferencesTest() override { ui::Alert::setRunner(nullptr); }

    template <typename Sheet>
    Sheet* sheet() const {
        return qobject_cast<Sheet*>(tab_->presentedSheet());
    }
    // Delete My Account pressed and both acknowledgements ticked, as the user does: the sheet, or
    // nullptr when none came.
    AccountPreferencesDeleteAccountViewController* acknowledgedDeletionSheet() {
        QTest::mouseClick(tab_->deleteMyAccountButton(), Qt::LeftButton);
        auto* remove = sheet<AccountPreferencesDeleteAccountViewController>();
        if (!remove) return nullptr;
        remove->understandUserDataLostCheckbox()->setChecked(true);
        remove->understandAppDataLostCheckbox()->setChecked(true);
        return remove;
    }
    // Presses key on the sheet's focused widget, as the keyboard would.
    static void press(ui::ViewController* sheet, Qt::Key key) {
        QWidget* target = sheet->view()->focusWidget() ? sheet->view()->focusWidget() : sheet->view();
        QTest::keyClick(target, key);
    }

    // Shows the security key as the user does (Show Security Key, the right password, Return):
    // its field, or nullptr when the key sheet did not come.
    QLineEdit* shownKeyField() {
        window_->tabViewController()->setManagementItem(account_);
        QTest::mouseClick(tab_->showSecurityKeyButton(), Qt::LeftButton);
        auto* password = sheet<AccountPreferencesEnterMasterPasswordViewController>();
        if (!password) return nullptr;
        QTest::keyClicks(password->masterPasswordTextField(), QStringLiteral("right"));
        press(password, Qt::Key_Return);
        if (!waitFor([&] { return sheet<AccountPreferencesSecurityKeyViewController>() != nullptr; })) return nullptr;
        return sheet<AccountPreferencesSecurityKeyViewController>()->securityKeyTextField();
    }

    // The account in the tab, with a deletion that fails; every alert is answered with its first
    // button and counted in alerts_.
    void deletionFails() {
        window_->tabViewController()->setManagementItem(account_);
        ui::Alert::setRunner([this](ui::Alert&) {
            ++alerts_;
            return int(ui::Alert::firstButtonReturn);
        });
        account_->deleteSucceeds = false;
    }

    app_testing::ScopedSettings scoped_;
    QTemporaryDir documents_;
    std::optional<QString> saveAnswer_;
    QStringList proposals_;
    QStringList events_;
    std::unique_ptr<PreferencesWindowController> window_;
    AccountPreferencesViewController* tab_ = nullptr;
    std::shared_ptr<FakeAccount> account_ = std::make_shared<FakeAccount>();
    int alerts_ = 0;
};

}  // namespace

// Only the pool's refusal of the password blames the password (and marks the field); every other
// failure is said plainly, as every screen says it, and marks nothing.
TEST(AccountPreferencesModel, OnlyTheUserPoolsRefusalOfThePasswordReadsAsIncorrect) {
    using Kind = engine::UserPoolError::Kind;
    using Code = platform::HttpError::Code;
    const QString keyring = failures::sentence(failures::Failure::keyring);
    const platform::KeychainError hung{platform::KeychainError::Code::notAnswering, "timed out"};
    const struct {
        const char* name;
        engine::AuthenticationManagerError error;
        QStringList said;  // what may be shown (the network's state decides between two)
        bool aboutPassword;
    } cases[] = {
        {"wrong password", engine::UserPoolError::make(Kind::notAuthorized, "Incorrect username or password."), {"Incorrect password"}, true},
        {"unknown user", engine::UserPoolError::make(Kind::userNotFound, "no"), {app_testing::serviceError()}, false},
        {"limit", engine::UserPoolError::make(Kind::limitExceeded, "slow down"), {app_testing::serviceError()}, false},
        {"pool not reached", engine::UserPoolError::make(Kind::network, "InitiateAuth: connectionRefused: Connection refused"),
         app_testing::notReached(), false},
        // A check changes nothing: one that got no answer is simply to be tried again.
        {"pool timed out", engine::UserPoolError::make(Kind::network, "InitiateAuth: timedOut: timed out", platform::httpErrorCodeName(Code::timedOut)),
         {failures::readSentence(failures::Failure::noAnswer)}, false},
        {"pool's internal error", engine::UserPoolError::make(Kind::serverError, "boom", "InternalErrorException"), {app_testing::serviceError()}, false},
        {"pool's unreadable answer", engine::UserPoolError::make(Kind::malformedAnswer, "not JSON"), {app_testing::serviceError()}, false},
        {"keychain", platform::KeychainError{platform::KeychainError::Code::locked, "locked"}, {keyring}, false},
        {"keychain that does not answer", hung, {failures::keyringSentence(engine::AuthenticationManagerError(hung).toError())}, false},
        {"own error", engine::AuthenticationError::failed, {app_testing::serviceError()}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const PasswordCheckFailure failure = passwordCheckFailure(c.error);
        EXPECT_TRUE(c.said.contains(failure.text)) << failure.text.toStdString();
        EXPECT_EQ(failure.aboutPassword, c.aboutPassword);
        EXPECT_TRUE(app_testing::readsPlainly(failure.text));
    }
    EXPECT_EQ(AccountPreferencesManagementItem::create(nullptr), nullptr);

    // Nobody signed in: no address, an empty key, and a check that fails at once without asking
    // the user pool (none is reachable here).
    auto item = AccountPreferencesManagementItem::create(UserWrapper::create(engine::AuthenticationManager::create(
        engine::CognitoConfiguration{"eu-west-1_Test", "client", "secret", "api.invalid"},
        engine::AuthenticationManager::Dependencies{nullptr, std::make_shared<platform::InMemoryKeychain>(), nullptr})));
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->email(), std::nullopt);
    EXPECT_EQ(item->securityKey(), QString());
    EXPECT_TRUE(item->isLoggedIn());
    for (const std::optional<QString>& password : {std::optional<QString>(), std::optional<QString>(QStringLiteral("Secret12"))}) {
        std::optional<std::optional<PasswordCheckFailure>> answer;
        item->checkMasterPassword(password, [&](const std::optional<PasswordCheckFailure>& failure) { answer = failure; }, nullptr);
        ASSERT_TRUE(answer && *answer) << "answered before returning";
        EXPECT_EQ((*answer)->text, QStringLiteral("Error while checking password"));
    }
}

TEST_F(AccountPreferencesTest, TheTabShowsTheAddressOrNoneAndEnablesItsButtonsOnlyWithAModel) {
    auto withoutAddress = std::make_shared<FakeAccount>();
    withoutAddress->address.reset();
    const struct {
        const char* name;
        std::shared_ptr<AccountPreferencesManagement> model;
        const char* label;
        bool enabled;
    } cases[] = {
        {"no model", nullptr, "None", false},
        {"model", account_, "user@example.com", true},
        {"model without an address", withoutAddress, "None", true},
        {"signed out again", nullptr, "None", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        window_->tabViewController()->setManagementItem(c.model);
        EXPECT_EQ(tab_->managementItem(), c.model);
        EXPECT_EQ(tab_->emailLabel()->text(), QString::fromLatin1(c.label));
        for (QAbstractButton* button : {tab_->logOutButton(), tab_->deleteMyAccountButton(), tab_->showSecurityKeyButton()}) {
            EXPECT_EQ(button->isEnabled(), c.enabled);
        }
    }
}

TEST_F(AccountPreferencesTest, ALongAddressIsElidedInsideTheTabAndWholeInItsToolTip) {
    auto longAddress = std::make_shared<FakeAccount>();
    const QString address = QStringLiteral("alexandra.konstantinopoulou-vandermeer.long@example-domain.org");
    longAddress->address = address;
    window_->tabViewController()->setManagementItem(longAddress);
    QLabel* label = tab_->emailLabel();
    QWidget* view = label->parentWidget();
    EXPECT_TRUE(view->rect().contains(label->geometry()));
    const QString shown = label->text();
    EXPECT_TRUE(shown.contains(QChar(0x2026))) << shown.toStdString();
    EXPECT_LE(label->fontMetrics().horizontalAdvance(shown), label->contentsRect().width()) << shown.toStdString();
    EXPECT_EQ(label->toolTip(), address);
}

// Log-out removes the key from this computer: the question comes first, Cancel is its default,
// and "Save Key…" goes through the key's flow and asks again once the key is saved.
TEST_F(AccountPreferencesTest, LogOutAsksFirstAndCanSaveTheKeyBeforeIt) {
    window_->tabViewController()->setManagementItem(account_);
    std::vector<int> answers;  // the alert's responses, in turn
    QStringList questions;
    ui::Alert::setRunner([&](ui::Alert& alert) {
        questions << alert.messageText;
        EXPECT_EQ(alert.buttonTitles(), (QStringList{"Cancel", "Log Out", "Save Key\u2026"}));
        EXPECT_TRUE(alert.informativeText.contains(QStringLiteral("security key")));
        const int answer = answers.empty() ? int(ui::Alert::firstButtonReturn) : answers.front();
        if (!answers.empty()) answers.erase(answers.begin());
        return answer;
    });
    events_.clear();
    QTest::mouseClick(tab_->logOutButton(), Qt::LeftButton);
    EXPECT_EQ(questions, QStringList{"Log out of Quillon?"});
    EXPECT_EQ(account_->logOuts, 0);
    EXPECT_EQ(tab_->presentedSheet(), nullptr);

    // Save Key…: the password, then the key's sheet; nobody is logged out until the key is saved
    // and the question, asked again, is answered Log Out.
    answers = {ui::Alert::thirdButtonReturn, ui::Alert::secondButtonReturn};
    QTest::mouseClick(tab_->logOutButton(), Qt::LeftButton);
    auto* password = sheet<AccountPreferencesEnterMasterPasswordViewController>();
    ASSERT_NE(password, nullptr);
    QTest::keyClicks(password->masterPasswordTextField(), QStringLiteral("secret"));
    press(password, Qt::Key_Return);
    ASSERT_TRUE(waitFor([&] { return sheet<AccountPreferencesSecurityKeyViewController>() != nullptr; }));
    auto* key = sheet<AccountPreferencesSecurityKeyViewController>();
    saveAnswer_.reset();  // the save dialog cancelled: no question yet
    press(key, Qt::Key_Return);
    EXPECT_EQ(questions.size(), 2);
    saveAnswer_ = documents_.path() + QStringLiteral("/key.rtf");
    press(key, Qt::Key_Return);
    ASSERT_TRUE(waitFor([&] { return questions.size() == 3; })) << "asked again once the key is saved";
    EXPECT_TRUE(QFile::exists(*saveAnswer_));
    EXPECT_EQ(account_->logOuts, 1);

    // The key shown from its own button asks nothing when saved.
    QTest::mouseClick(tab_->showSecurityKeyButton(), Qt::LeftButton);
    password = sheet<AccountPreferencesEnterMasterPasswordViewController>();
    ASSERT_NE(password, nullptr);
    QTest::keyClicks(password->masterPasswordTextField(), QStringLiteral("secret"));
    press(password, Qt::Key_Return);
    ASSERT_TRUE(waitFor([&] { return sheet<AccountPreferencesSecurityKeyViewController>() != nullptr; }));
    press(sheet<AccountPreferencesSecurityKeyViewController>(), Qt::Key_Return);
    EXPECT_TRUE(waitFor([&] { return tab_->presentedSheet() == nullptr; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(questions.size(), 3);
    EXPECT_EQ(account_->logOuts, 1);
    EXPECT_EQ(events_.filter(QStringLiteral("log_out")),
              (QStringList{"preferences_account_screen_log_out_button_click", "preferences_account_screen_log_out_popup_show",
                           "preferences_account_screen_log_out_popup_cancel_button_click",
                           "preferences_account_screen_log_out_button_click", "preferences_account_screen_log_out_popup_show",
                           "preferences_account_screen_log_out_popup_show_security_key_button_click",
                           "preferences_account_screen_log_out_popup_show",
                           "preferences_account_screen_log_out_popup_log_out_button_click"}));
}

// A log-out says at once that it is under way, in a notice whose texts are read whole, until the
// sign-out ends (a keyring that does not answer holds it); Escape hides the notice, and Log Out
// pressed meanwhile shows it again without a second log-out or question.
TEST_F(AccountPreferencesTest, ALogOutSaysAtOnceThatItIsUnderWayUntilItEnds) {
    window_->tabViewController()->setManagementItem(account_);
    account_->holdLogOut = true;
    int questions = 0;
    ui::Alert::setRunner([&](ui::Alert&) { return ++questions, int(ui::Alert::secondButtonReturn); });
    QTest::mouseClick(tab_->logOutButton(), Qt::LeftButton);
    ASSERT_EQ(account_->logOuts, 1);
    QDialog* notice = logOutNotice();
    ASSERT_NE(notice, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(notice));
    QStringList texts;
    for (const QLabel* label : notice->findChildren<QLabel*>()) {
        if (label->text().isEmpty()) continue;
        texts << label->text();
        const QRect shown(label->mapTo(notice, QPoint(0, 0)), label->size());
        EXPECT_TRUE(label->isVisible() && notice->rect().contains(shown)) << label->text().toStdString();
        EXPECT_GE(label->height(), label->heightForWidth(label->width())) << label->text().toStdString() << " is cut";
    }
    EXPECT_EQ(texts.value(0), QString::fromUtf8("Logging out of Quillon…"));
    EXPECT_TRUE(texts.value(1).contains(QStringLiteral("keyring"))) << texts.join(u'|').toStdString();
    auto* ring = notice->findChild<CWUndeterminedSpinner*>();
    ASSERT_NE(ring, nullptr);
    EXPECT_TRUE(ring->isVisible() && ring->isAnimating());

    QTest::keyClick(notice, Qt::Key_Escape);
    EXPECT_FALSE(notice->isVisible());
    QTest::mouseClick(tab_->logOutButton(), Qt::LeftButton);
    EXPECT_TRUE(notice->isVisible()) << "shown again";
    EXPECT_EQ(questions, 1);
    EXPECT_EQ(account_->logOuts, 1);

    // The keyring answers: the log-out ends, and its notice goes.
    account_->heldLogOut();
    EXPECT_EQ(logOutNotice(), nullptr);
    EXPECT_FALSE(notice->isVisible());
}

// The question's own window: Return and Escape both answer Cancel, which keeps the user in.
TEST(LogOutQuestion, ReturnAndEscapeBothCancel) {
    for (Qt::Key key : {Qt::Key_Return, Qt::Key_Escape}) {
        SCOPED_TRACE(key == Qt::Key_Return ? "Return" : "Escape");
        std::unique_ptr<ui::AlertPanel> panel = logOutQuestion().makePanel();
        panel->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(panel.get()));
        EXPECT_EQ(panel->defaultButton()->text().remove(QLatin1Char('&')), QStringLiteral("Cancel"));
        QTest::keyClick(panel.get(), key);
        EXPECT_EQ(panel->response(), int(ui::Alert::firstButtonReturn));
    }
}

// A deletion that failed on the service's side says so in the alert's own words and one plain
// sentence of the failure's kind, never with the error's technical description.
TEST_F(AccountPreferencesTest, AFailedDeletionIsSaidInPlainWords) {
    using Code = platform::HttpError::Code;
    using Kind = engine::UserPoolError::Kind;
    window_->tabViewController()->setManagementItem(account_);
    auto* remove = acknowledgedDeletionSheet();
    ASSERT_NE(remove, nullptr);
    account_->deleteSucceeds = false;
    const struct {
        const char* name;
        engine::AuthenticationManagerError error;
        QStringList said;  // the sentences that may follow the alert's message
    } cases[] = {
        {"the account API refused the connection", engine::NetworkError(platform::HttpError{Code::connectionRefused, "Connection refused"}),
         app_testing::notReached()},
        {"the account API answered 500", engine::NetworkError(engine::ResponseError::badStatusCode(500)), {app_testing::serviceError()}},
        {"the user pool was not reached", engine::UserPoolError::make(Kind::network, "DeleteUser: connectionRefused: Connection refused", "connectionRefused"),
         app_testing::notReached()},
        {"the user pool's internal error",
         engine::UserPoolError::make(Kind::serverError, "java.lang.IllegalStateException", "InternalErrorException"),
         {app_testing::serviceError()}},
        {"the keyring is locked", platform::KeychainError{platform::KeychainError::Code::dismissed, "org.freedesktop.Secret.Error: dismissed"},
         {failures::sentence(failures::Failure::keyring)}},
        // Nothing was sent, so nothing can have been deleted: no check, just try again.
        {"not sent: the sign-in's renewal got no answer", engine::NetworkError::signIn(engine::SignInFailure::noAnswer, "HTTP 503"),
         {QStringLiteral("No answer came from the service. Try again later.")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        account_->deleteError = c.error;
        QStringList shown;
        ui::Alert::setRunner([&](ui::Alert& alert) {
            auto panel = alert.makePanel(remove->view()->window());
            panel->show();
            for (const QLabel* label : panel->findChildren<QLabel*>()) {
                if (label->isVisible() && !label->text().isEmpty()) shown << label->text();
            }
            return int(ui::Alert::firstButtonReturn);
        });
        QTest::mouseClick(remove->deleteAccountButton(), Qt::LeftButton);
        ASSERT_TRUE(waitFor([&] { return !shown.isEmpty() && !remove->isProcessing(); }));
        ASSERT_EQ(shown.size(), 2) << shown.join(" / ").toStdString();
        EXPECT_EQ(shown[0], QStringLiteral("Your account could not be deleted."));
        EXPECT_TRUE(c.said.contains(shown[1])) << shown[1].toStdString();
        for (const QString& text : shown) EXPECT_TRUE(app_testing::readsPlainly(text));
    }
}

// A deletion refused with the sign-in (the API refusing the token or the account, or the user pool
// ending the session before anything was sent) deleted nothing: the sheet closes without an alert
// and the log-out that follows is for a refused deletion, never for a deleted account.
TEST_F(AccountPreferencesTest, ADeletionRefusedWithTheSignInLogsOutAsNotDeleted) {
    using engine::NetworkError;
    deletionFails();
    const struct {
        const char* name;
        engine::AuthenticationManagerError error;
    } cases[] = {
        {"401", NetworkError(engine::ResponseError::badStatusCode(401))},
        {"403", NetworkError(engine::ResponseError::badStatusCode(403))},
        {"404", NetworkError(engine::ResponseError::badStatusCode(404))},
        {"the pool ended the session", NetworkError::signIn(engine::SignInFailure::ended, "Refresh Token has been revoked")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        account_->deleteError = c.error;
        account_->logOutCauses.clear();
        auto* remove = acknowledgedDeletionSheet();
        ASSERT_NE(remove, nullptr);
        QTest::mouseClick(remove->deleteAccountButton(), Qt::LeftButton);
        ASSERT_TRUE(waitFor([&] { return tab_->presentedSheet() == nullptr; }));
        EXPECT_EQ(account_->logOutCauses, std::vector<std::string>{"deletion refused"});
        EXPECT_EQ(account_->presenceReads, 0) << "a refusal was read as a possible deletion";
    }
    EXPECT_EQ(alerts_, 0);
}

// A deletion that got no answer may have gone through: the sheet says so, never that the service
// was not reached, and reads the account again before Delete is offered again; a deleted account
// logs out as a deletion that answered does, and while the account cannot be read the sheet offers
// Check Again, which reads again and never deletes a second time.
TEST_F(AccountPreferencesTest, ADeletionWithoutAnAnswerIsCheckedBeforeItIsOfferedAgain) {
    using Presence = AccountPreferencesManagement::AccountPresence;
    deletionFails();
    account_->deleteError = engine::NetworkError(platform::HttpError{platform::HttpError::Code::timedOut, "Operation timed out"});
    const auto statusShown = [](AccountPreferencesDeleteAccountViewController* remove) {
        QLabel* status = remove->statusLabel();
        return status->isVisible() ? status->text() : QString();
    };

    // Still there: said so, and Delete is offered again.
    auto* remove = acknowledgedDeletionSheet();
    ASSERT_NE(remove, nullptr);
    account_->presences = {Presence::present, Presence::present};
    QTest::mouseClick(remove->deleteAccountButton(), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return !remove->isProcessing(); }));
    EXPECT_EQ(account_->presenceReads, 2) << "a read that finds the account is confirmed by a second one";
    EXPECT_TRUE(statusShown(remove).contains(QStringLiteral("still there"))) << statusShown(remove).toStdString();
    EXPECT_EQ(remove->deleteAccountButton()->title(), QStringLiteral("Delete Account"));
    EXPECT_TRUE(remove->deleteAccountButton()->isEnabled());

    // Not readable yet: Check Again reads again, and never deletes again; then it is gone.
    account_->presences = {Presence::unknown, Presence::deleted};
    QTest::mouseClick(remove->deleteAccountButton(), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return !remove->isProcessing(); }));
    EXPECT_EQ(account_->deletions, 2);
    EXPECT_EQ(account_->presenceReads, 3);
    EXPECT_TRUE(statusShown(remove).contains(QStringLiteral("may have been deleted")) ||
                statusShown(remove).contains(QStringLiteral("could not check")))
        << statusShown(remove).toStdString();
    EXPECT_EQ(remove->deleteAccountButton()->title(), QStringLiteral("Check Again"));
    EXPECT_TRUE(remove->deleteAccountButton()->isEnabled());
    QTest::mouseClick(remove->deleteAccountButton(), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return tab_->presentedSheet() == nullptr; }));
    EXPECT_EQ(account_->deletions, 2) << "no second deletion before the account was read";
    EXPECT_EQ(account_->presenceReads, 4);
    EXPECT_EQ(account_->logOuts, 1) << "a deleted account logs out";
    EXPECT_EQ(alerts_, 0) << "nothing says the request failed";
}

// Check Again only reads the account again: it wears the look of a plain main action, never the
// red fill of the deletion; Delete Account, offered again, is red again.
TEST_F(AccountPreferencesTest, CheckAgainIsNotDrawnAsADestructiveAction) {
    window_->tabViewController()->setManagementItem(account_);
    auto* remove = acknowledgedDeletionSheet();
    ASSERT_NE(remove, nullptr);
    CWButton* button = remove->deleteAccountButton();
    const auto look = [button] { return button->cellAs<CWBevelButtonCell>()->style(); };
    const auto fill = [button] { return button->grab().toImage().pixelColor(button->width() / 2, 6); };
    ASSERT_EQ(look(), bevel::filledRed);
    const QColor red = fill();
    remove->setDeletionStatus(QStringLiteral("Your account may have been deleted."), true);
    ASSERT_EQ(button->title(), QStringLiteral("Check Again"));
    EXPECT_EQ(look(), bevel::filledBlue);
    EXPECT_NE(fill(), red);
    remove->setDeletionStatus(QString(), false);
    ASSERT_EQ(button->title(), QStringLiteral("Delete Account"));
    EXPECT_EQ(look(), bevel::filledRed);
}

// While the deletion waits for the service, Cancel is greyed, and the sheet says why.
TEST_F(AccountPreferencesTest, TheDeletionsWaitSaysWhyCancelIsUnavailable) {
    window_->tabViewController()->setManagementItem(account_);
    auto* remove = acknowledgedDeletionSheet();
    ASSERT_NE(remove, nullptr);
    // The answer reaches the sheet on a later turn of the event loop: until then it waits.
    QTest::mouseClick(remove->deleteAccountButton(), Qt::LeftButton);
    ASSERT_TRUE(remove->isProcessing());
    EXPECT_FALSE(remove->cancelButton()->isEnabled());
    EXPECT_TRUE(remove->statusLabel()->isVisible());
    EXPECT_TRUE(remove->statusLabel()->text().contains(QStringLiteral("Cancel is unavailable"))) << remove->statusLabel()->text().toStdString();
}

// The first read after a deletion without an answer may be answered before the service deleted
// the account: the account found there is read again, and the deletion that went through ends
// logged out, never with "it was not deleted".
TEST_F(AccountPreferencesTest, AReadThatOvertookTheDeletionDoesNotSayTheAccountIsThere) {
    using Presence = AccountPreferencesManagement::AccountPresence;
    window_->tabViewController()->setManagementItem(account_);
    account_->deleteSucceeds = false;
    // A deletion whose answer was lost, could not be read, or was a gateway's, may have gone through;
    // its errors say that their request was a change, as the REST core marks them.
    const engine::AuthenticationManagerError lost[] = {
        engine::NetworkError(platform::HttpError{platform::HttpError::Code::connectionLost, "closed"}).markChange(true),
        engine::NetworkError(engine::ResponseError::decodingFailed()).markChange(true),
        engine::NetworkError(engine::ResponseError::badStatusCode(503)).markChange(true),
    };
    for (const auto& error : lost) {
        SCOPED_TRACE(error.description());
        account_->deleteError = error;
        account_->deletions = account_->presenceReads = account_->logOuts = 0;
        account_->presences = {Presence::present, Presence::deleted};
        auto* remove = acknowledgedDeletionSheet();
        ASSERT_NE(remove, nullptr);
        QStringList said;
        QPointer<AccountPreferencesDeleteAccountViewController> watched(remove);
        QTest::mouseClick(remove->deleteAccountButton(), Qt::LeftButton);
        ASSERT_TRUE(waitFor([&] {
            if (watched && watched->statusLabel()->isVisible() && !said.contains(watched->statusLabel()->text())) said << watched->statusLabel()->text();
            return tab_->presentedSheet() == nullptr;
        }));
        EXPECT_EQ(account_->deletions, 1);
        EXPECT_EQ(account_->presenceReads, 2);
        EXPECT_EQ(account_->logOuts, 1);
        for (const QString& text : said) EXPECT_FALSE(text.contains(QStringLiteral("still there"))) << text.toStdString();
    }
}

TEST_F(AccountPreferencesTest, DeletionNeedsBothAcknowledgementsAndShowsAFailureOrLogsOut) {
    window_->tabViewController()->setManagementItem(account_);
    QTest::mouseClick(tab_->deleteMyAccountButton(), Qt::LeftButton);
    auto* remove = sheet<AccountPreferencesDeleteAccountViewController>();
    ASSERT_NE(remove, nullptr);
    QCheckBox* userData = remove->understandUserDataLostCheckbox();
    QCheckBox* appData = remove->understandAppDataLostCheckbox();
    const struct {
        bool user, app, enabled;
    } ticks[] = {{false, false, false}, {true, false, false}, {false, true, false}, {true, true, true}, {true, false, false}, {true, true, true}};
    for (const auto& t : ticks) {
        SCOPED_TRACE(testing::Message() << t.user << t.app);
        userData->setChecked(t.user);
        appData->setChecked(t.app);
        EXPECT_EQ(remove->deleteAccountButton()->isEnabled(), t.enabled);
    }

    // A failure: one alert built from the error, then the sheet is usable again.
    account_->deleteSucceeds = false;
    int alerts = 0;
    ui::Alert::setRunner([&](ui::Alert& alert) {
        ++alerts;
        EXPECT_EQ(alert.messageText, QStringLiteral("Your account could not be deleted."));
        EXPECT_FALSE(alert.informativeText.isEmpty());
        return int(ui::Alert::firstButtonReturn);
    });
    QTest::mouseClick(remove->deleteAccountButton(), Qt::LeftButton);
    EXPECT_TRUE(remove->isProcessing()) << "the answer comes on the main thread later";
    EXPECT_FALSE(remove->cancelButton()->isEnabled());
    CWButton* deleteButton = remove->deleteAccountButton();
    EXPECT_TRUE(deleteButton->isBusy() && deleteButton->busySpinner()->isVisible()) << "waiting shows on the button";
    EXPECT_EQ(deleteButton->title(), QStringLiteral("Delete Account"));
    // The spinner turns beside the title, clear of the button's rounded edge.
    ASSERT_TRUE(waitFor([&] { return deleteButton->width() >= deleteButton->sizeHint().width(); }));
    const QRect spinner = deleteButton->busySpinner()->geometry();
    EXPECT_TRUE(deleteButton->rect().contains(spinner));
    EXPECT_GE(spinner.left(), 8) << "the spinner touches the button's edge";
    EXPECT_LT(spinner.right(), deleteButton->titleTextRect().left()) << "the spinner covers the title";
    ASSERT_TRUE(waitFor([&] { return !remove->isProcessing(); }));
    EXPECT_FALSE(deleteButton->isBusy() || deleteButton->busySpinner()->isVisible());
    EXPECT_EQ(alerts, 1);
    EXPECT_EQ(tab_->presentedSheet(), remove);
    for (QWidget* control : {static_cast<QWidget*>(userData), static_cast<QWidget*>(appData),
                             static_cast<QWidget*>(remove->cancelButton()), static_cast<QWidget*>(remove->deleteAccountButton())}) {
        EXPECT_TRUE(control->isEnabled());
    }
    EXPECT_EQ(account_->logOuts, 0);

    // Success: the sheet closes and the user is logged out.
    account_->deleteSucceeds = true;
    QTest::mouseClick(remove->deleteAccountButton(), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return tab_->presentedSheet() == nullptr; }));
    EXPECT_EQ(account_->deletions, 2);
    EXPECT_EQ(account_->logOuts, 1);
    EXPECT_EQ(alerts, 1);

    // The model gone while the sheet is open: nothing starts and the sheet stays usable.
    QTest::mouseClick(tab_->deleteMyAccountButton(), Qt::LeftButton);
    remove = sheet<AccountPreferencesDeleteAccountViewController>();
    ASSERT_NE(remove, nullptr);
    remove->understandUserDataLostCheckbox()->setChecked(true);
    remove->understandAppDataLostCheckbox()->setChecked(true);
    window_->tabViewController()->setManagementItem(nullptr);
    QTest::mouseClick(remove->deleteAccountButton(), Qt::LeftButton);
    EXPECT_FALSE(remove->isProcessing());
    EXPECT_TRUE(remove->cancelButton()->isEnabled());
    EXPECT_EQ(account_->deletions, 2);
}

TEST_F(AccountPreferencesTest, ThePasswordIsCheckedBeforeTheKeyShowsAndEachErrorReplacesTheLast) {
    window_->tabViewController()->setManagementItem(account_);
    QTest::mouseClick(tab_->showSecurityKeyButton(), Qt::LeftButton);
    auto* password = sheet<AccountPreferencesEnterMasterPasswordViewController>();
    ASSERT_NE(password, nullptr);
    EXPECT_EQ(password->view()->focusWidget(), password->masterPasswordTextField()) << "focus starts in the field";
    EXPECT_EQ(password->box()->height(), 151);

    // Nothing typed: answered at once, without asking the user pool.
    press(password, Qt::Key_Return);
    EXPECT_EQ(password->passwordError(), QStringLiteral("Error while checking password"));
    EXPECT_TRUE(account_->checked.empty());
    EXPECT_TRUE(password->confirmButton()->isEnabled());

    // The pool's refusal marks the field; a failure of the service is said plainly beside an
    // unmarked field.
    const struct {
        const char* typed;
        PasswordCheckFailure answer;
    } tries[] = {{"wrong", {QStringLiteral("Incorrect password"), true}},
                 {" wrong again ", {app_testing::serviceError(), false}},
                 {"unreached", {app::failures::sentence(app::failures::Failure::serviceUnreachable), false}}};
    for (const auto& attempt : tries) {
        SCOPED_TRACE(attempt.typed);
        account_->passwordAnswer = attempt.answer;
        password->masterPasswordTextField()->clear();
        QTest::keyClicks(password->masterPasswordTextField(), QString::fromLatin1(attempt.typed));
        press(password, Qt::Key_Return);
        EXPECT_TRUE(password->isProcessing());
        EXPECT_FALSE(password->masterPasswordTextField()->isEnabled());
        CWButton* confirm = password->confirmButton();
        EXPECT_TRUE(confirm->isBusy() && confirm->busySpinner()->isVisible()) << "waiting shows on the button";
        ASSERT_TRUE(waitFor([&] { return !password->isProcessing(); }));
        EXPECT_FALSE(confirm->isBusy());
        EXPECT_EQ(account_->checked.back(), QString::fromLatin1(attempt.typed)) << "the password goes as typed";
        EXPECT_EQ(password->errorLabel()->text(), attempt.answer.text);
        EXPECT_EQ(password->masterPasswordTextField()->isAccentuated(), attempt.answer.aboutPassword);
        // The error lines open, and show the whole sentence inside the sheet.
        QLabel* line = password->errorLabel();
        EXPECT_TRUE(waitFor([&] {
            return line->height() >= 25 && line->height() >= line->heightForWidth(line->width()) && password->box()->height() == 151 + line->height();
        })) << line->height() << " for " << line->heightForWidth(line->width());
        const QRect shown(line->mapTo(line->window(), QPoint(0, 0)), line->size());
        EXPECT_TRUE(line->window()->rect().contains(shown));
        EXPECT_EQ(app_testing::clippedTexts(line->window()), QStringList());
        EXPECT_TRUE(password->confirmButton()->isEnabled() && password->cancelButton()->isEnabled() &&
                    password->masterPasswordTextField()->isEnabled());
    }

    // The right password: the key's sheet replaces this one and shows the key.
    account_->passwordAnswer.reset();
    QTest::keyClicks(password->masterPasswordTextField(), QStringLiteral("!"));
    press(password, Qt::Key_Return);
    ASSERT_TRUE(waitFor([&] { return sheet<AccountPreferencesSecurityKeyViewController>() != nullptr; }));
    auto* key = sheet<AccountPreferencesSecurityKeyViewController>();
    // In the groups the sign-up showed it in.
    EXPECT_EQ(key->securityKeyTextField()->text(), QStringLiteral("01234567-89abcdef-01234567-89abcdef"));
    EXPECT_TRUE(key->securityKeyTextField()->isReadOnly());
}

// The check may wait long for a hung service: Cancel and Escape close the sheet meanwhile, and a
// right password that is confirmed after the user left shows no key.
TEST_F(AccountPreferencesTest, CancelAndEscapeCloseThePasswordSheetWhileTheCheckWaits) {
    window_->tabViewController()->setManagementItem(account_);
    account_->holdPasswordCheck = true;
    for (const bool escape : {false, true}) {
        SCOPED_TRACE(escape ? "Escape" : "Cancel");
        QTest::mouseClick(tab_->showSecurityKeyButton(), Qt::LeftButton);
        auto* password = sheet<AccountPreferencesEnterMasterPasswordViewController>();
        ASSERT_NE(password, nullptr);
        QTest::keyClicks(password->masterPasswordTextField(), QStringLiteral("right"));
        press(password, Qt::Key_Return);
        ASSERT_TRUE(account_->heldCheck) << "the check waits";
        ASSERT_TRUE(password->cancelButton()->isVisible() && password->cancelButton()->isEnabled());
        if (escape) {
            press(password, Qt::Key_Escape);
        } else {
            QTest::mouseClick(password->cancelButton(), Qt::LeftButton);
        }
        ASSERT_TRUE(waitFor([&] { return tab_->presentedSheet() == nullptr; }));
        std::exchange(account_->heldCheck, {})(std::nullopt);
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        EXPECT_EQ(tab_->presentedSheet(), nullptr) << "no key after the user left";
    }
}

// The key leaves its field only as a secret: Ctrl+C and the context menu's Copy put it on the
// clipboard with the secret mark.
TEST_F(AccountPreferencesTest, TheShownKeyIsCopiedOnlyAsASecret) {
    QLineEdit* field = shownKeyField();
    ASSERT_NE(field, nullptr);
    const QString shown = field->text();
    ASSERT_FALSE(shown.isEmpty());
    QClipboard* clipboard = QGuiApplication::clipboard();

    const auto fromMenu = [field] {
        QContextMenuEvent menuKey(QContextMenuEvent::Keyboard, field->rect().center(), field->mapToGlobal(field->rect().center()));
        QApplication::sendEvent(field, &menuKey);
        ASSERT_TRUE(waitFor([] { return qobject_cast<QMenu*>(QApplication::activePopupWidget()) != nullptr; }));
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        QAction* copy = nullptr;
        for (QAction* action : menu->actions()) {
            if (action->text().startsWith(QStringLiteral("&Copy\t"))) copy = action;
        }
        ASSERT_NE(copy, nullptr);
        copy->trigger();
        menu->close();
    };
    const struct {
        const char* what;
        std::function<void()> copy;
    } ways[] = {{"Ctrl+C", [&] { QTest::keyClick(field, Qt::Key_C, Qt::ControlModifier); }}, {"menu Copy", fromMenu}};
    for (const auto& way : ways) {
        SCOPED_TRACE(way.what);
        clipboard->clear();
        field->setFocus();
        field->selectAll();
        way.copy();
        const QMimeData* copied = clipboard->mimeData();
        ASSERT_NE(copied, nullptr);
        EXPECT_EQ(copied->text(), shown);
        EXPECT_EQ(copied->data(QStringLiteral("x-kde-passwordManagerHint")), QByteArray("secret"));
    }
}

// The copied key outlives its sheet: the sheet wipes its field and its key as it closes, and the
// clipboard, which the program still owns, offers the key (never the zeros of the wiped buffers).
TEST_F(AccountPreferencesTest, TheCopiedKeyStaysWholeOnTheClipboardAfterTheSheetCloses) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    const struct {
        const char* what;
        std::function<void(AccountPreferencesSecurityKeyViewController*)> close;
    } closings[] = {
        {"Close", [](auto* key) { QTest::mouseClick(key->cancelButton(), Qt::LeftButton); }},
        {"Escape", [](auto* key) { press(key, Qt::Key_Escape); }},
    };
    for (const auto& closing : closings) {
        SCOPED_TRACE(closing.what);
        clipboard->clear();
        QLineEdit* field = shownKeyField();
        ASSERT_NE(field, nullptr);
        const QString shown = QString(field->text().constData(), field->text().size());
        ASSERT_FALSE(shown.isEmpty());
        field->setFocus();
        field->selectAll();
        QTest::keyClick(field, Qt::Key_C, Qt::ControlModifier);
        closing.close(sheet<AccountPreferencesSecurityKeyViewController>());
        ASSERT_TRUE(waitFor([&] { return tab_->presentedSheet() == nullptr; }));
        const QString pasted = clipboard->text();
        EXPECT_FALSE(pasted.contains(QChar(0))) << "the clipboard offers NULs as the key";
        EXPECT_EQ(pasted.toStdString(), shown.toStdString());
    }
}

// Selecting the shown key puts nothing on the X11 selection, where every program of the session
// could read it.
TEST_F(AccountPreferencesTest, TheShownKeyStaysOffTheX11Selection) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard->supportsSelection()) GTEST_SKIP() << "the platform has no X11 selection";
    QLineEdit* field = shownKeyField();
    ASSERT_NE(field, nullptr);
    const QString shown = field->text();
    ASSERT_FALSE(shown.isEmpty());
    clipboard->clear(QClipboard::Selection);
    field->setFocus();
    field->setCursorPosition(0);
    QTest::keyClick(field, Qt::Key_End, Qt::ShiftModifier);
    ASSERT_EQ(field->selectedText(), shown);
    EXPECT_NE(clipboard->text(QClipboard::Selection), shown) << "the key went to the X11 selection";
}

// Neither the password nor the key outlives its sheet: what each still holds as it closes (the
// password field's undo history included; the field shows the password, as the eye allows).
TEST_F(AccountPreferencesTest, TheSheetsLetGoOfThePasswordAndTheKeyAsTheyClose) {
    window_->tabViewController()->setManagementItem(account_);
    QStringList left;
    int closed = 0;
    QObject::connect(tab_, &ui::ViewController::sheetDismissed, tab_, [&](ui::ViewController* sheet) {
        ++closed;
        if (auto* password = qobject_cast<AccountPreferencesEnterMasterPasswordViewController*>(sheet)) {
            password->masterPasswordTextField()->undo();
            if (!password->masterPasswordTextField()->text().isEmpty()) left << "password field";
            if (password->password()) left << "password";
        } else if (auto* key = qobject_cast<AccountPreferencesSecurityKeyViewController*>(sheet)) {
            if (!key->securityKeyTextField()->text().isEmpty()) left << "key field";
            if (key->securityKey()) left << "key";
        }
    });
    QTest::mouseClick(tab_->showSecurityKeyButton(), Qt::LeftButton);
    auto* password = sheet<AccountPreferencesEnterMasterPasswordViewController>();
    ASSERT_NE(password, nullptr);
    password->masterPasswordTextField()->setEchosBullets(true);
    QTest::keyClicks(password->masterPasswordTextField(), QStringLiteral("secret"));
    press(password, Qt::Key_Return);
    ASSERT_TRUE(waitFor([&] { return sheet<AccountPreferencesSecurityKeyViewController>() != nullptr; }));
    auto* key = sheet<AccountPreferencesSecurityKeyViewController>();
    ASSERT_FALSE(key->securityKeyTextField()->text().isEmpty());
    // Copies that share the sheet's buffers (as QString copies do): what the field holds, what it
    // lays out for display, and the key itself. Closing overwrites the characters in place, so
    // they read zeros afterwards instead of lingering in freed memory.
    const QString shown = key->securityKeyTextField()->text();
    const QString displayed = key->securityKeyTextField()->displayText();
    const QString held = *key->securityKey();
    QTest::mouseClick(key->cancelButton(), Qt::LeftButton);
    EXPECT_EQ(closed, 2);
    EXPECT_EQ(left, QStringList());
    for (const QString* text : {&shown, &displayed, &held}) {
        ASSERT_FALSE(text->isEmpty());
        EXPECT_EQ(*text, QString(text->size(), QChar(0))) << "not wiped: " << text->toStdString();
    }
}

TEST_F(AccountPreferencesTest, TheKeyIsSavedAsAnOwnerOnlyRtfFileAndOnlyASavedKeyClosesTheSheet) {
    window_->tabViewController()->setManagementItem(account_);
    ASSERT_TRUE(tab_->performSegue(QStringLiteral("ShowSecurityKeySegueIdentifier"), tab_));
    auto* key = sheet<AccountPreferencesSecurityKeyViewController>();
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(key->view()->focusWidget(), key->saveButton());

    // Cancelled panel, then a folder that cannot be written: the sheet stays.
    const QString proposed = documents_.path() + QStringLiteral("/Quillon Security Key.rtf");
    for (std::optional<QString> answer : {std::optional<QString>(), std::optional<QString>(documents_.path() + "/missing/key.rtf")}) {
        saveAnswer_ = answer;
        press(key, Qt::Key_Return);
        EXPECT_EQ(tab_->presentedSheet(), key);
    }
    EXPECT_EQ(proposals_, (QStringList{proposed, proposed}));

    saveAnswer_ = documents_.path() + QStringLiteral("/saved.rtf");
    QPointer<QLineEdit> field = key->securityKeyTextField();
    press(key, Qt::Key_Return);
    EXPECT_EQ(tab_->presentedSheet(), nullptr);
    EXPECT_TRUE(field.isNull() || field->text().isEmpty()) << "the key leaves the closed sheet";
    QFile saved(*saveAnswer_);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_EQ(saved.permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther | QFileDevice::WriteGroup | QFileDevice::WriteOther), 0);
    const QByteArray document = saved.readAll();
    EXPECT_TRUE(document.startsWith("{\\rtf1")) << document.toStdString();
    EXPECT_TRUE(document.contains("01234567-89abcdef-01234567-89abcdef"));

    // Without a model the sheet shows nothing and saves nothing.
    window_->tabViewController()->setManagementItem(nullptr);
    ASSERT_TRUE(tab_->performSegue(QStringLiteral("ShowSecurityKeySegueIdentifier"), tab_));
    key = sheet<AccountPreferencesSecurityKeyViewController>();
    ASSERT_NE(key, nullptr);
    EXPECT_TRUE(key->securityKeyTextField()->text().isEmpty());
    proposals_.clear();
    press(key, Qt::Key_Return);
    EXPECT_TRUE(proposals_.isEmpty());
    EXPECT_EQ(tab_->presentedSheet(), key);
}

// The save panel of the shipped program: a file dialog over the sheet, proposing the name in the
// folder, answering once with the chosen file or with none when cancelled.
TEST(AccountPreferencesSavePanel, TheFileDialogProposesTheNameAndAnswersOnce) {
    QTemporaryDir folder;
    const QString proposed = folder.path() + QStringLiteral("/Quillon Security Key.rtf");
    const PreferencesEnvironment env = PreferencesEnvironment::standard({});
    QWidget parent;
    parent.show();
    for (bool accept : {true, false}) {
        SCOPED_TRACE(accept ? "saved" : "cancelled");
        std::vector<std::optional<QString>> answers;
        env.chooseSaveLocation(&parent, proposed, [&](std::optional<QString> path) { answers.push_back(path); });
        QPointer<QFileDialog> dialog = parent.findChild<QFileDialog*>();
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptSave);
        EXPECT_EQ(dialog->windowModality(), Qt::WindowModal);
        EXPECT_EQ(dialog->defaultSuffix(), QStringLiteral("rtf"));
        if (accept) {
            QMetaObject::invokeMethod(dialog.data(), "accept");  // as the Save button does
        } else {
            QTest::keyClick(dialog, Qt::Key_Escape);
        }
        ASSERT_TRUE(waitFor([&] { return dialog.isNull(); })) << "the dialog goes once answered";
        ASSERT_EQ(answers.size(), 1u);
        if (accept) {
            EXPECT_EQ(answers.front(), proposed);
        } else {
            EXPECT_EQ(answers.front(), std::nullopt);
        }
    }
}

// Without a folder given, the save dialog opens in Documents, or in the home folder when there is
// no Documents folder (a missing folder would leave the dialog in the working folder).
TEST(AccountPreferencesSaveFolder, TheKeyIsProposedInDocumentsOrElseInTheHomeFolder) {
    app_testing::ScopedSettings scoped;
    QTemporaryDir home;
    const QByteArray previousHome = qgetenv("HOME");
    qputenv("HOME", home.path().toUtf8());
    QStringList proposals;
    PreferencesEnvironment env;
    env.settings = &scoped.settings();
    env.sendEvent = [](const StatisticEvent&) {};
    env.chooseSaveLocation = [&](QWidget*, const QString& proposed, std::function<void(std::optional<QString>)> done) {
        proposals << proposed;
        done(std::nullopt);
    };
    PreferencesWindowController window(env);
    window.showWindow();
    window.tabViewController()->showPreferences(QStringLiteral("AccountTab"));
    AccountPreferencesViewController* tab = window.tabViewController()->accountViewController();
    window.tabViewController()->setManagementItem(std::make_shared<FakeAccount>());
    ASSERT_TRUE(tab->performSegue(QStringLiteral("ShowSecurityKeySegueIdentifier"), tab));
    auto* key = qobject_cast<AccountPreferencesSecurityKeyViewController*>(tab->presentedSheet());
    ASSERT_NE(key, nullptr);
    QTest::mouseClick(key->saveButton(), Qt::LeftButton);
    ASSERT_TRUE(QDir(home.path()).mkdir(QStringLiteral("Documents")));
    QTest::mouseClick(key->saveButton(), Qt::LeftButton);
    qputenv("HOME", previousHome);
    const QString name = QStringLiteral("/Quillon Security Key.rtf");
    EXPECT_EQ(proposals, (QStringList{home.path() + name, home.path() + QStringLiteral("/Documents") + name}));
}

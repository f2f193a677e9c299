// The preferences window in the gallery: each tab (the Account tab signed in and signed out) and
// each of the Account tab's sheets in its states.
#include <QAbstractButton>
#include <QCheckBox>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

#include "app/preferences/account_preferences_management.h"
#include "app/preferences/account_preferences_sheets.h"
#include "app/preferences/account_preferences_view_controller.h"
#include "app/preferences/log_out_question.h"
#include "app/services/app_notifications.h"
#include "app/ui/alert.h"
#include "app/preferences/preferences_tab_view_controller.h"
#include "app/services/settings.h"
#include "app/ui/controls/text_fields.h"
#include "platform/defaults/user_defaults.h"
#include "tests/app/gallery/gallery.h"

namespace gallery {

namespace {

using namespace app;

constexpr auto kSettle = std::chrono::milliseconds(600);

// An account whose password check answers passwordRefusal as the program's account turns it
// into words (none: it never answers, after the service took the password when keyringWaits), and
// whose deletion fails with deletionFailure (none: it never answers); the account's presence
// cannot be read.
class GalleryAccount final : public AccountPreferencesManagement {
public:
    explicit GalleryAccount(QString email = QStringLiteral("ann.lee@example.com"),
                            std::optional<engine::AuthenticationManagerError> passwordRefusal = std::nullopt,
                            std::optional<engine::AuthenticationManagerError> deletionFailure = std::nullopt, bool keyringWaits = false)
        : email_(std::move(email)),
          passwordRefusal_(std::move(passwordRefusal)),
          deletionFailure_(std::move(deletionFailure)),
          keyringWaits_(keyringWaits) {}
    void checkMasterPassword(const std::optional<QString>&, PasswordCheckCompletion completion,
                             std::function<void()> waitsForKeyring) override {
        if (passwordRefusal_) return completion(passwordCheckFailure(*passwordRefusal_));
        if (keyringWaits_ && waitsForKeyring) waitsForKeyring();
    }
    QString securityKey() const override { return QStringLiteral("3f9a0c5e71b24d8e96a1c0f7e2d45b38"); }
    std::optional<QString> email() const override { return email_; }
    bool isLoggedIn() const override { return true; }
    void performLogOut(std::function<void()>) override {}
    void deleteAccount(DeleteCompletion completion) override {
        if (deletionFailure_) completion(false, deletionFailure_);
    }

private:
    QString email_;
    std::optional<engine::AuthenticationManagerError> passwordRefusal_;
    std::optional<engine::AuthenticationManagerError> deletionFailure_;
    bool keyringWaits_ = false;
};

PreferencesEnvironment galleryEnvironment(bool everythingOn = false, bool originsAnswered = false) {
    static platform::UserDefaults store(QStringLiteral("gallery.preferences"));
    static Settings settings(store);
    for (const char* key : {"launchAtStartupEnabled", "statusItemEnabled", "statisticEnabled", "RunningInBackgroundAllowed"}) {
        store.setValue(QString::fromLatin1(key), everythingOn ? QVariant(true) : QVariant());
    }
    PreferencesEnvironment env;
    env.settings = &settings;
    env.sendEvent = [](const StatisticEvent&) {};
    env.chooseSaveLocation = [](QWidget*, const QString&, std::function<void(std::optional<QString>)> done) { done(std::nullopt); };
    if (originsAnswered) {
        env.extensionOrigins.read = [] {
            return QMap<QString, bool>{{QStringLiteral("chrome-extension://abcdefghijklmnopabcdefghijklmnop"), true},
                                       {QStringLiteral("moz-extension://0b1c2d3e-aaaa-bbbb-cccc-0123456789ab"), false},
                                       {QStringLiteral("moz-extension://7f3e9a10-1234-4cde-8f00-a1b2c3d4e5f6"), true},
                                       {QStringLiteral("chrome-extension://") + QString(128, QLatin1Char('q')), false}};
        };
        env.extensionOrigins.remove = [](const QString&) {};
    }
    return env;
}

// The preferences window, as the program opens it, on one tab; signedIn as the account given,
// signed out when it is empty.
WindowFactory tab(const char* identifier, QString account = QStringLiteral("ann.lee@example.com"), bool everythingOn = false,
                  bool originsAnswered = false) {
    return [=]() -> std::unique_ptr<ui::WindowController> {
        auto window = std::make_unique<PreferencesWindowController>(galleryEnvironment(everythingOn, originsAnswered));
        window->tabViewController()->setManagementItem(account.isEmpty() ? nullptr : std::make_shared<GalleryAccount>(account));
        window->tabViewController()->showPreferences(QString::fromLatin1(identifier));
        return window;
    };
}

// The Account tab with its password sheet open, as Show Security Key opens it, and a password
// typed and confirmed, which the account refuses with refusal.
WindowFactory passwordRefused(std::optional<engine::AuthenticationManagerError> refusal, bool keyringWaits = false) {
    return [=]() -> std::unique_ptr<ui::WindowController> {
        auto window = std::make_unique<PreferencesWindowController>(galleryEnvironment());
        PreferencesTabViewController* tabs = window->tabViewController();
        tabs->setManagementItem(std::make_shared<GalleryAccount>(QStringLiteral("ann.lee@example.com"), refusal, std::nullopt, keyringWaits));
        tabs->showPreferences(QString::fromLatin1(PreferencesPanels::account));
        AccountPreferencesViewController* account = tabs->accountViewController();
        onceShown(*window, [account = QPointer(account)] {
            if (!account) return;
            account->showSecurityKeyButton()->click();
            auto* sheet = qobject_cast<AccountPreferencesEnterMasterPasswordViewController*>(account->presentedSheet());
            if (!sheet) return;
            sheet->masterPasswordTextField()->insert(QStringLiteral("Secret12"));
            sheet->confirmButton()->click();
        });
        return window;
    };
}

// The Account tab with Delete My Account pressed, both acknowledgements ticked and Delete Account
// pressed; the deletion fails with deletionFailure, or never answers.
WindowFactory deletion(std::optional<engine::AuthenticationManagerError> deletionFailure) {
    return [=]() -> std::unique_ptr<ui::WindowController> {
        auto window = std::make_unique<PreferencesWindowController>(galleryEnvironment());
        PreferencesTabViewController* tabs = window->tabViewController();
        tabs->setManagementItem(std::make_shared<GalleryAccount>(QStringLiteral("ann.lee@example.com"), std::nullopt, deletionFailure));
        tabs->showPreferences(QString::fromLatin1(PreferencesPanels::account));
        AccountPreferencesViewController* account = tabs->accountViewController();
        onceShown(*window, [account = QPointer(account)] {
            if (!account) return;
            account->deleteMyAccountButton()->click();
            auto* sheet = qobject_cast<AccountPreferencesDeleteAccountViewController*>(account->presentedSheet());
            if (!sheet) return;
            sheet->understandUserDataLostCheckbox()->setChecked(true);
            sheet->understandAppDataLostCheckbox()->setChecked(true);
            sheet->deleteAccountButton()->click();
        });
        return window;
    };
}

// One sheet as it looks attached to the window; adjust sets its state once it has appeared.
template <typename Sheet>
Factory sheet(std::function<void(Sheet&)> adjust = {}) {
    return [=]() -> std::unique_ptr<QWidget> {
        auto holder = std::make_unique<QWidget>();
        auto* layout = new QVBoxLayout(holder.get());  // owned by the holder
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSizeConstraint(QLayout::SetFixedSize);
        auto* controller = new Sheet(galleryEnvironment(), holder.get());  // a QObject child of the holder
        layout->addWidget(controller->view());
        controller->beginAppearance(true);
        controller->endAppearance();
        if (adjust) adjust(*controller);
        return holder;
    };
}

}  // namespace

void addPreferencesScreens() {
    const QString account = QStringLiteral("ann.lee@example.com");
    addWindow("preferences_tabs", "general_defaults", tab(PreferencesPanels::general), kSettle);
    addWindow("preferences_tabs", "general_all_on", tab(PreferencesPanels::general, account, true), kSettle);
    addWindow("preferences_tabs", "account_signed_in", tab(PreferencesPanels::account), kSettle);
    addWindow("preferences_tabs", "account_long_address",
              tab(PreferencesPanels::account, QStringLiteral("alexandra.konstantinopoulou-vandermeer.2026@example-domain-mail.co")), kSettle);
    addWindow("preferences_tabs", "account_signed_out", tab(PreferencesPanels::account, QString()), kSettle);
    addWindow("preferences_tabs", "extension", tab(PreferencesPanels::extension), kSettle);
    addWindow("preferences_tabs", "extension_answered", tab(PreferencesPanels::extension, account, false, true), kSettle);
    addWindow("preferences_tabs", "notifications", tab(PreferencesPanels::notifications), kSettle);

    add("preferences_log_out", "question", [] { return std::unique_ptr<QWidget>(logOutQuestion().makePanel()); });
    // Log Out chosen, the keyring not done yet: the notice over the preferences window.
    addWindow("preferences_log_out", "underway", [] {
        auto window = tab(PreferencesPanels::account)();
        onceShown(*window, [shown = window.get()] { logOutShowingProgress(shown->window(), [](std::function<void()>) {}); });
        return window;
    }, kSettle);
    using Delete = AccountPreferencesDeleteAccountViewController;
    add("preferences_delete_account", "empty", sheet<Delete>());
    add("preferences_delete_account", "acknowledged", sheet<Delete>([](Delete& s) {
        s.understandUserDataLostCheckbox()->setChecked(true);
        s.understandAppDataLostCheckbox()->setChecked(true);
    }));
    // The deletion waits for the service; then it got no answer and the account could not be read.
    addWindow("preferences_delete_account", "processing", deletion(std::nullopt), kSettle);
    addWindow("preferences_delete_account", "no_answer_unchecked",
              deletion(engine::NetworkError(platform::HttpError{platform::HttpError::Code::timedOut, "no answer"})), kSettle);
    using Password = AccountPreferencesEnterMasterPasswordViewController;
    add("preferences_enter_password", "empty", sheet<Password>());
    // The user pool refuses the password; the user pool fails.
    using Kind = engine::UserPoolError::Kind;
    addWindow("preferences_enter_password", "wrong_password",
              passwordRefused(engine::UserPoolError::make(Kind::notAuthorized, "Incorrect username or password.")), kSettle);
    addWindow("preferences_enter_password", "service_failed",
              passwordRefused(engine::UserPoolError::make(Kind::serverError, "boom", "InternalErrorException")), kSettle);
    // The check waits for the service, then (the password taken) for the keyring, which in the end
    // runs but does not answer.
    addWindow("preferences_enter_password", "waiting_service", passwordRefused(std::nullopt), kSettle);
    addWindow("preferences_enter_password", "waiting_keyring", passwordRefused(std::nullopt, true), kSettle);
    addWindow("preferences_enter_password", "keyring_not_answering",
              passwordRefused(platform::KeychainError{platform::KeychainError::Code::notAnswering, "Timeout was reached"}), kSettle);
    using Key = AccountPreferencesSecurityKeyViewController;
    add("preferences_security_key", "shown", sheet<Key>([](Key& s) { s.setSecurityKey(QStringLiteral("3f9a0c5e71b24d8e96a1c0f7e2d45b38")); }));
}

}  // namespace gallery

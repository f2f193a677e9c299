#include "app/authorization/authorization_tab_view_controller.h"

#include <QPointer>

#include "app/authorization/authorization_account.h"
#include "app/authorization/authorization_rules.h"
#include "app/authorization/authorization_texts.h"
#include "app/services/failure_texts.h"
#include "app/services/outcome_check.h"
#include "app/services/security_key_file.h"
#include "app/services/settings.h"
#include "app/services/statistics/events.h"
#include "platform/core/log.h"
#include "platform/dispatch/thread_check.h"
#include "platform/qt/run_on.h"

namespace app {

namespace {

// The sign-up probe's password. Four characters can never be an account password (the pool
// requires at least 8), so a refusal means "registered", never a sign-in. Never logged.
constexpr char kProbePassword[] = "qwer";

}  // namespace

// The Engine's view of the controller. Callbacks come on any thread; each is handed to the main
// thread, where it runs only while the controller exists.
class AuthorizationTabViewController::EngineDelegate final : public engine::AuthenticationManagerDelegate {
public:
    // Made on the main thread, with the controller.
    EngineDelegate(AuthorizationTabViewController* controller, std::function<void(const StatisticEvent&)> sendEvent)
        : post_(platform::callbackOn(controller,
                                     [controller](const std::shared_ptr<Work>& work) { (*work)(*controller); })),
          sendEvent_(std::move(sendEvent)) {}

    // The screen number that is visible, readable from the Engine's threads.
    std::atomic<int> visibleScreen{0};

    void authenticationManagerDidGenerateMasterSecret(engine::AuthenticationManager&, const shared::Bytes& masterSecret,
                                                      std::function<void()> completion) override {
        // The first sign-in of an account whose address was just confirmed.
        if (visibleScreen.load() == flowScreenNumber(AuthorizationFlowScreen::confirmationInformation) && sendEvent_) {
            sendEvent_(Events::Basic::confirmEmail());
        }
        post([masterSecret, completion = std::move(completion)](AuthorizationTabViewController& c) mutable {
            c.didGenerateMasterSecret(masterSecret, std::move(completion));
        });
    }
    void authenticationManagerDidRequireMasterSecret(engine::AuthenticationManager&,
                                                     std::function<void(shared::Bytes)> provideMasterSecret) override {
        post([provide = std::move(provideMasterSecret)](AuthorizationTabViewController& c) mutable {
            c.didRequireMasterSecret(std::move(provide));
        });
    }
    void authenticationManagerSignInDidReach(engine::AuthenticationManager&, engine::SignInStage stage) override {
        post([stage](AuthorizationTabViewController& c) { c.didReachSignInStage(stage); });
    }
    void authenticationManagerDidSignIn(engine::AuthenticationManager&, const engine::UserAccount& account) override {
        post([account](AuthorizationTabViewController& c) { c.didSignIn(account); });
    }
    void authenticationManagerDidSignOut(engine::AuthenticationManager&) override {
        post([](AuthorizationTabViewController& c) { c.didSignOut(); });
    }
    void authenticationManagerDidFailToSignIn(engine::AuthenticationManager&, const engine::AuthenticationManagerError& error) override {
        post([error = authorization::screenError(error, failures::Request::read)](AuthorizationTabViewController& c) { c.didFailToSignIn(error); });
    }

private:
    using Work = std::function<void(AuthorizationTabViewController&)>;
    // The work runs on the main thread only while the controller exists, so the plain pointer is
    // safe there.
    template <typename F>
    void post(F work) {
        // Shared: the Engine's completions may be move-only, and the bridge copies what it carries.
        auto shared = std::make_shared<F>(std::move(work));
        post_(std::make_shared<Work>([shared](AuthorizationTabViewController& controller) { (*shared)(controller); }));
    }

    const std::function<void(const std::shared_ptr<Work>&)> post_;
    const std::function<void(const StatisticEvent&)> sendEvent_;
};

AuthorizationTabViewController::AuthorizationTabViewController(AuthorizationEnvironment environment, QObject* parent)
    : ui::TabViewController(parent), environment_(std::move(environment)), account_(new AuthorizationAccount(this)) {
    engineDelegate_ = std::make_shared<EngineDelegate>(this, environment_.sendEvent);
}

void AuthorizationTabViewController::viewDidLoad() {
    ui::TabViewController::viewDidLoad();
    auto* login = new AuthorizationLoginViewController(environment_, this);                       // owned by this
    auto* signUp = new AuthorizationNewAccountLoginViewController(environment_, this);            // owned by this
    auto* forgot = new AuthorizationForgotPasswordViewController(environment_, this);             // owned by this
    auto* restore = new AuthorizationRestorePasswordViewController(environment_, this);           // owned by this
    auto* password = new AuthorizationNewAccountPasswordViewController(environment_, this);       // owned by this
    auto* confirm = new AuthorizationConfirmAccountViewController(environment_, this);            // owned by this
    auto* remember = new AuthorizationRememberSecretCodeViewController(environment_, false, this);  // owned by this
    auto* warning = new AuthorizationRememberSecretCodeViewController(environment_, true, this);    // owned by this
    auto* enter = new AuthorizationEnterSecretCodeViewController(environment_, this);             // owned by this
    const std::pair<AuthorizationFlowScreen, AuthorizationTabItemViewController*> tabs[] = {
        {AuthorizationFlowScreen::logIn, login},
        {AuthorizationFlowScreen::signUp, signUp},
        {AuthorizationFlowScreen::forgotPassword, forgot},
        {AuthorizationFlowScreen::restorePassword, restore},
        {AuthorizationFlowScreen::createMasterPassword, password},
        {AuthorizationFlowScreen::confirmationInformation, confirm},
        {AuthorizationFlowScreen::rememberSecretCode, remember},
        {AuthorizationFlowScreen::rememberSecretCodeWarning, warning},
        {AuthorizationFlowScreen::enterSecretCode, enter},
    };
    for (const auto& [which, screen] : tabs) addChild(rawValue(which), screen);

    // Loading: one form model for every screen, this controller as their delegate.
    for (const auto& [which, screen] : tabs) screen->setAccount(account_);
    login->setDelegate(this);
    signUp->setDelegate(this);
    forgot->setDelegate(this);
    restore->setDelegate(this);
    password->setDelegate(this);
    confirm->setDelegate(this);
    remember->setDelegate(this);
    warning->setDelegate(this);

    didSelectTab(selectedIdentifier());
    if (!environment_.settings || !environment_.settings->firstSignUpPerformed()) selectSignUpTab(true);
}

AuthorizationTabViewController::~AuthorizationTabViewController() = default;

void AuthorizationTabViewController::setupUser(std::shared_ptr<UserWrapper> userWrapper) {
    QUILLON_ASSERT_MAIN_THREAD();
    userWrapper_ = std::move(userWrapper);
    if (auto manager = this->manager()) manager->setDelegate(engineDelegate_);
}

std::shared_ptr<engine::AuthenticationManager> AuthorizationTabViewController::manager() const {
    return userWrapper_ ? userWrapper_->authenticationManager() : nullptr;
}

void AuthorizationTabViewController::setUpTransitionOptionsForForwarding(bool forward) {
    setTransitionOptions(forward ? kForwardTransition : kBackwardTransition);
}

void AuthorizationTabViewController::select(AuthorizationFlowScreen which, bool forwardTransition) {
    QUILLON_ASSERT_MAIN_THREAD();
    setUpTransitionOptionsForForwarding(forwardTransition);
    selectTabWithIdentifier(rawValue(which));
}

void AuthorizationTabViewController::selectSignUpTab(bool f) { select(AuthorizationFlowScreen::signUp, f); }
void AuthorizationTabViewController::selectLogInTab(bool f) { select(AuthorizationFlowScreen::logIn, f); }
void AuthorizationTabViewController::selectForgotPasswordTab(bool f) { select(AuthorizationFlowScreen::forgotPassword, f); }
void AuthorizationTabViewController::selectCreateMasterPasswordTab(bool f) {
    select(AuthorizationFlowScreen::createMasterPassword, f);
}
void AuthorizationTabViewController::selectRestorePasswordTab(bool f) { select(AuthorizationFlowScreen::restorePassword, f); }
void AuthorizationTabViewController::selectEmailConfirmationTab(bool f) {
    select(AuthorizationFlowScreen::confirmationInformation, f);
}
void AuthorizationTabViewController::selectRememberSecretCodeTab(bool f) { select(AuthorizationFlowScreen::rememberSecretCode, f); }
void AuthorizationTabViewController::selectRememberSecretCodeWarningTab(bool f) {
    select(AuthorizationFlowScreen::rememberSecretCodeWarning, f);
}
void AuthorizationTabViewController::selectEnterSecretCodeTab(bool f) { select(AuthorizationFlowScreen::enterSecretCode, f); }

void AuthorizationTabViewController::didSelectTab(const QString& identifier) {
    if (identifier.isEmpty()) return;  // no tab, or a tab without identifier: nothing changes
    authorizationScreen_ = authorizationFlowScreen(identifier);
    if (authorizationScreen_ == AuthorizationFlowScreen::restorePassword) ++restoreVisit_;
    currentScreen_ = flowScreenNumber(authorizationScreen_);
    engineDelegate_->visibleScreen.store(currentScreen_);
    emit currentScreenChanged(currentScreen_);
}

AuthorizationTabItemViewController* AuthorizationTabViewController::screen(AuthorizationFlowScreen which) {
    view();
    return qobject_cast<AuthorizationTabItemViewController*>(childWithIdentifier(rawValue(which)));
}

AuthorizationTabItemViewController* AuthorizationTabViewController::visibleScreen() {
    return authorizationScreen_ ? screen(*authorizationScreen_) : nullptr;
}

void AuthorizationTabViewController::stopProcessingCurrentItem() {
    if (auto* visible = visibleScreen()) visible->setProcessing(false);
}

void AuthorizationTabViewController::sendEvent(const StatisticEvent& event) const {
    if (environment_.sendEvent) environment_.sendEvent(event);
}

namespace {

void setFormError(AuthorizationTabItemViewController& screen, const QString& error) {
    if (auto* account = screen.account()) account->setError(error);
}

}  // namespace

void AuthorizationTabViewController::showLogInNotice(const QString& notice) {
    if (auto* login = screen(AuthorizationFlowScreen::logIn)) login->showNotice(notice);
}

void AuthorizationTabViewController::signIn(AuthorizationFlowScreen from, const QString& email, const QString& password) {
    auto manager = this->manager();
    if (!manager) return;
    signInScreen_ = from;
    manager->signIn(email.toStdString(), password.toStdString());
}

// ---- screen actions

void AuthorizationTabViewController::loginViewControllerCreateAccountClicked(AuthorizationLoginViewController& screen) {
    sendEvent(Events::Login::createAccountButtonClick());
    setFormError(screen, QString());
    selectSignUpTab(true);
}

void AuthorizationTabViewController::loginViewControllerForgotPasswordClicked(AuthorizationLoginViewController& screen) {
    setFormError(screen, QString());
    selectForgotPasswordTab(true);
}

void AuthorizationTabViewController::loginViewControllerLogInClicked(AuthorizationLoginViewController& screen,
                                                                     const QString& email, const QString& password) {
    screen.setProcessing(true);
    sendEvent(Events::Login::loginButtonClick());
    const QString message = screen.validate(email, password);
    if (screen.account() && screen.account()->isPasswordInvalid()) sendEvent(Events::Login::wrongPasswordError());
    if (!message.isEmpty()) {
        setFormError(screen, message);
        screen.setProcessing(false);
        return;
    }
    signIn(AuthorizationFlowScreen::logIn, email, password);
}

void AuthorizationTabViewController::newAccountLoginViewControllerLoginClicked(AuthorizationTabItemViewController& screen) {
    sendEvent(Events::AccountCreate::loginButtonClick());
    setFormError(screen, QString());
    selectLogInTab(false);
}

void AuthorizationTabViewController::newAccountLoginViewControllerContinueSignUp(AuthorizationTabItemViewController& screen,
                                                                                 const QString& email) {
    screen.setProcessing(true);
    sendEvent(Events::AccountCreate::nextButtonClick());
    const QString message = screen.validateEmail(email);
    if (!message.isEmpty()) {
        screen.setProcessing(false);
        sendEvent(Events::AccountCreate::emailIsNotValidShow());
        setFormError(screen, message);
        return;
    }
    signIn(AuthorizationFlowScreen::signUp, email, QString::fromLatin1(kProbePassword));
}

void AuthorizationTabViewController::newAccountPasswordViewControllerBackClicked(AuthorizationTabItemViewController& screen) {
    setFormError(screen, QString());
    selectSignUpTab(false);
}

void AuthorizationTabViewController::newAccountPasswordViewControllerContinueSignUp(AuthorizationTabItemViewController& screen,
                                                                                    const QString& email,
                                                                                    const QString& password,
                                                                                    const QString& repeatedPassword) {
    screen.setProcessing(true);
    sendEvent(Events::PasswordCreate::createMasterPasswordClick());
    const QString message = screen.validatePassword(password);
    if (!message.isEmpty()) {
        setFormError(screen, message);
        screen.setProcessing(false);
        return;
    }
    if (password != repeatedPassword) {
        setFormError(screen, AuthorizationText::passwordsNotEqual());
        screen.setProcessing(false);
        sendEvent(Events::PasswordCreate::passwordsNotEqualError());
        return;
    }
    if (!manager()) return;
    // The last sign-up of this address got no answer: the account is looked for before a second
    // sign-up could make the request twice.
    if (unsettledSignUp_ == email) {
        if (auto* account = screen.account()) account->setFailure(AuthorizationText::signUpChecking());
        checkSignUp(screen, email, password, true);
        return;
    }
    signUp(screen, email, password);
}

void AuthorizationTabViewController::signUp(AuthorizationTabItemViewController& screen, const QString& email,
                                            const QString& password) {
    auto manager = this->manager();
    if (!manager) return;
    QPointer<AuthorizationTabItemViewController> caller(&screen);
    const auto sendEvent = environment_.sendEvent;
    auto finish = platform::callbackOn(this, [this, caller, email, password](bool success, std::optional<authorization::ScreenError> error) {
        if (!caller) return;
        if (success) {
            finishSignUp(*caller, password, QString());
            return;
        }
        if (error->domain == engine::UserPoolError::kDomain && error->code == authorization::ErrorCode::usernameExists) {
            // The address is registered already, perhaps by an earlier sign-up whose answer was
            // lost: whether that account waits for its confirmation tells the way on.
            lookForAccount(*caller, email, password);
            return;
        }
        if (OutcomeCheck::isNeeded(error->failure)) {
            platform::log("Sign-up got no answer: " + error->domain + " " + std::to_string(error->code) + ": " + error->text);
            unsettledSignUp_ = email;
            if (auto* account = caller->account()) account->setFailure(AuthorizationText::signUpCheckingAfterNoAnswer());
            checkSignUp(*caller, email, password, false);
            return;
        }
        caller->showError(*error);
        caller->setProcessing(false);
    });
    manager->signUp(email.toStdString(), password.toStdString(),
                    [finish, sendEvent](std::optional<engine::AuthenticationManagerError> error) {
                        // On the manager's thread: only the outcome and the sign-up event.
                        bool success = !error;
                        if (error && error->authenticationError()) {
                            success = !error->is(engine::AuthenticationError::failed);
                            if (success && sendEvent) sendEvent(Events::Basic::signup());
                        }
                        finish(success, authorization::screenError(error, failures::Request::change));
                    });
}

void AuthorizationTabViewController::checkSignUp(AuthorizationTabItemViewController& screen, const QString& email,
                                                 const QString& password, bool signUpIfNotMade) {
    QPointer<AuthorizationTabItemViewController> caller(&screen);
    delete signUpCheck_;
    // A sign-in with the typed password tells whether the account exists and whether it waits for
    // its confirmation, without touching the key or telling the delegate.
    signUpCheck_ = new OutcomeCheck(
        [self = QPointer(this), email, password](std::function<void(OutcomeCheck::Finding)> found) {
            auto manager = self ? self->manager() : nullptr;
            if (!manager) return found(OutcomeCheck::Finding::unreadable);
            manager->checkCredentials(
                email.toStdString(), password.toStdString(),
                platform::callbackOn(self.data(), [self, found](std::optional<engine::AuthenticationManagerError> error) {
                    using Kind = engine::UserPoolError::Kind;
                    const auto* pool = error ? error->userPoolError() : nullptr;
                    if (pool && pool->kind == Kind::userNotFound) return found(OutcomeCheck::Finding::notMade);
                    self->signUpAwaitsConfirmation_ = pool && pool->kind == Kind::userNotConfirmed;
                    // Waiting for its confirmation, confirmed already or with another password:
                    // the account is there.
                    if (!error || (pool && (pool->kind == Kind::userNotConfirmed || pool->kind == Kind::notAuthorized))) {
                        return found(OutcomeCheck::Finding::made);
                    }
                    platform::log("Looking for the new account failed: " + error->description());
                    found(OutcomeCheck::Finding::unreadable);
                }));
        },
        this);
    connect(signUpCheck_, &OutcomeCheck::settled, this, [this, caller, email, password, signUpIfNotMade](OutcomeCheck::Outcome outcome) {
        if (!caller) return;
        switch (outcome) {
        case OutcomeCheck::Outcome::made:
            unsettledSignUp_.reset();
            if (signUpAwaitsConfirmation_) {
                // Made, and waiting for the code that was mailed: the confirm screen is the way on.
                return finishSignUp(*caller, password, AuthorizationText::accountMadeConfirmIt());
            }
            return accountExists(*caller);
        case OutcomeCheck::Outcome::notMade:
            unsettledSignUp_.reset();
            // The user asked again, and now it is known that nothing was made.
            if (signUpIfNotMade) return signUp(*caller, email, password);
            caller->setProcessing(false);
            if (auto* account = caller->account()) account->setFailure(AuthorizationText::signUpNotMade());
            return;
        case OutcomeCheck::Outcome::unknown:
            // The service is still away: the account may or may not be there.
            caller->setProcessing(false);
            if (auto* account = caller->account()) account->setFailure(AuthorizationText::signUpOutcomeUnknown());
            return;
        }
    });
    signUpCheck_->check();
}

void AuthorizationTabViewController::lookForAccount(AuthorizationTabItemViewController& screen, const QString& email,
                                                    const QString& password) {
    auto manager = this->manager();
    if (!manager) return;
    QPointer<AuthorizationTabItemViewController> caller(&screen);
    // The pool refused the sign-up as the address is registered: whether that account waits for
    // its confirmation tells the way on.
    manager->checkCredentials(
        email.toStdString(), password.toStdString(),
        platform::callbackOn(this, [this, caller, password](std::optional<engine::AuthenticationManagerError> error) {
            if (!caller) return;
            const auto* pool = error ? error->userPoolError() : nullptr;
            if (pool && pool->kind == engine::UserPoolError::Kind::userNotConfirmed) {
                unsettledSignUp_.reset();
                finishSignUp(*caller, password, AuthorizationText::accountMadeConfirmIt());
                return;
            }
            accountExists(*caller);
        }));
}

void AuthorizationTabViewController::accountExists(AuthorizationTabItemViewController& screen) {
    // Confirmed already, or with another password: the way on is logging in (which leads to the
    // confirm screen if it still waits for its confirmation).
    unsettledSignUp_.reset();
    screen.setProcessing(false);
    setFormError(screen, QString());
    selectLogInTab(false);
    // The address is right, it is only taken: a notice, which marks no field.
    showLogInNotice(AuthorizationText::accountExistsLogIn());
}

void AuthorizationTabViewController::finishSignUp(AuthorizationTabItemViewController& screen, const QString& password,
                                                  const QString& notice) {
    screen.setProcessing(false);
    setFormError(screen, QString());
    // Kept for the log-in that follows the confirmation.
    if (auto* account = screen.account()) account->setPassword(password);
    if (environment_.settings) environment_.settings->setFirstSignUpPerformed(true);
    selectEmailConfirmationTab(true);
    if (auto* confirm = screenAs<AuthorizationConfirmAccountViewController>(AuthorizationFlowScreen::confirmationInformation)) {
        confirm->setNotice(notice);
    }
}

void AuthorizationTabViewController::confirmAccountViewControllerLogInClicked(AuthorizationConfirmAccountViewController& screen,
                                                                              const QString& email, const QString& password) {
    screen.setProcessing(true);
    setFormError(screen, QString());
    signIn(AuthorizationFlowScreen::confirmationInformation, email, password);
}

void AuthorizationTabViewController::confirmAccountViewControllerChangeEmailClicked(AuthorizationConfirmAccountViewController& screen) {
    sendEvent(Events::AccountConfirm::changeEmailButtonClick());
    if (auto* account = screen.account()) account->setPassword(QString());
    setFormError(screen, QString());
    selectSignUpTab(false);
}

void AuthorizationTabViewController::confirmAccountViewControllerResendConfirmation(AuthorizationConfirmAccountViewController&,
                                                                                    const QString& email,
                                                                                    ResendCompletion completion) {
    sendEvent(Events::AccountConfirm::resendEmailButtonClick());
    if (auto manager = this->manager()) manager->sendConfirmationMail(email.toStdString(), std::move(completion));
}

void AuthorizationTabViewController::forgotPasswordViewControllerForgotPasswordClicked(AuthorizationForgotPasswordViewController& screen,
                                                                                       const QString& email) {
    screen.setProcessing(true);
    const QString message = screen.validateEmail(email);
    if (!message.isEmpty()) {
        setFormError(screen, message);
        screen.setProcessing(false);
        return;
    }
    auto manager = this->manager();
    if (!manager) return;
    QPointer<AuthorizationTabItemViewController> caller(&screen);
    manager->restoreUserPassword(email.toStdString(),
                                 platform::callbackOn(this, [this, caller](std::optional<engine::AuthenticationManagerError> error) {
                                     // A new code: a refusal of it says nothing of an earlier change.
                                     if (!error) unsettledPasswordChange_.reset();
                                     if (caller) finishCodeRequest(*caller, authorization::screenError(error, failures::Request::change));
                                 }));
}

void AuthorizationTabViewController::finishCodeRequest(AuthorizationTabItemViewController& screen,
                                                       std::optional<authorization::ScreenError> error) {
    if (!error || !failures::outcomeUnknown(error->failure)) {
        finishPasswordReset(screen, std::move(error), AuthorizationFlowScreen::restorePassword);
        return;
    }
    // The mail may have gone out: the screen that takes the code follows, saying so, and its
    // "Send a new code" is the way to ask again.
    setFormError(screen, QString());
    screen.setProcessing(false);
    if (auto* restore = this->screen(AuthorizationFlowScreen::restorePassword)) {
        restore->showNotice(AuthorizationText::resetCodeMayHaveBeenSent());
    }
    select(AuthorizationFlowScreen::restorePassword, true);
}

void AuthorizationTabViewController::forgotPasswordViewControllerLoginClicked(AuthorizationForgotPasswordViewController& screen) {
    setFormError(screen, QString());
    selectLogInTab(false);
}

void AuthorizationTabViewController::restorePasswordViewControllerRestorePasswordClicked(
    AuthorizationRestorePasswordViewController& screen, const QString& email, const QString& password,
    const QString& confirmationCode) {
    screen.setProcessing(true);
    if (confirmationCode.isEmpty() || password.isEmpty()) {
        setFormError(screen, AuthorizationText::enterAllData());
        screen.setProcessing(false);
        return;
    }
    // The new password obeys the rules a new account's password obeys.
    if (const QString rule = screen.validatePassword(password); !rule.isEmpty()) {
        setFormError(screen, rule);
        screen.setProcessing(false);
        return;
    }
    auto manager = this->manager();
    if (!manager) return;
    QPointer<AuthorizationRestorePasswordViewController> caller(&screen);
    const unsigned visit = restoreVisit_;
    manager->restoreUserPassword(
        email.toStdString(), confirmationCode.toStdString(), password.toStdString(),
        platform::callbackOn(this, [this, caller, email, visit](std::optional<engine::AuthenticationManagerError> error) {
            if (!caller) return;
            const bool onScreen = visit == restoreVisit_ && authorizationScreen_ == AuthorizationFlowScreen::restorePassword;
            finishPasswordChange(*caller, email, error, onScreen);
        }));
}

void AuthorizationTabViewController::finishPasswordChange(AuthorizationRestorePasswordViewController& screen, const QString& email,
                                                          const std::optional<engine::AuthenticationManagerError>& error,
                                                          bool onScreen) {
    const auto shown = authorization::screenError(error, failures::Request::change);
    if (!error) {
        unsettledPasswordChange_.reset();
        passwordWasReset(email, true);
    } else if (OutcomeCheck::isNeeded(shown->failure)) {
        // The service may have changed the password: remembered as a possible reset, so that the
        // key screen names the password that last opened the data.
        unsettledPasswordChange_ = email;
        passwordWasReset(email, false);
    } else if (const auto* pool = error->userPoolError();
               pool && (pool->kind == engine::UserPoolError::Kind::codeMismatch || pool->kind == engine::UserPoolError::Kind::expiredCode) &&
               unsettledPasswordChange_ == email) {
        // The code was refused after a try that got no answer: that try may have used it up.
        passwordWasReset(email, false);
        screen.setProcessing(false);
        if (onScreen) screen.passwordMayHaveChanged();
        return;
    }
    if (!onScreen) {
        // The user went back while the change ran: its outcome is recorded above, and said on the
        // log-in screen when it changed the password; nothing is said where nothing was asked.
        if (error) platform::log("A change of password was answered after its screen was left: " + error->description());
        screen.setProcessing(false);
        return;
    }
    finishPasswordReset(screen, shown, AuthorizationFlowScreen::logIn);
}

void AuthorizationTabViewController::finishPasswordReset(AuthorizationTabItemViewController& screen,
                                                         std::optional<authorization::ScreenError> error,
                                                         AuthorizationFlowScreen next) {
    // The pool's refusal may come without words of its own.
    if (error && authorization::isAboutInput(*error) && screen.messageFromError(&*error).isEmpty()) {
        setFormError(screen, AuthorizationText::unknownError());
    } else if (error) {
        screen.showError(*error);
    } else {
        setFormError(screen, QString());
    }
    screen.setProcessing(false);
    if (!error) select(next, true);
}

void AuthorizationTabViewController::passwordWasReset(const QString& email, bool surely) {
    // The account's data stays locked with the password that last opened it (the key that opens
    // it is derived from the password and the security key): remembered until the data opens here
    // again, so that the key screen says why the key does not open it.
    if (environment_.settings) {
        using Reset = Settings::DataPasswordRecord::Reset;
        auto record = environment_.settings->dataPasswordRecord(email);
        if (surely || record.reset == Reset::none) record.reset = surely ? Reset::done : Reset::possible;
        environment_.settings->setDataPasswordRecord(email, record);
    }
    if (surely) {
        if (auto* login = screenAs<AuthorizationLoginViewController>(AuthorizationFlowScreen::logIn)) login->passwordWasChanged();
    }
}

void AuthorizationTabViewController::restorePasswordViewControllerForgotPasswordClicked(AuthorizationRestorePasswordViewController& screen) {
    // Also while a change runs: its answer is dealt with wherever the user is by then.
    setFormError(screen, QString());
    selectForgotPasswordTab(false);
}

void AuthorizationTabViewController::restorePasswordViewControllerLogInClicked(AuthorizationRestorePasswordViewController& screen) {
    setFormError(screen, QString());
    selectLogInTab(false);
    if (auto* login = screenAs<AuthorizationLoginViewController>(AuthorizationFlowScreen::logIn)) login->passwordWasChanged(true);
}

void AuthorizationTabViewController::authorizationRememberSecretCodeViewControllerWantsRepeat(AuthorizationRememberSecretCodeViewController&) {
    selectRememberSecretCodeWarningTab(true);
}

void AuthorizationTabViewController::authorizationRememberSecretCodeViewControllerWantsSaveCode(
    AuthorizationRememberSecretCodeViewController&, const QString& code, std::function<void()> completion) {
    save(code, std::move(completion));
}

void AuthorizationTabViewController::save(const QString& code, std::function<void()> completion) {
    const QString documents = securityKeyFolder();
    if (documents.isEmpty() || !environment_.chooseSaveFile || !isViewLoaded() || !view()->isVisible()) return;
    environment_.chooseSaveFile(view()->window(), documents, QLatin1String(kSecurityKeyFileName),
                                [code, completion = std::move(completion)](const QString& path) {
                                    if (path.isEmpty() || !writeSecurityKeyFile(path, code)) return;
                                    if (completion) completion();
                                });
}

// ---- sign-in outcomes

void AuthorizationTabViewController::didGenerateMasterSecret(const shared::Bytes& masterSecret, std::function<void()> completion) {
    // What fails from here on fails on the key screens.
    signInScreen_.reset();
    stopProcessingCurrentItem();
    const QString code = QString::fromStdString(shared::hexString(masterSecret));
    if (auto* remember = screenAs<AuthorizationRememberSecretCodeViewController>(AuthorizationFlowScreen::rememberSecretCode)) {
        remember->setup(code, completion, true);
    }
    if (auto* warning = screenAs<AuthorizationRememberSecretCodeViewController>(AuthorizationFlowScreen::rememberSecretCodeWarning)) {
        warning->setup(code, completion, false);
    }
    selectRememberSecretCodeTab(true);
}

void AuthorizationTabViewController::didRequireMasterSecret(std::function<void(shared::Bytes)> provideMasterSecret) {
    signInScreen_.reset();
    stopProcessingCurrentItem();
    if (auto* enter = screenAs<AuthorizationEnterSecretCodeViewController>(AuthorizationFlowScreen::enterSecretCode)) {
        QPointer<AuthorizationTabViewController> self(this);
        enter->setup(std::move(provideMasterSecret), [self] {
            if (!self) return;
            self->selectLogInTab(false);
            if (self->userWrapper_) self->userWrapper_->signOut();
        });
    }
    selectEnterSecretCodeTab(true);
}

void AuthorizationTabViewController::didSignIn(const engine::UserAccount& account) {
    signInScreen_.reset();
    if (auto* visible = visibleScreen()) {
        if (auto* form = visible->account()) {
            form->setPassword(QString());
            form->setError(QString());
        }
        visible->setProcessing(false);
    }
    if (userWrapper_) userWrapper_->notifyUserDidFinishAuthorization(account);
    // The key and the continuations that hold the account password have done their work.
    if (auto* enter = screenAs<AuthorizationEnterSecretCodeViewController>(AuthorizationFlowScreen::enterSecretCode)) enter->forget();
    for (const auto which : {AuthorizationFlowScreen::rememberSecretCode, AuthorizationFlowScreen::rememberSecretCodeWarning}) {
        if (auto* remember = screenAs<AuthorizationRememberSecretCodeViewController>(which)) remember->forget();
    }
    if (environment_.settings) {
        environment_.settings->setFirstSignUpPerformed(true);
        // The data opened with this password: it is the one the data needs until it opens again.
        environment_.settings->setDataPasswordRecord(QString::fromStdString(account.email()),
                                                     Settings::DataPasswordRecord{true, Settings::DataPasswordRecord::Reset::none});
    }
}

void AuthorizationTabViewController::didReachSignInStage(engine::SignInStage stage) {
    // The screen that started the sign-in says what it waits for.
    if (!signInScreen_) return;
    if (auto* waiting = screen(*signInScreen_)) waiting->setSignInWaitsForKeyring(stage == engine::SignInStage::keychain);
}

void AuthorizationTabViewController::didSignOut() {
    if (userWrapper_) userWrapper_->notifyUserDidSignOut();
}

void AuthorizationTabViewController::didFailToSignIn(const authorization::ScreenError& error) {
    const auto origin = std::exchange(signInScreen_, std::nullopt);
    if (origin && origin != authorizationScreen_) {
        // The user left the screen whose sign-in failed: the failure is not said on a screen
        // where nothing was asked. The screen left stops working, ready for another try.
        platform::log("Sign-in failed after its screen was left: " + error.domain + " " + std::to_string(error.code));
        if (auto* left = screen(*origin)) left->setProcessing(false);
        return;
    }
    auto* visible = visibleScreen();
    if (!visible) return;
    visible->setProcessing(false);
    if (authorizationScreen_ == AuthorizationFlowScreen::enterSecretCode && error.is(engine::kAuthenticationErrorDomain, static_cast<int>(engine::AuthenticationError::masterSecretInvalid))) {
        if (auto* enter = screenAs<AuthorizationEnterSecretCodeViewController>(AuthorizationFlowScreen::enterSecretCode)) {
            enter->keyDidNotOpen(environment_.settings ? environment_.settings->dataPasswordRecord(account_->email())
                                                       : Settings::DataPasswordRecord{});
        }
        return;
    }
    visible->showError(error);
    const int code = error.code;
    if (authorizationScreen_ == AuthorizationFlowScreen::signUp) {
        if (code == authorization::ErrorCode::notAuthorized) {
            setFormError(*visible, AuthorizationText::emailAlreadyExists());
            sendEvent(Events::AccountCreate::emailIsAlreadyRegistered());
        } else if (code != authorization::ErrorCode::userNotConfirmed) {
            setFormError(*visible, QString());
            selectCreateMasterPasswordTab(true);
        }
    } else if (authorizationScreen_ == AuthorizationFlowScreen::logIn) {
        if (code == authorization::ErrorCode::userNotConfirmed) {
            selectEmailConfirmationTab(true);
        } else if (code == authorization::ErrorCode::userNotFound) {
            sendEvent(Events::Login::userNotExistError());
        }
    }
}

}  // namespace app

#pragma once

#include <atomic>
#include <memory>
#include <optional>

#include "app/authorization/authorization_confirm_account_view_controller.h"
#include "app/authorization/authorization_environment.h"
#include "app/authorization/authorization_flow_screen.h"
#include "app/authorization/authorization_login_view_controllers.h"
#include "app/authorization/authorization_new_account_password_view_controller.h"
#include "app/authorization/authorization_password_recovery_view_controllers.h"
#include "app/authorization/authorization_secret_code_view_controllers.h"
#include "app/services/user_wrapper.h"
#include "app/ui/tab_view_controller.h"
#include "engine/auth/authentication_manager.h"

namespace app {

class OutcomeCheck;

class AuthorizationAccount;

// The whole sign-in, sign-up, password-recovery and security-key flow of the main window: a
// pane of nine screens (tabs named by the raw values of AuthorizationFlowScreen), one shown at a
// time, switched with a sliding cross-fade. It checks the forms, calls the user wrapper's
// authentication manager, and turns the Engine's sign-in outcomes into form errors and screen
// changes. All screens edit one AuthorizationAccount.
//
// Threads: every public function runs on the main thread. The Engine's delegate callbacks and
// the completions of sign-up and password reset may come on any thread; they are handed to the
// main thread before they touch a screen (the usage events of a generated master secret and of
// a sign-up are sent on the calling thread). A completion that arrives after the controller is
// gone changes nothing.
class AuthorizationTabViewController final : public ui::TabViewController,
                                             public AuthorizationLoginViewControllerDelegate,
                                             public AuthorizationNewAccountLoginViewControllerDelegate,
                                             public AuthorizationNewAccountPasswordViewControllerDelegate,
                                             public AuthorizationConfirmAccountViewControllerDelegate,
                                             public AuthorizationForgotPasswordViewControllerDelegate,
                                             public AuthorizationRestorePasswordViewControllerDelegate,
                                             public AuthorizationRememberSecretCodeViewControllerDelegate {
    Q_OBJECT
    Q_PROPERTY(int currentScreen READ currentScreen NOTIFY currentScreenChanged)

public:
    // Transition options of a forward and a backward move: cross-fade with slide forward or back.
    static constexpr unsigned kForwardTransition = TransitionOption::crossfade | TransitionOption::slideForward;
    static constexpr unsigned kBackwardTransition = TransitionOption::crossfade | TransitionOption::slideBackward;
    // The name the save panel proposes for the security key.
    static constexpr const char* kSecurityKeyFileName = "Quillon Security Key";

    // The nine screens are made when the view loads: each gets the shared form model and this
    // controller as its delegate (the enter-security-key screen works with handlers); on a first
    // launch ("FirstSignUpPerformed" not set) the sign-up e-mail screen is selected.
    explicit AuthorizationTabViewController(AuthorizationEnvironment environment, QObject* parent = nullptr);
    ~AuthorizationTabViewController() override;

    // Stores the wrapper (replacing any earlier one) and makes this controller the delegate of
    // its authentication manager. Must precede any screen action that needs the manager; until
    // then such actions stop after their checks.
    void setupUser(std::shared_ptr<UserWrapper> userWrapper);
    std::shared_ptr<engine::AuthenticationManager> manager() const;

    AuthorizationAccount& account() const { return *account_; }
    std::optional<AuthorizationFlowScreen> authorizationScreen() const { return authorizationScreen_; }
    // 0 when no screen is selected, else 1 to 9 (flowScreenNumber).
    CWAuthorizationFlowScreen currentScreen() const { return currentScreen_; }

    // The selection family: sets the transition for the direction, then selects the screen.
    void selectSignUpTab(bool forwardTransition);
    void selectLogInTab(bool forwardTransition);
    // Says the sentence on the log-in screen, above its form, until the user acts there.
    void showLogInNotice(const QString& notice);
    void selectForgotPasswordTab(bool forwardTransition);
    void selectCreateMasterPasswordTab(bool forwardTransition);
    void selectRestorePasswordTab(bool forwardTransition);
    void selectEmailConfirmationTab(bool forwardTransition);
    void selectRememberSecretCodeTab(bool forwardTransition);
    void selectRememberSecretCodeWarningTab(bool forwardTransition);
    void selectEnterSecretCodeTab(bool forwardTransition);
    void setUpTransitionOptionsForForwarding(bool forward);

    // Ends the busy state of the visible screen.
    void stopProcessingCurrentItem();
    // The screen of a flow screen's tab (loads the view).
    AuthorizationTabItemViewController* screen(AuthorizationFlowScreen which);
    template <typename Screen>
    Screen* screenAs(AuthorizationFlowScreen which) {
        return qobject_cast<Screen*>(screen(which));
    }

    // True while a sliding transition between two screens runs.
    bool runningSlide() { return pane()->runningSlide(); }

    // The security-key export: a save panel over this controller's window proposing
    // "Quillon Security Key" in the documents folder, RTF only; the chosen file gets the key as
    // an RTF document (0600), and completion runs only once it was written. Without a documents
    // folder, while this controller is not shown, on cancel or on a failed write nothing is
    // reported and completion is not called.
    void save(const QString& code, std::function<void()> completion);

    // The screens' requests.
    void loginViewControllerCreateAccountClicked(AuthorizationLoginViewController& screen) override;
    void loginViewControllerForgotPasswordClicked(AuthorizationLoginViewController& screen) override;
    void loginViewControllerLogInClicked(AuthorizationLoginViewController& screen, const QString& email,
                                         const QString& password) override;
    void newAccountLoginViewControllerLoginClicked(AuthorizationTabItemViewController& screen) override;
    // The sign-up probe: a sign-in with a fixed dummy password tells whether the address is
    // registered (the outcome arrives through the sign-in failure).
    void newAccountLoginViewControllerContinueSignUp(AuthorizationTabItemViewController& screen, const QString& email) override;
    void newAccountPasswordViewControllerBackClicked(AuthorizationTabItemViewController& screen) override;
    void newAccountPasswordViewControllerContinueSignUp(AuthorizationTabItemViewController& screen, const QString& email,
                                                        const QString& password, const QString& repeatedPassword) override;
    void confirmAccountViewControllerLogInClicked(AuthorizationConfirmAccountViewController& screen, const QString& email,
                                                  const QString& password) override;
    void confirmAccountViewControllerChangeEmailClicked(AuthorizationConfirmAccountViewController& screen) override;
    void confirmAccountViewControllerResendConfirmation(AuthorizationConfirmAccountViewController& screen, const QString& email,
                                                        ResendCompletion completion) override;
    void forgotPasswordViewControllerForgotPasswordClicked(AuthorizationForgotPasswordViewController& screen,
                                                           const QString& email) override;
    void forgotPasswordViewControllerLoginClicked(AuthorizationForgotPasswordViewController& screen) override;
    void restorePasswordViewControllerRestorePasswordClicked(AuthorizationRestorePasswordViewController& screen,
                                                             const QString& email, const QString& password,
                                                             const QString& confirmationCode) override;
    void restorePasswordViewControllerForgotPasswordClicked(AuthorizationRestorePasswordViewController& screen) override;
    void restorePasswordViewControllerLogInClicked(AuthorizationRestorePasswordViewController& screen) override;
    void authorizationRememberSecretCodeViewControllerWantsRepeat(AuthorizationRememberSecretCodeViewController& screen) override;
    void authorizationRememberSecretCodeViewControllerWantsSaveCode(AuthorizationRememberSecretCodeViewController& screen,
                                                                   const QString& code, std::function<void()> completion) override;

    // The sign-in outcomes, on the main thread (the Engine's callbacks are forwarded here).
    void didGenerateMasterSecret(const shared::Bytes& masterSecret, std::function<void()> completion);
    void didRequireMasterSecret(std::function<void(shared::Bytes)> provideMasterSecret);
    void didSignIn(const engine::UserAccount& account);
    void didSignOut();
    void didFailToSignIn(const authorization::ScreenError& error);
    // The sign-in under way moved on to the stage.
    void didReachSignInStage(engine::SignInStage stage);

signals:
    void currentScreenChanged(int currentScreen);

protected:
    void viewDidLoad() override;
    void didSelectTab(const QString& identifier) override;

private:
    class EngineDelegate;

    void select(AuthorizationFlowScreen which, bool forwardTransition);
    // Asks the manager to sign in on behalf of the screen, whose failure it is.
    void signIn(AuthorizationFlowScreen from, const QString& email, const QString& password);
    void signUp(AuthorizationTabItemViewController& screen, const QString& email, const QString& password);
    // After a sign-up refused as the address is registered: the confirm screen when that account
    // waits for its confirmation, else the log-in.
    void lookForAccount(AuthorizationTabItemViewController& screen, const QString& email, const QString& password);
    // After a sign-up that got no answer: whether it made the account, through the outcome check.
    // signUpIfNotMade: the user asked again, so a sign-up that made nothing is sent again.
    void checkSignUp(AuthorizationTabItemViewController& screen, const QString& email, const QString& password,
                     bool signUpIfNotMade);
    void accountExists(AuthorizationTabItemViewController& screen);
    // A made account: on to the confirm screen, with the notice (may be empty) shown there.
    void finishSignUp(AuthorizationTabItemViewController& screen, const QString& password, const QString& notice);
    AuthorizationTabItemViewController* visibleScreen();
    // The answer to asking for a reset code: the code screen follows a code that was sent, or may
    // have been.
    void finishCodeRequest(AuthorizationTabItemViewController& screen, std::optional<authorization::ScreenError> error);
    // The password-reset completion: on the main thread, the form error and busy state of the
    // calling screen, and on success the next screen.
    void finishPasswordReset(AuthorizationTabItemViewController& screen, std::optional<authorization::ScreenError> error,
                             AuthorizationFlowScreen next);
    // The change of password's answer. onScreen: the user is still on the visit of the restore
    // screen that asked; else the answer is only recorded. A change that got no answer may have
    // gone through, and so may one whose code is refused after that.
    void finishPasswordChange(AuthorizationRestorePasswordViewController& screen, const QString& email,
                              const std::optional<engine::AuthenticationManagerError>& error, bool onScreen);
    // A reset of the address's password went through (surely), or may have: remembered for the
    // address until its data opens here again, and said on the log-in screen.
    void passwordWasReset(const QString& email, bool surely);
    void sendEvent(const StatisticEvent& event) const;

    AuthorizationEnvironment environment_;
    AuthorizationAccount* account_;
    std::optional<AuthorizationFlowScreen> authorizationScreen_;
    CWAuthorizationFlowScreen currentScreen_ = 0;
    std::shared_ptr<UserWrapper> userWrapper_;
    std::shared_ptr<EngineDelegate> engineDelegate_;
    // The screen whose action started the sign-in under way, while one is.
    std::optional<AuthorizationFlowScreen> signInScreen_;
    // The address of a sign-up that got no answer, until it is known whether it made the account.
    std::optional<QString> unsettledSignUp_;
    OutcomeCheck* signUpCheck_ = nullptr;
    bool signUpAwaitsConfirmation_ = false;  // what the check's last read found of the account
    // Counts the restore screen's visits: an answer that comes after the user left is not said
    // on a later visit.
    unsigned restoreVisit_ = 0;
    // The address of a change of password that got no answer, until a new code is sent or a
    // change is answered: a refused code then may mean the change used it up.
    std::optional<QString> unsettledPasswordChange_;
};

}  // namespace app

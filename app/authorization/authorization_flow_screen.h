#pragma once

#include <QString>

#include <optional>

namespace app {

// The nine screens of the authorization flow, in their fixed order. The raw value of a case is
// the identifier of its tab.
enum class AuthorizationFlowScreen {
    logIn,
    signUp,
    forgotPassword,
    restorePassword,
    createMasterPassword,
    confirmationInformation,
    rememberSecretCode,
    rememberSecretCodeWarning,
    enterSecretCode,
};

// The screen number the application core reads: 0 for no screen, 1 to 9 for the cases in order.
using CWAuthorizationFlowScreen = int;

// "LogIn", "SignUp", "ForgotPassword", "RestorePassword", "CreateMasterPassword",
// "ConfirmationInformation", "RememberSecretCode", "RememberSecretCodeWarning", "EnterSecretCode".
QString rawValue(AuthorizationFlowScreen screen);
// Exact, case-sensitive match of the nine raw values; anything else is no screen.
std::optional<AuthorizationFlowScreen> authorizationFlowScreen(const QString& rawValue);
CWAuthorizationFlowScreen flowScreenNumber(std::optional<AuthorizationFlowScreen> screen);

}  // namespace app

/*
 * Converts a screen of the flow to its tab identifier and back, and to the number the core reads,
 * all from the enum's implicit values 0 to 8.
 */
#include "app/authorization/authorization_flow_screen.h"

#include <array>

namespace app {

namespace {

// Indexed by the enum's value, so the order must match the cases: forgotPassword is 2 and finds
// "ForgotPassword".
constexpr std::array<const char*, 9> kRawValues{
    "LogIn",
    "SignUp",
    "ForgotPassword",
    "RestorePassword",
    "CreateMasterPassword",
    "ConfirmationInformation",
    "RememberSecretCode",
    "RememberSecretCodeWarning",
    "EnterSecretCode",
};

}  // namespace

QString rawValue(AuthorizationFlowScreen screen) { return QString::fromLatin1(kRawValues[std::size_t(screen)]); }

std::optional<AuthorizationFlowScreen> authorizationFlowScreen(const QString& raw) {
    for (std::size_t i = 0; i < kRawValues.size(); ++i) {
        if (raw == QLatin1String(kRawValues[i])) return AuthorizationFlowScreen(i);
    }
    return std::nullopt;
}

CWAuthorizationFlowScreen flowScreenNumber(std::optional<AuthorizationFlowScreen> screen) {
    // Shifted by one to keep 0 for no screen: logIn is 0 and gives 1, enterSecretCode is 8 and
    // gives 9.
    return screen ? int(*screen) + 1 : 0;
}

}  // namespace app

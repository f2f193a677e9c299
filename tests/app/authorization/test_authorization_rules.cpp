// The authorization form's rules as tables: the password rules and the e-mail and required-field
// checks, the keyword classification of the form error, the numeric codes and texts taken from
// Engine errors, the screen numbers of the flow, and the security-key file.
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <sys/stat.h>

#include "app/authorization/authorization_account.h"
#include "app/authorization/authorization_flow_screen.h"
#include "app/authorization/authorization_rules.h"
#include "app/services/failure_texts.h"
#include "app/authorization/authorization_tab_item_view_controller.h"
#include "app/services/security_key_file.h"
#include "tests/app/authorization/authorization_test_support.h"

using namespace app;
using engine::UserPoolError;

namespace {

// One row of the password table. An empty message means the password must be accepted, so a row
// states either success or the exact sentence shown for its failure.
struct PasswordCase {
    // Used only in failure output, since several of the passwords hold characters that would be
    // hard to tell apart when printed.
    const char* what;
    QString password;
    QString message;
};

// validatePassword returns one message at most. The seven-character row "abc def" also has a
// space, no digit and no capital, yet must report its length, which fixes the length check ahead
// of those three. The other failing rows break a single rule each, so each one isolates its own
// check.
TEST(AuthorizationRules, PasswordRulesReportTheFirstBrokenRule) {
    const QString ok = QStringLiteral("Abcdefg1");
    const PasswordCase cases[] = {
        {"8 characters with digit, lower and upper", ok, {}},
        {"7 characters fail length before anything else", QStringLiteral("abc def"),
         QStringLiteral("Password should be at least 8 characters long.")},
        {"99 characters", QStringLiteral("Aa1") + QString(96, QLatin1Char('x')), {}},
        {"100 characters", QStringLiteral("Aa1") + QString(97, QLatin1Char('x')),
         QStringLiteral("Password should not be longer than 99 characters.")},
        {"a space", QStringLiteral("Abcd 1234"), QStringLiteral("Password cannot contain space.")},
        {"a tab", QStringLiteral("Abcd\t1234"), QStringLiteral("Password cannot contain space.")},
        {"a no-break space is a space separator", QStringLiteral("Abcd\u00a01234"), QStringLiteral("Password cannot contain space.")},
        {"a line break is not whitespace here", QStringLiteral("Abcd\n1234"), {}},
        {"no digit", QStringLiteral("Abcdefgh"), QStringLiteral("Password should contain numbers.")},
        {"no lower case", QStringLiteral("ABCDEFG1"), QStringLiteral("Password should contain lowercase letters.")},
        {"no upper case", QStringLiteral("abcdefg1"), QStringLiteral("Password should contain uppercase letters.")},
        {"Cyrillic letters and an Arabic-Indic digit count", QStringLiteral("Пароль\u0661Ж"), {}},
        {"a title-case letter counts as upper case", QStringLiteral("\u01c5bcdefg1"), {}},
        // Seven letters plus a combining mark are seven user-perceived characters.
        {"combining mark adds no character", QStringLiteral("Abcdef1\u0301"),
         QStringLiteral("Password should be at least 8 characters long.")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(authorization::validatePassword(c.password), c.message) << c.what;
    }
}

// validate works in stages: both fields empty, then one field empty, then the address format, then
// the password rules. The row "not-an-address" with "x" breaks both format rules and must report
// the e-mail, which fixes the order of the last two stages.
TEST(AuthorizationRules, RequiredFieldsAreCheckedBeforeTheirFormat) {
    authorization_testing::TestEnvironment env;
    // The environment is declared before the controller built from it, so it is destroyed after
    // it. One controller serves all rows, so a result of validate must not depend on the call
    // before it.
    AuthorizationTabItemViewController screen(env.make());
    struct Case {
        QString email, password, message;
    } const cases[] = {
        {{}, {}, QStringLiteral("All fields are required.")},
        {QStringLiteral("a@b.co"), {}, QStringLiteral("Password field is required.")},
        {{}, QStringLiteral("Abcdefg1"), QStringLiteral("Email field is required.")},
        // The address rule runs only when both are filled.
        {QStringLiteral("not-an-address"), {}, QStringLiteral("Password field is required.")},
        {QStringLiteral("not-an-address"), QStringLiteral("x"), QStringLiteral("Email is not valid.")},
        {QStringLiteral("a@b.co"), QStringLiteral("short"), QStringLiteral("Password should be at least 8 characters long.")},
        {QStringLiteral("a@b.co"), QStringLiteral("Abcdefg1"), {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(screen.validate(c.email, c.password), c.message) << c.email.toStdString() << " / " << c.password.toStdString();
    }
}

// An empty error sets no flag. Each non-empty row sets exactly one of the e-mail, password and
// form flags, with the form flag taking whatever the first two do not claim. The not-confirmed
// flag comes on top of the form flag and does not replace it.
TEST(AuthorizationRules, ErrorKeywordsClassifyTheFormError) {
    struct Case {
        QString error;
        // The word password alone does not make a password error: "Incorrect username or
        // password." belongs to the whole form. The not-confirmed match accepts the two spellings
        // listed as true but not a mix of them, so it is not a case-insensitive search.
        bool email, password, form, notConfirmed;
    } const cases[] = {
        {{}, false, false, false, false},
        {QStringLiteral("Email is not valid."), true, false, false, false},
        {QStringLiteral("An account with the given email already exists"), true, false, false, false},
        {QStringLiteral("Incorrect username or password."), false, false, true, false},
        {QStringLiteral("Passwords are not equal."), false, true, false, false},
        {QStringLiteral("Password should contain numbers."), false, true, false, false},
        {QStringLiteral("All fields are required."), false, false, true, false},
        {QStringLiteral("The Internet connection appears to be offline."), false, false, true, false},
        {QStringLiteral("Secret code invalid"), false, false, true, false},
        // Only "email" and "Email" count: capitals and hyphens do not.
        {QStringLiteral("EMAIL missing"), false, false, true, false},
        {QStringLiteral("E-mail missing"), false, false, true, false},
        {QStringLiteral("User is not confirmed."), false, false, true, true},
        {QStringLiteral("User Is Not Confirmed"), false, false, true, true},
        {QStringLiteral("User is Not confirmed"), false, false, true, false},
    };
    for (const auto& c : cases) {
        // A new account for each row keeps the error set by one row from affecting the flags of
        // the next.
        AuthorizationAccount account;
        account.setError(c.error);
        SCOPED_TRACE(c.error.toStdString());
        EXPECT_EQ(account.isEmailError(), c.email);
        EXPECT_EQ(account.isPasswordError(), c.password);
        EXPECT_EQ(account.isFormError(), c.form);
        EXPECT_EQ(account.isUserNotConfirmedError(), c.notConfirmed);
        // This check is broader than isPasswordError. Leaving out the first letter matches both
        // "Password" and "password", so "Incorrect username or password." gives true here while
        // isPasswordError gives false for it.
        EXPECT_EQ(account.isPasswordInvalid(), c.error.contains(QLatin1String("assword")));
    }
}

// Each error passes through screenError, which yields a domain, a code and what the message needs,
// and then through messageFromError and isAboutInput. Domain and code alone do not settle the
// text: a malformed answer and a keychain failure of the pool both have the pool's domain and code
// 0, but the first gives the service sentence and the second the keyring one.
TEST(AuthorizationRules, EngineErrorsGiveThePoolCodesAndMessages) {
    using engine::kAuthenticationErrorDomain;
    const QString serviceError = app::failures::sentence(app::failures::Failure::serviceError);
    const char* const unusable = engine::ResponseError::kDomain;  // an account API's answer
    struct Case {
        // One type holds errors of the pool, the authentication layer, the network and the
        // keychain, so the rows can mix all four sources.
        engine::AuthenticationManagerError error;
        const char* domain;
        int code;
        QString message;  // what the screen shows
        // True in the rows that keep the error's own text, even an empty one, and false in those
        // that get a fixed sentence instead.
        bool aboutInput;
    } const cases[] = {
        {UserPoolError::fromService("NotAuthorizedException", "Incorrect username or password."), UserPoolError::kDomain, 20,
         QStringLiteral("Incorrect username or password."), true},
        {UserPoolError::fromService("UserNotConfirmedException", "User is not confirmed."), UserPoolError::kDomain, 33,
         QStringLiteral("User is not confirmed."), true},
        {UserPoolError::fromService("UserNotFoundException", "User does not exist."), UserPoolError::kDomain, 34,
         QStringLiteral("User does not exist."), true},
        // The pool's message wins even when empty.
        {UserPoolError::fromService("UsernameExistsException", ""), UserPoolError::kDomain, 35, QString(), true},
        // A refusal that is not about what was typed (a limit, one the screens do not name) is
        // said plainly and marks nothing.
        {UserPoolError::fromService("LimitExceededException", "Attempt limit exceeded"), UserPoolError::kDomain, 18, serviceError,
         false},
        {UserPoolError::fromService("InvalidParameterException", "User is already confirmed."), UserPoolError::kDomain, 0,
         serviceError, false},
        {engine::AuthenticationError::masterSecretInvalid, kAuthenticationErrorDomain, 3, QStringLiteral("Secret code invalid"), true},
        // Failures of the exchange are said by their kind, whatever the pool or server wrote.
        {UserPoolError::make(UserPoolError::Kind::serverError, "java.lang.NullPointerException", "InternalErrorException"), UserPoolError::kDomain, 0,
         serviceError, false},
        {UserPoolError::make(UserPoolError::Kind::malformedAnswer, "InitiateAuth: HTTP status 502 without an error type"), UserPoolError::kDomain, 0,
         serviceError, false},
        {UserPoolError::make(UserPoolError::Kind::unsupportedChallenge, "InitiateAuth: unsupported", "SMS_MFA"), UserPoolError::kDomain, 0,
         serviceError, false},
        {engine::AuthenticationError::failed, kAuthenticationErrorDomain, 0, serviceError, false},
        {engine::NetworkError(engine::ResponseError::badStatusCode(500)), unusable, 0, serviceError, false},
        {platform::KeychainError{platform::KeychainError::Code::locked, "locked"}, engine::kKeychainErrorDomain, 1,
         app::failures::sentence(app::failures::Failure::keyring), false},
        // A keyring that runs but does not answer (a hung daemon) is named so.
        {platform::KeychainError{platform::KeychainError::Code::notAnswering, "timed out"}, engine::kKeychainErrorDomain,
         static_cast<int>(platform::KeychainError::Code::notAnswering),
         QStringLiteral("Quillon could not use the keyring: it is running but does not answer. Wait a moment and try again; "
                        "if it still does not answer, restart your keyring (or log out of the desktop and in again)."),
         false},
        {UserPoolError::make(UserPoolError::Kind::keychain, "the session could not be stored", "locked"), UserPoolError::kDomain, 0,
         app::failures::sentence(app::failures::Failure::keyring), false},
    };
    for (const auto& c : cases) {
        // Names the row in any failure below, as the loop goes on after a failed EXPECT.
        SCOPED_TRACE(c.error.description());
        // The screens get the error's own value, never one re-encoded into another domain.
        const authorization::ScreenError shown = authorization::screenError(c.error, app::failures::Request::read);
        EXPECT_EQ(shown.domain, c.domain);
        EXPECT_EQ(shown.code, c.code);
        EXPECT_EQ(authorization::messageFromError(shown), c.message);
        EXPECT_EQ(authorization::isAboutInput(shown), c.aboutInput);
    }
    // A pool request that never reached the service is a connection failure, said by the
    // network's state.
    const engine::AuthenticationManagerError unreached =
        UserPoolError::make(UserPoolError::Kind::network, "SignUp: connectionRefused: Connection refused", "connectionRefused");
    const authorization::ScreenError shown = authorization::screenError(unreached, app::failures::Request::change);
    EXPECT_FALSE(authorization::isAboutInput(shown));
    // The network state is given when the message is made, not when the error is converted. The
    // same shown value therefore yields two sentences: service unreachable with true, no network
    // with false.
    EXPECT_EQ(authorization::messageFromError(shown, true), app::failures::sentence(app::failures::Failure::serviceUnreachable));
    EXPECT_EQ(authorization::messageFromError(shown, false), app::failures::sentence(app::failures::Failure::noNetwork));
    // One that got no answer: a log-in says to try again; a sign-up that it may have gone through.
    const engine::AuthenticationManagerError unanswered =
        UserPoolError::make(UserPoolError::Kind::network, "InitiateAuth: connectionLost: closed", "connectionLost");
    // A lost connection differs from a refused one because the request may already have been
    // processed. Repeating a read is harmless, so its text invites another try; a change may have
    // taken effect, so its text says that instead. The Request argument alone makes the difference
    // here.
    EXPECT_EQ(authorization::messageFromError(authorization::screenError(unanswered, app::failures::Request::read)),
              QStringLiteral("No answer came from the service. Try again later."));
    EXPECT_EQ(authorization::messageFromError(authorization::screenError(unanswered, app::failures::Request::change)),
              QStringLiteral("No answer came from the service. The request may still have gone through."));
}

// Unlike validatePassword, which stops at one message, the indicators report every rule
// separately. The flags stand in the order length, digit, lower case, upper case: "ABCDEFG1" fails
// only the third. "Abcdef1" has seven characters and fails only the first, and adding a combining
// mark does not change that, so both functions count characters alike.
TEST(AuthorizationRules, PasswordIndicatorsFollowTheFourRules) {
    using I = authorization::PasswordIndicators;
    struct Case {
        QString password;
        I expected;
    } const cases[] = {
        {{}, I{false, false, false, false}},
        {QStringLiteral("abcdefgh"), I{true, false, true, false}},
        {QStringLiteral("ABCDEFG1"), I{true, true, false, true}},
        {QStringLiteral("Abcdef1"), I{false, true, true, true}},
        {QStringLiteral("Abcdef1\u0301"), I{false, true, true, true}},
        {QStringLiteral("Abcdef12"), I{true, true, true, true}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(authorization::passwordIndicators(c.password), c.expected) << c.password.toStdString();
    }
}

TEST(AuthorizationRules, FlowScreensMapToTheirNumbers) {
    // The order of this array is the expected numbering: "LogIn" is 1 and "EnterSecretCode" is 9.
    // Reordering the names changes what the test demands.
    const char* names[] = {"LogIn",         "SignUp",          "ForgotPassword",          "RestorePassword", "CreateMasterPassword",
                           "ConfirmationInformation", "RememberSecretCode", "RememberSecretCodeWarning", "EnterSecretCode"};
    // The bound is written by hand and has to grow with the array, or an added name is not
    // checked.
    for (int i = 0; i < 9; ++i) {
        const auto screen = authorizationFlowScreen(QString::fromLatin1(names[i]));
        // An ASSERT, because the next line dereferences the optional, which is undefined when it
        // is empty.
        ASSERT_TRUE(screen) << names[i];
        // The name must survive the round trip from text to screen and back unchanged.
        EXPECT_EQ(rawValue(*screen), QLatin1String(names[i]));
        EXPECT_EQ(flowScreenNumber(screen), i + 1);
    }
    // Lookup is exact: another case, a trailing space, an empty string or an unknown name gives no
    // screen.
    for (const char* other : {"", "login", "LOGIN", "LogIn ", "Main"}) {
        EXPECT_FALSE(authorizationFlowScreen(QString::fromLatin1(other))) << other;
    }
    // Zero is kept for the absence of a screen, which is why the numbers above start at 1.
    EXPECT_EQ(flowScreenNumber(std::nullopt), 0);
}

TEST(SecurityKeyFile, HoldsTheKeyAsRtfReadableByTheOwnerOnly) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Quillon Security Key.rtf"));
    // With a mask of 0 the system removes no permission bits, so 0600 can only come from the
    // writer itself. Under a mask of 077 even a file created with 0666 would end up as 0600 and
    // the check would prove nothing.
    const mode_t previous = ::umask(0);  // the file's mode must not depend on the umask
    // The result is stored and asserted only after the mask is restored. The mask belongs to the
    // whole process, and a failed ASSERT returns at once, which would leave it at 0 for later
    // tests.
    const bool written = writeSecurityKeyFile(path, QStringLiteral("00ff10aa"));
    ::umask(previous);
    ASSERT_TRUE(written);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    EXPECT_TRUE(text.startsWith("{\\rtf1")) << text.toStdString();
    // The eight-digit key is written without hyphens, and the closing brace ends the group opened
    // by {\rtf1.
    EXPECT_TRUE(text.endsWith(" 00ff10aa}")) << text.toStdString();
    struct stat info {};
    ASSERT_EQ(::stat(path.toLocal8Bit().constData(), &info), 0);
    // The mask 0777 drops the file-type bits, so a regular file's 0100600 compares as 0600.
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // A whole key is written in the groups the screens show it in.
    const QString keyPath = dir.filePath(QStringLiteral("key.rtf"));
    // The 32 digits come out as four groups of eight joined by hyphens.
    ASSERT_TRUE(writeSecurityKeyFile(keyPath, QStringLiteral("0123456789abcdef0123456789abcdef")));
    QFile keyFile(keyPath);
    ASSERT_TRUE(keyFile.open(QIODevice::ReadOnly));
    EXPECT_TRUE(keyFile.readAll().endsWith(" 01234567-89abcdef-01234567-89abcdef}"));

    EXPECT_TRUE(rtfDocument(QStringLiteral("a{b}\\c\u00e9")).endsWith(" a\\{b\\}\\\\c\\u233?}"));
    // Missing parent folders are not created, and the failure is reported through the return
    // value.
    EXPECT_FALSE(writeSecurityKeyFile(dir.filePath(QStringLiteral("missing/folder/key.rtf")), QStringLiteral("00")));
}

}  // namespace

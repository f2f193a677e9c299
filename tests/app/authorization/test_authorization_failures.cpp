// The authorization screens against a user pool that fails on its side of the wire: the
// connection refused, a gateway's error page, the pool's own internal error, an answer that is
// not the protocol's, and no network at all. Each screen says the failure in one of the plain
// sentences, in the line or label a person reads, and marks none of the fields the user typed in.
#include <gtest/gtest.h>

#include <QHostAddress>
#include <QTcpServer>
#include <QTest>

#include <algorithm>
#include <functional>
#include <memory>

#include "app/authorization/authorization_tab_view_controller.h"
#include "app/authorization/authorization_texts.h"
#include "app/services/network_reachability.h"
#include "app/services/user_wrapper.h"
#include "app/services/user_wrapper_delegate.h"
#include "app/ui/controls/button.h"
#include "app/ui/controls/text_fields.h"
#include "engine/auth/authentication_manager.h"
#include "platform/keychain/keychain.h"
#include "platform/notifications/notification_center.h"
#include "tests/app/authorization/authorization_test_support.h"
#include "tests/app/support/plain_words.h"
#include "tests/engine/support/auth_test_support.h"
#include "tests/support/qt_wait.h"
#include "tests/support/recording_server.h"

using namespace app;
using app_testing::readsPlainly;
using Screen = AuthorizationFlowScreen;

namespace {

constexpr auto kAnswerWait = std::chrono::seconds(60);

enum class Wire { refused, gatewayError, poolInternalError, notTheProtocol };

// Where the user pool should be: a port nobody listens on, or a server that answers every
// request with the same failure.
class FailingPool {
public:
    explicit FailingPool(Wire wire) {
        if (wire == Wire::refused) {
            QTcpServer probe;
            EXPECT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
            url = QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(probe.serverPort()));
            return;  // closed here: connections to the port are refused
        }
        server_ = std::make_unique<rest_testing::RecordingServer>();
        server_->setResponder([wire](const rest_testing::RecordedRequest&) -> rest_testing::Answer {
            switch (wire) {
            case Wire::gatewayError: return {502, "<html><body>Bad Gateway</body></html>", "text/html"};
            case Wire::poolInternalError:
                return {500, R"({"__type":"InternalErrorException","message":"java.lang.NullPointerException at Handler::run"})",
                        "application/x-amz-json-1.1"};
            default: return {200, "<html><body>Sign in to the hotel network</body></html>", "text/html"};
            }
        });
        url = QUrl(QString::fromLatin1(server_->baseUrl()) + QLatin1Char('/'));
    }
    QUrl url;

private:
    std::unique_ptr<rest_testing::RecordingServer> server_;
};

struct QuietUser : UserWrapperDelegate {
    void userDidSignOut(UserWrapper&) override {}
    void userWantsStartAuthorization(UserWrapper&) override {}
    void userDidStartLoadUserData(UserWrapper&) override {}
    void userDidFinishAuthorization(UserWrapper&) override {}
    void userDidFailToUnlockKeyring(UserWrapper&, const platform::KeychainError&) override {}
    void userDidFailToSignOut(UserWrapper&, const engine::AuthenticationManagerError&) override {}
};

// The authorization window over an authentication manager whose user pool is at url.
class Flow {
public:
    explicit Flow(const QUrl& poolUrl) {
        {
            auth_test::ScopedStandinDeployment deployment(QUrl(QStringLiteral("http://127.0.0.1:9/")), poolUrl);
            manager = engine::AuthenticationManager::create(engine::CognitoConfiguration{"eu-west-1_Failing", "client", "secret", "api.invalid"},
                                                            {nullptr, std::make_shared<platform::InMemoryKeychain>(), nullptr});
        }
        wrapper = UserWrapper::create(manager);
        wrapper->setDelegate(quiet);
        env.settings.settings().setFirstSignUpPerformed(true);
        controller = std::make_unique<AuthorizationTabViewController>(env.make());
        authorization_testing::present(*controller, QSize(720, 680));
        EXPECT_TRUE(QTest::qWaitForWindowExposed(controller->view()));
        controller->setupUser(wrapper);
    }
    template <typename S>
    S* screen(Screen which) const {
        return controller->screenAs<S>(which);
    }
    bool show(Screen which) {
        controller->account().setError(QString());
        controller->setTransitionOptions(TransitionOption::none);
        controller->selectTabWithIdentifier(rawValue(which));
        return testing_support::waitFor([&] { return controller->authorizationScreen() == which && !controller->runningSlide(); },
                                        kAnswerWait);
    }
    static void type(QLineEdit* field, const QString& text) {
        field->clear();
        QTest::keyClicks(field, text);
    }
    static void click(QAbstractButton* button) {
        ASSERT_TRUE(button->isEnabled()) << button->text().toStdString();
        QTest::mouseClick(button, Qt::LeftButton);
    }
    void goOffline() {
        env.reachable = false;
        env.network = false;
        platform::NotificationCenter::defaultCenter().post(kCWNetworkReachabilityDidChangeNotification, &env);
    }

    authorization_testing::TestEnvironment env;
    std::shared_ptr<engine::AuthenticationManager> manager;
    std::shared_ptr<UserWrapper> wrapper;
    std::shared_ptr<QuietUser> quiet = std::make_shared<QuietUser>();
    std::unique_ptr<AuthorizationTabViewController> controller;
};

// One screen: what the user does there, and the line in which the screen answers.
struct ScreenCase {
    const char* name;
    Screen screen;
    std::function<void(Flow&)> act;
    std::function<QLabel*(Flow&)> said;
    // The request changes something or sends a mail: without a readable answer its outcome is unknown.
    bool change;
};

const QString kEmail = QStringLiteral("someone@example.com");
const QString kPassword = QStringLiteral("Abcdefg1");

std::vector<ScreenCase> screenCases() {
    return {
        {"log in", Screen::logIn,
         [](Flow& f) {
             auto* s = f.screen<AuthorizationLoginViewController>(Screen::logIn);
             Flow::type(s->emailTextField(), kEmail);
             Flow::type(s->passwordTextField(), kPassword);
             Flow::click(s->loginButton());
         },
         [](Flow& f) { return f.screen<AuthorizationLoginViewController>(Screen::logIn)->allErrorLine(); }, false},
        {"create password", Screen::createMasterPassword,
         [](Flow& f) {
             auto* s = f.screen<AuthorizationNewAccountPasswordViewController>(Screen::createMasterPassword);
             Flow::type(s->createPasswordTextField(), kPassword);
             Flow::type(s->repeatPasswordTextField(), kPassword);
             Flow::click(s->createPasswordButton());
         },
         [](Flow& f) { return f.screen<AuthorizationNewAccountPasswordViewController>(Screen::createMasterPassword)->formErrorLine(); }, true},
        {"forgot password", Screen::forgotPassword,
         [](Flow& f) {
             auto* s = f.screen<AuthorizationForgotPasswordViewController>(Screen::forgotPassword);
             Flow::type(s->emailTextField(), kEmail);
             Flow::click(s->sendInstructionsButton());
         },
         [](Flow& f) { return f.screen<AuthorizationForgotPasswordViewController>(Screen::forgotPassword)->errorLine(); }, true},
        {"restore password", Screen::restorePassword,
         [](Flow& f) {
             auto* s = f.screen<AuthorizationRestorePasswordViewController>(Screen::restorePassword);
             Flow::type(s->confirmationCodeTextField(), QStringLiteral("123456"));
             Flow::type(s->updatedPasswordTextField(), kPassword);
             Flow::click(s->changePasswordButton());
         },
         [](Flow& f) { return f.screen<AuthorizationRestorePasswordViewController>(Screen::restorePassword)->errorLine(); }, true},
        {"confirm: resend the mail", Screen::confirmationInformation,
         [](Flow& f) { Flow::click(f.screen<AuthorizationConfirmAccountViewController>(Screen::confirmationInformation)->resendEmailButton()); },
         [](Flow& f) { return f.screen<AuthorizationConfirmAccountViewController>(Screen::confirmationInformation)->resultResendLabel(); }, true},
        {"confirm: log in", Screen::confirmationInformation,
         [](Flow& f) { Flow::click(f.screen<AuthorizationConfirmAccountViewController>(Screen::confirmationInformation)->loginButton()); },
         [](Flow& f) { return f.screen<AuthorizationConfirmAccountViewController>(Screen::confirmationInformation)->errorLabel(); }, false},
    };
}

// What a person sees of the answer: the text, shown (an error line opened), and no field marked.
void expectSaidPlainly(Flow& flow, const ScreenCase& c, const QString& expected) {
    QLabel* line = c.said(flow);
    ASSERT_TRUE(testing_support::waitFor([&] { return !line->text().isEmpty() && line->isVisible(); }, kAnswerWait))
        << "nothing was said";
    EXPECT_EQ(line->text().toStdString(), expected.toStdString());
    EXPECT_TRUE(readsPlainly(line->text()));
    if (auto* errorLine = qobject_cast<AuthorizationErrorLine*>(line)) {
        EXPECT_GT(errorLine->targetHeight(), 0);
    }
    for (const CWTextField* field : flow.controller->screen(c.screen)->view()->findChildren<CWTextField*>()) {
        EXPECT_FALSE(field->isAccentuated()) << field->placeholderText().toStdString() << " is marked";
    }
    EXPECT_EQ(flow.controller->authorizationScreen(), c.screen);
}

}  // namespace

TEST(AuthorizationFailures, EveryScreenSaysAFailedServiceInPlainWordsAndMarksNoField) {
    const struct {
        const char* name;
        Wire wire;
        QString said;
    } wires[] = {
        {"connection refused", Wire::refused, app_testing::serviceUnreachable()},
        {"a gateway's 502 page", Wire::gatewayError, app_testing::serviceError()},
        {"the pool's internal error (500)", Wire::poolInternalError, app_testing::serviceError()},
        {"an answer that is not the protocol's", Wire::notTheProtocol, app_testing::serviceError()},
    };
    for (const auto& w : wires) {
        SCOPED_TRACE(w.name);
        FailingPool pool(w.wire);
        Flow flow(pool.url);
        flow.controller->account().setEmail(kEmail);
        const std::vector<ScreenCase> cases = screenCases();
        const ScreenCase& restoreCase = *std::find_if(cases.begin(), cases.end(), [](const ScreenCase& c) { return c.screen == Screen::restorePassword; });
        for (const ScreenCase& c : cases) {
            SCOPED_TRACE(c.name);
            ASSERT_TRUE(flow.show(c.screen));
            c.act(flow);
            // A gateway's page or an answer that cannot be read leaves a change unknown: the screen
            // says that it may have gone through, and a code that may have been sent can be entered.
            const bool changeLeftUnknown = c.change && (w.wire == Wire::gatewayError || w.wire == Wire::notTheProtocol);
            if (!changeLeftUnknown) {
                expectSaidPlainly(flow, c, w.said);
            } else if (c.screen == Screen::forgotPassword) {
                expectSaidPlainly(flow, restoreCase, AuthorizationText::resetCodeMayHaveBeenSent());
            } else if (c.screen == Screen::createMasterPassword) {
                // The sign-up goes on to look for the account, which meets the same failure:
                // whether the account was made is unknown.
                auto* create = flow.screen<AuthorizationNewAccountPasswordViewController>(Screen::createMasterPassword);
                ASSERT_TRUE(testing_support::waitFor([&] { return !create->processing(); }, kAnswerWait));
                expectSaidPlainly(flow, c, AuthorizationText::signUpOutcomeUnknown());
            } else {
                expectSaidPlainly(flow, c, app::failures::sentence(app::failures::Failure::noAnswer));
            }
        }
    }
}

// Without a network the screens say so before anything is sent, in the same words as every
// other screen, and mark no field.
TEST(AuthorizationFailures, OfflineEveryFormSaysSoAndMarksNoField) {
    FailingPool pool(Wire::refused);
    Flow flow(pool.url);
    flow.goOffline();
    for (const ScreenCase& c : screenCases()) {
        if (c.screen == Screen::confirmationInformation) continue;  // its line speaks of the resent mail only
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(flow.show(c.screen));
        flow.goOffline();
        expectSaidPlainly(flow, c, app_testing::noNetwork());
    }
}

// The social-media analyzer's sign-in against the stand-in's sign-in dialog: the dialog address
// the policy builds opens a page whose links end the sign-in with credentials or without, and a
// dialog request for another app or another redirect is refused.
#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QUrlQuery>

#include "app/social/social_sign_in.h"
#include "platform/http/http_transport.h"
#include "tests/support/standin_process.h"

using app::SocialSignInPolicy;

namespace {

constexpr char kAppId[] = "social-test-app";

// Blocks until the request ends, for which it allows 60000 ms, one minute. A result may have no
// response, so callers check that before they read a status or body.
platform::HttpResult fetch(const QUrl& url) {
    platform::HttpRequest request;
    request.url = url;
    request.timeoutMs = 60000;
    return platform::HttpTransport::shared()->sendAndWait(request);
}

// The address of the page's link named text.
QUrl link(const QString& page, const QString& text) {
    const QRegularExpression anchor(QStringLiteral("<a href=\"([^\"]*)\">") + QRegularExpression::escape(text) + QStringLiteral("</a>"));
    const auto match = anchor.match(page);
    return match.hasMatch() ? QUrl(match.captured(1).replace(QStringLiteral("&amp;"), QStringLiteral("&"))) : QUrl();
}

// url with the query item key set to value.
QUrl withQueryItem(QUrl url, const char* key, const char* value) {
    // addQueryItem appends and does not replace, so the old item is removed first; otherwise the
    // query would hold the key twice. The address is taken by value, which leaves the caller's
    // copy unchanged.
    QUrlQuery query(url);
    query.removeQueryItem(QString::fromLatin1(key));
    query.addQueryItem(QString::fromLatin1(key), QString::fromLatin1(value));
    url.setQuery(query);
    return url;
}

// No browser runs here: the test fetches pages itself and asks the policy about each address, as a
// sign-in page would.
TEST(SocialStandin, TheDialogOpensAndItsLinksEndTheSignIn) {
    testing_support::StandinProcess standin({"--social-app-id", kAppId});
    ASSERT_TRUE(standin.isRunning()) << standin.errorString().toStdString();
    const SocialSignInPolicy policy(standin.baseUrl(), QString::fromLatin1(kAppId));
    ASSERT_TRUE(policy.isConfigured());

    const QUrl dialog = policy.authorizationDialogURL();
    EXPECT_TRUE(policy.decideNavigation(dialog).allow);
    const platform::HttpResult page = fetch(dialog);
    // The streamed message is evaluated only when the check fails, so the error is read only when
    // there is no response.
    ASSERT_TRUE(page.response) << page.error->message.toStdString();
    ASSERT_EQ(page.response->statusCode, 200) << page.response->body.toStdString();
    const QString html = QString::fromUtf8(page.response->body);

    const QUrl granted = link(html, QStringLiteral("Continue as Stand-in User"));
    ASSERT_TRUE(granted.isValid()) << html.toStdString();
    const auto decision = policy.decideNavigation(granted);
    EXPECT_TRUE(decision.allow);
    EXPECT_FALSE(decision.failed);
    // The policy reads the credentials from the link's address alone; the fetch afterwards only
    // shows that the success page is served.
    const auto redirect = policy.redirectReached(granted);
    EXPECT_TRUE(redirect.finished);
    ASSERT_TRUE(redirect.credentials);
    EXPECT_FALSE(redirect.credentials->accessToken().isEmpty());
    EXPECT_FALSE(redirect.credentials->expiresIn().isEmpty());
    const platform::HttpResult success = fetch(granted);
    ASSERT_TRUE(success.response);
    EXPECT_EQ(success.response->statusCode, 200);

    const QUrl refused = link(html, QStringLiteral("Cancel"));
    ASSERT_TRUE(refused.isValid()) << html.toStdString();
    // Cancel has to count as a failure and also yield no credentials, so both answers are checked.
    EXPECT_TRUE(policy.decideNavigation(refused).failed);
    EXPECT_FALSE(policy.redirectReached(refused).credentials);

    // Requests the dialog does not serve.
    const struct {
        // Each request differs from the accepted dialog address in one value, so a 400 can be put
        // down to that value.
        const char* name;
        QUrl url;
    } refusals[] = {
        {"another app", SocialSignInPolicy(standin.baseUrl(), QStringLiteral("other-app")).authorizationDialogURL()},
        {"a redirect elsewhere", withQueryItem(dialog, "redirect_uri", "https://evil.example/connect/login_success.html")},
        {"another response type", withQueryItem(dialog, "response_type", "code")},
    };
    for (const auto& refusal : refusals) {
        SCOPED_TRACE(refusal.name);
        const platform::HttpResult answer = fetch(refusal.url);
        ASSERT_TRUE(answer.response);
        EXPECT_EQ(answer.response->statusCode, 400);
        // A refusal must not carry a token in its body either, which the status alone would not
        // show.
        EXPECT_FALSE(QString::fromUtf8(answer.response->body).contains(QStringLiteral("access_token")));
    }
}

}  // namespace

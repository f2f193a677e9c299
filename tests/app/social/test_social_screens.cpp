/*
 * Checks the sign-in in three layers: a policy that judges addresses, a session that turns those
 * judgements into a reported outcome, and the screens that lead a user to the sign-in page. The
 * policy and session tests pass in literal addresses and read the results at once, with no window.
 * The screen tests show a window and drive it with clicks and keys, so they wait for it to be
 * exposed before any input, and wait again where a screen or sheet changes.
 */
#include <gtest/gtest.h>

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QUrlQuery>

#include <vector>

#include "app/social/social_screens.h"
#include "app/social/social_sign_in.h"
#include "app/ui/controls/hover_views.h"
#include "app/ui/window_controller.h"
#include "tests/support/qt_wait.h"

using namespace app;
using testing_support::waitFor;

namespace {

// Builds a new policy on every call, so a session can take one over while a test asks another. The
// expected addresses below repeat this host and app id as literals, so a change here has to be
// made there too.
SocialSignInPolicy testPolicy() {
    return SocialSignInPolicy(QUrl(QStringLiteral("https://www.social.example")), QStringLiteral("1234567890123456"));
}

}  // namespace

TEST(SocialSignIn, DialogAddressHasTheFourQueryItemsInOrder) {
    const QUrl url = testPolicy().authorizationDialogURL();
    EXPECT_EQ(url.scheme(), "https");
    EXPECT_EQ(url.host(), "www.social.example");
    EXPECT_EQ(url.path(), "/v3.0/dialog/oauth");
    // The redirect address is itself a query value, so the items are compared fully decoded,
    // whichever characters the builder escaped. QUrlQuery keeps the items in order, which lets the
    // indexes below pin that order.
    const auto items = QUrlQuery(url).queryItems(QUrl::FullyDecoded);
    ASSERT_EQ(items.size(), 4);
    EXPECT_EQ(items[0], qMakePair(QStringLiteral("client_id"), QStringLiteral("1234567890123456")));
    EXPECT_EQ(items[1], qMakePair(QStringLiteral("redirect_uri"), QStringLiteral("https://www.social.example/connect/login_success.html")));
    EXPECT_EQ(items[2], qMakePair(QStringLiteral("response_type"), QStringLiteral("token")));
    EXPECT_EQ(items[3], qMakePair(QStringLiteral("display"), QStringLiteral("popup")));

    EXPECT_TRUE(testPolicy().isConfigured());
    // Either value alone can leave the policy unconfigured: the first has a good origin and no app
    // id, the second an app id and a file address without a host.
    EXPECT_FALSE(SocialSignInPolicy(QUrl(QStringLiteral("https://www.social.example")), QString()).isConfigured());
    EXPECT_FALSE(SocialSignInPolicy(QUrl(QStringLiteral("file:///tmp")), QStringLiteral("1")).isConfigured());
}

// Only the origin's own host loads: the parsed host decides, never a substring of the address.
TEST(SocialSignIn, NavigationsAndTheirOutcome) {
    // The two flags are independent, so a caller has to read both. The access_denied redirect may
    // load and still ends the sign-in as failed, while a plain foreign address is refused without
    // counting as a failure.
    struct Case {
        const char* url;
        bool allow;
        bool failed;
    };
    // A matching host is not enough: the http, port 8443 and user@ rows all name the right host
    // and are refused. The upper-case row passes because QUrl lower-cases the host when it parses.
    // A success page with only state=1 is no failure, since nothing in it reports an error.
    const std::vector<Case> cases{
        {"https://www.social.example/v3.0/dialog/oauth?client_id=1", true, false},
        {"https://WWW.SOCIAL.EXAMPLE/login", true, false},
        {"https://www.social.example/connect/login_success.html?error=access_denied", true, true},
        {"https://www.social.example/dialog/close", true, true},
        {"https://www.social.example/connect/login_success.html?state=1", true, false},
        {"https://evil.example/?next=https://www.social.example", false, false},
        {"https://www.social.example.evil.example/", false, false},
        {"https://evil.example/www.social.example/dialog/close", false, true},
        {"http://www.social.example/", false, false},
        {"https://www.social.example:8443/", false, false},
        {"https://user@www.social.example/", false, false},
        {"javascript:alert(1)", false, false},
    };
    const SocialSignInPolicy policy = testPolicy();
    for (const Case& c : cases) {
        // All rows share the same two checks, so the trace is what names the address of a failing
        // row.
        SCOPED_TRACE(c.url);
        const auto decision = policy.decideNavigation(QUrl(QString::fromLatin1(c.url)));
        EXPECT_EQ(decision.allow, c.allow);
        EXPECT_EQ(decision.failed, c.failed);
    }
}

TEST(SocialSignIn, RedirectToTheSuccessPage) {
    const SocialSignInPolicy policy = testPolicy();
    // The credentials come in the fragment, after the #, and are percent-decoded once: T%2B1
    // becomes T+1, with the plus kept rather than turned into a space. The lifetime stays text,
    // exactly as received.
    auto done = policy.redirectReached(QUrl(QStringLiteral("https://www.social.example/connect/login_success.html#access_token=T%2B1&expires_in=5183")));
    EXPECT_TRUE(done.finished);
    ASSERT_TRUE(done.credentials);
    EXPECT_EQ(done.credentials->accessToken(), "T+1");
    EXPECT_EQ(done.credentials->expiresIn(), "5183");

    // Being finished and having credentials are separate answers. The success page without a token
    // gives finished with no credentials, while a token on another path, /login, gives neither.
    auto noToken = policy.redirectReached(QUrl(QStringLiteral("https://www.social.example/connect/login_success.html#expires_in=5183")));
    EXPECT_TRUE(noToken.finished) << "the page still closes";
    EXPECT_FALSE(noToken.credentials);
    EXPECT_FALSE(policy.redirectReached(QUrl(QStringLiteral("https://www.social.example/login#access_token=T&expires_in=1"))).finished);
}

// The token is taken only from the success page at the configured origin: scheme, host and port.
TEST(SocialSignIn, RedirectsElsewhereGiveNoToken) {
    struct Case {
        const char* url;
        bool token;
    };
    // Every row carries the same complete fragment, so only the part before the # can change the
    // result. Port 443 is the default for https, so writing it out still names the configured
    // origin; 8443 does not.
    const std::vector<Case> cases{
        {"https://www.social.example/connect/login_success.html#access_token=T&expires_in=1", true},
        {"https://WWW.Social.Example:443/connect/login_success.html#access_token=T&expires_in=1", true},
        {"https://evil.example/connect/login_success.html#access_token=T&expires_in=1", false},
        {"https://www.social.example.evil.example/connect/login_success.html#access_token=T&expires_in=1", false},
        {"https://evil.example/www.social.example/connect/login_success.html#access_token=T&expires_in=1", false},
        {"http://www.social.example/connect/login_success.html#access_token=T&expires_in=1", false},
        {"https://www.social.example:8443/connect/login_success.html#access_token=T&expires_in=1", false},
        {"https://user@www.social.example/connect/login_success.html#access_token=T&expires_in=1", false},
        {"file:///connect/login_success.html#access_token=T&expires_in=1", false},
    };
    const SocialSignInPolicy policy = testPolicy();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        const auto redirect = policy.redirectReached(QUrl(QString::fromLatin1(c.url)));
        EXPECT_EQ(redirect.credentials.has_value(), c.token);
        EXPECT_EQ(redirect.finished, c.token) << "a foreign page does not end the sign-in";
    }

    // The page's session hands nothing over for a foreign redirect, and still takes the real one.
    std::vector<SocialSignInOutcome> received;
    // The callback holds a reference to the vector, which is declared first and so outlives the
    // session. Outcomes are read right after each call, so the session has to report before
    // redirectReached returns.
    SocialSignInSession page(testPolicy(), [&](const SocialSignInOutcome& outcome) { received.push_back(outcome); });
    // The foreign redirect carries X and the real one A, so the token checked at the end shows
    // which of them was taken.
    page.redirectReached(QUrl(QStringLiteral("https://evil.example/connect/login_success.html#access_token=X&expires_in=1")));
    EXPECT_TRUE(received.empty());
    page.redirectReached(QUrl(QStringLiteral("https://www.social.example/connect/login_success.html#access_token=A&expires_in=1")));
    ASSERT_EQ(received.size(), 1u);
    ASSERT_TRUE(received[0].credentials);
    EXPECT_EQ(received[0].credentials->accessToken(), "A");
}

// The sign-in page reports one outcome: a failing navigation, the redirect's credentials, or the
// user closing the page.
TEST(SocialSignIn, PageReportsOneOutcome) {
    int failures = 0;
    std::vector<std::optional<CWFacebookUserCredentials>> received;
    // Everything other than credentials counts as a failure here, a cancellation included. The
    // zero at the end therefore also proves that the late cancel() was not reported.
    SocialSignInSession page(testPolicy(), [&](const SocialSignInOutcome& outcome) {
        if (outcome.kind == SocialSignInOutcome::Kind::credentials) {
            received.push_back(outcome.credentials);
        } else {
            ++failures;
        }
    });
    // A refused navigation is not an outcome: the session stays open and can still take the
    // redirect that follows.
    EXPECT_FALSE(page.navigationRequested(QUrl(QStringLiteral("https://elsewhere.example/"))));
    EXPECT_EQ(failures, 0);
    page.redirectReached(QUrl(QStringLiteral("https://www.social.example/connect/login_success.html#access_token=A&expires_in=60")));
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0]->accessToken(), "A");
    // The session has already reported, yet the address may still load. This failing address, the
    // second token B and the cancel() would each be an outcome in an open session; after the first
    // one they are dropped.
    EXPECT_TRUE(page.navigationRequested(QUrl(QStringLiteral("https://www.social.example/dialog/close"))));
    page.redirectReached(QUrl(QStringLiteral("https://www.social.example/connect/login_success.html#access_token=B&expires_in=60")));
    page.cancel();
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(received.size(), 1u);

    // The opposite order: once cancelled, a complete redirect is ignored. Comparing the whole
    // vector checks the kind and the count together.
    std::vector<SocialSignInOutcome::Kind> ends;
    SocialSignInSession closed(testPolicy(), [&](const SocialSignInOutcome& outcome) { ends.push_back(outcome.kind); });
    closed.cancel();
    closed.redirectReached(QUrl(QStringLiteral("https://www.social.example/connect/login_success.html#access_token=A&expires_in=60")));
    EXPECT_EQ(ends, std::vector<SocialSignInOutcome::Kind>{SocialSignInOutcome::Kind::cancelled});
}

// The pane: two rows on Accounts, one on Issues, 94 px each; Show Details and Back move between
// the screens; leaving the pane and coming back shows the main screen.
TEST(SocialScreens, NavigationBetweenTheScreens) {
    ui::WindowController window;
    auto* pane = new CWSMATabViewController(testPolicy());
    window.setContentViewController(pane);
    window.window()->resize(820, 560);
    window.showWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.window()));
    CWSMAMainViewController* main = pane->mainScreen();
    EXPECT_TRUE(main->accountsTabButton()->isChecked());
    EXPECT_FALSE(main->issuesTabButton()->isChecked());

    auto* accounts = qobject_cast<CWSMAAccountsViewController*>(main->accountsTabView()->selectedChild());
    ASSERT_NE(accounts, nullptr);
    EXPECT_EQ(accounts->rowCount(), 2);
    ASSERT_NE(accounts->row(1), nullptr);
    EXPECT_EQ(accounts->row(1)->view()->height(), 94);

    QTest::mouseClick(main->issuesTabButton(), Qt::LeftButton);
    // Both tabs use the same controller class, so the cast alone cannot tell them apart;
    // onlyWithIssues() does. The accounts pointer is used again at the end, so its controller has
    // to survive the switch of tabs.
    auto* issues = qobject_cast<CWSMAAccountsViewController*>(main->accountsTabView()->selectedChild());
    ASSERT_NE(issues, nullptr);
    EXPECT_TRUE(issues->onlyWithIssues());
    EXPECT_EQ(issues->rowCount(), 1);
    EXPECT_TRUE(main->issuesTabButton()->isChecked());
    EXPECT_FALSE(main->accountsTabButton()->isChecked());

    issues->row(0)->showDetailsButton()->click();
    ASSERT_TRUE(waitFor([&] { return pane->selectedIdentifier() == CWSMATabViewController::detailsTab; }));
    QTest::keyClick(pane->detailsScreen()->view(), Qt::Key_Escape);  // Back
    ASSERT_TRUE(waitFor([&] { return pane->selectedIdentifier() == CWSMATabViewController::mainTab; }));

    issues->row(0)->showDetailsButton()->click();
    ASSERT_TRUE(waitFor([&] { return pane->selectedIdentifier() == CWSMATabViewController::detailsTab; }));
    // Calls the disappearance steps directly while the window stays shown. The main screen has to
    // be selected by the time endAppearance() returns, as nothing waits here.
    pane->beginAppearance(false);
    pane->endAppearance();
    EXPECT_EQ(pane->selectedIdentifier(), CWSMATabViewController::mainTab);

    // The hovered row lifts.
    auto* row = accounts->row(0);
    // The result is dropped: the call only asks for the row's view before its box is used.
    row->view();
    // Sets the hover state directly, so the result does not depend on where the pointer is.
    row->mainBox()->setHovered(true);
    EXPECT_TRUE(row->lifted());
    row->mainBox()->setHovered(false);
    EXPECT_FALSE(row->lifted());
}

// Connect Account opens the network choice as a sheet; Escape closes it; without its deployment
// values the sign-in page says why it cannot sign in, and Escape ends it as a failure.
TEST(SocialScreens, ConnectAccountSheet) {
    ui::WindowController window;
    // The origin is good and only the app id is empty, which is enough to leave the policy
    // unconfigured.
    auto* pane = new CWSMATabViewController(SocialSignInPolicy(QUrl(QStringLiteral("https://www.social.example")), QString()));
    window.setContentViewController(pane);
    window.window()->resize(820, 560);
    window.showWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.window()));

    // QPointer turns null when the sheet's controller is deleted, so the variable cannot dangle
    // between the two rounds.
    QPointer<CWSocialNetworkSelectionViewController> selection = pane->mainScreen()->connectAccount();
    ASSERT_TRUE(selection);
    ASSERT_TRUE(waitFor([&] { return selection->view()->isVisible(); }));
    QTest::keyClick(selection->view(), Qt::Key_Escape);
    // The first sheet has to be gone before connectAccount() is called again, so that the second
    // round starts with none presented.
    ASSERT_TRUE(waitFor([&] { return pane->mainScreen()->presentedSheet() == nullptr; }));

    selection = pane->mainScreen()->connectAccount();
    ASSERT_TRUE(selection);
    ASSERT_TRUE(waitFor([&] { return selection->view()->isVisible(); }));
    QTest::keyClick(selection->view(), Qt::Key_Return);  // Facebook
    // Read without a wait, so the key press has to create the page before it returns.
    ASSERT_NE(selection->signInPage(), nullptr);
    EXPECT_FALSE(selection->signInPage()->unavailableReason().isEmpty());
    EXPECT_FALSE(selection->signInPage()->loading());
    // The key goes to the sign-in page, not to the network choice under it, and the whole sheet
    // has to close.
    QTest::keyClick(selection->signInPage()->view(), Qt::Key_Escape);
    ASSERT_TRUE(waitFor([&] { return pane->mainScreen()->presentedSheet() == nullptr; }));
}

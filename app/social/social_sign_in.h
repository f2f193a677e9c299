#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

namespace app {

// The result of a sign-in at the social network: the access token and its lifetime, as texts.
class CWFacebookUserCredentials {
public:
    CWFacebookUserCredentials(QString accessToken, QString expiresIn)
        : accessToken_(std::move(accessToken)), expiresIn_(std::move(expiresIn)) {}
    const QString& accessToken() const { return accessToken_; }
    const QString& expiresIn() const { return expiresIn_; }

private:
    QString accessToken_;
    QString expiresIn_;
};

// The rules of the social network's OAuth implicit-grant sign-in page, apart from the web view:
// the dialog's address, which navigations are allowed, and how the redirect ends the sign-in.
class SocialSignInPolicy {
public:
    static constexpr const char* kDialogPath = "/v3.0/dialog/oauth";
    static constexpr const char* kSuccessPath = "/connect/login_success.html";
    static constexpr const char* kClosePath = "/dialog/close";

    // origin: the social network's web origin ("https://www.facebook.com"); appID: the
    // application's identifier there.
    SocialSignInPolicy(QUrl origin, QString appID);
    // From the deployment values "socialNetworkOrigin" and "socialNetworkAppId".
    static SocialSignInPolicy fromDeployment();

    // False when the origin is not an http(s) URL with a host, or there is no app identifier: the
    // page then says so instead of loading anything.
    bool isConfigured() const;
    // origin + "/v3.0/dialog/oauth?client_id=…&redirect_uri=<origin>/connect/login_success.html
    // &response_type=token&display=popup".
    QUrl authorizationDialogURL() const;

    struct Decision {
        bool allow = false;   // load it; otherwise the navigation is cancelled
        bool failed = false;  // the sign-in ended without credentials
    };
    // A navigation fails the sign-in when it reaches the success page with an "error" query value
    // or the dialog's close page. Only addresses with the origin's scheme, host and port load.
    Decision decideNavigation(const QUrl& url) const;
    bool isAllowed(const QUrl& url) const;

    struct Redirect {
        bool finished = false;  // the success page was reached: the page closes
        std::optional<CWFacebookUserCredentials> credentials;  // none when a value is missing
    };
    // For the address the page has reached after a server redirect: on the success page at the
    // origin (scheme, host and port equal, as isAllowed() checks), the "access_token" and
    // "expires_in" of its fragment. An address at another origin is not the success page.
    Redirect redirectReached(const QUrl& url) const;

    const QUrl& origin() const { return origin_; }
    const QString& appID() const { return appID_; }

private:
    QUrl origin_;
    QString appID_;
};

// How a sign-in in the sign-in program (corvane-web-sign-in) ended, as it hands it to the
// application: one JSON line on its standard output, {"outcome": "credentials", "access_token":
// ..., "expires_in": ...}, or "incomplete" (the success page without both values), "failed" (an
// error redirect or the dialog's close page), "cancelled" (the user closed the window).
struct SocialSignInOutcome {
    enum class Kind { credentials, incomplete, failed, cancelled };
    Kind kind = Kind::failed;
    std::optional<CWFacebookUserCredentials> credentials;  // with Kind::credentials only

    static SocialSignInOutcome fromRedirect(std::optional<CWFacebookUserCredentials> credentials);
    // The line, with its terminating newline.
    QByteArray toLine() const;
    // Nothing for a line that is not such an outcome (then the program misbehaved).
    static std::optional<SocialSignInOutcome> fromLine(const QByteArray& line);
};

// One sign-in on the page, apart from the web view: the policy applied to the page's navigations,
// and exactly one outcome reported (the first; later redirects and failures are dropped).
class SocialSignInSession {
public:
    SocialSignInSession(SocialSignInPolicy policy, std::function<void(const SocialSignInOutcome&)> finished);

    // Whether the page may load url; a failing navigation (error redirect, close page) ends the
    // sign-in as "failed".
    bool navigationRequested(const QUrl& url);
    // The page reached url after a server redirect (or its address changed): the origin's success
    // page ends the sign-in with its credentials, or "incomplete" without them.
    void redirectReached(const QUrl& url);
    // The user closed the page.
    void cancel();
    bool isFinished() const { return finished_; }
    const SocialSignInPolicy& policy() const { return policy_; }

private:
    void finish(const SocialSignInOutcome& outcome);

    SocialSignInPolicy policy_;
    std::function<void(const SocialSignInOutcome&)> report_;
    bool finished_ = false;
};

}  // namespace app

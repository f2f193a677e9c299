#include "app/social/social_sign_in.h"

#include <QUrlQuery>

#include "platform/core/deployment.h"

namespace app {

namespace {

std::optional<QString> socialQueryValue(const QUrlQuery& query, const char* key) {
    if (!query.hasQueryItem(QString::fromLatin1(key))) return std::nullopt;
    return query.queryItemValue(QString::fromLatin1(key), QUrl::FullyDecoded);
}

int effectivePort(const QUrl& url) { return url.port(url.scheme() == QLatin1String("http") ? 80 : 443); }

}  // namespace

SocialSignInPolicy::SocialSignInPolicy(QUrl origin, QString appID) : origin_(std::move(origin)), appID_(std::move(appID)) {
    origin_.setPath(QString());
    origin_.setQuery(QString());
    origin_.setFragment(QString());
}

SocialSignInPolicy SocialSignInPolicy::fromDeployment() {
    const auto& deployment = platform::DeploymentSettings::shared();
    return SocialSignInPolicy(QUrl(deployment.value(QStringLiteral("socialNetworkOrigin"))),
                              deployment.value(QStringLiteral("socialNetworkAppId")));
}

bool SocialSignInPolicy::isConfigured() const {
    const QString scheme = origin_.scheme();
    return origin_.isValid() && (scheme == QLatin1String("https") || scheme == QLatin1String("http")) && !origin_.host().isEmpty() &&
           !appID_.trimmed().isEmpty();
}

QUrl SocialSignInPolicy::authorizationDialogURL() const {
    QUrl url = origin_;
    url.setPath(QString::fromLatin1(kDialogPath));
    QUrl redirect = origin_;
    redirect.setPath(QString::fromLatin1(kSuccessPath));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("client_id"), appID_);
    query.addQueryItem(QStringLiteral("redirect_uri"), redirect.toString(QUrl::FullyEncoded));
    query.addQueryItem(QStringLiteral("response_type"), QStringLiteral("token"));
    query.addQueryItem(QStringLiteral("display"), QStringLiteral("popup"));
    url.setQuery(query);
    return url;
}

bool SocialSignInPolicy::isAllowed(const QUrl& url) const {
    // The parsed host decides, never a substring of the whole address ("evil.example/?www.facebook.com").
    return url.isValid() && url.scheme() == origin_.scheme() && url.host().compare(origin_.host(), Qt::CaseInsensitive) == 0 &&
           effectivePort(url) == effectivePort(origin_) && url.userInfo().isEmpty();
}

SocialSignInPolicy::Decision SocialSignInPolicy::decideNavigation(const QUrl& url) const {
    Decision decision;
    const QString path = url.path();
    if (path.contains(QLatin1String(kSuccessPath)) && socialQueryValue(QUrlQuery(url), "error")) decision.failed = true;
    if (path.contains(QLatin1String(kClosePath))) decision.failed = true;
    decision.allow = isAllowed(url);
    return decision;
}

SocialSignInPolicy::Redirect SocialSignInPolicy::redirectReached(const QUrl& url) const {
    Redirect redirect;
    // Only the social network's own success page ends the sign-in: a redirect elsewhere (which
    // is never loaded) must not hand its fragment over as the user's token.
    if (!isAllowed(url) || !url.path().contains(QLatin1String(kSuccessPath))) return redirect;
    redirect.finished = true;
    const QUrlQuery fragment(url.fragment(QUrl::FullyEncoded));
    const auto token = socialQueryValue(fragment, "access_token");
    const auto expiresIn = socialQueryValue(fragment, "expires_in");
    if (token && expiresIn) redirect.credentials.emplace(*token, *expiresIn);
    return redirect;
}

}  // namespace app

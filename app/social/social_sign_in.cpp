/*
 * Judges each address a sign-in page visits against one configured origin and turns the end of the
 * sign-in into a single outcome. The session asks the policy, which stays unchanged after
 * construction, and passes what it learns through finish(), where the first outcome wins. Both
 * page callbacks can run for one navigation, so the session holds the only changing state. The
 * outcome's line format is written by one process and read by another, so toLine() and fromLine()
 * must change together.
 */
#include "app/social/social_sign_in.h"

#include <QUrlQuery>

#include <nlohmann/json.hpp>

#include <array>
#include <utility>

#include "platform/core/deployment.h"

namespace app {

namespace {

// Tells an absent key (nullopt) from one present without a value (an empty string). With
// duplicates the first one counts.
std::optional<QString> socialQueryValue(const QUrlQuery& query, const char* key) {
    if (!query.hasQueryItem(QString::fromLatin1(key))) return std::nullopt;
    return query.queryItemValue(QString::fromLatin1(key), QUrl::FullyDecoded);
}

// Read in both directions, by toLine() and fromLine(). A Kind missing here would be written
// without an "outcome", and fromLine() would reject that line.
constexpr std::array<std::pair<SocialSignInOutcome::Kind, const char*>, 4> kOutcomeNames{{
    {SocialSignInOutcome::Kind::credentials, "credentials"},
    {SocialSignInOutcome::Kind::incomplete, "incomplete"},
    {SocialSignInOutcome::Kind::failed, "failed"},
    {SocialSignInOutcome::Kind::cancelled, "cancelled"},
}};

int effectivePort(const QUrl& url) { return url.port(url.scheme() == QLatin1String("http") ? 80 : 443); }

}  // namespace

// Path, query and fragment are dropped so that the addresses built from the origin contain nothing
// left over from the configured value.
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

// QUrl keeps schemes in lower case, so a plain comparison is enough. For an https origin, the same
// host over http is refused.
bool SocialSignInPolicy::isAllowed(const QUrl& url) const {
    // The parsed host decides, never a substring of the whole address ("evil.example/?www.facebook.com").
    return url.isValid() && url.scheme() == origin_.scheme() && url.host().compare(origin_.host(), Qt::CaseInsensitive) == 0 &&
           effectivePort(url) == effectivePort(origin_) && url.userInfo().isEmpty();
}

// The two fields are set independently: the origin's success page with "?error=x" gives both
// failed and allow. The mere presence of "error" counts, even without a value.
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
    // The fragment has the form of a query, such as "access_token=abc&expires_in=3600". It is
    // split while still encoded, so a "%26" inside a value does not cut it in two;
    // socialQueryValue() decodes afterwards.
    const QUrlQuery fragment(url.fragment(QUrl::FullyEncoded));
    const auto token = socialQueryValue(fragment, "access_token");
    const auto expiresIn = socialQueryValue(fragment, "expires_in");
    if (token && expiresIn) redirect.credentials.emplace(*token, *expiresIn);
    return redirect;
}

SocialSignInOutcome SocialSignInOutcome::fromRedirect(std::optional<CWFacebookUserCredentials> credentials) {
    SocialSignInOutcome outcome;
    outcome.kind = credentials ? Kind::credentials : Kind::incomplete;
    outcome.credentials = std::move(credentials);
    return outcome;
}

// dump() without indentation escapes line breaks inside strings, so the only newline is the
// terminator the reader splits at. Example:
// {"access_token":"abc","expires_in":"3600","outcome":"credentials"}.
QByteArray SocialSignInOutcome::toLine() const {
    nlohmann::json json;
    for (const auto& [value, name] : kOutcomeNames) {
        if (value == kind) json["outcome"] = name;
    }
    if (kind == Kind::credentials && credentials) {
        json["access_token"] = credentials->accessToken().toStdString();
        json["expires_in"] = credentials->expiresIn().toStdString();
    }
    return QByteArray::fromStdString(json.dump()) + '\n';
}

std::optional<SocialSignInOutcome> SocialSignInOutcome::fromLine(const QByteArray& line) {
    // With exceptions off, malformed text yields a discarded value, which the is_object() test
    // below turns away.
    const nlohmann::json json = nlohmann::json::parse(line.toStdString(), nullptr, false);
    if (!json.is_object() || !json.contains("outcome") || !json["outcome"].is_string()) return std::nullopt;
    const std::string name = json["outcome"].get<std::string>();
    for (const auto& [value, text] : kOutcomeNames) {
        if (name != text) continue;
        SocialSignInOutcome outcome;
        outcome.kind = value;
        if (value != Kind::credentials) return outcome;
        const auto token = json.find("access_token");
        const auto expiresIn = json.find("expires_in");
        // Both values must be JSON strings: "expires_in": 3600 as a number rejects the whole line.
        if (token == json.end() || !token->is_string() || expiresIn == json.end() || !expiresIn->is_string()) return std::nullopt;
        outcome.credentials.emplace(QString::fromStdString(token->get<std::string>()), QString::fromStdString(expiresIn->get<std::string>()));
        return outcome;
    }
    return std::nullopt;
}

SocialSignInSession::SocialSignInSession(SocialSignInPolicy policy, std::function<void(const SocialSignInOutcome&)> finished)
    : policy_(std::move(policy)), report_(std::move(finished)) {}

// The answer ignores whether the sign-in has already ended, so later navigations are still held to
// the origin.
bool SocialSignInSession::navigationRequested(const QUrl& url) {
    const SocialSignInPolicy::Decision decision = policy_.decideNavigation(url);
    if (decision.failed) {
        SocialSignInOutcome failed;
        failed.kind = SocialSignInOutcome::Kind::failed;
        finish(failed);
    }
    return decision.allow;
}

void SocialSignInSession::redirectReached(const QUrl& url) {
    SocialSignInPolicy::Redirect redirect = policy_.redirectReached(url);
    if (redirect.finished) finish(SocialSignInOutcome::fromRedirect(std::move(redirect.credentials)));
}

void SocialSignInSession::cancel() {
    SocialSignInOutcome cancelled;
    cancelled.kind = SocialSignInOutcome::Kind::cancelled;
    finish(cancelled);
}

// The flag is set before the callback runs, so a cancel() or redirect arriving from inside it is
// dropped. Closing the window after an outcome likewise reports nothing more.
void SocialSignInSession::finish(const SocialSignInOutcome& outcome) {
    if (finished_) return;
    finished_ = true;
    if (report_) report_(outcome);
}

}  // namespace app

// The social network's sign-in dialog for the social-media analyzer, in its OAuth implicit-grant
// form: GET /v3.0/dialog/oauth?client_id=APP&redirect_uri=URI&response_type=token answers a page
// with two links, "Continue" to URI#access_token=…&expires_in=… and "Cancel" to
// URI?error=access_denied; GET /connect/login_success.html is the page those links reach. The
// app identifier must equal --social-app-id (else the deployment value socialNetworkAppId, else
// "standin-social-app") and URI must be this server's /connect/login_success.html; anything else
// is refused with 400. With --social-consent grant the dialog asks nothing and answers with a
// server redirect to the "Continue" address; with --social-consent foreign it redirects to the same
// success page under another origin (http://localhost:PORT instead of http://127.0.0.1:PORT),
// which a sign-in page must not follow nor take the token from.
#include <QHttpServer>
#include <QHttpServerRequest>
#include <QHttpServerResponse>
#include <QUrlQuery>

#include "platform/core/deployment.h"
#include "standins/service.h"

namespace standins {
namespace {

constexpr char kSuccessPath[] = "/connect/login_success.html";
constexpr char kToken[] = "standin-social-access-token";
constexpr char kTokenLifetime[] = "5183999";

QHttpServerResponse htmlPage(const QString& title, const QString& body, int status = 200) {
    const QString page = QStringLiteral("<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>%1</title></head>"
                                        "<body style=\"font-family: sans-serif; margin: 2em\"><h1>%1</h1>%2</body></html>")
                             .arg(title.toHtmlEscaped(), body);
    return QHttpServerResponse(QByteArrayLiteral("text/html; charset=utf-8"), page.toUtf8(),
                               static_cast<QHttpServerResponse::StatusCode>(status));
}

class SocialSignInService final : public StandinService {
public:
    void registerRoutes(QHttpServer& server, StandinContext& context) override {
        const QString deployed = platform::DeploymentSettings::shared().value(QStringLiteral("socialNetworkAppId"));
        appId_ = context.option(QStringLiteral("social-app-id"), deployed.isEmpty() ? QStringLiteral("standin-social-app") : deployed);
        consent_ = context.option(QStringLiteral("social-consent"), QStringLiteral("ask"));
        server.route(QStringLiteral("/v3.0/dialog/oauth"), QHttpServerRequest::Method::Get,
                     [this, &context](const QHttpServerRequest& request) { return dialog(request, context); });
        server.route(QString::fromLatin1(kSuccessPath), QHttpServerRequest::Method::Get,
                     [] { return htmlPage(QStringLiteral("Signed in"), QStringLiteral("<p>You may close this page.</p>")); });
    }

private:
    QHttpServerResponse dialog(const QHttpServerRequest& request, const StandinContext& context) const {
        const QUrlQuery query(request.url());
        if (query.queryItemValue(QStringLiteral("client_id"), QUrl::FullyDecoded) != appId_) {
            return htmlPage(QStringLiteral("Unknown application"), QStringLiteral("<p>The app identifier is not known.</p>"), 400);
        }
        if (query.queryItemValue(QStringLiteral("response_type")) != QLatin1String("token")) {
            return htmlPage(QStringLiteral("Unsupported request"), QStringLiteral("<p>Only response_type=token is served.</p>"), 400);
        }
        QUrl success = context.baseUrl;
        success.setPath(QString::fromLatin1(kSuccessPath));
        const QUrl redirect(query.queryItemValue(QStringLiteral("redirect_uri"), QUrl::FullyDecoded));
        if (redirect.adjusted(QUrl::RemoveQuery | QUrl::RemoveFragment) != success) {
            return htmlPage(QStringLiteral("Unknown redirect"), QStringLiteral("<p>The redirect address is not allowed.</p>"), 400);
        }
        QUrl granted = success;
        granted.setFragment(QStringLiteral("access_token=%1&expires_in=%2").arg(QLatin1String(kToken), QLatin1String(kTokenLifetime)));
        QUrl refused = success;
        refused.setQuery(QStringLiteral("error=access_denied&error_reason=user_denied"));
        if (consent_ == QLatin1String("grant")) return redirectTo(granted);
        if (consent_ == QLatin1String("foreign")) {
            QUrl foreign = granted;
            foreign.setHost(QStringLiteral("localhost"));
            return redirectTo(foreign);
        }
        const QString body =
            QStringLiteral("<p>The stand-in social network asks whether the application may read your public profile.</p>"
                           "<p><a href=\"%1\">Continue as Stand-in User</a></p><p><a href=\"%2\">Cancel</a></p>")
                .arg(granted.toString(QUrl::FullyEncoded).toHtmlEscaped(), refused.toString(QUrl::FullyEncoded).toHtmlEscaped());
        return htmlPage(QStringLiteral("Sign in"), body);
    }

    static QHttpServerResponse redirectTo(const QUrl& url) {
        QHttpServerResponse response(QHttpServerResponse::StatusCode::Found);
        response.setHeader(QByteArrayLiteral("Location"), url.toString(QUrl::FullyEncoded).toUtf8());
        return response;
    }

    QString appId_;
    QString consent_;
};

}  // namespace
}  // namespace standins

using standins::SocialSignInService;
QUILLON_REGISTER_STANDIN(SocialSignInService);

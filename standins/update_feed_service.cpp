// The software-update feed: GET /installers/linux/update.xml answers a release list with one
// release, by default this build's version (so a development run is up to date) and the maker's
// download page. The release can be set at start with
//   --update-version VERSION [--update-page URL]
// or later with POST /standin/update-feed {"version": "1.2.0", "page": "https://..."}; tests that
// need a broken feed replace the whole answer with POST /standin/update-feed/document (the body is
// served as it is, with its Content-Type).
#include <QHttpServer>
#include <QHttpServerRequest>
#include <QHttpServerResponse>
#include <QJsonDocument>
#include <QJsonParseError>

#include "common/version.h"
#include "standins/service.h"

namespace standins {
namespace {

QByteArray xmlEscaped(const QString& text) { return text.toHtmlEscaped().toUtf8(); }

class UpdateFeedService final : public StandinService {
public:
    void registerRoutes(QHttpServer& server, StandinContext& context) override {
        version_ = context.option(QStringLiteral("update-version"), QString::fromStdString(shared::versionString()));
        page_ = context.option(QStringLiteral("update-page"), QStringLiteral("https://quillon.app/download/linux"));
        server.route(QStringLiteral("/installers/linux/update.xml"), QHttpServerRequest::Method::Get, [this] { return feed(); });
        server.route(QStringLiteral("/standin/update-feed"), QHttpServerRequest::Method::Post,
                     [this](const QHttpServerRequest& request) { return setRelease(request); });
        server.route(QStringLiteral("/standin/update-feed/document"), QHttpServerRequest::Method::Post,
                     [this](const QHttpServerRequest& request) {
                         document_ = request.body();
                         contentType_ = request.value("Content-Type");
                         if (contentType_.isEmpty()) contentType_ = "application/xml";
                         return jsonResponse(QJsonObject{{QStringLiteral("status"), QStringLiteral("ok")}});
                     });
    }

private:
    QHttpServerResponse feed() const {
        if (document_) return QHttpServerResponse(contentType_, *document_);
        const QByteArray body = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<releases>\n  <release version=\"" +
                                xmlEscaped(version_) + "\">\n    <url>" + xmlEscaped(page_) +
                                "</url>\n  </release>\n</releases>\n";
        return QHttpServerResponse("application/xml", body);
    }

    QHttpServerResponse setRelease(const QHttpServerRequest& request) {
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(request.body(), &error);
        const QJsonValue version = document.object().value(QStringLiteral("version"));
        const QJsonValue page = document.object().value(QStringLiteral("page"));
        if (error.error != QJsonParseError::NoError || !document.isObject() || !version.isString() ||
            (!page.isUndefined() && !page.isString())) {
            return jsonError(400, QStringLiteral("the body must be {\"version\": text, \"page\": text (optional)}"));
        }
        version_ = version.toString();
        if (page.isString()) page_ = page.toString();
        document_.reset();
        return jsonResponse(QJsonObject{{QStringLiteral("status"), QStringLiteral("ok")}});
    }

    QString version_;
    QString page_;
    std::optional<QByteArray> document_;  // served instead of the release list when set
    QByteArray contentType_;
};

}  // namespace
}  // namespace standins

using standins::UpdateFeedService;
QUILLON_REGISTER_STANDIN(UpdateFeedService);

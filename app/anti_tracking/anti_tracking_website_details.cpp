/*
 * Builds the two addresses a whitelisted site needs and fetches its icon. Both URL builders first
 * pass the domain through validatedHostName and return nothing when it is refused, so loadIcon
 * stops before a request is made. A fetched icon travels from the transport's callback through
 * callbackOn to setIcon, which stores it and emits iconChanged.
 */
#include "app/anti_tracking/anti_tracking_website_details.h"

#include <QUrlQuery>

#include "app/services/app_deployment.h"
#include "app/services/icons/host_name.h"
#include "platform/http/http_transport.h"
#include "platform/qt/run_on.h"

namespace app::anti_tracking {

namespace {
constexpr int kIconTimeoutMs = 10000;
constexpr qint64 kMaximumIconBytes = 256 * 1024;
}  // namespace

std::optional<QUrl> faviconURL(const QUrl& service, const QString& domain) {
    const auto host = validatedHostName(domain);
    if (!host || !service.isValid() || service.host().isEmpty()) return std::nullopt;
    QUrl url;
    // Only scheme, host and port are taken from the service, so a path or query in it is dropped.
    // A missing port reads as -1, which setPort takes as unset.
    url.setScheme(service.scheme());
    url.setHost(service.host());
    url.setPort(service.port());
    url.setPath(QStringLiteral("/s2/favicons"));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("domain"), *host);
    // StrictMode expects text that is already percent-encoded, hence FullyEncoded.
    url.setQuery(query.query(QUrl::FullyEncoded), QUrl::StrictMode);
    if (!url.isValid()) return std::nullopt;
    return url;
}

std::optional<QUrl> websiteLink(const QString& domain) {
    const auto host = validatedHostName(domain);
    if (!host) return std::nullopt;
    QUrl url;
    url.setScheme(QStringLiteral("https"));
    url.setHost(*host);
    if (!url.isValid()) return std::nullopt;
    return url;
}

std::unique_ptr<CWAntiTrackingWebsiteDetails> CWAntiTrackingWebsiteDetails::create(const QString& url, QObject* parent) {
    if (url.isEmpty()) return nullptr;
    return std::make_unique<CWAntiTrackingWebsiteDetails>(url, parent);
}

CWAntiTrackingWebsiteDetails::CWAntiTrackingWebsiteDetails(QString url, QObject* parent) : QObject(parent), url_(std::move(url)) {}

void CWAntiTrackingWebsiteDetails::setIcon(const QImage& icon) {
    icon_ = icon;
    emit iconChanged();
}

void CWAntiTrackingWebsiteDetails::loadIcon(std::shared_ptr<platform::HttpTransport> transport, QUrl service) {
    const auto address = faviconURL(service.isEmpty() ? deployment::faviconServiceUrl() : service, url_);
    if (!address) return;
    if (!transport) transport = platform::HttpTransport::shared();
    platform::HttpRequest request;
    request.url = *address;
    request.timeoutMs = kIconTimeoutMs;
    request.maxResponseBytes = kMaximumIconBytes;
    // Counted only once an address exists, so a refused domain leaves the number alone.
    ++iconRequests_;
    auto deliver = platform::callbackOn(this, [this](const QImage& image) { setIcon(image); });
    transport->send(request, [deliver](platform::HttpResult result) mutable {
        if (!result.response) return;
        // Bytes that cannot be decoded give a null QImage, which still replaces the icon and emits
        // iconChanged.
        deliver(QImage::fromData(result.response->body));
    });
}

}  // namespace app::anti_tracking

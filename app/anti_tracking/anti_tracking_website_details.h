#pragma once

#include <QImage>
#include <QObject>
#include <QString>
#include <QUrl>

#include <cstdint>
#include <memory>
#include <optional>

namespace platform {
class HttpTransport;
}

namespace app::anti_tracking {

// The address of a site's icon at the favicon service: <service>/s2/favicons?domain=<host>, the
// query built and encoded by QUrlQuery. None when the domain is not a valid host name, so text
// from outside can never change the request's path, query or fragment.
std::optional<QUrl> faviconURL(const QUrl& service, const QString& domain);

// The link a whitelisted site's row opens: "https://" + the validated host name; none for
// anything that is not a valid host name (nothing but http and https is ever opened).
std::optional<QUrl> websiteLink(const QString& domain);

// One whitelisted site as the pane lists it. Main thread only.
class CWAntiTrackingWebsiteDetails final : public QObject {
    Q_OBJECT

public:
    // nullptr without a domain.
    static std::unique_ptr<CWAntiTrackingWebsiteDetails> create(const QString& url, QObject* parent = nullptr);
    CWAntiTrackingWebsiteDetails(QString url, QObject* parent);

    const QString& url() const { return url_; }
    const QImage& icon() const { return icon_; }
    void setIcon(const QImage& icon);
    std::uint64_t trackersNumber() const { return trackersNumber_; }
    void setTrackersNumber(std::uint64_t number) { trackersNumber_ = number; }

    // Asks the favicon service for the site's icon (no request for a domain that is not a host
    // name); data that arrive, whatever the status, become the icon on the main thread, unless
    // this object is gone by then. Errors are ignored; no retry, no cache.
    void loadIcon(std::shared_ptr<platform::HttpTransport> transport = nullptr, QUrl service = {});
    // How many icon requests this object sent.
    int iconRequests() const { return iconRequests_; }

signals:
    void iconChanged();

private:
    QString url_;
    QImage icon_;
    std::uint64_t trackersNumber_ = 0;
    int iconRequests_ = 0;
};

}  // namespace app::anti_tracking

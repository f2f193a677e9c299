#include "app/services/icons/web_server_icon_loading_operation.h"

#include "app/services/icons/asset_images.h"
#include "app/services/icons/host_name.h"
#include "app/services/icons/icon_link.h"
#include "app/services/icons/web_server_icons_store.h"
#include "platform/http/http_transport.h"

namespace app {
namespace {

const QString kDefaultIconName = QStringLiteral("WebServerDefaultIcon");

// The base URL with one more path component, as a file-system path appends one.
QUrl appendingPathComponent(const QUrl& base, QString component) {
    while (component.startsWith(u'/')) component.remove(0, 1);
    QString path = base.path();
    if (!path.endsWith(u'/')) path += u'/';
    QUrl url = base;
    url.setPath(path + component, QUrl::DecodedMode);
    return url;
}

}  // namespace

CWWebServerIconLoadingOperation::CWWebServerIconLoadingOperation(QString domain, CompletionHandler completionHandler,
                                                                 std::shared_ptr<platform::HttpTransport> transport)
    : domain_(std::move(domain)),
      host_(validatedHostName(domain_)),
      completionHandler_(std::move(completionHandler)),
      transport_(std::move(transport)) {}

// The queue drops an operation cancelled while it waits without starting it; the handler is
// still owed its one call.
CWWebServerIconLoadingOperation::~CWWebServerIconLoadingOperation() { callCompletionHandler(QImage()); }

CWWebServerIconLoadingOperation::Step CWWebServerIconLoadingOperation::step() const {
    std::lock_guard lock(mutex_);
    return step_;
}

QImage CWWebServerIconLoadingOperation::icon() const {
    std::lock_guard lock(mutex_);
    return icon_;
}

std::optional<QString> CWWebServerIconLoadingOperation::iconPath() const {
    std::lock_guard lock(mutex_);
    return iconPath_;
}

std::optional<QUrl> CWWebServerIconLoadingOperation::targetURL() const {
    if (!host_) return std::nullopt;
    QUrl base;
    base.setScheme(QStringLiteral("https"));
    base.setHost(*host_);
    std::lock_guard lock(mutex_);
    switch (step_) {
        case Step::iconPath: {
            if (!iconPath_) return std::nullopt;
            if (iconPath_->startsWith(QLatin1String("https://"))) {
                QUrl url(*iconPath_);
                return url.isValid() ? std::optional<QUrl>(url) : std::nullopt;
            }
            // Any other text, "http://" links included, is taken as a path on the site.
            return appendingPathComponent(base, *iconPath_);
        }
        case Step::favicon: return appendingPathComponent(base, QStringLiteral("favicon.ico"));
        case Step::done: return std::nullopt;
        case Step::page: break;
    }
    return base;
}

void CWWebServerIconLoadingOperation::start() {
    if (isExecuting()) return;
    setExecuting(true);
    if (isCancelled()) return endCancelled();
    QImage image;
    if (host_) {
        if (auto store = iconsStore_.lock()) image = store->iconForDomain(*host_);
    } else {
        image = assetImage(kDefaultIconName);
    }
    {
        std::lock_guard lock(mutex_);
        icon_ = image;
        step_ = image.isNull() ? Step::page : Step::done;
    }
    if (!image.isNull()) return complete();
    loadIcon();
}

void CWWebServerIconLoadingOperation::loadIcon() {
    const auto url = targetURL();
    if (!url) return complete();
    platform::HttpRequest request;
    request.url = *url;
    request.timeoutMs = kRequestTimeoutMs;
    request.maxResponseBytes = step() == Step::page ? kMaximumPageBytes : kMaximumIconBytes;
    // A site's page and icon carry nothing of the user's: "example.com" may well live at
    // "www.example.com" or keep its icons on another host.
    request.redirectsAcrossOrigins = true;
    std::weak_ptr<platform::Operation> weak = weak_from_this();
    transport_->send(request, [weak](platform::HttpResult result) {
        // The queue holds the operation until it finishes, so it is gone only when cancelled
        // while waiting, or finished already.
        auto self = std::static_pointer_cast<CWWebServerIconLoadingOperation>(weak.lock());
        if (self) self->requestFinished(result);
    });
}

void CWWebServerIconLoadingOperation::requestFinished(const platform::HttpResult& result) {
    if (isCancelled()) return endCancelled();
    const bool answered =
        result.ok() || (result.error && result.error->code == platform::HttpError::Code::responseTooLarge);
    const bool success = result.ok() && result.response->statusCode == 200;
    const QByteArray body = success ? result.response->body : QByteArray();
    {
        std::lock_guard lock(mutex_);
        answeredOverHttp_ = answeredOverHttp_ || answered;
        switch (step_) {
            case Step::page:
                if (success) iconPath_ = iconPathFromHtml(body);
                // A home page that does not answer 200 ends the search.
                step_ = !success ? Step::done : iconPath_ ? Step::iconPath : Step::favicon;
                break;
            case Step::iconPath:
                if (success) icon_ = decodeImage(body);
                step_ = icon_.isNull() ? Step::favicon : Step::done;
                break;
            case Step::favicon:
                if (success) icon_ = decodeImage(body);
                step_ = Step::done;
                break;
            case Step::done: break;
        }
    }
    finishLoading();
}

void CWWebServerIconLoadingOperation::finishLoading() {
    bool store = false;
    bool anotherStep = false;
    {
        std::lock_guard lock(mutex_);
        if (!icon_.isNull()) {
            store = true;  // fetched
        } else if (step_ == Step::done) {
            // The steps are spent. The default image is kept for a site that answered, which has
            // no usable icon, but not for one that could not be reached (that may pass).
            icon_ = assetImage(kDefaultIconName);
            store = answeredOverHttp_;
        } else {
            anotherStep = true;
        }
    }
    if (anotherStep) return loadIcon();
    completeAndStore(store);
}

void CWWebServerIconLoadingOperation::completeAndStore(bool store) {
    if (store && host_) {
        if (auto iconsStore = iconsStore_.lock()) iconsStore->storeIcon(icon(), *host_);
    }
    complete();
}

void CWWebServerIconLoadingOperation::complete() {
    auto keep = shared_from_this();  // finishing may release the queue's reference
    const QImage result = icon();
    setFinished(true);
    setExecuting(false);
    callCompletionHandler(result);
}

void CWWebServerIconLoadingOperation::endCancelled() {
    auto keep = shared_from_this();
    setFinished(true);
    setExecuting(false);
    callCompletionHandler(QImage());
}

void CWWebServerIconLoadingOperation::callCompletionHandler(const QImage& icon) {
    if (completionHandlerCalled_.exchange(true)) return;
    if (completionHandler_) completionHandler_(icon);
}

}  // namespace app

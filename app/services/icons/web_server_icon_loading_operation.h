#pragma once

#include <QImage>
#include <QString>
#include <QUrl>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "app/services/cw_operation.h"

namespace platform {
class HttpTransport;
struct HttpResult;
}

namespace app {

class CWWebServerIconsStore;

// Finds the icon of one website: from the store when it holds one, otherwise over HTTPS in up
// to three requests (the home page, to find an icon link; the linked icon; "favicon.ico"), and
// otherwise the default image "WebServerDefaultIcon". A fetched icon is stored for the domain;
// the default image only when the site answered over HTTP in one of the steps (a site that
// could not be reached at all is asked again next time). A domain that is not a valid host name
// gets the default image at once, with no request and nothing stored.
//
// The completion handler runs exactly once, on every path; callers hop to the main thread
// themselves. On completion it gets the icon: on the queue's worker when the icon came from the
// store or no request was needed, on the transport's network thread after a fetch. A cancelled
// operation completes with a null image and stores nothing: one cancelled while it waited in
// its queue completes when the queue lets go of it, on the thread that cancelled it; a running
// one when it notices the cancellation, on the queue's worker or, when a request was in flight
// (it is left to end, and its answer is dropped), on the network thread. An operation released
// without ever running completes in the same way when it is destroyed.
class CWWebServerIconLoadingOperation final : public CWOperation {
public:
    using CompletionHandler = std::function<void(const QImage& icon)>;
    enum class Step : std::uint64_t { page = 0, iconPath = 1, favicon = 2, done = 3 };
    static constexpr int kRequestTimeoutMs = 10000;
    static constexpr qint64 kMaximumPageBytes = 1024 * 1024;
    static constexpr qint64 kMaximumIconBytes = 256 * 1024;

    CWWebServerIconLoadingOperation(QString domain, CompletionHandler completionHandler,
                                    std::shared_ptr<platform::HttpTransport> transport);
    ~CWWebServerIconLoadingOperation() override;

    const QString& domain() const { return domain_; }
    void setIconsStore(const std::shared_ptr<CWWebServerIconsStore>& store) { iconsStore_ = store; }
    Step step() const;
    QImage icon() const;
    std::optional<QString> iconPath() const;

    // The URL of the current step's request, or none.
    std::optional<QUrl> targetURL() const;

protected:
    void start() override;

private:
    void loadIcon();
    void requestFinished(const platform::HttpResult& result);
    void finishLoading();
    void completeAndStore(bool store);
    void complete();
    void endCancelled();
    // Calls the completion handler unless it was called already.
    void callCompletionHandler(const QImage& icon);

    const QString domain_;
    const std::optional<QString> host_;  // the domain as a validated host name
    const CompletionHandler completionHandler_;
    std::atomic<bool> completionHandlerCalled_{false};
    const std::shared_ptr<platform::HttpTransport> transport_;
    std::weak_ptr<CWWebServerIconsStore> iconsStore_;

    // One step runs at a time, but on changing threads (the queue's worker, then network
    // callbacks), so the state is guarded.
    mutable std::mutex mutex_;
    Step step_ = Step::page;
    QImage icon_;
    std::optional<QString> iconPath_;
    bool answeredOverHttp_ = false;
};

}  // namespace app

#pragma once

#include <QString>

#include <memory>

#include "app/services/icons/web_server_icon_loading_operation.h"

namespace platform {
class HttpTransport;
class OperationQueue;
}

namespace app {

class CWWebServerIconsStore;

// Loads website icons one at a time, in the order asked (see CWWebServerIconLoadingOperation):
// a loader's next domain starts only when the previous one has finished, so it has at most one
// request in flight. Safe on any thread.
class CWWebServerIconsLoader {
public:
    // Defaults: the shared store and the shared HTTP transport.
    explicit CWWebServerIconsLoader(std::shared_ptr<CWWebServerIconsStore> store = nullptr,
                                    std::shared_ptr<platform::HttpTransport> transport = nullptr);

    // Queues the domain's icon and returns at once; the handler runs as the operation says.
    void loadIconForDomain(const QString& domain, CWWebServerIconLoadingOperation::CompletionHandler completionHandler);
    // Cancels every queued and running load; each handler is called once with a null image
    // (see CWWebServerIconLoadingOperation for the thread).
    void cancel();

    const std::shared_ptr<platform::OperationQueue>& iconsCaptureQueue() const { return queue_; }
    const std::shared_ptr<CWWebServerIconsStore>& iconsStore() const { return store_; }

private:
    const std::shared_ptr<CWWebServerIconsStore> store_;
    const std::shared_ptr<platform::HttpTransport> transport_;
    const std::shared_ptr<platform::OperationQueue> queue_;
};

}  // namespace app

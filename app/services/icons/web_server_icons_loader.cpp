/*
 * Wraps each request in its own operation and hands it to a queue of width one; the operations
 * share the loader's transport and store.
 */
#include "app/services/icons/web_server_icons_loader.h"

#include "app/services/icons/web_server_icons_store.h"
#include "platform/dispatch/operation_queue.h"
#include "platform/http/http_transport.h"

namespace app {

// A shared instance is asked for only when its argument is null.
CWWebServerIconsLoader::CWWebServerIconsLoader(std::shared_ptr<CWWebServerIconsStore> store,
                                               std::shared_ptr<platform::HttpTransport> transport)
    : store_(store ? std::move(store) : CWWebServerIconsStore::sharedStore()),
      transport_(transport ? std::move(transport) : platform::HttpTransport::shared()),
      queue_(platform::OperationQueue::create(1)) {}

void CWWebServerIconsLoader::loadIconForDomain(const QString& domain,
                                               CWWebServerIconLoadingOperation::CompletionHandler completionHandler) {
    auto operation = std::make_shared<CWWebServerIconLoadingOperation>(domain, std::move(completionHandler), transport_);
    // Set before queueing, because the operation may start at once and look in the store; it holds
    // the store only weakly.
    operation->setIconsStore(store_);
    queue_->addOperation(operation);
}

void CWWebServerIconsLoader::cancel() { queue_->cancelAllOperations(); }

}  // namespace app

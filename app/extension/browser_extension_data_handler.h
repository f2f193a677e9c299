#pragma once

#include <memory>

#include "app/extension/browser_extension_command.h"
#include "app/extension/browser_extension_command_factory.h"
#include "app/extension/handled_extension_commands.h"
#include "platform/dispatch/operation_queue.h"

namespace app {

// Runs a connection's commands on a queue of its own: in the order the requests arrived, at most
// kMaxConcurrentCommands at once, the others waiting. A command holds its place until it is done
// (CWBrowserExtensionCommand). Safe from any thread.
class CWBrowserExtensionDataHandler {
public:
    static constexpr int kMaxConcurrentCommands = 4;

    CWBrowserExtensionDataHandler(std::unique_ptr<CWBrowserExtensionCommunicationCommandFactory> commandFactory,
                                  std::shared_ptr<HandledExtensionCommands> handledCommands);

    // Makes the request's command and queues it with the response handler; nothing happens (no
    // reply ever) when the factory makes no command.
    void processRequestMessage(const CWBrowserExtensionMessage& message,
                               CWBrowserExtensionCommand::ResponseHandler responseHandler);
    // Commands queued and not yet done, waiting or running.
    std::size_t commandCount() const { return operationQueue_->operationCount(); }

private:
    const std::unique_ptr<CWBrowserExtensionCommunicationCommandFactory> commandFactory_;
    const std::shared_ptr<HandledExtensionCommands> handledCommands_;
    const std::shared_ptr<platform::OperationQueue> operationQueue_;
};

}  // namespace app

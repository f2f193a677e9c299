#include "app/extension/browser_extension_data_handler.h"

namespace app {

namespace {

// Runs one command; finished when the command is destroyed, which may be long after execute()
// returned when the command waits for another component.
class CommandOperation final : public platform::Operation {
public:
    explicit CommandOperation(std::shared_ptr<CWBrowserExtensionCommand> command) : command_(std::move(command)) {}

protected:
    void start() override {
        auto command = std::move(command_);
        if (isCancelled()) {
            finish();
            return;
        }
        // The command holds the operation until it goes; finish() counts only once.
        auto self = std::static_pointer_cast<CommandOperation>(shared_from_this());
        command->setCompletionHandler([self] { self->finish(); });
        command->execute();
    }

private:
    std::shared_ptr<CWBrowserExtensionCommand> command_;  // until start()
};

}  // namespace

CWBrowserExtensionDataHandler::CWBrowserExtensionDataHandler(
    std::unique_ptr<CWBrowserExtensionCommunicationCommandFactory> commandFactory,
    std::shared_ptr<HandledExtensionCommands> handledCommands)
    : commandFactory_(std::move(commandFactory)),
      handledCommands_(std::move(handledCommands)),
      operationQueue_(platform::OperationQueue::create(kMaxConcurrentCommands)) {}

void CWBrowserExtensionDataHandler::processRequestMessage(const CWBrowserExtensionMessage& message,
                                                          CWBrowserExtensionCommand::ResponseHandler responseHandler) {
    auto command = commandFactory_->commandWithMessage(message);
    if (!command) return;
    command->setResponseHandler(std::move(responseHandler));
    command->setHandledCommands(handledCommands_);
    operationQueue_->addOperation(std::make_shared<CommandOperation>(std::move(command)));
}

}  // namespace app

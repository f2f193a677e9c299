#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/extension/browser_extension_message.h"
#include "app/extension/handled_extension_commands.h"

namespace app {

// The base of every extension command: one request, the work that answers it, and the ways a
// reply leaves (the success path with "initialAction", the generic error reply, or a reply
// handed over as it is).
//
// Life cycle: the connection's data handler sets the response handler and the handled-commands
// record, then calls execute() on one of the connection's command workers. The command keeps its
// place among the connection's four running commands until it is destroyed, so a command that
// waits for another component keeps itself alive (shared_from_this()) in the callbacks it waits
// for, and frees its place when the last of them is done. At most one reply reaches the response
// handler; later ones are dropped.
class CWBrowserExtensionCommand : public std::enable_shared_from_this<CWBrowserExtensionCommand> {
public:
    using ResponseHandler = std::function<void(const CWBrowserExtensionMessage& reply)>;

    explicit CWBrowserExtensionCommand(CWBrowserExtensionMessage message);
    virtual ~CWBrowserExtensionCommand();
    CWBrowserExtensionCommand(const CWBrowserExtensionCommand&) = delete;
    CWBrowserExtensionCommand& operator=(const CWBrowserExtensionCommand&) = delete;

    const CWBrowserExtensionMessage& message() const { return message_; }

    void setResponseHandler(ResponseHandler handler) { responseHandler_ = std::move(handler); }
    void setHandledCommands(std::shared_ptr<HandledExtensionCommands> record) { handledCommands_ = std::move(record); }
    // Runs when the command is destroyed, on the destroying thread (the data handler frees the
    // command's place in its queue with it).
    void setCompletionHandler(std::function<void()> handler) { completionHandler_ = std::move(handler); }

    // The command's work, on a command worker.
    virtual void execute() = 0;

protected:
    // True when the request has a payload none of whose keys or top-level values is JSON null
    // (deeper values are not inspected).
    bool validatePayload() const;
    // The success path: the reply with "initialAction" added to its payload (1 when this user has
    // had no reply of its type yet, else 0), then the type recorded, then the reply handed over.
    // No reply takes the error path instead.
    void performResponseHandler(const std::optional<CWBrowserExtensionMessage>& reply);
    // The generic error reply: the request's "type" and "id", status 1 and the payload
    // {"status": 1}, plus "description" when given. Adds no "initialAction" and records nothing.
    void handleError(const std::optional<std::string>& description = std::nullopt);
    // The reply with "initialAction" in its payload, as the success path sends it.
    CWBrowserExtensionMessage messageWithTypeUsageFromResponse(const CWBrowserExtensionMessage& reply) const;
    // Hands a reply to the response handler unchanged.
    void respond(const CWBrowserExtensionMessage& reply);

private:
    const CWBrowserExtensionMessage message_;
    ResponseHandler responseHandler_;
    std::shared_ptr<HandledExtensionCommands> handledCommands_;
    std::function<void()> completionHandler_;
    std::atomic<bool> responded_{false};
};

}  // namespace app

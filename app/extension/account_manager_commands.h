#pragma once

#include <chrono>
#include <memory>

#include "app/extension/browser_extension_collaborators.h"
#include "app/extension/browser_extension_command.h"
#include "app/services/data_generation_controller.h"

namespace app {

// Base of the two commands that read and store saved logins through the saved-logins model.
class AccountManagerCommand : public CWBrowserExtensionCommand {
public:
    AccountManagerCommand(CWBrowserExtensionMessage message, std::shared_ptr<CWDataGenerationController> dataGenerationController,
                          std::shared_ptr<AccountManagerExtensionCommunication> communicator);

protected:
    const std::shared_ptr<CWDataGenerationController> dataGenerationController_;
    const std::shared_ptr<AccountManagerExtensionCommunication> communicator_;
};

// "GetLoginCredentials": {"domain", "credentialItems": [{"email", "password", "id"}]} for the
// saved logins of exactly that domain (absent login or password as JSON null); the generic error
// reply when "domain" is not a string.
class GetLoginCredentialsCommand final : public AccountManagerCommand {
public:
    using AccountManagerCommand::AccountManagerCommand;
    void execute() override;
};

// "SaveDomainCredentials": stores each well-formed entry of "credentialItems" in array order
// (an e-mail login lower-cased), then replies status 0, or status 1 when the payload or any entry
// was malformed, a store failed or the stores did not all complete within the bound. When the
// bound expires, the stores not yet started are cancelled (never stored later) and those under
// way are waited for up to the bound once more. Replies go through the success path with an empty
// payload.
class SaveDomainCredentialsCommand final : public AccountManagerCommand {
public:
    static constexpr std::chrono::milliseconds kDefaultStoreTimeout{60'000};
    SaveDomainCredentialsCommand(CWBrowserExtensionMessage message,
                                 std::shared_ptr<CWDataGenerationController> dataGenerationController,
                                 std::shared_ptr<AccountManagerExtensionCommunication> communicator,
                                 std::chrono::milliseconds storeTimeout = kDefaultStoreTimeout);
    void execute() override;

private:
    const std::chrono::milliseconds storeTimeout_;
};

// "GetSignupCredentials": {"domain", "credentialItem": {"email": the user's masked address,
// "password": a new 12-character password}}; status 1 with an empty payload when "domain" is not
// a string or either value cannot be had. Stores nothing. Blocks its worker while the masked
// address is made (the masking side bounds that wait).
class CWGetSignupCredentialsCommand final : public CWBrowserExtensionCommand {
public:
    CWGetSignupCredentialsCommand(CWBrowserExtensionMessage message,
                                  std::shared_ptr<CWDataGenerationController> dataGenerationController);
    void execute() override;

private:
    const std::shared_ptr<CWDataGenerationController> dataGenerationController_;
};

}  // namespace app

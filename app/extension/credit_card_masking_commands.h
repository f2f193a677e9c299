#pragma once

#include <chrono>
#include <memory>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/extension/browser_extension_collaborators.h"
#include "app/extension/browser_extension_command.h"

namespace app {

// The JSON forms of cards in extension replies: every present value a string ("balance" as
// unsigned decimal digits), absent values leave their key out.
class CWBrowserExtensionCommunicationSerializer {
public:
    // "id", "number", "cvc", "expiryMonth", "expiryYear", "balance" and the six "billing_" keys.
    static nlohmann::json dictionaryWithSafeCard(const CWSafeCard& card);
    // "id", "last_four", "balance", "domain".
    static nlohmann::json dictionaryWithSafeCardInfo(const CWSafeCardInfo& card);
};

// Base of the four safe-card commands. A missing card-masking access is accepted: the commands
// then answer at once, as for a user without the card service.
class CWCreditCardMaskingCommand : public CWBrowserExtensionCommand {
public:
    // Bound on each wait for the card service.
    static constexpr std::chrono::milliseconds kDefaultServiceTimeout{30'000};

    CWCreditCardMaskingCommand(CWBrowserExtensionMessage message,
                               std::shared_ptr<CWApplicationComponentsManagement> applicationComponentsManager,
                               std::shared_ptr<CWCardMaskingAccess> cardMaskingAccess, InterfaceThread interfaceThread,
                               std::chrono::milliseconds serviceTimeout = kDefaultServiceTimeout);

protected:
    std::shared_ptr<CWCardMaskingOperationsAccess> cardMaskingOperator() const;

    const std::shared_ptr<CWApplicationComponentsManagement> applicationComponentsManager_;
    const std::shared_ptr<CWCardMaskingAccess> cardMaskingAccess_;
    // Where the main screen is called.
    const InterfaceThread interfaceThread_;
    const std::chrono::milliseconds serviceTimeout_;
};

// "GetCheckoutCredentials": {"safeCards": the open cards in brief, largest balance first}; an
// empty list without a service, on a service failure or when the bound expires.
class CWGetCheckoutCredentialsCommand final : public CWCreditCardMaskingCommand {
public:
    using CWCreditCardMaskingCommand::CWCreditCardMaskingCommand;
    void execute() override;
    // The open cards sorted by balance, largest first.
    static std::vector<CWSafeCardInfo> safeCards(std::vector<CWSafeCardInfo> cards);
};

// "GetSafeCreditCardCredentials": {"card": the full card of "card_id"}; the generic error reply
// without "card_id", a service, a card, or when the bound expires.
class CWGetSafeCreditCardCredentialsCommand final : public CWCreditCardMaskingCommand {
public:
    using CWCreditCardMaskingCommand::CWCreditCardMaskingCommand;
    void execute() override;
};

// "ShowCreditCardDetails": brings the application forward, then asks the main screen to show the
// card of "card_id"; replies status 0 from the main queue when it was shown, else the generic
// error reply.
class CWShowCreditCardDetailsCommand final : public CWCreditCardMaskingCommand {
public:
    using CWCreditCardMaskingCommand::CWCreditCardMaskingCommand;
    void execute() override;
};

// "CreateSafeCreditCard": always the generic error reply.
class CWCreateSafeCreditCardCommand final : public CWCreditCardMaskingCommand {
public:
    using CWCreditCardMaskingCommand::CWCreditCardMaskingCommand;
    void execute() override;
};

}  // namespace app

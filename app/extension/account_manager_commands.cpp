/*
 * Answers three browser-extension requests: listing the logins saved for a domain, saving logins,
 * and proposing credentials for a sign-up. Each execute() checks its input, calls a collaborator
 * and ends with a single reply. Listing and proposing are straight calls, while saving starts
 * asynchronous stores and blocks on a dispatch group until they finish or time runs out. There,
 * every enter must be matched by exactly one leave, made either by the store's completion or by
 * the cancelling loop.
 */
#include "app/extension/account_manager_commands.h"

#include <atomic>
#include <vector>

#include "app/services/string_extensions.h"
#include "platform/dispatch/dispatch_group.h"

namespace app {

namespace {

// Keeps absent apart from empty: a missing value becomes JSON null, an empty string stays "".
nlohmann::json optionalString(const std::optional<std::string>& value) {
    return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

}  // namespace

AccountManagerCommand::AccountManagerCommand(CWBrowserExtensionMessage message,
                                             std::shared_ptr<CWDataGenerationController> dataGenerationController,
                                             std::shared_ptr<AccountManagerExtensionCommunication> communicator)
    : CWBrowserExtensionCommand(std::move(message)),
      dataGenerationController_(std::move(dataGenerationController)),
      communicator_(std::move(communicator)) {}

void GetLoginCredentialsCommand::execute() {
    auto domain = message().payloadString("domain");
    if (!domain || !communicator_) {
        handleError();
        return;
    }
    // Created as an array explicitly, so a domain without saved logins is answered with [] rather
    // than null.
    nlohmann::json entries = nlohmann::json::array();
    for (const auto& credentials : communicator_->getItemsFor(*domain)) {
        entries.push_back(
            {{"email", optionalString(credentials.login)}, {"password", optionalString(credentials.password)}, {"id", credentials.id}});
    }
    performResponseHandler(message().responseMessage(nlohmann::json{{"domain", *domain}, {"credentialItems", std::move(entries)}},
                                                     kCWBrowserExtensionStatusSuccess));
}

SaveDomainCredentialsCommand::SaveDomainCredentialsCommand(
    CWBrowserExtensionMessage message, std::shared_ptr<CWDataGenerationController> dataGenerationController,
    std::shared_ptr<AccountManagerExtensionCommunication> communicator, std::chrono::milliseconds storeTimeout)
    : AccountManagerCommand(std::move(message), std::move(dataGenerationController), std::move(communicator)),
      storeTimeout_(storeTimeout) {}

void SaveDomainCredentialsCommand::execute() {
    auto reply = [this](bool failed) {
        performResponseHandler(message().responseMessage(
            nlohmann::json::object(), failed ? kCWBrowserExtensionStatusFailure : kCWBrowserExtensionStatusSuccess));
    };
    const nlohmann::json* payload = message().payload();
    auto domain = message().payloadString("domain");
    // Past this check the payload and the communicator can be dereferenced; nothing has been
    // stored yet when it fails.
    if (!payload || !domain || !communicator_) return reply(true);
    auto items = payload->find("credentialItems");
    if (items == payload->end() || !items->is_array()) return reply(true);

    // Shared with the store completions, which may outlive the command when the bound expires.
    auto failed = std::make_shared<std::atomic<bool>>(false);
    auto group = platform::DispatchGroup::create();
    std::vector<std::shared_ptr<StoreTicket>> tickets;
    for (const auto& element : *items) {
        if (!element.is_object()) {
            // A malformed entry spoils the answer but not its neighbours: if the second of three
            // lacks a password, the first and third are still stored and the reply is a failure.
            failed->store(true);
            continue;
        }
        auto email = element.find("email");
        auto password = element.find("password");
        if (email == element.end() || !email->is_string() || password == element.end() || !password->is_string()) {
            failed->store(true);
            continue;
        }
        QString login = QString::fromStdString(email->get<std::string>());
        // Done before both uses below, so the store and the cached-address invalidation see the
        // same spelling.
        if (isEmail(login)) login = login.toLower();
        auto ticket = std::make_shared<StoreTicket>();
        tickets.push_back(ticket);
        // Entered before the store is requested; a completion that ran first would otherwise leave
        // a group it had not entered.
        group->enter();
        communicator_->addOrUpdate(
            login.toStdString(), password->get<std::string>(), *domain,
            [failed, group, login, generator = dataGenerationController_, ticket](const std::optional<std::string>& error) {
                // A cancelled store was already counted as done and failed when it was cancelled.
                if (ticket->cancelled()) return;
                if (error) {
                    failed->store(true);
                } else if (generator) {
                    // The next sign-up request then proposes a new masked address.
                    generator->invalidateCachedMaskedEmail(login);
                }
                group->leave();
            },
            ticket);
    }
    bool completed = group->wait(storeTimeout_);
    if (!completed) {
        // The stores that have not started are dropped, so a save answered as failed is never
        // stored later; those under way get one more bound, so the answer says what happened.
        for (const auto& ticket : tickets) {
            // Only a successful cancel leaves the group here, because that store's completion then
            // returns early. With one store done, one running and one waiting, just the waiting
            // one is cancelled, and the second wait is for the running one.
            if (ticket->cancel()) {
                failed->store(true);
                group->leave();
            }
        }
        // The wait can therefore reach twice the bound: 120 seconds with the default of 60.
        completed = group->wait(storeTimeout_);
    }
    // Needs both parts: the first covers stores still running, the second malformed entries, store
    // errors and cancellations. Stores that were merely slow and finished without error in the
    // second wait still give success.
    reply(!completed || failed->load());
}

CWGetSignupCredentialsCommand::CWGetSignupCredentialsCommand(
    CWBrowserExtensionMessage message, std::shared_ptr<CWDataGenerationController> dataGenerationController)
    : CWBrowserExtensionCommand(std::move(message)), dataGenerationController_(std::move(dataGenerationController)) {}

void CWGetSignupCredentialsCommand::execute() {
    auto failure = [this] {
        performResponseHandler(message().responseMessage(nlohmann::json::object(), kCWBrowserExtensionStatusFailure));
    };
    auto domain = message().payloadString("domain");
    if (!domain || !dataGenerationController_) return failure();
    auto email = dataGenerationController_->generateEmail();
    const QString password = dataGenerationController_->generatePassword();
    // Presence is tested before the address is dereferenced, and an empty value counts as a
    // failure, so a reply never carries half a pair.
    if (!email || email->isEmpty() || password.isEmpty()) return failure();
    performResponseHandler(message().responseMessage(
        nlohmann::json{{"domain", *domain},
                       {"credentialItem", {{"email", email->toStdString()}, {"password", password.toStdString()}}}},
        kCWBrowserExtensionStatusSuccess));
}

}  // namespace app

/*
 * Answers the extension's requests about masked credit cards. The checkout and card detail
 * commands ask the card service, then block their thread until its completion signals or
 * serviceTimeout_ runs out, and reply themselves. The command that shows a card does not block: it
 * passes the work to the interface thread and replies from the callback. The serializer builds the
 * JSON that the two reading commands send.
 */
#include "app/extension/credit_card_masking_commands.h"

#include <algorithm>
#include <mutex>
#include <string>

#include "platform/dispatch/dispatch_group.h"

namespace app {

namespace {

// An absent value leaves its key out of the JSON, while an empty string is still written.
void put(nlohmann::json& dictionary, const char* key, const std::optional<QString>& value) {
    if (value) dictionary[key] = value->toStdString();
}

std::optional<QString> payloadQString(const CWBrowserExtensionMessage& message, const char* key) {
    auto value = message.payloadString(key);
    if (!value) return std::nullopt;
    return QString::fromStdString(*value);
}

// A value handed over by a completion that may come after the waiting command has given up.
template <typename T>
struct Handover {
    // Needed even after a timeout: the completion may be storing its value while the command goes
    // on.
    std::mutex mutex;
    T value{};
    // Starts at 0, so the wait blocks until the completion has signalled, and returns at once if
    // it signalled earlier.
    platform::DispatchSemaphore done{0};
};

}  // namespace

// Carries the card's full number and its cvc; dictionaryWithSafeCardInfo has just the last four
// digits for use in lists.
nlohmann::json CWBrowserExtensionCommunicationSerializer::dictionaryWithSafeCard(const CWSafeCard& card) {
    nlohmann::json dictionary = nlohmann::json::object();
    put(dictionary, "id", card.cardID);
    put(dictionary, "number", card.number);
    put(dictionary, "cvc", card.cvcNumber);
    put(dictionary, "expiryMonth", card.expiryMonth);
    put(dictionary, "expiryYear", card.expiryYear);
    // The balance travels as a JSON string, not as a number, and is present for every card.
    dictionary["balance"] = std::to_string(card.balance);
    if (const auto& address = card.billingAddress) {
        put(dictionary, "billing_name", address->billingName);
        put(dictionary, "billing_address1", address->street);
        put(dictionary, "billing_city", address->city);
        put(dictionary, "billing_code", address->zipCode);
        put(dictionary, "billing_region", address->state);
        put(dictionary, "billing_country", address->country);
    }
    return dictionary;
}

nlohmann::json CWBrowserExtensionCommunicationSerializer::dictionaryWithSafeCardInfo(const CWSafeCardInfo& card) {
    nlohmann::json dictionary = nlohmann::json::object();
    put(dictionary, "id", card.cardID);
    put(dictionary, "last_four", card.lastFourDigits);
    dictionary["balance"] = std::to_string(card.balance);
    put(dictionary, "domain", card.domain);
    return dictionary;
}

CWCreditCardMaskingCommand::CWCreditCardMaskingCommand(
    CWBrowserExtensionMessage message, std::shared_ptr<CWApplicationComponentsManagement> applicationComponentsManager,
    std::shared_ptr<CWCardMaskingAccess> cardMaskingAccess, InterfaceThread interfaceThread,
    std::chrono::milliseconds serviceTimeout)
    : CWBrowserExtensionCommand(std::move(message)),
      applicationComponentsManager_(std::move(applicationComponentsManager)),
      cardMaskingAccess_(std::move(cardMaskingAccess)),
      interfaceThread_(std::move(interfaceThread)),
      serviceTimeout_(serviceTimeout) {}

// The result may be null, so callers test it before use.
std::shared_ptr<CWCardMaskingOperationsAccess> CWCreditCardMaskingCommand::cardMaskingOperator() const {
    return cardMaskingAccess_ ? cardMaskingAccess_->cardMaskingOperator() : nullptr;
}

// Drops closed cards, then puts the highest balance first; the stable sort keeps the service's
// order among equals. Open cards with 10, 30 and 10 and a closed one with 50 come out as 30, 10,
// 10, with the 10 listed first still ahead of the other.
std::vector<CWSafeCardInfo> CWGetCheckoutCredentialsCommand::safeCards(std::vector<CWSafeCardInfo> cards) {
    std::erase_if(cards, [](const CWSafeCardInfo& card) { return card.closed; });
    std::stable_sort(cards.begin(), cards.end(),
                     [](const CWSafeCardInfo& a, const CWSafeCardInfo& b) { return a.balance > b.balance; });
    return cards;
}

void CWGetCheckoutCredentialsCommand::execute() {
    std::vector<CWSafeCardInfo> cards;
    if (auto service = cardMaskingOperator()) {
        // Shared with the completion, which holds its own reference: if it comes after the
        // timeout, it writes into memory that still exists although execute() has returned.
        auto handover = std::make_shared<Handover<std::vector<CWSafeCardInfo>>>();
        service->requestListOfSafeCards([handover](std::vector<CWSafeCardInfo> list) {
            {
                std::lock_guard lock(handover->mutex);
                handover->value = std::move(list);
            }
            // Signalled only once the value is stored and the lock released, so the woken command
            // finds the list complete and does not have to wait for the mutex.
            handover->done.signal();
        });
        // On a timeout the list stays empty. That case, a missing service and a user without cards
        // all give the same successful reply with an empty "safeCards" array.
        if (handover->done.wait(serviceTimeout_)) {
            std::lock_guard lock(handover->mutex);
            cards = std::move(handover->value);
        }
    }
    nlohmann::json list = nlohmann::json::array();
    for (const auto& card : safeCards(std::move(cards)))
        list.push_back(CWBrowserExtensionCommunicationSerializer::dictionaryWithSafeCardInfo(card));
    performResponseHandler(
        message().responseMessage(nlohmann::json{{"safeCards", std::move(list)}}, kCWBrowserExtensionStatusSuccess));
}

void CWGetSafeCreditCardCredentialsCommand::execute() {
    auto cardID = payloadQString(message(), "card_id");
    auto service = cardMaskingOperator();
    // Checked before anything is asked of the service, so a request without a string "card_id"
    // fails at once and does not wait for the timeout.
    if (!cardID || !service) {
        handleError();
        return;
    }
    auto handover = std::make_shared<Handover<std::optional<CWSafeCard>>>();
    service->requestSafeCardDetails(*cardID, [handover](std::optional<CWSafeCard> card) {
        {
            std::lock_guard lock(handover->mutex);
            handover->value = std::move(card);
        }
        handover->done.signal();
    });
    std::optional<CWSafeCard> card;
    if (handover->done.wait(serviceTimeout_)) {
        std::lock_guard lock(handover->mutex);
        card = std::move(handover->value);
    }
    // Empty in two cases that are answered alike: the service found no card, or it did not answer
    // in time. Unlike the checkout list, a timeout here is an error for the extension.
    if (!card) {
        handleError();
        return;
    }
    performResponseHandler(message().responseMessage(
        nlohmann::json{{"card", CWBrowserExtensionCommunicationSerializer::dictionaryWithSafeCard(*card)}},
        kCWBrowserExtensionStatusSuccess));
}

void CWShowCreditCardDetailsCommand::execute() {
    auto cardID = payloadQString(message(), "card_id");
    auto manager = applicationComponentsManager_;
    // Comes before the check of "card_id", so the application is activated even when the request
    // then fails. The manager may be null here and is therefore tested inside the closure.
    interfaceThread_([manager] {
        if (manager) manager->activateApplication();
    });
    if (!cardID || !manager) {
        handleError();
        return;
    }
    // The command stays alive (and keeps its worker place) until the main screen answers, or
    // until the extension server goes, which drops the request.
    auto self = std::static_pointer_cast<CWShowCreditCardDetailsCommand>(shared_from_this());
    // The closure takes its own copy of the card's identifier, since the local optional is gone
    // once execute() returns.
    interfaceThread_([self, manager, cardID = *cardID] {
        manager->showDetailsForCardWithID(cardID, [self](bool shown) {
            if (!shown) {
                self->handleError();
                return;
            }
            // The empty object is sent as a "payload" of {}; passing no payload would leave that
            // key out of the reply.
            self->performResponseHandler(
                self->message().responseMessage(nlohmann::json::object(), kCWBrowserExtensionStatusSuccess));
        });
    });
}

void CWCreateSafeCreditCardCommand::execute() { handleError(); }

}  // namespace app

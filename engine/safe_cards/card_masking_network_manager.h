#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/networking/core/dispatcher.h"
#include "engine/networking/core/response_error.h"
#include "engine/safe_cards/card_masking_end_point.h"
#include "platform/core/expected.h"

#include <nlohmann/json.hpp>


namespace engine {

// A masked card as the card-masking service describes it. id, balance (cents, from
// "available_balance"), domain and isClosed ("is_closed", a JSON boolean) are required; the
// others read as absent when missing or of another type.
struct Card {
    std::string id;
    std::uint64_t balance = 0;
    std::string domain;
    std::optional<std::string> cvc;
    bool isClosed = false;
    std::optional<std::string> expiryYear;
    std::optional<std::string> expiryMonth;
    std::optional<std::string> number;
    std::optional<std::string> lastFourDigits;

    static std::optional<Card> fromJSON(const nlohmann::json& json);
};

// One payment made with a masked card; all four texts are required, "amount" is text as the
// service formats it.
struct Transaction {
    std::string merchant;
    std::string date;
    std::string status;
    std::string amount;

    static std::optional<Transaction> fromJSON(const nlohmann::json& json);
};

// The REST client of the card-masking service. One request per call; no state besides its
// dispatcher, made on first use; nothing retried, nothing logged.
//
// Every operation returns at once and calls its completion exactly once, on the REST layer's
// network thread, also when the client was released meanwhile. Errors are those of
// ServerResponseHandler unchanged; createMaskedCard and fetchCardDetails fail with
// ResponseError::invalidResponse when the answer holds no card; a card id that cannot be one path
// segment (empty, "." or "..") fails with NetworkError::invalidRequest from the global queue and
// nothing is sent. A card answer takes its one card from "card", else every card of "cards" (none
// when the array is missing or one element does not decode). The answers' "status" is required
// but never compared.
class CardMaskingNetworkManager {
public:
    template <typename T>
    using Completion = std::function<void(platform::Expected<T, NetworkError>)>;
    using StatusCompletion = std::function<void(platform::Status<NetworkError>)>;

    explicit CardMaskingNetworkManager(std::shared_ptr<NetworkConfigurationProvider> networkConfigurationProvider,
                                       std::shared_ptr<platform::HttpTransport> transport = nullptr);

    const std::shared_ptr<NetworkConfigurationProvider>& networkConfigurationProvider() const { return networkConfigurationProvider_; }

    void verifyRequest(const std::string& domain, StatusCompletion completion);
    void createMaskedCard(const std::string& domain, std::uint64_t amount, Completion<Card> completion);
    void listAvailableCards(Completion<std::vector<Card>> completion);
    void fetchCardDetails(const std::string& cardId, Completion<Card> completion);
    void closeMaskedCard(const std::string& cardId, StatusCompletion completion);
    void retrieveTransactions(const std::string& cardId, Completion<std::vector<Transaction>> completion);

private:
    std::shared_ptr<NetworkDispatcher<CardMaskingEndPoint>> dispatcher();

    const std::shared_ptr<NetworkConfigurationProvider> networkConfigurationProvider_;
    const std::shared_ptr<platform::HttpTransport> transport_;
    std::mutex mutex_;  // guards dispatcher_, made on first use from any thread
    std::shared_ptr<NetworkDispatcher<CardMaskingEndPoint>> dispatcher_;
};

}  // namespace engine

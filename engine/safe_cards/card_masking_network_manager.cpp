/*
 * Runs the card-masking operations: each builds an end point, sends it through the shared
 * dispatcher and gets its answer decoded into one of three envelope types. The send template holds
 * the common flow, from handling the outcome to mapping the answer and completing, while a small
 * map function per operation picks the result. Operations that take a card id check it first and
 * refuse a bad one without reaching send. The callbacks own the completion and the map but nothing
 * of the client, so they work after it is gone.
 */
#include "engine/safe_cards/card_masking_network_manager.h"

#include "common/json.h"
#include "engine/networking/core/refuse_later.h"
#include "engine/networking/core/server_response.h"

namespace engine {

// Four fields decide whether the card decodes; the card number, code and expiry may be absent
// without failing it.
std::optional<Card> Card::fromJSON(const nlohmann::json& json) {
    if (!json.is_object()) return std::nullopt;
    auto id = shared::jsonString(json, "id");
    auto balance = shared::jsonUInt(json, "available_balance");
    auto domain = shared::jsonString(json, "domain");
    auto isClosed = shared::jsonBool(json, "is_closed");
    if (!id || !balance || !domain || !isClosed) return std::nullopt;
    // The values follow the member order of Card. Several neighbours share a type, such as expiry
    // year and month, so a swap would compile and silently mix them up.
    return Card{std::move(*id),
                *balance,
                std::move(*domain),
                shared::jsonString(json, "cvc"),
                *isClosed,
                shared::jsonString(json, "expiry_year"),
                shared::jsonString(json, "expiry_month"),
                shared::jsonString(json, "number"),
                shared::jsonString(json, "last_four")};
}

// Stricter than Card: one missing text rejects the transaction, and through TransactionsResponse
// the whole answer.
std::optional<Transaction> Transaction::fromJSON(const nlohmann::json& json) {
    if (!json.is_object()) return std::nullopt;
    auto merchant = shared::jsonString(json, "merchant");
    auto date = shared::jsonString(json, "date");
    auto status = shared::jsonString(json, "status");
    auto amount = shared::jsonString(json, "amount");
    if (!merchant || !date || !status || !amount) return std::nullopt;
    return Transaction{std::move(*merchant), std::move(*date), std::move(*status), std::move(*amount)};
}

namespace {

// {"status" (required), "message" (lenient)}.
struct CardMaskingResponse {
    std::string status;
    std::optional<std::string> message;

    // Also the first step of the two richer envelopes below, so the rule that status is required
    // lives here alone.
    static std::optional<CardMaskingResponse> fromJSON(const nlohmann::json& json) {
        auto status = shared::jsonString(json, "status");
        if (!status) return std::nullopt;
        return CardMaskingResponse{std::move(*status), shared::jsonString(json, "message")};
    }
};
static_assert(ServerResponse<CardMaskingResponse>);

// The envelope with "card" or "cards": a card under "card" wins. A "cards" array with an element
// that does not decode fails the answer: a list that lost a card is no list of the cards.
struct CardsResponse {
    std::string status;
    std::optional<std::string> message;
    std::vector<Card> cards;
    bool listed = false;  // the answer holds the "cards" array, whole

    static std::optional<CardsResponse> fromJSON(const nlohmann::json& json) {
        auto base = CardMaskingResponse::fromJSON(json);
        if (!base) return std::nullopt;
        // The listed flag is left to its default of false and turns true only once the array has
        // been read to its end.
        CardsResponse response{std::move(base->status), std::move(base->message), {}};
        // The array is read before "card", so a broken element fails the answer even when a good
        // "card" stands beside it. An empty array is valid: it gives no cards but sets listed.
        if (const auto* array = shared::jsonArray(json, "cards")) {
            for (const auto& element : *array) {
                auto card = Card::fromJSON(element);
                if (!card) return std::nullopt;
                response.cards.push_back(std::move(*card));
            }
            response.listed = true;
        }
        // A "card" that decodes replaces what the array gave. One that does not, such as null, is
        // ignored and the cards from the array remain.
        if (auto it = json.find("card"); it != json.end()) {
            if (auto card = Card::fromJSON(*it)) response.cards = {std::move(*card)};
        }
        return response;
    }
};
static_assert(ServerResponse<CardsResponse>);

// The envelope with "transactions", required, every element decodable.
struct TransactionsResponse {
    std::string status;
    std::optional<std::string> message;
    std::vector<Transaction> transactions;

    static std::optional<TransactionsResponse> fromJSON(const nlohmann::json& json) {
        auto base = CardMaskingResponse::fromJSON(json);
        const auto* array = shared::jsonArray(json, "transactions");
        // A missing array fails the answer, whereas an empty one passes and yields an empty
        // vector, so callers can tell "no transactions" from an unusable answer.
        if (!base || !array) return std::nullopt;
        TransactionsResponse response{std::move(base->status), std::move(base->message), {}};
        for (const auto& element : *array) {
            auto transaction = Transaction::fromJSON(element);
            if (!transaction) return std::nullopt;
            response.transactions.push_back(std::move(*transaction));
        }
        return response;
    }
};
static_assert(ServerResponse<TransactionsResponse>);

constexpr char kBadCardIdSegment[] = "a card id cannot be empty, \".\" or \"..\"";

// R, the envelope to decode, is named by the caller; Result is deduced from the completion, which
// must therefore be a real std::function and not a bare lambda. Map takes the decoded answer by
// value and returns a Result.
template <typename R, typename Result, typename Map>
void send(NetworkDispatcher<CardMaskingEndPoint>& dispatcher, CardMaskingEndPoint endPoint, std::function<void(Result)> completion, Map map) {
    dispatcher.dispatch(std::move(endPoint), [completion = std::move(completion), map = std::move(map)](HttpOutcome outcome) {
        auto answer = ServerResponseHandler::handle<R>(outcome);
        // The handler's error goes on as it is; only errors raised by map get the change mark
        // below.
        if (!answer) return completion(Result::failure(answer.error()));
        // Runs only for a decoded answer, so map needs to judge just whether the content suffices.
        // The outcome itself is left in place because its change value is read if map fails.
        Result mapped = map(std::move(*answer));
        // An answer without what the request asked for: for a change, its outcome is unknown.
        if (!mapped) return completion(Result::failure(NetworkError(mapped.error()).markChange(outcome->change)));
        completion(std::move(mapped));
    });
}

// Serves both creating and fetching. If the array held several cards the first is taken and the
// others are dropped; with none, the caller gets invalidResponse rather than an empty card.
platform::Expected<Card, NetworkError> firstCard(CardsResponse answer) {
    if (answer.cards.empty()) return platform::Expected<Card, NetworkError>::failure(ResponseError::invalidResponse());
    return platform::Expected<Card, NetworkError>(std::move(answer.cards.front()));
}

// For operations where a decodable envelope is all that is needed; the status text and message are
// discarded.
platform::Status<NetworkError> done(CardMaskingResponse) { return {}; }

}  // namespace

CardMaskingNetworkManager::CardMaskingNetworkManager(std::shared_ptr<NetworkConfigurationProvider> networkConfigurationProvider,
                                                     std::shared_ptr<platform::HttpTransport> transport)
    : networkConfigurationProvider_(std::move(networkConfigurationProvider)), transport_(std::move(transport)) {}

// Test and assignment share one lock so that concurrent first calls end up with the same
// dispatcher. Callers dereference the returned temporary inside the send call, which keeps the
// object alive until that call returns.
std::shared_ptr<NetworkDispatcher<CardMaskingEndPoint>> CardMaskingNetworkManager::dispatcher() {
    std::lock_guard lock(mutex_);
    if (!dispatcher_) dispatcher_ = std::make_shared<NetworkDispatcher<CardMaskingEndPoint>>(networkConfigurationProvider_, transport_);
    return dispatcher_;
}

void CardMaskingNetworkManager::verifyRequest(const std::string& domain, StatusCompletion completion) {
    send<CardMaskingResponse>(*dispatcher(), CardMaskingEndPoint(CardMaskingEndPoint::VerifyRequest{domain}), std::move(completion), done);
}

void CardMaskingNetworkManager::createMaskedCard(const std::string& domain, std::uint64_t amount, Completion<Card> completion) {
    // Expects a card back, so an answer with a status but no card becomes a failure marked with
    // the request's change value.
    send<CardsResponse>(*dispatcher(), CardMaskingEndPoint(CardMaskingEndPoint::CreateMaskedCard{domain, amount}), std::move(completion),
                        firstCard);
}

void CardMaskingNetworkManager::listAvailableCards(Completion<std::vector<Card>> completion) {
    // Uses its own map instead of firstCard because an empty list is a valid result here.
    // {"status":"ok","cards":[]} completes with an empty vector, while {"status":"ok"} fails with
    // decodingFailed.
    send<CardsResponse>(*dispatcher(), CardMaskingEndPoint(CardMaskingEndPoint::ListAvailableCards{}), std::move(completion),
                        [](CardsResponse answer) {
                            using R = platform::Expected<std::vector<Card>, NetworkError>;
                            // An answer without the list tells nothing of the cards, least of all that there are none.
                            if (!answer.listed) return R::failure(ResponseError::decodingFailed());
                            return R(std::move(answer.cards));
                        });
}

void CardMaskingNetworkManager::fetchCardDetails(const std::string& cardId, Completion<Card> completion) {
    // Checked before the end point is built, as the id becomes a path segment: an empty one would
    // leave "/cards/", which names no card. The refusal returns at once, so the completion is
    // moved only once on either path.
    auto segment = PathSegment::make(cardId);
    if (!segment) return refuseLater(std::move(completion), kBadCardIdSegment);
    send<CardsResponse>(*dispatcher(), CardMaskingEndPoint(CardMaskingEndPoint::FetchCardDetails{std::move(*segment)}),
                        std::move(completion), firstCard);
}

void CardMaskingNetworkManager::closeMaskedCard(const std::string& cardId, StatusCompletion completion) {
    auto segment = PathSegment::make(cardId);
    if (!segment) return refuseLater(std::move(completion), kBadCardIdSegment);
    // Needs no card in the answer, so CardMaskingResponse is decoded and any "card" or "cards" in
    // it goes unread.
    send<CardMaskingResponse>(*dispatcher(), CardMaskingEndPoint(CardMaskingEndPoint::CloseMaskedCard{std::move(*segment)}),
                              std::move(completion), done);
}

void CardMaskingNetworkManager::retrieveTransactions(const std::string& cardId, Completion<std::vector<Transaction>> completion) {
    auto segment = PathSegment::make(cardId);
    if (!segment) return refuseLater(std::move(completion), kBadCardIdSegment);
    send<TransactionsResponse>(*dispatcher(), CardMaskingEndPoint(CardMaskingEndPoint::RetrieveTransactions{std::move(*segment)}),
                               std::move(completion), [](TransactionsResponse answer) {
                                   // No check is needed in the map: TransactionsResponse does not
                                   // decode without its array, so the vector is complete here,
                                   // though it may be empty.
                                   return platform::Expected<std::vector<Transaction>, NetworkError>(std::move(answer.transactions));
                               });
}

}  // namespace engine

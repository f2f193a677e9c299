/*
 * Talks to the breach-scanner service: builds an endpoint for each operation, sends it through the
 * dispatcher and turns the JSON answer into plain values. The operations share send, which takes a
 * response type, whose fromJSON decides what a usable answer is, and a small map that extracts the
 * caller's value. A failed request or an answer that does not decode skips the map and reaches the
 * completion as a NetworkError. Addresses bound for the path are checked first, and a bad one is
 * refused without a request.
 */
#include "engine/exposed_data/exposed_data_network_manager.h"

#include "common/json.h"
#include "engine/networking/core/refuse_later.h"
#include "engine/networking/core/server_response.h"

namespace engine {

namespace {

// Answer to a scan: {"status", "data": {"hits", "is_confirmed", "results": [Breach...]}}.
// "status", "data" and "results" are required, as is every element of "results" being an
// object; "hits" and "is_confirmed" are lenient. "message" is not read.
struct EmailDataResponse {
    std::string status;
    std::optional<std::string> message;
    ExposedDataNetworkManager::EmailScan container;

    static std::optional<EmailDataResponse> fromJSON(const nlohmann::json& json) {
        auto status = shared::jsonString(json, "status");
        const auto* data = shared::jsonObject(json, "data");
        if (!status || !data) return std::nullopt;
        const auto* results = shared::jsonArray(*data, "results");
        if (!results) return std::nullopt;
        EmailDataResponse response;
        response.status = std::move(*status);
        response.container.hits = shared::jsonUInt(*data, "hits");
        response.container.emailConfirmed = shared::jsonBool(*data, "is_confirmed");
        response.container.breaches.reserve(results->size());
        for (const auto& element : *results) {
            auto breach = Breach::fromJSON(element);
            // One element that is not an object rejects the whole answer, so the e-mail keeps its
            // old breach list instead of getting a partial one. Fields inside an element are
            // lenient: [{}] decodes to one breach with no fields, while [{}, 5] fails.
            if (!breach) return std::nullopt;
            response.container.breaches.push_back(std::move(*breach));
        }
        return response;
    }
};
static_assert(ServerResponse<EmailDataResponse>);

// Answer to a catalogue request: {"status", "data": {"results": [BreachDetails...]}}, all required.
struct BreachDataResponse {
    std::string status;
    std::optional<std::string> message;
    std::vector<BreachDetails> breaches;

    static std::optional<BreachDataResponse> fromJSON(const nlohmann::json& json) {
        auto status = shared::jsonString(json, "status");
        const auto* data = shared::jsonObject(json, "data");
        if (!status || !data) return std::nullopt;
        const auto* results = shared::jsonArray(*data, "results");
        // An empty "results" array passes and leaves the vector empty, which breachInfo reports as
        // no entry rather than as an error.
        if (!results) return std::nullopt;
        BreachDataResponse response;
        response.status = std::move(*status);
        response.breaches.reserve(results->size());
        for (const auto& element : *results) {
            auto details = BreachDetails::fromJSON(element);
            if (!details) return std::nullopt;
            response.breaches.push_back(std::move(*details));
        }
        return response;
    }
};
static_assert(ServerResponse<BreachDataResponse>);

// Answer to a code request: {"status" (required), "message", "expires_at" (both lenient)}.
struct SendConfirmationCodeResponse {
    std::string status;
    std::optional<std::string> message;
    std::optional<double> expirationTime;

    static std::optional<SendConfirmationCodeResponse> fromJSON(const nlohmann::json& json) {
        auto status = shared::jsonString(json, "status");
        if (!status) return std::nullopt;
        return SendConfirmationCodeResponse{std::move(*status), shared::jsonString(json, "message"),
                                            shared::jsonDouble(json, "expires_at")};
    }
};
static_assert(ServerResponse<SendConfirmationCodeResponse>);

// Answer to a verification: {"status" (required), "message"}; a "message" that is neither
// missing, null nor text fails the answer.
struct VerifyConfirmationCodeResponse {
    std::string status;
    std::optional<std::string> message;

    static std::optional<VerifyConfirmationCodeResponse> fromJSON(const nlohmann::json& json) {
        auto status = shared::jsonString(json, "status");
        if (!status) return std::nullopt;
        VerifyConfirmationCodeResponse response{std::move(*status), std::nullopt};
        // Looked up by hand because jsonString gives the same empty result for a missing key and
        // for a wrong type, and only the second may fail: null passes, 5 does not. The failure
        // reaches the caller as an error, not as a refused code.
        if (auto it = json.find("message"); it != json.end() && !it->is_null()) {
            if (!it->is_string()) return std::nullopt;
            response.message = it->get<std::string>();
        }
        return response;
    }
};
static_assert(ServerResponse<VerifyConfirmationCodeResponse>);

// Used when PathSegment::make refuses an address. Path resolution removes dot segments, so
// "/api/v1/datascanner/emails/.." would lead back to the service's base path.
constexpr char kBadAddressSegment[] = "an e-mail address cannot be empty, \".\" or \"..\"";

// Sends the endpoint; the checked answer, decoded as R and mapped to T, or the error, goes to
// the completion.
template <typename R, typename T, typename Map>
void send(ExposedDataNetworkManager::DispatcherType& dispatcher, ExposedDataEndPoint endPoint,
          std::function<void(platform::Expected<T, NetworkError>)> completion, Map map) {
    dispatcher.dispatch(std::move(endPoint), [completion = std::move(completion), map = std::move(map)](HttpOutcome outcome) {
        using Result = platform::Expected<T, NetworkError>;
        auto answer = ServerResponseHandler::handle<R>(outcome);
        // The map runs only on a decoded answer, and the early return keeps the completion to one
        // call per outcome.
        if (!answer) return completion(Result::failure(answer.error()));
        completion(Result(map(std::move(*answer))));
    });
}

}  // namespace

ExposedDataNetworkManager::ExposedDataNetworkManager(std::shared_ptr<DispatcherType> networkDispatcher)
    : networkDispatcher_(std::move(networkDispatcher)) {}

void ExposedDataNetworkManager::scanEmailBreaches(const std::string& email, ScanCompletion completion) {
    auto segment = PathSegment::make(email);
    // Returning here means the segment is dereferenced only when it holds a value, and no request
    // goes out for a bad address.
    if (!segment) return refuseLater(std::move(completion), kBadAddressSegment);
    send<EmailDataResponse, EmailScan>(*networkDispatcher_,
                                       ExposedDataEndPoint(ExposedDataEndPoint::GetEmailBreachData{std::move(*segment)}),
                                       std::move(completion), [](EmailDataResponse answer) { return std::move(answer.container); });
}

void ExposedDataNetworkManager::breachInfo(std::int64_t sourceId, BreachInfoCompletion completion) {
    send<BreachDataResponse, std::optional<BreachDetails>>(
        *networkDispatcher_, ExposedDataEndPoint(ExposedDataEndPoint::RetriveBreachData{sourceId}), std::move(completion),
        [](BreachDataResponse answer) {
            // Further entries are ignored.
            std::optional<BreachDetails> first;
            // An empty list is a success without an entry. The check is needed because front() is
            // undefined on an empty vector.
            if (!answer.breaches.empty()) first = std::move(answer.breaches.front());
            return first;
        });
}

void ExposedDataNetworkManager::sendConfirmationCode(const std::string& email, SendCodeCompletion completion) {
    auto segment = PathSegment::make(email);
    if (!segment) return refuseLater(std::move(completion), kBadAddressSegment);
    send<SendConfirmationCodeResponse, std::optional<Timestamp>>(
        *networkDispatcher_, ExposedDataEndPoint(ExposedDataEndPoint::SendConfirmationCode{std::move(*segment)}),
        std::move(completion), [](SendConfirmationCodeResponse answer) {
            std::optional<Timestamp> expiry;
            // The value counts seconds since 1970 and keeps its fraction: 60.5 is one minute and
            // half a second after the start of 1970. Without a value the request still succeeds,
            // with no expiry.
            if (answer.expirationTime) expiry = timestampSince1970(*answer.expirationTime);
            return expiry;
        });
}

void ExposedDataNetworkManager::verifyConfirmationCode(const std::string& code, const std::string& email,
                                                       VerifyCompletion completion) {
    // The address travels in the JSON body and not in the path, so it needs no PathSegment and is
    // not refused here even when empty. Only the exact text "ok" accepts the code: "OK" or "error"
    // gives false, delivered as a result and not as an error.
    send<VerifyConfirmationCodeResponse, bool>(
        *networkDispatcher_, ExposedDataEndPoint(ExposedDataEndPoint::VerifyConfirmationCode{code, email}),
        std::move(completion), [](VerifyConfirmationCodeResponse answer) { return answer.status == "ok"; });
}

}  // namespace engine

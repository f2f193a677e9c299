#pragma once

#include <concepts>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "common/json.h"
#include "engine/networking/core/dispatcher.h"
#include "engine/networking/core/response_error.h"
#include "platform/core/expected.h"

namespace engine {

// A response record: decodable from the JSON object of an answer (T::fromJSON answers nullopt
// when the object does not decode) and carrying the API's envelope, "status" and an optional
// "message". The handler looks at neither; clients that care compare "status" themselves.
template <typename T>
concept ServerResponse = requires(const T& record, const nlohmann::json& json) {
    { T::fromJSON(json) } -> std::same_as<std::optional<T>>;
    { record.status } -> std::convertible_to<std::string>;
    { record.message } -> std::convertible_to<std::optional<std::string>>;
};

// Checks the outcome of a request in a fixed order and decodes it, on the caller's thread:
//   1. a transport failure: that error, unchanged;
//   2. a change answered with a redirect (3xx): ResponseError::invalidResponse, as a redirect is
//      neither its success nor a refusal of it;
//   3. a status outside 200...299: ResponseError::badStatusCode(status), the body unread;
//   4. an empty body: ResponseError::invalidData (a 204 too);
//   5. a body that is not a JSON object decoding as T: ResponseError::decodingFailed;
//   6. otherwise the record.
// An error made from the answer is marked with whether the request was a change (see
// answerError): such an answer leaves a change's outcome unknown.
struct ServerResponseHandler {
    template <ServerResponse T>
    static platform::Expected<T, NetworkError> handle(const HttpOutcome& outcome) {
        using Result = platform::Expected<T, NetworkError>;
        if (!outcome) return Result::failure(outcome.error());
        const platform::HttpResponse& response = *outcome;
        if (response.change && response.statusCode >= 300 && response.statusCode <= 399)
            return Result::failure(answerError(response, ResponseError::invalidResponse()));
        if (response.statusCode < 200 || response.statusCode > 299)
            return Result::failure(answerError(response, ResponseError::badStatusCode(response.statusCode)));
        if (response.body.isEmpty()) return Result::failure(answerError(response, ResponseError::invalidData()));
        std::optional<T> record = shared::decodeJSON<T>(
            std::string_view(response.body.constData(), static_cast<std::size_t>(response.body.size())));
        if (!record) return Result::failure(answerError(response, ResponseError::decodingFailed()));
        return std::move(*record);
    }

    // What the answer to a request did not give, marked with whether that request was a change.
    static NetworkError answerError(const platform::HttpResponse& response, ResponseError error) {
        return NetworkError(error).markChange(response.change);
    }
};

}  // namespace engine

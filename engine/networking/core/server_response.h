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
//   2. a status outside 200...299: ResponseError::badStatusCode(status), the body unread;
//   3. an empty body: ResponseError::invalidData (a 204 too);
//   4. a body that is not a JSON object decoding as T: ResponseError::decodingFailed;
//   5. otherwise the record.
struct ServerResponseHandler {
    template <ServerResponse T>
    static platform::Expected<T, NetworkError> handle(const HttpOutcome& outcome) {
        using Result = platform::Expected<T, NetworkError>;
        if (!outcome) return Result::failure(outcome.error());
        const platform::HttpResponse& response = *outcome;
        if (response.statusCode < 200 || response.statusCode > 299)
            return Result::failure(ResponseError::badStatusCode(response.statusCode));
        if (response.body.isEmpty()) return Result::failure(ResponseError::invalidData());
        std::optional<T> record = shared::decodeJSON<T>(
            std::string_view(response.body.constData(), static_cast<std::size_t>(response.body.size())));
        if (!record) return Result::failure(ResponseError::decodingFailed());
        return std::move(*record);
    }
};

}  // namespace engine

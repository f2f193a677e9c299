#pragma once

#include <QByteArray>

#include <concepts>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "common/json.h"
#include "engine/networking/core/response_error.h"
#include "platform/http/http_transport.h"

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

// Checks an answer in a fixed order and decodes it, calling exactly one handler, once, before
// handle() returns, on the caller's thread:
//   1. a transport error: that error, unchanged (a response that came with it is ignored);
//   2. no response: ResponseError::invalidResponse;
//   3. a status outside 200...299: ResponseError::badStatusCode(status), the body unread;
//   4. no body or an empty one: ResponseError::invalidData (a 204 too);
//   5. a body that is not a JSON object decoding as T: ResponseError::decodingFailed;
//   6. otherwise the success handler with the record.
struct ServerResponseHandler {
    template <ServerResponse T, typename Success, typename Failure>
    static void handle(const std::optional<platform::HttpResponse>& response, const std::optional<QByteArray>& data,
                       const std::optional<platform::HttpError>& error, Success&& success, Failure&& failure) {
        if (error) {
            failure(NetworkError(*error));
            return;
        }
        if (!response) {
            failure(NetworkError(ResponseError::invalidResponse()));
            return;
        }
        if (response->statusCode < 200 || response->statusCode > 299) {
            failure(NetworkError(ResponseError::badStatusCode(response->statusCode)));
            return;
        }
        if (!data || data->isEmpty()) {
            failure(NetworkError(ResponseError::invalidData()));
            return;
        }
        std::optional<T> record = shared::decodeJSON<T>(std::string_view(data->constData(), static_cast<std::size_t>(data->size())));
        if (!record) {
            failure(NetworkError(ResponseError::decodingFailed()));
            return;
        }
        success(std::move(*record));
    }
};

}  // namespace engine

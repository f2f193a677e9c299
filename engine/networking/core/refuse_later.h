#pragma once

#include <functional>
#include <string>

#include "engine/networking/core/response_error.h"
#include "platform/dispatch/dispatch_queue.h"

namespace engine {

// Reports a request refused before sending, such as one whose path segment (PathSegment) could
// not be made: as an invalid-request failure, later, never within the call, off the main thread.
template <typename Result>
void refuseLater(std::function<void(Result)> completion, std::string reason) {
    platform::DispatchQueue::global()->async([completion = std::move(completion), reason = std::move(reason)] {
        completion(Result::failure(NetworkError::invalidRequest(reason)));
    });
}

}  // namespace engine

#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/exposed_data/breach.h"
#include "engine/exposed_data/exposed_data_end_point.h"
#include "engine/exposed_data/timestamp.h"
#include "engine/networking/core/dispatcher.h"
#include "engine/networking/core/response_error.h"
#include "platform/core/expected.h"

namespace engine {

// The REST client of the breach-scanner service: scan an address for leaks, fetch a catalogue
// entry, have an ownership code mailed to an address, verify such a code. One request per call;
// no state but its dispatcher, no retries, no caching.
//
// Every operation returns at once and calls its completion exactly once, where the dispatcher
// delivers the answer (the REST layer's network thread), also when the client was released
// meanwhile. Errors are those of ServerResponseHandler unchanged (a 404 is
// ResponseError::badStatusCode(404), a body that is not the answer's record is decodingFailed),
// or NetworkError::invalidRequest for an address that cannot be one path segment (empty, "." or
// ".."; nothing is sent, reported from the global queue). Only verification looks at the
// answer's "status".
class ExposedDataNetworkManager {
public:
    using DispatcherType = NetworkDispatcher<ExposedDataEndPoint>;

    // A successful scan: the service's hit count and confirmation flag (each absent when the
    // answer lacks it or gives another type) and the leaks, possibly none.
    struct EmailScan {
        std::optional<std::uint64_t> hits;
        std::optional<bool> emailConfirmed;
        std::vector<Breach> breaches;
    };
    using ScanCompletion = std::function<void(platform::Expected<EmailScan, NetworkError>)>;
    // The first catalogue entry of the answer; absent when it lists none.
    using BreachInfoCompletion = std::function<void(platform::Expected<std::optional<BreachDetails>, NetworkError>)>;
    // When the code expires, if the answer says ("expires_at", seconds since 1970, fraction kept).
    using SendCodeCompletion = std::function<void(platform::Expected<std::optional<Timestamp>, NetworkError>)>;
    // True exactly when the answer's "status" is "ok".
    using VerifyCompletion = std::function<void(platform::Expected<bool, NetworkError>)>;

    explicit ExposedDataNetworkManager(std::shared_ptr<DispatcherType> networkDispatcher);

    const std::shared_ptr<DispatcherType>& networkDispatcher() const { return networkDispatcher_; }

    // The address and code are sent as given: no trimming, no change of case.
    void scanEmailBreaches(const std::string& email, ScanCompletion completion);
    void breachInfo(std::int64_t sourceId, BreachInfoCompletion completion);
    void sendConfirmationCode(const std::string& email, SendCodeCompletion completion);
    void verifyConfirmationCode(const std::string& code, const std::string& email, VerifyCompletion completion);

private:
    std::shared_ptr<DispatcherType> networkDispatcher_;
};

}  // namespace engine

#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "engine/networking/core/end_point.h"
#include "engine/networking/core/path_segment.h"

namespace engine {

// The requests of the breach-scanner service, "/api/v1/datascanner". Addresses go into the path
// as one encoded path segment each; no case adds headers or query parameters.
struct ExposedDataRequests {
    // JSON body member names of verifyConfirmationCode.
    struct BodyParametersKey {
        static constexpr const char* code = "code";
        static constexpr const char* email = "email";
    };

    // GET ".../emails/<address>": the leaks of an address.
    struct GetEmailBreachData {
        PathSegment email;
    };
    // GET ".../catalogs/<id>": one catalogue entry, the id in decimal.
    struct RetriveBreachData {
        std::int64_t sourceId = 0;
    };
    // GET ".../confirmations/<address>": mail an ownership code to the address.
    struct SendConfirmationCode {
        PathSegment email;
    };
    // POST ".../confirmations" with {"code", "email"}.
    struct VerifyConfirmationCode {
        std::string code;
        std::string email;
    };
    using Case = std::variant<GetEmailBreachData, RetriveBreachData, SendConfirmationCode, VerifyConfirmationCode>;

    static constexpr const char* kPath = "/api/v1/datascanner";
};

class ExposedDataEndPoint final : public CaseEndPoint<ExposedDataRequests> {
public:
    using CaseEndPoint::CaseEndPoint;

    std::string path() const override;
    HTTPMethod httpMethod() const override;
    RequestEffect effect() const override;
    std::optional<Parameters> bodyParameters() const override;
};

}  // namespace engine

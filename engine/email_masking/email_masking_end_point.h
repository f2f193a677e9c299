#pragma once

#include <optional>
#include <string>
#include <variant>

#include "engine/networking/core/end_point.h"
#include "engine/networking/core/path_segment.h"

namespace engine {

// The requests of the registered-address resource of the e-mail masking service,
// "/api/v1/emails". Ids go into the path as one encoded segment each.
struct UserEmailRequests {
    struct FetchEmail {
        PathSegment emailId;
    };
    struct CreateEmail {
        std::string email;
    };
    struct UpdateEmail {
        PathSegment emailId;
        std::string email;
    };
    struct DeleteEmail {
        PathSegment emailId;
    };
    struct FetchEmails {};
    using Case = std::variant<FetchEmail, CreateEmail, UpdateEmail, DeleteEmail, FetchEmails>;

    static constexpr const char* kPath = "/api/v1/emails";
};

class UserEmailEndPoint final : public CaseEndPoint<UserEmailRequests> {
public:
    using CaseEndPoint::CaseEndPoint;

    std::string path() const override;
    HTTPMethod httpMethod() const override;
    RequestEffect effect() const override;
    std::optional<Parameters> bodyParameters() const override;
};

// The requests of the masked-address resource, "/api/v1/email-masking".
struct MaskedEmailRequests {
    // GET, with the query item "email_id" when an id is given.
    struct FetchEmails {
        std::optional<std::string> userEmailId;
    };
    struct FetchEmail {
        PathSegment emailId;
    };
    // POST {"email_id"}.
    struct CreateEmail {
        std::string userEmailId;
    };
    struct DeleteEmail {
        PathSegment emailId;
    };
    using Case = std::variant<FetchEmails, FetchEmail, CreateEmail, DeleteEmail>;

    static constexpr const char* kPath = "/api/v1/email-masking";
};

class MaskedEmailEndPoint final : public CaseEndPoint<MaskedEmailRequests> {
public:
    using CaseEndPoint::CaseEndPoint;

    std::string path() const override;
    HTTPMethod httpMethod() const override;
    RequestEffect effect() const override;
    std::optional<Parameters> urlParameters() const override;
    std::optional<Parameters> bodyParameters() const override;
};

}  // namespace engine

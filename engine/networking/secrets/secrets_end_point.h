#pragma once

#include <cstdint>
#include <variant>

#include "common/bytes.h"
#include "engine/networking/core/end_point.h"
#include "engine/networking/core/path_segment.h"

namespace engine {

// The requests of the secrets resource, "/api/v1/secrets".
struct SecretsRequests {
    // Query parameter names.
    struct URLParamentersKey {
        static constexpr const char* since = "since";
    };
    // JSON body member names.
    struct BodyParamentersKey {
        static constexpr const char* curRevisionId = "cur_revision_id";
        static constexpr const char* data = "data";
    };

    // GET, the items changed after a revision.
    struct FetchSecrets {
        std::int64_t revisionId = 0;
    };
    // POST, a new item.
    struct CreateSecret {
        std::int64_t revisionId = 0;
        shared::Bytes secret;
    };
    // PATCH ".../<server id>", new content for an item.
    struct UpdateSecret {
        std::int64_t revisionId = 0;
        PathSegment secretId;
        shared::Bytes secret;
    };
    // DELETE ".../<server id>" (with a JSON body).
    struct DeleteSecret {
        std::int64_t revisionId = 0;
        PathSegment secretId;
    };
    using Case = std::variant<FetchSecrets, CreateSecret, UpdateSecret, DeleteSecret>;

    static constexpr const char* kPath = "/api/v1/secrets";
};

class SecretsEndPoint final : public CaseEndPoint<SecretsRequests> {
public:
    using CaseEndPoint::CaseEndPoint;

    std::string path() const override;
    HTTPMethod httpMethod() const override;
    RequestEffect effect() const override;
    std::optional<Parameters> urlParameters() const override;
    std::optional<Parameters> bodyParameters() const override;
};

}  // namespace engine

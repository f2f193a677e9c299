#pragma once

#include <cstdint>
#include <variant>

#include "common/bytes.h"
#include "engine/networking/core/end_point.h"
#include "engine/networking/core/path_segment.h"

namespace engine {

// The requests of the secrets resource, "/api/v1/secrets".
class SecretsEndPoint final : public EndPoint {
public:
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

    explicit SecretsEndPoint(FetchSecrets value) : case_(std::in_place_type<FetchSecrets>, value) {}
    explicit SecretsEndPoint(CreateSecret value) : case_(std::in_place_type<CreateSecret>, std::move(value)) {}
    explicit SecretsEndPoint(UpdateSecret value) : case_(std::in_place_type<UpdateSecret>, std::move(value)) {}
    explicit SecretsEndPoint(DeleteSecret value) : case_(std::in_place_type<DeleteSecret>, std::move(value)) {}
    const Case& value() const { return case_; }

    std::string path() const override;
    HTTPMethod httpMethod() const override;
    std::optional<Parameters> urlParameters() const override;
    std::optional<Parameters> bodyParameters() const override;

private:
    Case case_;
};

}  // namespace engine

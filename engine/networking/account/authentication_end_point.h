#pragma once

#include <string>
#include <variant>

#include "engine/networking/account/authentication_records.h"
#include "engine/networking/core/end_point.h"

namespace engine {

// The requests of the account resource, "/api/v1/auth". Every path is fixed: no outside value
// goes into it. Headers and query parameters are the defaults (none); the dispatcher's
// configuration adds the rest.
struct AuthenticationRequests {
    struct Subpath {
        static constexpr const char* profile = "profile";
        static constexpr const char* encryptionKeys = "encryption-keys";
        static constexpr const char* device = "device";
        static constexpr const char* user = "user";
    };
    struct BodyParamentersKey {
        static constexpr const char* pushToken = "push_token";
    };

    // POST ".../profile/encryption-keys" with the key's JSON object.
    struct UpdateEncryptionKey {
        AuthenticationEncryptionKey encryptionKey;
    };
    // PATCH ".../device" with {"push_token": token}, the token as given.
    struct UpdateDeviceParameters {
        std::string pushToken;
    };
    // GET ".../profile", no body.
    struct FetchProfile {};
    // DELETE ".../user", no body.
    struct DeleteProfile {};
    using Case = std::variant<UpdateEncryptionKey, UpdateDeviceParameters, FetchProfile, DeleteProfile>;

    static constexpr const char* kPath = "/api/v1/auth";
};

class AuthenticationEndPoint final : public CaseEndPoint<AuthenticationRequests> {
public:
    using CaseEndPoint::CaseEndPoint;

    std::string path() const override;
    HTTPMethod httpMethod() const override;
    RequestEffect effect() const override;
    std::optional<Parameters> bodyParameters() const override;
};

}  // namespace engine

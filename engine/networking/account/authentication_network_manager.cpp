/*
 * Sends the four account requests and turns each HTTP outcome into a call of a success or error
 * handler. A public method wraps its arguments in an AuthenticationEndPoint for the dispatcher;
 * the completion then runs ServerResponseHandler::handle with the record type expected for that
 * request, whose fromJSON gives a whole record or nothing. Deletion, key upload and push token
 * share dispatchEnvelope, while the profile has its own path because it needs a richer record and
 * a check that the client still exists.
 */
#include "engine/networking/account/authentication_network_manager.h"

#include "engine/networking/core/server_response.h"

namespace engine {

namespace {

// The answer of the key upload, the deletion and the push token.
struct AuthenticationResponse {
    std::string status;
    std::optional<std::string> message;
    std::optional<std::string> id;

    // The envelope of an answer object: "status" required; "message" and "id" strings, null or
    // missing.
    static bool decodeEnvelope(const nlohmann::json& json, AuthenticationResponse& out) {
        auto status = shared::jsonString(json, "status");
        auto message = account_json::optionalString(json, "message");
        auto id = account_json::optionalString(json, "id");
        // optionalString returns nested optionals, so this tests only the outer ones:
        // {"status":"ok","id":null} passes with an empty id, whereas {"status":"ok","id":7} fails.
        // The output is written only after all three reads passed, so a failed decode leaves it
        // untouched.
        if (!status || !message || !id) return false;
        out.status = std::move(*status);
        out.message = std::move(*message);
        out.id = std::move(*id);
        return true;
    }

    static std::optional<AuthenticationResponse> fromJSON(const nlohmann::json& json) {
        AuthenticationResponse response;
        if (!decodeEnvelope(json, response)) return std::nullopt;
        return response;
    }
};
static_assert(ServerResponse<AuthenticationResponse>);

// The answer of the profile request: the envelope and "profile" (required).
struct ProfileResponse : AuthenticationResponse {
    Profile profile;

    // Profile has no public default constructor, so a response can only be built around a profile
    // that is already decoded. That is why fromJSON reads "profile" first and fills the envelope
    // fields afterwards.
    explicit ProfileResponse(Profile p) : profile(std::move(p)) {}

    static std::optional<ProfileResponse> fromJSON(const nlohmann::json& json) {
        const nlohmann::json* object = shared::jsonObject(json, "profile");
        if (!object) return std::nullopt;
        auto profile = Profile::fromJSON(*object);
        if (!profile) return std::nullopt;
        ProfileResponse response(std::move(*profile));
        // Fills the AuthenticationResponse base of the record; a good profile in a bad envelope,
        // such as one with a numeric "message", is still rejected.
        if (!decodeEnvelope(json, response)) return std::nullopt;
        return response;
    }
};
static_assert(ServerResponse<ProfileResponse>);

// Sends an endpoint whose answer is the bare envelope; onRecord gets it when it decodes.
template <typename OnRecord>
void dispatchEnvelope(const NetworkDispatcher<AuthenticationEndPoint>& dispatcher, AuthenticationEndPoint endPoint, OnRecord onRecord,
                      AuthenticationNetworkManager::ErrorHandler failure) {
    dispatcher.dispatch(std::move(endPoint),
                        [onRecord = std::move(onRecord), failure = std::move(failure)](HttpOutcome outcome) {
                            auto answer = ServerResponseHandler::handle<AuthenticationResponse>(outcome);
                            if (!answer) return failure(answer.error());
                            onRecord(*answer);
                        });
}

}  // namespace

std::shared_ptr<AuthenticationNetworkManager> AuthenticationNetworkManager::create(
    std::shared_ptr<NetworkConfigurationProvider> provider, std::shared_ptr<platform::HttpTransport> transport) {
    // The constructor is private, which rules out std::make_shared for the client, and shared
    // ownership must exist before fetchProfile can use weak_from_this. A null transport is passed
    // along as it is; send() picks the shared one later.
    return std::shared_ptr<AuthenticationNetworkManager>(
        new AuthenticationNetworkManager(std::make_shared<AuthenticationDispatcher>(std::move(provider), std::move(transport))));
}

void AuthenticationNetworkManager::fetchProfile(ProfileHandler success, ErrorHandler failure) {
    std::weak_ptr<AuthenticationNetworkManager> weak = weak_from_this();
    dispatcher_->dispatch(AuthenticationEndPoint(AuthenticationEndPoint::FetchProfile{}),
                          [weak, success = std::move(success), failure = std::move(failure)](
                              HttpOutcome outcome) {
                              // Holding the client only weakly: an answer that outlives it is
                              // reported as cancelled, so the caller still hears exactly once.
                              if (weak.expired()) {
                                  failure(NetworkError::cancelled());
                                  return;
                              }
                              auto answer = ServerResponseHandler::handle<ProfileResponse>(outcome);
                              if (!answer) return failure(answer.error());
                              success(std::move(answer->profile));
                          });
}

void AuthenticationNetworkManager::deleteProfile(SuccessHandler success, ErrorHandler failure) {
    // dispatch() copies what the request needs, so the dispatcher reference matters only during
    // this call and the completion captures nothing of the client.
    dispatchEnvelope(
        *dispatcher_, AuthenticationEndPoint(AuthenticationEndPoint::DeleteProfile{}),
        [success = std::move(success)](const AuthenticationResponse&) { success(); }, std::move(failure));
}

void AuthenticationNetworkManager::updateEncryptionKey(const AuthenticationEncryptionKey& encryptionKey,
                                                       KeyIdentifierHandler success, ErrorHandler failure) {
    // The error handler is copied rather than moved because two places need it: the record
    // callback for an answer without "id", and dispatchEnvelope for transport and decoding errors.
    // An answer takes only one of these paths.
    dispatchEnvelope(
        *dispatcher_, AuthenticationEndPoint(AuthenticationEndPoint::UpdateEncryptionKey{encryptionKey}),
        [success = std::move(success), failure](const AuthenticationResponse& answer) {
            // The server may have stored the key, but without its identifier the upload cannot
            // be confirmed.
            if (!answer.id) {
                failure(NetworkError(ResponseError::invalidResponse()));
                return;
            }
            success(*answer.id);
        },
        failure);
}

void AuthenticationNetworkManager::updateDeviceParameters(std::string pushToken, SuccessHandler success, ErrorHandler failure) {
    // An "id" in this answer is ignored; reaching the success callback already means that the
    // envelope decoded.
    dispatchEnvelope(
        *dispatcher_, AuthenticationEndPoint(AuthenticationEndPoint::UpdateDeviceParameters{std::move(pushToken)}),
        [success = std::move(success)](const AuthenticationResponse&) { success(); }, std::move(failure));
}

}  // namespace engine

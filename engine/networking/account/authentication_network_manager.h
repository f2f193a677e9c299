#pragma once

#include <functional>
#include <memory>
#include <string>

#include "engine/networking/account/authentication_end_point.h"
#include "engine/networking/account/authentication_records.h"
#include "engine/networking/core/dispatcher.h"
#include "engine/networking/core/response_error.h"

namespace engine {

// The REST client of the account resource: fetches the signed-in user's profile, deletes the
// user's server account, uploads the wrapped key and registers a device push token. Keeps no
// state but its dispatcher; may be called from any thread, with several requests in flight.
//
// Every operation returns at once and later calls exactly one of its two handlers, once, on the
// REST layer's completion thread (the transport's network thread), never on the main queue.
// Errors are those of ServerResponseHandler unchanged (transport error, invalidResponse,
// badStatusCode with the status, invalidData for a missing or empty body, 204 included,
// decodingFailed), ResponseError::invalidResponse for a key upload answered without "id", and
// NetworkError::cancelled for a profile whose answer arrives after the client was released.
// The envelope's "status" and "message" are read by nobody: a 2xx answer that decodes succeeds.
class AuthenticationNetworkManager : public std::enable_shared_from_this<AuthenticationNetworkManager> {
public:
    using ErrorHandler = std::function<void(NetworkError)>;
    using ProfileHandler = std::function<void(Profile)>;
    using SuccessHandler = std::function<void()>;
    // The identifier the server gave the uploaded key.
    using KeyIdentifierHandler = std::function<void(std::string)>;

    // The transport is the process-wide shared one unless another is given (tests).
    static std::shared_ptr<AuthenticationNetworkManager> create(std::shared_ptr<NetworkConfigurationProvider> provider,
                                                                std::shared_ptr<platform::HttpTransport> transport = nullptr);

    AuthenticationNetworkManager(const AuthenticationNetworkManager&) = delete;
    AuthenticationNetworkManager& operator=(const AuthenticationNetworkManager&) = delete;

    const std::shared_ptr<NetworkConfigurationProvider>& networkConfigurationProvider() const {
        return dispatcher_->networkConfigurationProvider();
    }

    // GET "/api/v1/auth/profile". The answer reaches the handlers only while this client exists;
    // afterwards the error handler gets NetworkError::cancelled.
    void fetchProfile(ProfileHandler success, ErrorHandler failure);
    // DELETE "/api/v1/auth/user". Handlers run even if the client is released meanwhile.
    void deleteProfile(SuccessHandler success, ErrorHandler failure);
    // POST "/api/v1/auth/profile/encryption-keys". Handlers run even if the client is released.
    void updateEncryptionKey(const AuthenticationEncryptionKey& encryptionKey, KeyIdentifierHandler success,
                             ErrorHandler failure);
    // PATCH "/api/v1/auth/device". Handlers run even if the client is released.
    void updateDeviceParameters(std::string pushToken, SuccessHandler success, ErrorHandler failure);

private:
    using AuthenticationDispatcher = NetworkDispatcher<AuthenticationEndPoint>;

    explicit AuthenticationNetworkManager(std::shared_ptr<AuthenticationDispatcher> dispatcher)
        : dispatcher_(std::move(dispatcher)) {}

    std::shared_ptr<AuthenticationDispatcher> dispatcher_;
};

}  // namespace engine

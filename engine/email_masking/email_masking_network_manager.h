#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/email_masking/email_masking_end_point.h"
#include "engine/networking/core/dispatcher.h"
#include "engine/networking/core/response_error.h"
#include "platform/core/expected.h"

namespace engine {

// A registered address of the e-mail masking service, as the service lists it.
struct UserEmail {
    std::string id;
    std::string email;
    std::string userId;
};

// A masked address; emailId is the id of the registered address it forwards to.
struct MaskedEmail {
    std::string id;
    std::string maskedEmail;
    std::string emailId;
};

// The account's registered address as the masking manager keeps it. Equal ids make equal items,
// whatever the other fields hold.
struct UserEmailItem {
    std::string id;
    std::string email;
    std::string userId;

    bool operator==(const UserEmailItem& other) const { return id == other.id; }
};

// The REST client of the e-mail masking service: registered addresses under "/api/v1/emails",
// masked addresses under "/api/v1/email-masking". One request per call; no state besides its two
// dispatchers, each made on first use; nothing retried.
//
// Every operation returns at once and calls its completion exactly once, on the REST layer's
// network thread, also when the client was released meanwhile. Errors are those of
// ServerResponseHandler unchanged; a single-record operation whose answer holds no record fails
// with ResponseError::invalidResponse; a list whose array is missing or holds one bad element is
// an empty list; an id that cannot be one path segment (empty, "." or "..") fails with
// NetworkError::invalidRequest, reported from the global queue, and nothing is sent. The
// answers' "status" is never looked at.
class EmailMaskingNetworkManager {
public:
    template <typename T>
    using Completion = std::function<void(platform::Expected<T, NetworkError>)>;
    using StatusCompletion = std::function<void(platform::Status<NetworkError>)>;

    explicit EmailMaskingNetworkManager(std::shared_ptr<NetworkConfigurationProvider> networkConfigurationProvider,
                                        std::shared_ptr<platform::HttpTransport> transport = nullptr);

    const std::shared_ptr<NetworkConfigurationProvider>& networkConfigurationProvider() const { return networkConfigurationProvider_; }

    void fetchUserEmails(Completion<std::vector<UserEmail>> completion);
    void fetchUserEmail(const std::string& emailId, Completion<UserEmail> completion);
    void createUserEmail(const std::string& email, Completion<UserEmail> completion);
    void updateUserEmail(const std::string& emailId, const std::string& email, StatusCompletion completion);
    void deleteUserEmail(const std::string& emailId, StatusCompletion completion);

    // Every masked address of the account.
    void fetchMaskedEmails(Completion<std::vector<MaskedEmail>> completion);
    // The masked addresses of one registered address (query item "email_id").
    void fetchMaskedEmails(const std::string& userEmailId, Completion<std::vector<MaskedEmail>> completion);
    void fetchMaskedEmail(const std::string& emailId, Completion<MaskedEmail> completion);
    void createMaskedEmail(const std::string& userEmailId, Completion<MaskedEmail> completion);
    void deleteMaskedEmail(const std::string& emailId, StatusCompletion completion);

private:
    std::shared_ptr<NetworkDispatcher<UserEmailEndPoint>> userEmailDispatcher();
    std::shared_ptr<NetworkDispatcher<MaskedEmailEndPoint>> maskedEmailDispatcher();

    const std::shared_ptr<NetworkConfigurationProvider> networkConfigurationProvider_;
    const std::shared_ptr<platform::HttpTransport> transport_;
    std::mutex mutex_;  // guards the two dispatchers, made on first use from any thread
    std::shared_ptr<NetworkDispatcher<UserEmailEndPoint>> userEmailDispatcher_;
    std::shared_ptr<NetworkDispatcher<MaskedEmailEndPoint>> maskedEmailDispatcher_;
};

}  // namespace engine

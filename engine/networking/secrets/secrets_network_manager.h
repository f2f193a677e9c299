#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/bytes.h"
#include "engine/networking/core/dispatcher.h"
#include "engine/networking/core/response_error.h"
#include "engine/networking/secrets/secrets_end_point.h"

namespace engine {

// The REST client of the secrets resource: fetches the items changed since a revision, and
// creates, updates and deletes items, each write carrying the revision the caller has stored.
// Item data is opaque here (the sealed record). Keeps no state but its dispatcher.
//
// Every operation returns at once and later calls exactly one of its two handlers, once, on the
// REST layer's completion thread (the transport's network thread). Errors are those of
// ServerResponseHandler unchanged (a stale revision is ResponseError::badStatusCode(409)),
// ResponseError::invalidResponse for an answer that lacks what the operation needs,
// NetworkError::invalidRequest for a server identifier that cannot be one path segment (empty,
// "." or ".."; nothing is sent, reported from the global queue), and NetworkError::cancelled
// when a write's answer arrives after the client was released.
class SecretsNetworkManager : public std::enable_shared_from_this<SecretsNetworkManager> {
public:
    // One entry of a fetch answer; absent data marks an item deleted on the server.
    struct FetchedSecret {
        std::string id;
        std::optional<shared::Bytes> data;
        std::int64_t revisionId = 0;
        bool operator==(const FetchedSecret&) const = default;
    };
    using ErrorHandler = std::function<void(NetworkError)>;
    using FetchHandler = std::function<void(std::vector<FetchedSecret>)>;
    using CreateHandler = std::function<void(std::string secretId, std::int64_t revisionId)>;
    using RevisionHandler = std::function<void(std::int64_t revisionId)>;

    // The transport is the process-wide shared one unless another is given (tests).
    static std::shared_ptr<SecretsNetworkManager> create(std::shared_ptr<NetworkConfigurationProvider> provider,
                                                         std::shared_ptr<platform::HttpTransport> transport = nullptr);
    virtual ~SecretsNetworkManager() = default;

    const std::shared_ptr<NetworkConfigurationProvider>& networkConfigurationProvider() const { return provider_; }

    // Handlers run even if the client is released meanwhile. Entries in answer order; any entry
    // without an identifier fails the whole fetch with invalidResponse.
    virtual void fetchSecrets(std::int64_t revisionId, FetchHandler success, ErrorHandler failure);
    // Success: the server's identifier of the new item and the new revision.
    virtual void createSecret(std::int64_t revisionId, shared::Bytes secret, CreateHandler success, ErrorHandler failure);
    // Success: the new revision.
    virtual void updateSecret(std::int64_t revisionId, std::string secretId, shared::Bytes secret,
                              RevisionHandler success, ErrorHandler failure);
    // Success: the new revision.
    virtual void deleteSecret(std::int64_t revisionId, std::string secretId, RevisionHandler success, ErrorHandler failure);

protected:
    SecretsNetworkManager(std::shared_ptr<NetworkConfigurationProvider> provider,
                          std::shared_ptr<platform::HttpTransport> transport);

private:
    using SecretsDispatcher = NetworkDispatcher<SecretsEndPoint>;
    std::shared_ptr<SecretsDispatcher> dispatcher();
    // Sends a write; its answer reaches onAnswer only while this client exists, else the
    // failure handler gets NetworkError::cancelled.
    void dispatchWrite(SecretsEndPoint endPoint, std::function<void(const std::optional<platform::HttpResponse>&,
                                                                    const std::optional<QByteArray>&,
                                                                    const std::optional<platform::HttpError>&)> onAnswer,
                       ErrorHandler failure);
    // Sends an update or a delete, whose answer carries the item's new revision.
    void dispatchRevisionWrite(SecretsEndPoint endPoint, RevisionHandler success, ErrorHandler failure);

    std::shared_ptr<NetworkConfigurationProvider> provider_;
    std::shared_ptr<platform::HttpTransport> transport_;
    std::mutex mutex_;  // guards the dispatcher slot, filled on first use from any thread
    std::shared_ptr<SecretsDispatcher> dispatcher_;
};

}  // namespace engine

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
#include "platform/core/expected.h"

namespace engine {

// The REST client of the secrets resource: fetches the items changed since a revision, and
// creates, updates and deletes items, each write carrying the revision the caller has stored.
// Item data is opaque here (the sealed record). Keeps no state but its dispatcher.
//
// Every operation returns at once and later calls its completion exactly once, on the REST
// layer's completion thread (the transport's network thread), with the result or a NetworkError:
// those of ServerResponseHandler unchanged (a stale revision is ResponseError::badStatusCode(409)),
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
    // What the server answered to a create.
    struct CreatedSecret {
        std::string secretId;
        std::int64_t revisionId = 0;
        bool operator==(const CreatedSecret&) const = default;
    };
    template <typename T>
    using Result = platform::Expected<T, NetworkError>;
    using FetchCompletion = std::function<void(Result<std::vector<FetchedSecret>>)>;
    using CreateCompletion = std::function<void(Result<CreatedSecret>)>;
    // The item's new revision.
    using RevisionCompletion = std::function<void(Result<std::int64_t>)>;

    // The transport is the process-wide shared one unless another is given (tests).
    static std::shared_ptr<SecretsNetworkManager> create(std::shared_ptr<NetworkConfigurationProvider> provider,
                                                         std::shared_ptr<platform::HttpTransport> transport = nullptr);

    const std::shared_ptr<NetworkConfigurationProvider>& networkConfigurationProvider() const { return provider_; }

    // Completes even if the client is released meanwhile.
    void fetchSecrets(std::int64_t revisionId, FetchCompletion completion);
    void createSecret(std::int64_t revisionId, shared::Bytes secret, CreateCompletion completion);
    void updateSecret(std::int64_t revisionId, std::string secretId, shared::Bytes secret, RevisionCompletion completion);
    void deleteSecret(std::int64_t revisionId, std::string secretId, RevisionCompletion completion);

    // What each operation makes of a request's outcome, apart from sending it:
    // a fetch gives its entries in answer order, fails with decodingFailed when the answer has
    // no "items" list or an entry that does not decode, and with invalidResponse when any entry
    // has no identifier; a create needs an item with an identifier; an update or a delete needs
    // an item and gives its revision.
    static Result<std::vector<FetchedSecret>> fetchedSecrets(const HttpOutcome& outcome);
    static Result<CreatedSecret> createdSecret(const HttpOutcome& outcome);
    static Result<std::int64_t> newRevision(const HttpOutcome& outcome);

private:
    using SecretsDispatcher = NetworkDispatcher<SecretsEndPoint>;
    static_assert(Dispatcher<SecretsDispatcher>);

    SecretsNetworkManager(std::shared_ptr<NetworkConfigurationProvider> provider,
                          std::shared_ptr<platform::HttpTransport> transport);

    std::shared_ptr<const SecretsDispatcher> dispatcher();
    // Sends a write; its outcome reaches onOutcome only while this client exists, else
    // onOutcome gets NetworkError::cancelled.
    void dispatchWrite(SecretsEndPoint endPoint, std::function<void(const HttpOutcome&)> onOutcome);

    std::shared_ptr<NetworkConfigurationProvider> provider_;
    std::shared_ptr<platform::HttpTransport> transport_;
    std::mutex mutex_;  // guards the dispatcher slot, filled on first use from any thread
    std::shared_ptr<const SecretsDispatcher> dispatcher_;
};

}  // namespace engine

/*
 * Sends fetches and writes of secrets over REST and turns each HTTP outcome into a typed result or
 * a NetworkError. A request is wrapped as a SecretsEndPoint, handed to the lazily made dispatcher,
 * and its outcome is decoded into a SecretResponse, from which one of three static mappers takes
 * what the operation needs. Writes go through dispatchWrite, which watches whether the client
 * still exists; fetches bypass it. The mappers touch no client state, so callbacks can run them
 * after the client is gone. The dispatcher slot is the one member that changes after construction,
 * and the mutex covers it.
 */
#include "engine/networking/secrets/secrets_network_manager.h"

#include "common/json.h"
#include "engine/networking/core/refuse_later.h"
#include "engine/networking/core/server_response.h"
#include "platform/core/base64.h"

namespace engine {

namespace {

// The answer of every secrets request: the envelope and the items it carries.
struct SecretResponse {
    // An entry needs just an integer revision to decode; the mappers decide later whether a
    // missing identifier matters. A fetch or a create rejects it, while newRevision ignores it.
    struct Item {
        std::optional<std::string> id;       // a missing, null or non-string value reads as absent
        std::optional<shared::Bytes> data;   // missing, null or not valid Base64 reads as absent
        std::int64_t revisionId = 0;         // required integer

        static std::optional<Item> fromJSON(const nlohmann::json& json) {
            if (!json.is_object()) return std::nullopt;
            auto revision = shared::jsonInt(json, "revision_id");
            if (!revision) return std::nullopt;
            Item item;
            item.id = shared::jsonString(json, "id");
            item.revisionId = *revision;
            if (auto text = shared::jsonString(json, "data")) {
                if (auto bytes = platform::base64Decode(*text)) item.data = shared::Bytes(bytes->begin(), bytes->end());
            }
            return item;
        }
    };

    std::string status;
    std::optional<std::string> message;
    std::vector<Item> items;
    // Tells an empty list from no list at all, which look the same in items.
    // {"status":"ok","items":[]} sets it and a fetch succeeds with no entries; {"status":"ok"}
    // leaves it false and the fetch fails.
    bool listed = false;  // the items came from the "items" list

    static std::optional<SecretResponse> fromJSON(const nlohmann::json& json) {
        auto status = shared::jsonString(json, "status");
        if (!status) return std::nullopt;
        SecretResponse response;
        response.status = std::move(*status);
        response.message = shared::jsonString(json, "message");
        // A single "item" wins over the "items" list; a list with any element that does not
        // decode fails the answer: a list that lost an entry is no list of the secrets.
        if (const auto* single = shared::jsonObject(json, "item")) {
            // A decodable single item returns at once, so the list is not even looked at and
            // listed stays false. An "item" that does not decode is not an error here: control
            // falls through to "items".
            if (auto item = Item::fromJSON(*single)) {
                response.items.push_back(std::move(*item));
                return response;
            }
        }
        if (const auto* list = shared::jsonArray(json, "items")) {
            response.items.reserve(list->size());
            for (const auto& element : *list) {
                auto item = Item::fromJSON(element);
                if (!item) return std::nullopt;
                response.items.push_back(std::move(*item));
            }
            // Set only after the loop has decoded every element, so a true value means the list is
            // whole.
            response.listed = true;
        }
        return response;
    }
};
// Breaks the build here, next to the type, if it stops meeting what ServerResponseHandler::handle
// expects of an answer.
static_assert(ServerResponse<SecretResponse>);

constexpr char kBadSecretId[] = "the server identifier of a secret cannot be empty, \".\" or \"..\"";

}  // namespace

std::shared_ptr<SecretsNetworkManager> SecretsNetworkManager::create(std::shared_ptr<NetworkConfigurationProvider> provider,
                                                                     std::shared_ptr<platform::HttpTransport> transport) {
    // The constructor is private, so std::make_shared cannot reach it and new is used instead.
    // Shared ownership is required: without it weak_from_this would give an empty pointer and
    // dispatchWrite would report each write as cancelled.
    return std::shared_ptr<SecretsNetworkManager>(new SecretsNetworkManager(std::move(provider), std::move(transport)));
}

SecretsNetworkManager::SecretsNetworkManager(std::shared_ptr<NetworkConfigurationProvider> provider,
                                             std::shared_ptr<platform::HttpTransport> transport)
    : provider_(std::move(provider)), transport_(std::move(transport)) {}

// Returns a shared pointer by value, so the caller's temporary keeps the dispatcher alive through
// the dispatch call after the lock is released. The lock spans both the test and the assignment;
// otherwise two first calls could each build a dispatcher.
std::shared_ptr<const SecretsNetworkManager::SecretsDispatcher> SecretsNetworkManager::dispatcher() {
    std::lock_guard lock(mutex_);
    if (!dispatcher_) dispatcher_ = std::make_shared<const SecretsDispatcher>(provider_, transport_);
    return dispatcher_;
}

SecretsNetworkManager::Result<std::vector<SecretsNetworkManager::FetchedSecret>> SecretsNetworkManager::fetchedSecrets(
    const HttpOutcome& outcome) {
    using R = Result<std::vector<FetchedSecret>>;
    // Failures found by the handler pass through unchanged; the checks below apply only to answers
    // that decoded. A single "item" also passes them and gives a vector of one entry.
    auto answer = ServerResponseHandler::handle<SecretResponse>(outcome);
    if (!answer) return R::failure(answer.error());
    // An answer without the list tells nothing of the secrets, least of all that nothing changed.
    if (!answer->listed && answer->items.empty()) return R::failure(ResponseError::decodingFailed());
    std::vector<FetchedSecret> entries;
    entries.reserve(answer->items.size());
    for (auto& item : answer->items) {
        // No partial list: an entry without an identifier fails the whole answer.
        if (!item.id) return R::failure(ResponseError::invalidResponse());
        // Identifier and data are moved out of the local answer, which is not used afterwards.
        // Absent data stays absent, because it marks a deletion for the caller.
        entries.push_back(FetchedSecret{std::move(*item.id), std::move(item.data), item.revisionId});
    }
    return entries;
}

SecretsNetworkManager::Result<SecretsNetworkManager::CreatedSecret> SecretsNetworkManager::createdSecret(
    const HttpOutcome& outcome) {
    using R = Result<CreatedSecret>;
    auto answer = ServerResponseHandler::handle<SecretResponse>(outcome);
    if (!answer) return R::failure(answer.error());
    // Only the first item counts. The emptiness test must come first, since front() on an empty
    // vector is undefined.
    if (answer->items.empty() || !answer->items.front().id) {
        // Unlike a fetch, a write passes the outcome along with the error, so the failure is built
        // from both. The outcome is dereferenced only after the handler has produced an answer
        // from it.
        return R::failure(ServerResponseHandler::answerError(*outcome, ResponseError::invalidResponse()));
    }
    return CreatedSecret{std::move(*answer->items.front().id), answer->items.front().revisionId};
}

// Serves update and delete alike. The identifier is not checked because the caller already knows
// which item it addressed; {"item":{"revision_id":8}} with a status is enough and gives 8.
SecretsNetworkManager::Result<std::int64_t> SecretsNetworkManager::newRevision(const HttpOutcome& outcome) {
    using R = Result<std::int64_t>;
    auto answer = ServerResponseHandler::handle<SecretResponse>(outcome);
    if (!answer) return R::failure(answer.error());
    if (answer->items.empty()) return R::failure(ServerResponseHandler::answerError(*outcome, ResponseError::invalidResponse()));
    return answer->items.front().revisionId;
}

void SecretsNetworkManager::fetchSecrets(std::int64_t revisionId, FetchCompletion completion) {
    // The callback owns the completion and holds nothing of the client, which is why a fetch still
    // delivers its real result after the client is released.
    dispatcher()->dispatch(SecretsEndPoint(SecretsEndPoint::FetchSecrets{revisionId}),
                           [completion = std::move(completion)](HttpOutcome outcome) { completion(fetchedSecrets(outcome)); });
}

void SecretsNetworkManager::dispatchWrite(SecretsEndPoint endPoint, std::function<void(const HttpOutcome&)> onOutcome) {
    // Taken before dispatching, while the client is certainly alive. Capturing a shared pointer
    // instead would keep the client alive until the answer came, and the cancelled branch could
    // not be reached.
    std::weak_ptr<SecretsNetworkManager> weak = weak_from_this();
    dispatcher()->dispatch(std::move(endPoint), [weak, onOutcome = std::move(onOutcome)](HttpOutcome outcome) {
        // Holding the client only weakly: an answer that outlives it is reported as cancelled,
        // so the caller still hears exactly once.
        if (weak.expired()) return onOutcome(HttpOutcome::failure(NetworkError::cancelled()));
        onOutcome(outcome);
    });
}

void SecretsNetworkManager::createSecret(std::int64_t revisionId, shared::Bytes secret, CreateCompletion completion) {
    dispatchWrite(SecretsEndPoint(SecretsEndPoint::CreateSecret{revisionId, std::move(secret)}),
                  [completion = std::move(completion)](const HttpOutcome& outcome) { completion(createdSecret(outcome)); });
}

void SecretsNetworkManager::updateSecret(std::int64_t revisionId, std::string secretId, shared::Bytes secret,
                                         RevisionCompletion completion) {
    // The identifier becomes part of the URL path, so it is checked before anything is sent. By
    // the usual URL rules "..", for example, would climb out of the secrets resource instead of
    // naming an item.
    auto segment = PathSegment::make(secretId);
    if (!segment) return refuseLater(std::move(completion), kBadSecretId);
    dispatchWrite(SecretsEndPoint(SecretsEndPoint::UpdateSecret{revisionId, std::move(*segment), std::move(secret)}),
                  [completion = std::move(completion)](const HttpOutcome& outcome) { completion(newRevision(outcome)); });
}

void SecretsNetworkManager::deleteSecret(std::int64_t revisionId, std::string secretId, RevisionCompletion completion) {
    auto segment = PathSegment::make(secretId);
    // The completion is moved away only on this returning path, so it is still intact for the
    // dispatch below.
    if (!segment) return refuseLater(std::move(completion), kBadSecretId);
    dispatchWrite(SecretsEndPoint(SecretsEndPoint::DeleteSecret{revisionId, std::move(*segment)}),
                  [completion = std::move(completion)](const HttpOutcome& outcome) { completion(newRevision(outcome)); });
}

}  // namespace engine

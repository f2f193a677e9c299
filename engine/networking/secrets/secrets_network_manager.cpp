#include "engine/networking/secrets/secrets_network_manager.h"

#include "common/json.h"
#include "engine/networking/core/server_response.h"
#include "platform/core/base64.h"
#include "platform/dispatch/dispatch_queue.h"

namespace engine {

namespace {

// The answer of every secrets request: the envelope and the items it carries.
struct SecretResponse {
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

    static std::optional<SecretResponse> fromJSON(const nlohmann::json& json) {
        auto status = shared::jsonString(json, "status");
        if (!status) return std::nullopt;
        SecretResponse response;
        response.status = std::move(*status);
        response.message = shared::jsonString(json, "message");
        // A single "item" wins over the "items" list; a list with any element that does not
        // decode reads as empty.
        if (const auto* single = shared::jsonObject(json, "item")) {
            if (auto item = Item::fromJSON(*single)) {
                response.items.push_back(std::move(*item));
                return response;
            }
        }
        if (const auto* list = shared::jsonArray(json, "items")) {
            std::vector<Item> items;
            items.reserve(list->size());
            for (const auto& element : *list) {
                auto item = Item::fromJSON(element);
                if (!item) {
                    items.clear();
                    break;
                }
                items.push_back(std::move(*item));
            }
            response.items = std::move(items);
        }
        return response;
    }
};
static_assert(ServerResponse<SecretResponse>);

// Reports a request refused before sending: later, never within the call, off the main thread.
void refuseLater(SecretsNetworkManager::ErrorHandler failure, std::string reason) {
    platform::DispatchQueue::global()->async(
        [failure = std::move(failure), reason = std::move(reason)] { failure(NetworkError::invalidRequest(reason)); });
}

constexpr char kBadSecretId[] = "the server identifier of a secret cannot be empty, \".\" or \"..\"";

}  // namespace

std::shared_ptr<SecretsNetworkManager> SecretsNetworkManager::create(std::shared_ptr<NetworkConfigurationProvider> provider,
                                                                     std::shared_ptr<platform::HttpTransport> transport) {
    return std::shared_ptr<SecretsNetworkManager>(new SecretsNetworkManager(std::move(provider), std::move(transport)));
}

SecretsNetworkManager::SecretsNetworkManager(std::shared_ptr<NetworkConfigurationProvider> provider,
                                             std::shared_ptr<platform::HttpTransport> transport)
    : provider_(std::move(provider)), transport_(std::move(transport)) {}

std::shared_ptr<SecretsNetworkManager::SecretsDispatcher> SecretsNetworkManager::dispatcher() {
    std::lock_guard lock(mutex_);
    if (!dispatcher_) dispatcher_ = std::make_shared<SecretsDispatcher>(provider_, transport_);
    return dispatcher_;
}

void SecretsNetworkManager::fetchSecrets(std::int64_t revisionId, FetchHandler success, ErrorHandler failure) {
    SecretsEndPoint endPoint(SecretsEndPoint::FetchSecrets{revisionId});
    dispatcher()->dispatch(std::move(endPoint), [success = std::move(success), failure = std::move(failure)](
                                                    const SecretsEndPoint&, std::optional<QByteArray> data,
                                                    std::optional<platform::HttpResponse> response,
                                                    std::optional<platform::HttpError> error) {
        ServerResponseHandler::handle<SecretResponse>(
            response, data, error,
            [&](SecretResponse answer) {
                std::vector<FetchedSecret> entries;
                entries.reserve(answer.items.size());
                for (auto& item : answer.items) {
                    if (!item.id) {
                        failure(NetworkError(ResponseError::invalidResponse()));
                        return;
                    }
                    entries.push_back(FetchedSecret{std::move(*item.id), std::move(item.data), item.revisionId});
                }
                success(std::move(entries));
            },
            failure);
    });
}

void SecretsNetworkManager::dispatchWrite(
    SecretsEndPoint endPoint,
    std::function<void(const std::optional<platform::HttpResponse>&, const std::optional<QByteArray>&,
                       const std::optional<platform::HttpError>&)>
        onAnswer,
    ErrorHandler failure) {
    std::weak_ptr<SecretsNetworkManager> weak = weak_from_this();
    dispatcher()->dispatch(std::move(endPoint), [weak, onAnswer = std::move(onAnswer), failure = std::move(failure)](
                                                    const SecretsEndPoint&, std::optional<QByteArray> data,
                                                    std::optional<platform::HttpResponse> response,
                                                    std::optional<platform::HttpError> error) {
        // Holding the client only weakly: an answer that outlives it is reported as cancelled,
        // so the caller still hears exactly once.
        if (weak.expired()) {
            failure(NetworkError::cancelled());
            return;
        }
        onAnswer(response, data, error);
    });
}

void SecretsNetworkManager::createSecret(std::int64_t revisionId, shared::Bytes secret, CreateHandler success,
                                         ErrorHandler failure) {
    SecretsEndPoint endPoint(SecretsEndPoint::CreateSecret{revisionId, std::move(secret)});
    dispatchWrite(
        std::move(endPoint),
        [success, failure](const auto& response, const auto& data, const auto& error) {
            ServerResponseHandler::handle<SecretResponse>(
                response, data, error,
                [&](SecretResponse answer) {
                    if (answer.items.empty() || !answer.items.front().id) {
                        failure(NetworkError(ResponseError::invalidResponse()));
                        return;
                    }
                    success(std::move(*answer.items.front().id), answer.items.front().revisionId);
                },
                failure);
        },
        failure);
}

void SecretsNetworkManager::dispatchRevisionWrite(SecretsEndPoint endPoint, RevisionHandler success,
                                                  ErrorHandler failure) {
    dispatchWrite(
        std::move(endPoint),
        [success, failure](const auto& response, const auto& data, const auto& error) {
            ServerResponseHandler::handle<SecretResponse>(
                response, data, error,
                [&](SecretResponse answer) {
                    if (answer.items.empty()) {
                        failure(NetworkError(ResponseError::invalidResponse()));
                        return;
                    }
                    success(answer.items.front().revisionId);
                },
                failure);
        },
        failure);
}

void SecretsNetworkManager::updateSecret(std::int64_t revisionId, std::string secretId, shared::Bytes secret,
                                         RevisionHandler success, ErrorHandler failure) {
    auto segment = PathSegment::make(secretId);
    if (!segment) {
        refuseLater(std::move(failure), kBadSecretId);
        return;
    }
    dispatchRevisionWrite(SecretsEndPoint(SecretsEndPoint::UpdateSecret{revisionId, std::move(*segment), std::move(secret)}),
                          std::move(success), std::move(failure));
}

void SecretsNetworkManager::deleteSecret(std::int64_t revisionId, std::string secretId, RevisionHandler success,
                                         ErrorHandler failure) {
    auto segment = PathSegment::make(secretId);
    if (!segment) {
        refuseLater(std::move(failure), kBadSecretId);
        return;
    }
    dispatchRevisionWrite(SecretsEndPoint(SecretsEndPoint::DeleteSecret{revisionId, std::move(*segment)}),
                          std::move(success), std::move(failure));
}

}  // namespace engine

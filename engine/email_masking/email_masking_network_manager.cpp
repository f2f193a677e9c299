/*
 * Turns each operation of the masking service into one REST request and its JSON answer into
 * records. An operation that puts an id in the path first makes a PathSegment of it and refuses
 * the call without sending when that fails. Requests then take the same way through send: the
 * dispatcher of their resource delivers an outcome, ServerResponseHandler decodes it as a response
 * type, and a mapping function picks the list, the first record or plain success. The mapping
 * decides how strict an operation is, since a list read needs the array itself and a single-record
 * operation needs at least one record.
 */
#include "engine/email_masking/email_masking_network_manager.h"

#include "common/json.h"
#include "engine/networking/core/refuse_later.h"
#include "engine/networking/core/server_response.h"

namespace engine {

namespace {

// The records of an answer: one record under `single` wins; otherwise every record of the array
// under `list`, or none when the array is missing. Nothing at all when one of the array's
// elements is not a record: a list that lost an entry is no list.
template <typename Item>
struct Items {
    std::vector<Item> items;
    bool listed = false;  // the answer holds the array, whole
};

// With one record under single and two in the array, the result is the single record alone, with
// listed still true. With neither key present the result is an empty Items, not nullopt, so that
// an answer without records can still serve operations that only need success.
template <typename Item, typename Parse>
std::optional<Items<Item>> parseItems(const nlohmann::json& json, const char* single, const char* list, Parse parse) {
    Items<Item> items;
    if (const auto* array = shared::jsonArray(json, list)) {
        for (const auto& element : *array) {
            auto item = element.is_object() ? parse(element) : std::nullopt;
            // The array is read before single, so one bad element refuses the answer even when a
            // good single record stands beside it.
            if (!item) return std::nullopt;
            items.items.push_back(std::move(*item));
        }
        items.listed = true;
    }
    if (const auto* object = shared::jsonObject(json, single)) {
        // A single record that fails to parse is passed over and leaves the array's records in
        // place.
        if (auto item = parse(*object)) items.items = {std::move(*item)};
    }
    return items;
}

// All three fields are required; a record lacking any of them yields nullopt, which in an array
// makes parseItems give up the whole answer.
std::optional<UserEmail> parseUserEmail(const nlohmann::json& json) {
    auto id = shared::jsonString(json, "id");
    auto email = shared::jsonString(json, "email");
    auto userId = shared::jsonString(json, "user_id");
    if (!id || !email || !userId) return std::nullopt;
    return UserEmail{std::move(*id), std::move(*email), std::move(*userId)};
}

std::optional<MaskedEmail> parseMaskedEmail(const nlohmann::json& json) {
    auto id = shared::jsonString(json, "id");
    auto masked = shared::jsonString(json, "masked_email");
    auto emailId = shared::jsonString(json, "email_id");
    if (!id || !masked || !emailId) return std::nullopt;
    return MaskedEmail{std::move(*id), std::move(*masked), std::move(*emailId)};
}

// {"status" (required), "message", "email" | "emails"}.
struct UserEmailResponse {
    std::string status;
    std::optional<std::string> message;
    std::vector<UserEmail> items;
    bool listed = false;  // the answer holds the "emails" array, whole

    // Only the presence of status is required; its text is stored and not compared with anything
    // here. A missing message is carried on as an absent optional.
    static std::optional<UserEmailResponse> fromJSON(const nlohmann::json& json) {
        auto status = shared::jsonString(json, "status");
        if (!status) return std::nullopt;
        auto parsed = parseItems<UserEmail>(json, "email", "emails", parseUserEmail);
        if (!parsed) return std::nullopt;
        return UserEmailResponse{std::move(*status), shared::jsonString(json, "message"), std::move(parsed->items), parsed->listed};
    }
};
// Stops the build here, rather than at a use in send, when a change to the struct breaks what
// ServerResponse requires.
static_assert(ServerResponse<UserEmailResponse>);

// {"status" (required), "message", "masked_email" | "emails"}.
struct MaskedEmailResponse {
    std::string status;
    std::optional<std::string> message;
    std::vector<MaskedEmail> items;
    bool listed = false;  // the answer holds the "emails" array, whole

    static std::optional<MaskedEmailResponse> fromJSON(const nlohmann::json& json) {
        auto status = shared::jsonString(json, "status");
        if (!status) return std::nullopt;
        auto parsed = parseItems<MaskedEmail>(json, "masked_email", "emails", parseMaskedEmail);
        if (!parsed) return std::nullopt;
        return MaskedEmailResponse{std::move(*status), shared::jsonString(json, "message"), std::move(parsed->items), parsed->listed};
    }
};
static_assert(ServerResponse<MaskedEmailResponse>);

constexpr char kBadMaskIdSegment[] = "an id cannot be empty, \".\" or \"..\"";

// Sends the endpoint; the checked answer, decoded as R and mapped to a Result (which may itself
// be a failure), or the error, goes to the completion.
template <typename R, typename Result, typename E, typename Map>
void send(const NetworkDispatcher<E>& dispatcher, E endPoint, std::function<void(Result)> completion, Map map) {
    // Callers name only R: Result is deduced from the completion and E from the endpoint. The
    // callback owns completion and map and holds no reference to the client, so it does not depend
    // on the client still existing.
    dispatcher.dispatch(std::move(endPoint), [completion = std::move(completion), map = std::move(map)](HttpOutcome outcome) {
        auto answer = ServerResponseHandler::handle<R>(outcome);
        if (!answer) return completion(Result::failure(answer.error()));
        Result mapped = map(std::move(*answer));
        // An answer without what the request asked for: for a change, its outcome is unknown.
        if (!mapped) return completion(Result::failure(NetworkError(mapped.error()).markChange(outcome->change)));
        completion(std::move(mapped));
    });
}

// The list of a list read; an answer without the list tells nothing of the entries, least of all
// that there are none.
template <typename T, typename R>
platform::Expected<std::vector<T>, NetworkError> listedItems(R answer) {
    // An answer with "emails": [] is a good empty list, while one with only a status fails here.
    // EmailMaskingManager::synchronize depends on the difference: on an empty list it registers
    // the account's address.
    if (!answer.listed) return platform::Expected<std::vector<T>, NetworkError>::failure(ResponseError::decodingFailed());
    return platform::Expected<std::vector<T>, NetworkError>(std::move(answer.items));
}

// Takes the record from wherever parseItems found it: the single one, or the front of the array,
// so [a, b] gives a.
template <typename T, typename R>
platform::Expected<T, NetworkError> firstItem(R answer) {
    // Records after the first are ignored.
    if (answer.items.empty()) return platform::Expected<T, NetworkError>::failure(ResponseError::invalidResponse());
    return platform::Expected<T, NetworkError>(std::move(answer.items.front()));
}

}  // namespace

EmailMaskingNetworkManager::EmailMaskingNetworkManager(std::shared_ptr<NetworkConfigurationProvider> networkConfigurationProvider,
                                                       std::shared_ptr<platform::HttpTransport> transport)
    : networkConfigurationProvider_(std::move(networkConfigurationProvider)), transport_(std::move(transport)) {}

// The check and the creation share one lock, so concurrent first calls get the same dispatcher;
// maskedEmailDispatcher works alike under the same mutex.
std::shared_ptr<NetworkDispatcher<UserEmailEndPoint>> EmailMaskingNetworkManager::userEmailDispatcher() {
    std::lock_guard lock(mutex_);
    if (!userEmailDispatcher_) {
        userEmailDispatcher_ = std::make_shared<NetworkDispatcher<UserEmailEndPoint>>(networkConfigurationProvider_, transport_);
    }
    return userEmailDispatcher_;
}

std::shared_ptr<NetworkDispatcher<MaskedEmailEndPoint>> EmailMaskingNetworkManager::maskedEmailDispatcher() {
    std::lock_guard lock(mutex_);
    if (!maskedEmailDispatcher_) {
        maskedEmailDispatcher_ = std::make_shared<NetworkDispatcher<MaskedEmailEndPoint>>(networkConfigurationProvider_, transport_);
    }
    return maskedEmailDispatcher_;
}

void EmailMaskingNetworkManager::fetchUserEmails(Completion<std::vector<UserEmail>> completion) {
    send<UserEmailResponse>(*userEmailDispatcher(), UserEmailEndPoint(UserEmailEndPoint::FetchEmails{}), std::move(completion),
                            listedItems<UserEmail, UserEmailResponse>);
}

void EmailMaskingNetworkManager::fetchUserEmail(const std::string& emailId, Completion<UserEmail> completion) {
    // An id that cannot be a path segment ends here, before a dispatcher is asked for; refuseLater
    // takes over the completion.
    auto segment = PathSegment::make(emailId);
    if (!segment) return refuseLater(std::move(completion), kBadMaskIdSegment);
    send<UserEmailResponse>(*userEmailDispatcher(), UserEmailEndPoint(UserEmailEndPoint::FetchEmail{std::move(*segment)}),
                            std::move(completion), firstItem<UserEmail, UserEmailResponse>);
}

void EmailMaskingNetworkManager::createUserEmail(const std::string& email, Completion<UserEmail> completion) {
    send<UserEmailResponse>(*userEmailDispatcher(), UserEmailEndPoint(UserEmailEndPoint::CreateEmail{email}), std::move(completion),
                            firstItem<UserEmail, UserEmailResponse>);
}

void EmailMaskingNetworkManager::updateUserEmail(const std::string& emailId, const std::string& email, StatusCompletion completion) {
    auto segment = PathSegment::make(emailId);
    if (!segment) return refuseLater(std::move(completion), kBadMaskIdSegment);
    // The records are ignored, but the answer must still decode: one without status, or with a bad
    // element in its array, fails the update.
    send<UserEmailResponse>(*userEmailDispatcher(), UserEmailEndPoint(UserEmailEndPoint::UpdateEmail{std::move(*segment), email}),
                            std::move(completion), [](UserEmailResponse) { return platform::Status<NetworkError>(); });
}

void EmailMaskingNetworkManager::deleteUserEmail(const std::string& emailId, StatusCompletion completion) {
    auto segment = PathSegment::make(emailId);
    if (!segment) return refuseLater(std::move(completion), kBadMaskIdSegment);
    send<UserEmailResponse>(*userEmailDispatcher(), UserEmailEndPoint(UserEmailEndPoint::DeleteEmail{std::move(*segment)}),
                            std::move(completion), [](UserEmailResponse) { return platform::Status<NetworkError>(); });
}

void EmailMaskingNetworkManager::fetchMaskedEmails(Completion<std::vector<MaskedEmail>> completion) {
    send<MaskedEmailResponse>(*maskedEmailDispatcher(), MaskedEmailEndPoint(MaskedEmailEndPoint::FetchEmails{}), std::move(completion),
                              listedItems<MaskedEmail, MaskedEmailResponse>);
}

// The id travels as a query item and not in the path, so it is not put through PathSegment::make.
void EmailMaskingNetworkManager::fetchMaskedEmails(const std::string& userEmailId, Completion<std::vector<MaskedEmail>> completion) {
    send<MaskedEmailResponse>(*maskedEmailDispatcher(), MaskedEmailEndPoint(MaskedEmailEndPoint::FetchEmails{userEmailId}),
                              std::move(completion),
                              listedItems<MaskedEmail, MaskedEmailResponse>);
}

void EmailMaskingNetworkManager::fetchMaskedEmail(const std::string& emailId, Completion<MaskedEmail> completion) {
    auto segment = PathSegment::make(emailId);
    if (!segment) return refuseLater(std::move(completion), kBadMaskIdSegment);
    send<MaskedEmailResponse>(*maskedEmailDispatcher(), MaskedEmailEndPoint(MaskedEmailEndPoint::FetchEmail{std::move(*segment)}),
                              std::move(completion), firstItem<MaskedEmail, MaskedEmailResponse>);
}

// An answer without a record fails with invalidResponse, and send marks that error with the
// outcome's change, as the address may exist on the service all the same.
void EmailMaskingNetworkManager::createMaskedEmail(const std::string& userEmailId, Completion<MaskedEmail> completion) {
    send<MaskedEmailResponse>(*maskedEmailDispatcher(), MaskedEmailEndPoint(MaskedEmailEndPoint::CreateEmail{userEmailId}),
                              std::move(completion), firstItem<MaskedEmail, MaskedEmailResponse>);
}

// Success means that the answer passed the handler and decoded; a record in it is not looked at.
// EmailMaskingManager drops its own entry only after this success.
void EmailMaskingNetworkManager::deleteMaskedEmail(const std::string& emailId, StatusCompletion completion) {
    auto segment = PathSegment::make(emailId);
    if (!segment) return refuseLater(std::move(completion), kBadMaskIdSegment);
    send<MaskedEmailResponse>(*maskedEmailDispatcher(), MaskedEmailEndPoint(MaskedEmailEndPoint::DeleteEmail{std::move(*segment)}),
                              std::move(completion), [](MaskedEmailResponse) { return platform::Status<NetworkError>(); });
}

}  // namespace engine

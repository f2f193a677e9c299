/*
 * Keeps one account's registered address and its masked addresses in memory, in step with the
 * masking service. synchronize has to come first: it finds or registers the account's address, and
 * generateMaskedEmail needs that address as the owner of what it creates. Requests go through one
 * client made on first use, and their answers come back in callbacks that hold the manager weakly
 * and change the kept state under the mutex. Network errors are carried inside EmailMaskingError
 * unchanged, beside the manager's own two codes.
 */
#include "engine/email_masking/email_masking_manager.h"

#include "common/ascii.h"

namespace engine {

namespace {

UserEmailItem itemOf(const UserEmail& entry) { return UserEmailItem{entry.id, entry.email, entry.userId}; }

}  // namespace

std::optional<EmailMaskingError::Code> EmailMaskingError::code() const {
    if (const auto* code = std::get_if<Code>(&value_)) return *code;
    return std::nullopt;
}

std::string EmailMaskingError::domain() const {
    if (const auto* network = networkError()) return network->domain();
    return kDomain;
}

platform::Error EmailMaskingError::toError() const {
    if (const auto* network = networkError()) return network->toError();
    return {kDomain, static_cast<int>(std::get<Code>(value_)), description()};
}

std::string EmailMaskingError::description() const {
    if (const auto* network = networkError()) return network->description();
    switch (std::get<Code>(value_)) {
        case Code::accountAddressNotRegistered:
            return "the account's address is not among the addresses registered with the masking service";
        case Code::noRegisteredAddress:
            return "no address is registered with the masking service yet";
    }
    return "unknown e-mail masking error";
}

// make_shared needs a public constructor, and the private Token keeps other code from naming its
// first argument. Shared ownership matters here, since the operations call weak_from_this.
std::shared_ptr<EmailMaskingManager> EmailMaskingManager::create(std::string email,
                                                                 std::shared_ptr<NetworkConfigurationProvider> networkConfigurationProvider,
                                                                 std::shared_ptr<platform::HttpTransport> transport) {
    return std::make_shared<EmailMaskingManager>(Token{}, std::move(email), std::move(networkConfigurationProvider), std::move(transport));
}

EmailMaskingManager::EmailMaskingManager(Token, std::string email, std::shared_ptr<NetworkConfigurationProvider> networkConfigurationProvider,
                                         std::shared_ptr<platform::HttpTransport> transport)
    : email_(std::move(email)), networkConfigurationProvider_(std::move(networkConfigurationProvider)), transport_(std::move(transport)) {}

std::optional<UserEmailItem> EmailMaskingManager::userEmailItem() const {
    std::lock_guard lock(mutex_);
    return userEmailItem_;
}

void EmailMaskingManager::setUserEmailItem(std::optional<UserEmailItem> item) {
    std::lock_guard lock(mutex_);
    userEmailItem_ = std::move(item);
}

std::vector<MaskedEmailItem> EmailMaskingManager::maskedEmailItems() const {
    std::lock_guard lock(mutex_);
    std::vector<MaskedEmailItem> items;
    items.reserve(maskedEmailItems_.size());
    for (const auto& [id, item] : maskedEmailItems_) items.push_back(item);
    return items;
}

// Checked and made under one lock, so threads racing for the first request end up with the same
// client.
std::shared_ptr<EmailMaskingNetworkManager> EmailMaskingManager::networkManager() {
    std::lock_guard lock(mutex_);
    if (!networkManager_) networkManager_ = std::make_shared<EmailMaskingNetworkManager>(networkConfigurationProvider_, transport_);
    return networkManager_;
}

void EmailMaskingManager::takeIn(const std::vector<MaskedEmail>& list) {
    std::lock_guard lock(mutex_);
    // The address can have been cleared through setUserEmailItem while the list was on its way;
    // without an owner to attach, the list is dropped.
    if (!userEmailItem_) return;
    // Every entry is kept, whichever registered address it names; a later entry replaces an
    // earlier one of the same id, and known items stay.
    for (const auto& entry : list) maskedEmailItems_.insert_or_assign(entry.id, MaskedEmailItem{entry.id, entry.maskedEmail, *userEmailItem_});
}

void EmailMaskingManager::synchronize(StatusCompletion completion) {
    using Result = platform::Status<EmailMaskingError>;
    if (userEmailItem()) return completion(Result());
    auto client = networkManager();
    std::weak_ptr<EmailMaskingManager> weak = weak_from_this();
    // The callback owns the client for the follow-up request but holds the manager only weakly, so
    // a pending request does not keep the manager alive. It is mutable because completion is moved
    // on into whichever second request follows.
    client->fetchUserEmails([weak, client, completion = std::move(completion)](auto listed) mutable {
        if (!listed) return completion(Result::failure(listed.error()));
        auto self = weak.lock();
        if (!self) return completion(Result::failure(NetworkError::cancelled()));
        if (listed->empty()) {
            client->createUserEmail(self->email_, [weak, completion = std::move(completion)](auto created) {
                if (!created) return completion(Result::failure(created.error()));
                if (auto self = weak.lock()) self->setUserEmailItem(itemOf(*created));
                completion(Result());
            });
            return;
        }
        const UserEmail* match = nullptr;
        for (const auto& entry : *listed) {
            if (entry.email == self->email_) {
                match = &entry;
                break;
            }
        }
        // Takes effect only when no entry equals the address exactly. For the account Ann and the
        // list [ANN, Ann] the first loop picks the second entry; for [bob, ANN] this one picks
        // ANN.
        for (const auto& entry : *listed) {
            if (match) break;
            if (shared::equalIgnoringAsciiCase(entry.email, self->email_)) match = &entry;
        }
        if (!match) return completion(Result::failure(EmailMaskingError::Code::accountAddressNotRegistered));
        // Has to precede the masked list, because takeIn drops a list while no address is kept.
        self->setUserEmailItem(itemOf(*match));
        client->fetchMaskedEmails([weak, completion = std::move(completion)](auto masked) {
            if (!masked) return completion(Result::failure(masked.error()));
            auto self = weak.lock();
            if (!self) return completion(Result::failure(NetworkError::cancelled()));
            self->takeIn(*masked);
            completion(Result());
        });
    });
}

void EmailMaskingManager::generateMaskedEmail(ItemCompletion completion) {
    using Result = platform::Expected<MaskedEmailItem, EmailMaskingError>;
    auto owner = userEmailItem();
    if (!owner) return completion(Result::failure(EmailMaskingError::Code::noRegisteredAddress));
    std::weak_ptr<EmailMaskingManager> weak = weak_from_this();
    // The owner is copied into the callback, so the item names the address the request was made
    // for even if setUserEmailItem replaces it meanwhile.
    networkManager()->createMaskedEmail(owner->id, [weak, owner = *owner, completion = std::move(completion)](auto created) {
        if (!created) return completion(Result::failure(created.error()));
        MaskedEmailItem item{created->id, created->maskedEmail, owner};
        if (auto self = weak.lock()) {
            std::lock_guard lock(self->mutex_);
            // Stores a copy, as the item itself moves to the completion. The lock ends with this
            // block: mutex_ is not recursive, and a completion that calls maskedEmailItems() would
            // otherwise lock it twice.
            self->maskedEmailItems_.insert_or_assign(item.id, item);
        }
        completion(Result(std::move(item)));
    });
}

void EmailMaskingManager::deleteMaskedEmail(const MaskedEmailItem& item, StatusCompletion completion) {
    using Result = platform::Status<EmailMaskingError>;
    std::weak_ptr<EmailMaskingManager> weak = weak_from_this();
    // The id is copied because item is only a reference and may be gone when the answer arrives.
    // On failure the kept entry stays.
    networkManager()->deleteMaskedEmail(item.id, [weak, id = item.id, completion = std::move(completion)](auto deleted) {
        if (!deleted) return completion(Result::failure(deleted.error()));
        if (auto self = weak.lock()) {
            std::lock_guard lock(self->mutex_);
            self->maskedEmailItems_.erase(id);
        }
        completion(Result());
    });
}

}  // namespace engine

#include "engine/accounts/account_manager.h"

#include "engine/secrets/protobuf/secret_email_password.pb.h"
#include "engine/secrets/protobuf/secret_metadata.pb.h"
#include "platform/dispatch/dispatch_queue.h"

namespace engine {

namespace {

using Code = SecretsServiceError::Code;
using ItemType = SecretsServiceItem::Type;

::Secret::ContentEncoding messageEncoding(SecretsServiceItem::ContentEncoding encoding) {
    return static_cast<::Secret::ContentEncoding>(static_cast<int>(encoding));
}

::Secret::ContentType messageContentType(SecretsServiceItem::ContentType type) {
    return static_cast<::Secret::ContentType>(static_cast<int>(type));
}

// For writes that stop before reaching the service: later, never within the call.
void completeLater(SecretsCompletion completion, SecretsError error) {
    platform::DispatchQueue::global()->async(
        [completion = std::move(completion), error = std::move(error)] { completion(error); });
}

}  // namespace

std::shared_ptr<AccountManager> AccountManager::create(std::shared_ptr<SecretsService> secretsService) {
    std::shared_ptr<AccountManager> manager(new AccountManager(std::move(secretsService)));
    manager->secretsService_->addObserver(manager, ItemType::loginPassword);
    return manager;
}

AccountManager::AccountManager(std::shared_ptr<SecretsService> secretsService)
    : secretsService_(std::move(secretsService)), secretsCryptor_(secretsService_->encryptionKeyStorage()) {}

AccountManager::~AccountManager() { secretsService_->removeObserver(this, ItemType::loginPassword); }

std::optional<AccountItem> AccountManager::accountItem(const SecretsServiceItem& item) const {
    auto metadata = secretsCryptor_.decrypt<SecretMetadata>(item.encryptedMetadata, messageEncoding(item.contentEncoding),
                                                            messageContentType(item.contentType));
    if (!metadata) return std::nullopt;
    return AccountItem(item.id(), metadata->domain(), weak_from_this());
}

AccountItemSet AccountManager::items() const {
    AccountItemSet result;
    for (const auto& item : secretsService_->itemsBy(ItemType::loginPassword))
        if (auto account = accountItem(item)) result.insert(std::move(*account));
    return result;
}

void AccountManager::synchronize(SecretsCompletion completion) { secretsService_->synchronize(std::move(completion)); }

void AccountManager::invalidate() { secretsService_->invalidate(); }

bool AccountManager::has(const std::string& login, const std::string& domain) const {
    for (const auto& item : items()) {
        if (item.domain() != domain) continue;
        if (auto opened = openLogin(item.id()); opened && opened->login() == login) return true;
    }
    return false;
}

void AccountManager::add(const std::string& login, const std::string& password, const std::string& domain,
                         SecretsCompletion completion) {
    SecretLoginPassword content;
    content.set_login(login);
    content.set_password(password);
    SecretMetadata metadata;
    metadata.set_domain(domain);
    auto sealedContent = secretsCryptor_.encrypt(content, ::Secret::CONTENT_ENCODING_PLAIN);
    auto sealedMetadata = sealedContent ? secretsCryptor_.encrypt(metadata, ::Secret::CONTENT_ENCODING_PLAIN) : std::nullopt;
    if (!sealedMetadata) return completeLater(std::move(completion), Code::encryptionFailed);
    // The service computes the real MAC before it sends or stores the item.
    SecretsServiceItem item(std::move(*sealedContent), std::move(*sealedMetadata), {}, ItemType::loginPassword,
                            SecretsServiceItem::ContentType::protobuf, SecretsServiceItem::ContentEncoding::plain);
    secretsService_->add(item, std::move(completion));
}

void AccountManager::update(const std::string& login, const std::string& password, const std::string& id,
                            SecretsCompletion completion) {
    auto item = secretsService_->itemBy(id);
    if (!item) return completeLater(std::move(completion), Code::itemNotFound);
    SecretLoginPassword content;
    content.set_login(login);
    content.set_password(password);
    auto sealedContent = secretsCryptor_.encrypt(content, ::Secret::CONTENT_ENCODING_PLAIN);
    if (!sealedContent) return completeLater(std::move(completion), Code::encryptionFailed);
    // Only the content changes: the metadata, and with it the domain, stays.
    item->encryptedData = std::move(*sealedContent);
    secretsService_->update(*item, std::move(completion));
}

void AccountManager::deleteBy(const std::string& id, SecretsCompletion completion) {
    secretsService_->deleteBy(id, std::move(completion));
}

std::optional<SecretLoginPassword> AccountManager::openLogin(const std::string& id) const {
    auto item = secretsService_->itemBy(id);
    if (!item) return std::nullopt;
    return secretsCryptor_.decrypt<SecretLoginPassword>(item->encryptedData, messageEncoding(item->contentEncoding),
                                                        messageContentType(item->contentType));
}

std::optional<std::string> AccountManager::login(const AccountItem& item) const {
    auto opened = openLogin(item.id());
    if (!opened) return std::nullopt;
    return opened->login();
}

std::optional<std::string> AccountManager::password(const AccountItem& item) const {
    auto opened = openLogin(item.id());
    if (!opened) return std::nullopt;
    return opened->password();
}

void AccountManager::addObserver(const std::shared_ptr<AccountManagerObserver>& observer,
                                 std::shared_ptr<shared::Executor> queue) {
    observationHandler_.addObserver(observer, std::move(queue));
}

void AccountManager::removeObserver(const AccountManagerObserver* observer) { observationHandler_.removeObserver(observer); }

void AccountManager::secretsServiceDidDeleteItems(SecretsService&, const SecretsServiceItemSet& items) {
    notify(Change::deleted, items);
}

void AccountManager::secretsServiceDidAddItems(SecretsService&, const SecretsServiceItemSet& items) {
    notify(Change::added, items);
}

void AccountManager::secretsServiceDidUpdateItems(SecretsService&, const SecretsServiceItemSet& items) {
    notify(Change::updated, items);
}

void AccountManager::notify(Change change, const SecretsServiceItemSet& items) {
    auto accounts = std::make_shared<AccountItemSet>();
    for (const auto& item : items)
        if (auto account = accountItem(item)) accounts->insert(std::move(*account));
    // Passed on even when nothing opened, so observers still learn that something changed.
    std::weak_ptr<AccountManager> weak = weak_from_this();
    observationHandler_.notify([weak, change, accounts](AccountManagerObserver& observer) {
        auto self = weak.lock();
        if (!self) return;
        switch (change) {
        case Change::deleted: observer.accountManagerDidDeleteItems(*self, *accounts); break;
        case Change::added: observer.accountManagerDidAddItems(*self, *accounts); break;
        case Change::updated: observer.accountManagerDidUpdateItems(*self, *accounts); break;
        }
    });
}

}  // namespace engine

/*
 * Turns sealed items of the secrets service into saved logins and back. Reads fetch the
 * login-password items and open their metadata for the domain, leaving the content sealed until a
 * login or password is asked for, by id or from a SealedLogin kept by the caller. Writes seal the
 * messages first and then hand the item to the service together with the caller's completion.
 * Changes reported by the service return through secretsServiceDidChange(), which maps them to
 * AccountItem sets before telling the observers.
 */
#include "engine/accounts/account_manager.h"

#include "engine/secrets/protobuf/secret_email_password.pb.h"
#include "engine/secrets/protobuf/secret_metadata.pb.h"
#include "platform/core/log.h"
#include "platform/dispatch/dispatch_group.h"
#include "platform/dispatch/dispatch_queue.h"

namespace engine {

namespace {

using Code = secretsServiceError::Code;
using ItemType = SecretsServiceItem::Type;

::Secret::ContentEncoding messageEncoding(SecretsServiceItem::ContentEncoding encoding) {
    // Converts by number, so both enums have to keep the same value for the same encoding;
    // messageContentType() relies on the same for content types.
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
    // The constructor is private, so make_shared cannot reach it. Registration waits until a
    // shared_ptr owns the manager, because the service is given that pointer and weak_from_this()
    // is empty before then.
    std::shared_ptr<AccountManager> manager(new AccountManager(std::move(secretsService)));
    manager->secretsService_->addObserver(manager, ItemType::loginPassword);
    return manager;
}

// Members are initialised in declaration order, so secretsService_ has to stay declared before
// secretsCryptor_, which is built from its key storage. The service must not be null, as it is
// dereferenced here.
AccountManager::AccountManager(std::shared_ptr<SecretsService> secretsService)
    : secretsService_(std::move(secretsService)), secretsCryptor_(secretsService_->encryptionKeyStorage()) {}

// Unregisters by raw pointer, since no shared_ptr to the manager can be obtained any more once its
// destructor runs.
AccountManager::~AccountManager() { secretsService_->removeObserver(this, ItemType::loginPassword); }

std::optional<AccountItem> AccountManager::accountItem(const SecretsServiceItem& item) const {
    auto metadata = secretsCryptor_.decrypt<SecretMetadata>(item.encryptedMetadata, messageEncoding(item.contentEncoding),
                                                            messageContentType(item.contentType));
    // Only the metadata is opened here, so an item whose content does not open is still listed and
    // answers none later, when its login is read.
    if (!metadata) return std::nullopt;
    return AccountItem(item.id(), metadata->domain(), weak_from_this());
}

AccountItemSet AccountManager::accountItems(const SecretsServiceItemSet& items) const {
    AccountItemSet result;
    result.reserve(items.size());
    // Items whose metadata does not open are left out, so the result can be smaller than the
    // input.
    for (const auto& item : items)
        if (auto account = accountItem(item)) result.insert(std::move(*account));
    return result;
}

platform::Expected<AccountItemSet, SecretsError> AccountManager::readItems() const {
    auto stored = secretsService_->readItemsBy(ItemType::loginPassword);
    if (!stored) return platform::Expected<AccountItemSet, SecretsError>::failure(stored.error());
    return accountItems(*stored);
}

platform::Expected<std::vector<AccountManager::StoredLogin>, SecretsError> AccountManager::readStoredItems() const {
    auto stored = secretsService_->readItemsBy(ItemType::loginPassword);
    if (!stored) return platform::Expected<std::vector<StoredLogin>, SecretsError>::failure(stored.error());
    // Opening each item's metadata is the bulk of the time with thousands of logins: they are
    // opened side by side, then kept in the order read.
    std::vector<const SecretsServiceItem*> items;
    items.reserve(stored->size());
    for (const auto& item : *stored) items.push_back(&item);
    // One slot per item, sized before the workers start: each writes only the slot of its own
    // index and nothing reallocates, so no lock is needed. The pointers in items stay valid
    // because stored is left unchanged until the function returns.
    std::vector<std::optional<AccountItem>> opened(items.size());
    platform::concurrentPerform(items.size(), [&](std::size_t i) { opened[i] = accountItem(*items[i]); });
    std::vector<StoredLogin> logins;
    logins.reserve(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
        // With three items of which the second does not open, logins holds the first and the
        // third, in that order.
        if (!opened[i]) continue;
        const auto& item = *items[i];
        logins.push_back({std::move(*opened[i]), SealedLogin{item.encryptedData, item.contentEncoding, item.contentType}});
    }
    return logins;
}

AccountItemSet AccountManager::items() const {
    auto read = readItems();
    if (!read) {
        platform::log("Saved logins could not be read: " + read.error().description());
        return {};
    }
    return std::move(*read);
}

void AccountManager::synchronize(SecretsCompletion completion) { secretsService_->synchronize(std::move(completion)); }

void AccountManager::invalidate() { secretsService_->invalidate(); }

bool AccountManager::has(const std::string& login, const std::string& domain) const {
    for (const auto& item : items()) {
        // The domain is already open, while testing a login costs another fetch and decryption, so
        // other domains are skipped first. As items() turns a failed read into an empty set, false
        // can also mean that the store could not be read.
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
    // The metadata is sealed only if the content was, so the single check of sealedMetadata covers
    // both failures and both dereferences below.
    auto sealedMetadata = sealedContent ? secretsCryptor_.encrypt(metadata, ::Secret::CONTENT_ENCODING_PLAIN) : std::nullopt;
    if (!sealedMetadata) return completeLater(std::move(completion), Code::encryptionFailed);
    // The service computes the real MAC before it sends or stores the item.
    SecretsServiceItem item(std::move(*sealedContent), std::move(*sealedMetadata), {}, ItemType::loginPassword,
                            SecretsServiceItem::ContentType::protobuf, SecretsServiceItem::ContentEncoding::plain);
    secretsService_->add(item, std::move(completion));
}

void AccountManager::update(const std::string& login, const std::string& password, const std::string& id,
                            SecretsCompletion completion) {
    // There are two layers to test: the outer value fails with the service's error when the read
    // fails, and the inner one is empty when the read worked but found no item with that id.
    auto stored = secretsService_->readItemBy(id);
    if (!stored) return completeLater(std::move(completion), stored.error());
    auto& item = *stored;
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
    // Whatever the reason for having no item, the answer here is none, unlike in update(), which
    // reports why.
    auto item = secretsService_->itemBy(id);
    if (!item) return std::nullopt;
    return openLogin(SealedLogin{std::move(item->encryptedData), item->contentEncoding, item->contentType});
}

std::optional<SecretLoginPassword> AccountManager::openLogin(const SealedLogin& sealed) const {
    return secretsCryptor_.decrypt<SecretLoginPassword>(sealed.content, messageEncoding(sealed.encoding),
                                                        messageContentType(sealed.contentType));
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

// Preferable to login() followed by password() when both are needed: those fetch and decrypt the
// item twice, and could return halves of different contents if an update falls between them.
std::optional<AccountManager::OpenedLogin> AccountManager::open(const AccountItem& item) const {
    auto opened = openLogin(item.id());
    if (!opened) return std::nullopt;
    return OpenedLogin{opened->login(), opened->password()};
}

// Works on the bytes the caller kept, so an update made after they were read does not show.
std::optional<AccountManager::OpenedLogin> AccountManager::open(const SealedLogin& sealed) const {
    auto opened = openLogin(sealed);
    if (!opened) return std::nullopt;
    return OpenedLogin{opened->login(), opened->password()};
}

void AccountManager::addObserver(const std::shared_ptr<AccountManagerObserver>& observer,
                                 std::shared_ptr<shared::Executor> queue) {
    observationHandler_.addObserver(observer, std::move(queue));
}

void AccountManager::removeObserver(const AccountManagerObserver* observer) { observationHandler_.removeObserver(observer); }

void AccountManager::secretsServiceDidChange(SecretsService&, const SecretsServiceChange& change) {
    // The sets are opened once and shared read-only by the closures of all observers. They are
    // held by a shared_ptr because an observer with a queue may run after this call has returned,
    // when the change reference can no longer be used.
    auto accounts = std::make_shared<const AccountManagerChange>(
        AccountManagerChange{accountItems(change.deleted), accountItems(change.added), accountItems(change.updated)});
    // Held weakly so that a queued notification does not prolong the manager's life; if the
    // manager is gone when the closure runs, that observer is not called.
    std::weak_ptr<AccountManager> weak = weak_from_this();
    observationHandler_.notify([weak, accounts](AccountManagerObserver& observer) {
        if (auto self = weak.lock()) observer.accountManagerDidChange(*self, *accounts);
    });
}

}  // namespace engine

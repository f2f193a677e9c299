#include "app/extension/account_manager_extension_bridge.h"

#include "platform/core/log.h"
#include "platform/dispatch/dispatch_queue.h"
#include "platform/dispatch/scoped_blocking_call.h"
#include "platform/dispatch/thread_check.h"

namespace app {

std::shared_ptr<AccountManagerExtensionBridge> AccountManagerExtensionBridge::create(
    std::shared_ptr<engine::AccountManager> manager) {
    QUILLON_ASSERT_MAIN_THREAD();
    std::shared_ptr<AccountManagerExtensionBridge> bridge(new AccountManagerExtensionBridge(std::move(manager)));
    // Reported inline on the main queue, in the task that delivers the store's change.
    bridge->manager_->addObserver(bridge);
    return bridge;
}

AccountManagerExtensionBridge::AccountManagerExtensionBridge(std::shared_ptr<engine::AccountManager> manager)
    : manager_(std::move(manager)) {}

AccountManagerExtensionBridge::~AccountManagerExtensionBridge() {
    manager_->removeObserver(this);
    // Stores that never started still complete, once each, on the main queue. Posted by hand: the
    // completions belong to command workers, not to a QObject, and must run although the bridge
    // is going.
    for (auto& store : stores_) {
        if (!store.completion) continue;
        platform::DispatchQueue::main()->async(
            [completion = std::move(store.completion)] { completion(std::string("The saved logins are gone")); });
    }
}

void AccountManagerExtensionBridge::accountManagerDidChange(engine::AccountManager&,
                                                           const engine::AccountManagerChange& change) {
    IndexChange entries;
    for (const auto& item : change.deleted) entries.emplace_back(item.id(), std::nullopt);
    for (const auto& item : change.added) entries.emplace_back(item.id(), item.domain());
    for (const auto& item : change.updated) entries.emplace_back(item.id(), item.domain());
    std::lock_guard lock(mutex_);
    switch (indexState_) {
    case IndexState::unread: break;  // read in full at the next request
    case IndexState::reading: changesWhileReading_.push_back(std::move(entries)); break;
    case IndexState::current: apply(entries); break;
    }
}

void AccountManagerExtensionBridge::apply(const IndexChange& change) {
    for (const auto& [id, domain] : change) {
        sealedById_.erase(id);
        auto known = domainById_.find(id);
        if (known != domainById_.end()) {
            auto ids = idsByDomain_.find(known->second);
            if (ids != idsByDomain_.end()) {
                ids->second.erase(id);
                if (ids->second.empty()) idsByDomain_.erase(ids);
            }
            domainById_.erase(known);
        }
        if (domain) {
            domainById_.emplace(id, *domain);
            idsByDomain_[*domain].insert(id);
        }
    }
}

bool AccountManagerExtensionBridge::ensureIndex() {
    std::unique_lock lock(mutex_);
    if (indexState_ == IndexState::reading) {
        platform::ScopedBlockingCall blocking;
        indexLoaded_.wait(lock, [&] { return indexState_ != IndexState::reading; });
    }
    if (indexState_ == IndexState::current) return true;

    indexState_ = IndexState::reading;
    changesWhileReading_.clear();
    lock.unlock();
    auto items = manager_->readStoredItems();
    lock.lock();
    if (!items) {
        platform::log("Saved logins for the browser extension could not be read");
        indexState_ = IndexState::unread;
        changesWhileReading_.clear();
        indexLoaded_.notify_all();
        return false;
    }
    domainById_.clear();
    idsByDomain_.clear();
    IndexChange read;
    read.reserve(items->size());
    for (const auto& login : *items) read.emplace_back(login.item.id(), login.item.domain());
    apply(read);
    sealedById_.clear();
    sealedById_.reserve(items->size());
    for (auto& login : *items) sealedById_.emplace(login.item.id(), std::move(login.sealed));
    // Each change sets its items to their state after it, so applying again the changes that the
    // reading may already have seen gives the state after the last of them.
    for (const auto& change : changesWhileReading_) apply(change);
    changesWhileReading_.clear();
    indexState_ = IndexState::current;
    indexLoaded_.notify_all();
    return true;
}

std::vector<std::pair<std::string, std::optional<engine::AccountManager::SealedLogin>>>
AccountManagerExtensionBridge::loginsFor(const std::string& domain) {
    std::vector<std::pair<std::string, std::optional<engine::AccountManager::SealedLogin>>> logins;
    if (!ensureIndex()) return logins;
    std::lock_guard lock(mutex_);
    auto ids = idsByDomain_.find(domain);
    if (ids == idsByDomain_.end()) return logins;
    for (const auto& id : ids->second) {
        auto sealed = sealedById_.find(id);
        if (sealed != sealedById_.end()) logins.emplace_back(id, sealed->second);
        else logins.emplace_back(id, std::nullopt);
    }
    return logins;
}

std::optional<engine::AccountManager::OpenedLogin> AccountManagerExtensionBridge::open(
    const std::string& id, const std::optional<engine::AccountManager::SealedLogin>& sealed,
    const std::string& domain) const {
    return sealed ? manager_->open(*sealed) : manager_->open(engine::AccountItem(id, domain));
}

std::vector<AccountCredentials> AccountManagerExtensionBridge::getItemsFor(const std::string& domain) {
    std::vector<AccountCredentials> credentials;
    for (auto& [id, sealed] : loginsFor(domain)) {
        // One opening per login: login and password come from the same read.
        auto opened = open(id, sealed, domain);
        if (opened) credentials.push_back({std::move(opened->login), std::move(opened->password), std::move(id)});
        else credentials.push_back({std::nullopt, std::nullopt, std::move(id)});
    }
    return credentials;
}

void AccountManagerExtensionBridge::addOrUpdate(const std::string& login, const std::string& password,
                                                const std::string& domain, StoreCompletion completion,
                                                std::shared_ptr<StoreTicket> ticket) {
    {
        std::lock_guard lock(mutex_);
        stores_.push_back({login, password, domain, std::move(completion), std::move(ticket)});
        if (storing_) return;
        storing_ = true;
    }
    startNextStore();
}

void AccountManagerExtensionBridge::startNextStore() {
    Store store;
    {
        std::lock_guard lock(mutex_);
        if (stores_.empty()) {
            storing_ = false;
            return;
        }
        store = std::move(stores_.front());
        stores_.pop_front();
    }
    if (store.ticket && !store.ticket->start()) {
        // Its requester stopped waiting and answered that it failed: it must not be stored later.
        platform::DispatchQueue::main()->async([weak = weak_from_this(), completion = std::move(store.completion)]() mutable {
            const std::string error = "The save was cancelled";
            if (auto self = weak.lock()) {
                self->storeFinished(std::move(completion), error);
            } else if (completion) {
                completion(error);
            }
        });
        return;
    }
    std::optional<std::string> existing;
    for (const auto& [id, sealed] : loginsFor(store.domain)) {
        auto opened = open(id, sealed, store.domain);
        if (opened && opened->login == store.login) {
            existing = id;
            break;
        }
    }
    auto finished = [weak = weak_from_this(), completion = std::move(store.completion)](
                        std::optional<engine::SecretsError> error) mutable {
        // The store's change report is on its way to the main queue (posted when the database
        // committed); answering from a later main-queue task lets the index take it in first.
        // The main queue itself, not a QObject's thread: the order against that report is the point.
        platform::DispatchQueue::main()->async([weak, completion = std::move(completion), error]() mutable {
            if (auto self = weak.lock()) {
                self->storeFinished(std::move(completion),
                                    error ? std::optional<std::string>(error->description()) : std::nullopt);
            } else if (completion) {
                completion(std::string("The saved logins are gone"));
            }
        });
    };
    if (existing) {
        manager_->update(store.login, store.password, *existing, std::move(finished));
    } else {
        manager_->add(store.login, store.password, store.domain, std::move(finished));
    }
}

void AccountManagerExtensionBridge::storeFinished(StoreCompletion completion, std::optional<std::string> error) {
    if (completion) completion(error);
    // The next store starts off the main queue: it may read the index in full.
    platform::DispatchQueue::global()->async([weak = weak_from_this()] {
        if (auto self = weak.lock()) self->startNextStore();
    });
}

}  // namespace app

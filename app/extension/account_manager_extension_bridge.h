#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "app/extension/browser_extension_collaborators.h"
#include "engine/accounts/account_manager.h"

namespace app {

// The saved-logins side of the extension commands, over the Engine's account manager.
//
// Listing the logins of a domain through the account manager opens the metadata of every saved
// login. This bridge keeps instead an index from item id to domain, read from the manager once
// (on the first request) and kept current from its change reports, so a request opens only the
// logins of the requested domain and its answer is the one a full listing would give. The index
// also keeps each login's sealed content as read with it, so a request opens a login without
// reading the store again; a login changed since is read from the store. Change reports arrive
// on the main queue; a store's completion is passed on only after the main queue has run past
// the store's change report, so a request that follows a completed store sees it.
//
// Owned through std::shared_ptr (create()); it observes the manager, which it holds strongly.
// getItemsFor and addOrUpdate are safe from any thread.
class AccountManagerExtensionBridge final : public AccountManagerExtensionCommunication,
                                            public engine::AccountManagerObserver,
                                            public std::enable_shared_from_this<AccountManagerExtensionBridge> {
public:
    // Main queue.
    static std::shared_ptr<AccountManagerExtensionBridge> create(std::shared_ptr<engine::AccountManager> manager);
    ~AccountManagerExtensionBridge() override;

    std::vector<AccountCredentials> getItemsFor(const std::string& domain) override;
    void addOrUpdate(const std::string& login, const std::string& password, const std::string& domain,
                     StoreCompletion completion, std::shared_ptr<StoreTicket> ticket = nullptr) override;

    void accountManagerDidChange(engine::AccountManager& manager, const engine::AccountManagerChange& change) override;

private:
    explicit AccountManagerExtensionBridge(std::shared_ptr<engine::AccountManager> manager);

    // (id, domain) for an item added or changed, (id, none) for one deleted.
    using IndexChange = std::vector<std::pair<std::string, std::optional<std::string>>>;
    struct Store {
        std::string login, password, domain;
        StoreCompletion completion;
        std::shared_ptr<StoreTicket> ticket;
    };

    // Reads the index from the manager unless it is current; false when the store cannot be read.
    bool ensureIndex();
    // Under mutex_.
    void apply(const IndexChange& change);
    // The ids of the domain, each with its sealed content when the index holds it.
    std::vector<std::pair<std::string, std::optional<engine::AccountManager::SealedLogin>>> loginsFor(
        const std::string& domain);
    // One login opened from the content the index holds, or read from the store without it.
    std::optional<engine::AccountManager::OpenedLogin> open(
        const std::string& id, const std::optional<engine::AccountManager::SealedLogin>& sealed,
        const std::string& domain) const;
    void startNextStore();
    void storeFinished(StoreCompletion completion, std::optional<std::string> error);

    const std::shared_ptr<engine::AccountManager> manager_;

    std::mutex mutex_;  // guards everything below
    std::condition_variable indexLoaded_;
    enum class IndexState { unread, reading, current } indexState_ = IndexState::unread;
    std::unordered_map<std::string, std::string> domainById_;
    std::unordered_map<std::string, std::set<std::string>> idsByDomain_;
    // The content read with the index; a change drops the content of its items.
    std::unordered_map<std::string, engine::AccountManager::SealedLogin> sealedById_;
    // Changes reported while the index is being read, applied on top of what was read.
    std::vector<IndexChange> changesWhileReading_;
    std::deque<Store> stores_;
    bool storing_ = false;
};

}  // namespace app

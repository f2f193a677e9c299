#pragma once

#include <memory>
#include <optional>
#include <string>

#include "common/executor.h"
#include "common/observer.h"
#include "engine/accounts/account_item.h"
#include "engine/accounts/account_manager_observer.h"
#include "engine/secrets/cryptor/secrets_cryptor.h"
#include "engine/secrets/service/secrets_service.h"

class SecretLoginPassword;

namespace engine {

// The saved logins {id, domain, login, password}: listed, tested, added, changed, deleted and
// observed. Each login is one login-password item of the secrets service, whose content is the
// sealed SecretLoginPassword {login, password} and whose metadata is the sealed SecretMetadata
// {domain}; the manager seals and opens them with the client key of the service's key storage.
//
// Owned through std::shared_ptr (create()); it owns its secrets service and observes it for
// login-password items. Writes and synchronize complete exactly once, never within the call:
// with the service's outcome, or itemNotFound / encryptionFailed / a read error (on the global
// queue) when the manager stops before handing the write to the service. Observers are called
// on the queue they registered with (inline on the main queue, where the service reports its
// changes, when none).
class AccountManager : public SecretsServiceObserver,
                       public AccountItemDataSource,
                       public std::enable_shared_from_this<AccountManager> {
public:
    // Registers the new manager with the service as observer of login-password items.
    static std::shared_ptr<AccountManager> create(std::shared_ptr<SecretsService> secretsService);
    ~AccountManager() override;

    AccountManager(const AccountManager&) = delete;
    AccountManager& operator=(const AccountManager&) = delete;

    const std::shared_ptr<SecretsService>& secretsService() const { return secretsService_; }

    // One item per stored login-password item whose MAC checks out and whose metadata opens;
    // read afresh on every call. Empty (and logged) when the store cannot be read.
    AccountItemSet items() const;
    // The same, with a store that cannot be read as an error (for a screen that must say
    // "could not read your saved logins" rather than show none).
    platform::Expected<AccountItemSet, SecretsError> readItems() const;

    // A saved login's content as stored: its sealed login and password, which open() opens
    // without reading the store again.
    struct SealedLogin {
        shared::Bytes content;
        SecretsServiceItem::ContentEncoding encoding = SecretsServiceItem::ContentEncoding::plain;
        SecretsServiceItem::ContentType contentType = SecretsServiceItem::ContentType::unknown;
    };
    struct StoredLogin {
        AccountItem item;
        SealedLogin sealed;
    };
    // readItems(), each with its content as read, for a reader that keeps the logins it may
    // open later (at most once per login in the store). The metadata is opened on workers of
    // the global queue beside the calling thread, which waits for them: not on the main thread.
    platform::Expected<std::vector<StoredLogin>, SecretsError> readStoredItems() const;

    // The service's synchronisation.
    void synchronize(SecretsCompletion completion);
    // Deletes every local secret of the user; the manager stays usable.
    void invalidate();

    // True when an item has exactly this domain and opens to exactly this login (case matters).
    bool has(const std::string& login, const std::string& domain) const;
    // A new saved login through the service.
    void add(const std::string& login, const std::string& password, const std::string& domain,
             SecretsCompletion completion);
    // Replaces the login and password of the item with that id; its domain stays.
    void update(const std::string& login, const std::string& password, const std::string& id,
                SecretsCompletion completion);
    void deleteBy(const std::string& id, SecretsCompletion completion);

    // Observers are held weakly and called on queue (inline on the main queue when none).
    void addObserver(const std::shared_ptr<AccountManagerObserver>& observer,
                     std::shared_ptr<shared::Executor> queue = nullptr);
    void removeObserver(const AccountManagerObserver* observer);

    // AccountItemDataSource: opened afresh from the stored item; none when it is gone or does
    // not open.
    std::optional<std::string> login(const AccountItem& item) const override;
    std::optional<std::string> password(const AccountItem& item) const override;
    // Login and password with one opening of the stored item; none when it is gone or does not
    // open.
    struct OpenedLogin {
        std::string login;
        std::string password;
    };
    std::optional<OpenedLogin> open(const AccountItem& item) const;
    // The same from content read earlier; none when it does not open.
    std::optional<OpenedLogin> open(const SealedLogin& sealed) const;

    // SecretsServiceObserver: passed on to the observers as saved logins, even when none of
    // the changed items opens.
    void secretsServiceDidChange(SecretsService& service, const SecretsServiceChange& change) override;

private:
    explicit AccountManager(std::shared_ptr<SecretsService> secretsService);

    // The saved login of an item, or none when its metadata does not open.
    std::optional<AccountItem> accountItem(const SecretsServiceItem& item) const;
    AccountItemSet accountItems(const SecretsServiceItemSet& items) const;
    std::optional<SecretLoginPassword> openLogin(const std::string& id) const;
    std::optional<SecretLoginPassword> openLogin(const SealedLogin& sealed) const;

    std::shared_ptr<SecretsService> secretsService_;
    SecretsCryptor secretsCryptor_;
    shared::ObservationHandler<AccountManagerObserver> observationHandler_;
};

}  // namespace engine

#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/executor.h"
#include "common/observer.h"
#include "engine/crypto/encryption_client_key_storage.h"
#include "engine/networking/core/network_configuration.h"
#include "engine/networking/secrets/secrets_network_manager.h"
#include "engine/secrets/cryptor/secret_records_cryptor.h"
#include "engine/secrets/database/secret_storage_provider.h"
#include "engine/secrets/service/secrets_service_error.h"
#include "engine/secrets/service/secrets_service_item.h"
#include "engine/secrets/service/secrets_service_observer.h"
#include "platform/http/http_transport.h"
#include "platform/objectdb/object_database.h"

namespace engine {

// The signed-in user's secret items: kept sealed in the local secrets database and mirrored on
// the server through the secrets REST client.
//
// - The server is written first: an add, update or delete reaches the local database only after
//   the server accepted it and answered with its identifier and new revision.
// - synchronize() asks for everything changed since the stored revision and merges it.
// - A write refused with HTTP 409 (stale revision) synchronises and sends the same write again,
//   at most kMaxConflictRounds times; then the 409 goes to the completion.
// - Records whose MAC fails are never listed.
//
// Owned through std::shared_ptr (create()); request callbacks hold it weakly, so a released
// service stores nothing more. Every write and synchronize calls its completion exactly once,
// never within the call: on the REST completion thread after a request, on the global queue when
// the operation stops before sending (itemNotFound, encryptionFailed), and with serviceReleased
// when the service went away before a result could be had (a write the server accepted is still
// reported as success, without being stored).
//
// Reads and the observer operations may run on any thread. Observers hear of every committed
// change of the database through its change notification, on the queue of the thread that
// created the service (the main queue), and then on the queue each registered with; a write's
// completion can therefore come before its observers hear of it.
class SecretsService : public std::enable_shared_from_this<SecretsService> {
public:
    using Item = SecretsServiceItem;
    using ItemSet = SecretsServiceItemSet;
    using Completion = SecretsCompletion;

    // Sync-and-repeat rounds after a write refused with 409.
    static constexpr int kMaxConflictRounds = 3;

    // Opens the secrets database (the default one unless a configuration is given), takes the
    // current items as the first state for change reports and starts observing the database on
    // the calling thread's queue. Requests go through the shared transport unless one is given.
    static std::shared_ptr<SecretsService> create(
        std::shared_ptr<NetworkConfigurationProvider> networkConfigurationProvider,
        std::shared_ptr<EncryptionClientKeyStorage> encryptionKeyStorage,
        SecretStorageConfiguration storageConfiguration = SecretStorageConfiguration::secretStorage(),
        std::shared_ptr<platform::HttpTransport> transport = nullptr);
    ~SecretsService();

    SecretsService(const SecretsService&) = delete;
    SecretsService& operator=(const SecretsService&) = delete;

    const std::shared_ptr<NetworkConfigurationProvider>& networkConfigurationProvider() const {
        return networkConfigurationProvider_;
    }
    const std::shared_ptr<EncryptionClientKeyStorage>& encryptionKeyStorage() const { return encryptionKeyStorage_; }

    // Every stored item whose MAC checks out.
    ItemSet items() const;
    // The stored item with that id, MAC not checked; none when not stored.
    std::optional<Item> itemBy(const std::string& id) const;
    // The stored items of that type whose MAC checks out.
    ItemSet itemsBy(Item::Type type) const;

    // Fetches the changes since the stored revision and merges them in one write transaction:
    // entries without data, or whose data does not open, are deleted; entries that open but fail
    // their MAC are left alone; the others are added or replace the stored record with their
    // server id; the stored revision rises to the highest received. When the client key cannot be
    // loaded nothing is merged (clientKeyUnavailable), so a locked keychain never deletes items.
    void synchronize(Completion completion);
    // Deletes every object of the local secrets database; sends nothing.
    void invalidate();

    // Computes the item's MAC (whatever it carried), seals it and creates it on the server, then
    // stores it under the server's identifier.
    void add(const Item& item, Completion completion);
    // The same for a stored item (found by id): the server's copy is replaced, then the local one.
    void update(const Item& item, Completion completion);
    // deleteBy with the item's id.
    void remove(const Item& item, Completion completion);
    // Deletes the stored item with that id on the server, then locally.
    void deleteBy(const std::string& id, Completion completion);

    // Registers an observer for the items of one type, called on queue (inline on the notifying
    // thread when none). Observers are held weakly.
    void addObserver(const std::shared_ptr<SecretsServiceObserver>& observer, Item::Type type,
                     std::shared_ptr<shared::Executor> queue = nullptr);
    void removeObserver(const SecretsServiceObserver* observer, Item::Type type);

private:
    using FetchedSecret = SecretsNetworkManager::FetchedSecret;
    using ItemsById = std::unordered_map<std::string, Item>;

    SecretsService(std::shared_ptr<NetworkConfigurationProvider> networkConfigurationProvider,
                   std::shared_ptr<EncryptionClientKeyStorage> encryptionKeyStorage,
                   SecretStorageConfiguration storageConfiguration, std::shared_ptr<platform::HttpTransport> transport);

    SecretStorage storage() const;
    std::vector<Item> secretItems() const;
    void startObserving();
    void reportChanges(ItemsById& previous);

    // The sealed record, or none when the MAC or the sealed form cannot be made.
    std::optional<std::pair<SecretClientRecord, shared::Bytes>> prepareWrite(const Item& item) const;
    void sendAdd(SecretClientRecord record, shared::Bytes sealed, Completion completion, int round);
    void sendUpdate(SecretClientRecord record, shared::Bytes sealed, Completion completion, int round);
    void sendDelete(const std::string& id, Completion completion, int round);
    void merge(std::vector<FetchedSecret> entries, const Completion& completion);

    // A refused write: 409 synchronises and calls repeat(round + 1) while rounds remain; any
    // other error goes to the completion.
    static void handleWriteFailure(const std::weak_ptr<SecretsService>& weak, const NetworkError& error, int round,
                                   std::function<void(int)> repeat, Completion completion);
    // Calls the completion on the global queue: for operations that stop before sending.
    static void completeLater(Completion completion, std::optional<SecretsError> error);

    std::shared_ptr<NetworkConfigurationProvider> networkConfigurationProvider_;
    std::shared_ptr<EncryptionClientKeyStorage> encryptionKeyStorage_;
    SecretStorageProvider secretStorageProvider_;
    // Keeps the database open between operations; the storage row is still fetched anew for each.
    std::shared_ptr<platform::objectdb::ObjectDatabase> database_;
    std::shared_ptr<SecretsNetworkManager> networkManager_;
    SecretRecordsCryptor secretRecordsCryptor_;
    // One handler per item type, indexed by the type's raw value; never resized.
    std::array<shared::ObservationHandler<SecretsServiceObserver>, 4> observationHandlerByType_;
    platform::objectdb::NotificationToken secretNotificationToken_;
};

}  // namespace engine

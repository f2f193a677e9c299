#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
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
// - One local item has one copy on the server. Copies that arise anyway (an add repeated after
//   its answer was lost) are found when a create is answered or a fetch brings them: every
//   device keeps the copy with the smallest server id and deletes the others on the server.
//   deleteBy deletes every server copy of the item it knows.
// - Records whose MAC fails are never listed.
//
// Owned through std::shared_ptr (create()); request callbacks hold it weakly and the service
// owns its REST client. Every write and synchronize calls its completion exactly once, never
// within the call: on the REST completion thread after a request, and on the global queue when
// the operation stops before sending (itemNotFound, itemAlreadyStored, encryptionFailed, or a
// failed read of the local database). An answer that arrives after the service was released
// finds the REST client released as well, so the completion gets serviceReleased whatever the
// server did with the write; only an answer already being handled while the service goes away
// reports a write the server accepted as success, without storing it. Answers to requests sent
// before invalidate() store nothing either: an accepted write reports success, a
// synchronisation serviceReleased.
//
// Reads may run on any thread. Observers hear of every committed change of the database
// through its change notification, delivered on the main queue whichever thread created the
// service, one change at a time in commit order, and then on the queue each registered with
// (inline on the main queue when none); a write's completion can therefore come before its
// observers hear of it.
class SecretsService : public std::enable_shared_from_this<SecretsService> {
public:
    using Item = SecretsServiceItem;
    using ItemSet = SecretsServiceItemSet;
    using Completion = SecretsCompletion;
    template <typename T>
    using Result = platform::Expected<T, SecretsError>;

    // Sync-and-repeat rounds after a write refused with 409.
    static constexpr int kMaxConflictRounds = 3;

    // Opens the secrets database (the default one unless a configuration is given), takes the
    // current items as the first state for change reports and starts observing the database.
    // A database that proves damaged on this first reading is moved aside and replaced by an
    // empty one, which the next synchronisation fills again. Requests go through the shared
    // transport unless one is given.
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

    // Every stored item whose MAC checks out; empty (and logged) when the database cannot be
    // read: readItems() tells that apart.
    ItemSet items() const;
    // The stored item with that id, MAC not checked; none when not stored or not readable.
    std::optional<Item> itemBy(const std::string& id) const;
    // The stored items of that type whose MAC checks out; empty when not readable.
    ItemSet itemsBy(Item::Type type) const;
    // The same three, with a failed read of the database as an error.
    Result<ItemSet> readItems() const;
    Result<std::optional<Item>> readItemBy(const std::string& id) const;
    Result<ItemSet> readItemsBy(Item::Type type) const;

    // Fetches the changes since the stored revision and merges them in one write transaction,
    // entry by entry in the order of the answer (a later entry for a server id wins): entries
    // without data, or whose data does not open, are deleted; entries that open but fail their
    // MAC are not stored, and a stored record with their server id keeps its content but is
    // marked as unreadable on the server (SecretStorage::unreadableOnServer) until a readable
    // version of it is stored; the others are added or replace the stored record with their
    // server id; the stored revision rises to the highest received. Entries above the revision asked from
    // and up to one stored meanwhile (by another synchronisation or a write) are passed over:
    // the database holds that state of the server already, or a later one. Copies of one item
    // under several server ids are then deleted on the server but one (their failures are
    // logged, not reported).
    // When the client key cannot be loaded nothing is merged (clientKeyUnavailable), so a locked
    // keychain never deletes items.
    void synchronize(Completion completion);
    // Deletes every object of the local secrets database; sends nothing.
    void invalidate();

    // Computes the item's MAC (whatever it carried), seals it and creates it on the server, then
    // stores it under the server's identifier. An item already stored is refused.
    void add(const Item& item, Completion completion);
    // The same for a stored item (found by id): the server's copy is replaced, then the local one.
    void update(const Item& item, Completion completion);
    // deleteBy with the item's id.
    void remove(const Item& item, Completion completion);
    // Deletes every server copy of the stored item with that id, each on the server and then
    // locally; success once none is left.
    void deleteBy(const std::string& id, Completion completion);

    // Registers an observer for the items of one type, called on queue (inline on the main queue
    // when none). Observers are held weakly.
    void addObserver(const std::shared_ptr<SecretsServiceObserver>& observer, Item::Type type,
                     std::shared_ptr<shared::Executor> queue = nullptr);
    void removeObserver(const SecretsServiceObserver* observer, Item::Type type);

private:
    using FetchedSecret = SecretsNetworkManager::FetchedSecret;
    struct Write;
    struct Accepted;
    struct ChangeState;

    SecretsService(std::shared_ptr<NetworkConfigurationProvider> networkConfigurationProvider,
                   std::shared_ptr<EncryptionClientKeyStorage> encryptionKeyStorage,
                   SecretStorageConfiguration storageConfiguration, std::shared_ptr<platform::HttpTransport> transport);

    SecretStorage storage() const;
    // (server id, item) of every stored record whose MAC checks out, in list order.
    Result<std::vector<std::pair<std::string, Item>>> verifiedRecords() const;
    void startObserving();
    void reportChange(const platform::objectdb::CollectionChange& change);

    // The sealed record, or none when the MAC or the sealed form cannot be made.
    std::optional<std::pair<SecretClientRecord, shared::Bytes>> prepareWrite(const Item& item) const;
    // Sends a write to the server: resolves what it needs from the database afresh on every
    // attempt, and repeats it after a 409 as long as rounds remain.
    void send(std::shared_ptr<const Write> write, Completion completion, int round);
    // Stores what the server accepted, then completes (or, for a delete with copies left,
    // sends the next one).
    void accepted(const Write& write, const Accepted& answer, std::uint64_t generation, Completion completion);
    // since: the revision the fetch asked from; generation: generation_ when it was sent.
    void merge(std::vector<FetchedSecret> entries, std::int64_t since, std::uint64_t generation, Completion completion);
    // Runs block in a write transaction, unless invalidate() came after generation was read:
    // then nothing is written and the result is none.
    std::optional<StorageStatus> updateUnlessInvalidated(const SecretStorage& storage, std::uint64_t generation,
                                             const std::function<StorageStatus()>& block) const;
    // Stores a server record with its client record, then keeps one copy of its item (see
    // keepOneCopy).
    StorageStatus storeCopy(const SecretStorage& storage, const SecretServerRecord& server,
                            std::vector<std::string>& drops) const;
    // What a merge learnt about the copies of items in its answer, by server id.
    struct CopyContents {
        // The content of each copy: of its last entry in the answer, or as stored before.
        std::unordered_map<std::string, SecretClientRecord> content;
    };
    // When several stored server records hold the item, only the copy with the smallest server
    // id stays; the others are deleted here and their ids go on drops, for deletion on the
    // server. One copy always stays. A copy marked as unreadable on the server is never the one
    // kept while a readable one is left, and is only deleted here, so the readable copies are
    // never all deleted. With a merge's copies the item keeps the content of the copy kept.
    StorageStatus keepOneCopy(const SecretStorage& storage, const std::string& itemId, std::vector<std::string>& drops,
                              const CopyContents* copies = nullptr) const;
    // Deletes the copies on the server one after another, then calls then.
    void deleteCopies(std::vector<std::string> serverIds, std::function<void()> then);

    // Calls the completion on the global queue: for operations that stop before sending.
    static void completeLater(Completion completion, std::optional<SecretsError> error);

    std::shared_ptr<NetworkConfigurationProvider> networkConfigurationProvider_;
    std::shared_ptr<EncryptionClientKeyStorage> encryptionKeyStorage_;
    SecretStorageProvider secretStorageProvider_;
    // The storage row, resolved once; again after invalidate() deleted it, or after a damaged
    // file was replaced. Guarded by storageMutex_, copied out for each operation.
    mutable std::mutex storageMutex_;
    SecretStorage storage_;
    std::shared_ptr<SecretsNetworkManager> networkManager_;
    // Raised by invalidate(): answers to requests sent before it store nothing.
    std::atomic<std::uint64_t> generation_{0};
    SecretRecordsCryptor secretRecordsCryptor_;
    // One handler per item type, indexed by the type's raw value; never resized.
    std::array<shared::ObservationHandler<SecretsServiceObserver>, 4> observationHandlerByType_;
    // The items as of the last change report.
    std::unique_ptr<ChangeState> changeState_;
    platform::objectdb::NotificationToken secretNotificationToken_;
};

}  // namespace engine

#include "engine/secrets/service/secrets_service.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string_view>
#include <thread>

#include "engine/secrets/database/secret_database_schema.h"
#include "platform/core/log.h"
#include "platform/dispatch/dispatch_queue.h"

namespace engine {

namespace {

using Code = SecretsServiceError::Code;

constexpr std::size_t kTypeCount = 4;

std::size_t typeIndex(SecretsServiceItem::Type type) { return static_cast<std::size_t>(type); }

std::optional<SecretsError> errorOf(const StorageStatus& status) {
    if (status) return std::nullopt;
    return SecretsError(status.error());
}

// The client key as loaded once, for the cryptor of one merge.
class LoadedKeyStorage final : public EncryptionClientKeyStorage {
public:
    explicit LoadedKeyStorage(EncryptionClientKey key) : key_(std::move(key)) {}
    void save(const EncryptionClientKey&) override {}
    std::optional<EncryptionClientKey> load() override { return key_; }
    void remove() override {}
    bool removeAndWait() override { return false; }

private:
    const EncryptionClientKey key_;
};

// What opening one fetched entry gave.
struct OpenedEntry {
    enum class Outcome { noData, unopened, macFailed, opened };
    Outcome outcome = Outcome::noData;
    std::optional<SecretClientRecord> record;
};

// Opening and checking the entries of one fetch answer, shared by the merging thread and helpers
// on the global queue. Each entry is claimed by exactly one thread. Helpers that start after all
// entries are claimed find nothing to do; the state is shared so that they may start late.
struct OpeningWork {
    std::vector<SecretsNetworkManager::FetchedSecret> entries;
    std::vector<OpenedEntry> results;
    std::shared_ptr<const SecretRecordsCryptor> cryptor;
    std::atomic<std::size_t> next{0};
    std::mutex mutex;
    std::condition_variable idle;
    int active = 0;  // threads that may still be opening a claimed entry

    void open(std::size_t index) {
        const auto& entry = entries[index];
        OpenedEntry& result = results[index];
        if (!entry.data) return;
        auto record = cryptor->decrypt(*entry.data);
        if (!record) {
            result.outcome = OpenedEntry::Outcome::unopened;
        } else if (!cryptor->verify(*record)) {
            result.outcome = OpenedEntry::Outcome::macFailed;
        } else {
            result.outcome = OpenedEntry::Outcome::opened;
            result.record = std::move(record);
        }
    }

    // Claims and opens entries until none is left.
    void work() {
        {
            std::lock_guard lock(mutex);
            ++active;
        }
        for (std::size_t index; (index = next.fetch_add(1)) < entries.size();) open(index);
        std::lock_guard lock(mutex);
        if (--active == 0) idle.notify_all();
    }
};

// Entries per helper below which opening stays on one thread.
constexpr std::size_t kEntriesPerHelper = 64;

// Opens every entry and checks its MAC. Opening costs a public-key operation per entry, the bulk
// of a large synchronisation, so other cores help; the calling thread works too and then waits
// only for entries already being opened by a helper.
std::shared_ptr<OpeningWork> openEntries(std::vector<SecretsNetworkManager::FetchedSecret> entries,
                                         std::shared_ptr<const SecretRecordsCryptor> cryptor) {
    auto work = std::make_shared<OpeningWork>();
    work->results.resize(entries.size());
    work->entries = std::move(entries);
    work->cryptor = std::move(cryptor);
    const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
    const std::size_t helpers = std::min(cores - 1, work->entries.size() / kEntriesPerHelper);
    for (std::size_t i = 0; i < helpers; ++i) platform::DispatchQueue::global()->async([work] { work->work(); });
    work->work();
    std::unique_lock lock(work->mutex);
    work->idle.wait(lock, [&] { return work->active == 0; });
    return work;
}

}  // namespace

std::shared_ptr<SecretsService> SecretsService::create(std::shared_ptr<NetworkConfigurationProvider> networkConfigurationProvider,
                                                       std::shared_ptr<EncryptionClientKeyStorage> encryptionKeyStorage,
                                                       SecretStorageConfiguration storageConfiguration,
                                                       std::shared_ptr<platform::HttpTransport> transport) {
    std::shared_ptr<SecretsService> service(new SecretsService(std::move(networkConfigurationProvider),
                                                               std::move(encryptionKeyStorage),
                                                               std::move(storageConfiguration), std::move(transport)));
    // The change callback holds the service weakly, which needs the owning pointer first.
    service->startObserving();
    return service;
}

SecretsService::SecretsService(std::shared_ptr<NetworkConfigurationProvider> networkConfigurationProvider,
                               std::shared_ptr<EncryptionClientKeyStorage> encryptionKeyStorage,
                               SecretStorageConfiguration storageConfiguration,
                               std::shared_ptr<platform::HttpTransport> transport)
    : networkConfigurationProvider_(std::move(networkConfigurationProvider)),
      encryptionKeyStorage_(std::move(encryptionKeyStorage)),
      secretStorageProvider_(std::move(storageConfiguration)),
      database_(secretStorageProvider_.secretStorage().database()),
      // Both are made here rather than on first use: requests and reads start on several threads.
      networkManager_(SecretsNetworkManager::create(networkConfigurationProvider_, std::move(transport))),
      secretRecordsCryptor_(encryptionKeyStorage_) {}

SecretsService::~SecretsService() { secretNotificationToken_.invalidate(); }

SecretStorage SecretsService::storage() const { return secretStorageProvider_.secretStorage(); }

// ---- reading ----

std::vector<SecretsService::Item> SecretsService::secretItems() const {
    // The client records in the order of their server records (the order the storage row lists
    // them in), server records without one skipped. Read with two queries rather than one per
    // record: every listing and every change report reads them all.
    SecretStorage storage = this->storage();
    const auto& database = storage.database();
    auto servers = database->all<SecretServerRecord>();
    auto clients = database->all<SecretClientRecord>();
    if (!servers || !clients) {
        platform::log("Secrets database read failed: " +
                      platform::objectdb::describe(servers ? clients.error() : servers.error()));
        return {};
    }
    std::unordered_map<std::string_view, const SecretClientRecord*> clientById;
    clientById.reserve(clients->size());
    for (const auto& client : *clients) clientById.emplace(client.id, &client);

    std::vector<Item> items;
    items.reserve(servers->size());
    for (const auto& server : *servers) {
        if (!server.secretClientRecord) continue;
        auto found = clientById.find(*server.secretClientRecord);
        if (found == clientById.end()) continue;
        if (!secretRecordsCryptor_.verify(*found->second)) continue;
        items.push_back(Item::fromClientRecord(*found->second));
    }
    return items;
}

SecretsService::ItemSet SecretsService::items() const {
    auto list = secretItems();
    return ItemSet(std::make_move_iterator(list.begin()), std::make_move_iterator(list.end()));
}

SecretsService::ItemSet SecretsService::itemsBy(Item::Type type) const {
    ItemSet set;
    for (auto& item : secretItems())
        if (item.type == type) set.insert(std::move(item));
    return set;
}

std::optional<SecretsService::Item> SecretsService::itemBy(const std::string& id) const {
    auto record = storage().clientRecordBy(id);
    if (!record) return std::nullopt;
    return Item::fromClientRecord(*record);
}

// ---- writing ----

void SecretsService::completeLater(Completion completion, std::optional<SecretsError> error) {
    platform::DispatchQueue::global()->async(
        [completion = std::move(completion), error = std::move(error)]() mutable { completion(std::move(error)); });
}

std::optional<std::pair<SecretClientRecord, shared::Bytes>> SecretsService::prepareWrite(const Item& item) const {
    SecretClientRecord record = item.makeClientRecord();
    auto mac = secretRecordsCryptor_.mac(record);
    if (!mac) return std::nullopt;
    record.mac = std::move(*mac);
    auto sealed = secretRecordsCryptor_.encrypt(record);
    if (!sealed) return std::nullopt;
    return std::make_pair(std::move(record), std::move(*sealed));
}

void SecretsService::add(const Item& item, Completion completion) {
    auto prepared = prepareWrite(item);
    if (!prepared) {
        completeLater(std::move(completion), Code::encryptionFailed);
        return;
    }
    sendAdd(std::move(prepared->first), std::move(prepared->second), std::move(completion), 0);
}

void SecretsService::sendAdd(SecretClientRecord record, shared::Bytes sealed, Completion completion, int round) {
    std::weak_ptr<SecretsService> weak = weak_from_this();
    const std::int64_t revision = storage().revisionId();
    auto sent = sealed;
    networkManager_->createSecret(
        revision, std::move(sent),
        [weak, record, completion](std::string serverId, std::int64_t newRevision) {
            auto self = weak.lock();
            // The server holds the item; a released service has nowhere to keep it.
            if (!self) return completion(std::nullopt);
            SecretStorage storage = self->storage();
            SecretServerRecord server;
            server.id = std::move(serverId);
            server.secretRevisionId = newRevision;
            auto status = storage.setClient(server, record);
            if (status) status = storage.update([&] { storage.addOrUpdate(server); });
            completion(errorOf(status));
        },
        [weak, record, sealed, completion, round](NetworkError error) {
            auto repeat = [weak, record, sealed, completion](int next) {
                if (auto self = weak.lock()) self->sendAdd(record, sealed, completion, next);
                else completion(Code::serviceReleased);
            };
            handleWriteFailure(weak, error, round, repeat, completion);
        });
}

void SecretsService::update(const Item& item, Completion completion) {
    auto prepared = prepareWrite(item);
    if (!prepared) {
        completeLater(std::move(completion), Code::encryptionFailed);
        return;
    }
    sendUpdate(std::move(prepared->first), std::move(prepared->second), std::move(completion), 0);
}

void SecretsService::sendUpdate(SecretClientRecord record, shared::Bytes sealed, Completion completion, int round) {
    SecretStorage storage = this->storage();
    auto stored = storage.clientRecordBy(record.id);
    auto server = stored && stored->serverRecord ? storage.serverRecordBy(*stored->serverRecord) : std::nullopt;
    if (!server) {
        completeLater(std::move(completion), Code::itemNotFound);
        return;
    }
    std::weak_ptr<SecretsService> weak = weak_from_this();
    auto sent = sealed;
    networkManager_->updateSecret(
        storage.revisionId(), server->id, std::move(sent),
        [weak, record, serverId = server->id, completion](std::int64_t newRevision) {
            auto self = weak.lock();
            if (!self) return completion(std::nullopt);
            SecretStorage storage = self->storage();
            auto current = storage.serverRecordBy(serverId);
            // Deleted meanwhile (a synchronisation brought the deletion): the server has the
            // change, the next synchronisation settles the local copy.
            if (!current) return completion(std::nullopt);
            auto status = storage.update([&] {
                SecretServerRecord changed = *current;
                if (!storage.setClient(changed, record)) return;
                changed.setRevisionId(newRevision);
                if (!storage.addOrUpdate(changed)) return;
                storage.setRevisionId(newRevision);
            });
            completion(errorOf(status));
        },
        [weak, record, sealed, completion, round](NetworkError error) {
            auto repeat = [weak, record, sealed, completion](int next) {
                if (auto self = weak.lock()) self->sendUpdate(record, sealed, completion, next);
                else completion(Code::serviceReleased);
            };
            handleWriteFailure(weak, error, round, repeat, completion);
        });
}

void SecretsService::remove(const Item& item, Completion completion) { deleteBy(item.id(), std::move(completion)); }

void SecretsService::deleteBy(const std::string& id, Completion completion) { sendDelete(id, std::move(completion), 0); }

void SecretsService::sendDelete(const std::string& id, Completion completion, int round) {
    SecretStorage storage = this->storage();
    auto stored = storage.clientRecordBy(id);
    auto server = stored && stored->serverRecord ? storage.serverRecordBy(*stored->serverRecord) : std::nullopt;
    if (!server) {
        completeLater(std::move(completion), Code::itemNotFound);
        return;
    }
    std::weak_ptr<SecretsService> weak = weak_from_this();
    networkManager_->deleteSecret(
        storage.revisionId(), server->id,
        [weak, serverId = server->id, completion](std::int64_t newRevision) {
            auto self = weak.lock();
            if (!self) return completion(std::nullopt);
            SecretStorage storage = self->storage();
            auto status = storage.update([&] {
                if (!storage.deleteBy(serverId)) return;
                storage.setRevisionId(newRevision);
            });
            completion(errorOf(status));
        },
        [weak, id, completion, round](NetworkError error) {
            auto repeat = [weak, id, completion](int next) {
                if (auto self = weak.lock()) self->sendDelete(id, completion, next);
                else completion(Code::serviceReleased);
            };
            handleWriteFailure(weak, error, round, repeat, completion);
        });
}

void SecretsService::handleWriteFailure(const std::weak_ptr<SecretsService>& weak, const NetworkError& error, int round,
                                        std::function<void(int)> repeat, Completion completion) {
    auto self = weak.lock();
    if (!self) return completion(Code::serviceReleased);
    if (!error.isBadStatusCode(409) || round >= kMaxConflictRounds) return completion(error);
    // The server moved on since our revision: catch up, then send the same write again; the
    // repeat reads the revision the synchronisation stored.
    self->synchronize([weak, round, repeat = std::move(repeat), completion](std::optional<SecretsError> syncError) {
        if (syncError) return completion(std::move(syncError));
        if (weak.expired()) return completion(Code::serviceReleased);
        repeat(round + 1);
    });
}

// ---- synchronisation ----

void SecretsService::synchronize(Completion completion) {
    std::weak_ptr<SecretsService> weak = weak_from_this();
    networkManager_->fetchSecrets(
        storage().revisionId(),
        [weak, completion](std::vector<FetchedSecret> entries) {
            auto self = weak.lock();
            if (!self) return completion(Code::serviceReleased);
            self->merge(std::move(entries), completion);
        },
        [weak, completion](NetworkError error) {
            if (weak.expired()) return completion(Code::serviceReleased);
            completion(error);
        });
}

void SecretsService::merge(std::vector<FetchedSecret> entries, const Completion& completion) {
    // Without the client key every entry would look unopenable and be deleted, while the stored
    // revision moved past them for good: stop before touching anything. The key loaded here
    // opens every entry, so one that goes away meanwhile cannot make entries look unopenable.
    auto key = encryptionKeyStorage_->load();
    if (!key) return completion(Code::clientKeyUnavailable);
    auto cryptor = std::make_shared<const SecretRecordsCryptor>(std::make_shared<LoadedKeyStorage>(std::move(*key)));
    auto opened = openEntries(std::move(entries), std::move(cryptor));

    std::vector<SecretServerRecord> toStore;
    std::vector<std::string> toDelete;
    std::int64_t highestRevision = 0;
    SecretStorage storage = this->storage();
    for (std::size_t i = 0; i < opened->entries.size(); ++i) {
        const FetchedSecret& entry = opened->entries[i];
        OpenedEntry& result = opened->results[i];
        highestRevision = std::max(highestRevision, entry.revisionId);
        switch (result.outcome) {
        case OpenedEntry::Outcome::noData:
        case OpenedEntry::Outcome::unopened:
            toDelete.push_back(entry.id);
            break;
        case OpenedEntry::Outcome::macFailed:
            // Not shown and not stored; a stored record with this server id stays as it was.
            break;
        case OpenedEntry::Outcome::opened: {
            SecretServerRecord server;
            server.id = entry.id;
            server.secretRevisionId = entry.revisionId;
            if (auto status = storage.setClient(server, std::move(result.record)); !status) return completion(errorOf(status));
            toStore.push_back(std::move(server));
            break;
        }
        }
    }

    auto status = storage.update([&] {
        if (!storage.addOrUpdate(toStore)) return;
        if (!storage.deleteBy(toDelete)) return;
        storage.setRevisionId(highestRevision);
    });
    completion(errorOf(status));
}

void SecretsService::invalidate() { storage().deleteAll(); }

// ---- change observation ----

void SecretsService::addObserver(const std::shared_ptr<SecretsServiceObserver>& observer, Item::Type type,
                                 std::shared_ptr<shared::Executor> queue) {
    observationHandlerByType_[typeIndex(type)].addObserver(observer, std::move(queue));
}

void SecretsService::removeObserver(const SecretsServiceObserver* observer, Item::Type type) {
    observationHandlerByType_[typeIndex(type)].removeObserver(observer);
}

void SecretsService::startObserving() {
    // The state before the next change, touched only by the change callback on its queue.
    auto previous = std::make_shared<ItemsById>();
    for (auto& item : secretItems()) previous->emplace(item.id(), std::move(item));

    // All server records rather than the storage row's list: the row is deleted and made anew
    // by invalidate(), and the items are matched by id, so positions are not needed.
    std::weak_ptr<SecretsService> weak = weak_from_this();
    auto token = database_->observe<SecretServerRecord>(
        nullptr, [weak, previous](const platform::Expected<platform::objectdb::CollectionChange, StorageError>& change) {
            if (!change) {
                platform::log("Error during secretServerRecords observing: " + platform::objectdb::describe(change.error()));
                return;
            }
            if (auto self = weak.lock()) self->reportChanges(*previous);
        });
    if (!token) {
        platform::log("Error during secretServerRecords observing: " + platform::objectdb::describe(token.error()));
        return;
    }
    secretNotificationToken_ = std::move(token.value());
}

void SecretsService::reportChanges(ItemsById& previous) {
    ItemsById current;
    for (auto& item : secretItems()) current.emplace(item.id(), std::move(item));

    std::array<ItemSet, kTypeCount> deleted, added, updated;
    for (const auto& [id, before] : previous)
        if (!current.contains(id)) deleted[typeIndex(before.type)].insert(before);
    for (const auto& [id, after] : current) {
        auto found = previous.find(id);
        if (found == previous.end()) {
            added[typeIndex(after.type)].insert(after);
        } else if (!found->second.sameFields(after)) {
            // An item that changed its type leaves the observers of the old type and reaches those
            // of the new one.
            if (found->second.type != after.type) {
                deleted[typeIndex(found->second.type)].insert(found->second);
                added[typeIndex(after.type)].insert(after);
            } else {
                updated[typeIndex(after.type)].insert(after);
            }
        }
    }
    previous = std::move(current);

    std::weak_ptr<SecretsService> weak = weak_from_this();
    for (std::size_t type = 0; type < kTypeCount; ++type) {
        if (deleted[type].empty() && added[type].empty() && updated[type].empty()) continue;
        auto changes = std::make_shared<const std::array<ItemSet, 3>>(
            std::array<ItemSet, 3>{std::move(deleted[type]), std::move(added[type]), std::move(updated[type])});
        observationHandlerByType_[type].notify([weak, changes](SecretsServiceObserver& observer) {
            auto self = weak.lock();
            if (!self) return;
            const auto& [gone, fresh, changed] = *changes;
            if (!gone.empty()) observer.secretsServiceDidDeleteItems(*self, gone);
            if (!fresh.empty()) observer.secretsServiceDidAddItems(*self, fresh);
            if (!changed.empty()) observer.secretsServiceDidUpdateItems(*self, changed);
        });
    }
}

}  // namespace engine

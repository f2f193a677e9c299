#include "engine/secrets/service/secrets_service.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <string_view>
#include <thread>
#include <unordered_set>

#include "engine/secrets/database/secret_database_schema.h"
#include "platform/core/log.h"
#include "platform/dispatch/dispatch_queue.h"

namespace engine {

namespace {

using Code = secretsServiceError::Code;

constexpr std::size_t kTypeCount = 4;

std::size_t typeIndex(SecretsServiceItem::Type type) { return static_cast<std::size_t>(type); }

std::optional<SecretsError> errorOf(const StorageStatus& status) {
    if (status) return std::nullopt;
    return SecretsError(status.error());
}

void logReadError(const SecretsError& error) { platform::log("Secrets database read failed: " + error.description()); }

std::string keyText(const platform::objectdb::Key& key) {
    if (const auto* text = std::get_if<std::string>(&key)) return *text;
    return std::to_string(std::get<std::int64_t>(key));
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

// The copy of an item that every device keeps among its server records: the one with the
// smallest server id among those whose newest server version is readable, or of all of them when
// none is. The choice depends on the copies alone, not on which one a device saw first.
const SecretServerRecord& copyToKeep(const std::vector<SecretServerRecord>& holders,
                                     const std::set<std::string>& unreadable) {
    const SecretServerRecord* kept = nullptr;
    for (const auto& holder : holders)
        if (!unreadable.contains(holder.id) && (!kept || holder.id < kept->id)) kept = &holder;
    if (!kept)
        for (const auto& holder : holders)
            if (!kept || holder.id < kept->id) kept = &holder;
    return *kept;
}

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

// An item of the change state in one block: its id and three byte strings one after another,
// their sizes and the item's kinds beside it. The state holds every stored item for as long as
// the service lives; one block each, rather than a string and three vectors, nearly halves what
// an item costs there.
class HeldItem {
public:
    explicit HeldItem(const SecretsServiceItem& item)
        : sizes_{size32(item.id().size()), size32(item.encryptedData.size()), size32(item.encryptedMetadata.size()),
                 size32(item.mac.size())},
          type_(item.type),
          contentType_(item.contentType),
          contentEncoding_(item.contentEncoding) {
        bytes_ = std::make_unique_for_overwrite<std::uint8_t[]>(total());
        std::uint8_t* out = bytes_.get();
        out = std::copy(item.id().begin(), item.id().end(), out);
        out = std::copy(item.encryptedData.begin(), item.encryptedData.end(), out);
        out = std::copy(item.encryptedMetadata.begin(), item.encryptedMetadata.end(), out);
        std::copy(item.mac.begin(), item.mac.end(), out);
    }
    HeldItem(const HeldItem& other)
        : bytes_(std::make_unique_for_overwrite<std::uint8_t[]>(other.total())),
          sizes_(other.sizes_),
          type_(other.type_),
          contentType_(other.contentType_),
          contentEncoding_(other.contentEncoding_) {
        std::copy_n(other.bytes_.get(), total(), bytes_.get());
    }
    HeldItem(HeldItem&&) noexcept = default;
    HeldItem& operator=(HeldItem&&) noexcept = default;

    std::string_view id() const { return {reinterpret_cast<const char*>(bytes_.get()), sizes_[0]}; }
    SecretsServiceItem::Type type() const { return type_; }

    // Every field equal: the sizes as well as the bytes, so that a byte moving from one string to
    // the next is a change.
    bool sameFields(const HeldItem& other) const {
        return sizes_ == other.sizes_ && type_ == other.type_ && contentType_ == other.contentType_ &&
               contentEncoding_ == other.contentEncoding_ && std::equal(bytes_.get(), bytes_.get() + total(), other.bytes_.get());
    }

    SecretsServiceItem item() const {
        SecretClientRecord record;
        const std::uint8_t* in = bytes_.get();
        record.id.assign(reinterpret_cast<const char*>(in), sizes_[0]);
        in += sizes_[0];
        for (auto [bytes, size] : {std::pair{&record.encryptedData, sizes_[1]}, {&record.encryptedMetadata, sizes_[2]},
                                   {&record.mac, sizes_[3]}}) {
            bytes->assign(in, in + size);
            in += size;
        }
        record.setType(type_);
        record.setContentType(contentType_);
        record.setContentEncoding(contentEncoding_);
        return SecretsServiceItem::fromClientRecord(std::move(record));
    }

private:
    // A stored record's strings are far below 4 GiB (SQLite refuses values above 1 GB).
    static std::uint32_t size32(std::size_t size) { return static_cast<std::uint32_t>(size); }
    std::size_t total() const { return std::size_t(sizes_[0]) + sizes_[1] + sizes_[2] + sizes_[3]; }

    std::unique_ptr<std::uint8_t[]> bytes_;
    // Of the id, the data, the metadata and the MAC.
    std::array<std::uint32_t, 4> sizes_;
    SecretsServiceItem::Type type_;
    SecretsServiceItem::ContentType contentType_;
    SecretsServiceItem::ContentEncoding contentEncoding_;
};

}  // namespace

// ---- construction ----

// One write to the server. What it needs from the database (the revision, the server copy of
// the item) is looked up afresh for every attempt, so a repeat after a conflict carries what the
// synchronisation stored.
struct SecretsService::Write {
    enum class Kind { create, update, remove };
    Kind kind = Kind::create;
    // create, update: the prepared record with its MAC, and its sealed form.
    SecretClientRecord record;
    shared::Bytes sealed;
    // remove: the local item whose server copies go, one per send...
    std::string itemId;
    // ...or one given server copy (a duplicate found by a create or a fetch).
    std::optional<std::string> serverId;
    // remove of an item: a copy was deleted already, so finding none left is success.
    bool deletedOne = false;
};

// What the server answered to an accepted write.
struct SecretsService::Accepted {
    std::string serverId;
    std::int64_t revision = 0;
};

// The items as of the last change report, by server record: only touched by the change
// reports, which run one at a time, and by startObserving before the first one can.
struct SecretsService::ChangeState {
    // Mutable inside the set: an item is only replaced by one with the same id, which the set
    // hashes by.
    struct Entry {
        mutable HeldItem item;
        // The server records holding the item.
        mutable int copies = 0;
    };
    // Entries are found by the id inside their block, so each id is held once.
    struct EntryHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view id) const { return std::hash<std::string_view>()(id); }
        std::size_t operator()(const Entry& entry) const { return (*this)(entry.item.id()); }
    };
    struct EntryEqual {
        using is_transparent = void;
        static std::string_view idOf(std::string_view id) { return id; }
        static std::string_view idOf(const Entry& entry) { return entry.item.id(); }
        bool operator()(const auto& a, const auto& b) const { return idOf(a) == idOf(b); }
    };

    std::mutex mutex;
    std::unordered_set<Entry, EntryHash, EntryEqual> items;
    // Server id -> the entry of the item its record holds; an entry stays while one points to it.
    std::unordered_map<std::string, const Entry*> itemByServerId;

    const Entry* find(std::string_view itemId) const {
        auto found = items.find(itemId);
        return found == items.end() ? nullptr : &*found;
    }
    void add(const std::string& serverId, const Item& item) {
        auto found = items.find(std::string_view(item.id()));
        if (found == items.end()) {
            found = items.insert(Entry{HeldItem(item)}).first;
        } else {
            found->item = HeldItem(item);
        }
        if (itemByServerId.emplace(serverId, &*found).second) ++found->copies;
    }
    void remove(const std::string& serverId) {
        auto found = itemByServerId.find(serverId);
        if (found == itemByServerId.end()) return;
        const Entry* entry = found->second;
        itemByServerId.erase(found);
        if (--entry->copies == 0) items.erase(items.find(entry->item.id()));
    }
};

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
      storage_(secretStorageProvider_.secretStorage()),
      // Both are made here rather than on first use: requests and reads start on several threads.
      networkManager_(SecretsNetworkManager::create(networkConfigurationProvider_, std::move(transport))),
      secretRecordsCryptor_(encryptionKeyStorage_),
      changeState_(std::make_unique<ChangeState>()) {}

SecretsService::~SecretsService() { secretNotificationToken_.invalidate(); }

SecretStorage SecretsService::storage() const {
    std::lock_guard lock(storageMutex_);
    return storage_;
}

// ---- reading ----

SecretsService::Result<std::vector<std::pair<std::string, SecretsService::Item>>> SecretsService::verifiedRecords() const {
    using R = Result<std::vector<std::pair<std::string, Item>>>;
    // The client records in the order of their server records (the order the storage row lists
    // them in), server records without one skipped. Read with two queries rather than one per
    // record: every listing reads them all.
    const auto database = storage().database();
    auto servers = database->all<SecretServerRecord>();
    if (!servers) return R::failure(servers.error());
    auto clients = database->all<SecretClientRecord>();
    if (!clients) return R::failure(clients.error());
    // Client id -> its record, and once listed the position of its item: a client record held
    // by two server records (a database from before copies were kept apart) is verified once,
    // and its bytes move into the first item.
    struct Client {
        SecretClientRecord* record;
        std::optional<std::size_t> listed;
        bool checked = false;
    };
    std::unordered_map<std::string_view, Client> clientById;
    clientById.reserve(clients->size());
    for (auto& client : *clients) clientById.emplace(client.id, Client{&client, std::nullopt});

    std::vector<std::pair<std::string, Item>> records;
    records.reserve(servers->size());
    for (auto& server : *servers) {
        if (!server.secretClientRecord) continue;
        auto found = clientById.find(*server.secretClientRecord);
        if (found == clientById.end()) continue;
        Client& client = found->second;
        if (client.listed) {
            Item copy = records[*client.listed].second;
            records.emplace_back(std::move(server.id), std::move(copy));
            continue;
        }
        if (client.checked) continue;
        client.checked = true;
        if (!secretRecordsCryptor_.verify(*client.record)) continue;
        client.listed = records.size();
        records.emplace_back(std::move(server.id), Item::fromClientRecord(std::move(*client.record)));
    }
    return records;
}

SecretsService::Result<SecretsService::ItemSet> SecretsService::readItems() const {
    auto records = verifiedRecords();
    if (!records) return Result<ItemSet>::failure(records.error());
    ItemSet set;
    set.reserve(records->size());
    for (auto& [serverId, item] : *records) set.insert(std::move(item));
    return set;
}

SecretsService::Result<SecretsService::ItemSet> SecretsService::readItemsBy(Item::Type type) const {
    auto records = verifiedRecords();
    if (!records) return Result<ItemSet>::failure(records.error());
    ItemSet set;
    set.reserve(records->size());
    for (auto& [serverId, item] : *records)
        if (item.type == type) set.insert(std::move(item));
    return set;
}

SecretsService::Result<std::optional<SecretsService::Item>> SecretsService::readItemBy(const std::string& id) const {
    using R = Result<std::optional<Item>>;
    auto record = storage().clientRecordBy(id);
    if (!record) return R::failure(record.error());
    if (!*record) return std::optional<Item>();
    return std::optional<Item>(Item::fromClientRecord(**record));
}

SecretsService::ItemSet SecretsService::items() const {
    auto set = readItems();
    if (!set) {
        logReadError(set.error());
        return {};
    }
    return std::move(*set);
}

SecretsService::ItemSet SecretsService::itemsBy(Item::Type type) const {
    auto set = readItemsBy(type);
    if (!set) {
        logReadError(set.error());
        return {};
    }
    return std::move(*set);
}

std::optional<SecretsService::Item> SecretsService::itemBy(const std::string& id) const {
    auto item = readItemBy(id);
    if (!item) {
        logReadError(item.error());
        return std::nullopt;
    }
    return std::move(*item);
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
    auto holders = storage().serverRecordsLinking(item.id());
    if (!holders) return completeLater(std::move(completion), SecretsError(holders.error()));
    if (!holders->empty()) return completeLater(std::move(completion), Code::itemAlreadyStored);
    auto prepared = prepareWrite(item);
    if (!prepared) return completeLater(std::move(completion), Code::encryptionFailed);
    auto write = std::make_shared<Write>();
    write->kind = Write::Kind::create;
    write->record = std::move(prepared->first);
    write->sealed = std::move(prepared->second);
    send(std::move(write), std::move(completion), 0);
}

void SecretsService::update(const Item& item, Completion completion) {
    auto prepared = prepareWrite(item);
    if (!prepared) return completeLater(std::move(completion), Code::encryptionFailed);
    auto write = std::make_shared<Write>();
    write->kind = Write::Kind::update;
    write->record = std::move(prepared->first);
    write->sealed = std::move(prepared->second);
    send(std::move(write), std::move(completion), 0);
}

void SecretsService::remove(const Item& item, Completion completion) { deleteBy(item.id(), std::move(completion)); }

void SecretsService::deleteBy(const std::string& id, Completion completion) {
    auto write = std::make_shared<Write>();
    write->kind = Write::Kind::remove;
    write->itemId = id;
    send(std::move(write), std::move(completion), 0);
}

void SecretsService::send(std::shared_ptr<const Write> write, Completion completion, int round) {
    const SecretStorage storage = this->storage();
    std::string serverId;
    if (write->serverId) {
        // A second copy goes only while it is not kept here: a synchronisation before a repeat
        // may have made it the copy to keep.
        auto kept = storage.serverRecordBy(*write->serverId);
        if (!kept) return completeLater(std::move(completion), SecretsError(kept.error()));
        if (*kept) return completeLater(std::move(completion), std::nullopt);
        serverId = *write->serverId;
    } else if (write->kind != Write::Kind::create) {
        // The item's server copy; of several (a database from before copies were kept apart),
        // the one every device keeps.
        const std::string& itemId = write->kind == Write::Kind::update ? write->record.id : write->itemId;
        auto holders = storage.serverRecordsLinking(itemId);
        if (!holders) return completeLater(std::move(completion), SecretsError(holders.error()));
        if (holders->empty()) {
            if (write->deletedOne) return completeLater(std::move(completion), std::nullopt);
            return completeLater(std::move(completion), Code::itemNotFound);
        }
        auto unreadable = storage.unreadableOnServer();
        if (!unreadable) return completeLater(std::move(completion), SecretsError(unreadable.error()));
        serverId = copyToKeep(*holders, *unreadable).id;
    }
    const std::uint64_t generation = generation_.load();
    auto revision = storage.revisionId();
    if (!revision) return completeLater(std::move(completion), SecretsError(revision.error()));

    std::weak_ptr<SecretsService> weak = weak_from_this();
    auto onOutcome = [weak, write, completion, round, generation](platform::Expected<Accepted, NetworkError> outcome) {
        auto self = weak.lock();
        if (outcome) {
            // The server holds the change; a released service has nowhere to keep it.
            if (!self) return completion(std::nullopt);
            return self->accepted(*write, *outcome, generation, completion);
        }
        if (!self) return completion(Code::serviceReleased);
        if (!outcome.error().isBadStatusCode(409) || round >= kMaxConflictRounds) return completion(outcome.error());
        // The server moved on since our revision: catch up, then send the same write again.
        self->synchronize([weak, write, completion, round](std::optional<SecretsError> syncError) {
            if (syncError) return completion(std::move(syncError));
            auto again = weak.lock();
            if (!again) return completion(Code::serviceReleased);
            again->send(write, completion, round + 1);
        });
    };
    switch (write->kind) {
    case Write::Kind::create:
        networkManager_->createSecret(*revision, write->sealed, [onOutcome](auto created) {
            if (!created) return onOutcome(platform::Expected<Accepted, NetworkError>::failure(created.error()));
            onOutcome(Accepted{std::move(created->secretId), created->revisionId});
        });
        break;
    case Write::Kind::update:
    case Write::Kind::remove: {
        auto onRevision = [onOutcome, serverId](SecretsNetworkManager::Result<std::int64_t> revised) {
            if (!revised) return onOutcome(platform::Expected<Accepted, NetworkError>::failure(revised.error()));
            onOutcome(Accepted{serverId, *revised});
        };
        if (write->kind == Write::Kind::update)
            networkManager_->updateSecret(*revision, serverId, write->sealed, std::move(onRevision));
        else
            networkManager_->deleteSecret(*revision, serverId, std::move(onRevision));
        break;
    }
    }
}

void SecretsService::accepted(const Write& write, const Accepted& answer, std::uint64_t generation, Completion completion) {
    const SecretStorage storage = this->storage();
    std::vector<std::string> drops;
    std::optional<StorageStatus> stored;
    // Stores nothing for an answer that came late: the database holds the server's state as of
    // the write's revision or a later one already (a synchronisation brought the write, and maybe
    // later changes), which storing the write would undo.
    const auto updateUnlessLate = [&](const std::function<StorageStatus()>& block) {
        return updateUnlessInvalidated(storage, generation, [&]() -> StorageStatus {
            auto revision = storage.revisionId();
            if (!revision) return StorageStatus::failure(revision.error());
            if (*revision >= answer.revision) return {};
            return block();
        });
    };
    switch (write.kind) {
    case Write::Kind::create:
        stored = updateUnlessLate([&]() -> StorageStatus {
            SecretServerRecord server;
            server.id = answer.serverId;
            server.secretRevisionId = answer.revision;
            if (auto s = storage.setClient(server, write.record); !s) return s;
            return storeCopy(storage, server, drops);
        });
        break;
    case Write::Kind::update:
        stored = updateUnlessLate([&]() -> StorageStatus {
            auto current = storage.serverRecordBy(answer.serverId);
            if (!current) return StorageStatus::failure(current.error());
            // Deleted meanwhile (a synchronisation brought the deletion): the server has the
            // change, the next synchronisation settles the local copy.
            if (!*current) return {};
            SecretServerRecord changed = **current;
            if (auto s = storage.setClient(changed, write.record); !s) return s;
            changed.setRevisionId(answer.revision);
            if (auto s = storage.addOrUpdate(changed); !s) return s;
            // The server's newest version of this copy is now the readable one just written.
            auto unreadable = storage.unreadableOnServer();
            if (!unreadable) return StorageStatus::failure(unreadable.error());
            if (unreadable->erase(answer.serverId))
                if (auto s = storage.setUnreadableOnServer(*unreadable); !s) return s;
            return storage.setRevisionId(answer.revision);
        });
        break;
    case Write::Kind::remove:
        stored = updateUnlessInvalidated(storage, generation, [&]() -> StorageStatus {
            if (auto s = storage.deleteBy(answer.serverId); !s) return s;
            return storage.setRevisionId(answer.revision);
        });
        if (stored && *stored && !write.serverId) {
            // The item's other server copies, if any, go too before the delete is reported.
            auto left = storage.serverRecordsLinking(write.itemId);
            if (!left) return completion(SecretsError(left.error()));
            if (!left->empty()) {
                auto next = std::make_shared<Write>(write);
                next->deletedOne = true;
                return send(std::move(next), std::move(completion), 0);
            }
        }
        break;
    }
    // Invalidated meanwhile: the server holds the change, which the emptied database must not.
    if (!stored) return completion(std::nullopt);
    deleteCopies(std::move(drops), [completion = std::move(completion), error = errorOf(*stored)] { completion(error); });
}

std::optional<StorageStatus> SecretsService::updateUnlessInvalidated(const SecretStorage& storage, std::uint64_t generation,
                                                         const std::function<StorageStatus()>& block) const {
    bool invalidated = false;
    auto status = storage.update([&]() -> StorageStatus {
        // Checked inside the transaction: invalidate() raises the generation before it empties
        // the database in a transaction of its own, so either this one comes first and is
        // emptied with the rest, or it sees the new generation.
        if (generation_.load() != generation) {
            invalidated = true;
            return {};
        }
        return block();
    });
    if (invalidated) return std::nullopt;
    return status;
}

StorageStatus SecretsService::storeCopy(const SecretStorage& storage, const SecretServerRecord& server,
                                        std::vector<std::string>& drops) const {
    const std::string itemId = server.pendingClient ? server.pendingClient->id : std::string();
    if (auto s = storage.addOrUpdate(server); !s) return s;
    return keepOneCopy(storage, itemId, drops);
}

StorageStatus SecretsService::keepOneCopy(const SecretStorage& storage, const std::string& itemId,
                                          std::vector<std::string>& drops, const CopyContents* copies) const {
    auto holders = storage.serverRecordsLinking(itemId);
    if (!holders) return StorageStatus::failure(holders.error());
    if (holders->empty() || (holders->size() < 2 && !copies)) return {};
    auto marked = storage.unreadableOnServer();
    if (!marked) return StorageStatus::failure(marked.error());

    // Several server copies of one item (or, after a merge, what is left of them). Every device
    // keeps the one with the smallest server id and deletes the others on the server. The
    // choice depends on the copies alone, not on which one a device happened to see first, so
    // two devices never delete different copies (and with them the item), and a delete repeated
    // after a conflict still removes a copy that was meant to go. A copy whose newest server
    // version fails its MAC (marked, whichever answer brought that version) is no copy to keep:
    // keeping it would write its old content over the readable copies and delete them on every
    // device. When no copy is readable, this device still keeps one item with one holder (the
    // smallest id, with the content it last had here) and forgets the others; none is deleted
    // on the server.
    const auto unreadable = [&](const SecretServerRecord& holder) { return marked->contains(holder.id); };
    const SecretServerRecord* const kept = &copyToKeep(*holders, *marked);
    // Their client record stays: the kept copy holds it, with the kept copy's content. A content
    // noted for the kept copy's id while that id held another item (an answer can move a server
    // id from one item to another) is not this item's.
    if (copies) {
        auto content = copies->content.find(kept->id);
        if (content != copies->content.end() && content->second.id == itemId) {
            SecretServerRecord holder = *kept;
            if (auto s = storage.setClient(holder, content->second); !s) return s;
        }
    }
    std::vector<std::string> dropped, forgotten;
    for (const auto& holder : *holders) {
        if (holder.id == kept->id) continue;
        (unreadable(holder) ? forgotten : dropped).push_back(holder.id);
    }
    std::string list;
    for (const auto& id : dropped) list += (list.empty() ? "" : ", ") + id;
    if (!dropped.empty())
        platform::log("Secret item " + itemId + " has more than one copy on the server; keeping " + kept->id + ", deleting " + list);
    // A copy unreadable on the server is only forgotten here: deleting it there would delete a
    // version this device cannot read.
    if (auto s = storage.deleteBy(forgotten); !s) return s;
    if (auto s = storage.deleteBy(dropped); !s) return s;
    drops.insert(drops.end(), dropped.begin(), dropped.end());
    return {};
}

void SecretsService::deleteCopies(std::vector<std::string> serverIds, std::function<void()> then) {
    if (serverIds.empty()) return then();
    const std::string serverId = serverIds.back();
    serverIds.pop_back();
    auto write = std::make_shared<Write>();
    write->kind = Write::Kind::remove;
    write->serverId = serverId;
    std::weak_ptr<SecretsService> weak = weak_from_this();
    send(std::move(write),
         [weak, serverId, rest = std::move(serverIds), then = std::move(then)](std::optional<SecretsError> error) mutable {
             // Left for a later try: the copy is not stored here, and the item stays listed once.
             if (error) platform::log("Could not delete the extra server copy " + serverId + ": " + error->description());
             auto self = weak.lock();
             if (!self) return then();
             self->deleteCopies(std::move(rest), std::move(then));
         },
         0);
}

// ---- synchronisation ----

void SecretsService::synchronize(Completion completion) {
    const std::uint64_t generation = generation_.load();
    auto revision = storage().revisionId();
    if (!revision) return completeLater(std::move(completion), SecretsError(revision.error()));
    std::weak_ptr<SecretsService> weak = weak_from_this();
    networkManager_->fetchSecrets(*revision, [weak, since = *revision, generation, completion = std::move(completion)](auto fetched) {
        auto self = weak.lock();
        if (!self) return completion(Code::serviceReleased);
        if (!fetched) return completion(fetched.error());
        self->merge(std::move(*fetched), since, generation, completion);
    });
}

void SecretsService::merge(std::vector<FetchedSecret> entries, std::int64_t since, std::uint64_t generation, Completion completion) {
    // Without the client key every entry would look unopenable and be deleted, while the stored
    // revision moved past them for good: stop before touching anything. The key loaded here
    // opens every entry, so one that goes away meanwhile cannot make entries look unopenable.
    auto key = encryptionKeyStorage_->load();
    if (!key) return completion(Code::clientKeyUnavailable);
    auto cryptor = std::make_shared<const SecretRecordsCryptor>(std::make_shared<LoadedKeyStorage>(std::move(*key)));
    auto opened = openEntries(std::move(entries), std::move(cryptor));

    const SecretStorage storage = this->storage();
    std::vector<std::string> drops;
    // Entry by entry in answer order: an id listed first without data and later with a good
    // record ends up stored, as the server's last word on it. Consecutive new records are
    // stored together, which keeps a large first synchronisation fast; anything else stores
    // them first, so the order holds.
    auto stored = updateUnlessInvalidated(storage, generation, [&]() -> StorageStatus {
        // The revision reached since the fetch was sent: a stored revision r means the database
        // holds the server's state as of r or later, so an entry above since and up to r
        // (written before another synchronisation or a write of this device stored r) would
        // bring back an older state.
        auto reached = storage.revisionId();
        if (!reached) return StorageStatus::failure(reached.error());
        // The items that may have a server record already: those linked now and those this
        // merge stores. Only these need a look-up for other copies, which keeps a first
        // synchronisation from querying once per item.
        std::unordered_set<std::string> mayBeHeld;
        {
            auto servers = storage.database()->all<SecretServerRecord>();
            if (!servers) return StorageStatus::failure(servers.error());
            for (auto& server : *servers)
                if (server.secretClientRecord) mayBeHeld.insert(std::move(*server.secretClientRecord));
        }
        // The marks of stored records whose newest server version fails its MAC, as this answer
        // leaves them; written once the records are stored.
        auto marked = storage.unreadableOnServer();
        if (!marked) return StorageStatus::failure(marked.error());
        const std::set<std::string> markedBefore = *marked;
        // Marks that were not known are known once this answer is stored (the copy reads from
        // revision 0 then): written even when none is marked.
        auto recorded = storage.unreadableOnServerRecorded();
        if (!recorded) return StorageStatus::failure(recorded.error());
        std::vector<SecretServerRecord> batch;
        std::unordered_set<std::string> batchItems;
        // Items this answer stored while another copy was stored, in a fixed order, and what
        // the answer said of their copies.
        std::set<std::string> copied;
        CopyContents copies;
        auto flush = [&]() -> StorageStatus {
            if (batch.empty()) return {};
            auto s = storage.addOrUpdate(batch);
            batch.clear();
            batchItems.clear();
            return s;
        };
        std::int64_t highestRevision = 0;
        for (std::size_t i = 0; i < opened->entries.size(); ++i) {
            const FetchedSecret& entry = opened->entries[i];
            OpenedEntry& result = opened->results[i];
            highestRevision = std::max(highestRevision, entry.revisionId);
            if (entry.revisionId > since && entry.revisionId <= *reached) continue;
            switch (result.outcome) {
            case OpenedEntry::Outcome::noData:
            case OpenedEntry::Outcome::unopened:
                if (auto s = flush(); !s) return s;
                if (auto s = storage.deleteBy(entry.id); !s) return s;
                marked->erase(entry.id);
                copies.content.erase(entry.id);
                break;
            case OpenedEntry::Outcome::macFailed:
                // Not shown and not stored; a stored record with this server id keeps its content
                // and is marked, so that no later merge takes it for a readable copy.
                marked->insert(entry.id);
                break;
            case OpenedEntry::Outcome::opened: {
                marked->erase(entry.id);
                SecretServerRecord server;
                server.id = entry.id;
                server.secretRevisionId = entry.revisionId;
                const std::string itemId = result.record->id;
                if (auto s = storage.setClient(server, std::move(result.record)); !s) return s;
                // Another copy of the item may be waiting in the batch.
                if (batchItems.contains(itemId))
                    if (auto s = flush(); !s) return s;
                bool alone = true;
                if (!mayBeHeld.insert(itemId).second) {
                    auto holders = storage.serverRecordsLinking(itemId);
                    if (!holders) return StorageStatus::failure(holders.error());
                    alone = std::all_of(holders->begin(), holders->end(),
                                        [&](const SecretServerRecord& holder) { return holder.id == server.id; });
                }
                if (alone) {
                    if (!copies.content.empty()) copies.content.erase(entry.id);
                    batchItems.insert(itemId);
                    batch.push_back(std::move(server));
                    break;
                }
                // Which copy stays is decided once the whole answer is stored: a later entry may
                // still delete one of them, and the one kept must be one that survives. The
                // copies share one client record, so each copy's content is noted first: the one
                // stored now, whose holder it names, and this entry's.
                if (auto s = flush(); !s) return s;
                auto current = storage.clientRecordBy(itemId);
                if (!current) return StorageStatus::failure(current.error());
                if (*current && (*current)->serverRecord && !copies.content.contains(*(*current)->serverRecord))
                    copies.content.emplace(*(*current)->serverRecord, **current);
                copies.content.insert_or_assign(entry.id, *server.pendingClient);
                if (auto s = storage.addOrUpdate(server); !s) return s;
                copied.insert(itemId);
                break;
            }
            }
        }
        if (auto s = flush(); !s) return s;
        if (*marked != markedBefore || !*recorded)
            if (auto s = storage.setUnreadableOnServer(*marked); !s) return s;
        for (const auto& itemId : copied)
            if (auto s = keepOneCopy(storage, itemId, drops, &copies); !s) return s;
        return storage.setRevisionId(highestRevision);
    });
    // Invalidated while the fetch was out: nothing of the answer belongs in the emptied database.
    if (!stored) return completion(Code::serviceReleased);
    if (!*stored) drops.clear();
    deleteCopies(std::move(drops), [completion = std::move(completion), error = errorOf(*stored)] { completion(error); });
}

void SecretsService::invalidate() {
    ++generation_;
    SecretStorage current = storage();
    current.deleteAll();
    // deleteAll removed the row too; the provider makes the new one.
    SecretStorage fresh = secretStorageProvider_.secretStorage();
    std::lock_guard lock(storageMutex_);
    storage_ = std::move(fresh);
}

// ---- change observation ----

void SecretsService::addObserver(const std::shared_ptr<SecretsServiceObserver>& observer, Item::Type type,
                                 std::shared_ptr<shared::Executor> queue) {
    observationHandlerByType_[typeIndex(type)].addObserver(observer, std::move(queue));
}

void SecretsService::removeObserver(const SecretsServiceObserver* observer, Item::Type type) {
    observationHandlerByType_[typeIndex(type)].removeObserver(observer);
}

void SecretsService::startObserving() {
    std::lock_guard lock(changeState_->mutex);
    // Registered before the first reading, so that no commit falls between the two; a change
    // report for a commit the first reading already saw finds nothing new. Both read the whole
    // database: the first use, where damage that the schema did not show comes to light.
    for (bool retried = false;; retried = true) {
        // All server records rather than the storage row's list: the row is deleted and made
        // anew by invalidate(), and the items are matched by server id, so positions are not
        // needed. The main queue, not the creating thread's: reports must come one at a time in
        // commit order, and the Engine may create the service on a pool thread.
        std::weak_ptr<SecretsService> weak = weak_from_this();
        auto token = storage().database()->observe<SecretServerRecord>(
            platform::DispatchQueue::main(),
            [weak](const platform::Expected<platform::objectdb::CollectionChange, StorageError>& change) {
                if (!change) {
                    platform::log("Error during secretServerRecords observing: " + platform::objectdb::describe(change.error()));
                    return;
                }
                if (auto self = weak.lock()) self->reportChange(*change);
            });
        std::optional<SecretsError> failure;
        if (token) {
            secretNotificationToken_ = std::move(token.value());
            auto records = verifiedRecords();
            if (records) {
                // Listing never reads the storage row's list of server records, but every write
                // changes it: damage there would refuse every write while the stored revision
                // kept the server from sending the items again.
                const SecretStorage current = storage();
                auto listed = current.database()->list(secret_database::kStorageType, platform::objectdb::Key(current.key()),
                                                       secret_database::kServerRecordsList);
                if (listed) {
                    for (const auto& [serverId, item] : *records) changeState_->add(serverId, item);
                    return;
                }
                failure = SecretsError(listed.error());
            } else {
                failure = records.error();
            }
        } else {
            failure = SecretsError(token.error());
        }
        const StorageError* error = failure->storageError();
        if (retried || !error || !platform::objectdb::isDamage(*error)) {
            platform::log("The secrets database could not be read for change reports: " + failure->description());
            return;
        }
        // The file opened, but its content is damaged: it only mirrors the server, so it is
        // moved aside and the next synchronisation fills a new one.
        secretNotificationToken_.invalidate();
        std::lock_guard storageLock(storageMutex_);
        storage_ = secretStorageProvider_.replaceDamaged(std::move(storage_), *error);
    }
}

void SecretsService::reportChange(const platform::objectdb::CollectionChange& change) {
    using platform::objectdb::Key;
    const auto database = storage().database();
    std::array<SecretsServiceChange, kTypeCount> changes;
    {
        std::lock_guard lock(changeState_->mutex);
        ChangeState& state = *changeState_;

        // The new side first: the records now stored under the inserted and modified keys.
        std::vector<std::string> gone;
        std::vector<std::pair<std::string, std::optional<Item>>> now;
        for (const auto* keys : {&change.deletedKeys, &change.modifiedKeys})
            for (const Key& key : *keys) gone.push_back(keyText(key));
        for (const auto* keys : {&change.insertedKeys, &change.modifiedKeys}) {
            for (const Key& key : *keys) {
                auto server = database->object<SecretServerRecord>(key);
                if (!server) {
                    platform::log("Error during secretServerRecords observing: " + platform::objectdb::describe(server.error()));
                    continue;
                }
                std::optional<Item> item;
                if (*server && (*server)->secretClientRecord) {
                    auto client = database->object<SecretClientRecord>(Key(*(*server)->secretClientRecord));
                    if (!client) {
                        platform::log("Error during secretServerRecords observing: " + platform::objectdb::describe(client.error()));
                        continue;
                    }
                    if (*client && secretRecordsCryptor_.verify(**client)) item = Item::fromClientRecord(**client);
                }
                now.emplace_back(keyText(key), std::move(item));
            }
        }

        // The items those records held before, then the change applied.
        std::unordered_map<std::string, std::optional<HeldItem>> before;
        auto remember = [&](std::string_view itemId) {
            auto [at, first] = before.try_emplace(std::string(itemId));
            if (!first) return;
            if (const auto* entry = state.find(itemId)) at->second.emplace(entry->item);
        };
        for (const auto& serverId : gone)
            if (auto found = state.itemByServerId.find(serverId); found != state.itemByServerId.end())
                remember(found->second->item.id());
        for (const auto& [serverId, item] : now)
            if (item) remember(item->id());
        for (const auto& serverId : gone) state.remove(serverId);
        for (const auto& [serverId, item] : now)
            if (item) state.add(serverId, *item);

        for (const auto& [itemId, old] : before) {
            const auto* entry = state.find(itemId);
            const HeldItem* current = entry ? &entry->item : nullptr;
            if (old && !current) {
                changes[typeIndex(old->type())].deleted.insert(old->item());
            } else if (!old && current) {
                changes[typeIndex(current->type())].added.insert(current->item());
            } else if (old && current && !old->sameFields(*current)) {
                // An item that changed its type leaves the observers of the old type and reaches
                // those of the new one.
                if (old->type() != current->type()) {
                    changes[typeIndex(old->type())].deleted.insert(old->item());
                    changes[typeIndex(current->type())].added.insert(current->item());
                } else {
                    changes[typeIndex(current->type())].updated.insert(current->item());
                }
            }
        }
    }

    std::weak_ptr<SecretsService> weak = weak_from_this();
    for (std::size_t type = 0; type < kTypeCount; ++type) {
        if (changes[type].empty()) continue;
        auto shared = std::make_shared<const SecretsServiceChange>(std::move(changes[type]));
        observationHandlerByType_[type].notify([weak, shared](SecretsServiceObserver& observer) {
            if (auto self = weak.lock()) observer.secretsServiceDidChange(*self, *shared);
        });
    }
}

}  // namespace engine

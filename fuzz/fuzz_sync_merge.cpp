// Fuzzes the merge of a synchronisation. The bytes describe one or two fetch answers: entries
// naming a few server ids, each without data, with bytes that do not open, with one of a few
// sealed items, or with one whose MAC fails, in any order and repeated; and whether the
// server refuses the first delete of a duplicate copy with a conflict. A secrets service over a
// database file in a temporary folder synchronises once per answer. Afterwards:
// - every item has one server record, and no client record is left without one;
// - the last entry for a server id decides: no data or unopenable means not stored, a good item
//   means stored, unless it was deleted on the server as a second copy of its item, or it was
//   forgotten here as an unreadable copy (its entries since failed their MAC, and after an answer
//   that brought or followed such an entry, another server id held its item, listed in that
//   answer or an earlier one);
// - the stored revision is the highest revision any answer carried;
// - the listing matches the database, and change reports have run without failing.
#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include <sodium.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/constants.h"
#include "common/sodium_init.h"
#include "engine/crypto/keychain_encryption_client_key_storage.h"
#include "engine/secrets/cryptor/secret_records_cryptor.h"
#include "engine/secrets/database/secret_database_schema.h"
#include "engine/secrets/database/secret_storage_provider.h"
#include "engine/secrets/service/secrets_service.h"
#include "platform/core/base64.h"
#include "platform/http/scripted_transport.h"
#include "platform/keychain/keychain.h"

namespace {

using shared::Bytes;

constexpr int kServerIds = 6;
constexpr int kItems = 4;

class StaticTokens final : public engine::TokensProvider {
public:
    void tokens(Completion completion) override { completion(std::string("fuzz"), std::nullopt); }
};

// What stays the same for every input: the key, the sealed items, the database file (in memory
// backed /dev/shm when there is one, as every merge commits and commits wait for the disk;
// held open between inputs).
struct Fixture {
    std::unique_ptr<QCoreApplication> application;
    QTemporaryDir folder{QDir(QStringLiteral("/dev/shm")).exists() ? QStringLiteral("/dev/shm/fuzz_sync_merge-XXXXXX")
                                                                   : QDir::tempPath() + QStringLiteral("/fuzz_sync_merge-XXXXXX")};
    std::shared_ptr<engine::KeychainEncryptionClientKeyStorage> keys;
    std::vector<std::string> sealedItems;   // Base64 of c0..c3, MAC good
    std::vector<std::string> badMacItems;   // Base64 of c0..c3, MAC failing
    std::string unopenable;
    engine::SecretStorageConfiguration configuration;
    std::shared_ptr<engine::NetworkConfigurationProvider> network;

    Fixture() {
        static int argc = 1;
        static char name[] = "fuzz_sync_merge";
        static char* argv[] = {name, nullptr};
        application = std::make_unique<QCoreApplication>(argc, argv);
        shared::ensureSodium();
        keys = std::make_shared<engine::KeychainEncryptionClientKeyStorage>(
            shared::kCorvaneBaseBundleID, shared::kCorvaneKeychainGroupID, std::make_shared<platform::InMemoryKeychain>());
        Bytes pub(crypto_box_PUBLICKEYBYTES), priv(crypto_box_SECRETKEYBYTES), mac(crypto_auth_KEYBYTES);
        crypto_box_keypair(pub.data(), priv.data());
        randombytes_buf(mac.data(), mac.size());
        keys->save(engine::EncryptionClientKey(pub, priv, mac));
        engine::SecretRecordsCryptor cryptor(keys);
        auto base64 = [](const Bytes& bytes) {
            return platform::base64Encode(QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size())))
                .toStdString();
        };
        for (int i = 0; i < kItems; ++i) {
            engine::SecretClientRecord record;
            record.id = "c" + std::to_string(i);
            record.encryptedData = Bytes(40, static_cast<std::uint8_t>(i));
            record.encryptedMetadata = Bytes(20, static_cast<std::uint8_t>(i));
            record.setType(engine::SecretClientRecord::Type::loginPassword);
            record.setContentType(engine::SecretClientRecord::ContentType::protobuf);
            record.mac = *cryptor.mac(record);
            sealedItems.push_back(base64(*cryptor.encrypt(record)));
            record.mac[0] ^= 1;
            badMacItems.push_back(base64(*cryptor.encrypt(record)));
        }
        unopenable = base64(Bytes(80, 1));
        configuration = {folder.filePath(QStringLiteral("secrets.sqlite")).toStdString(), engine::secret_database::objectTypes()};
        network = std::make_shared<engine::DefaultNetworkConfigurationProvider>(std::make_shared<StaticTokens>(), "api.invalid");
        database = engine::SecretStorageProvider(configuration).secretStorage().database();
    }
    std::shared_ptr<platform::objectdb::ObjectDatabase> database;
};

Fixture& fixture() {
    static Fixture* f = new Fixture();  // lives for the whole run
    return *f;
}

// One entry of an answer as the bytes chose it.
struct Entry {
    int serverId = 0;
    enum class Kind { none, unopenable, item, badMac } kind = Kind::none;
    int item = 0;
    std::int64_t revision = 0;
};

struct Script {
    std::vector<std::vector<Entry>> answers;
    bool refuseFirstDelete = false;
};

Script parse(const std::uint8_t* data, std::size_t size) {
    Script script;
    if (size == 0) return script;
    script.refuseFirstDelete = data[0] & 1;
    script.answers.emplace_back();
    std::size_t i = 1;
    while (i < size) {
        if (data[i] == 0xff) {  // the next answer
            if (script.answers.size() == 2) break;
            script.answers.emplace_back();
            ++i;
            continue;
        }
        if (i + 4 > size) break;
        Entry entry;
        entry.serverId = data[i] % kServerIds;
        entry.kind = static_cast<Entry::Kind>(data[i + 1] % 4);
        entry.item = data[i + 2] % kItems;
        entry.revision = data[i + 3];
        script.answers.back().push_back(entry);
        i += 4;
    }
    return script;
}

std::string serverIdText(int index) { return "s" + std::to_string(index); }

QByteArray answerBody(const std::vector<Entry>& entries) {
    const Fixture& f = fixture();
    nlohmann::json items = nlohmann::json::array();
    for (const auto& entry : entries) {
        nlohmann::json item{{"id", serverIdText(entry.serverId)}, {"revision_id", entry.revision}};
        switch (entry.kind) {
        case Entry::Kind::none: break;
        case Entry::Kind::unopenable: item["data"] = f.unopenable; break;
        case Entry::Kind::item: item["data"] = f.sealedItems[static_cast<std::size_t>(entry.item)]; break;
        case Entry::Kind::badMac: item["data"] = f.badMacItems[static_cast<std::size_t>(entry.item)]; break;
        }
        items.push_back(item);
    }
    return QByteArray::fromStdString(nlohmann::json{{"status", "ok"}, {"items", items}}.dump());
}

platform::HttpResult respond(int status, const QByteArray& body) {
    platform::HttpResponse response;
    response.statusCode = status;
    response.body = body;
    return platform::HttpResult::fromResponse(response);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    setenv("QUILLON_DEPLOYMENT_FILE", "/nonexistent/deployment.json", 1);
    fixture();
    // The fixture lives until the process ends; its folder must not outlive it.
    std::atexit([] { fixture().folder.remove(); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Fixture& f = fixture();
    const Script script = parse(data, size);
    if (script.answers.empty()) return 0;

    // The server's side: each fetch gets the next answer (then empty ones), each delete of a
    // copy a new revision, the first one refused with a conflict if the bytes say so.
    std::mutex mutex;
    std::size_t nextAnswer = 0;
    // The copies deleted on the server, each with the number of answers given out by then.
    std::vector<std::pair<std::string, std::size_t>> deletedCopies;
    std::int64_t deleteRevision = 1000;
    bool refused = !script.refuseFirstDelete;
    auto transport = std::make_shared<platform::ScriptedHttpTransport>();
    transport->setResponder([&](const platform::HttpRequest& request) {
        std::lock_guard lock(mutex);
        if (request.method == "GET") {
            if (nextAnswer < script.answers.size()) return respond(200, answerBody(script.answers[nextAnswer++]));
            return respond(200, answerBody({}));
        }
        if (!refused) {
            refused = true;
            return respond(409, R"({"status":"error"})");
        }
        deletedCopies.emplace_back(request.url.path().section('/', -1).toStdString(), nextAnswer);
        return respond(200, QByteArray::fromStdString(
                                nlohmann::json{{"status", "ok"}, {"item", {{"id", "x"}, {"revision_id", ++deleteRevision}}}}.dump()));
    });

    auto service = engine::SecretsService::create(f.network, f.keys, f.configuration, transport);
    for (std::size_t round = 0; round < script.answers.size(); ++round) {
        std::mutex doneMutex;
        std::condition_variable doneChanged;
        bool done = false;
        bool failed = false;
        service->synchronize([&](std::optional<engine::SecretsError> error) {
            std::lock_guard lock(doneMutex);
            done = true;
            failed = error.has_value();
            doneChanged.notify_all();
        });
        std::unique_lock lock(doneMutex);
        doneChanged.wait(lock, [&] { return done; });
        if (failed) __builtin_trap();
        lock.unlock();
        QCoreApplication::processEvents();
    }

    // What the answers asked for: the last entry per server id, and the highest revision.
    std::map<std::string, std::pair<Entry, std::size_t>> last;  // with the answer it came in
    // Per server id, the answers after whose merge the copy was unreadable: its last entry up to
    // them failed its MAC (the mark stays until a readable entry comes), and another id held its
    // item (as the copy last held it): listed so in that answer, or last listed so in an earlier
    // one, whose record may still be stored. Only then may the merge forget it here; it keeps it
    // stored otherwise.
    std::map<std::string, std::set<std::size_t>> unreadableCopyOf;
    std::int64_t highest = 0;
    {
        std::lock_guard lock(mutex);
        // The last entry per server id before each answer (an entry whose MAC fails leaves the
        // record before it as it was).
        std::vector<std::map<std::string, Entry>> lastBefore(nextAnswer);
        for (std::size_t a = 0; a < nextAnswer; ++a) {
            for (const auto& [serverId, listed] : last) lastBefore[a][serverId] = listed.first;
            for (const auto& entry : script.answers[a]) {
                if (entry.kind != Entry::Kind::badMac) last[serverIdText(entry.serverId)] = {entry, a};
                highest = std::max(highest, entry.revision);
            }
        }
        highest = std::max(highest, deleteRevision == 1000 ? std::int64_t{0} : deleteRevision);
        const auto holdsItem = [](const Entry& entry, int item) { return entry.kind == Entry::Kind::item && entry.item == item; };
        for (const auto& [serverId, listed] : last) {
            const auto& [entry, answer] = listed;
            if (entry.kind != Entry::Kind::item) continue;
            bool unreadableAtEnd = false;
            for (std::size_t a = answer; a < nextAnswer; ++a) {
                bool heldElsewhere = false;
                for (const auto& other : script.answers[a]) {
                    if (serverIdText(other.serverId) == serverId) unreadableAtEnd = other.kind == Entry::Kind::badMac;
                    heldElsewhere |= holdsItem(other, entry.item) && serverIdText(other.serverId) != serverId;
                }
                for (const auto& [other, before] : lastBefore[a]) heldElsewhere |= holdsItem(before, entry.item) && other != serverId;
                if (unreadableAtEnd && heldElsewhere) unreadableCopyOf[serverId].insert(a);
            }
        }
    }

    const engine::SecretStorage storage = engine::SecretStorageProvider(f.configuration).secretStorage();
    const auto& database = storage.database();
    auto servers = database->all<engine::SecretServerRecord>();
    auto clients = database->all<engine::SecretClientRecord>();
    auto revision = storage.revisionId();
    if (!servers || !clients || !revision) __builtin_trap();
    if (*revision != highest) __builtin_trap();

    std::map<std::string, std::string> itemOfServer;  // server id -> client id
    std::map<std::string, int> holders;               // client id -> server records linking it
    for (const auto& server : *servers) {
        if (!server.secretClientRecord) __builtin_trap();  // the merge never stores one without content
        itemOfServer[server.id] = *server.secretClientRecord;
        ++holders[*server.secretClientRecord];
    }
    for (const auto& [item, count] : holders)
        if (count != 1) __builtin_trap();  // one server copy per item
    for (const auto& client : *clients)
        if (!holders.contains(client.id)) __builtin_trap();  // no client record without a holder

    for (const auto& [serverId, listed] : last) {
        const auto& [entry, answer] = listed;
        const bool stored = itemOfServer.contains(serverId);
        bool deletedSince = false;  // deleted on the server after its last listing
        for (const auto& [deleted, given] : deletedCopies) deletedSince |= deleted == serverId && given > answer;
        if (entry.kind != Entry::Kind::item) {
            if (stored) __builtin_trap();
            continue;
        }
        const std::string item = "c" + std::to_string(entry.item);
        if (stored && itemOfServer[serverId] != item) __builtin_trap();
        // Not stored only as a second copy of its item, deleted on the server, or as an
        // unreadable copy forgotten here; a copy deleted on the server is never kept here.
        const bool mayBeForgotten = unreadableCopyOf.contains(serverId);
        if (stored && deletedSince) __builtin_trap();
        if (!stored && !deletedSince && !mayBeForgotten) __builtin_trap();
    }

    auto listed = service->readItems();
    if (!listed || listed->size() != servers->size()) __builtin_trap();

    service->invalidate();
    service.reset();
    QCoreApplication::processEvents();
    return 0;
}

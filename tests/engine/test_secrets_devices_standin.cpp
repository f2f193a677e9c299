// Several devices of one account sharing their saved logins through the secrets stand-in over
// real HTTP, each with its own secrets database: what each lists after the others wrote.
#include <gtest/gtest.h>

#include <functional>
#include <future>

#include "engine/secrets/service/secrets_service.h"
#include "platform/sqlite/sqlite.h"
#include "tests/engine/support/svc_test_support.h"
#include "tests/support/api_base_url.h"
#include "tests/support/standin_process.h"
#include "tests/support/temp_dir.h"

using namespace engine;
using namespace svc_test;
using Item = SecretsService::Item;

namespace {

// One device: its own secrets database and service, the account's client key.
class Device {
public:
    Device(std::string token, std::shared_ptr<EncryptionClientKeyStorage> keys)
        : token_(std::move(token)), keys_(std::move(keys)) {
        restart();
    }
    // Releases the service and makes a new one over the same database, as a new start does;
    // whileStopped, when given, changes the database file in between.
    void restart(const std::function<void(const std::string& path)>& whileStopped = {}) {
        service_.reset();
        if (whileStopped) whileStopped(db_.configuration().path);
        service_ = SecretsService::create(configurationFor(token_), keys_, db_.configuration());
    }
    SecretsService& service() { return *service_; }
    std::optional<SecretsError> synchronize() {
        return run([&](auto completion) { service_->synchronize(completion); }).error();
    }
    std::vector<std::string> serverIds() const {
        std::vector<std::string> ids;
        for (const auto& record : stored(db_.storage().serverRecords())) ids.push_back(record.id);
        return ids;
    }
    std::int64_t revision() const { return stored(db_.storage().revisionId()); }

private:
    std::string token_;
    std::shared_ptr<EncryptionClientKeyStorage> keys_;
    DatabaseFile db_;
    std::shared_ptr<SecretsService> service_;
};

// Writes straight to the account's secrets, as another client does, each from the current
// revision; blocking.
class RawClient {
public:
    explicit RawClient(std::string token) : manager_(SecretsNetworkManager::create(configurationFor(std::move(token)))) {}

    std::optional<std::string> create(const Bytes& data) {
        std::promise<std::optional<std::string>> done;
        manager_->createSecret(revision(), data, [&](auto created) {
            done.set_value(created ? std::optional<std::string>(created->secretId) : std::nullopt);
        });
        return waitFor(done.get_future()).value_or(std::nullopt);
    }
    bool update(const std::string& id, const Bytes& data) {
        std::promise<bool> done;
        manager_->updateSecret(revision(), id, data, [&](auto revised) { done.set_value(bool(revised)); });
        return waitFor(done.get_future()).value_or(false);
    }
    bool remove(const std::string& id) {
        std::promise<bool> done;
        manager_->deleteSecret(revision(), id, [&](auto revised) { done.set_value(bool(revised)); });
        return waitFor(done.get_future()).value_or(false);
    }

private:
    std::int64_t revision() {
        std::promise<std::int64_t> done;
        manager_->fetchSecrets(0, [&](auto fetched) {
            std::int64_t highest = 0;
            if (fetched)
                for (const auto& entry : *fetched) highest = std::max(highest, entry.revisionId);
            done.set_value(highest);
        });
        return waitFor(done.get_future()).value_or(0);
    }
    template <typename T>
    static std::optional<T> waitFor(std::future<T> future) {
        if (future.wait_for(std::chrono::seconds(120)) != std::future_status::ready) {
            ADD_FAILURE() << "no answer within 120 s";
            return std::nullopt;
        }
        return future.get();
    }

    std::shared_ptr<SecretsNetworkManager> manager_;
};

// Leaves the metadata value with the marks of records unreadable on the server as a build from
// before the marks left it (none at all), or damaged.
void rewriteMarks(const std::string& path, bool damaged) {
    auto db = platform::sqlite::Database::open(path);
    ASSERT_TRUE(db) << db.error().message;
    const char* sql = damaged ? "UPDATE \"_objectdb_meta\" SET \"value\" = '[\"' WHERE \"key\" = 'user:unreadableOnServer'"
                              : "DELETE FROM \"_objectdb_meta\" WHERE \"key\" = 'user:unreadableOnServer'";
    ASSERT_TRUE((*db)->exec(sql));
    ASSERT_EQ((*db)->changes(), 1);
}

class SecretsDevicesStandinTest : public ::testing::Test {
protected:
    testing_support::ScopedXdgHome home;
};

}  // namespace

// One login held under two server ids, s0 and s4 (s0 < s4), after an add was repeated. Device A
// holds s0; s0's version on the server then fails its MAC, and A synchronises and starts again.
// Device D signs in with only s4 readable, and its user edits the login. A must not take its
// older copy s0 for the one to keep (which would write s0's old content over the edit and delete
// s4 on the server): A, D and a device that signs in afterwards all list the edit. With the
// server answering the newest version of each changed id, and with every change in order. Also
// when A's database lost its marks at the restart (a file last written by a build from before
// the marks, or a damaged value): A then reads the server's records again from revision 0, once.
TEST_F(SecretsDevicesStandinTest, AnEditOfACopyOutlivesAnOlderCopyThatTheServerHoldsUnreadable) {
    enum class Marks { kept, missing, damaged };
    const struct {
        const char* what;
        bool changeLog;
        Marks marks;
    } cases[] = {
        {"newest versions", false, Marks::kept},
        {"change log", true, Marks::kept},
        {"newest versions, A's marks missing", false, Marks::missing},
        {"newest versions, A's marks damaged", false, Marks::damaged},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QStringList arguments{"--test-token",
                              "alice-a:alice@example.com,alice-d:alice@example.com,alice-n:alice@example.com,"
                              "alice-x:alice@example.com"};
        if (c.changeLog) arguments << "--secrets-change-log";
        testing_support::StandinProcess standin(arguments);
        ASSERT_TRUE(standin.isRunning()) << standin.errorString().toStdString();
        testing_support::ScopedApiBaseUrl api{standin.baseUrl()};

        KeyStore keys;
        const SecretRecordsCryptor cryptor(keys.storage);
        RawClient other("alice-x");
        Device a("alice-a", keys.makeStorage());

        Item login(Bytes(60, 1), Bytes(40, 1), {}, Item::Type::loginPassword, Item::ContentType::protobuf,
                   Item::ContentEncoding::plain);
        ASSERT_FALSE(run([&](auto completion) { a.service().add(login, completion); }).error());
        ASSERT_EQ(a.serverIds().size(), 1u);
        const std::string s0 = a.serverIds().front();

        auto unreadable = loginRecord(cryptor, login.id(), 2);
        unreadable.mac[0] ^= 1;
        ASSERT_TRUE(other.update(s0, cryptor.encrypt(unreadable).value()));
        ASSERT_FALSE(a.synchronize());
        EXPECT_EQ(a.service().itemBy(login.id())->encryptedData, Bytes(60, 1)) << "A keeps what it had";
        if (c.marks == Marks::kept) {
            a.restart();
        } else {
            a.restart([&](const std::string& path) { rewriteMarks(path, c.marks == Marks::damaged); });
        }

        // The repeated add's copy, with an id after s0's (the server picks ids at random). Where s0
        // lies near the top of the ids, few new ids lie after it: enough tries that a run fails
        // for that about once in four thousand.
        std::string s4;
        for (int attempt = 0; attempt < 4096 && s4.empty(); ++attempt) {
            auto id = other.create(cryptor.encrypt(loginRecord(cryptor, login.id(), 1)).value());
            ASSERT_TRUE(id);
            if (*id > s0) s4 = *id;
            else ASSERT_TRUE(other.remove(*id));
        }
        ASSERT_FALSE(s4.empty());

        Device d("alice-d", keys.makeStorage());
        ASSERT_FALSE(d.synchronize());
        EXPECT_EQ(d.serverIds(), std::vector<std::string>{s4});
        Item edited = d.service().itemBy(login.id()).value();
        edited.encryptedData = Bytes(60, 7);
        ASSERT_FALSE(run([&](auto completion) { d.service().update(edited, completion); }).error());

        ASSERT_FALSE(a.synchronize());
        ASSERT_FALSE(d.synchronize());
        Device n("alice-n", keys.makeStorage());
        ASSERT_FALSE(n.synchronize());

        for (auto [name, device] : {std::pair{"A", &a}, std::pair{"D", &d}, std::pair{"new device", &n}}) {
            SCOPED_TRACE(name);
            const auto listed = device->service().items();
            const auto found = listed.find(login);
            ASSERT_NE(found, listed.end());
            EXPECT_EQ(found->encryptedData, Bytes(60, 7));
            EXPECT_EQ(device->serverIds(), std::vector<std::string>{s4});
        }
        // The marks are known again: a later start reads on from where A is.
        const std::int64_t reached = a.revision();
        EXPECT_GT(reached, 0);
        a.restart();
        EXPECT_EQ(a.revision(), reached) << "a second reading from revision 0";
    }
}

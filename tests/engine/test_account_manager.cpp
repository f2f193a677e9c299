// Saved logins through the account manager against the stand-in secrets API over HTTP: listing,
// testing, adding, changing, deleting and observing, and two devices of one account converging.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "engine/accounts/account_manager.h"
#include "platform/core/deployment.h"
#include "platform/dispatch/dispatch_queue.h"
#include "tests/engine/support/svc_test_support.h"
#include "tests/support/api_base_url.h"
#include "tests/support/qt_wait.h"
#include "tests/support/standin_process.h"
#include "tests/support/temp_dir.h"

using namespace engine;
using namespace svc_test;
using Code = secretsServiceError::Code;

namespace {

// One device of the user: its secrets database (its own unless given), its token, a key storage
// of the shared key.
struct Device {
    DatabaseFile ownDb;
    SecretStorageConfiguration configuration;
    std::shared_ptr<SecretsService> service;
    std::shared_ptr<AccountManager> manager;

    Device(const std::string& token, std::shared_ptr<EncryptionClientKeyStorage> keys, const DatabaseFile* db = nullptr)
        : configuration((db ? *db : ownDb).configuration()) {
        service = SecretsService::create(configurationFor(token), std::move(keys), configuration);
        manager = AccountManager::create(service);
    }

    std::optional<SecretsError> add(const std::string& login, const std::string& password, const std::string& domain) {
        return run([&](auto c) { manager->add(login, password, domain, c); }).error();
    }
    std::optional<SecretsError> update(const std::string& login, const std::string& password, const std::string& id) {
        return run([&](auto c) { manager->update(login, password, id, c); }).error();
    }
    std::optional<SecretsError> remove(const std::string& id) {
        return run([&](auto c) { manager->deleteBy(id, c); }).error();
    }
    std::optional<SecretsError> synchronize() {
        return run([&](auto c) { manager->synchronize(c); }).error();
    }
    // domain -> "login/password" of every saved login.
    std::map<std::string, std::string> logins() const {
        std::map<std::string, std::string> out;
        for (const auto& item : manager->items())
            out[item.domain()] = item.login().value_or("?") + "/" + item.password().value_or("?");
        return out;
    }
    std::string idFor(const std::string& domain) const {
        for (const auto& item : manager->items())
            if (item.domain() == domain) return item.id();
        ADD_FAILURE() << "no saved login for " << domain;
        return {};
    }
};

// Records every change as the domains of its three sets.
class RecordingAccountObserver final : public AccountManagerObserver {
public:
    struct Call {
        std::set<std::string> deleted, added, updated;
        bool onMainThread;
    };
    void accountManagerDidChange(AccountManager&, const AccountManagerChange& change) override {
        Call call{domains(change.deleted), domains(change.added), domains(change.updated), platform::isMainThread()};
        std::lock_guard lock(mutex_);
        calls_.push_back(std::move(call));
    }

    std::vector<Call> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }

private:
    static std::set<std::string> domains(const AccountItemSet& items) {
        std::set<std::string> out;
        for (const auto& item : items) out.insert(item.domain());
        return out;
    }
    mutable std::mutex mutex_;
    std::vector<Call> calls_;
};

std::string describeCalls(const std::vector<RecordingAccountObserver::Call>& calls) {
    auto list = [](const char* kind, const std::set<std::string>& domains) {
        std::string text = std::string(kind) + "{";
        for (const auto& domain : domains) text += domain + ",";
        return text + "}";
    };
    std::string text;
    for (const auto& call : calls) text += list("delete", call.deleted) + list("add", call.added) + list("update", call.updated) + " ";
    return text;
}

using Domains = std::set<std::string>;

class AccountManagerTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(standin.isRunning()) << standin.errorString().toStdString(); }

    testing_support::ScopedXdgHome home;
    testing_support::StandinProcess standin{{"--test-token", "laptop:alice@example.com,desktop:alice@example.com"}};
    testing_support::ScopedApiBaseUrl api{standin.baseUrl()};
    KeyStore keys;
};

}  // namespace

TEST_F(AccountManagerTest, SavedLoginsAreAddedTestedChangedAndDeleted) {
    Device laptop("laptop", keys.storage);
    ASSERT_FALSE(laptop.add("alice", "first secret", "example.com")) ;
    ASSERT_FALSE(laptop.add("bob", "second secret", "example.org"));
    EXPECT_EQ(laptop.logins(), (std::map<std::string, std::string>{{"example.com", "alice/first secret"},
                                                                   {"example.org", "bob/second secret"}}));

    EXPECT_TRUE(laptop.manager->has("alice", "example.com"));
    EXPECT_FALSE(laptop.manager->has("Alice", "example.com")) << "logins compare with their case";
    EXPECT_FALSE(laptop.manager->has("alice", "example.org")) << "only the item of that domain counts";
    EXPECT_FALSE(laptop.manager->has("alice", "Example.com"));

    // An item taken before the update is the same item afterwards and reads the new values.
    const std::string id = laptop.idFor("example.com");
    AccountItem before = *laptop.manager->items().find(AccountItem(id, ""));
    ASSERT_FALSE(laptop.update("alice.new", "changed secret", id));
    auto after = laptop.manager->items();
    ASSERT_EQ(after.count(before), 1u);
    EXPECT_EQ(AccountItemHash()(before), AccountItemHash()(*after.find(before)));
    EXPECT_EQ(after.find(before)->domain(), "example.com") << "an update never changes the domain";
    EXPECT_EQ(before.login(), "alice.new");
    EXPECT_EQ(before.password(), "changed secret");

    ASSERT_FALSE(laptop.remove(laptop.idFor("example.org")));
    EXPECT_EQ(laptop.logins(), (std::map<std::string, std::string>{{"example.com", "alice.new/changed secret"}}));

    // What the server holds reaches a fresh device of the same user.
    Device desktop("desktop", keys.makeStorage());
    ASSERT_FALSE(desktop.synchronize());
    EXPECT_EQ(desktop.logins(), laptop.logins());

    // Writes that cannot start say why.
    auto error = laptop.update("x", "y", "no-such-item");
    EXPECT_TRUE(error && error->is(Code::itemNotFound)) << describe(error);
    error = laptop.remove("no-such-item");
    EXPECT_TRUE(error && error->is(Code::itemNotFound)) << describe(error);
    ASSERT_TRUE(keys.storage->removeAndWait());
    error = laptop.add("carol", "third", "example.net");
    EXPECT_TRUE(error && error->is(Code::encryptionFailed)) << describe(error);
    keys.storage->save(keys.key);

    // An item outliving its manager keeps its id and domain but no longer opens.
    laptop.manager.reset();
    laptop.service.reset();
    EXPECT_EQ(before.id(), id);
    EXPECT_EQ(before.domain(), "example.com");
    EXPECT_FALSE(before.login());
    EXPECT_FALSE(before.password());
}

TEST_F(AccountManagerTest, TwoDevicesOfOneAccountConvergeThroughConflicts) {
    Device laptop("laptop", keys.storage);
    Device desktop("desktop", keys.makeStorage());

    ASSERT_FALSE(laptop.add("alice", "one", "a.example"));
    // The desktop writes from revision 0: the server refuses, the desktop catches up and repeats.
    ASSERT_FALSE(desktop.add("alice", "two", "b.example"));
    EXPECT_EQ(desktop.logins(), (std::map<std::string, std::string>{{"a.example", "alice/one"}, {"b.example", "alice/two"}}));

    ASSERT_FALSE(laptop.synchronize());
    EXPECT_EQ(laptop.logins(), desktop.logins());

    // Both change things from a revision the other has moved past.
    ASSERT_FALSE(laptop.update("alice", "one, changed", laptop.idFor("a.example")));
    ASSERT_FALSE(desktop.remove(desktop.idFor("b.example")));
    ASSERT_FALSE(desktop.add("alice", "three", "c.example"));
    ASSERT_FALSE(laptop.synchronize());
    ASSERT_FALSE(desktop.synchronize());
    EXPECT_EQ(laptop.logins(), (std::map<std::string, std::string>{{"a.example", "alice/one, changed"}, {"c.example", "alice/three"}}));
    EXPECT_EQ(desktop.logins(), laptop.logins());

    // Signing out empties only this device; the next synchronisation brings everything back.
    laptop.manager->invalidate();
    EXPECT_TRUE(laptop.manager->items().empty());
    ASSERT_FALSE(laptop.synchronize());
    EXPECT_EQ(laptop.logins(), desktop.logins());
}

TEST_F(AccountManagerTest, ObserversHearEveryChangeOnTheirQueue) {
    Device laptop("laptop", keys.storage);
    Device desktop("desktop", keys.makeStorage());
    auto observer = std::make_shared<RecordingAccountObserver>();
    laptop.manager->addObserver(observer, platform::DispatchQueue::main());
    auto waitForCalls = [&](std::size_t n) {
        EXPECT_TRUE(testing_support::waitFor([&] { return observer->calls().size() >= n; })) << describeCalls(observer->calls());
        return observer->calls();
    };

    ASSERT_FALSE(laptop.add("alice", "one", "a.example"));
    auto calls = waitForCalls(1);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].added, Domains{"a.example"});
    EXPECT_TRUE(calls[0].deleted.empty() && calls[0].updated.empty());
    EXPECT_TRUE(calls[0].onMainThread);

    ASSERT_FALSE(laptop.update("alice", "two", laptop.idFor("a.example")));
    calls = waitForCalls(2);
    EXPECT_EQ(calls[1].updated, Domains{"a.example"});
    EXPECT_TRUE(calls[1].deleted.empty() && calls[1].added.empty());

    // Changes made on another device arrive with the synchronisation, as one change: a deletion
    // and an addition.
    ASSERT_FALSE(desktop.synchronize());
    ASSERT_FALSE(desktop.remove(desktop.idFor("a.example")));
    ASSERT_FALSE(desktop.add("alice", "three", "b.example"));
    ASSERT_FALSE(laptop.synchronize());
    calls = waitForCalls(3);
    ASSERT_EQ(calls.size(), 3u) << describeCalls(calls);
    EXPECT_EQ(calls[2].deleted, Domains{"a.example"});
    EXPECT_EQ(calls[2].added, Domains{"b.example"});
    EXPECT_TRUE(calls[2].updated.empty());

    // A saved login whose metadata does not open is not listed, but its arrival is still told.
    SecretsServiceItem unreadable(Bytes{1, 2, 3}, Bytes(64, 7), {}, SecretsServiceItem::Type::loginPassword,
                                  SecretsServiceItem::ContentType::protobuf, SecretsServiceItem::ContentEncoding::plain);
    ASSERT_FALSE(run([&](auto c) { laptop.service->add(unreadable, c); }).error());
    calls = waitForCalls(4);
    EXPECT_TRUE(calls[3].deleted.empty() && calls[3].added.empty() && calls[3].updated.empty());
    EXPECT_EQ(laptop.manager->items().size(), 1u);

    // Once removed, the observer hears nothing more; another observer, registered after it,
    // hears the next change, which shows the first had its chance.
    laptop.manager->removeObserver(observer.get());
    auto later = std::make_shared<RecordingAccountObserver>();
    laptop.manager->addObserver(later, platform::DispatchQueue::main());
    ASSERT_FALSE(laptop.remove(laptop.idFor("b.example")));
    ASSERT_TRUE(testing_support::waitFor([&] { return !later->calls().empty(); }));
    EXPECT_EQ(observer->calls().size(), 4u);
}

// A secrets database whose pages are damaged (its schema still reads) is moved aside when the
// next device session starts, and the next synchronisation brings the saved logins back. The
// storage row's list of server records counts too, although listing never reads it: every write
// changes it, and the stored revision kept the server from sending the items again.
TEST_F(AccountManagerTest, ADamagedDatabaseIsMovedAsideAndRefilledFromTheServer) {
    for (const std::string table : {"obj_SecretClientRecord", "list:SecretStorage.secretServerRecords"}) {
        SCOPED_TRACE(table);
        DatabaseFile db;
        std::map<std::string, std::string> saved;
        {
            Device laptop("laptop", keys.storage, &db);
            ASSERT_FALSE(laptop.add("alice", "one", table + ".a.example"));
            ASSERT_FALSE(laptop.add("bob", "two", table + ".b.example"));
            ASSERT_FALSE(laptop.synchronize());
            saved = laptop.logins();
        }
        const std::string path = db.configuration().path;
        svc_test::damageTablePage(path, table);

        Device laptop("laptop", keys.storage, &db);
        EXPECT_EQ(svc_test::filesMovedAside(path).size(), 1) << "the damaged file is kept aside";
        auto listed = laptop.manager->readItems();
        ASSERT_TRUE(listed) << listed.error().description();
        EXPECT_TRUE(listed->empty());
        auto revision = SecretStorageProvider(laptop.configuration).secretStorage().revisionId();
        ASSERT_TRUE(revision);
        EXPECT_EQ(*revision, 0) << "the server sends every item again";

        ASSERT_FALSE(laptop.synchronize());
        EXPECT_EQ(laptop.logins(), saved);
        ASSERT_FALSE(laptop.add("carol", "three", table + ".c.example")) << "the new database takes writes";
        EXPECT_EQ(laptop.logins().size(), saved.size() + 1);
    }
}

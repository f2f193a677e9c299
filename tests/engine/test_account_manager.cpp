// Saved logins through the account manager against the stand-in secrets API over HTTP: listing,
// testing, adding, changing, deleting and observing, and two devices of one account converging.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "engine/accounts/account_manager.h"
#include "platform/core/deployment.h"
#include "platform/dispatch/dispatch_queue.h"
#include "tests/engine/support/svc_test_support.h"
#include "tests/support/qt_wait.h"
#include "tests/support/api_base_url.h"
#include "tests/support/standin_process.h"
#include "tests/support/temp_dir.h"

using namespace engine;
using namespace svc_test;
using Code = SecretsServiceError::Code;

namespace {

// One device of the user: its own secrets database, its token, a key storage of the shared key.
struct Device {
    DatabaseFile db;
    std::shared_ptr<SecretsService> service;
    std::shared_ptr<AccountManager> manager;

    Device(const std::string& token, std::shared_ptr<EncryptionClientKeyStorage> keys) {
        service = SecretsService::create(configurationFor(token), std::move(keys), db.configuration());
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

class RecordingAccountObserver final : public AccountManagerObserver {
public:
    struct Call {
        std::string kind;
        std::set<std::string> domains;
        bool onMainThread;
    };
    void accountManagerDidDeleteItems(AccountManager&, const AccountItemSet& items) override { record("delete", items); }
    void accountManagerDidAddItems(AccountManager&, const AccountItemSet& items) override { record("add", items); }
    void accountManagerDidUpdateItems(AccountManager&, const AccountItemSet& items) override { record("update", items); }

    std::vector<Call> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }

private:
    void record(const char* kind, const AccountItemSet& items) {
        Call call{kind, {}, platform::isMainThread()};
        for (const auto& item : items) call.domains.insert(item.domain());
        std::lock_guard lock(mutex_);
        calls_.push_back(std::move(call));
    }
    mutable std::mutex mutex_;
    std::vector<Call> calls_;
};

std::string describeCalls(const std::vector<RecordingAccountObserver::Call>& calls) {
    std::string text;
    for (const auto& call : calls) {
        text += call.kind + "{";
        for (const auto& domain : call.domains) text += domain + ",";
        text += "} ";
    }
    return text;
}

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
    EXPECT_EQ(calls[0].kind, "add");
    EXPECT_EQ(calls[0].domains, std::set<std::string>{"a.example"});
    EXPECT_TRUE(calls[0].onMainThread);

    ASSERT_FALSE(laptop.update("alice", "two", laptop.idFor("a.example")));
    calls = waitForCalls(2);
    EXPECT_EQ(calls[1].kind, "update");
    EXPECT_EQ(calls[1].domains, std::set<std::string>{"a.example"});

    // Changes made on another device arrive with the synchronisation: a deletion and an addition.
    ASSERT_FALSE(desktop.synchronize());
    ASSERT_FALSE(desktop.remove(desktop.idFor("a.example")));
    ASSERT_FALSE(desktop.add("alice", "three", "b.example"));
    ASSERT_FALSE(laptop.synchronize());
    calls = waitForCalls(4);
    ASSERT_EQ(calls.size(), 4u) << describeCalls(calls);
    EXPECT_EQ(calls[2].kind, "delete");
    EXPECT_EQ(calls[2].domains, std::set<std::string>{"a.example"});
    EXPECT_EQ(calls[3].kind, "add");
    EXPECT_EQ(calls[3].domains, std::set<std::string>{"b.example"});

    // A saved login whose metadata does not open is not listed, but its arrival is still told.
    SecretsServiceItem unreadable(Bytes{1, 2, 3}, Bytes(64, 7), {}, SecretsServiceItem::Type::loginPassword,
                                  SecretsServiceItem::ContentType::protobuf, SecretsServiceItem::ContentEncoding::plain);
    ASSERT_FALSE(run([&](auto c) { laptop.service->add(unreadable, c); }).error());
    calls = waitForCalls(5);
    EXPECT_EQ(calls[4].kind, "add");
    EXPECT_TRUE(calls[4].domains.empty());
    EXPECT_EQ(laptop.manager->items().size(), 1u);

    laptop.manager->removeObserver(observer.get());
    ASSERT_FALSE(laptop.remove(laptop.idFor("b.example")));
    testing_support::spinFor(std::chrono::milliseconds(50));
    EXPECT_EQ(observer->calls().size(), 5u);
}

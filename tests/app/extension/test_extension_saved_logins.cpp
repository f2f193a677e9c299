// The saved-login commands end to end: a test extension over loopback, the extension server, the
// saved-logins bridge and the Engine's account manager against the stand-in secrets API.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/extension/account_manager_commands.h"
#include "app/extension/account_manager_extension_bridge.h"
#include "app/extension/browser_extension_controller.h"
#include "app/extension/handled_extension_commands.h"
#include "app/passwords/saved_logins_view_model.h"
#include "app/services/statistics/statistic_event.h"
#include "engine/accounts/account_manager.h"
#include "tests/app/extension/support/extension_server_support.h"
#include "tests/app/support/scoped_settings.h"
#include "tests/engine/support/svc_test_support.h"
#include "tests/support/api_base_url.h"
#include "tests/support/qt_wait.h"
#include "tests/support/standin_process.h"
#include "tests/support/temp_dir.h"

using namespace app;
using namespace extension_testing;
using nlohmann::json;

namespace {

// One device of the user: its own secrets database and the account manager over it.
struct Device {
    // Declared first and so destroyed last, after the service and the manager that work on the
    // database.
    svc_test::DatabaseFile db;
    std::shared_ptr<engine::SecretsService> service;
    std::shared_ptr<engine::AccountManager> manager;

    Device(const std::string& token, std::shared_ptr<engine::EncryptionClientKeyStorage> keys) {
        service = engine::SecretsService::create(svc_test::configurationFor(token), std::move(keys), db.configuration());
        manager = engine::AccountManager::create(service);
    }
    void add(const std::string& login, const std::string& password, const std::string& domain) {
        // The completion's result is checked without stopping the test, since an EXPECT only
        // records the failure.
        EXPECT_FALSE(svc_test::run([&](auto c) { manager->add(login, password, domain, c); }).error());
    }
    // The saved logins of a domain as a full listing gives them, in the form of the reply.
    json fullListing(const std::string& domain) const {
        // This is the reference for the replies of the bridge: it scans every item and compares
        // the domain exactly, upper and lower case included. A missing login or password becomes
        // null, as in a reply.
        std::vector<json> entries;
        for (const auto& item : manager->items()) {
            if (item.domain() != domain) continue;
            auto login = item.login(), password = item.password();
            entries.push_back({{"email", login ? json(*login) : json(nullptr)},
                               {"password", password ? json(*password) : json(nullptr)},
                               {"id", item.id()}});
        }
        return sortedById(json(entries));
    }
    // Puts both sides of a comparison into the same order, so that tests do not depend on the
    // order of the listing or the reply. Each entry needs an "id", since the const lookup has no
    // fallback for a missing member.
    static json sortedById(json entries) {
        std::sort(entries.begin(), entries.end(), [](const json& a, const json& b) { return a["id"] < b["id"]; });
        return entries;
    }
};

class ExtensionSavedLoginsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(standin.isRunning()) << standin.errorString().toStdString();
        perUserSettings->setCurrentUser(QStringLiteral("alice"));
        bridge = AccountManagerExtensionBridge::create(laptop.manager);

        CWBrowserExtensionController::Collaborators c;
        c.dataGenerationController = CWDataGenerationController::create(emails);
        c.trackerManager = std::make_shared<FakeAntiTracking>();
        c.accountManagerExtensionCommunicator = bridge;
        c.clientKeysProvider = keysProvider;
        c.handledCommands = std::make_shared<HandledExtensionCommands>(perUserSettings);
        // A plain pointer without ownership. The settings are declared before the server in this
        // fixture, so they are destroyed after it.
        c.settings = &scopedSettings.settings();
        CWBrowserExtensionController::Options o;
        o.ports = {freePort()};
        o.allowedOrigins = {QString::fromLatin1(kExtensionOrigin)};
        server = CWBrowserExtensionController::create(std::move(c), std::move(o));
        server->startServer();
        ASSERT_TRUE(client.open(*server->listeningPort()));
        // Must come before the other requests: until the session is authenticated, the server
        // accepts nothing but a handshake.
        ASSERT_TRUE(client.handshake());
    }
    void TearDown() override {
        // TearDown also runs after a failed SetUp, when the server may not have been created.
        if (server) server->stopServer();
    }

    // The "credentialItems" of a GetLoginCredentials reply, sorted by id.
    json logins(const std::string& domain) {
        auto reply = client.request("GetLoginCredentials", ++nextId, {{"domain", domain}});
        EXPECT_TRUE(reply);
        // A null value differs from the empty array of a domain without logins, so a missing reply
        // cannot pass for an empty one.
        if (!reply) return json();
        EXPECT_EQ((*reply)["status"], 0);
        EXPECT_EQ((*reply)["payload"]["domain"], domain);
        return Device::sortedById((*reply)["payload"]["credentialItems"]);
    }
    // The status of a SaveDomainCredentials reply.
    int save(const std::string& domain, const json& items) {
        auto reply = client.request("SaveDomainCredentials", ++nextId, {{"domain", domain}, {"credentialItems", items}});
        EXPECT_TRUE(reply);
        // The -1 marks a missing reply, apart from the statuses 0 and 1 that the tests expect.
        return reply ? (*reply)["status"].get<int>() : -1;
    }
    // login -> password of a domain's saved logins, from the full listing.
    std::map<std::string, std::string> stored(const std::string& domain) const {
        std::map<std::string, std::string> out;
        // Entries with the same login collapse into one here, so tests that rule out a second item
        // also check the number of entries. Logins and passwords must not be null, as they are
        // converted to strings.
        for (const auto& entry : laptop.fullListing(domain)) out[entry["email"]] = entry["password"];
        return out;
    }

    testing_support::ScopedXdgHome home;
    // Two tokens for the same account, so that the laptop and the desktop are two devices of one
    // user.
    testing_support::StandinProcess standin{{"--test-token", "laptop:alice@example.com,desktop:alice@example.com"}};
    testing_support::ScopedApiBaseUrl api{standin.baseUrl()};
    svc_test::KeyStore keys;
    Device laptop{"laptop", keys.storage};
    app_testing::ScopedSettings scopedSettings;
    std::shared_ptr<FakePerUserSettings> perUserSettings = std::make_shared<FakePerUserSettings>();
    std::shared_ptr<FakeKeysProvider> keysProvider = std::make_shared<FakeKeysProvider>();
    std::shared_ptr<FakeMaskedEmails> emails = std::make_shared<FakeMaskedEmails>();
    std::shared_ptr<AccountManagerExtensionBridge> bridge;
    std::shared_ptr<CWBrowserExtensionController> server;
    ExtensionClient client;
    int nextId = 100;
};

}  // namespace

TEST_F(ExtensionSavedLoginsTest, LoginsOfExactlyTheDomainAsAFullListingGivesThemAfterEveryKindOfChange) {
    // The domains differ by case or by a suffix, so a match that ignores case or compares just the
    // beginning would return too many logins.
    laptop.add("alice@example.com", "first", "example.com");
    laptop.add("bob", "second", "example.com");
    laptop.add("carol", "third", "Example.com");
    laptop.add("dave", "fourth", "example.com.evil");

    const std::vector<std::string> domains = {"example.com", "Example.com", "example.com.evil", "nowhere.org", ""};
    auto expectSameAsFullListing = [&](const char* when) {
        // Change reports reach the bridge on the main queue.
        QCoreApplication::processEvents();
        for (const auto& domain : domains) EXPECT_EQ(logins(domain), laptop.fullListing(domain)) << when << ": " << domain;
    };
    expectSameAsFullListing("first request");
    // Alice and bob. Carol's domain has a capital letter and dave's continues after the name.
    EXPECT_EQ(logins("example.com").size(), 2u);
    // An unknown domain is a success with an empty array, not an error.
    EXPECT_EQ(logins("nowhere.org"), json::array());

    // Changes made after the bridge read its index: update, delete, add.
    const std::string bob = laptop.fullListing("example.com")[0]["email"] == "bob" ? laptop.fullListing("example.com")[0]["id"]
                                                                                   : laptop.fullListing("example.com")[1]["id"];
    // Changes the login as well as the password, so an index that kept the old login would be
    // noticed.
    EXPECT_FALSE(svc_test::run([&](auto c) { laptop.manager->update("bobby", "changed", bob, c); }).error());
    const std::string carol = laptop.fullListing("Example.com")[0]["id"];
    EXPECT_FALSE(svc_test::run([&](auto c) { laptop.manager->deleteBy(carol, c); }).error());
    laptop.add("erin", "fifth", "nowhere.org");
    expectSameAsFullListing("after local changes");

    // A login added on another device arrives with a synchronisation.
    Device desktop("desktop", keys.makeStorage());
    desktop.add("frank", "sixth", "example.com");
    EXPECT_FALSE(svc_test::run([&](auto c) { laptop.manager->synchronize(c); }).error());
    expectSameAsFullListing("after a synchronisation");
    // Alice, bob under his new login, and frank from the other device.
    EXPECT_EQ(logins("example.com").size(), 3u);
}

TEST_F(ExtensionSavedLoginsTest, SavesStoreInOrderUpdateExistingLoginsAndLowerCaseAddresses) {
    EXPECT_EQ(save("shop.example", json::array({{{"email", "New.User@Example.COM"}, {"password", "p1"}},
                                                {{"email", "NoMail"}, {"password", "p2"}}})),
              0);
    // The login with an @ was stored in lower case, while "NoMail" is no address and keeps its
    // capitals.
    EXPECT_EQ(stored("shop.example"), (std::map<std::string, std::string>{{"new.user@example.com", "p1"}, {"NoMail", "p2"}}));

    // The same domain and login again: the password changes, no second item. A request right
    // after the reply already sees the change.
    EXPECT_EQ(save("shop.example", json::array({{{"email", "NEW.user@example.com"}, {"password", "p3"}}})), 0);
    EXPECT_EQ(stored("shop.example"), (std::map<std::string, std::string>{{"new.user@example.com", "p3"}, {"NoMail", "p2"}}));
    json replied = logins("shop.example");
    // The count shows that the third save did not add an item, which the map above would have
    // hidden.
    ASSERT_EQ(replied.size(), 2u);
    EXPECT_EQ(replied, laptop.fullListing("shop.example"));

    // Entries of one request are stored one after another: the second sees the first's item.
    EXPECT_EQ(save("order.example", json::array({{{"email", "dup"}, {"password", "first"}}, {{"email", "dup"}, {"password", "second"}}})), 0);
    EXPECT_EQ(stored("order.example"), (std::map<std::string, std::string>{{"dup", "second"}}));
    // Had the entries been looked up together before storing, both would have been added as new.
    EXPECT_EQ(laptop.fullListing("order.example").size(), 1u);

    // A malformed entry turns the reply to status 1; the others are still stored.
    EXPECT_EQ(save("bad.example", json::array({{{"email", "nopassword"}}, 7, {{"email", "later"}, {"password", "p4"}}})), 1);
    EXPECT_EQ(stored("bad.example"), (std::map<std::string, std::string>{{"later", "p4"}}));

    // None of the three requests that follow may add an item, and the count is compared at the
    // end.
    const auto before = laptop.manager->items().size();
    EXPECT_EQ(save("object.example", {{"email", "a"}, {"password", "b"}}), 1) << "credentialItems must be an array";
    EXPECT_EQ(save("empty.example", json::array()), 0);
    auto reply = client.request("SaveDomainCredentials", ++nextId, {{"credentialItems", json::array()}});
    ASSERT_TRUE(reply);
    EXPECT_EQ((*reply)["status"], 1);
    // A failure reported this way still carries "initialAction", unlike a reply from the base's
    // error path, whose payload has a status instead. It is 0 because this type was already
    // answered earlier in the test.
    EXPECT_EQ((*reply)["payload"], (json{{"initialAction", 0}}));
    EXPECT_EQ(laptop.manager->items().size(), before);
}

TEST_F(ExtensionSavedLoginsTest, AProposedAddressOnceSavedIsNotProposedAgain) {
    auto propose = [&] {
        auto reply = client.request("GetSignupCredentials", ++nextId, {{"domain", "signup.example"}});
        EXPECT_TRUE(reply);
        return reply ? (*reply)["payload"]["credentialItem"]["email"].get<std::string>() : std::string();
    };
    const std::string first = propose();
    EXPECT_EQ(propose(), first) << "the address stays until it is used";
    EXPECT_EQ(save("signup.example", json::array({{{"email", first}, {"password", "pw"}}})), 0);
    // Saving the address with a login is what uses it up. Merely asking twice, as above, does not.
    const std::string second = propose();
    EXPECT_NE(second, first);
    EXPECT_EQ(stored("signup.example"), (std::map<std::string, std::string>{{first, "pw"}}));
}

TEST_F(ExtensionSavedLoginsTest, EightThreadsSavingTheSameNewLoginMakeOneItemAndTheListShowsIt) {
    std::vector<std::string> events;
    SavedLoginsViewModel::Dependencies d;
    d.sendEvent = [&](const StatisticEvent& e) { events.push_back(e.name().toStdString()); };
    d.postCredentialsSaved = [] {};
    // Answers at once with an empty image, so no icon is fetched.
    d.loadIcon = [](const QString&, std::function<void(const QImage&)> done) { done(QImage()); };
    SavedLoginsViewModel model(laptop.manager, nullptr, d);
    model.setup();
    // The model must have finished its first load, so that the new login reaches it as a change
    // and is counted as an event.
    ASSERT_TRUE(testing_support::waitFor([&] { return model.isLoaded(); }));

    std::mutex mutex;
    std::vector<std::string> completed;  // passwords, in the order their saves completed
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&, i] {
            const std::string password = "pw-" + std::to_string(i);
            // The call returns before the login is stored. The password is captured by value
            // because the callback can run after the thread that started it has ended.
            bridge->addOrUpdate("racer", password, "race.example", [&, password](const std::optional<std::string>& error) {
                EXPECT_FALSE(error) << *error;
                std::lock_guard lock(mutex);
                completed.push_back(password);
            });
        });
    }
    for (auto& thread : threads) thread.join();
    // Joining the threads shows just that the saves were requested. Waiting here lets the main
    // queue run, which the completions need.
    ASSERT_TRUE(testing_support::waitFor([&] {
        std::lock_guard lock(mutex);
        return completed.size() == 8;
    }));
    // One add, then seven updates of that item: the last save to complete holds the password.
    EXPECT_EQ(stored("race.example"), (std::map<std::string, std::string>{{"racer", completed.back()}}));
    // The model follows the store through its own notifications, so it can be behind even when the
    // saves have completed.
    ASSERT_TRUE(testing_support::waitFor([&] {
        return model.sortedItems().size() == 1 && model.sortedItems()[0].password == QString::fromStdString(completed.back());
    }));
    // Two threads that both found no login would have added two items and sent two events.
    EXPECT_EQ(std::count(events.begin(), events.end(), "account_manager_add_account"), 1);
    EXPECT_EQ(model.sortedItems()[0].domain, QStringLiteral("race.example"));
}

TEST_F(ExtensionSavedLoginsTest, ASaveAnsweredAsFailedWhenItsBoundExpiredWhileQueuedIsNeverStored) {
    std::atomic<int> storesDone{0};
    auto countDone = [&](const std::optional<std::string>& error) {
        EXPECT_FALSE(error) << *error;
        ++storesDone;
    };
    // A store under way: its completion passes through the main queue before the next store
    // starts, and this (main) thread stays blocked below until the command has answered, so the
    // command's store waits in the queue past its bound.
    bridge->addOrUpdate("first", "pw-1", "queued.example", countDone);
    auto message = CWBrowserExtensionMessage::make(
        "SaveDomainCredentials",
        json{{"domain", "queued.example"}, {"credentialItems", json::array({{{"email", "second"}, {"password", "pw-2"}}})}},
        1, 0);
    ASSERT_TRUE(message);
    // The bound is 100 milliseconds, short enough for the test to wait it out while the store
    // stays queued.
    auto command = std::make_shared<SaveDomainCredentialsCommand>(*message, nullptr, bridge, std::chrono::milliseconds(100));
    std::optional<std::uint64_t> status;
    command->setResponseHandler([&](const CWBrowserExtensionMessage& reply) { status = reply.status(); });
    // The command waits for its store, so it runs on a thread of its own. Joining that thread also
    // makes it possible to read status afterwards without a lock.
    std::thread([&] { command->execute(); }).join();
    ASSERT_EQ(status, std::optional<std::uint64_t>(kCWBrowserExtensionStatusFailure));

    // Stores run in order: once a later store has completed, the cancelled one was passed over.
    ASSERT_TRUE(testing_support::waitFor([&] { return storesDone == 1; }));
    bridge->addOrUpdate("third", "pw-3", "queued.example", countDone);
    ASSERT_TRUE(testing_support::waitFor([&] { return storesDone == 2; }));
    // The extension was told that "second" failed, so it must not turn up later as a saved login.
    EXPECT_EQ(stored("queued.example"), (std::map<std::string, std::string>{{"first", "pw-1"}, {"third", "pw-3"}}));
}

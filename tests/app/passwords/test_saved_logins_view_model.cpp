// The saved-logins view model over the Engine's account manager and the stand-in: rows and kept
// copies through every change, sorts, the reports per addition, breach-monitoring links and scans.
#include "tests/app/passwords/saved_logins_fixture.h"

using namespace app;
using saved_logins_testing::Address;
using saved_logins_testing::masked;
using SavedLoginsModelTest = saved_logins_testing::SavedLoginsTest;

TEST_F(SavedLoginsModelTest, RowsFollowEveryChangeWithOneReportPerAddition) {
    auto monitored = std::make_shared<Address>();
    monitored->address = QStringLiteral("ada@example.com");
    monitored->breaches = 3;
    monitor->listed[monitored->address] = monitored;
    add(QStringLiteral("ada@example.com"), "p1", "example.com");
    add(QStringLiteral("Abe"), "p2", "b.example");
    iconsFromWorker = true;
    makeModel();
    // Icons are loaded for the rows a view draws, once each: none before, none again after.
    ASSERT_TRUE(testing_support::flushMainQueue());
    EXPECT_EQ(iconsStarted, 0);
    drawRows(*model->sortedModel());
    drawRows(*model->sortedModel());
    EXPECT_EQ(iconsStarted, 2);
    // Icons delivered from the loader's threads reach the rows on the main thread, and repaint
    // their own rows alone: nothing is re-sorted or reported as changed besides the icon.
    QSignalSpy repainted(model->listModel(), &QAbstractItemModel::dataChanged);
    QSignalSpy relaidOut(model->sortedModel(), &QAbstractItemModel::layoutChanged);
    ASSERT_TRUE(testing_support::waitFor([&] { return everyRowHasAnIcon(*model->sortedModel()); }));
    EXPECT_EQ(relaidOut.count(), 0);
    ASSERT_EQ(repainted.count(), 2);
    for (const auto& arguments : repainted) EXPECT_EQ(arguments.at(2).value<QList<int>>(), QList<int>{Qt::DecorationRole});
    EXPECT_EQ(logins(), (std::vector<QString>{QStringLiteral("ada@example.com"), QStringLiteral("Abe")}));
    EXPECT_TRUE(model->sortedItems().front().hasBreaches());
    EXPECT_TRUE(monitor->scans.empty()) << "a monitored login at start-up is linked, not scanned";
    EXPECT_EQ(credentialsSaved, 0);

    // New e-mail logins are scanned, the masked one with the visible-if-leaked variant.
    add(QStringLiteral("carol@example.org"), "p3", "c.example");
    ASSERT_TRUE(testing_support::waitFor([&] { return model->sortedItems().size() == 3; }));
    const std::string maskedId = add(masked("zed"), "p4", "z.example");
    ASSERT_TRUE(testing_support::waitFor([&] { return model->sortedItems().size() == 4; }));
    EXPECT_EQ(monitor->scans, std::vector<QString>{QStringLiteral("carol@example.org")});
    EXPECT_EQ(monitor->maskedScans, std::vector<QString>{masked("zed")});
    EXPECT_EQ(count("account_manager_add_account"), 2);
    EXPECT_EQ(credentialsSaved, 2);
    EXPECT_EQ(emailAddedPosts.load(), 2);

    // A change updates the kept copy and starts no scan.
    for (const auto& row : model->sortedItems()) {
        if (row.login == QStringLiteral("carol@example.org")) {
            EXPECT_FALSE(testing_support::run([&](auto c) { manager->update("carol@example.org", "new", row.id.toStdString(), c); }).error());
        }
    }
    ASSERT_TRUE(testing_support::waitFor([&] {
        for (const auto& row : model->sortedItems())
            if (row.login == QStringLiteral("carol@example.org")) return row.password == QStringLiteral("new");
        return false;
    }));
    EXPECT_EQ(monitor->scans.size(), 1u);
    EXPECT_EQ(count("account_manager_add_account"), 2);
    EXPECT_EQ(credentialsSaved, 3);

    // Deleting the masked login drops it from monitoring, from the copy kept before deletion.
    EXPECT_FALSE(testing_support::run([&](auto c) { manager->deleteBy(maskedId, c); }).error());
    ASSERT_TRUE(testing_support::waitFor([&] { return model->sortedItems().size() == 3; }));
    EXPECT_EQ(monitor->removed, std::vector<QString>{masked("zed")});
    // A plain address leaves monitoring alone.
    for (const auto& row : model->sortedItems()) {
        if (row.login == QStringLiteral("carol@example.org")) {
            EXPECT_FALSE(testing_support::run([&](auto c) { manager->deleteBy(row.id.toStdString(), c); }).error());
        }
    }
    ASSERT_TRUE(testing_support::waitFor([&] { return model->sortedItems().size() == 2; }));
    EXPECT_EQ(monitor->removed.size(), 1u);
    EXPECT_EQ(count("account_manager_remove_account"), 2);
}

// Both keys compare without regard to case; rows equal under the chosen key follow the other key
// and then their ids, ascending in both directions, so two readings always agree.
TEST_F(SavedLoginsModelTest, SortsByNameOrDomainIgnoringCaseWithEqualRowsInAFixedOrder) {
    add(QStringLiteral("bob"), "p", "a.example");
    add(QStringLiteral("Zoe"), "p", "C.example");
    add(QStringLiteral("alice"), "p", "b.example");
    add(QStringLiteral("carol"), "p", "b.example");
    add(QStringLiteral("Bob"), "p", "b.example");
    add(QStringLiteral("dan"), "p1", "a.example");
    makeModel(/*onWorker=*/true);
    // A second "dan" on the same site: the two differ only by their ids.
    add(QStringLiteral("dan"), "p2", "a.example");
    ASSERT_TRUE(testing_support::waitFor([&] { return model->sortedItems().size() == 7; }));
    QString lowTwin;
    for (const auto& row : model->sortedItems())
        if (row.login == QStringLiteral("dan") && (lowTwin.isEmpty() || row.id < lowTwin)) lowTwin = row.id;
    int changes = 0;
    QObject::connect(model.get(), &SavedLoginsViewModel::itemsChanged, [&] { ++changes; });
    struct Case {
        SavedLoginsSort sort;
        bool ascending;
        std::vector<QString> order;
    };
    const Case cases[] = {
        {SavedLoginsSort::byName, true, {"alice", "bob", "Bob", "carol", "dan", "dan", "Zoe"}},
        {SavedLoginsSort::byName, false, {"Zoe", "dan", "dan", "carol", "bob", "Bob", "alice"}},
        {SavedLoginsSort::byDomain, true, {"bob", "dan", "dan", "alice", "Bob", "carol", "Zoe"}},
        {SavedLoginsSort::byDomain, false, {"Zoe", "alice", "Bob", "carol", "bob", "dan", "dan"}},
    };
    for (int reading = 0; reading < 2; ++reading) {
        for (const auto& c : cases) {
            model->setSortType(c.sort);
            model->setAscending(c.ascending);
            EXPECT_EQ(logins(), c.order) << int(c.sort) << c.ascending;
            // The twins keep the lower id first in either direction.
            const auto rows = model->sortedItems();
            const auto twin = std::find_if(rows.begin(), rows.end(), [](const SavedLogin& row) { return row.login == QStringLiteral("dan"); });
            ASSERT_NE(twin, rows.end());
            EXPECT_EQ(twin->id, lowTwin) << int(c.sort) << c.ascending;
        }
    }
    const int before = changes;
    model->setAscending(model->ascending());
    EXPECT_EQ(changes, before + 1) << "setting the current value still notifies";
}

TEST_F(SavedLoginsModelTest, ALoginFromASecondDeviceAppearsAfterSyncAndAListedAddressLinksItsLogins) {
    add(QStringLiteral("ada@example.com"), "p1", "example.com");
    makeModel();
    ASSERT_EQ(monitor->scans.size(), 0u);

    svc_test::DatabaseFile desktopDb;
    auto desktopService = engine::SecretsService::create(svc_test::configurationFor("desktop"), keys.storage, desktopDb.configuration());
    auto desktop = engine::AccountManager::create(desktopService);
    EXPECT_FALSE(testing_support::run([&](auto c) { desktop->add("grace", "p2", "other.example", c); }).error());
    EXPECT_FALSE(testing_support::run([&](auto c) { manager->synchronize(c); }).error());
    ASSERT_TRUE(testing_support::waitFor([&] { return model->sortedItems().size() == 2; }));
    EXPECT_EQ(model->sortedItems()[0].login, QStringLiteral("grace"));
    EXPECT_EQ(model->sortedItems()[0].password, QStringLiteral("p2"));

    // Breach monitoring lists the address later: the row is linked, the order stays, observers hear.
    model->setSortType(SavedLoginsSort::byDomain);
    const auto order = logins();
    QSignalSpy changed(model.get(), &SavedLoginsViewModel::itemsChanged);
    auto listed = std::make_shared<Address>();
    listed->address = QStringLiteral("ada@example.com");
    listed->breaches = 2;
    model->monitoredAddressAdded(listed);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(logins(), order);
    EXPECT_TRUE(model->item(model->sortedItems()[1].id)->hasBreaches());
    // An address that no login equals, or that is linked already, changes no row: nobody hears.
    auto unrelated = std::make_shared<Address>();
    unrelated->address = QStringLiteral("nobody@example.com");
    model->monitoredAddressAdded(unrelated);
    model->monitoredAddressAdded(listed);
    model->monitoredAddressRemoved(unrelated->address);
    EXPECT_EQ(changed.count(), 1);
    model->monitoredAddressRemoved(QStringLiteral("ada@example.com"));
    EXPECT_EQ(changed.count(), 2);
    EXPECT_FALSE(model->sortedItems()[1].monitored);
}

// Breach monitoring lists an address right after the saved logins first ask about it, while their
// first read is on its way to the list: the login it equals is linked all the same.
TEST_F(SavedLoginsModelTest, AnAddressListedWhileTheFirstReadArrivesLinksItsLogin) {
    add(QStringLiteral("ada@example.com"), "p1", "example.com");
    auto listed = std::make_shared<Address>();
    listed->address = QStringLiteral("ada@example.com");
    listed->breaches = 2;
    bool listing = false, linkedReported = false;
    monitor->asked = [&](const QString&) {
        if (std::exchange(listing, true)) return;
        QMetaObject::invokeMethod(
            qApp,
            [&] {
                monitor->listed[listed->address] = listed;
                model->monitoredAddressAdded(listed);
                linkedReported = true;
            },
            Qt::QueuedConnection);
    };
    makeModel();
    ASSERT_TRUE(testing_support::waitFor([&] { return linkedReported; }));
    ASSERT_EQ(model->sortedItems().size(), 1u);
    EXPECT_TRUE(model->sortedItems().front().hasBreaches());
}

TEST(SavedLoginsSiteUrl, OnlyAValidHostBecomesAnHttpsAddress) {
    const std::pair<const char*, const char*> cases[] = {
        {"example.com", "https://example.com"},
        {"mail.example.org", "https://mail.example.org"},
        {"", nullptr},
        {"example.com/path", nullptr},
        {"evil.example@good.example", nullptr},
        {"javascript:alert(1)", nullptr},
        {"exa mple.com", nullptr},
        {"example.com:8080", nullptr},
    };
    for (const auto& [domain, expected] : cases) {
        auto url = siteUrl(QString::fromUtf8(domain));
        if (expected) {
            ASSERT_TRUE(url) << domain;
            EXPECT_EQ(url->toString().toStdString(), expected);
        } else {
            EXPECT_FALSE(url) << domain;
        }
    }
}


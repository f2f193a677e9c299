// The saved logins over the Engine's account manager against the stand-in secrets API: the view
// model's rows, sorts and reports, and the pane's intro, list and actions.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QListView>
#include <QMimeData>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/passwords/saved_logins_pane.h"
#include "app/passwords/saved_logins_view_model.h"
#include "app/services/app_deployment.h"
#include "app/services/app_notifications.h"
#include "app/services/statistics/statistic_event.h"
#include "app/ui/alert.h"
#include "app/ui/controls/sort_settings.h"
#include "engine/accounts/account_manager.h"
#include "platform/notifications/notification_center.h"
#include "tests/app/support/scoped_settings.h"
#include "tests/engine/support/svc_test_support.h"
#include "tests/support/api_base_url.h"
#include "tests/support/completion_probe.h"
#include "tests/support/qt_wait.h"
#include "tests/support/standin_process.h"
#include "tests/support/temp_dir.h"

using namespace app;

namespace {

struct Address final : MonitoredAddress {
    QString address;
    int breaches = 0;
    QString email() const override { return address; }
    int breachCount() const override { return breaches; }
    bool isCompleted() const override { return false; }
};

// Breach monitoring as the saved logins see it: the listed addresses and what was asked of it.
struct Monitor final : SavedLoginsBreachMonitor {
    std::map<QString, std::shared_ptr<const MonitoredAddress>> listed;
    std::vector<QString> scans, maskedScans, removed;
    std::shared_ptr<const MonitoredAddress> account(const QString& email) const override {
        auto found = listed.find(email);
        return found == listed.end() ? nullptr : found->second;
    }
    void scan(const QString& email) override { scans.push_back(email); }
    void scanAndShowIfVulnerable(const QString& email) override { maskedScans.push_back(email); }
    void removeAccount(const QString& email) override { removed.push_back(email); }
};

QString masked(const char* name) { return QString::fromLatin1(name) + u'@' + deployment::maskedEmailDomain(); }

class SavedLoginsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(standin.isRunning()) << standin.errorString().toStdString();
        service = engine::SecretsService::create(svc_test::configurationFor("laptop"), keys.storage, db.configuration());
        manager = engine::AccountManager::create(service);
        emailAdded = platform::NotificationCenter::defaultCenter().addObserver(
            AppNotifications::emailAddedToSafeLogins, [this](const platform::Notification&) { ++emailAddedPosts; });
    }
    void TearDown() override {
        for (auto& thread : iconThreads) thread.join();
        ui::Alert::setRunner(nullptr);
        platform::NotificationCenter::defaultCenter().removeObserver(emailAdded);
    }

    std::string add(const QString& login, const std::string& password, const std::string& domain) {
        EXPECT_FALSE(testing_support::run([&](auto c) { manager->add(login.toStdString(), password, domain, c); }).error());
        // The store's change report reaches observers from the main queue.
        EXPECT_TRUE(testing_support::flushMainQueue());
        for (const auto& item : manager->items())
            if (item.login() == login.toStdString() && item.domain() == domain) return item.id();
        return {};
    }
    void makeModel(bool onWorker = false) {
        SavedLoginsViewModel::Dependencies d;
        d.sendEvent = [this](const StatisticEvent& e) { events.push_back(e.name().toStdString()); };
        d.postCredentialsSaved = [this] { ++credentialsSaved; };
        d.loadIcon = [this](const QString&, std::function<void(const QImage&)> done) {
            if (!iconsFromWorker) return done(QImage());
            // As the icon loader does: from a thread of its own.
            ++iconsStarted;
            iconThreads.emplace_back([done] {
                QImage icon(4, 4, QImage::Format_ARGB32);
                icon.fill(Qt::red);
                done(icon);
            });
        };
        if (onWorker) {
            // As the application core does: made and set up on a worker, used on the main thread.
            std::thread worker([&] {
                model = std::make_unique<SavedLoginsViewModel>(manager, monitor, d);
                model->setup();
            });
            worker.join();
            ASSERT_EQ(model->thread(), QThread::currentThread());
        } else {
            model = std::make_unique<SavedLoginsViewModel>(manager, monitor, d);
            model->setup();
        }
        ASSERT_TRUE(testing_support::waitFor([&] { return model->isLoaded(); }));
    }
    std::vector<QString> logins() const {
        std::vector<QString> out;
        for (const auto& row : model->sortedItems()) out.push_back(row.login.value_or(QStringLiteral("<none>")));
        return out;
    }
    int count(const std::string& name) const { return int(std::count(events.begin(), events.end(), name)); }

    testing_support::ScopedXdgHome home;
    testing_support::StandinProcess standin{{"--test-token", "laptop:alice@example.com,desktop:alice@example.com"}};
    testing_support::ScopedApiBaseUrl api{standin.baseUrl()};
    app_testing::ScopedSettings settings;
    svc_test::KeyStore keys;
    svc_test::DatabaseFile db;
    std::shared_ptr<engine::SecretsService> service;
    std::shared_ptr<engine::AccountManager> manager;
    std::shared_ptr<Monitor> monitor = std::make_shared<Monitor>();
    std::unique_ptr<SavedLoginsViewModel> model;
    std::vector<std::string> events;
    int credentialsSaved = 0;
    std::atomic<int> emailAddedPosts{0};
    platform::NotificationCenter::Token emailAdded;
    bool iconsFromWorker = false;
    int iconsStarted = 0;
    std::vector<std::thread> iconThreads;
};

}  // namespace

TEST_F(SavedLoginsTest, RowsFollowEveryChangeWithOneReportPerAddition) {
    auto monitored = std::make_shared<Address>();
    monitored->address = QStringLiteral("ada@example.com");
    monitored->breaches = 3;
    monitor->listed[monitored->address] = monitored;
    add(QStringLiteral("ada@example.com"), "p1", "example.com");
    add(QStringLiteral("Bob"), "p2", "b.example");
    iconsFromWorker = true;
    makeModel();
    // Icons delivered from the loader's threads reach the rows on the main thread.
    ASSERT_TRUE(testing_support::waitFor([&] {
        return std::all_of(model->sortedItems().begin(), model->sortedItems().end(), [](const SavedLogin& row) { return !row.icon.isNull(); });
    }));
    EXPECT_EQ(logins(), (std::vector<QString>{QStringLiteral("ada@example.com"), QStringLiteral("Bob")}));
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
    for (const auto& row : model->sortedItems())
        if (row.login == QStringLiteral("carol@example.org"))
            EXPECT_FALSE(testing_support::run([&](auto c) { manager->update("carol@example.org", "new", row.id.toStdString(), c); }).error());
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
    EXPECT_EQ(count("account_manager_remove_account"), 1);
}

TEST_F(SavedLoginsTest, SortsByNameOrDomainInCharacterOrderWithMissingLoginsAtTheLowEnd) {
    add(QStringLiteral("bob"), "p", "a.example");
    add(QStringLiteral("Zoe"), "p", "c.example");
    add(QStringLiteral("alice"), "p", "b.example");
    makeModel(/*onWorker=*/true);
    int changes = 0;
    QObject::connect(model.get(), &SavedLoginsViewModel::itemsChanged, [&] { ++changes; });
    struct Case {
        SavedLoginsSort sort;
        bool ascending;
        std::vector<QString> order;
    };
    const Case cases[] = {
        {SavedLoginsSort::byName, true, {"Zoe", "alice", "bob"}},
        {SavedLoginsSort::byName, false, {"bob", "alice", "Zoe"}},
        {SavedLoginsSort::byDomain, true, {"bob", "alice", "Zoe"}},
        {SavedLoginsSort::byDomain, false, {"Zoe", "alice", "bob"}},
    };
    for (const auto& c : cases) {
        model->setSortType(c.sort);
        model->setAscending(c.ascending);
        EXPECT_EQ(logins(), c.order) << int(c.sort) << c.ascending;
    }
    const int before = changes;
    model->setAscending(model->ascending());
    EXPECT_EQ(changes, before + 1) << "setting the current value still notifies";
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

TEST(SavedLoginsRemoveAlert, WarnsOfMailOnlyForMaskedOrMissingLogins) {
    auto plain = removeLoginTexts(QStringLiteral("bob"), QStringLiteral("shop.example"));
    EXPECT_EQ(plain.message, QStringLiteral("Note, that this entry will be removed from the application, but not from shop.example"));
    EXPECT_EQ(plain.autofillWarning, QStringLiteral("- autofill of login and password on shop.example"));
    EXPECT_FALSE(plain.receiveEmailsWarning);
    EXPECT_EQ(removeLoginTexts(masked("x"), QStringLiteral("s")).receiveEmailsWarning, QStringLiteral("- receive new emails from s"));
    EXPECT_TRUE(removeLoginTexts(std::nullopt, QString()).receiveEmailsWarning);
    EXPECT_EQ(removeLoginTexts(std::nullopt, QString()).autofillWarning, QStringLiteral("- autofill of login and password on "));
}

TEST_F(SavedLoginsTest, PaneSwitchesToTheListRevealsCopiesOpensAndDeletesAfterConfirming) {
    makeModel();
    std::vector<QUrl> opened;
    std::vector<std::string> paneEvents;
    SavedLoginsPane pane({[&](const StatisticEvent& e) { paneEvents.push_back(e.name().toStdString()); },
                          [&](const QUrl& url) { opened.push_back(url); }});
    pane.setViewModel(model.get());
    pane.view()->resize(600, 400);
    EXPECT_TRUE(pane.isShowingIntroduction());
    EXPECT_FALSE(pane.sortButton()->isVisibleTo(pane.view()));

    const std::string id = add(QStringLiteral("bob"), "s3cret", "shop.example");
    ASSERT_TRUE(testing_support::waitFor([&] { return !pane.isShowingIntroduction(); }));
    const QString qid = QString::fromStdString(id);
    EXPECT_EQ(pane.listView()->currentIndex().data(SavedLoginsListModel::idRole).toString(), qid);

    // Enter on the row reveals; hiding again sends nothing.
    pane.toggleReveal(qid);
    EXPECT_TRUE(pane.model()->isRevealed(qid));
    pane.toggleReveal(qid);
    EXPECT_EQ(std::count(paneEvents.begin(), paneEvents.end(), "account_manager_show_password_button_click"), 1);

    pane.copyButton()->click();
    const QMimeData* clip = QGuiApplication::clipboard()->mimeData();
    ASSERT_TRUE(clip);
    EXPECT_EQ(clip->text(), QStringLiteral("s3cret"));
    EXPECT_EQ(clip->data(QStringLiteral("x-kde-passwordManagerHint")), QByteArray("secret"));

    pane.openButton()->click();
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].toString(), QStringLiteral("https://shop.example"));

    // Cancelling keeps the login; confirming deletes it in the store and the list goes.
    int asked = 0;
    bool confirm = false;
    ui::Alert::setRunner([&](ui::Alert&) {
        ++asked;
        return confirm ? int(ui::Alert::firstButtonReturn) : int(ui::Alert::secondButtonReturn);
    });
    pane.deleteButton()->click();
    ASSERT_TRUE(testing_support::flushMainQueue());
    EXPECT_EQ(manager->items().size(), 1u);
    confirm = true;
    pane.deleteButton()->click();
    ASSERT_TRUE(testing_support::waitFor([&] { return pane.isShowingIntroduction(); }));
    EXPECT_EQ(asked, 2);
    EXPECT_TRUE(manager->items().empty());
    EXPECT_EQ(std::count(paneEvents.begin(), paneEvents.end(), "account_manager_delete_menu_item_click"), 2);
}

TEST_F(SavedLoginsTest, PaneKeepsItsSortChoiceUnderItsIdentifier) {
    add(QStringLiteral("bob"), "p", "a.example");
    add(QStringLiteral("alice"), "p", "b.example");
    makeModel();
    {
        SavedLoginsPane pane({[](const StatisticEvent&) {}, [](const QUrl&) {}});
        pane.setViewModel(model.get());
        pane.view();
        pane.sortingManager().popUpMenu(nullptr);  // builds the menu, applies the stored choice
        pane.sortingManager().sortAction(pane.sortingManager().menu()->actions().at(0));  // "Domain"
        pane.sortingManager().setAscending(true);
        EXPECT_EQ(pane.sortButton()->text(), QStringLiteral("Sort By: Domain"));
        EXPECT_EQ(logins(), (std::vector<QString>{QStringLiteral("bob"), QStringLiteral("alice")}));
    }
    ASSERT_TRUE(sort_settings::read(QString::fromLatin1(SavedLoginsPane::sortIdentifier)));
    model->setSortType(SavedLoginsSort::byName);
    model->setAscending(false);
    SavedLoginsPane reopened({[](const StatisticEvent&) {}, [](const QUrl&) {}});
    reopened.setViewModel(model.get());
    EXPECT_EQ(model->sortType(), SavedLoginsSort::byDomain);
    EXPECT_TRUE(model->ascending());
}

TEST_F(SavedLoginsTest, ALoginFromASecondDeviceAppearsAfterSyncAndAListedAddressLinksItsLogins) {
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
    model->monitoredAddressRemoved(QStringLiteral("ada@example.com"));
    EXPECT_FALSE(model->sortedItems()[1].monitored);
}

TEST_F(SavedLoginsTest, PaneWorksFromTheKeyboardAndSizesRowsWithBreaches) {
    add(QStringLiteral("ada@example.com"), "pw-ada", "a.example");
    add(QStringLiteral("bob"), "pw-bob", "b.example");
    auto listed = std::make_shared<Address>();
    listed->address = QStringLiteral("ada@example.com");
    listed->breaches = 3;
    monitor->listed[listed->address] = listed;
    makeModel();
    std::vector<std::string> paneEvents;
    SavedLoginsPane pane({[&](const StatisticEvent& e) { paneEvents.push_back(e.name().toStdString()); }, [](const QUrl&) {}});
    pane.setViewModel(model.get());
    pane.view()->resize(720, 520);
    pane.view()->show();
    pane.beginAppearance(true);
    pane.endAppearance();
    QListView* list = pane.listView();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(pane.view()));
    ASSERT_TRUE(testing_support::waitFor([&] { return list->hasFocus(); })) << "the list takes focus when the pane appears";

    // Rows with a breached address are taller.
    for (int row = 0; row < pane.model()->rowCount(); ++row) {
        const auto* login = pane.model()->rowAt(row);
        const int height = list->visualRect(pane.model()->index(row)).height();
        EXPECT_EQ(height, login->hasBreaches() ? SavedLoginRowDelegate::breachRowHeight : SavedLoginRowDelegate::rowHeight)
            << login->login->toStdString();
    }

    // Enter shows and hides the current password; Ctrl+C copies it; Delete asks first.
    list->setCurrentIndex(pane.model()->index(*pane.model()->indexOf(model->sortedItems()[0].id)));
    const QString id = model->sortedItems()[0].id;
    QTest::keyClick(list, Qt::Key_Return);
    EXPECT_TRUE(pane.model()->isRevealed(id));
    EXPECT_EQ(pane.revealButton()->text(), QStringLiteral("Hide Password"));
    QTest::keyClick(list, Qt::Key_Return);
    EXPECT_FALSE(pane.model()->isRevealed(id));
    QTest::keyClick(list, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), model->sortedItems()[0].password);
    int asked = 0;
    ui::Alert::setRunner([&](ui::Alert&) {
        ++asked;
        return int(ui::Alert::secondButtonReturn);
    });
    QTest::keyClick(list, Qt::Key_Delete);
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(manager->items().size(), 2u);

    // Breach details name the row's monitored address, or none.
    std::vector<std::optional<QString>> details;
    QObject::connect(&pane, &SavedLoginsPane::wantsShowBreachDetails, [&](const std::optional<QString>& email) { details.push_back(email); });
    for (const auto& row : model->sortedItems()) pane.showDetails(row.id);
    std::sort(details.begin(), details.end());
    EXPECT_EQ(details, (std::vector<std::optional<QString>>{std::nullopt, QStringLiteral("ada@example.com")}));

    pane.beginAppearance(false);
    pane.endAppearance();
    EXPECT_EQ(paneEvents.front(), "account_manager_screen_show");
    EXPECT_EQ(paneEvents.back(), "account_manager_left");
}

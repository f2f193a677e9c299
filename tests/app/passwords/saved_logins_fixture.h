// The saved logins over the Engine's account manager against the stand-in secrets API: a fixture
// with the stand-in, the user's store and account manager, breach monitoring as the saved logins
// see it, and a view model whose reports the test records.
#pragma once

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
#include <functional>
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

namespace saved_logins_testing {

using namespace app;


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
    // Called whenever the saved logins ask about an address.
    std::function<void(const QString& email)> asked;
    std::shared_ptr<const MonitoredAddress> account(const QString& email) const override {
        if (asked) asked(email);
        auto found = listed.find(email);
        return found == listed.end() ? nullptr : found->second;
    }
    void scan(const QString& email) override { scans.push_back(email); }
    void scanAndShowIfVulnerable(const QString& email) override { maskedScans.push_back(email); }
    void removeAccount(const QString& email) override { removed.push_back(email); }
};

inline QString masked(const char* name) { return QString::fromLatin1(name) + u'@' + deployment::maskedEmailDomain(); }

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
        ASSERT_TRUE(testing_support::waitFor([&] { return model->isLoaded() || model->hasReadFailed(); }));
    }
    // Asks for every row's icon, as a view does for the rows it draws.
    static void drawRows(const QAbstractItemModel& rows) {
        for (int i = 0; i < rows.rowCount(); ++i) rows.data(rows.index(i, 0), Qt::DecorationRole);
    }
    static bool everyRowHasAnIcon(const QAbstractItemModel& rows) {
        for (int i = 0; i < rows.rowCount(); ++i)
            if (rows.data(rows.index(i, 0), Qt::DecorationRole).isNull()) return false;
        return true;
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

}  // namespace saved_logins_testing

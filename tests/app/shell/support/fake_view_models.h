/*
 * Test doubles for the dark-web and account view models, with the factories that build them. The
 * factories and the fakes they make share one log, so making, set-up and scans land in a single
 * list in the order they happened, even across objects. A test passes a log to the factories,
 * gives these to the code that builds view models, and reads the log back as plain names or as
 * entries with the thread.
 */
#pragma once
// View models that record, in one shared log, when they were made and set up and on which thread.

#include <QString>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/services/view_models.h"
#include "platform/dispatch/dispatch_queue.h"

namespace core_testing {

// Adding and reading both take the mutex, so calls may come from different threads. Readers get a
// copy, which stays valid while others go on adding.
class ViewModelLog {
public:
    struct Entry {
        std::string what;
        bool onMainThread;
    };
    void add(std::string what) {
        std::lock_guard lock(mutex_);
        // The thread is sampled inside the recorded call, so the flag tells where the view model
        // was used, not where the log is read.
        entries_.push_back({std::move(what), platform::isMainThread()});
    }
    std::vector<Entry> entries() const {
        std::lock_guard lock(mutex_);
        return entries_;
    }
    std::vector<std::string> names() const {
        std::vector<std::string> list;
        // Works on the copy from entries(), which takes and releases the lock itself; locking here
        // as well would deadlock, as the mutex is not recursive.
        for (const auto& entry : entries()) list.push_back(entry.what);
        return list;
    }

private:
    mutable std::mutex mutex_;
    std::vector<Entry> entries_;
};

class FakeDarkWebViewModel final : public app::DarkWebViewModel {
public:
    FakeDarkWebViewModel(std::shared_ptr<ViewModelLog> log, std::shared_ptr<engine::ExposedDataManager> manager, QString owner)
        : log(std::move(log)), manager(std::move(manager)), owner(std::move(owner)) {}
    void setup() override { log->add("darkWeb.setup"); }
    void scan(const QString& email, bool visibleIfLeaked, bool mainAccount) override {
        log->add("darkWeb.scan " + email.toStdString() + (visibleIfLeaked ? " visible" : " hidden") +
                 (mainAccount ? " main" : " other"));
    }
    const std::shared_ptr<ViewModelLog> log;
    const std::shared_ptr<engine::ExposedDataManager> manager;
    const QString owner;
};

class FakeAccountManagerViewModel final : public app::AccountManagerViewModel {
public:
    FakeAccountManagerViewModel(std::shared_ptr<ViewModelLog> log, std::shared_ptr<engine::AccountManager> manager,
                                std::shared_ptr<app::DarkWebViewModel> darkWeb)
        : log(std::move(log)), manager(std::move(manager)), darkWeb(std::move(darkWeb)) {}
    void setup() override { log->add("accounts.setup"); }
    const std::shared_ptr<ViewModelLog> log;
    const std::shared_ptr<engine::AccountManager> manager;
    const std::shared_ptr<app::DarkWebViewModel> darkWeb;
};

inline app::ViewModelFactories fakeViewModelFactories(const std::shared_ptr<ViewModelLog>& log) {
    return app::ViewModelFactories{
        [log](std::shared_ptr<engine::ExposedDataManager> manager, const QString& owner) {
            // Logged before construction, so the make line comes ahead of anything the new object
            // logs.
            log->add("darkWeb.make");
            return std::make_shared<FakeDarkWebViewModel>(log, std::move(manager), owner);
        },
        [log](std::shared_ptr<engine::AccountManager> manager, std::shared_ptr<app::DarkWebViewModel> darkWeb) {
            log->add("accounts.make");
            return std::make_shared<FakeAccountManagerViewModel>(log, std::move(manager), std::move(darkWeb));
        }};
}

}  // namespace core_testing

#include "app/passwords/saved_logins_reader.h"

#include <QCoreApplication>
#include <QThread>

#include <malloc.h>

#include <algorithm>
#include <utility>

#include "app/services/app_notifications.h"
#include "app/services/icons/web_server_icons_loader.h"
#include "app/services/statistics/events.h"
#include "app/services/statistics/statistic.h"
#include "app/services/string_extensions.h"
#include "app/services/user_notifications_controller.h"
#include "platform/core/log.h"
#include "platform/dispatch/dispatch_group.h"
#include "platform/dispatch/dispatch_queue.h"
#include "platform/dispatch/thread_check.h"
#include "platform/notifications/notification_center.h"
#include "platform/qt/run_on.h"

namespace app {

namespace {

SavedLogin savedLogin(const engine::AccountItem& item, const std::optional<engine::AccountManager::OpenedLogin>& opened) {
    SavedLogin row;
    row.id = QString::fromStdString(item.id());
    row.domain = QString::fromStdString(item.domain());
    if (opened) {
        row.login = QString::fromStdString(opened->login);
        row.password = QString::fromStdString(opened->password);
    }
    return row;
}

// Opens each item once, off the main thread; an item that no longer opens keeps no login or
// password.
std::vector<SavedLogin> openSavedLogins(const engine::AccountManager& manager, const engine::AccountItemSet& items) {
    std::vector<SavedLogin> rows;
    rows.reserve(items.size());
    for (const auto& item : items) rows.push_back(savedLogin(item, manager.open(item)));
    return rows;
}

// Every stored login, read at once and opened side by side on workers (thousands of logins
// take a while one after the other); none when the store cannot be read (logged).
std::vector<SavedLogin> openAllSavedLogins(const engine::AccountManager& manager) {
    auto stored = manager.readStoredItems();
    if (!stored) {
        platform::log("Saved logins could not be read: " + stored.error().description());
        return {};
    }
    std::vector<SavedLogin> rows(stored->size());
    platform::concurrentPerform(rows.size(), [&](std::size_t i) {
        const auto& login = (*stored)[i];
        rows[i] = savedLogin(login.item, manager.open(login.sealed));
    });
    return rows;
}

}  // namespace

// Receives the manager's change reports (inline on the main thread, where the store reports
// them) for as long as the view model exists.
class SavedLoginsReader::Relay final : public engine::AccountManagerObserver {
public:
    explicit Relay(SavedLoginsReader* model) : model_(model) {}
    void accountManagerDidChange(engine::AccountManager&, const engine::AccountManagerChange& change) override {
        if (model_) model_->changed(change);
    }
    SavedLoginsReader* model_;
};

SavedLoginsReader::SavedLoginsReader(std::shared_ptr<engine::AccountManager> manager,
                                           std::shared_ptr<SavedLoginsBreachMonitor> monitor, Dependencies dependencies,
                                           QObject* parent)
    : QObject(parent), manager_(std::move(manager)), monitor_(std::move(monitor)), deps_(std::move(dependencies)) {
    // Made on a worker by the application core, it still lives on the main thread.
    if (!parent && QCoreApplication::instance() && thread() != QCoreApplication::instance()->thread())
        moveToThread(QCoreApplication::instance()->thread());
    if (!deps_.sendEvent) deps_.sendEvent = [](const StatisticEvent& event) { Statistic::shared().sendEvent(event); };
    if (!deps_.postCredentialsSaved)
        deps_.postCredentialsSaved = [] { CWUserNotificationsController::shared().postCredentialsSavedNotification(); };
    if (!deps_.loadIcon) {
        auto loader = std::make_shared<CWWebServerIconsLoader>();
        deps_.loadIcon = [loader](const QString& domain, std::function<void(const QImage&)> done) {
            loader->loadIconForDomain(domain, std::move(done));
        };
    }
}

SavedLoginsReader::~SavedLoginsReader() {
    if (relay_) {
        relay_->model_ = nullptr;
        manager_->removeObserver(relay_.get());
    }
}

void SavedLoginsReader::setup() {
    if (relay_) return;
    relay_ = std::make_shared<Relay>(this);
    // No queue: reported inline on the main thread, in the order of the store's changes. Reports
    // that arrive before the first read is applied wait behind it (working_ is set until then).
    manager_->addObserver(relay_);
    auto read = [manager = manager_] {
        Batch batch;
        batch.full = true;
        batch.kind = Batch::Kind::load;
        batch.put = openAllSavedLogins(*manager);
        // The read's temporaries (every stored record, twice sealed) are freed by now, in the
        // heaps of several workers: hand the free pages back rather than keep them resident.
        malloc_trim(0);
        return batch;
    };
    if (QThread::currentThread() != thread()) {
        // Made by the application core on a worker: read here, apply on the main thread.
        auto batch = std::make_shared<Batch>(read());
        platform::runOn(this, [this, batch] {
            apply(std::move(*batch));
            startNext();
        });
        return;
    }
    jobs_.push_front(std::move(read));
    working_ = false;
    startNext();
}

void SavedLoginsReader::changed(const engine::AccountManagerChange& change) {
    // Deletions first, then additions, then changes, each as a job of its own so the events
    // stay one per kind of report.
    if (!change.deleted.empty()) {
        std::vector<QString> ids;
        for (const auto& item : change.deleted) ids.push_back(QString::fromStdString(item.id()));
        enqueue([ids] {
            Batch batch;
            batch.kind = Batch::Kind::deleted;
            batch.removed = ids;
            return batch;
        });
    }
    auto open = [this](const engine::AccountItemSet& items, Batch::Kind kind) {
        enqueue([manager = manager_, items, kind] {
            Batch batch;
            batch.kind = kind;
            batch.put = openSavedLogins(*manager, items);
            return batch;
        });
    };
    if (!change.added.empty()) open(change.added, Batch::Kind::added);
    if (!change.updated.empty()) open(change.updated, Batch::Kind::updated);
}

void SavedLoginsReader::enqueue(Job job) {
    jobs_.push_back(std::move(job));
    if (!working_) startNext();
}

void SavedLoginsReader::startNext() {
    if (jobs_.empty()) {
        working_ = false;
        return;
    }
    working_ = true;
    Job job = std::move(jobs_.front());
    jobs_.pop_front();
    auto done = platform::callbackOn(this, [this](const std::shared_ptr<Batch>& batch) {
        apply(std::move(*batch));
        startNext();
    });
    platform::DispatchQueue::global()->async([job = std::move(job), done]() mutable {
        done(std::make_shared<Batch>(job()));
    });
}

void SavedLoginsReader::linkAndScan(SavedLogin& row, bool scanIfUnmonitored) {
    if (!monitor_ || !row.login || !isEmail(*row.login)) return;
    row.monitored = monitor_->account(*row.login);
    if (row.monitored || !scanIfUnmonitored) return;
    if (isMaskedEmail(*row.login)) monitor_->scanAndShowIfVulnerable(*row.login);
    else monitor_->scan(*row.login);
}

void SavedLoginsReader::loadIconIfNeeded(const QString& id) {
    auto found = items_.find(id);
    if (found == items_.end() || !iconRequested_.insert(id).second) return;
    requestIcon(id, found->second.domain);
}

QImage SavedLoginsReader::icon(const QString& id) const {
    const auto found = icons_.find(id);
    return found == icons_.end() ? QImage() : found->second;
}

void SavedLoginsReader::requestIcon(const QString& id, const QString& domain) {
    auto store = platform::callbackOn(this, [this, id](const QImage& icon) {
        if (!items_.contains(id) || icon.isNull()) return;
        icons_.insert_or_assign(id, icon);
        // Icons arrive one by one, a screenful or more at a time: one report for all that
        // arrived within the same turn of the event loop.
        iconsArrived_.push_back(id);
        if (iconsArrived_.size() > 1) return;
        platform::runOn(this, [this] { emit iconsChanged(std::exchange(iconsArrived_, {})); });
    });
    deps_.loadIcon(domain, std::move(store));
}

void SavedLoginsReader::apply(Batch batch) {
    using Kind = Batch::Kind;
    if (batch.kind == Kind::deleted) {
        for (const QString& id : batch.removed) {
            auto found = items_.find(id);
            if (found == items_.end()) continue;
            const auto& login = found->second.login;
            if (monitor_ && login && isMaskedEmail(*login)) monitor_->removeAccount(*login);
            iconRequested_.erase(id);
            icons_.erase(id);
            items_.erase(found);
        }
    } else {
        if (batch.full) {
            items_.clear();
            iconRequested_.clear();
            icons_.clear();
        }
        for (auto& row : batch.put) {
            auto existing = items_.find(row.id);
            // An addition of a login already listed keeps the listed row.
            if (existing != items_.end() && batch.kind == Kind::added) continue;
            linkAndScan(row, batch.kind == Kind::added);
            // Asked for again once the row is shown (loadIconIfNeeded).
            iconRequested_.erase(row.id);
            items_.insert_or_assign(row.id, std::move(row));
        }
    }
    if (batch.kind == Kind::load) {
        loaded_ = true;
        emit rowsChanged();
        emit loaded();
        // Listing the first read left its temporaries (a sorted copy of every row, the list's
        // lookup sets) freed in the heap: hand those pages back too, off the main thread.
        platform::DispatchQueue::global()->async([] { malloc_trim(0); });
        return;
    }
    emit rowsChanged();
    switch (batch.kind) {
    case Kind::added:
        deps_.sendEvent(Events::AccountManager::addAccount());
        deps_.postCredentialsSaved();
        platform::NotificationCenter::defaultCenter().post(AppNotifications::emailAddedToSafeLogins, this);
        break;
    case Kind::updated: deps_.postCredentialsSaved(); break;
    case Kind::deleted: deps_.sendEvent(Events::AccountManager::removeAccount()); break;
    case Kind::load: break;
    }
}

std::vector<SavedLogin> SavedLoginsReader::rows() const {
    std::vector<SavedLogin> rows;
    rows.reserve(items_.size());
    for (const auto& [id, row] : items_) rows.push_back(row);
    std::sort(rows.begin(), rows.end(), [](const SavedLogin& a, const SavedLogin& b) { return a.id < b.id; });
    return rows;
}

void SavedLoginsReader::deleteLogin(const QString& id) {
    if (!manager_) return;
    manager_->deleteBy(id.toStdString(), [](std::optional<engine::SecretsError> error) {
        if (error) platform::log("A saved login could not be deleted: " + error->description());
    });
}

void SavedLoginsReader::monitoredAddressAdded(const std::shared_ptr<const MonitoredAddress>& address) {
    if (!address) return;
    link(address->email(), address);
}

void SavedLoginsReader::monitoredAddressRemoved(const QString& email) { link(email, nullptr); }

void SavedLoginsReader::link(const QString& email, const std::shared_ptr<const MonitoredAddress>& address) {
    // Most addresses match no login: then the rows stay as they are, unreported.
    bool changed = false;
    for (auto& [id, row] : items_) {
        if (row.login != email || row.monitored == address) continue;
        row.monitored = address;
        changed = true;
    }
    if (changed) emit rowsChanged();
}

}  // namespace app

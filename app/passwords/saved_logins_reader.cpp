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
// take a while one after the other); a store that cannot be read is an error (logged).
ui::ListUpdater<SavedLogin>::Result openAllSavedLogins(const engine::AccountManager& manager) {
    auto stored = manager.readStoredItems();
    if (!stored) {
        platform::log("Saved logins could not be read: " + stored.error().description());
        return ui::ListUpdater<SavedLogin>::Result::failure(QString::fromStdString(stored.error().description()));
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

SavedLoginsReader::SavedLoginsReader(ui::ListModel<SavedLogin>* rows, std::shared_ptr<engine::AccountManager> manager,
                                     std::shared_ptr<SavedLoginsBreachMonitor> monitor, Dependencies dependencies, QObject* parent)
    : QObject(parent), manager_(std::move(manager)), monitor_(std::move(monitor)), deps_(std::move(dependencies)), rows_(rows) {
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
    // The whole list, opened on workers.
    auto load = [manager = manager_](Updater::Completion done) {
        platform::DispatchQueue::global()->async([manager, done] {
            auto read = openAllSavedLogins(*manager);
            // The read's temporaries (every stored record, twice sealed) are freed by now, in the
            // heaps of several workers: hand the free pages back rather than keep them resident.
            malloc_trim(0);
            done(read);
        });
    };
    updater_ = new Updater(
        rows_, std::move(load),
        [this](const QString&) {
            // A store that cannot be read is not an empty one: the rows shown stay.
            readFailed_ = true;
            emit readFailed();
        },
        [this] { readApplied(); });  // owned by the rows
    updater_->setOrder([](const SavedLogin& a, const SavedLogin& b) { return a.id < b.id; });
    // A read is linked to breach monitoring as it arrives, so an address that monitoring listed
    // while the logins were read (or on their way) links them.
    updater_->setArrival([this](std::vector<SavedLogin>& rows) {
        for (SavedLogin& row : rows) {
            // Taken out again by the deletion's change, which the updater keeps over this answer.
            if (deletedWhileReading_.count(row.id)) dropFromMonitoring(row);
            linkAndScan(row, false);
        }
        deletedWhileReading_.clear();
    });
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
    changes_ = platform::DispatchQueue::serial("saved-logins-changes");
    // No queue: reported inline on the main thread, in the order of the store's changes.
    manager_->addObserver(relay_);
    // Made by the application core on a worker: the read starts from the main thread.
    if (QThread::currentThread() != thread()) platform::runOn(this, [this] { updater_->reload(); });
    else updater_->reload();
}

void SavedLoginsReader::retryFailedRead() {
    QUILLON_ASSERT_MAIN_THREAD();
    if (readFailed_) updater_->reload();
}

void SavedLoginsReader::readApplied() {
    const bool recovered = std::exchange(readFailed_, false);
    // Before the first read the pane learns of it by loaded(); after it, by the rows' change.
    if (recovered && loaded_) emit rowsChanged();
    firstReadApplied();
}

void SavedLoginsReader::firstReadApplied() {
    if (loaded_) return;
    loaded_ = true;
    emit rowsChanged();
    emit loaded();
    // Listing the first read left its temporaries (a sorted copy of every row, the list's
    // lookup sets) freed in the heap: hand those pages back too, off the main thread.
    platform::DispatchQueue::global()->async([] { malloc_trim(0); });
}

void SavedLoginsReader::changed(const engine::AccountManagerChange& change) {
    // The store answers again: a read that failed is tried again, asked for before the change so
    // that the change is kept over its answer.
    retryFailedRead();
    // Deletions first, then additions, then changes, each as a change of its own so the events
    // stay one per kind of report.
    if (!change.deleted.empty()) {
        std::vector<QString> ids;
        for (const auto& item : change.deleted) ids.push_back(QString::fromStdString(item.id()));
        // Nothing to open, but behind the openings of earlier reports.
        changes_->async([ids, apply = platform::callbackOn(this, [this](const std::vector<QString>& removed) {
                             this->apply(removed, {}, ChangeKind::deleted);
                         })] { apply(ids); });
    }
    if (!change.added.empty()) open(change.added, ChangeKind::added);
    if (!change.updated.empty()) open(change.updated, ChangeKind::updated);
}

void SavedLoginsReader::open(const engine::AccountItemSet& items, ChangeKind kind) {
    auto apply = platform::callbackOn(this, [this, kind](const std::shared_ptr<std::vector<SavedLogin>>& put) {
        this->apply({}, std::move(*put), kind);
    });
    changes_->async([manager = manager_, items, apply] {
        apply(std::make_shared<std::vector<SavedLogin>>(openSavedLogins(*manager, items)));
    });
}

void SavedLoginsReader::dropFromMonitoring(const SavedLogin& row) {
    if (monitor_ && row.login && isMaskedEmail(*row.login)) monitor_->removeAccount(*row.login);
}

void SavedLoginsReader::linkAndScan(SavedLogin& row, bool scanIfUnmonitored) {
    if (!monitor_ || !row.login || !isEmail(*row.login)) return;
    row.monitored = monitor_->account(*row.login);
    if (row.monitored || !scanIfUnmonitored) return;
    if (isMaskedEmail(*row.login)) monitor_->scanAndShowIfVulnerable(*row.login);
    else monitor_->scan(*row.login);
}

void SavedLoginsReader::loadIconIfNeeded(const SavedLogin& row) {
    if (!iconRequested_.insert(row.id).second) return;
    requestIcon(row.id, row.domain);
}

QImage SavedLoginsReader::icon(const QString& id) const {
    const auto found = icons_.find(id);
    return found == icons_.end() ? QImage() : found->second;
}

void SavedLoginsReader::requestIcon(const QString& id, const QString& domain) {
    auto store = platform::callbackOn(this, [this, id](const QImage& icon) {
        if (icon.isNull() || !rows_->indexOf(id)) return;
        icons_.insert_or_assign(id, icon);
        // Icons arrive one by one, a screenful or more at a time: one report for all that
        // arrived within the same turn of the event loop.
        iconsArrived_.push_back(id);
        if (iconsArrived_.size() > 1) return;
        platform::runOn(this, [this] { emit iconsChanged(std::exchange(iconsArrived_, {})); });
    });
    deps_.loadIcon(domain, std::move(store));
}

void SavedLoginsReader::apply(std::vector<QString> removed, std::vector<SavedLogin> put, ChangeKind kind) {
    if (kind == ChangeKind::deleted) {
        std::unordered_set<QString> gone(removed.begin(), removed.end());
        for (const SavedLogin& row : rows_->rows()) {
            if (gone.erase(row.id)) dropFromMonitoring(row);
        }
        if (updater_->isLoading()) deletedWhileReading_.insert(gone.begin(), gone.end());
        for (const QString& id : removed) {
            iconRequested_.erase(id);
            icons_.erase(id);
        }
    } else {
        std::unordered_set<QString> listed;
        // An addition of a login already listed keeps the listed row.
        if (kind == ChangeKind::added) {
            for (const SavedLogin& row : rows_->rows()) listed.insert(row.id);
        }
        std::erase_if(put, [&](const SavedLogin& row) { return listed.count(row.id) > 0; });
        for (SavedLogin& row : put) {
            linkAndScan(row, kind == ChangeKind::added);
            // Asked for again once the row is shown (loadIconIfNeeded).
            iconRequested_.erase(row.id);
        }
    }
    updater_->change(removed, std::move(put));
    emit rowsChanged();
    switch (kind) {
    case ChangeKind::added:
        deps_.sendEvent(Events::AccountManager::addAccount());
        deps_.postCredentialsSaved();
        platform::NotificationCenter::defaultCenter().post(AppNotifications::emailAddedToSafeLogins, this);
        break;
    case ChangeKind::updated: deps_.postCredentialsSaved(); break;
    case ChangeKind::deleted: deps_.sendEvent(Events::AccountManager::removeAccount()); break;
    }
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
    std::vector<SavedLogin> relinked;
    for (const SavedLogin& row : rows_->rows()) {
        if (row.login != email || row.monitored == address) continue;
        relinked.push_back(row);
        relinked.back().monitored = address;
    }
    if (relinked.empty()) return;
    updater_->change({}, std::move(relinked));
    emit rowsChanged();
}

}  // namespace app

#include "app/passwords/saved_logins_view_model.h"

#include <QCoreApplication>
#include <QThread>

#include <algorithm>
#include <utility>

#include "app/services/app_notifications.h"
#include "app/services/icons/web_server_icons_loader.h"
#include "app/services/statistics/events.h"
#include "app/services/statistics/statistic.h"
#include "app/services/string_extensions.h"
#include "app/services/user_notifications_controller.h"
#include "platform/core/log.h"
#include "platform/dispatch/dispatch_queue.h"
#include "platform/dispatch/thread_check.h"
#include "platform/notifications/notification_center.h"
#include "platform/qt/run_on.h"

namespace app {

namespace {

// Opens each item once, off the main thread; an item that no longer opens keeps no login or
// password.
std::vector<SavedLogin> openSavedLogins(const engine::AccountManager& manager, const engine::AccountItemSet& items) {
    std::vector<SavedLogin> rows;
    rows.reserve(items.size());
    for (const auto& item : items) {
        SavedLogin row;
        row.id = QString::fromStdString(item.id());
        row.domain = QString::fromStdString(item.domain());
        if (auto opened = manager.open(item)) {
            row.login = QString::fromStdString(opened->login);
            row.password = QString::fromStdString(opened->password);
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

// Plain character order of the UTF-16 units, case-sensitive, no locale.
bool loginLess(const std::optional<QString>& a, const std::optional<QString>& b) {
    if (!a) return b.has_value();
    if (!b) return false;
    return QString::compare(*a, *b, Qt::CaseSensitive) < 0;
}

}  // namespace

// Receives the manager's change reports (inline on the main thread, where the store reports
// them) for as long as the view model exists.
class SavedLoginsViewModel::Relay final : public engine::AccountManagerObserver {
public:
    explicit Relay(SavedLoginsViewModel* model) : model_(model) {}
    void accountManagerDidChange(engine::AccountManager&, const engine::AccountManagerChange& change) override {
        if (model_) model_->changed(change);
    }
    SavedLoginsViewModel* model_;
};

SavedLoginsViewModel::SavedLoginsViewModel(std::shared_ptr<engine::AccountManager> manager,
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

SavedLoginsViewModel::~SavedLoginsViewModel() {
    if (relay_) {
        relay_->model_ = nullptr;
        manager_->removeObserver(relay_.get());
    }
}

void SavedLoginsViewModel::setup() {
    if (relay_) return;
    relay_ = std::make_shared<Relay>(this);
    // No queue: reported inline on the main thread, in the order of the store's changes. Reports
    // that arrive before the first read is applied wait behind it (working_ is set until then).
    manager_->addObserver(relay_);
    auto read = [manager = manager_] {
        Batch batch;
        batch.full = true;
        batch.kind = Batch::Kind::load;
        batch.put = openSavedLogins(*manager, manager->items());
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

const SavedLogin* SavedLoginsViewModel::item(const QString& id) const {
    auto found = items_.find(id);
    return found == items_.end() ? nullptr : &found->second;
}

void SavedLoginsViewModel::changed(const engine::AccountManagerChange& change) {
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

void SavedLoginsViewModel::enqueue(Job job) {
    jobs_.push_back(std::move(job));
    if (!working_) startNext();
}

void SavedLoginsViewModel::startNext() {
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

void SavedLoginsViewModel::linkAndScan(SavedLogin& row, bool scanIfUnmonitored) {
    if (!monitor_ || !row.login || !isEmail(*row.login)) return;
    row.monitored = monitor_->account(*row.login);
    if (row.monitored || !scanIfUnmonitored) return;
    if (isMaskedEmail(*row.login)) monitor_->scanAndShowIfVulnerable(*row.login);
    else monitor_->scan(*row.login);
}

void SavedLoginsViewModel::requestIcon(const QString& id, const QString& domain) {
    auto store = platform::callbackOn(this, [this, id](const QImage& icon) {
        auto found = items_.find(id);
        if (found == items_.end() || icon.isNull()) return;
        found->second.icon = icon;
        for (auto& row : sorted_) {
            if (row.id == id) {
                row.icon = icon;
                break;
            }
        }
        // Icons arrive one by one, thousands at a first start: one report for all that arrived
        // within the same turn of the event loop.
        if (std::exchange(iconReportPending_, true)) return;
        QMetaObject::invokeMethod(
            this,
            [this] {
                iconReportPending_ = false;
                emit iconsChanged();
            },
            Qt::QueuedConnection);
    });
    deps_.loadIcon(domain, std::move(store));
}

void SavedLoginsViewModel::apply(Batch batch) {
    using Kind = Batch::Kind;
    if (batch.kind == Kind::deleted) {
        for (const QString& id : batch.removed) {
            auto found = items_.find(id);
            if (found == items_.end()) continue;
            const auto& login = found->second.login;
            if (monitor_ && login && isMaskedEmail(*login)) monitor_->removeAccount(*login);
            items_.erase(found);
        }
    } else {
        if (batch.full) items_.clear();
        for (auto& row : batch.put) {
            auto existing = items_.find(row.id);
            // An addition of a login already listed keeps the listed row.
            if (existing != items_.end() && batch.kind == Kind::added) continue;
            if (existing != items_.end()) row.icon = existing->second.icon;
            linkAndScan(row, batch.kind == Kind::added);
            requestIcon(row.id, row.domain);
            items_.insert_or_assign(row.id, std::move(row));
        }
    }
    sort();
    if (batch.kind == Kind::load) {
        loaded_ = true;
        emit itemsChanged();
        emit loaded();
        return;
    }
    emit itemsChanged();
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

void SavedLoginsViewModel::sort() {
    sorted_.clear();
    sorted_.reserve(items_.size());
    for (const auto& [id, row] : items_) sorted_.push_back(row);
    const bool up = ascending_;
    if (sortType_ == SavedLoginsSort::byDomain) {
        std::sort(sorted_.begin(), sorted_.end(), [up](const SavedLogin& a, const SavedLogin& b) {
            const int order = QString::compare(a.domain, b.domain, Qt::CaseSensitive);
            return up ? order < 0 : order > 0;
        });
    } else {
        std::sort(sorted_.begin(), sorted_.end(), [up](const SavedLogin& a, const SavedLogin& b) {
            return up ? loginLess(a.login, b.login) : loginLess(b.login, a.login);
        });
    }
}

void SavedLoginsViewModel::setSortType(SavedLoginsSort sortType) {
    sortType_ = sortType;
    sort();
    emit itemsChanged();
}

void SavedLoginsViewModel::setAscending(bool ascending) {
    ascending_ = ascending;
    sort();
    emit itemsChanged();
}

void SavedLoginsViewModel::monitoredAddressAdded(const std::shared_ptr<const MonitoredAddress>& address) {
    if (!address) return;
    const QString email = address->email();
    for (auto& row : sorted_) if (row.login == email) row.monitored = address;
    for (auto& [id, row] : items_) if (row.login == email) row.monitored = address;
    emit itemsChanged();
}

void SavedLoginsViewModel::monitoredAddressRemoved(const QString& email) {
    for (auto& row : sorted_) if (row.login == email) row.monitored.reset();
    for (auto& [id, row] : items_) if (row.login == email) row.monitored.reset();
    emit itemsChanged();
}

std::optional<QUrl> siteUrl(const QString& domain) {
    if (domain.isEmpty()) return std::nullopt;
    // A bare host name only: anything that would change the URL's shape is refused.
    for (QChar c : domain) {
        if (c.isSpace() || c == u'/' || c == u'\\' || c == u'?' || c == u'#' || c == u'@' || c == u':' || c == u'%')
            return std::nullopt;
    }
    QUrl url;
    url.setScheme(QStringLiteral("https"));
    url.setHost(domain, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty()) return std::nullopt;
    return url;
}

}  // namespace app

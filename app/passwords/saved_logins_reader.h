#pragma once

#include <QImage>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "app/ui/list_model.h"
#include "app/ui/list_updater.h"
#include "engine/accounts/account_manager.h"

namespace platform {
class DispatchQueue;
}

namespace app {

class StatisticEvent;

// One monitored address as the saved logins see breach monitoring.
class MonitoredAddress {
public:
    virtual ~MonitoredAddress() = default;
    virtual QString email() const = 0;
    virtual int breachCount() const = 0;
    bool hasBreaches() const { return breachCount() > 0; }
    // Every breach of the address was marked done by the user.
    virtual bool isCompleted() const = 0;
};

// What the saved logins read of, and ask from, breach monitoring. Main thread.
class SavedLoginsBreachMonitor {
public:
    virtual ~SavedLoginsBreachMonitor() = default;
    // The monitored address exactly equal to email, or none.
    virtual std::shared_ptr<const MonitoredAddress> account(const QString& email) const = 0;
    // Starts monitoring a new address.
    virtual void scan(const QString& email) = 0;
    // The same for a masked address: it is listed only once a breach is found.
    virtual void scanAndShowIfVulnerable(const QString& email) = 0;
    // Stops monitoring the address.
    virtual void removeAccount(const QString& email) = 0;
};

// One saved login as the list shows it: what was opened of it and the monitored address whose
// address equals the login. Its site icon is kept apart (SavedLoginsReader::icon): icons arrive
// a few rows at a time and change nothing else.
struct SavedLogin {
    QString id;
    QString domain;
    std::optional<QString> login;
    std::optional<QString> password;
    std::shared_ptr<const MonitoredAddress> monitored;

    bool hasBreaches() const { return monitored && monitored->hasBreaches(); }
    bool operator==(const SavedLogin& other) const {
        return id == other.id && domain == other.domain && login == other.login && password == other.password &&
               monitored == other.monitored;
    }
};

// Feeds the signed-in user's saved logins, as read from the Engine's account manager, into a list
// model through its ListUpdater: the model's rows are the kept logins, ordered by id.
//
// The logins are opened once, off the main thread (setup() loads them all, each change report
// opens only the logins it names), and kept: a listing costs no decryption. Change reports are
// opened one at a time, in order, on a queue of the reader's own; each reaches the updater as one
// change (the ids taken out, the logins put in) on the main thread, and rowsChanged is emitted
// (also while a read runs: the updater keeps the change over that read's answer). A read is linked
// to breach monitoring as it arrives, a change's logins as they are put. A store that cannot be
// read is reported (readFailed); the logins listed stay, and the store is read again at the next
// change report (before the change, which the updater then keeps over that read) and whenever
// retryFailedRead() asks, until a read succeeds.
// Added logins send one usage event, one "credentials saved" notification and one
// "EmailAddedToSafeLogins" application notification per report, and new e-mail logins that breach
// monitoring does not list yet are handed to it for a scan. A deleted masked-address login is
// dropped from breach monitoring (from the copy kept here, or from the answer of the read that
// ran when it was deleted: the store can no longer open a deleted login).
//
// Lives on the main thread (one made on a worker moves there, or with its parent). setup() is
// called once, on any thread; the saved logins are read on a worker.
class SavedLoginsReader final : public QObject {
    Q_OBJECT

public:
    struct Dependencies {
        // Usage events; default: the application's statistics sender.
        std::function<void(const StatisticEvent&)> sendEvent;
        // The "credentials saved" user notification; default: the shared notifications controller.
        std::function<void()> postCredentialsSaved;
        // Loads a site icon and calls back on any thread; default: a website icon loader.
        std::function<void(const QString& domain, std::function<void(const QImage&)>)> loadIcon;
    };

    // Keeps rows (which outlives the reader, or goes with it) current.
    SavedLoginsReader(ui::ListModel<SavedLogin>* rows, std::shared_ptr<engine::AccountManager> manager,
                      std::shared_ptr<SavedLoginsBreachMonitor> monitor, Dependencies dependencies = {}, QObject* parent = nullptr);
    ~SavedLoginsReader() override;

    // Observes the manager and reads every saved login off the main thread.
    void setup();
    bool isLoaded() const { return loaded_; }
    // The store could not be read (the last read failed and none succeeded since).
    bool hasReadFailed() const { return readFailed_; }
    // Reads the store again when the last read failed; does nothing otherwise.
    void retryFailedRead();
    const std::shared_ptr<engine::AccountManager>& accountManager() const { return manager_; }

    // Asks for the login's site icon unless it was asked for since the login was read or last
    // changed: icons are loaded for the rows a view shows, not for every kept login at once.
    void loadIconIfNeeded(const SavedLogin& row);
    // The login's site icon as last loaded; null until one arrived.
    QImage icon(const QString& id) const;

    // Deletes the login from the store; the kept copy goes when the store reports the deletion.
    void deleteLogin(const QString& id);

    // Links (or unlinks) every login equal to the address.
    void monitoredAddressAdded(const std::shared_ptr<const MonitoredAddress>& address);
    void monitoredAddressRemoved(const QString& email);

signals:
    // The logins or their links changed (not only their icons).
    void rowsChanged();
    // Site icons arrived for these kept logins; nothing else changed.
    void iconsChanged(const QStringList& ids);
    // The first read was applied (after its rowsChanged).
    void loaded();
    // The store could not be read.
    void readFailed();

private:
    class Relay;
    using Updater = ui::ListUpdater<SavedLogin>;
    enum class ChangeKind { added, updated, deleted };

    void changed(const engine::AccountManagerChange& change);
    // Opens the items on the change queue, then hands them to the updater as one change.
    void open(const engine::AccountItemSet& items, ChangeKind kind);
    void apply(std::vector<QString> removed, std::vector<SavedLogin> put, ChangeKind kind);
    // A read was applied: a failure before it is over.
    void readApplied();
    void firstReadApplied();
    // A deleted masked-address login leaves breach monitoring.
    void dropFromMonitoring(const SavedLogin& row);
    void linkAndScan(SavedLogin& row, bool scanIfUnmonitored);
    // Links every login equal to email to the address (none: unlinks them).
    void link(const QString& email, const std::shared_ptr<const MonitoredAddress>& address);
    void requestIcon(const QString& id, const QString& domain);

    const std::shared_ptr<engine::AccountManager> manager_;
    const std::shared_ptr<SavedLoginsBreachMonitor> monitor_;
    Dependencies deps_;
    std::shared_ptr<Relay> relay_;
    ui::ListModel<SavedLogin>* rows_;
    Updater* updater_;
    // Opens the logins of change reports one report at a time, so that their changes reach the
    // updater in the order of the store's reports.
    std::shared_ptr<platform::DispatchQueue> changes_;

    // The kept logins' site icons that arrived.
    std::unordered_map<QString, QImage> icons_;
    // The logins whose icon was asked for since they were read or last changed.
    std::unordered_set<QString> iconRequested_;
    bool loaded_ = false;
    bool readFailed_ = false;
    // Logins deleted while a read ran that had not been listed: the read may still hold them.
    std::unordered_set<QString> deletedWhileReading_;
    // Icons that arrived since the last iconsChanged.
    QStringList iconsArrived_;
};

}  // namespace app

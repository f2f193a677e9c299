#pragma once

#include <QCollator>
#include <QObject>
#include <QSet>
#include <QSortFilterProxyModel>
#include <QString>
#include <QUrl>

#include <memory>
#include <optional>
#include <vector>

#include "app/passwords/saved_logins_reader.h"
#include "app/services/view_models.h"
#include "app/ui/list_model.h"

namespace app {

enum class SavedLoginsSort { byName = 0, byDomain = 1 };

// A menu entry of the sorting menu for the saved logins.
struct SavedLoginsSortType {
    SavedLoginsSort value = SavedLoginsSort::byName;
    QString description() const { return value == SavedLoginsSort::byName ? QStringLiteral("Name") : QStringLiteral("Domain"); }
    QString ascendingTitle() const { return QStringLiteral("Ascending"); }
    QString descendingTitle() const { return QStringLiteral("Descending"); }
    bool operator==(const SavedLoginsSortType&) const = default;
};

// The saved logins in the chosen order over the list of kept logins: by login or by domain, in the
// user's language without regard to case ("alice", "Bob", "carol"); a login that did not open
// sorts below every other. Rows the chosen key does not tell apart follow the other key (the
// domain for logins, the login for domains) and then their ids, both ascending whichever way the
// list runs, so the order of equal rows never changes between two readings.
class SavedLoginsSortModel final : public QSortFilterProxyModel {
    Q_OBJECT

public:
    SavedLoginsSortModel(ui::ListModel<SavedLogin>* rows, QObject* parent);
    void setSortType(SavedLoginsSort sortType);
    SavedLoginsSort sortType() const { return sortType_; }

protected:
    bool lessThan(const QModelIndex& left, const QModelIndex& right) const override;

private:
    ui::ListModel<SavedLogin>* rows_;
    SavedLoginsSort sortType_ = SavedLoginsSort::byName;
    QCollator collator_;
};

// The Safe Logins feature model: the signed-in user's saved logins over the Engine's account
// manager (kept current in its list model by a SavedLoginsReader), offered as a list model and,
// in the chosen order, as a sort model that the pane shows. It also keeps whose passwords show in
// clear.
//
// Lives on the main thread (one made on a worker moves there). setup() is called once, right after
// construction, on any thread (the application core makes its view models on a worker); the saved
// logins are read on a worker.
class SavedLoginsViewModel final : public QObject, public AccountManagerViewModel {
    Q_OBJECT

public:
    using Dependencies = SavedLoginsReader::Dependencies;
    // The roles of the rows besides Qt's display (the domain), decoration (the site icon, loaded
    // the first time it is asked for) and accessible text; the id answers the list template's id
    // role.
    enum Role {
        idRole = ui::ListRole::id,
        domainRole = ui::ListRole::firstCustom,
        loginRole,
        passwordRole,
        revealedRole,
        breachTextRole,
        completedRole
    };

    SavedLoginsViewModel(std::shared_ptr<engine::AccountManager> manager, std::shared_ptr<SavedLoginsBreachMonitor> monitor,
                         Dependencies dependencies = {}, QObject* parent = nullptr);
    ~SavedLoginsViewModel() override;

    // Observes the manager and reads every saved login off the main thread.
    void setup() override;
    // The first read has been applied.
    bool isLoaded() const;
    // The store could not be read: an empty list is not "no saved logins".
    bool hasReadFailed() const;
    // Reads the saved logins again when the last read failed (the pane is shown again).
    void retryFailedRead();

    const std::shared_ptr<engine::AccountManager>& accountManager() const;

    // The kept logins (ordered by id) and the same in the chosen order.
    ui::ListModel<SavedLogin>* listModel() const { return rows_; }
    QSortFilterProxyModel* sortedModel() const { return sorted_; }
    std::vector<SavedLogin> sortedItems() const;
    const SavedLogin* item(const QString& id) const;

    SavedLoginsSort sortType() const { return sorted_->sortType(); }
    bool ascending() const { return sorted_->sortOrder() == Qt::AscendingOrder; }
    // Each setting re-sorts and emits itemsChanged, also with the current value.
    void setSortType(SavedLoginsSort sortType);
    void setAscending(bool ascending);

    // Whose password shows in clear; hideAll turns every password back to bullets.
    void setRevealed(const QString& id, bool revealed);
    bool isRevealed(const QString& id) const { return revealed_.contains(id); }
    void hideAll();

    // Deletes the login from the store; its row goes when the store reports the deletion.
    void deleteLogin(const QString& id);

    // Breach monitoring reports an address it now lists, or one it dropped: every login equal to
    // the address is linked to it (or unlinked), keeping the order.
    void monitoredAddressAdded(const std::shared_ptr<const MonitoredAddress>& address);
    void monitoredAddressRemoved(const QString& email);

signals:
    // The logins, their order or their links changed (not only their icons).
    void itemsChanged();
    // Site icons arrived for rows already listed; nothing else changed.
    void iconsChanged();
    // The first read of the saved logins was applied (rows, possibly none, are in the models).
    void loaded();
    // The saved logins could not be read (the rows listed stay).
    void readFailed();

private:
    QVariant data(const SavedLogin& row, int role) const;
    void revealedChanged(const QString& id);

    ui::ListModel<SavedLogin>* rows_;
    SavedLoginsReader* reader_;
    SavedLoginsSortModel* sorted_;
    QSet<QString> revealed_;
};

// "https://" and the domain when the domain is a valid host name (a bare name, no scheme, path,
// port or user part); none otherwise.
std::optional<QUrl> siteUrl(const QString& domain);

}  // namespace app

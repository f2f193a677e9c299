/*
 * Presents the saved logins as rows for views: one list model holds them by id, a reader fills it,
 * and a proxy sorts them without moving the source rows. Changes come up from the reader as
 * signals that are passed on, while deletions, retries and monitoring reports go down to it. The
 * revealed ids are held apart from the rows, so a row the reader replaces keeps its state. Nothing
 * is read before setup().
 */
#include "app/passwords/saved_logins_view_model.h"

#include <QCoreApplication>
#include <QPixmap>

#include <utility>

namespace app {

namespace {

// A login that did not open sorts below every other.
int compareLogins(const QCollator& collator, const std::optional<QString>& a, const std::optional<QString>& b) {
    // A missing login against "bob" gives 0 - 1 = -1; two missing ones give 0, which sends the
    // caller on to its next key.
    if (!a || !b) return int(a.has_value()) - int(b.has_value());
    return collator.compare(*a, *b);
}

QString breachText(const SavedLogin& row) {
    if (!row.hasBreaches()) return {};
    // hasBreaches() has also established that monitored is set, so the pointer can be followed.
    return QStringLiteral("Email was found in %1 data breaches").arg(row.monitored->breachCount());
}

}  // namespace

SavedLoginsSortModel::SavedLoginsSortModel(ui::ListModel<SavedLogin>* rows, QObject* parent)
    : QSortFilterProxyModel(parent), rows_(rows) {
    collator_.setCaseSensitivity(Qt::CaseInsensitive);
    setSourceModel(rows);
    // With dynamic sorting on, rows that the reader later adds or changes are placed without
    // another sort() call. The call below is still needed once, as a proxy keeps the source order
    // until then.
    setDynamicSortFilter(true);
    sort(0, Qt::DescendingOrder);
}

void SavedLoginsSortModel::setSortType(SavedLoginsSort sortType) {
    sortType_ = sortType;
    // lessThan() reads sortType_, so the field must be set before the proxy sorts again.
    invalidate();
}

bool SavedLoginsSortModel::lessThan(const QModelIndex& left, const QModelIndex& right) const {
    // The proxy passes source indexes here, so their rows address rows_ directly.
    const SavedLogin* a = rows_->rowAt(left.row());
    const SavedLogin* b = rows_->rowAt(right.row());
    if (!a || !b) return false;
    const bool byDomain = sortType_ == SavedLoginsSort::byDomain;
    const auto domains = [&] { return collator_.compare(a->domain, b->domain); };
    const auto logins = [&] { return compareLogins(collator_, a->login, b->login); };
    // The other key is compared only on a tie of the chosen one.
    const int chosen = byDomain ? domains() : logins();
    if (chosen != 0) return chosen < 0;
    int other = byDomain ? logins() : domains();
    // The id settles what both keys leave equal, such as "Bob" and "bob" on one domain. For ids
    // "a" and "b" other is negative: a descending list gets false for (a, b) and true for (b, a),
    // and so still shows "a" first.
    if (other == 0) other = QString::compare(a->id, b->id);
    // A descending list asks with the rows swapped: the tie-breakers still read ascending.
    return sortOrder() == Qt::DescendingOrder ? other > 0 : other < 0;
}

// Members are built in the order they are declared, so rows_ has to stay ahead of the reader and
// the sort model, which both take it. Its callback reaches reader_ through data(), so no row may
// be asked for until that is set.
SavedLoginsViewModel::SavedLoginsViewModel(std::shared_ptr<engine::AccountManager> manager,
                                           std::shared_ptr<SavedLoginsBreachMonitor> monitor, Dependencies dependencies,
                                           QObject* parent)
    : QObject(parent),
      rows_(new ui::ListModel<SavedLogin>([this](const SavedLogin& row, int role) { return data(row, role); }, this)),
      reader_(new SavedLoginsReader(rows_, std::move(manager), std::move(monitor), std::move(dependencies), this)),
      sorted_(new SavedLoginsSortModel(rows_, this)) {
    // The reader keeps the rows current; the sort model follows on its own.
    connect(reader_, &SavedLoginsReader::rowsChanged, this, &SavedLoginsViewModel::itemsChanged);
    // Arrived icons repaint their rows alone: the rows' order and content stay.
    connect(reader_, &SavedLoginsReader::iconsChanged, this, [this](const QStringList& ids) {
        // A set makes one pass over the rows enough however many icons arrived; ids no longer
        // listed simply match nothing.
        const QSet<QString> arrived(ids.begin(), ids.end());
        const std::vector<SavedLogin>& rows = rows_->rows();
        for (std::size_t i = 0; i < rows.size(); ++i) {
            if (!arrived.contains(rows[i].id)) continue;
            const QModelIndex index = rows_->index(int(i));
            emit rows_->dataChanged(index, index, {Qt::DecorationRole});
        }
        emit iconsChanged();
    });
    connect(reader_, &SavedLoginsReader::loaded, this, &SavedLoginsViewModel::loaded);
    connect(reader_, &SavedLoginsReader::readFailed, this, &SavedLoginsViewModel::readFailed);
    // Made on a worker by the application core, it still lives on the main thread (with the
    // reader and the models, its children).
    if (!parent && QCoreApplication::instance() && thread() != QCoreApplication::instance()->thread())
        moveToThread(QCoreApplication::instance()->thread());
}

SavedLoginsViewModel::~SavedLoginsViewModel() = default;

void SavedLoginsViewModel::setup() { reader_->setup(); }

bool SavedLoginsViewModel::isLoaded() const { return reader_->isLoaded(); }

bool SavedLoginsViewModel::hasReadFailed() const { return reader_->hasReadFailed(); }

void SavedLoginsViewModel::retryFailedRead() { reader_->retryFailedRead(); }

const std::shared_ptr<engine::AccountManager>& SavedLoginsViewModel::accountManager() const { return reader_->accountManager(); }

QVariant SavedLoginsViewModel::data(const SavedLogin& row, int role) const {
    switch (role) {
    case Qt::DisplayRole:
    case domainRole: return row.domain;
    case Qt::DecorationRole:
        // A row's icon is loaded once a view asks for it to draw the row.
        reader_->loadIconIfNeeded(row);
        // Until the icon arrives the view gets an empty value. The iconsChanged handler then
        // reports the decoration role as changed, which makes the view ask again and find it here.
        if (const QImage icon = reader_->icon(row.id); !icon.isNull()) return QPixmap::fromImage(icon);
        return {};
    // A login that did not open and one that is empty both read as empty text here; only the row
    // itself, as from item(), tells them apart.
    case loginRole: return row.login.value_or(QString());
    case passwordRole: return row.password.value_or(QString());
    case revealedRole: return revealed_.contains(row.id);
    case breachTextRole: return breachText(row);
    case completedRole: return row.monitored && row.monitored->isCompleted();
    // A screen reader gets, for example, "example.com, bob, Email was found in 2 data breaches";
    // the last part is left out without breaches.
    case Qt::AccessibleTextRole: {
        QString text = row.domain + QStringLiteral(", ") + row.login.value_or(QString());
        if (row.hasBreaches()) text += QStringLiteral(", ") + breachText(row);
        return text;
    }
    default: return {};
    }
}

std::vector<SavedLogin> SavedLoginsViewModel::sortedItems() const {
    std::vector<SavedLogin> rows;
    rows.reserve(std::size_t(sorted_->rowCount()));
    // Each position in the chosen order is mapped back to its source row and copied, so the result
    // stays usable after the models change.
    for (int i = 0; i < sorted_->rowCount(); ++i) rows.push_back(*rows_->rowAt(sorted_->mapToSource(sorted_->index(i, 0)).row()));
    return rows;
}

// The pointer is the model's, not a copy: do not hold it across a change of the rows.
const SavedLogin* SavedLoginsViewModel::item(const QString& id) const {
    const auto index = rows_->indexOf(id);
    return index ? rows_->rowAt(*index) : nullptr;
}

void SavedLoginsViewModel::setSortType(SavedLoginsSort sortType) {
    sorted_->setSortType(sortType);
    // Sorting does not pass through the reader, so no rowsChanged would announce the new order.
    emit itemsChanged();
}

void SavedLoginsViewModel::setAscending(bool ascending) {
    sorted_->sort(0, ascending ? Qt::AscendingOrder : Qt::DescendingOrder);
    emit itemsChanged();
}

void SavedLoginsViewModel::revealedChanged(const QString& id) {
    // An id that is not listed has no row to repaint; the set of revealed ids is left as the
    // caller made it.
    if (const auto row = rows_->indexOf(id)) {
        const QModelIndex index = rows_->index(*row);
        emit rows_->dataChanged(index, index, {revealedRole});
    }
}

void SavedLoginsViewModel::setRevealed(const QString& id, bool revealed) {
    if (revealed) revealed_.insert(id);
    else revealed_.remove(id);
    // Comes after the set is changed, because views answer the signal by reading revealedRole
    // again.
    revealedChanged(id);
}

void SavedLoginsViewModel::hideAll() {
    // The exchange empties revealed_ before the first signal, so every repaint already reads as
    // hidden. The loop runs over the old set, which a slot calling setRevealed() cannot disturb.
    for (const QString& id : std::exchange(revealed_, {})) revealedChanged(id);
}

void SavedLoginsViewModel::deleteLogin(const QString& id) { reader_->deleteLogin(id); }

void SavedLoginsViewModel::monitoredAddressAdded(const std::shared_ptr<const MonitoredAddress>& address) {
    reader_->monitoredAddressAdded(address);
}

void SavedLoginsViewModel::monitoredAddressRemoved(const QString& email) { reader_->monitoredAddressRemoved(email); }

std::optional<QUrl> siteUrl(const QString& domain) {
    if (domain.isEmpty()) return std::nullopt;
    // A bare host name only: anything that would change the URL's shape is refused.
    for (QChar c : domain) {
        // "host:8080" is refused for its colon and "user@host" for its at sign. The colon also
        // rules out IPv6 addresses.
        if (c.isSpace() || c == u'/' || c == u'\\' || c == u'?' || c == u'#' || c == u'@' || c == u':' || c == u'%')
            return std::nullopt;
    }
    QUrl url;
    url.setScheme(QStringLiteral("https"));
    // Strict mode rejects a host with characters that are not allowed instead of repairing it, and
    // the check below turns that into no URL.
    url.setHost(domain, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty()) return std::nullopt;
    return url;
}

}  // namespace app

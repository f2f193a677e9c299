#pragma once

#include <QAbstractListModel>
#include <QString>
#include <QVariant>

#include <functional>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "platform/dispatch/thread_check.h"

namespace app::ui {

// The roles a list row answers besides Qt's display (title), decoration (icon) and tool-tip roles.
namespace ListRole {
inline constexpr int subtitle = Qt::UserRole + 1;  // QString: the second line of the row
inline constexpr int id = Qt::UserRole + 2;        // QString: the row's stable identifier
inline constexpr int firstCustom = Qt::UserRole + 16;
}  // namespace ListRole

// Leaves one row per id in rows: the last copy of each, in that copy's place. A list that names
// an id twice (a source that lists an entry twice, a batch that puts a row and then its newer
// state) means its last word on the row.
template <typename Row>
void keepLastCopies(std::vector<Row>& rows) {
    std::unordered_set<QString> seen;
    seen.reserve(rows.size());
    std::vector<bool> last(rows.size());
    bool repeated = false;
    for (std::size_t i = rows.size(); i-- > 0;) {
        last[i] = seen.insert(rows[i].id).second;
        repeated = repeated || !last[i];
    }
    if (!repeated) return;
    std::size_t kept = 0;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (last[i]) rows[kept++] = std::move(rows[i]);
    }
    rows.erase(rows.begin() + static_cast<std::ptrdiff_t>(kept), rows.end());
}

// A list model over rows of type Row, each with a stable identifier `Row::id` (a QString) and an
// equality that says whether the row still shows the same thing. It takes a whole new list at a
// time (apply) and turns the difference into row removals, insertions, moves and data changes, so
// a view keeps its selection, current row and scroll position across updates.
//
// What each role shows comes from the data function; ListRole::id is answered by the model.
// Lives on the interface thread; ListUpdater keeps it current from a source off that thread.
template <typename Row>
class ListModel : public QAbstractListModel {
public:
    using Data = std::function<QVariant(const Row& row, int role)>;

    explicit ListModel(Data data, QObject* parent = nullptr) : QAbstractListModel(parent), data_(std::move(data)) {}

    int rowCount(const QModelIndex& parent = QModelIndex()) const override {
        return parent.isValid() ? 0 : static_cast<int>(rows_.size());
    }

    QVariant data(const QModelIndex& index, int role) const override {
        if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) return {};
        const Row& row = rows_[static_cast<std::size_t>(index.row())];
        if (role == ListRole::id) return row.id;
        return data_(row, role);
    }

    const std::vector<Row>& rows() const { return rows_; }
    const Row* rowAt(int index) const {
        return index >= 0 && index < rowCount() ? &rows_[static_cast<std::size_t>(index)] : nullptr;
    }
    std::optional<int> indexOf(const QString& id) const {
        for (std::size_t i = 0; i < rows_.size(); ++i) {
            if (rows_[i].id == id) return static_cast<int>(i);
        }
        return std::nullopt;
    }

    // Makes the model hold newRows, in their order, by the smallest steps it finds: rows whose id
    // is gone are removed, rows with a new id inserted, kept rows moved into place and, where they
    // changed, reported as changed. An id that newRows names more than once is one row: its last
    // copy (keepLastCopies).
    void apply(std::vector<Row> newRows) {
        QUILLON_ASSERT_MAIN_THREAD();
        keepLastCopies(newRows);
        removeRowsMissingFrom(newRows);

        std::unordered_set<QString> present;
        present.reserve(rows_.size());
        for (const Row& row : rows_) present.insert(row.id);

        std::size_t i = 0;
        while (i < newRows.size()) {
            if (i < rows_.size() && rows_[i].id == newRows[i].id) {
                replaceIfChanged(i, std::move(newRows[i]));
                ++i;
                continue;
            }
            if (!present.count(newRows[i].id)) {
                // A run of rows that are all new goes in with one insertion.
                std::size_t end = i;
                while (end < newRows.size() && !present.count(newRows[end].id)) ++end;
                beginInsertRows(QModelIndex(), static_cast<int>(i), static_cast<int>(end - 1));
                rows_.insert(rows_.begin() + static_cast<std::ptrdiff_t>(i),
                             std::make_move_iterator(newRows.begin() + static_cast<std::ptrdiff_t>(i)),
                             std::make_move_iterator(newRows.begin() + static_cast<std::ptrdiff_t>(end)));
                endInsertRows();
                for (std::size_t k = i; k < end; ++k) present.insert(rows_[k].id);
                i = end;
                continue;
            }
            // A kept row further down: move it up into place.
            std::size_t from = i + 1;
            while (rows_[from].id != newRows[i].id) ++from;
            beginMoveRows(QModelIndex(), static_cast<int>(from), static_cast<int>(from), QModelIndex(), static_cast<int>(i));
            Row moved = std::move(rows_[from]);
            rows_.erase(rows_.begin() + static_cast<std::ptrdiff_t>(from));
            rows_.insert(rows_.begin() + static_cast<std::ptrdiff_t>(i), std::move(moved));
            endMoveRows();
            replaceIfChanged(i, std::move(newRows[i]));
            ++i;
        }
    }

private:
    void removeRowsMissingFrom(const std::vector<Row>& newRows) {
        std::unordered_set<QString> wanted;
        wanted.reserve(newRows.size());
        for (const Row& row : newRows) wanted.insert(row.id);
        // From the bottom up, one removal per contiguous run, so indices above stay valid.
        std::size_t end = rows_.size();
        while (end > 0) {
            if (wanted.count(rows_[end - 1].id)) {
                --end;
                continue;
            }
            std::size_t begin = end - 1;
            while (begin > 0 && !wanted.count(rows_[begin - 1].id)) --begin;
            beginRemoveRows(QModelIndex(), static_cast<int>(begin), static_cast<int>(end - 1));
            rows_.erase(rows_.begin() + static_cast<std::ptrdiff_t>(begin), rows_.begin() + static_cast<std::ptrdiff_t>(end));
            endRemoveRows();
            end = begin;
        }
    }

    void replaceIfChanged(std::size_t i, Row row) {
        if (rows_[i] == row) return;
        rows_[i] = std::move(row);
        const QModelIndex changed = index(static_cast<int>(i));
        emit dataChanged(changed, changed);
    }

    Data data_;
    std::vector<Row> rows_;
};

}  // namespace app::ui

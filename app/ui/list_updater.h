#pragma once

#include <QObject>
#include <QString>

#include <algorithm>
#include <functional>
#include <memory>
#include <unordered_set>
#include <utility>
#include <vector>

#include "app/ui/list_model.h"
#include "platform/core/expected.h"
#include "platform/dispatch/dispatch_queue.h"
#include "platform/dispatch/thread_check.h"
#include "platform/qt/run_on.h"

namespace app::ui {

// Keeps a ListModel current with a source that changes, the one road by which a list is fed:
//
// - reload() reads the whole list through the load function, which answers once, on any thread,
//   at any time (an Engine or REST completion, or a worker for a source read by blocking: see
//   blocking()). Loads never overlap: reload() calls that arrive while one runs start exactly one
//   more after it, so a burst of changes costs at most two loads and the model ends on the newest
//   state. An answer is applied on the model's thread; a failed load leaves the rows as they were
//   and is handed to the failure handler (a screen says "could not read ..." rather than showing
//   an empty list).
// - change() takes rows out by id and puts rows in (a row whose id is listed is replaced, a new one
//   is added) at once, for sources that report what changed. A change made while a load runs is
//   applied again on top of that load's answer when it arrives: an answer read before the change
//   cannot take it back, and one read after it already holds it (putting and taking out are
//   idempotent). A reload() asked for after the change ends that: the next load reads the source
//   after the change, so the change is not put on top of any answer again (a row put and then
//   deleted at the source does not come back with the answer). A caller that both knows its
//   change and wants a fresh read asks for the read first and then makes the change: the change
//   is kept over the answer under way, and the fresh read follows. refresh() reads again without
//   ending the changes: for a read that no change at the source asked for.
//
// So the newest state wins, whatever order the answers come in. A list that names an id twice (an
// answer, or the rows of one change) is taken with the last copy of it (keepLastCopies).
//
// With an order, every list the model is given is sorted by it (stable, so rows that compare
// equal keep the order they came in); without one, loads keep the source's order and new rows of a
// change go to the end.
//
// The updater is a child of the model: nothing reaches either once the model is gone, and an
// answer that arrives after that is dropped. Connect the source's change reports to reload() or
// change() on the interface thread (through platform::observe or a signal).
template <typename Row>
class ListUpdater final : public QObject {
public:
    using Rows = std::vector<Row>;
    using Result = platform::Expected<Rows, QString>;
    // Hands a load's answer over; callable on any thread, once.
    using Completion = std::function<void(const Result&)>;
    // Starts one read of the whole list and calls completion exactly once, on any thread.
    using Load = std::function<void(Completion)>;
    using Failed = std::function<void(const QString& error)>;
    using Loaded = std::function<void()>;
    using Order = std::function<bool(const Row& a, const Row& b)>;
    using Arrival = std::function<void(Rows& rows)>;

    ListUpdater(ListModel<Row>* model, Load load, Failed failed = {}, Loaded loaded = {})
        : QObject(model), model_(model), load_(std::move(load)), failed_(std::move(failed)), loaded_(std::move(loaded)) {}

    // A load for a source that is read by blocking (a store, the keychain): read runs on a
    // global-queue worker.
    static Load blocking(std::function<Result()> read) {
        return [read = std::move(read)](Completion done) {
            platform::DispatchQueue::global()->async([read, done = std::move(done)] { done(read()); });
        };
    }

    void setOrder(Order order) { order_ = std::move(order); }
    // Prepares each load's answer on the interface thread as it arrives, before any of it reaches
    // the model: for what must be current when the rows show (a link to another list, looked up
    // then rather than when the source was read). A change's rows enter at once, as given.
    void setArrival(Arrival arrival) { arrival_ = std::move(arrival); }

    // Interface thread only.
    void reload() {
        QUILLON_ASSERT_MAIN_THREAD();
        if (loading_) {
            again_ = true;
            // The next load reads the source after every change so far: the answer under way
            // no longer carries them back.
            changesDuringLoad_.clear();
            return;
        }
        loading_ = true;
        changesDuringLoad_.clear();
        load_(platform::callbackOn(this, [this](const Result& result) { finish(result); }));
    }

    // Reads the list again, as reload() does, for a caller that knows of no change at the source
    // (a list that comes into view): the changes made while a load runs are still put on its
    // answer, which was read before them, and the read asked for here follows it. Interface
    // thread only.
    void refresh() {
        QUILLON_ASSERT_MAIN_THREAD();
        if (loading_) {
            again_ = true;
            return;
        }
        reload();
    }

    // Takes out the rows with these ids and puts these in, at once. Interface thread only.
    void change(const std::vector<QString>& removed, Rows put) {
        QUILLON_ASSERT_MAIN_THREAD();
        keepLastCopies(put);
        if (loading_) changesDuringLoad_.push_back({removed, put});
        model_->apply(withChange(model_->rows(), removed, std::move(put)));
    }

    bool isLoading() const { return loading_; }

private:
    struct Change {
        std::vector<QString> removed;
        Rows put;
    };

    Rows withChange(Rows rows, const std::vector<QString>& removed, Rows put) const {
        std::unordered_set<QString> gone(removed.begin(), removed.end());
        for (const Row& row : put) gone.insert(row.id);
        rows.erase(std::remove_if(rows.begin(), rows.end(), [&](const Row& row) { return gone.count(row.id) > 0; }), rows.end());
        // A replaced row keeps its place among the others only under an order; without one it
        // goes to the end with the new rows.
        rows.insert(rows.end(), std::make_move_iterator(put.begin()), std::make_move_iterator(put.end()));
        return ordered(std::move(rows));
    }

    Rows ordered(Rows rows) const {
        if (order_) std::stable_sort(rows.begin(), rows.end(), order_);
        return rows;
    }

    void finish(const Result& result) {
        loading_ = false;
        std::vector<Change> changes = std::exchange(changesDuringLoad_, {});
        if (result) {
            Rows rows = *result;
            keepLastCopies(rows);
            if (arrival_) arrival_(rows);
            rows = ordered(std::move(rows));
            for (Change& change : changes) rows = withChange(std::move(rows), change.removed, std::move(change.put));
            model_->apply(std::move(rows));
        } else if (failed_) {
            failed_(result.error());
        }
        if (std::exchange(again_, false)) reload();
        else if (result && loaded_) loaded_();
    }

    ListModel<Row>* model_;  // parent
    Load load_;
    Failed failed_;
    Loaded loaded_;
    Order order_;
    Arrival arrival_;
    bool loading_ = false;
    bool again_ = false;
    std::vector<Change> changesDuringLoad_;
};

}  // namespace app::ui

#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <utility>
#include <vector>

#include "app/ui/list_model.h"
#include "platform/core/expected.h"
#include "platform/dispatch/dispatch_queue.h"
#include "platform/dispatch/thread_check.h"
#include "platform/qt/run_on.h"

namespace app::ui {

// Keeps a ListModel current with a source that changes: reload() reads the rows off the interface
// thread (load runs on a global-queue worker, where it may block on the store or the keychain) and
// applies them to the model on its thread. Loads never overlap; reload() calls that arrive while
// one runs start exactly one more after it, so a burst of changes costs at most two loads and the
// model always ends on the newest state. A failed load leaves the rows as they were and is handed
// to the failure handler (a screen says "could not read ..." rather than showing an empty list).
//
// The updater is a child of the model: nothing reaches either once the model is gone. Connect the
// source's change reports to reload() through platform::observe (or a signal), so they arrive on
// the interface thread.
template <typename Row>
class ListUpdater final : public QObject {
public:
    using Rows = std::vector<Row>;
    using Load = std::function<platform::Expected<Rows, QString>()>;
    using Failed = std::function<void(const QString& error)>;
    using Loaded = std::function<void()>;

    ListUpdater(ListModel<Row>* model, Load load, Failed failed = {}, Loaded loaded = {})
        : QObject(model), model_(model), load_(std::move(load)), failed_(std::move(failed)), loaded_(std::move(loaded)) {}

    // Interface thread only.
    void reload() {
        QUILLON_ASSERT_MAIN_THREAD();
        if (loading_) {
            again_ = true;
            return;
        }
        loading_ = true;
        auto done = platform::callbackOn(this, [this](const platform::Expected<Rows, QString>& result) { finish(result); });
        platform::DispatchQueue::global()->async([load = load_, done]() mutable { done(load()); });
    }

    bool isLoading() const { return loading_; }

private:
    void finish(const platform::Expected<Rows, QString>& result) {
        loading_ = false;
        if (result) model_->apply(*result);
        else if (failed_) failed_(result.error());
        if (std::exchange(again_, false)) reload();
        else if (result && loaded_) loaded_();
    }

    ListModel<Row>* model_;  // parent
    Load load_;
    Failed failed_;
    Loaded loaded_;
    bool loading_ = false;
    bool again_ = false;
};

}  // namespace app::ui

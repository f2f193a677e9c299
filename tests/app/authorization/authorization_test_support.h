#pragma once

#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <memory>
#include <mutex>
#include <vector>

#include "app/authorization/authorization_environment.h"
#include "app/services/statistics/statistic_event.h"
#include "app/ui/view_controller.h"
#include "tests/app/support/scoped_settings.h"
#include "tests/support/qt_wait.h"

namespace authorization_testing {

// The usage events a flow sent, as "name" with "!" appended for events of the app source (so the
// two events that share a wire name stay apart). Filled from any thread.
class EventLog {
public:
    void record(const app::StatisticEvent& event) {
        std::lock_guard lock(mutex_);
        events_ << event.name() + (event.source() == app::EventSource::app ? QStringLiteral("!") : QString());
    }
    QStringList events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }
    int count(const app::StatisticEvent& event) const {
        const QString key = event.name() + (event.source() == app::EventSource::app ? QStringLiteral("!") : QString());
        return int(events().count(key));
    }
    void clear() {
        std::lock_guard lock(mutex_);
        events_.clear();
    }

private:
    mutable std::mutex mutex_;
    QStringList events_;
};

// Shows a controller's view as a window of its own, with the appearance calls a container makes.
inline void present(app::ui::ViewController& controller, QSize size = QSize()) {
    QWidget* view = controller.view();
    if (size.isValid()) view->resize(size);
    controller.beginAppearance(true);
    view->show();
    controller.endAppearance();
}
inline void conceal(app::ui::ViewController& controller) {
    controller.beginAppearance(false);
    controller.view()->hide();
    controller.endAppearance();
}

// Timers the flow starts, which never fire by themselves: the test fires them. Main thread only.
class ManualTimers {
public:
    QTimer* start(QObject* owner, std::chrono::milliseconds delay, std::function<void()> action) {
        auto entry = std::make_shared<Entry>();
        entry->seconds = double(delay.count()) / 1000.0;
        auto* timer = new QTimer(owner);  // owned by owner; left stopped until the test fires it
        timer->setSingleShot(true);
        QObject::connect(timer, &QTimer::timeout, owner, [entry, action = std::move(action)] {
            entry->ran = true;
            action();
        });
        entry->timer = timer;  // the flow holds it; this list only watches it
        entries_.push_back(entry);
        return timer;
    }
    // Delays, in seconds, of the timers neither fired nor deleted, oldest first.
    std::vector<double> pending() const {
        std::vector<double> delays;
        for (const auto& entry : live()) delays.push_back(entry->seconds);
        return delays;
    }
    // Fires the newest (or oldest) pending timer and waits until its action ran; false when
    // none is pending or the action did not run.
    bool fireLatest() { return fire(false); }
    bool fireOldest() { return fire(true); }

private:
    struct Entry {
        double seconds = 0;
        bool fired = false;
        bool ran = false;
        QPointer<QTimer> timer;
    };
    std::vector<std::shared_ptr<Entry>> live() const {
        std::vector<std::shared_ptr<Entry>> result;
        for (const auto& entry : entries_) {
            if (entry->timer && !entry->fired) result.push_back(entry);
        }
        return result;
    }
    bool fire(bool oldest) {
        const auto candidates = live();
        if (candidates.empty()) return false;
        const auto entry = oldest ? candidates.front() : candidates.back();
        entry->fired = true;
        entry->timer->start(0);
        return testing_support::waitFor([&] { return entry->ran; });
    }
    std::vector<std::shared_ptr<Entry>> entries_;
};

// An environment of the test's own: reachability it switches, events it reads, timers it fires,
// settings in a private suite, a save panel that answers savePath (empty: cancelled) and a help
// page it counts.
struct TestEnvironment {
    bool reachable = true;   // the service answers the reachability's probe
    bool network = true;     // the system has a network
    EventLog events;
    std::shared_ptr<ManualTimers> timers = std::make_shared<ManualTimers>();
    app_testing::ScopedSettings settings;
    QString savePath;
    int savePanels = 0;
    int supportPagesOpened = 0;

    app::AuthorizationEnvironment make() {
        app::AuthorizationEnvironment environment;
        environment.isReachable = [this] { return reachable; };
        environment.hasNetwork = [this] { return network; };
        environment.reachabilitySender = this;
        environment.sendEvent = [this](const app::StatisticEvent& event) { events.record(event); };
        environment.startTimer = [timers = timers](QObject* owner, std::chrono::milliseconds delay, std::function<void()> action) {
            return timers->start(owner, delay, std::move(action));
        };
        environment.settings = &settings.settings();
        environment.chooseSaveFile = [this](QWidget*, const QString&, const QString&, std::function<void(QString)> done) {
            ++savePanels;
            done(savePath);
        };
        environment.contactSupport = [this] { ++supportPagesOpened; };
        return environment;
    }
};

}  // namespace authorization_testing

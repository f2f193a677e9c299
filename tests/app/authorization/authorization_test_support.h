#pragma once

#include <QString>
#include <QStringList>

#include <memory>
#include <mutex>

#include "app/authorization/authorization_environment.h"
#include "app/statistics/statistic_event.h"
#include "tests/app/support/manual_timers.h"
#include "tests/app/support/scoped_settings.h"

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

// An environment of the test's own: reachability it switches, events it reads, timers it fires,
// settings in a private suite and a save panel that answers savePath (empty: cancelled).
struct TestEnvironment {
    bool reachable = true;
    EventLog events;
    std::shared_ptr<app_testing::ManualTimers> timers = std::make_shared<app_testing::ManualTimers>();
    app_testing::ScopedSettings settings;
    QString savePath;
    int savePanels = 0;

    app::AuthorizationEnvironment make() {
        app::AuthorizationEnvironment environment;
        environment.isReachable = [this] { return reachable; };
        environment.reachabilitySender = this;
        environment.sendEvent = [this](const app::StatisticEvent& event) { events.record(event); };
        environment.timers = timers;
        environment.settings = &settings.settings();
        environment.chooseSaveFile = [this](QWidget*, const QString&, const QString&, std::function<void(QString)> done) {
            ++savePanels;
            done(savePath);
        };
        return environment;
    }
};

}  // namespace authorization_testing

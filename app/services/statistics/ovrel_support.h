#pragma once

#include <QString>
#include <QUrl>
#include <QVariantMap>

#include <chrono>
#include <memory>
#include <mutex>

#include "app/services/statistics/statistic_event.h"
#include "app/services/statistics/statistic_system_facts.h"
#include "ovrel/timer.h"

namespace ovrel {
class OVStatistic;
}

namespace app {

class Settings;

// File names of the event stores in the caches folder: the application's and the feedback
// survey's, beside it.
inline constexpr const char* kStatisticStoreFileName = "9A6BA5CC-DB0F-4DFC-9490-08BB6A1093FA";
inline constexpr const char* kSurveyStoreFileName = "1AC8A69D-238F-48AE-949E-4A2686B208B6";
// <caches folder>/<fileName> ($XDG_CACHE_HOME/<bundle id>, made 0700 when missing).
QString statisticStorePath(const char* fileName);

// What a statistics sender takes from its surroundings; tests replace the settings, the facts,
// the clock and the timers.
struct StatisticEnvironment {
    Settings* settings = nullptr;                        // default: Settings::standard()
    std::shared_ptr<const StatisticSystemFacts> facts;  // default: StatisticSystemFacts
    ovrel::OVClock clock;                                // default: the system clock
    std::shared_ptr<ovrel::OVTimerScheduler> timers;     // default: timers on the main queue (heartbeat)
};

// Sends catalogue events through one instance of the statistics library (ovrel::OVStatistic) for
// one endpoint and one event store. The instance is made by startNotifying() (with the base
// parameters "os_version", "device_id", "event_context", the product version and the device
// identifier) and released by stopNotifying(); while there is none, events are dropped without a
// trace, not kept. Every event carries "event_source". An endpoint that is not an http or https
// URL with a host, or a store that cannot be opened, leaves the sender without an instance.
// Safe from any thread; sendEvent() returns at once (the library stores and uploads on its own
// queues).
class OvrelSupport {
public:
    using Environment = StatisticEnvironment;

    // Sent as "event_context" with every event.
    static constexpr const char* kContext = "OafvrbwWzl";

    OvrelSupport(QUrl endpoint, QString storagePath, Environment environment = {});
    virtual ~OvrelSupport();
    OvrelSupport(const OvrelSupport&) = delete;
    OvrelSupport& operator=(const OvrelSupport&) = delete;

    // The feedback survey's sender: the statistics endpoint of the server environment and its own
    // store beside the application's.
    static std::unique_ptr<OvrelSupport> makeSurveySender(Environment environment = {});

    void sendEvent(const StatisticEvent& event);
    void sendEvent(const StatisticEvent& event, const QVariantMap& payload);

    // Makes the library instance when there is none, then starts its uploads.
    virtual void startNotifying();
    // Stops the uploads and releases the instance; events sent afterwards are dropped.
    virtual void stopNotifying();
    // For a host about to quit, before stopNotifying(): waits at most timeout until every event
    // sent so far is saved in the store. True when nothing is left unsaved (also without an
    // instance). Blocks the calling thread.
    bool flush(std::chrono::milliseconds timeout);

    const QUrl& endpoint() const { return endpoint_; }
    const QString& storagePath() const { return storagePath_; }

protected:
    const Environment& environment() const { return environment_; }
    Settings& settings() const { return *environment_.settings; }

private:
    std::shared_ptr<ovrel::OVStatistic> newFrameworkInstance() const;
    void send(const StatisticEvent& event, const QVariantMap* payload);
    std::shared_ptr<ovrel::OVStatistic> instance() const;

    const QUrl endpoint_;
    const QString storagePath_;
    Environment environment_;
    mutable std::mutex mutex_;  // guards statistic_
    std::shared_ptr<ovrel::OVStatistic> statistic_;
};

}  // namespace app

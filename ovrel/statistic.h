#pragma once

#include <QUrl>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "ovrel/event_notifier.h"
#include "ovrel/events_queue.h"
#include "ovrel/reachability.h"
#include "ovrel/statistic_event.h"
#include "ovrel/storage.h"

namespace ovrel {

// Base-parameter keys; they double as keys of the uploaded event objects.
inline constexpr const char* kOVEventUUIDParameterKey = "uuid";
inline constexpr const char* kOVEventPlatformParameterKey = "platform";
inline constexpr const char* kOVEventSDKVersionParameterKey = "version";
inline constexpr const char* kOVEventProductVersionParameterKey = "product_version";

// The framework's entry point: one instance per statistics endpoint and event store. A host
// sets its base parameters (device identifier, product version) right after creation, starts
// it, and reports events by name. Each event gets a ULID identifier, the base parameters
// overlaid with its own, and the current time, and goes to the events queue, which stores and
// uploads it.
class OVStatistic {
public:
    // Builds the HTTP uploader (with the default estimator) and the endpoint reachability for
    // url. Parameters must be a JSON object or null.
    OVStatistic(const QUrl& url, std::shared_ptr<OVStorage> storage, nlohmann::json parameters = nullptr);
    // With the host's own uploader and reachability.
    OVStatistic(std::shared_ptr<OVEventNotifier> eventNotifier, std::shared_ptr<OVStorage> storage,
                std::shared_ptr<OVStatisticEndpointReachability> endpointReachability,
                nlohmann::json parameters = nullptr);

    void startNotifying();
    void stopNotifying();

    // Makes the event and queues it; returns at once (storing happens on the queue's storage
    // queue). Parameters and payload: JSON objects, or null for none.
    void notifyStatisticEvent(const std::string& name, const nlohmann::json& parameters = nullptr,
                              const nlohmann::json& payload = nullptr);
    // Uploads the event alone at once when the endpoint is reachable; it is never stored. The
    // completion (optional) runs once on a global-queue thread with true exactly for a 2xx answer.
    void immediatelyNotifyStatisticEvent(const std::string& name, const nlohmann::json& parameters,
                                         const nlohmann::json& payload, std::function<void(bool)> completion);
    OVStatisticEvent createStatisticEvent(const std::string& name, const nlohmann::json& parameters = nullptr,
                                          const nlohmann::json& payload = nullptr) const;

    // Base parameters; setting nullopt removes the key (events made before keep their copy).
    std::optional<std::string> deviceID() const { return stringParameter(kOVEventUUIDParameterKey); }
    void setDeviceID(const std::optional<std::string>& value) { setStringParameter(kOVEventUUIDParameterKey, value); }
    std::optional<std::string> SDKVersion() const { return stringParameter(kOVEventSDKVersionParameterKey); }
    void setSDKVersion(const std::optional<std::string>& value) { setStringParameter(kOVEventSDKVersionParameterKey, value); }
    std::optional<std::string> productVersion() const { return stringParameter(kOVEventProductVersionParameterKey); }
    void setProductVersion(const std::optional<std::string>& value) {
        setStringParameter(kOVEventProductVersionParameterKey, value);
    }
    nlohmann::json parameters() const;

    std::shared_ptr<OVEventsQueue> eventsQueue() const;
    void setEventsQueue(std::shared_ptr<OVEventsQueue> queue);

    // The "platform" base parameter every instance carries.
    static std::string currentDevicePlatform();

private:
    std::optional<std::string> stringParameter(const char* key) const;
    void setStringParameter(const char* key, const std::optional<std::string>& value);

    mutable std::mutex mutex_;
    nlohmann::json parameters_;
    std::shared_ptr<OVEventsQueue> eventsQueue_;
};

}  // namespace ovrel

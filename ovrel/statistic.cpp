/*
 * Builds statistic events and hands them to an events queue, which takes them from there. Each
 * event starts from a snapshot of the shared base parameters, gets its own parameters laid over
 * it, and is then queued or sent through the queue's immediate path. One mutex guards the base
 * parameters and the queue pointer. It is held only to copy or change them, so queue calls run
 * outside it.
 */
#include "ovrel/statistic.h"

#include "ovrel/ulid.h"
#include "platform/core/log.h"

namespace ovrel {

namespace {

// A JSON object as given, or an empty object for null; anything else is refused (logged).
nlohmann::json objectOrEmpty(const nlohmann::json& value, const char* what) {
    if (value.is_object()) return value;
    if (!value.is_null()) platform::log(std::string("statistics: ") + what + " must be a JSON object; ignored");
    return nlohmann::json::object();
}

}  // namespace

OVStatistic::OVStatistic(const QUrl& url, std::shared_ptr<OVStorage> storage, nlohmann::json parameters)
    : OVStatistic(std::make_shared<OVHTTPEventNotifier>(url), std::move(storage), OVNetworkReachability::create(url),
                  std::move(parameters)) {}

OVStatistic::OVStatistic(std::shared_ptr<OVEventNotifier> eventNotifier, std::shared_ptr<OVStorage> storage,
                         std::shared_ptr<OVStatisticEndpointReachability> endpointReachability, nlohmann::json parameters)
    : parameters_(objectOrEmpty(parameters, "the base parameters")) {
    // Set after the caller's parameters are copied, so it replaces a value given under the same
    // key. The indexing needs an object, which objectOrEmpty guarantees even for null or refused
    // input.
    parameters_[kOVEventPlatformParameterKey] = currentDevicePlatform();
    if (!endpointReachability) {
        // No usable endpoint URL: nothing can be uploaded, but events are still kept.
        platform::log("statistics: no valid endpoint; events are stored but not uploaded");
        // Overrides nothing, so the base class's default behaviour applies.
        struct Unreachable final : OVStatisticEndpointReachability {};
        endpointReachability = std::make_shared<Unreachable>();
    }
    eventsQueue_ = OVEventsQueue::create(std::move(eventNotifier), std::move(endpointReachability), std::move(storage));
}

std::string OVStatistic::currentDevicePlatform() { return "Linux"; }

void OVStatistic::startNotifying() { eventsQueue()->startNotifying(); }

void OVStatistic::stopNotifying() { eventsQueue()->stopNotifying(); }

OVStatisticEvent OVStatistic::createStatisticEvent(const std::string& name, const nlohmann::json& parameters,
                                                   const nlohmann::json& payload) const {
    OVStatisticEvent event(ULID().ulidString(), name);
    if (!payload.is_null()) event.payload = payload;
    nlohmann::json merged = this->parameters();
    const nlohmann::json own = objectOrEmpty(parameters, "the event parameters");
    // The merge is shallow and the event wins: base {"a":1,"b":2} with own {"b":3} gives
    // {"a":1,"b":3}. A nested object is replaced whole, and a null value is stored rather than
    // removing the key.
    for (const auto& [key, value] : own.items()) merged[key] = value;
    event.parameters = std::move(merged);
    event.date = std::chrono::system_clock::now();
    return event;
}

void OVStatistic::notifyStatisticEvent(const std::string& name, const nlohmann::json& parameters,
                                       const nlohmann::json& payload) {
    eventsQueue()->addEvent(createStatisticEvent(name, parameters, payload));
}

void OVStatistic::immediatelyNotifyStatisticEvent(const std::string& name, const nlohmann::json& parameters,
                                                  const nlohmann::json& payload, std::function<void(bool)> completion) {
    eventsQueue()->notifyEvent(createStatisticEvent(name, parameters, payload), std::move(completion));
}

nlohmann::json OVStatistic::parameters() const {
    std::lock_guard lock(mutex_);
    return parameters_;
}

// Returns a shared pointer by value, so a queue replaced during a call lives until that call ends.
std::shared_ptr<OVEventsQueue> OVStatistic::eventsQueue() const {
    std::lock_guard lock(mutex_);
    return eventsQueue_;
}

void OVStatistic::setEventsQueue(std::shared_ptr<OVEventsQueue> queue) {
    // Callers dereference the queue unchecked, so null leaves the current one in place. Swapping
    // neither stops the old queue nor starts the new one.
    if (!queue) return;
    std::lock_guard lock(mutex_);
    eventsQueue_ = std::move(queue);
}

std::optional<std::string> OVStatistic::stringParameter(const char* key) const {
    std::lock_guard lock(mutex_);
    auto it = parameters_.find(key);
    // Values are not converted: a stored number 5 gives nullopt, not "5".
    if (it == parameters_.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

void OVStatistic::setStringParameter(const char* key, const std::optional<std::string>& value) {
    std::lock_guard lock(mutex_);
    // An empty string is stored; only nullopt erases the key. Events already created keep their
    // own copy.
    if (value) {
        parameters_[key] = *value;
    } else {
        parameters_.erase(key);
    }
}

}  // namespace ovrel

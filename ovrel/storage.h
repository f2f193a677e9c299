#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ovrel/statistic_event.h"
#include "platform/core/expected.h"

namespace ovrel {

// Where events wait for upload. The events queue calls a store from one serial queue only.
class OVStorage {
public:
    virtual ~OVStorage() = default;

    // The oldest events first (by date), at most limit of them; 0 means no limit.
    virtual platform::Expected<std::vector<OVStatisticEvent>, std::string> fetchEvents(std::uint64_t limit) = 0;
    virtual bool addEvent(const OVStatisticEvent& event) { return addEvents({event}); }
    // All or nothing; an empty list succeeds. False when the events could not be saved now; a
    // store may then keep them and save them with its next successful save (see flush()).
    virtual bool addEvents(const std::vector<OVStatisticEvent>& events) = 0;
    // Removes every stored event with the same identifier; an identifier that is not stored
    // is no error. False when not every removal was saved.
    virtual bool removeEvent(const OVStatisticEvent& event) { return removeEvents({event}); }
    virtual bool removeEvents(const std::vector<OVStatisticEvent>& events) = 0;
    // nullopt when the store cannot be read.
    virtual std::optional<std::uint64_t> eventsCount() = 0;
    // Saves what earlier calls could not save; true when nothing is left unsaved. A store that
    // saves everything at once has nothing to do.
    virtual bool flush() { return true; }
};

}  // namespace ovrel

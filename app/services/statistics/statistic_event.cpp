/*
 * Converts event sources to their wire texts and back; the two functions must list the same texts.
 */
#include "app/services/statistics/statistic_event.h"

namespace app {

QLatin1String rawValue(EventSource source) {
    switch (source) {
    case EventSource::user:
        return QLatin1String("user");
    case EventSource::app:
        return QLatin1String("app");
    }
    // Reached only by a value outside the enumerators, such as one from a cast.
    return QLatin1String("app");
}

std::optional<EventSource> eventSourceFromRawValue(const QString& rawValue) {
    if (rawValue == QLatin1String("user")) return EventSource::user;
    if (rawValue == QLatin1String("app")) return EventSource::app;
    return std::nullopt;
}

}  // namespace app

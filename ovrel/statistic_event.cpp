/*
 * Renders an event as one line of text for logs, writing absent optional fields as "(null)".
 */
#include "ovrel/statistic_event.h"

#include <QDateTime>

namespace ovrel {

namespace {

std::string jsonText(const std::optional<nlohmann::json>& value) {
    if (!value) return "(null)";
    // The replace handler substitutes U+FFFD for invalid UTF-8, where the default strict handler
    // would throw out of a log call.
    return value->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

std::string OVStatisticEvent::description() const {
    std::string dateText = "(null)";
    if (date) {
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(date->time_since_epoch()).count();
        dateText = QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toString(Qt::ISODateWithMs).toStdString();
    }
    return "identifier: " + identifier + ", name: " + name + ", date: " + dateText + ", payload: " + jsonText(payload) +
           ", parameters: " + jsonText(parameters);
}

}  // namespace ovrel

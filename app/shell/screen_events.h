#pragma once

#include <QVariantMap>

#include <functional>

#include "app/services/statistics/statistic.h"
#include "app/services/statistics/statistic_event.h"

namespace app {

// Where the application core's screens and the delegate send their usage events; tests hand in
// their own to see what was sent. Called on the main thread.
using EventSender = std::function<void(const StatisticEvent& event, const QVariantMap& payload)>;

// Sends through Statistic::shared() (nothing while statistics are off).
inline EventSender statisticSender() {
    return [](const StatisticEvent& event, const QVariantMap& payload) {
        if (payload.isEmpty()) {
            Statistic::shared().sendEvent(event);
        } else {
            Statistic::shared().sendEvent(event, payload);
        }
    };
}

}  // namespace app

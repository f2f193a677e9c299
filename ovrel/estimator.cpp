#include "ovrel/estimator.h"

#include <cmath>
#include <limits>

namespace ovrel {

OVMovingAverageEstimator::OVMovingAverageEstimator(std::uint64_t eventsCount, std::uint64_t maxBatchSize,
                                                   double weightFactor)
    : maxBatchSize_(maxBatchSize), weightFactor_(weightFactor), currentEventsCount_(eventsCount) {}

std::uint64_t OVMovingAverageEstimator::estimateNextCount(std::uint64_t batchSize, std::uint64_t eventsCount) {
    // An average size of 0 (no bytes or no events) says nothing about what fits.
    const double averageSize = eventsCount ? static_cast<double>(batchSize) / static_cast<double>(eventsCount) : 0.0;
    const double eventsThatFit = averageSize > 0.0 ? static_cast<double>(maxBatchSize_) / averageSize : 0.0;

    std::lock_guard lock(mutex_);
    const double estimate =
        (1.0 - weightFactor_) * eventsThatFit + weightFactor_ * static_cast<double>(currentEventsCount_);
    std::uint64_t next;
    // Converting a double outside the integer's range is undefined, so clamp first.
    constexpr double kLimit = 18446744073709551615.0;
    if (!(estimate >= 1.0)) {
        next = 1;  // also NaN
    } else if (estimate >= kLimit) {
        next = std::numeric_limits<std::uint64_t>::max();
    } else {
        next = static_cast<std::uint64_t>(estimate);
    }
    currentEventsCount_ = next;
    return next;
}

std::uint64_t OVMovingAverageEstimator::currentEventsCount() const {
    std::lock_guard lock(mutex_);
    return currentEventsCount_;
}

void OVMovingAverageEstimator::setCurrentEventsCount(std::uint64_t count) {
    std::lock_guard lock(mutex_);
    currentEventsCount_ = count;
}

}  // namespace ovrel

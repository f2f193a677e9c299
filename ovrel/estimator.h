#pragma once

#include <cstdint>
#include <mutex>

namespace ovrel {

inline constexpr std::uint64_t kOVMovingAverageEstimatorDefaultEventsCount = 25;
inline constexpr std::uint64_t kOVMovingAverageEstimatorDefaultMaxBatchSize = 8192;
inline constexpr double kOVMovingAverageEstimatorDefaultWeightFactor = 0.75;

// Recommends how many events the next upload batch should hold.
class OVEventsCountEstimator {
public:
    virtual ~OVEventsCountEstimator() = default;
    // Told the uncompressed body size of the batch just built and how many events it held;
    // answers the recommended number of events for the next batch (at least 1).
    virtual std::uint64_t estimateNextCount(std::uint64_t batchSize, std::uint64_t eventsCount) = 0;
    // Cap of an upload body before compression, in bytes.
    virtual std::uint64_t maxBatchSize() const = 0;
    virtual std::uint64_t currentEventsCount() const = 0;
};

// Weighted moving average of how many events of the measured average size fit under the cap:
//   next = trunc((1 - w) * cap / (bytes / events) + w * current), at least 1.
// Thread-safe: the batch uploads and the immediate single-event sends share one estimator.
class OVMovingAverageEstimator final : public OVEventsCountEstimator {
public:
    explicit OVMovingAverageEstimator(std::uint64_t eventsCount = kOVMovingAverageEstimatorDefaultEventsCount,
                                      std::uint64_t maxBatchSize = kOVMovingAverageEstimatorDefaultMaxBatchSize,
                                      double weightFactor = kOVMovingAverageEstimatorDefaultWeightFactor);

    std::uint64_t estimateNextCount(std::uint64_t batchSize, std::uint64_t eventsCount) override;
    std::uint64_t maxBatchSize() const override { return maxBatchSize_; }
    std::uint64_t currentEventsCount() const override;
    void setCurrentEventsCount(std::uint64_t count);
    double weightFactor() const { return weightFactor_; }

private:
    const std::uint64_t maxBatchSize_;
    const double weightFactor_;
    mutable std::mutex mutex_;
    std::uint64_t currentEventsCount_;
};

}  // namespace ovrel

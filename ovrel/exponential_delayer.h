#pragma once

#include <cstdint>
#include <functional>

namespace ovrel {

inline constexpr double kOVExponentialDelayerDefaultGrowthFactor = 2.718281828459045;
inline constexpr double kOVExponentialDelayerDefaultJitter = 0.11304999836;

// Back-off delays in seconds: each nextDelay() multiplies the current delay by the growth factor
// up to the maximum and adds a normally distributed offset whose standard deviation is
// jitter x that base; reset() returns to the minimum. Not thread-safe: the events queue uses its
// delayer on its decision queue only.
class OVExponentialDelayer {
public:
    // A uniform random integer in 0..2147483646. The default draws from libsodium.
    using RandomSource = std::function<std::uint32_t()>;

    OVExponentialDelayer(double minDelay, double maxDelay, double growthFactor = kOVExponentialDelayerDefaultGrowthFactor,
                         double jitter = kOVExponentialDelayerDefaultJitter, RandomSource random = {});

    double nextDelay();
    void reset() { currentDelay_ = minDelay_; }

    double minDelay() const { return minDelay_; }
    double maxDelay() const { return maxDelay_; }
    double growthFactor() const { return growthFactor_; }
    double jitter() const { return jitter_; }
    double currentDelay() const { return currentDelay_; }
    void setCurrentDelay(double delay) { currentDelay_ = delay; }

private:
    double uniform();  // R / 2147483647.0

    double minDelay_;
    double maxDelay_;
    double growthFactor_;
    double jitter_;
    double currentDelay_;
    RandomSource random_;
};

}  // namespace ovrel

/*
 * Produces back-off waits that grow by a factor and are spread by a random offset. The delay
 * answered last is the state the next call grows from, so an offset carries on into later delays
 * until a reset.
 */
#include "ovrel/exponential_delayer.h"

#include <algorithm>
#include <cmath>

#include "common/random.h"

namespace ovrel {

namespace {
constexpr std::uint32_t kRandomRange = 2147483647;  // draws are 0..kRandomRange - 1
constexpr double kSqrt8OverE = 1.7155277699214135;
constexpr int kMaxTries = 20;
}  // namespace

OVExponentialDelayer::OVExponentialDelayer(double minDelay, double maxDelay, double growthFactor, double jitter,
                                           RandomSource random)
    : minDelay_(minDelay),
      maxDelay_(maxDelay),
      growthFactor_(growthFactor),
      jitter_(jitter),
      currentDelay_(minDelay),
      random_(random ? std::move(random) : RandomSource([] { return shared::randomUniform(kRandomRange); })) {}

double OVExponentialDelayer::uniform() { return static_cast<double>(random_()) / 2147483647.0; }

double OVExponentialDelayer::nextDelay() {
    // Growth comes before the answer: from a minimum of 0.5 s with the default factor, the first
    // base is about 1.36 s, not 0.5 s.
    const double base = std::min(maxDelay_, growthFactor_ * currentDelay_);
    if (jitter_ < 0.0001) {
        currentDelay_ = base;
    } else {
        // A standard normal deviate by the ratio-of-uniforms method, at most kMaxTries tries.
        const double scale = jitter_ * base;
        double offset = 0.0;
        bool accepted = false;
        for (int i = 0; i < kMaxTries && !accepted; ++i) {
            const double u1 = uniform();
            const double u2 = uniform();
            const double v = (u1 - 0.5) * kSqrt8OverE;
            // Draws stay below 2147483647, so u2 is below 1 and u above 0, which keeps the
            // division and the logarithm defined.
            const double u = 1.0 - u2;
            const double z = v / u;
            if (-std::log(u) > z * z / 4.0) {
                offset = scale * z;
                accepted = true;
            }
        }
        if (!accepted) offset = uniform() * 2.0 * scale;
        currentDelay_ = base + offset;
    }
    // A positive offset can lift a base already at the maximum above it.
    currentDelay_ = std::min(currentDelay_, maxDelay_);
    return currentDelay_;
}

}  // namespace ovrel

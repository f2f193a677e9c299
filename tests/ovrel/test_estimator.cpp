/*
 * Checks the arithmetic behind batch sizes and retry delays without a network or a queue. The
 * estimator tests feed in byte and event counts and compare the recommended count, which also
 * becomes the estimator's current state. The delayer tests first switch jitter off to get exact
 * growth, then script the random draws to reach chosen paths of the jitter, and last use the real
 * random source with wide limits.
 */
#include <gtest/gtest.h>

#include "ovrel/estimator.h"
#include "ovrel/exponential_delayer.h"

using namespace ovrel;

// The result is weight x current count + (1 - weight) x what fits, where what fits is 8192 /
// (bytes / events). It is truncated and then raised to at least 1: 10 events in 1000 bytes give
// 81.92, so 81 at weight 0.
TEST(MovingAverageEstimator, FollowsTheMeasuredEventSize) {
    struct Case {
        const char* what;
        std::uint64_t start;
        double weight;
        std::uint64_t bytes, events;
        std::uint64_t expected;
    };
    const Case cases[] = {
        {"25 events in 4096 bytes: 0.25 x 50 + 0.75 x 25 = 31.25", 25, 0.75, 4096, 25, 31},
        {"one event of 9000 bytes: 0.25 x 8192 / 9000 + 0.75 x 25", 25, 0.75, 9000, 1, 18},
        {"weight 0: exactly what fits", 25, 0.0, 1000, 10, 81},
        {"weight 0, nothing fits: still 1", 25, 0.0, 100000, 1, 1},
        {"truncates to 0: answered as 1", 0, 0.75, 1000000, 1, 1},
        {"no events: the size says nothing, the average decays", 25, 0.75, 13, 0, 18},
    };
    for (const auto& c : cases) {
        OVMovingAverageEstimator estimator(c.start, kOVMovingAverageEstimatorDefaultMaxBatchSize, c.weight);
        EXPECT_EQ(estimator.estimateNextCount(c.bytes, c.events), c.expected) << c.what;
        EXPECT_EQ(estimator.currentEventsCount(), c.expected) << c.what;
    }
}

TEST(MovingAverageEstimator, DefaultsAndSuccessiveEstimates) {
    OVMovingAverageEstimator estimator;
    EXPECT_EQ(estimator.currentEventsCount(), 25u);
    EXPECT_EQ(estimator.maxBatchSize(), 8192u);
    EXPECT_DOUBLE_EQ(estimator.weightFactor(), 0.75);
    // The previous recommendation carries into the next one.
    EXPECT_EQ(estimator.estimateNextCount(4096, 25), 31u);
    EXPECT_EQ(estimator.estimateNextCount(4096, 25), 35u);  // 12.5 + 23.25
}

TEST(ExponentialDelayer, WithoutJitterGrowsByEUpToTheMaximumAndResets) {
    OVExponentialDelayer delayer(0.5, 600.0, kOVExponentialDelayerDefaultGrowthFactor, 0.0);
    // The delay grows before it is returned, so the first value is 0.5 x e, not 0.5. After
    // 548.3166 the next product would be about 1490, so the maximum of 600 applies from there on.
    const double expected[] = {1.3591, 3.6945, 10.0428, 27.2991, 74.2066, 201.7144, 548.3166, 600.0, 600.0};
    for (double value : expected) EXPECT_NEAR(delayer.nextDelay(), value, 0.001);
    delayer.reset();
    EXPECT_DOUBLE_EQ(delayer.currentDelay(), 0.5);
    EXPECT_NEAR(delayer.nextDelay(), 1.3591, 0.001);
}

TEST(ExponentialDelayer, JitterIsANormalDeviateScaledToTheBase) {
    static constexpr std::uint32_t kTop = 2147483646;  // largest draw
    struct Case {
        const char* what;
        std::vector<std::uint32_t> draws;
        double expectedOffsetInScales;  // offset / (jitter x base)
    };
    const Case cases[] = {
        // u1 = 0.75, u2 = 0.5: v = 0.25 x sqrt(8/e), u = 0.5, z = v / u; accepted.
        {"accepted on the first try", {1610612735, 1073741823}, 0.25 * 1.7155277699214135 / 0.5},
        // u1 = 0, u2 = 0: z = -0.858 with -ln(1) = 0: rejected 20 times, then a uniform 0..2.
        {"twenty rejections fall back to a uniform offset", std::vector<std::uint32_t>(40, 0), 0.0},
        {"the fallback offset reaches twice the scale", [] {
             std::vector<std::uint32_t> draws(40, 0);
             draws.push_back(kTop);
             return draws;
         }(), 2.0 * kTop / 2147483647.0},
    };
    for (const auto& c : cases) {
        std::size_t next = 0;
        auto draws = c.draws;
        // The lambda refers to next and draws, so both must outlive the delayer. Past the end of
        // the list it returns 0, which is the 41st draw in the second row. The first row gives 2 +
        // 0.2 x 0.8578 = 2.1716.
        OVExponentialDelayer delayer(1.0, 600.0, 2.0, 0.1, [&] { return next < draws.size() ? draws[next++] : 0u; });
        const double base = 2.0;
        EXPECT_NEAR(delayer.nextDelay(), base + 0.1 * base * c.expectedOffsetInScales, 1e-6) << c.what;
    }

    // With the system's randomness every delay stays near its base (well within 6 deviations).
    OVExponentialDelayer delayer(0.5, 600.0);
    for (int i = 0; i < 200; ++i) {
        // Without the reset the base would grow on each pass and leave the fixed limits of about
        // 0.4376 and 2.2806.
        delayer.reset();
        const double delay = delayer.nextDelay();
        EXPECT_GT(delay, 0.5 * 2.718281828459045 * (1 - 6 * 0.113));
        EXPECT_LT(delay, 0.5 * 2.718281828459045 * (1 + 6 * 0.113));
    }
}

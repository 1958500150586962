// Two libraries of one process, each with its own copy of the primitives, make
// their transform plans at the same moment on two threads: both must get
// correct transforms (the FFT library's planner is shared between them).
#include <gtest/gtest.h>

#include <thread>

extern "C" double twinA_roundTrips(int rounds, unsigned seed);
extern "C" double twinB_roundTrips(int rounds, unsigned seed);

TEST(NspTwins, TwoLibrariesPlanAndTransformConcurrently) {
    double errA = -1, errB = -1;
    std::thread a([&] { errA = twinA_roundTrips(3, 1); });
    std::thread b([&] { errB = twinB_roundTrips(3, 2); });
    a.join();
    b.join();
    // Samples are up to 32768; a float round trip keeps them within a few hundredths.
    EXPECT_GE(errA, 0.0);
    EXPECT_LT(errA, 0.1);
    EXPECT_GE(errB, 0.0);
    EXPECT_LT(errB, 0.1);
}

// Threads racing the first call: exactly one loads the library, and every
// one of them gets 0.  Each run is a fresh process, so each is a first call.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "driver_run.h"

using namespace binding_test;

TEST(FirstCallRace, SixteenThreadsLoadTheLibraryOnce) {
    constexpr int threads = 16;
    for (int round = 0; round < 25; ++round) {
        SCOPED_TRACE(round);
        DriverRun run =
            run_driver(BINDING_DRIVER, {service_dir("full"), runtime_dir("full")}, {"race", std::to_string(threads)});
        ASSERT_EQ(run.exitCode, 0);
        EXPECT_EQ(lines_starting(run.lines, {"status 0"}).size(), size_t{threads});
        EXPECT_THAT(lines_starting(run.lines, {"counts "}),
                    ::testing::ElementsAre(
                        ::testing::HasSubstr("service-opens=1 other-opens=1 lookups=61 loads=1 loaded=yes")));
    }
}

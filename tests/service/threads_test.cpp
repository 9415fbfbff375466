// Any call from any thread: handles opened, used and closed on several
// threads at once, saves racing on one chassis, strings made and freed.
#include <atomic>
#include <thread>

#include "service_fixture.h"

namespace {

class ThreadsTest : public ServiceTest {};

TEST_F(ThreadsTest, CallsFromManyThreadsAtOnce) {
    VelSysCfgSessionHandle session;
    VelSysCfgResourceHandle shared = firstChassis(&session);
    ASSERT_NE(shared, nullptr);
    std::atomic<int> failures{0};
    auto expect = [&](bool ok) {
        if (!ok) ++failures;
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 40; ++i) {
                // Own handles, opened and closed again.
                VelSysCfgEnumResourceHandle found = nullptr;
                expect(api.VelSysCfgFindHardware(session, VelSysCfgFilterModeMatchValuesAll, nullptr, "vel-pxi",
                                                 &found) == VelSysCfg_OK);
                VelSysCfgResourceHandle mine = nullptr;
                expect(api.VelSysCfgNextResource(session, found, &mine) == VelSysCfg_OK);
                unsigned rpm = 1200u + static_cast<unsigned>(t * 100 + i);
                expect(api.setResource(mine, VelSysCfgPxiPropertyFanUserRpm, rpm) == VelSysCfg_OK);
                expect(api.VelSysCfgSaveResourceChanges(mine, nullptr, nullptr) == VelSysCfg_OK);
                // The shared handle: staged and saved by everyone.
                api.setResource(shared, VelSysCfgPxiPropertyFanMode, 1 + (i % 2));
                expect(api.VelSysCfgSaveResourceChanges(shared, nullptr, nullptr) == VelSysCfg_OK);
                int32_t mode = 0;
                expect(api.VelSysCfgGetResourceProperty(shared, VelSysCfgPxiPropertyFanMode, &mode) == VelSysCfg_OK);
                expect(mode == 1 || mode == 2);
                char *text = nullptr;
                expect(api.VelSysCfgGetStatusDescription(nullptr, VelSysCfg_InvalidHandle, &text) == VelSysCfg_OK);
                expect(api.VelSysCfgFreeDetailedString(text) == VelSysCfg_OK);
                expect(api.VelSysCfgCloseHandle(mine) == VelSysCfg_OK);
                expect(api.VelSysCfgCloseHandle(found) == VelSysCfg_OK);
                // A handle closed by this thread is invalid for everyone.
                expect(api.VelSysCfgCloseHandle(mine) == VelSysCfg_InvalidHandle);
            }
        });
    }
    for (auto &th : threads) th.join();
    EXPECT_EQ(failures.load(), 0);
    uint32_t rpm = userRpm(shared);
    EXPECT_GE(rpm, 1200u);
    EXPECT_LT(rpm, 1800u);
}

}  // namespace

// Any call from any thread: handles opened, used and closed on several
// threads at once, saves racing on one chassis, strings made and freed.
#include <atomic>
#include <string>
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
                expect(api.VelSysCfgFindHardware(session, VelSysCfgFilterModeMatchValuesAll, nullptr,
                                                 VelSysCfgExpertPxi, &found) == VelSysCfg_OK);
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

// Each thread keeps its own view of the sessions and resources it used:
// one closed by another thread must be invalid there too, at once, and a
// handle is never taken for one of another kind.
TEST_F(ThreadsTest, HandlesClosedOnAnotherThreadAreInvalidEverywhere) {
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        VelSysCfgSessionHandle session;
        VelSysCfgResourceHandle chassis = firstChassis(&session);
        ASSERT_NE(chassis, nullptr);
        VelSysCfgFilterHandle filter = nullptr;
        std::atomic<int> step{0};
        std::vector<std::string> wrong;  // written by the user thread only, read after join
        std::thread user([&] {
            auto expect = [&](VelSysCfgStatus got, VelSysCfgStatus want, const char *what) {
                if (got != want) wrong.push_back(std::string(what) + ": " + std::to_string(got));
            };
            int32_t mode = 0;
            VelSysCfgFilterHandle other = nullptr;
            expect(api.VelSysCfgGetResourceProperty(chassis, VelSysCfgPxiPropertyFanMode, &mode), VelSysCfg_OK, "read");
            expect(api.VelSysCfgCreateFilter(session, &filter), VelSysCfg_OK, "filter");
            expect(api.VelSysCfgGetResourceProperty(session, VelSysCfgPxiPropertyFanMode, &mode),
                   VelSysCfg_InvalidHandle, "a session as a resource");
            expect(api.VelSysCfgCreateFilter(chassis, &other), VelSysCfg_InvalidHandle, "a resource as a session");
            step = 1;
            while (step != 2) std::this_thread::yield();
            expect(api.VelSysCfgGetResourceProperty(chassis, VelSysCfgPxiPropertyFanMode, &mode),
                   VelSysCfg_InvalidHandle, "the closed resource");
            expect(api.VelSysCfgCreateFilter(session, &other), VelSysCfg_InvalidHandle, "the closed session");
            expect(api.VelSysCfgCloseHandle(filter), VelSysCfg_InvalidHandle, "the filter closed elsewhere");
        });
        while (step != 1) std::this_thread::yield();
        EXPECT_EQ(api.VelSysCfgCloseHandle(filter), VelSysCfg_OK);  // made on the other thread
        EXPECT_EQ(api.VelSysCfgCloseHandle(chassis), VelSysCfg_OK);
        EXPECT_EQ(api.VelSysCfgCloseHandle(session), VelSysCfg_OK);
        step = 2;
        user.join();
        EXPECT_TRUE(wrong.empty()) << ::testing::PrintToString(wrong);
    }
}

}  // namespace

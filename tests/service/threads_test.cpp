// Any call from any thread: handles opened, used and closed on several
// threads at once, saves racing on one chassis, strings made and freed,
// reads of many chassis through the state directory's listing.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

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

// Threads reading many chassis through the state directory's listing while
// another saves: every read gets a value that was committed, and after the
// saves every chassis shows what it was last given, or its defaults.
TEST_F(ThreadsTest, ReadsThroughTheDirectoryListingBesideSaves) {
    constexpr int kChassis = 200, kReaders = 4, kSaves = 20;
    std::string system;
    for (int i = 0; i < kChassis; ++i)
        system += "[[chassis]]\nname = \"C" + std::to_string(i) + "\"\nserial = \"S" + std::to_string(i) + "\"\n";
    useSystem(system);
    std::filesystem::create_directories(stateDir);
    std::filesystem::permissions(stateDir, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace);
    // Long enough unchanged that the directory's own stamp is trusted.
    std::this_thread::sleep_for(std::chrono::milliseconds(2200));
    VelSysCfgSessionHandle session;
    auto all = discoverAll(&session);
    ASSERT_EQ(all.size(), size_t{kChassis});
    const uint32_t defaultRpm = userRpm(all[0]);
    std::atomic<int> roundsDone{0}, failures{0};
    std::atomic<bool> saved{false};
    std::vector<std::thread> readers;
    for (int t = 0; t < kReaders; ++t)
        readers.emplace_back([&] {
            for (int round = 0; round < 4 || !saved; ++round) {
                for (int i = 0; i < kChassis; ++i) {
                    uint32_t rpm = 0;
                    char name[256] = {};
                    if (api.VelSysCfgGetResourceProperty(all[i], VelSysCfgPxiPropertyFanUserRpm, &rpm) !=
                            VelSysCfg_OK ||
                        api.VelSysCfgGetResourceIndexedProperty(all[i], VelSysCfgIndexedPropertyExpertResourceName, 0,
                                                                name) != VelSysCfg_OK ||
                        (rpm != defaultRpm && (rpm < 3000 || rpm >= 3000 + kSaves)) || name != "C" + std::to_string(i))
                        ++failures;
                }
                ++roundsDone;
            }
        });
    // The first rounds read a directory that holds no file.
    while (roundsDone < kReaders) std::this_thread::yield();
    for (int s = 0; s < kSaves; ++s) {
        VelSysCfgResourceHandle r = all[(s * 37) % kChassis];
        EXPECT_EQ(api.setResource(r, VelSysCfgPxiPropertyFanUserRpm, static_cast<uint32_t>(3000 + s)), VelSysCfg_OK);
        EXPECT_EQ(api.VelSysCfgSaveResourceChanges(r, nullptr, nullptr), VelSysCfg_OK);
    }
    saved = true;
    for (auto &th : readers) th.join();
    EXPECT_EQ(failures.load(), 0);
    for (int i = 0; i < kChassis; ++i) {
        uint32_t want = defaultRpm;
        for (int s = 0; s < kSaves; ++s)
            if ((s * 37) % kChassis == i) want = 3000 + s;
        EXPECT_EQ(userRpm(all[i]), want) << i;
    }
}

}  // namespace

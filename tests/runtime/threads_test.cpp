// The engine's entries that other threads may call at the same time.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <thread>
#include <vector>

#include "resources_report.hpp"
#include "quornrte.h"

namespace {

// Buffers are filled as well as compared by address, so memory shared under different pointers
// would show as well.
TEST(ErrorBuffer, EachThreadHasItsOwn) {
    char *mine = GetThreadLocalErrorStringBuffer();
    ASSERT_NE(mine, nullptr);
    EXPECT_EQ(mine, GetThreadLocalErrorStringBuffer());
    // Writing 255 letters and a terminator takes 256 bytes, the size the test expects the buffer
    // to have at least.
    std::memset(mine, 'a', 255);
    mine[255] = '\0';
    std::vector<char *> others(4);
    std::vector<std::thread> threads;
    for (auto &slot : others)
        threads.emplace_back([&slot] {
            slot = GetThreadLocalErrorStringBuffer();
            std::memset(slot, 'b', 255);
            slot[255] = '\0';
        });
    for (auto &t : threads) t.join();
    std::set<char *> distinct(others.begin(), others.end());
    distinct.insert(mine);
    // Four workers plus the main thread make five addresses.
    EXPECT_EQ(distinct.size(), 5u);
    EXPECT_EQ(std::string(mine), std::string(255, 'a'));
}

TEST(Resources, ReportsFromManyThreadsAreAllKept) {
    constexpr int kThreads = 8, kEach = 2000;
    // One byte per acquisition gives 16000 distinct keys: thread 3, slot 5 uses slots[6005].
    static char slots[kThreads * kEach];
    auto lines = runtime_test::reportOfChild([] {
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([t] {
                for (int i = 0; i < kEach; ++i) {
                    char *p = &slots[t * kEach + i];
                    __Quorn_Resource_Acquire(p, "Memory", "slot %d of thread %d", i, t);
                    // Slots 0, 10, 20 and so on stay recorded: 200 per thread, 1600 over eight
                    // threads, and a heading line makes 1601.
                    if (i % 10 != 0) __Quorn_Resource_Release(p);
                }
            });
        for (auto &th : threads) th.join();
    });
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "# 1600 resources still recorded");
    EXPECT_EQ(lines.size(), 1601u);
    // Whatever their shards, each thread's records come in the order the
    // thread acquired them.
    std::vector<int> lastSlot(kThreads, -1);
    // Starts at 1 to pass over the heading line.
    for (size_t l = 1; l < lines.size(); ++l) {
        int slot = -1, thread = -1;
        ASSERT_EQ(std::sscanf(lines[l].c_str(), "%*s\tMemory\tslot %d of thread %d", &slot, &thread), 2) << lines[l];
        ASSERT_GE(thread, 0);
        ASSERT_LT(thread, kThreads);
        // Starting from -1 lets slot 0 pass; the strict comparison also catches a record reported
        // twice.
        EXPECT_GT(slot, lastSlot[thread]) << lines[l];
        lastSlot[thread] = slot;
    }
}

}  // namespace

// A fault run of the service through the binding layer: several threads make
// random sequences of valid and invalid calls (closed, wrong-kind and garbage
// handles, null out-pointers, out-of-range values) while the real run-time
// tracks every handle.  Nothing may crash, every status must be one that the
// header defines, and the settings committed at the end must be those of the
// last save that succeeded, also as a fresh process reads them.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "child.h"
#include "velsyscfg_protected.h"

namespace {

// Every status the header defines, taken from the header at build time.
const std::set<VelSysCfgStatus> kDefinedStatuses = {
#include "defined_statuses.inc"
};

struct Settings {
    int32_t fanMode = 0;
    uint32_t userRpm = 0;
};

bool findChassis(VelSysCfgSessionHandle &session, VelSysCfgResourceHandle &chassis) {
    VelSysCfgFilterHandle filter = nullptr;
    VelSysCfgEnumResourceHandle found = nullptr;
    session = chassis = nullptr;
    if (VelSysCfgInitializeSession(nullptr, nullptr, nullptr, 0, 1, 1000, nullptr, &session) != 0) return false;
    VelSysCfgCreateFilter(session, &filter);
    VelSysCfgSetFilterProperty(filter, VelSysCfgFilterPropertyProvidesBusType, VelSysCfgBusTypePciPxi);
    VelSysCfgFindHardware(session, VelSysCfgFilterModeMatchValuesAll, filter, VelSysCfgExpertPxi, &found);
    VelSysCfgCloseHandle(filter);
    return found && VelSysCfgNextResource(session, found, &chassis) == 0 && chassis;
}

Settings readSettings(VelSysCfgResourceHandle chassis) {
    Settings s;
    EXPECT_EQ(VelSysCfgGetResourceProperty(chassis, VelSysCfgPxiPropertyFanMode, &s.fanMode), 0);
    EXPECT_EQ(VelSysCfgGetResourceProperty(chassis, VelSysCfgPxiPropertyFanUserRpm, &s.userRpm), 0);
    return s;
}

// What the threads agree on: the committed settings as the last successful
// save left them.  Writes and saves of the fan settings run under this lock,
// so "last" is well defined; everything else runs free.
struct Ledger {
    std::mutex lock;
    Settings committed;
    int successfulSaves = 0;
    std::mutex statusLock;
    std::set<VelSysCfgStatus> undefined;

    void seen(VelSysCfgStatus status) {
        if (kDefinedStatuses.count(status)) return;
        std::lock_guard<std::mutex> g(statusLock);
        undefined.insert(status);
    }
};

void worker(unsigned seed, int iterations, Ledger &ledger) {
    std::mt19937 rng(seed);
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };

    VelSysCfgSessionHandle session = nullptr;
    VelSysCfgResourceHandle chassis = nullptr;
    ASSERT_TRUE(findChassis(session, chassis));
    std::vector<VelSysCfgHandle> closed;  // handles this thread has given back
    int garbageOnStack = 0;

    // A handle of some kind: the right one, a closed one, one of another
    // kind, a pointer the service never handed out, or null.
    auto someHandle = [&](VelSysCfgHandle right, VelSysCfgHandle other) -> VelSysCfgHandle {
        switch (pick(6)) {
        case 0:
            return closed.empty() ? nullptr : closed[static_cast<size_t>(pick(static_cast<int>(closed.size())))];
        case 1:
            return other;
        case 2:
            return &garbageOnStack;
        case 3:
            return reinterpret_cast<VelSysCfgHandle>(static_cast<uintptr_t>(rng()) << 4);
        case 4:
            return nullptr;
        default:
            return right;
        }
    };
    auto someSpeed = [&]() -> uint32_t {
        static constexpr uint32_t edges[] = {0, 1, 1199, 1200, 2200, 4800, 4801, 0x7FFFFFFF, 0xFFFFFFFF};
        return pick(2) ? edges[pick(static_cast<int>(std::size(edges)))] : rng() % 6000;
    };

    for (int i = 0; i < iterations; ++i) {
        VelSysCfgStatus st = 0;
        switch (pick(10)) {
        case 0: {  // sessions: local, remote, null out-pointer; closed again later
            VelSysCfgSessionHandle s = nullptr;
            const char *targets[] = {nullptr, "", "localhost",
                                     "127.0.0.1:1"};  // the last: a station nothing answers for
            st = VelSysCfgInitializeSession(targets[pick(4)], "operator", "secret", 0, 1, 1000, nullptr,
                                            pick(8) ? &s : nullptr);
            ledger.seen(st);
            if (s) {
                ledger.seen(VelSysCfgCloseHandle(s));
                closed.push_back(s);
            }
            break;
        }
        case 1: {  // filters on good and bad sessions, with good and unknown properties
            VelSysCfgFilterHandle f = nullptr;
            ledger.seen(VelSysCfgCreateFilter(someHandle(session, chassis), pick(8) ? &f : nullptr));
            int32_t property = pick(2) ? VelSysCfgFilterPropertyProvidesBusType : static_cast<int32_t>(rng());
            ledger.seen(VelSysCfgSetFilterProperty(someHandle(f, session), property, pick(3)));
            VelSysCfgEnumResourceHandle found = nullptr;
            ledger.seen(VelSysCfgFindHardware(someHandle(session, f), 1 + pick(5), someHandle(f, chassis),
                                              pick(4) ? VelSysCfgExpertPxi : "no-such-expert",
                                              pick(8) ? &found : nullptr));
            if (found) {
                VelSysCfgResourceHandle r = nullptr;
                ledger.seen(VelSysCfgNextResource(session, found, pick(8) ? &r : nullptr));
                uint32_t count = 0;
                ledger.seen(VelSysCfgResetEnumeratorGetCount(found, pick(8) ? &count : nullptr));
                if (r) ledger.seen(VelSysCfgCloseHandle(r)), closed.push_back(r);
                ledger.seen(VelSysCfgCloseHandle(found));
                closed.push_back(found);
            }
            if (f) {
                ledger.seen(VelSysCfgCloseHandle(f));
                closed.push_back(f);
            }
            break;
        }
        case 2: {  // reads through good, bad and null pointers
            int32_t value = 0;
            int32_t property = pick(2) ? VelSysCfgPxiPropertyFanMode : VelSysCfgPxiPropertyFanUserRpm;
            ledger.seen(
                VelSysCfgGetResourceProperty(someHandle(chassis, session), property, pick(8) ? &value : nullptr));
            double reading = 0;
            ledger.seen(VelSysCfgGetResourceIndexedProperty(someHandle(chassis, session),
                                                            pick(2) ? VelSysCfgIndexedPropertyFanReading
                                                                    : VelSysCfgIndexedPropertyTemperatureReading,
                                                            static_cast<uint32_t>(pick(6)), &reading));
            break;
        }
        case 3:
        case 4: {  // fan writes and saves: the only calls that change committed settings
            std::lock_guard<std::mutex> g(ledger.lock);
            Settings wanted = ledger.committed;
            if (pick(2)) {
                wanted.fanMode = pick(4);  // 0 and 3 are refused at the save
                ledger.seen(VelSysCfgSetResourceProperty(chassis, VelSysCfgPxiPropertyFanMode, wanted.fanMode));
            }
            if (pick(2)) {
                wanted.userRpm = someSpeed();
                ledger.seen(VelSysCfgSetResourceProperty(chassis, VelSysCfgPxiPropertyFanUserRpm, wanted.userRpm));
            }
            VelSysCfgBool restart = 7;
            st = VelSysCfgSaveResourceChanges(chassis, pick(8) ? &restart : nullptr, nullptr);
            ledger.seen(st);
            if (st == VelSysCfg_OK) ledger.committed = wanted, ++ledger.successfulSaves;
            break;
        }
        case 5: {  // writes through bad handles stage nothing anywhere
            VelSysCfgHandle h = someHandle(session, session);
            ledger.seen(VelSysCfgSetResourceProperty(h, VelSysCfgPxiPropertyFanUserRpm, someSpeed()));
            ledger.seen(VelSysCfgSaveResourceChanges(h, nullptr, nullptr));
            break;
        }
        case 6: {  // descriptions of any status, freed again; frees of foreign pointers
            char *text = nullptr;
            VelSysCfgStatus any =
                pick(2) ? static_cast<VelSysCfgStatus>(rng())
                        : *std::next(kDefinedStatuses.begin(), pick(static_cast<int>(kDefinedStatuses.size())));
            ledger.seen(VelSysCfgGetStatusDescription(someHandle(session, chassis), any, pick(8) ? &text : nullptr));
            if (text) ledger.seen(VelSysCfgFreeDetailedString(text));
            char notTheirs[8] = "x";
            ledger.seen(VelSysCfgFreeDetailedString(pick(2) ? notTheirs : text));
            break;
        }
        case 7: {  // closing garbage, closed and null handles
            ledger.seen(VelSysCfgCloseHandle(someHandle(nullptr, &garbageOnStack)));
            break;
        }
        case 8: {  // the protected entry points report what fails, and return the same status
            int32_t value = 0;
            ledger.seen(_UP_VelSysCfgGetResourceProperty(someHandle(chassis, session), VelSysCfgPxiPropertyFanMode,
                                                         pick(4) ? &value : nullptr));
            break;
        }
        default: {  // the rest of the interface on wrong kinds
            char *detail = nullptr;
            ledger.seen(VelSysCfgSelfTestHardware(someHandle(chassis, session), 0, pick(2) ? &detail : nullptr));
            if (detail) ledger.seen(VelSysCfgFreeDetailedString(detail));
            ledger.seen(VelSysCfgSetRemoteTimeout(someHandle(session, chassis), 100));
            ledger.seen(VelSysCfgFormat(someHandle(session, chassis), 0, 0, 0, 0, 10));
            break;
        }
        }
    }
}

std::filesystem::path gStateDir;

class FaultRun : public ::testing::Test {};

TEST_F(FaultRun, RandomCallsFromManyThreads) {
    VelSysCfgSessionHandle session = nullptr;
    VelSysCfgResourceHandle chassis = nullptr;
    ASSERT_TRUE(findChassis(session, chassis));

    Ledger ledger;
    ledger.committed = readSettings(chassis);

    constexpr int kThreads = 8;
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < kThreads; ++t) threads.emplace_back(worker, 1234 + t, 800, std::ref(ledger));
    for (auto &t : threads) t.join();

    // The run means something only if settings did change along the way.
    EXPECT_GT(ledger.successfulSaves, 10);
    EXPECT_TRUE(ledger.undefined.empty()) << "first undefined status: " << *ledger.undefined.begin();

    Settings now = readSettings(chassis);
    EXPECT_EQ(now.fanMode, ledger.committed.fanMode);
    EXPECT_EQ(now.userRpm, ledger.committed.userRpm);

    // A process that starts afresh reads the same settings from the state directory.
    std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    test_support::Command readBack;
    readBack.program = self;
    readBack.args = {"--read-back"};
    readBack.err = test_support::Stream::inherit;
    test_support::Outcome child = test_support::run(readBack);
    Settings persisted;
    int fields = std::sscanf(child.out.c_str(), "%d %u", &persisted.fanMode, &persisted.userRpm);
    ASSERT_EQ(child.exitCode, 0);
    ASSERT_EQ(fields, 2);
    EXPECT_EQ(persisted.fanMode, ledger.committed.fanMode);
    EXPECT_EQ(persisted.userRpm, ledger.committed.userRpm);
}

}  // namespace

int main(int argc, char **argv) {
    if (argc == 2 && std::string(argv[1]) == "--read-back") {
        // The parent set VELSYSCFG_STATE_DIR; print what a new process sees.
        VelSysCfgSessionHandle session = nullptr;
        VelSysCfgResourceHandle chassis = nullptr;
        if (!findChassis(session, chassis)) return 1;
        Settings s;
        if (VelSysCfgGetResourceProperty(chassis, VelSysCfgPxiPropertyFanMode, &s.fanMode) != 0) return 1;
        if (VelSysCfgGetResourceProperty(chassis, VelSysCfgPxiPropertyFanUserRpm, &s.userRpm) != 0) return 1;
        std::printf("%d %u\n", s.fanMode, s.userRpm);
        return 0;
    }
    char pattern[] = "/tmp/vantelo-faultrun-XXXXXX";
    if (!mkdtemp(pattern)) return 1;
    gStateDir = pattern;
    setenv("VELSYSCFG_STATE_DIR", pattern, 1);
    unsetenv("VELSYSCFG_SYSTEM");
    // The run-time reports each failed check and call on standard error; a
    // fault run makes thousands of them on purpose.  Those lines are
    // dropped, and everything else still reaches standard error and fails
    // the run: a sanitizer's report, a crash message.
    std::fflush(stderr);
    int realStderr = dup(2), lines[2];
    if (realStderr < 0 || pipe(lines) != 0 || dup2(lines[1], 2) < 0) return 1;
    close(lines[1]);
    std::atomic<bool> foreign{false};
    std::thread filter([&] {
        FILE *in = fdopen(lines[0], "r");
        char *line = nullptr;
        size_t size = 0;
        for (ssize_t n; in && (n = getline(&line, &size, in)) > 0;) {
            if (std::string_view(line, static_cast<size_t>(n)).substr(0, 10) == "quornrte: ") continue;
            foreign = true;
            (void)!write(realStderr, line, static_cast<size_t>(n));
        }
        std::free(line);
        if (in) std::fclose(in);
    });
    ::testing::InitGoogleTest(&argc, argv);
    int result = RUN_ALL_TESTS();
    std::fflush(stderr);
    dup2(realStderr, 2);  // the pipe's last writer gone: the filter ends
    filter.join();
    close(realStderr);
    if (foreign) {
        std::fprintf(stderr, "fault run: standard error got more than the run-time's reports (above)\n");
        result = 1;
    }
    std::error_code ec;
    std::filesystem::remove_all(gStateDir, ec);
    return result;
}

/*
 * Runs two threads that change different settings of one chassis, each through its own handle, and
 * returns the tally of failed calls once both have ended. Callers then compare the station's
 * values with lastMode and lastSpeed, which repeat the formulas used here.
 */
#include "remote_api.h"

#include <atomic>
#include <mutex>
#include <thread>

TwoClients changeAtOnce(VelSysCfgResourceHandle modes, VelSysCfgResourceHandle speeds, int rounds) {
    ServiceApi &api = ServiceApi::get();
    TwoClients result;
    std::mutex m;
    auto count = [&](VelSysCfgStatus st) {
        if (st >= 0) return;
        // Both threads report here, so the count and the last failure change together under the
        // lock.
        std::lock_guard lock(m);
        ++result.failures;
        result.lastFailure = st;
    };
    std::thread a([&] {
        for (int i = 0; i < rounds; ++i) {
            count(api.setResource(modes, VelSysCfgPxiPropertyFanMode,
                                  int32_t{i % 2 ? VelSysCfgPxiFanModesAuto : VelSysCfgPxiFanModesSafeManual}));
            count(api.VelSysCfgSaveResourceChanges(modes, nullptr, nullptr));
        }
    });
    std::thread b([&] {
        for (int i = 0; i < rounds; ++i) {
            count(api.setResource(speeds, VelSysCfgPxiPropertyFanUserRpm, uint32_t(2000 + 10 * i)));
            count(api.VelSysCfgSaveResourceChanges(speeds, nullptr, nullptr));
        }
    });
    a.join();
    b.join();
    return result;
}

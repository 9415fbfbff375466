// The service's exports for the trust of remote stations, looked up in the
// library the tests load, and the trust of a station's certificate as the
// trust command makes it.
#pragma once

#include <dlfcn.h>

#include <string>

#include "service_api.h"
#include "velsyscfg_remote.h"

struct RemoteApi {
#define REMOTE_POINTER(name, params, args) decltype(&::name) name = nullptr;
    VELSYSCFG_REMOTE_EXPORTS(REMOTE_POINTER)
#undef REMOTE_POINTER
    static RemoteApi &get() {
        static RemoteApi api = [] {
            RemoteApi a;
            void *lib = dlopen(VELSYSCFG_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
#define REMOTE_RESOLVE(name, params, args) a.name = reinterpret_cast<decltype(&::name)>(dlsym(lib, #name));
            VELSYSCFG_REMOTE_EXPORTS(REMOTE_RESOLVE)
#undef REMOTE_RESOLVE
            return a;
        }();
        return api;
    }

    // Pins whatever certificate the station presents now.
    VelSysCfgStatus trust(const std::string &target) {
        char *presented = nullptr, *trusted = nullptr;
        VelSysCfgStatus st = VelSysCfgRemotePeerCertificate(target.c_str(), 3000, &presented, &trusted);
        if (st < 0) return st;
        std::string fp = presented;
        ServiceApi::get().VelSysCfgFreeDetailedString(presented);
        ServiceApi::get().VelSysCfgFreeDetailedString(trusted);
        return VelSysCfgRemoteTrustCertificate(target.c_str(), fp.c_str(), 3000);
    }
};

// Two clients change different settings of one chassis at once, `rounds`
// times each: one the fan mode (Safe Manual, Auto, ...), the other the user
// speed (2000, 2010, ...).  The failed calls, with the last failure.
struct TwoClients {
    int failures = 0;
    VelSysCfgStatus lastFailure = VelSysCfg_OK;
    static int32_t lastMode(int rounds) {
        return (rounds - 1) % 2 ? VelSysCfgPxiFanModesAuto : VelSysCfgPxiFanModesSafeManual;
    }
    static uint32_t lastSpeed(int rounds) { return uint32_t(2000 + 10 * (rounds - 1)); }
};
TwoClients changeAtOnce(VelSysCfgResourceHandle modes, VelSysCfgResourceHandle speeds, int rounds);

// A separate process for the tests that need one: reads or saves the fan
// settings of the first chassis through a freshly loaded service.
//   probe get               prints "MODE RPM"
//   probe set MODE RPM      one save of both
//   probe save-loop         saves (2, 1500) and (1, 3500) by turns until killed
//   probe hammer-mode N     N saves of the fan mode alone, 2 and 1 by turns, 2 last when N is odd
//   probe hammer-rpm N      N saves of the user speed alone, 1300, 1301, ...
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "service_api.h"

static int failed(const char *what, VelSysCfgStatus st) {
    std::fprintf(stderr, "%s: status %d: %s\n", what, st, ServiceApi::get().describe(st).c_str());
    return 1;
}

int main(int argc, char **argv) {
    ServiceApi &api = ServiceApi::get();
    if (argc < 2) return 2;
    VelSysCfgSessionHandle session;
    VelSysCfgEnumResourceHandle found;
    VelSysCfgStatus st = discoverChassis(api, session, found);
    if (st != VelSysCfg_OK) return failed("discovery", st);
    VelSysCfgResourceHandle chassis = nullptr;
    if ((st = api.VelSysCfgNextResource(session, found, &chassis)) != VelSysCfg_OK) return failed("next", st);

    auto save = [&](int mode, unsigned rpm) {
        VelSysCfgBool restart = 0;
        if (mode) api.setResource(chassis, VelSysCfgPxiPropertyFanMode, mode);
        if (rpm) api.setResource(chassis, VelSysCfgPxiPropertyFanUserRpm, rpm);
        return api.VelSysCfgSaveResourceChanges(chassis, &restart, nullptr);
    };
    std::string cmd = argv[1];
    if (cmd == "get") {
        int32_t mode = 0;
        uint32_t rpm = 0;
        if ((st = api.VelSysCfgGetResourceProperty(chassis, VelSysCfgPxiPropertyFanMode, &mode)))
            return failed("get", st);
        if ((st = api.VelSysCfgGetResourceProperty(chassis, VelSysCfgPxiPropertyFanUserRpm, &rpm)))
            return failed("get", st);
        std::printf("%d %u\n", mode, rpm);
        return 0;
    }
    if (cmd == "set" && argc == 4) {
        if ((st = save(std::atoi(argv[2]), static_cast<unsigned>(std::atol(argv[3]))))) return failed("save", st);
        return 0;
    }
    if (cmd == "save-loop") {
        std::printf("ready\n");
        std::fflush(stdout);
        for (unsigned i = 0;; ++i)
            if ((st = i % 2 ? save(1, 3500) : save(2, 1500))) return failed("save", st);
    }
    if ((cmd == "hammer-mode" || cmd == "hammer-rpm") && argc == 3) {
        int n = std::atoi(argv[2]);
        for (int i = 0; i < n; ++i) {
            st = cmd == "hammer-mode" ? save(i % 2 ? 1 : 2, 0) : save(0, 1300u + static_cast<unsigned>(i));
            if (st) return failed("save", st);
        }
        return 0;
    }
    return 2;
}

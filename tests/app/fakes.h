// A recording stand-in for the service's protected entry points and for the
// GUI run-time, so that the application's source can be driven call by call.
// Both fakes write to one log, so the order between a panel update and a
// service call is visible too.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "velsyscfg.h"

int vanteloMain(int argc, char *argv[]);  // the application's main, renamed

namespace fake {

// The handles the fake service hands out, by name.
enum HandleName { kSession, kFilter, kEnum, kChassis1, kChassis2, kHandleCount };
VelSysCfgHandle handle(HandleName name);

// One property read: the status returned and what, if anything, it stores.
struct Read {
    VelSysCfgStatus status = VelSysCfg_OK;
    bool stores = true;
    uint32_t value = 0;
};

struct Service {
    VelSysCfgStatus initializeSession = VelSysCfg_OK;
    VelSysCfgStatus createFilter = VelSysCfg_OK;
    VelSysCfgStatus setFilterProperty = VelSysCfg_OK;
    VelSysCfgStatus findHardware = VelSysCfg_OK;
    bool findGivesEnum = true;
    // What the enumeration holds; NextResource hands them out in order and
    // answers VelSysCfg_EndOfEnum, storing nothing, once they are used up.
    std::vector<HandleName> resources = {kChassis1};
    // Overrides the status of NextResource when set (it still stores).
    bool nextOverride = false;
    VelSysCfgStatus nextResource = VelSysCfg_OK;
    Read fanMode{VelSysCfg_OK, true, VelSysCfgPxiFanModesAuto};
    Read fanSpeed{VelSysCfg_OK, true, 3000};
    VelSysCfgStatus setResourceProperty = VelSysCfg_OK;
    VelSysCfgStatus saveResourceChanges = VelSysCfg_OK;
};

struct Control {
    enum Type { Int32, UInt32, String } type;
    bool present = true;  // false: GetCtrlVal stores nothing
    int64_t number = 0;
    std::string text;
};

struct Runtime {
    int init = 1;
    int loadPanel = 5;
    int displayPanel = 0;
    // What RunUserInterface does; by default the operator closes the panel.
    std::function<int()> loop;
    std::map<int, Control> controls;
    bool quitCalled = false;
};

// Fresh state: the default service and run-time, an empty log, no chassis.
void reset();
Service &service();
Runtime &runtime();
std::vector<std::string> &log();
// The log as one string, a line a call, for readable failure messages.
std::string logText();

}  // namespace fake

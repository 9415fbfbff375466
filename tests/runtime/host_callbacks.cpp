// The callbacks that panels/host.uir names, shared by the test host
// program and the window test: each prints what it sees on standard output.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "quornrte.h"

extern "C" {

// In leak-checking builds: fontconfig keeps its cache for the life of the
// process, and a window process ends with it still held.
const char *__lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

int hostData = 0;  // not a function: a panel must not be able to bind it

int hostPanelCB(int panel, int event, void *, int, int) {
    std::printf("panel %d event %d\n", panel > 0 ? 1 : 0, event);
    if (event == EVENT_CLOSE) QuitUserInterface(0);
    return 0;
}

int hostCopySpeed(int panel, int, int event, void *, int, int) {
    if (event != EVENT_COMMIT) return 0;
    unsigned speed = 0;
    GetCtrlVal(panel, 2, &speed);
    SetCtrlVal(panel, 4, speed);
    std::printf("speed %u\n", speed);
    return 0;
}

int hostShowMode(int panel, int, int event, void *, int, int) {
    if (event != EVENT_COMMIT) return 0;
    int mode = -1;
    GetCtrlVal(panel, 6, &mode);
    SetCtrlVal(panel, 7, mode == 0 ? "Mode: Auto" : "Mode: Safe Manual");
    std::printf("mode %d\n", mode);
    return 0;
}

// What an Apply button writes: the number entry's value as the program reads it.
int hostApplySpeed(int panel, int, int event, void *, int, int) {
    if (event != EVENT_COMMIT) return 0;
    unsigned speed = 0;
    GetCtrlVal(panel, 2, &speed);
    SetCtrlVal(panel, 13, speed);
    std::printf("applied %u\n", speed);
    return 0;
}

int hostFail(int, int, int event, void *, int, int) {
    if (event != EVENT_COMMIT) return 0;
    _UPLibBreakpointWithElab(0, -5, "the chassis said no", reinterpret_cast<void *>(&hostFail));
    std::printf("failed: %d\n", -5);
    return 0;
}

int hostTick(int panel, int, int event, void *, int, int) {
    if (event != EVENT_TIMER_TICK) return 0;
    int ticks = 0;
    GetCtrlVal(panel, 3, &ticks);
    SetCtrlVal(panel, 3, ticks + 1);
    std::printf("tick %d\n", ticks + 1);
    return 0;
}

int hostReport(int, int control, int event, void *, int, int) {
    std::printf("control %d event %d\n", control, event);
    return 0;
}

int hostCount(int panel, int, int event, void *, int, int) {
    if (event != EVENT_COMMIT) return 0;
    int count = 0;
    GetCtrlVal(panel, 10, &count);
    SetCtrlVal(panel, 10, count + 1);
    std::printf("count %d\n", count + 1);
    return 0;
}

// Tells the tests what the process has loaded and can do from a callback:
// whether Qt and curses are in the process, and what a bad control id
// returns.
int hostInspect(int panel, int, int event, void *, int, int) {
    if (event != EVENT_COMMIT) return 0;
    std::ifstream maps("/proc/self/maps");
    std::string line;
    bool qt = false, curses = false;
    while (std::getline(maps, line)) {
        qt = qt || line.find("libQt6") != std::string::npos;
        curses = curses || line.find("libncurses") != std::string::npos;
    }
    int value = 0;
    std::printf("qt %s, curses %s, bad control %d, nested run %d\n", qt ? "loaded" : "absent",
                curses ? "loaded" : "absent", GetCtrlVal(panel, 99, &value), RunUserInterface());
    if (std::getenv("HOST_EXIT_IN_CALLBACK")) std::exit(3);
    return 0;
}

}  // extern "C"

// The functions that panels may name; hostData and the rest of the program
// stay out of reach.
QUORN_CALLBACK(hostPanelCB);
QUORN_CALLBACK(hostCopySpeed);
QUORN_CALLBACK(hostApplySpeed);
QUORN_CALLBACK(hostFail);
QUORN_CALLBACK(hostTick);
QUORN_CALLBACK(hostShowMode);
QUORN_CALLBACK(hostReport);
QUORN_CALLBACK(hostCount);
QUORN_CALLBACK(hostInspect);

// A small program on the engine's C interface, for the end-to-end tests:
//   runtime_panel_host PANEL_FILE [RESOURCE_ID]
// It loads, displays and runs the panel, prints what its callbacks
// (host_callbacks.cpp) see on standard output, and ends with
// "run returned N".
#include <cstdio>
#include <cstdlib>

#include "quornrte.h"

// What --version adds after the run-time's line: two lines, the last
// without its newline, which the run-time supplies.
static int aboutHost(char *buffer, int size) {
    return std::snprintf(buffer, static_cast<size_t>(size), "runtime_panel_host: a test host\n  of the run-time");
}
QUORN_PROGRAM_ABOUT(aboutHost);

int main(int argc, char **argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s PANEL_FILE [RESOURCE_ID]\n", argv[0]);
        return 2;
    }
    if (!InitQuornRTEEx(nullptr, argv, nullptr)) {
        std::printf("init failed\n");
        return 0;
    }
    int panel = LoadPanel(0, argv[1], argc > 2 ? std::atoi(argv[2]) : 1);
    if (panel < 0) {
        std::printf("load returned %d\n", panel);
        return 0;
    }
    std::printf("loaded\n");
    std::fflush(stdout);
    int rc = DisplayPanel(panel);
    if (rc < 0) std::printf("display returned %d\n", rc);
    rc = RunUserInterface();
    std::printf("run returned %d\n", rc);
    DiscardPanel(panel);
    // Text with no newline, still in stdio's buffer when main returns.
    if (const char *last = std::getenv("HOST_LAST_WORDS")) std::printf("%s", last);
    return 0;
}

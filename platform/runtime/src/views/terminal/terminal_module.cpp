// The terminal module's one entry point.  The view lives in a module of its
// own, like the window view, so that script and window runs never load
// curses: two libraries fewer in the global scope that every symbol lookup
// of the window module's Qt libraries walks first.
#include <cstdio>
#include <exception>

#include "terminal_view.hpp"

extern "C" __attribute__((visibility("default"))) quornrte::View *
quornrte_create_terminal_view(quornrte::ViewHost *host, void (*diagnostic)(const std::string &line), char *error,
                              unsigned long errorSize) {
    try {
        std::string why;
        std::unique_ptr<quornrte::View> view = quornrte::makeTerminalView(*host, diagnostic, why);
        if (!view) std::snprintf(error, errorSize, "%s", why.c_str());
        return view.release();
    } catch (const std::exception &e) {
        std::snprintf(error, errorSize, "the terminal view could not start: %s", e.what());
    } catch (...) {
        std::snprintf(error, errorSize, "the terminal view could not start");
    }
    return nullptr;
}

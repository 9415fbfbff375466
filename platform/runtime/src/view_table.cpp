#include "view_table.hpp"

#include "closed_pipes.hpp"
#include "engine.hpp"
#include "views/script/script_view.hpp"

namespace quornrte {

bool scriptAvailable(const ViewStart &start, std::string &) { return !start.settings.script.value.empty(); }

std::unique_ptr<View> startScript(ViewStart &start, std::string &error) {
    // A script run asked for whose script cannot be had makes none of its
    // checks: a test stand must not read that as passed.
    start.scriptFailed = true;
    if (start.settings.script.value.empty()) {
        error = start.settings.view.origin +
                " needs a script: --script=FILE or QUORN_SCRIPT, a file or - for standard input";
        start.errorIsWhole = true;
        return nullptr;
    }
    auto view = openScript(start.engine, start.settings.script.value, writeDiagnostic, error);
    if (!view) return nullptr;
    start.scriptFailed = false;
    start.script = view.get();
    // The run must reach its verdict even when nobody reads its output.
    ignoreClosedPipes();
    return view;
}

std::unique_ptr<View> chooseView(ViewStart &start, std::string &error) {
    const std::string &forced = start.settings.view.value;
    if (!forced.empty()) {
        // The options took only the table's names; a forced view that
        // cannot start is an error, never a fallback.
        const ViewEntry *entry = findView(forced);
        if (!entry) {
            error = start.settings.view.origin + " is not a view: use " + viewNames();
            return nullptr;
        }
        return entry->create(start, error);
    }
    // "there is no display (...) and <the next view's reason>" when a view
    // was missing what it needs; "<reason>; and no terminal: <reason>"
    // when one was there and failed.
    std::string reasons;
    bool missing = false, lastMissing = false;
    for (const ViewEntry &entry : viewTable()) {
        std::string why;
        bool available = entry.available(start, why);
        if (available) {
            auto view = entry.create(start, why);
            if (view) return view;
            if (start.errorIsWhole) {
                error = why;
                return nullptr;
            }
        }
        if (why.empty()) continue;
        if (reasons.empty())
            reasons = why;
        else if (lastMissing)
            reasons += " and " + why;
        else
            reasons += "; and no " + std::string(entry.name) + ": " + why;
        lastMissing = !available;
        missing = missing || !available;
        if (available && !entry.fallBack) break;
    }
    error = reasons.empty() ? "no view of this build can start here" : reasons;
    if (missing) error += kNoViewHint;
    return nullptr;
}

}  // namespace quornrte

/*
 * Launches a driver process with a library search path built from the given variant directories,
 * and turns its captured standard output into data a test can check. run_driver gathers the exit
 * code and passes the raw text to split_lines. From the resulting DriverRun, by_entry groups the
 * lines under their entry names, and lines_starting picks lines out of a log by prefix.
 */
#include "driver_run.h"

#ifdef _WIN32
#include <windows.h>
#endif

#include <chrono>
#include <sstream>

#include "child.h"

namespace binding_test {

std::string service_dir(const std::string &variant) { return std::string(BINDING_SERVICE_ROOT) + "/" + variant; }
std::string runtime_dir(const std::string &variant) { return std::string(BINDING_RUNTIME_ROOT) + "/" + variant; }

// The drivers sit in a directory of their own, which Windows searches
// first, so only the variants named in PATH are found there.
DriverRun run_driver(const std::string &driver, const std::vector<std::string> &libraryDirs,
                     const std::vector<std::string> &arguments) {
    test_support::Command command;
    command.program = driver;
    command.args = arguments;
    std::string path = BINDING_SUPPORT_DIR;
#ifdef _WIN32
    for (const std::string &dir : libraryDirs) path += ";" + dir;
    char system[MAX_PATH];
    if (UINT n = GetSystemDirectoryA(system, MAX_PATH); n > 0 && n < MAX_PATH) path += ";" + std::string(system);
    command.env = {"PATH=" + path};
#else
    for (const std::string &dir : libraryDirs) path += ":" + dir;
    command.env = {"LD_LIBRARY_PATH=" + path};
#endif
    command.err = test_support::Stream::inherit;
    command.timeout = std::chrono::seconds(300);
    test_support::Outcome outcome = test_support::run(command);
    DriverRun run;
    // Death by a signal becomes 128 plus its number, as shells report it: signal 11 gives 139.
    run.exitCode = outcome.signal != 0 ? 128 + outcome.signal : outcome.exitCode;
    run.lines = split_lines(outcome.out);
    return run;
}

std::vector<std::string> split_lines(const std::string &output) {
    std::vector<std::string> lines;
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);) {
        // Text-mode output on Windows ends lines in CR LF, and getline removes the LF alone.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

std::map<std::string, EntryResult> by_entry(const DriverRun &run) {
    std::map<std::string, EntryResult> results;
    // Lines ahead of the first entry line belong to no entry and are dropped. The pointer stays
    // valid as results grows, since std::map doesn't move its elements.
    EntryResult *current = nullptr;
    for (const std::string &line : run.lines) {
        if (line.rfind("entry ", 0) == 0) {
            current = &results[line.substr(6)];
        } else if (current != nullptr && line.rfind("status ", 0) == 0) {
            current->status = std::stoi(line.substr(7));
        } else if (current != nullptr) {
            current->log.push_back(line);
        }
    }
    return results;
}

std::vector<std::string> lines_starting(const std::vector<std::string> &log, const std::vector<std::string> &prefixes) {
    std::vector<std::string> kept;
    for (const std::string &line : log)
        for (const std::string &prefix : prefixes)
            if (line.rfind(prefix, 0) == 0) {
                kept.push_back(line);
                // Without the break, a line matching two prefixes would be kept twice.
                break;
            }
    return kept;
}

}  // namespace binding_test

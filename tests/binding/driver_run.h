// Runs a driver process with the library variants of one case.
#ifndef BINDING_DRIVER_RUN_H
#define BINDING_DRIVER_RUN_H

#include <map>
#include <string>
#include <vector>

namespace binding_test {

struct DriverRun {
    int exitCode = -1;
    std::vector<std::string> lines;  // its standard output, a line each
};

// The directories of the variants, relative to the service and run-time
// roots: {"service/full", "runtime/full"}; absolute paths are kept.
DriverRun run_driver(const std::string &driver, const std::vector<std::string> &libraryDirs,
                     const std::vector<std::string> &arguments);

// The output of the entries and protected scenarios, per entry point.
struct EntryResult {
    int status = 0;
    std::vector<std::string> log;
};
std::map<std::string, EntryResult> by_entry(const DriverRun &run);

// Lines of a log that start with one of the prefixes.
std::vector<std::string> lines_starting(const std::vector<std::string> &log, const std::vector<std::string> &prefixes);

std::string service_dir(const std::string &variant);
std::string runtime_dir(const std::string &variant);

// The status as the driver prints it, from its hexadecimal spelling.
constexpr int status_of(unsigned value) { return static_cast<int>(value); }

}  // namespace binding_test

#endif

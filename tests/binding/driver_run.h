// Runs a driver process with the library variants of one case.
#ifndef BINDING_DRIVER_RUN_H
#define BINDING_DRIVER_RUN_H

#include <map>
#include <string>
#include <vector>

#include "scratch_dir.h"

namespace binding_test {

struct DriverRun {
    int exitCode = -1;
    std::vector<std::string> lines;  // its standard output, a line each
};

// The directories of the variants, absolute, as service_dir and
// runtime_dir give them; the driver's library search path is these, in
// order (LD_LIBRARY_PATH on POSIX, PATH on Windows, whose driver directories
// hold no library of their own).
DriverRun run_driver(const std::string &driver, const std::vector<std::string> &libraryDirs,
                     const std::vector<std::string> &arguments);

// An empty scratch directory stands for a search path with no service in it.
using ScratchDirectory = test_support::ScratchDir;

// A process's output, a line each, without line ends.
std::vector<std::string> split_lines(const std::string &output);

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

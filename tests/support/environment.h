// The environment a test gives the programs it runs.
#pragma once

#include <string>
#include <vector>

namespace test_support {

// Whether `entry` ("NAME=value") is one of `patterns` (a name, or a prefix
// ending in '*'); names compare without case on Windows, as it does.
bool matches(const std::string &entry, const std::vector<std::string> &patterns);

// This process's environment less `unset`, with `set` ("NAME=value") in place
// of the variables of those names.
std::vector<std::string> environmentWith(const std::vector<std::string> &set, const std::vector<std::string> &unset);

// A sanitizer run-time intercepts dlopen, which then searches as if from a
// library with no RUNPATH.  In such a build: the lib/ beside the bin/ of
// `program`, which its RUNPATH names; elsewhere empty.
std::string programLibraryDir(const std::string &program);

// That directory in LD_LIBRARY_PATH, after any directories `env` names there
// already; `env` stays as it is outside a sanitizer build.
void addProgramLibraryDir(std::vector<std::string> &env, const std::string &program);

}  // namespace test_support

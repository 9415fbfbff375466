// Runs `body` in a child process with QUORN_RESOURCES pointing at a file,
// and returns the lines of the report that the engine wrote at its exit.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "child.h"

namespace runtime_test {

inline std::vector<std::string> reportOfChild(const std::function<void()> &body) {
    std::filesystem::path file =
        std::filesystem::temp_directory_path() / ("quornrte-resources-" + std::to_string(getpid()));
    test_support::runInChild([&] {
        setenv("QUORN_RESOURCES", file.c_str(), 1);
        body();
        return 0;
    });
    std::vector<std::string> lines;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    std::filesystem::remove(file);
    return lines;
}

}  // namespace runtime_test

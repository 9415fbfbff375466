// Runs `body` in a child process with QUORN_RESOURCES pointing at a file,
// and returns the lines of the report that the engine wrote at its exit.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace runtime_test {

inline std::vector<std::string> reportOfChild(const std::function<void()> &body) {
    std::filesystem::path file =
        std::filesystem::temp_directory_path() / ("quornrte-resources-" + std::to_string(getpid()));
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        setenv("QUORN_RESOURCES", file.c_str(), 1);
        body();
        std::exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    std::vector<std::string> lines;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    std::filesystem::remove(file);
    return lines;
}

}  // namespace runtime_test

#include "driver_run.h"

#include <atomic>
#include <chrono>
#include <sstream>

namespace binding_test {

std::string service_dir(const std::string &variant) { return std::string(BINDING_SERVICE_ROOT) + "/" + variant; }
std::string runtime_dir(const std::string &variant) { return std::string(BINDING_RUNTIME_ROOT) + "/" + variant; }

ScratchDirectory::ScratchDirectory() {
    static std::atomic<unsigned> counter{0};
    auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    path_ = (std::filesystem::temp_directory_path() /
             ("binding-test-" + std::to_string(stamp) + "-" + std::to_string(counter++)))
                .string();
    std::filesystem::create_directories(path_);
}

ScratchDirectory::~ScratchDirectory() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::vector<std::string> split_lines(const std::string &output) {
    std::vector<std::string> lines;
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

std::map<std::string, EntryResult> by_entry(const DriverRun &run) {
    std::map<std::string, EntryResult> results;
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
                break;
            }
    return kept;
}

}  // namespace binding_test

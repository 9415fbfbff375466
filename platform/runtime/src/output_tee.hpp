// Captures the program's standard output (or error) while a view owns the
// screen: the lines are kept for the view to show and, when asked, still
// written to the original file.
#pragma once

#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "view.hpp"

namespace quornrte {

class OutputTee final : public OutputSource {
public:
    OutputTee() = default;
    ~OutputTee() override;
    OutputTee(const OutputTee &) = delete;
    OutputTee &operator=(const OutputTee &) = delete;

    // Captures `fd` (standard output or error); forward: pass every byte
    // on to the original file as well.
    bool start(int fd, bool forward, std::string &error);
    // Puts the original file back; lines still in flight are kept.
    void stop();
    bool active() const { return reader_.joinable(); }
    // The original file while the tee runs.
    int originalFd() const { return original_; }

    int wakeFd() const override { return wakeRead_; }
    std::vector<std::string> take() override;

private:
    void readLoop();
    void addText(const char *data, size_t size);

    bool forward_ = false;
    int fd_ = -1;
    int original_ = -1;
    int pipeRead_ = -1;
    int stopRead_ = -1, stopWrite_ = -1;
    int wakeRead_ = -1, wakeWrite_ = -1;
    std::thread reader_;
    std::mutex mutex_;
    std::string partial_;
    std::deque<std::string> lines_;
};

}  // namespace quornrte

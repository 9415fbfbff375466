// Captures the program's standard output while a view owns the screen: the
// lines are kept for the view to show and, when asked, still written to the
// original standard output.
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

    // forward: pass every byte on to the original standard output as well.
    bool start(bool forward, std::string &error);
    // Puts the original standard output back; lines still in flight are kept.
    void stop();
    bool active() const { return reader_.joinable(); }
    // The original standard output while the tee runs.
    int originalFd() const { return original_; }

    int wakeFd() const override { return wakeRead_; }
    std::vector<std::string> take() override;

private:
    void readLoop();
    void addText(const char *data, size_t size);

    bool forward_ = false;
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

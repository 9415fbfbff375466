// Captures the program's standard output (or error) while a view owns the
// screen: the lines are kept for the view to show and, when asked, still
// written to the original file.  One class, two twins: output_tee_posix.cpp
// (a pipe and poll) and output_tee_win32.cpp (an anonymous pipe and a
// reader thread that the view's message loop hears from through onLines).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "view.hpp"

namespace quornrte {

class OutputTee final : public OutputSource {
public:
    OutputTee();
    ~OutputTee() override;
    OutputTee(const OutputTee &) = delete;
    OutputTee &operator=(const OutputTee &) = delete;

    // Captures `fd` (standard output or error); forward: pass every byte
    // on to the original file as well.
    bool start(int fd, bool forward, std::string &error);
    // Puts the original file back; lines still in flight are kept.
    void stop() override;
    // Captures again the file of the last start.
    bool resume(std::string &error) override;
    bool active() const;
    // The original file while the tee runs.
    int originalFd() const;

    int wakeFd() const override;
    void onLines(std::function<void()> wake) override;
    std::vector<std::string> take() override;

private:
    struct Capture;  // the platform's pipe and reader
    std::unique_ptr<Capture> capture_;
};

}  // namespace quornrte

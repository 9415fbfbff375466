// Captures the program's standard output (or error) while a view owns the
// screen: the lines are kept for the view to show and, when asked, still
// written to the original file.  One class, two twins: output_tee_posix.cpp
// (a pipe and poll) and output_tee_win32.cpp (an anonymous pipe and a
// reader thread that the view's message loop hears from through onLines).
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "view.hpp"

namespace quornrte {

// The lines read so far, the same for both twins: at most 2000 kept (older
// lines go first), the last partial one kept at the end, and the view's
// wake function called once until its next take().
class OutputLines {
  public:
    explicit OutputLines(bool dropCarriageReturns) : dropCarriageReturns_(dropCarriageReturns) {}
    // From the reader thread.
    void add(const char *data, size_t size);
    void finish();
    void onLines(std::function<void()> wake);
    std::vector<std::string> take();

  private:
    const bool dropCarriageReturns_;  // "\r\n" line ends (Windows' text mode)
    std::mutex mutex_;
    std::string partial_;
    std::deque<std::string> lines_;
    std::function<void()> wake_;
    bool woken_ = false;  // wake_ was called since the last take
};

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
    bool startCapture(int fd, bool forward, std::string &error);  // the twin's

    struct Capture;  // the platform's pipe and reader
    std::unique_ptr<Capture> capture_;
    int lastFd_ = -1;  // what the last start asked for, for resume
    bool lastForward_ = false;
};

}  // namespace quornrte

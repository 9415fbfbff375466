// What both twins of the output tee share: the lines kept for the view,
// and starting again as before.
#include "output_tee.hpp"

namespace quornrte {
namespace {

// Enough for any message area; older lines go first.
constexpr size_t kMaxKeptLines = 2000;

}  // namespace

// A line may be split between calls: "ab" and then "c\n" give one line, "abc". The wake function
// is copied under the lock and called after it is released, so it may call take() without
// deadlock.
void OutputLines::add(const char *data, size_t size) {
    std::function<void()> call;
    {
        std::lock_guard lock(mutex_);
        bool added = false;
        for (size_t i = 0; i < size; ++i) {
            if (data[i] != '\n') {
                partial_ += data[i];
                continue;
            }
            if (dropCarriageReturns_ && !partial_.empty() && partial_.back() == '\r') partial_.pop_back();
            lines_.push_back(std::move(partial_));
            partial_.clear();
            if (lines_.size() > kMaxKeptLines) lines_.pop_front();
            added = true;
        }
        if (added && wake_ && !woken_) call = wake_, woken_ = true;
    }
    if (call) call();
}

void OutputLines::finish() {
    std::lock_guard lock(mutex_);
    // A last line without a newline is kept too, but nobody is woken for it.
    if (!partial_.empty()) lines_.push_back(std::move(partial_)), partial_.clear();
}

void OutputLines::onLines(std::function<void()> wake) {
    std::function<void()> call;
    {
        std::lock_guard lock(mutex_);
        wake_ = std::move(wake);
        // Lines that came before the view attached wake it at once; an empty function turns waking
        // off.
        woken_ = !lines_.empty() && wake_;
        if (woken_) call = wake_;
    }
    if (call) call();
}

std::vector<std::string> OutputLines::take() {
    std::lock_guard lock(mutex_);
    // Cleared under the same lock that empties the lines, so the next line added wakes the view
    // again.
    woken_ = false;
    std::vector<std::string> out(std::make_move_iterator(lines_.begin()), std::make_move_iterator(lines_.end()));
    lines_.clear();
    return out;
}

bool OutputTee::start(int fd, bool forward, std::string &error) {
    // Stored before the attempt, so resume() can retry a start that failed.
    lastFd_ = fd, lastForward_ = forward;
    return startCapture(fd, forward, error);
}

bool OutputTee::resume(std::string &error) {
    if (lastFd_ < 0) {
        error = "cannot capture the program's output: it was never captured";
        return false;
    }
    return startCapture(lastFd_, lastForward_, error);
}

}  // namespace quornrte

// The tool's operating-system mechanism on POSIX systems (os.h).
#include "os.h"

#include <dlfcn.h>
#include <fcntl.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <signal.h>
#include <stdlib.h>
#include <sys/auxv.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <vector>

#include "configuration.h"
#include "service.h"

namespace cli::os {

namespace {

std::string read_all(int fd, const std::string &shownAs) {
    std::string text;
    char block[65536];
    for (;;) {
        ssize_t n = ::read(fd, block, sizeof block);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            throw ToolError{ExitServiceFailed, "cannot read " + shownAs + ": " + std::string(std::strerror(errno))};
        }
        text.append(block, static_cast<size_t>(n));
        if (text.size() > maxConfigurationBytes)
            throw ToolError{ExitRefused, shownAs + " holds more than 16 MiB, more than a configuration file may"};
    }
    return text;
}

}  // namespace

std::string make_private_directory() {
    const char *tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp ? tmp : "/tmp") + "/velsyscfg-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr)
        throw ToolError{ExitServiceFailed, "cannot make a temporary directory: " + std::string(std::strerror(errno))};
    return pattern;
}

std::string read_standard_input(const std::string &shownAs) { return read_all(STDIN_FILENO, shownAs); }

std::string read_file(const std::string &file) {
    std::error_code ec;
    if (std::filesystem::is_directory(file, ec))
        throw ToolError{ExitServiceFailed, "cannot read " + file + ": it is a directory"};
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) throw ToolError{ExitServiceFailed, "cannot read " + file + ": " + std::strerror(errno)};
    // Blocking again once open: O_NONBLOCK only kept a FIFO without a
    // writer from holding the open.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    try {
        std::string text = read_all(fd, file);
        ::close(fd);
        return text;
    } catch (...) {
        ::close(fd);
        throw;
    }
}

void keep_freed_memory() {
#if defined(__GLIBC__)
    // Fixed limits, which the library then no longer moves itself: freed
    // memory is handed back only beyond 256 MiB, and blocks up to 32 MiB
    // (the most it takes; a description is at most 16 MiB) come from the
    // heap, where they are used again, instead of a mapping of their own.
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
#endif
}

void load_runtime_beside_program() {
    static constexpr std::string_view runtime = "libquornrte.so.1";
    std::vector<std::string> dirs;
    // The loader's own reading of the variable: entries split at ':' or ';',
    // and none for a program run with raised rights.
    if (const char *path = std::getenv("LD_LIBRARY_PATH"); path != nullptr && getauxval(AT_SECURE) == 0)
        for (std::string_view rest = path; !rest.empty();) {
            size_t end = rest.find_first_of(":;");
            if (end == std::string_view::npos) end = rest.size();
            if (end > 0) dirs.emplace_back(rest.substr(0, end));
            rest.remove_prefix(end == rest.size() ? end : end + 1);
        }
    char exe[4096];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe);
    if (n > 0 && static_cast<size_t>(n) < sizeof exe) {
        std::string bin(exe, static_cast<size_t>(n));
        bin.erase(bin.rfind('/') + 1);
        dirs.push_back(bin + "../lib");
        if (std::string_view(VELSYSCFG_TOOL_LIBDIR) != "lib") dirs.push_back(bin + "../" VELSYSCFG_TOOL_LIBDIR);
    }
    for (const std::string &dir : dirs) {
        // Kept open for the process: the binding layer's own load takes it.
        if (dlopen((dir + "/").append(runtime).c_str(), RTLD_NOW | RTLD_LOCAL) != nullptr) return;
        (void)dlerror();
    }
}

bool output_is_terminal() { return isatty(STDOUT_FILENO) == 1; }

bool ask_on_terminal(const std::string &question, bool echo, size_t maxLength, std::string &answer) {
    int fd = ::open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return false;
    termios saved{};
    bool quieted = !echo && tcgetattr(fd, &saved) == 0;
    if (quieted) {
        termios quiet = saved;
        quiet.c_lflag &= static_cast<tcflag_t>(~ECHO);
        quiet.c_lflag |= ECHONL;
        tcsetattr(fd, TCSAFLUSH, &quiet);
    }
    (void)!::write(fd, question.data(), question.size());
    answer.clear();
    char c;
    while (::read(fd, &c, 1) == 1 && c != '\n' && answer.size() < maxLength) answer += c;
    if (quieted) tcsetattr(fd, TCSAFLUSH, &saved);
    ::close(fd);
    return true;
}

std::tm utc(std::time_t seconds) {
    std::tm tm{};
    gmtime_r(&seconds, &tm);
    return tm;
}

// SIGINT and SIGTERM are blocked for the watch and taken with sigtimedwait:
// nothing runs in a signal handler.
struct StopRequests::State {
    sigset_t set{}, old{};

    bool pending() {
        sigset_t now;
        sigpending(&now);
        return sigismember(&now, SIGINT) == 1 || sigismember(&now, SIGTERM) == 1;
    }
};

StopRequests::StopRequests() : state_(std::make_unique<State>()) {
    sigemptyset(&state_->set);
    sigaddset(&state_->set, SIGINT);
    sigaddset(&state_->set, SIGTERM);
    sigprocmask(SIG_BLOCK, &state_->set, &state_->old);
}

// A stop that came during the last reading is taken too: the watch has
// ended, and it must not kill the process once the mask is restored.
StopRequests::~StopRequests() {
    timespec now{0, 0};
    while (state_->pending() && sigtimedwait(&state_->set, nullptr, &now) > 0) {
    }
    sigprocmask(SIG_SETMASK, &state_->old, nullptr);
}

bool StopRequests::wait_until(std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        auto left = deadline - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero()) return !state_->pending();
        auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
        timespec timeout{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
        int signal = sigtimedwait(&state_->set, nullptr, &timeout);
        if (signal == SIGINT || signal == SIGTERM) return false;
        if (signal < 0 && errno != EAGAIN && errno != EINTR) return true;
    }
}

}  // namespace cli::os

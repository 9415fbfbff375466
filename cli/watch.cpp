#include "watch.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <iostream>
#include <sstream>

#include "output.h"
#include "readings.h"
#include "service.h"

namespace cli {

namespace {

// Ctrl-C and SIGTERM stay pending while a reading is made and end the wait
// between readings: the last rows are always whole, and nothing runs in a
// signal handler.
class StopSignals {
  public:
    StopSignals() {
        sigemptyset(&set_);
        sigaddset(&set_, SIGINT);
        sigaddset(&set_, SIGTERM);
        sigprocmask(SIG_BLOCK, &set_, &old_);
    }
    // A stop that came during the last reading is taken too: the watch has
    // ended, and it must not kill the process once the mask is restored.
    ~StopSignals() {
        timespec now{0, 0};
        while (pending() && sigtimedwait(&set_, nullptr, &now) > 0) {
        }
        sigprocmask(SIG_SETMASK, &old_, nullptr);
    }
    StopSignals(const StopSignals &) = delete;
    StopSignals &operator=(const StopSignals &) = delete;

    // Waits until `deadline`; false when a stop signal came first.
    bool wait_until(std::chrono::steady_clock::time_point deadline) {
        for (;;) {
            auto left = deadline - std::chrono::steady_clock::now();
            if (left <= std::chrono::steady_clock::duration::zero()) return !pending();
            auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
            timespec timeout{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
            int signal = sigtimedwait(&set_, nullptr, &timeout);
            if (signal == SIGINT || signal == SIGTERM) return false;
            if (signal < 0 && errno != EAGAIN && errno != EINTR) return true;
        }
    }

  private:
    bool pending() {
        sigset_t now;
        sigpending(&now);
        return sigismember(&now, SIGINT) == 1 || sigismember(&now, SIGTERM) == 1;
    }
    sigset_t set_{}, old_{};
};

std::vector<Row> read_all(Service &service, const std::vector<int> &chassis) {
    std::vector<Row> rows;
    for (int c : chassis) {
        ChassisView v;
        v.chassis = service.chassis()[static_cast<size_t>(c)].name;
        v.hasFanMode = v.hasFanRpm = v.hasStatus = true;
        v.status = service.status(c);
        v.fanMode = v.status.fanMode;
        v.fanRpm = v.status.userRpm;
        std::vector<Row> more = rows_of(v);
        rows.insert(rows.end(), more.begin(), more.end());
    }
    return rows;
}

}  // namespace

int watch_command(const WatchOptions &o) {
    StopSignals signals;
    Service service(o.chassis);
    std::vector<int> chassis;
    if (!o.chassis.empty()) {
        chassis.push_back(service.choose(o.chassis));
    } else {
        if (service.chassis().empty()) throw ToolError{ExitNoChassis, "no PXI chassis in the system"};
        for (size_t i = 0; i < service.chassis().size(); ++i) chassis.push_back(static_cast<int>(i));
    }
    // A terminal gets the table redrawn in place; a pipe or a file gets rows
    // to keep, the header once.
    bool live = o.format == "table" && isatty(STDOUT_FILENO) == 1;
    if (o.format == "csv") write_csv_header(std::cout, true);
    if (o.format == "table" && !live) write_tab_separated_header(std::cout);

    int result = ExitOk;
    auto interval = std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(o.interval));
    auto next = std::chrono::steady_clock::now();
    for (long made = 0; o.count == 0 || made < o.count; ++made) {
        if (made > 0 && !signals.wait_until(next)) break;
        next += interval;
        std::string time = iso8601_now();
        std::vector<Row> rows;
        try {
            rows = read_all(service, chassis);
        } catch (const ToolError &error) {
            std::cout.flush();
            std::cerr << "velsyscfg: " << time << ": " << printable(error.message) << '\n';
            result = error.exitStatus;
            continue;
        }
        std::ostringstream out;
        if (o.format == "csv") write_csv(out, rows, time);
        else if (o.format == "jsonl") write_jsonl(out, rows, time);
        else if (live) {
            out << "\x1b[H\x1b[2J" << "Every " << o.interval << " s; Ctrl-C stops.\n\n";
            write_table(out, rows, time);
        } else write_tab_separated(out, rows, time);
        std::cout << out.str() << std::flush;
        // A reader that went away (a closed pipe, a full disk) ends the
        // watch; main reports it.
        if (!std::cout) break;
        // A reading that took longer than the interval: the next one at
        // once, then the rhythm again from there.
        if (next < std::chrono::steady_clock::now()) next = std::chrono::steady_clock::now();
    }
    return result;
}

}  // namespace cli

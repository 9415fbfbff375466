// The peer of the idle benchmark in a terminal: the least a curses program
// does to keep the panel's screen up to date at 80x24, written the plain
// way: every line written again each second, curses sending what differs.
// The readings are those the simulated chassis gives at the same moment
// (the same means, swings, periods and fan rule), each fan and sensor with
// its sparkline of the last sixteen.  It runs for the milliseconds given,
// then puts the terminal back.  Each second's work is peerTick(), a function
// of its own so that bench/app/idle.sh can count each tick's instructions.
#include <curses.h>

#include <algorithm>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <string>
#include <thread>

#include "simulated_chassis.hpp"

namespace {

using namespace simulated;

#ifndef SIMULATOR_LIBRARY
#define SIMULATOR_LIBRARY "libvelsyscfg.so.1"
#endif
const std::string kLibrary = SIMULATOR_LIBRARY " (the simulator: the system has no service library of its own)";

std::deque<double> g_history[6];  // the fans', then the sensors'

std::string sparkline(const std::deque<double> &points) {
    static const char *const blocks[] = {"\u2581", "\u2582", "\u2583", "\u2584",
                                         "\u2585", "\u2586", "\u2587", "\u2588"};
    const auto [lo, hi] = std::minmax_element(points.begin(), points.end());
    std::string out;
    for (double v : points) {
        int level = *hi - *lo < 1e-9 ? 3 : static_cast<int>((v - *lo) / (*hi - *lo) * 7.0 + 0.5);
        out += blocks[std::clamp(level, 0, 7)];
    }
    return out;
}

}  // namespace

extern "C" __attribute__((noinline)) void peerTick() {
    const Reading reading = readingAt(nowSeconds());
    const double *celsius = reading.celsius;
    const long rpm = reading.rpm;
    for (int i = 0; i < 6; ++i) {
        g_history[i].push_back(i < 3 ? double(rpm) : celsius[i - 3]);
        if (g_history[i].size() > 16) g_history[i].pop_front();
    }

    int y = 0;
    auto line = [&y](int x, const std::string &text, int attributes = 0) {
        move(y, 0);
        clrtoeol();
        attron(attributes);
        mvaddstr(y++, x, text.c_str());
        attroff(attributes);
    };
    line(0, std::string(27, ' ') + "Vantelo: PXI chassis fans" + std::string(28, ' '), A_REVERSE | A_BOLD);
    line(1, "Last read: (not read yet)");
    attron(A_REVERSE);
    mvaddstr(y - 1, 34, "[ Read mode ]");
    attroff(A_REVERSE);
    line(1, "Fan mode to set: < Auto >        [ Apply mode ]");
    line(1, "Last read or asked for (RPM):    [ Read speed ]");
    line(1, "Fan speed to set (RPM): [2200]   [ Apply speed ]");
    line(1, "Chassis: PXIChassis1             simulated chassis");
    line(1, "Model: SIM-PXC8 8-Slot PXI Chassis (simulated)");
    line(1, "Serial number: SIM8C-0001");
    line(1, "Fan mode now: Auto");
    line(1, "User speed setting: ");
    attron(COLOR_PAIR(3));
    addstr("\u2139 2200 RPM: the user speed applies in Safe Manual only");
    attroff(COLOR_PAIR(3));
    line(0, " Fans             Reading   Asked for               State", A_BOLD | A_UNDERLINE);
    char text[160];
    for (int i = 0; i < 3; ++i) {
        std::snprintf(text, sizeof text, "%-14s  %ld RPM  Auto: 1200 RPM or more  ok     ", kFans[i], rpm);
        line(2, text + sparkline(g_history[i]));
    }
    line(0, " Temperatures  Reading  Limits          State", A_BOLD | A_UNDERLINE);
    for (int i = 0; i < 3; ++i) {
        std::snprintf(text, sizeof text, "%-11s  %.1f \u00b0C  %.1f to %.1f \u00b0C  ok     ", kSensors[i].name,
                      celsius[i], kSensors[i].lower, kSensors[i].upper);
        line(2, text + sparkline(g_history[3 + i]));
    }
    line(1, "Full speed: no");
    line(1, "User speed limits: 1200 to 4800 RPM");
    // The library's path beside its label, broken at spaces to fit, as
    // the panel shows it.
    std::string rest = kLibrary, label = "Service library: ";
    for (int x = 1; !rest.empty(); x = 3, label.clear()) {
        const size_t width = static_cast<size_t>(COLS - 1 - x) - label.size();
        std::string part = rest.substr(0, width);
        const size_t space = part.rfind(' ');
        if (part.size() < rest.size() && space != std::string::npos && space > 0) part = part.substr(0, space + 1);
        line(x, label + part);
        rest = rest.substr(part.size());
    }
    y = LINES - 1;
    line(0, "Tab/arrows: move  Enter: commit  digits: edit  Left/Right: choose  Esc/q: close", A_DIM);
    refresh();
}

int main(int argc, char *argv[]) {
    const int runMs = argc > 1 ? std::atoi(argv[1]) : 5000;
    std::setlocale(LC_ALL, "");
    initscr();
    curs_set(0);
    if (has_colors()) {
        start_color();
        use_default_colors();
        init_pair(3, COLOR_CYAN, -1);
    }
    const auto start = std::chrono::steady_clock::now();
    const auto end = start + std::chrono::milliseconds(runMs);
    for (auto next = start; next < end; next += std::chrono::seconds(1)) {
        peerTick();
        std::this_thread::sleep_until(next + std::chrono::seconds(1));
    }
    endwin();
    return 0;
}

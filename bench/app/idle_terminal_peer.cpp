// The peer of the idle benchmark in a terminal: the least a curses program
// does to keep the panel's lines on screen, the readings changing once a
// second as the simulated chassis's do, each with its sparkline of the last
// sixteen readings.  It runs for the milliseconds
// given, then puts the terminal back.
#include <curses.h>

#include <chrono>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <thread>

int main(int argc, char *argv[]) {
    const int runMs = argc > 1 ? std::atoi(argv[1]) : 5000;
    std::setlocale(LC_ALL, "");
    initscr();
    curs_set(0);
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(runMs);
    const char *fixed[] = {"Last read: (not read yet)            [ Read mode ]",
                           "Fan mode to set: < Auto >            [ Apply mode ]",
                           "Last read or asked for (RPM):        [ Read speed ]",
                           "Fan speed to set (RPM): [2200]       [ Apply speed ]",
                           "Chassis: PXIChassis1                 simulated chassis",
                           "Model: SIM-PXC8 8-Slot PXI Chassis (simulated)",
                           "Serial number: SIM8C-0001",
                           "Fan mode now: Auto",
                           "User speed setting: 2200 RPM: the user speed applies in Safe Manual only"};
    static const char *const blocks[] = {"\u2581", "\u2582", "\u2583", "\u2584",
                                         "\u2585", "\u2586", "\u2587", "\u2588"};
    int history[16] = {};
    int filled = 0;
    while (std::chrono::steady_clock::now() < end) {
        const double now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
        const double drift = std::sin(now / 60.0);
        for (int k = 0; k < 15; ++k) history[k] = history[k + 1];
        history[15] = int((drift + 1) * 3.5);
        filled = filled < 16 ? filled + 1 : 16;
        char spark[16 * 3 + 1] = "";
        for (int k = 16 - filled; k < 16; ++k) std::strcat(spark, blocks[history[k]]);
        int y = 1;
        for (const char *line : fixed) mvaddstr(y++, 1, line);
        for (int r = 0; r < 3; ++r)
            mvprintw(y++, 2, "Fan %d          %4d RPM  Auto: 1200 RPM or more  ok     %s", r + 1,
                     2400 + int(drift * 200), spark);
        for (int r = 0; r < 3; ++r)
            mvprintw(y++, 2, "Sensor %d     %4.1f C  0.0 to 70.0 C  ok     %s", r + 1, 30.0 + r * 5 + drift * 4, spark);
        mvaddstr(y++, 1, "Full speed: no");
        mvaddstr(y++, 1, "User speed limits: 1200 to 4800 RPM");
        refresh();
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    endwin();
    return 0;
}

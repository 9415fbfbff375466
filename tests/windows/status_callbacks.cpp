// The status panel's timer (status.uir): fills the readout, the table and
// the plot once, then adds a point a tick; raises an alert on the first
// tick and ends it on the eighth, so that both ends reach the event log.
#include <cstdio>

#include "quornrte.h"

namespace {
int g_ticks = 0;
}

int statusTick(int panel, int, int event, void *, int, int) {
    if (event != EVENT_TIMER_TICK) return 0;
    ++g_ticks;
    if (g_ticks == 1) {
        SetCtrlVal(panel, 4, 2728u);
        // Markup is only text; a line break and a direction override are shown escaped.
        SetCtrlVal(panel, 5, "<b>SIM8C-0001</b>\n Serial number: SPOOFED");
        SetCtrlVal(panel, 6,
                   "Fan 1 (left): 2728 RPM, Fan 2 (middle): 2731 RPM, Fan 3 (right): 0 RPM, Fan 4 (rear left): "
                   "2726 RPM, Fan 5 (rear right): 2729 RPM");
        SetCtrlState(panel, 6, QUORN_STATE_WARNING);
        SetTableRows(panel, 7, 3);
        const char *cells[3][4] = {{"Fan 1 (left)", "2728 RPM", "1200 to 4800 RPM", "ok"},
                                   {"Fan 3 (right)", "0 RPM", "1200 to 4800 RPM", "stalled"},
                                   {"Inlet \xe2\x80\xae"
                                    "temperature",
                                    "61 \xc2\xb0"
                                    "C",
                                    "up to 55 \xc2\xb0"
                                    "C",
                                    "past its limit"}};
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 4; ++c) SetTableCell(panel, 7, r, c, cells[r][c]);
        SetTableRowState(panel, 7, 1, QUORN_STATE_ALARM);
        SetTableRowState(panel, 7, 2, QUORN_STATE_WARNING);
        SetPlotSeries(panel, 8, 0, "Fan 1 (left)", "RPM", QUORN_PLOT_TRACE);
        SetPlotSeries(panel, 8, 1, "User speed", "RPM", QUORN_PLOT_LEVEL);
        SetPlotSeries(panel, 8, 2, "Inlet",
                      "\xc2\xb0"
                      "C",
                      QUORN_PLOT_TRACE);
        SetPlotSeries(panel, 8, 3, "Inlet limit",
                      "\xc2\xb0"
                      "C",
                      QUORN_PLOT_LEVEL);
        SetAlert(panel, 0, 1, "Fan 3 (right) has stalled");
    }
    AddPlotPoint(panel, 8, 0, 2700 + (g_ticks * 37) % 60);
    AddPlotPoint(panel, 8, 1, 3900);
    AddPlotPoint(panel, 8, 2, 50 + (g_ticks % 12));
    AddPlotPoint(panel, 8, 3, 55);
    if (g_ticks == 8) SetAlert(panel, 0, 0, "Fan 3 (right) has stalled");
    return 0;
}
QUORN_CALLBACK(statusTick);

/*
 * Vantelo.h: what the application code and its panel file Vantelo.uir agree
 * on: the panel and control identifiers, and the callbacks that the panel
 * file names.
 *
 * The identifiers are one list so that a test can hold every entry against
 * the panel file; change an id here and in Vantelo.uir together.
 */
#ifndef VANTELO_H
#define VANTELO_H

#include "velsyscfg.h"

/* X(name, id) for the panel resource in Vantelo.uir. */
#define VANTELO_PANELS(X) X(MAIN_PANEL, 1)

/* X(name, id) for every control of MAIN_PANEL. */
// clang-format off
#define VANTELO_MAIN_PANEL_CONTROLS(X) \
    X(FAN_SPEED_INPUT, 2)              \
    X(FAN_SPEED_SET_BUTTON, 3)         \
    X(FAN_SPEED_DISPLAY, 4)            \
    X(FAN_SPEED_READ_BUTTON, 5)        \
    X(FAN_MODE_SELECTOR, 6)            \
    X(FAN_MODE_TEXT, 7)                \
    X(FAN_MODE_SET_BUTTON, 8)          \
    X(FAN_MODE_READ_BUTTON, 9)         \
    X(STATUS_TIMER, 10)                \
    X(STATUS_CHASSIS, 11)              \
    X(STATUS_SIMULATED, 12)            \
    X(STATUS_MODEL, 13)                \
    X(STATUS_SERIAL, 14)               \
    X(STATUS_FAN_MODE, 15)             \
    X(STATUS_USER_SPEED, 16)           \
    X(STATUS_FANS, 17)                 \
    X(STATUS_TEMPERATURES, 18)         \
    X(STATUS_FULL_SPEED, 19)           \
    X(STATUS_LIMITS, 20)               \
    X(STATUS_MESSAGE, 21)              \
    X(STATUS_LIBRARY, 22)              \
    X(STATUS_OTHERS, 23)               \
    X(STATUS_HISTORY, 24)
// clang-format on

#define VANTELO_ID_ENUMERATOR(name, id) name = id,
enum { VANTELO_PANELS(VANTELO_ID_ENUMERATOR) };
enum { VANTELO_MAIN_PANEL_CONTROLS(VANTELO_ID_ENUMERATOR) };
#undef VANTELO_ID_ENUMERATOR

/* The run-time binds the panel file's callback names to these symbols. */
#ifdef __cplusplus
extern "C" {
#endif
int panelCB(int panel, int event, void *callbackData, int eventData1, int eventData2);
int getFanMode(int panel, int control, int event, void *callbackData, int eventData1, int eventData2);
int setFanMode(int panel, int control, int event, void *callbackData, int eventData1, int eventData2);
int getFanSpeed(int panel, int control, int event, void *callbackData, int eventData1, int eventData2);
int setFanSpeed(int panel, int control, int event, void *callbackData, int eventData1, int eventData2);
int refreshStatus(int panel, int control, int event, void *callbackData, int eventData1, int eventData2);
#ifdef __cplusplus
}
#endif

/* Program-wide state: written before the event loop starts, read after. */
extern int panelHandle;
extern VelSysCfgResourceHandle chassis;

bool findChassis(void);

#endif

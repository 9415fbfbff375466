/*
 * Vantelo: one panel that shows and changes the fan mode and the user fan
 * speed of the first PXI chassis of the local system.
 *
 * Every service call goes through the binding layer's protected entry points
 * (_UP_...), which check the arguments and report failed calls to the
 * run-time; the program adds one line on standard output per failed step.
 */
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "Vantelo.h"
#include "quornrte.h"
#include "velsyscfg_library.h"
#include "velsyscfg_protected.h"

int panelHandle = 0;
VelSysCfgResourceHandle chassis = NULL;

/* What discovery leaves open besides `chassis`: the status group counts the
 * chassis the search found (once, at its first read) so that the operator
 * learns that the panel shows only the first. */
static VelSysCfgSessionHandle discoverySession = NULL;
static VelSysCfgEnumResourceHandle discoveryHandles = NULL;

/* The only functions of the program that the panel file may name. */
QUORN_CALLBACK(panelCB);
QUORN_CALLBACK(getFanMode);
QUORN_CALLBACK(setFanMode);
QUORN_CALLBACK(getFanSpeed);
QUORN_CALLBACK(setFanSpeed);
QUORN_CALLBACK(refreshStatus);

/* What `vantelo --version` shows after the run-time's own line: the
 * program's version and which service library answers its calls, loaded
 * now so that the operator sees whether a system's own service or the
 * simulator that comes with the program answers. */
static int aboutVantelo(char *buffer, int size)
{
    char path[1024];
    int status = velsyscfgLoadLibrary();

    const char *simulator = velsyscfgLibraryIsSimulator() == 1 ? VANTELO_SIMULATOR_NOTE : "";

    if (status < 0)
        return snprintf(buffer, (size_t)size, "Vantelo %s\nservice library: none loaded (status %d; %s)\n",
                        VANTELO_VERSION, status, VELSYSCFG_SIMULATOR_HINT);
    if (velsyscfgLibraryPath(path, (int)sizeof path) != 1)
        return snprintf(buffer, (size_t)size, "Vantelo %s\nservice library: loaded, from an unknown place%s\n",
                        VANTELO_VERSION, simulator);
    return snprintf(buffer, (size_t)size, "Vantelo %s\nservice library: %s%s\n", VANTELO_VERSION, path, simulator);
}
QUORN_PROGRAM_ABOUT(aboutVantelo);

/* The panel is loaded before any service call, so a missing or broken panel
 * file never touches the chassis; discovery runs before the panel is shown,
 * so the operator only ever sees a panel that has a chassis behind it. */
int main(int argc, char *argv[])
{
    (void)argc;

    if (InitQuornRTEEx(NULL, argv, 0) == 0)
        goto cleanup;

    panelHandle = LoadPanel(0, "Vantelo.uir", MAIN_PANEL);
    if (panelHandle < 0)
        goto cleanup;

    if (!findChassis())
        return 0;

    if (DisplayPanel(panelHandle) < 0)
        goto cleanup;

    RunUserInterface();

cleanup:
    if (panelHandle > 0)
        DiscardPanel(panelHandle);
    return 0;
}

/* Opens a session, asks the PXI expert for the hardware that provides the
 * PCI/PXI bus and keeps the first resource in `chassis`.  The session, the
 * enumeration and the chassis stay open for the fan callbacks; on failure
 * the handles opened so far are closed, newest first. */
bool findChassis(void)
{
    VelSysCfgStatus status = VelSysCfg_OK;
    VelSysCfgSessionHandle session = NULL;
    VelSysCfgFilterHandle filter = NULL;
    VelSysCfgEnumResourceHandle chassisHandles = NULL;

    status = _UP_VelSysCfgInitializeSession(NULL, NULL, NULL, VelSysCfgLocaleDefault, VelSysCfgBoolTrue, 1000, NULL,
                                            &session);
    if (status != VelSysCfg_OK) {
        printf("Error creating session: %d\n", status);
        return false;
    }

    status = _UP_VelSysCfgCreateFilter(session, &filter);
    if (status != VelSysCfg_OK) {
        _UP_VelSysCfgCloseHandle(session);
        printf("Error creating filter: %d\n", status);
        return false;
    }

    status = _UP_VelSysCfgSetFilterProperty(filter, VelSysCfgFilterPropertyProvidesBusType, VelSysCfgBusTypePciPxi);
    if (status != VelSysCfg_OK) {
        _UP_VelSysCfgCloseHandle(filter);
        _UP_VelSysCfgCloseHandle(session);
        printf("Error setting filter attribute VelSysCfgFilterPropertyProvidesBusType VelSysCfgBusTypePciPxi: %d\n",
               status);
        return false;
    }

    status = _UP_VelSysCfgFindHardware(session, VelSysCfgFilterModeMatchValuesAll, filter, VelSysCfgExpertPxi,
                                       &chassisHandles);
    _UP_VelSysCfgCloseHandle(filter);
    if (status != VelSysCfg_OK) {
        _UP_VelSysCfgCloseHandle(session);
        printf("Error filtering for chassis: %d\n", status);
        return false;
    }
    if (chassisHandles == NULL) {
        _UP_VelSysCfgCloseHandle(session);
        printf("No PXI chassis in the system.");
        return false;
    }

    /* An empty enumeration or a failed fetch leaves no chassis to work on;
     * the fan callbacks must never run against a null resource.  A failed
     * fetch may still have handed out a resource: it is the newest handle,
     * so it goes first, and no closed handle is left in `chassis`. */
    status = _UP_VelSysCfgNextResource(session, chassisHandles, &chassis);
    if (status != VelSysCfg_OK || chassis == NULL) {
        if (chassis != NULL) {
            _UP_VelSysCfgCloseHandle(chassis);
            chassis = NULL;
        }
        _UP_VelSysCfgCloseHandle(chassisHandles);
        _UP_VelSysCfgCloseHandle(session);
        if (status == VelSysCfg_EndOfEnum || (status == VelSysCfg_OK && chassis == NULL))
            printf("No PXI chassis in the system.");
        else
            printf("Error getting chassis: %d\n", status);
        return false;
    }
    discoverySession = session;
    discoveryHandles = chassisHandles;
    return true;
}

int panelCB(int /*panel*/, int event, void * /*callbackData*/, int /*eventData1*/, int /*eventData2*/)
{
    if (event == EVENT_CLOSE)
        QuitUserInterface(0);
    return 0;
}

/* ---- What the operator is told about the four operations ------------------
 * The printed lines are the program's record; the "Status" row says the
 * latest failure in words, and the status group is read again at once after
 * an Apply so that it shows what the chassis kept.  None of this makes a
 * service call. */

enum Operation { OP_READ_MODE, OP_APPLY_MODE, OP_READ_SPEED, OP_APPLY_SPEED, OP_STATUS, OP_COUNT };

// clang-format off
static const char *const operationFailed[OP_COUNT] = {
    "Read mode failed", "Apply mode was refused", "Read speed failed", "Apply speed was refused",
    "The chassis status cannot be read"};

enum { MESSAGE_SIZE = 512 };
static char latestFailure[MESSAGE_SIZE] = "";
static int latestFailureOperation = -1;
static int latestFailureMuted = 0;
/* The speed the chassis last refused and nothing has replaced since. */
static uint32_t refusedSpeed = 0;
static int speedRefused = 0;

/* Words first, then the code: "Apply speed was refused: <reason> (-5)". */
static void noteOutcome(int operation, VelSysCfgStatus status)
{
    char reason[MESSAGE_SIZE - 64] = "";

    if (status == VelSysCfg_OK) {
        if (latestFailureOperation == operation)
            latestFailureMuted = 1;
        return;
    }
    if (GetLibraryErrorText(status, reason, (int)sizeof reason) == 1)
        snprintf(latestFailure, sizeof latestFailure, "%s: %s (%d)", operationFailed[operation], reason, status);
    else
        snprintf(latestFailure, sizeof latestFailure, "%s (status %d)", operationFailed[operation], status);
    latestFailureOperation = operation;
    latestFailureMuted = 0;
}

/* An Apply is followed by a status read right after its callback: the
 * group shows what the chassis holds now, and the reason beside it. */
static void statusSoon(int panel)
{
    ResetTimerNow(panel, STATUS_TIMER);
}

/* Commits what the last write left pending.  The save always follows the
 * write and its status replaces the write's: it is the one that tells
 * whether the chassis took the change.  A restart is never asked for. */
static VelSysCfgStatus saveChassisChanges(void)
{
    char **detailedResult = NULL;
    VelSysCfgBool changesRequireRestart = VelSysCfgBoolFalse;

    return _UP_VelSysCfgSaveResourceChanges(chassis, &changesRequireRestart, detailedResult);
}

int getFanMode(int panel, int /*control*/, int event, void * /*callbackData*/, int /*eventData1*/,
               int /*eventData2*/)
{
    VelSysCfgPxiFanModes fanMode = 0;
    VelSysCfgStatus status = VelSysCfg_OK;

    if (event != EVENT_COMMIT)
        return 0;

    status = _UP_VelSysCfgGetResourceProperty(chassis, VelSysCfgPxiPropertyFanMode, &fanMode);
    /* A read that stored a mode shows it even when it also warned. */
    if (fanMode == VelSysCfgPxiFanModesAuto)
        SetCtrlVal(panel, FAN_MODE_TEXT, "Fan Mode: Auto");
    else if (fanMode == VelSysCfgPxiFanModesSafeManual)
        SetCtrlVal(panel, FAN_MODE_TEXT, "Fan Mode: Safe Manual");
    if (status != VelSysCfg_OK)
        printf("Error acquiring fan mode: %d\n", status);
    noteOutcome(OP_READ_MODE, status);
    return 0;
}

int setFanMode(int panel, int /*control*/, int event, void * /*callbackData*/, int /*eventData1*/,
               int /*eventData2*/)
{
    int32_t fanMode = 0;
    VelSysCfgStatus status = VelSysCfg_OK;

    if (event != EVENT_COMMIT)
        return 0;

    status = _UP_VelSysCfgGetResourceProperty(chassis, VelSysCfgPxiPropertyFanMode, &fanMode);
    GetCtrlVal(panel, FAN_MODE_SELECTOR, &fanMode);

    /* The selector's values are its own; only these two reach the chassis. */
    switch (fanMode) {
    case 0:
        _UP_VelSysCfgSetResourceProperty(chassis, VelSysCfgPxiPropertyFanMode, VelSysCfgPxiFanModesAuto);
        break;
    case 1:
        _UP_VelSysCfgSetResourceProperty(chassis, VelSysCfgPxiPropertyFanMode, VelSysCfgPxiFanModesSafeManual);
        break;
    default:
        printf("Error assigning fan mode: %d\n", status);
        return 0;
    }

    status = saveChassisChanges();
    if (status != VelSysCfg_OK)
        printf("Error assigning fan mode: %d\n", status);
    noteOutcome(OP_APPLY_MODE, status);
    statusSoon(panel);
    return 0;
}

int getFanSpeed(int panel, int /*control*/, int event, void * /*callbackData*/, int /*eventData1*/,
                int /*eventData2*/)
{
    int32_t fanSpeed = 0;
    VelSysCfgStatus status = VelSysCfg_OK;

    if (event != EVENT_COMMIT)
        return 0;

    status = _UP_VelSysCfgGetResourceProperty(chassis, VelSysCfgPxiPropertyFanUserRpm, &fanSpeed);
    SetCtrlVal(panel, FAN_SPEED_DISPLAY, fanSpeed);
    if (status != VelSysCfg_OK)
        printf("Error acquiring fan speed: %d\n", status);
    noteOutcome(OP_READ_SPEED, status);
    return 0;
}

int setFanSpeed(int panel, int /*control*/, int event, void * /*callbackData*/, int /*eventData1*/,
                int /*eventData2*/)
{
    uint32_t fanSpeed = 2200;
    VelSysCfgStatus status = VelSysCfg_OK;

    if (event != EVENT_COMMIT)
        return 0;

    /* The chassis's own setting is what gets written back if the input
     * delivers nothing; the read's status is not what the operator asked. */
    _UP_VelSysCfgGetResourceProperty(chassis, VelSysCfgPxiPropertyFanUserRpm, &fanSpeed);
    GetCtrlVal(panel, FAN_SPEED_INPUT, &fanSpeed);
    /* Shown before the write, so the display holds what was asked for even
     * when the chassis refuses it. */
    SetCtrlVal(panel, FAN_SPEED_DISPLAY, fanSpeed);
    /* No range check here: the chassis knows its own limits and says so in
     * the save's status. */
    _UP_VelSysCfgSetResourceProperty(chassis, VelSysCfgPxiPropertyFanUserRpm, fanSpeed);
    status = saveChassisChanges();
    if (status != VelSysCfg_OK)
        printf("Error assigning fan speed: %d\n", status);
    noteOutcome(OP_APPLY_SPEED, status);
    speedRefused = status != VelSysCfg_OK;
    refusedSpeed = fanSpeed;
    statusSoon(panel);
    return 0;
}

/* ---- The status group ------------------------------------------------------
 * What the chassis is doing now, read again on every tick of STATUS_TIMER.
 * Nothing here prints: a failing read shows in STATUS_MESSAGE and raises an
 * alert, and the run-time's status line carries its library-error report. */

enum {
    STATUS_TEXT_SIZE = 256,
    STATUS_MAX_FANS = 16,
    STATUS_MAX_SENSORS = 16,
    PLOTTED_FANS = 8,
    PLOTTED_SENSORS = 6,
    /* A fan is stalled when it turns at less than half of what its mode
     * asks for, on this many reads in a row (one a second). */
    STALL_READS = 5
};
// clang-format on

/* Alerts: one number each, fans and sensors one per index. */
enum { ALERT_FULL_SPEED = 0, ALERT_READ_FAILED = 1, ALERT_STALLED = 2, ALERT_HOT = ALERT_STALLED + STATUS_MAX_FANS };

/* Plot series: the fans, the sensors, then the set point and the limit. */
enum { SERIES_FAN = 0, SERIES_SENSOR = PLOTTED_FANS, SERIES_SET_POINT = SERIES_SENSOR + PLOTTED_SENSORS, SERIES_LIMIT };

/* The text properties of the chassis that the group shows as they are. */
static const struct {
    int control;
    VelSysCfgResourceProperty property;
} statusTexts[] = {
    {STATUS_MODEL, VelSysCfgResourcePropertyProductName},
    {STATUS_SERIAL, VelSysCfgResourcePropertySerialNumber},
};

/* The single-value controls the group fills, emptied when the status cannot
 * be read so that no old reading looks current. */
static const int statusControls[] = {STATUS_CHASSIS,  STATUS_SIMULATED,  STATUS_MODEL,      STATUS_SERIAL,
                                     STATUS_FAN_MODE, STATUS_USER_SPEED, STATUS_FULL_SPEED, STATUS_LIMITS};

/* Adds `note` to the text when it fits whole; a cut note would mislead. */
static void appendNote(char *text, size_t size, const char *note)
{
    size_t used = strlen(text);
    if (used + strlen(note) < size)
        memcpy(text + used, note, strlen(note) + 1);
}

typedef struct {
    char name[STATUS_TEXT_SIZE];
    uint32_t rpm;
} FanReading;

typedef struct {
    char name[STATUS_TEXT_SIZE];
    double celsius, lower, upper;
} SensorReading;

/* One read of everything the group shows. */
typedef struct {
    char resource[STATUS_TEXT_SIZE];
    char texts[sizeof statusTexts / sizeof statusTexts[0]][STATUS_TEXT_SIZE];
    int32_t simulated, fanMode, fullSpeed;
    uint32_t userRpm, minimumRpm, maximumRpm;
    int32_t fanCount, sensorCount;
    FanReading fans[STATUS_MAX_FANS];
    SensorReading sensors[STATUS_MAX_SENSORS];
} ChassisStatus;

/* The 32-bit properties of the chassis that the group reads, and where each
 * goes. */
static const struct {
    VelSysCfgResourceProperty property;
    size_t offset;
} statusNumbers[] = {
    {VelSysCfgResourcePropertyIsSimulated, offsetof(ChassisStatus, simulated)},
    {VelSysCfgPxiPropertyFanMode, offsetof(ChassisStatus, fanMode)},
    {VelSysCfgPxiPropertyFanUserRpm, offsetof(ChassisStatus, userRpm)},
    {VelSysCfgPxiPropertyFanFullSpeedActive, offsetof(ChassisStatus, fullSpeed)},
    {VelSysCfgPxiPropertyFanUserRpmMinimum, offsetof(ChassisStatus, minimumRpm)},
    {VelSysCfgPxiPropertyFanUserRpmMaximum, offsetof(ChassisStatus, maximumRpm)},
};

static ChassisStatus now;
static int stallCount[STATUS_MAX_FANS];
static int chassisCount = 0; /* 0 until counted */
static int controlsSeeded = 0;
static int plotNamed = 0;
static int tablesFilled = 0;

static VelSysCfgStatus readFans(ChassisStatus *s)
{
    VelSysCfgStatus status =
        _UP_VelSysCfgGetResourceProperty(chassis, VelSysCfgResourcePropertyNumberOfFans, &s->fanCount);
    int32_t i = 0;
    if (s->fanCount > STATUS_MAX_FANS)
        s->fanCount = STATUS_MAX_FANS;
    for (i = 0; status >= 0 && i < s->fanCount; ++i) {
        s->fans[i].name[0] = '\0';
        status = _UP_VelSysCfgGetResourceIndexedProperty(chassis, VelSysCfgIndexedPropertyFanName, (uint32_t)i,
                                                         s->fans[i].name);
        if (status >= 0)
            status = _UP_VelSysCfgGetResourceIndexedProperty(chassis, VelSysCfgIndexedPropertyFanReading, (uint32_t)i,
                                                             &s->fans[i].rpm);
    }
    return status;
}

static VelSysCfgStatus readSensors(ChassisStatus *s)
{
    VelSysCfgStatus status =
        _UP_VelSysCfgGetResourceProperty(chassis, VelSysCfgResourcePropertyNumberOfTemperatureSensors, &s->sensorCount);
    int32_t i = 0;
    if (s->sensorCount > STATUS_MAX_SENSORS)
        s->sensorCount = STATUS_MAX_SENSORS;
    for (i = 0; status >= 0 && i < s->sensorCount; ++i) {
        SensorReading *r = &s->sensors[i];
        r->name[0] = '\0';
        status = _UP_VelSysCfgGetResourceIndexedProperty(chassis, VelSysCfgIndexedPropertyTemperatureName, (uint32_t)i,
                                                         r->name);
        if (status >= 0)
            status = _UP_VelSysCfgGetResourceIndexedProperty(chassis, VelSysCfgIndexedPropertyTemperatureReading,
                                                             (uint32_t)i, &r->celsius);
        if (status >= 0)
            status = _UP_VelSysCfgGetResourceIndexedProperty(chassis, VelSysCfgIndexedPropertyTemperatureLowerCritical,
                                                             (uint32_t)i, &r->lower);
        if (status >= 0)
            status = _UP_VelSysCfgGetResourceIndexedProperty(chassis, VelSysCfgIndexedPropertyTemperatureUpperCritical,
                                                             (uint32_t)i, &r->upper);
    }
    return status;
}

/* Reads everything the group shows into `s`; the first failing read ends it. */
static VelSysCfgStatus readStatus(ChassisStatus *s)
{
    VelSysCfgStatus status = VelSysCfg_OK;
    size_t i = 0;

    s->resource[0] = '\0';
    status =
        _UP_VelSysCfgGetResourceIndexedProperty(chassis, VelSysCfgIndexedPropertyExpertResourceName, 0, s->resource);
    for (i = 0; status >= 0 && i < sizeof statusTexts / sizeof statusTexts[0]; ++i) {
        s->texts[i][0] = '\0';
        status = _UP_VelSysCfgGetResourceProperty(chassis, statusTexts[i].property, s->texts[i]);
    }
    for (i = 0; status >= 0 && i < sizeof statusNumbers / sizeof statusNumbers[0]; ++i)
        status =
            _UP_VelSysCfgGetResourceProperty(chassis, statusNumbers[i].property, (char *)s + statusNumbers[i].offset);
    if (status >= 0)
        status = readFans(s);
    if (status >= 0)
        status = readSensors(s);
    return status < 0 ? status : VelSysCfg_OK;
}

/* The chassis the search found beyond the first: counted once, then the
 * enumeration is spent and the extra handles are given back. */
static void countChassis(void)
{
    VelSysCfgResourceHandle other = NULL;

    if (chassisCount > 0)
        return;
    chassisCount = 1;
    if (discoverySession == NULL || discoveryHandles == NULL)
        return;
    while (chassisCount < 1000 &&
           _UP_VelSysCfgNextResource(discoverySession, discoveryHandles, &other) == VelSysCfg_OK && other != NULL) {
        ++chassisCount;
        _UP_VelSysCfgCloseHandle(other);
        other = NULL;
    }
}

static const char *modeName(int32_t fanMode)
{
    return fanMode == VelSysCfgPxiFanModesAuto         ? "Auto"
           : fanMode == VelSysCfgPxiFanModesSafeManual ? "Safe Manual"
                                                       : "unknown";
}

/* The sensor furthest past its upper limit, or -1 when none is past it. */
static int hottestPastLimit(const ChassisStatus *s)
{
    int hottest = -1;
    int32_t i = 0;
    for (i = 0; i < s->sensorCount; ++i)
        if (s->sensors[i].celsius > s->sensors[i].upper &&
            (hottest < 0 ||
             s->sensors[i].celsius - s->sensors[i].upper > s->sensors[hottest].celsius - s->sensors[hottest].upper))
            hottest = (int)i;
    return hottest;
}

/* Whether the fans run at full speed and which sensor sent them there:
 * `prefix` and the sensor, or `otherwise`. */
static void fullSpeedWords(const ChassisStatus *s, char *text, size_t size, const char *prefix, const char *otherwise)
{
    int hottest = hottestPastLimit(s);
    if (!s->fullSpeed)
        snprintf(text, size, "%s", otherwise);
    else if (hottest >= 0)
        snprintf(text, size, "%s%s is past its upper limit", prefix, s->sensors[hottest].name);
    else
        snprintf(text, size, "%sa sensor is past its upper limit", prefix);
}

/* What a fan's mode and speed ask of it: the user speed in Safe Manual, at
 * least the lowest user speed in Auto. */
static uint32_t expectedRpm(const ChassisStatus *s)
{
    return s->fanMode == VelSysCfgPxiFanModesSafeManual ? s->userRpm : s->minimumRpm;
}

static void showFans(int panel, const ChassisStatus *s)
{
    char text[STATUS_TEXT_SIZE + 64];
    int32_t i = 0;
    SetTableRows(panel, STATUS_FANS, s->fanCount);
    for (i = 0; i < s->fanCount; ++i) {
        const char *state = "ok";
        int look = QUORN_STATE_NORMAL;
        SetTableCell(panel, STATUS_FANS, i, 0, s->fans[i].name);
        snprintf(text, sizeof text, "%u RPM", (unsigned)s->fans[i].rpm);
        SetTableCell(panel, STATUS_FANS, i, 1, text);
        if (s->fullSpeed)
            snprintf(text, sizeof text, "full speed");
        else if (s->fanMode == VelSysCfgPxiFanModesSafeManual)
            snprintf(text, sizeof text, "%u RPM (user speed)", (unsigned)s->userRpm);
        else
            snprintf(text, sizeof text, "Auto: %u RPM or more", (unsigned)s->minimumRpm);
        SetTableCell(panel, STATUS_FANS, i, 2, text);
        if (stallCount[i] >= STALL_READS) {
            state = "stalled", look = QUORN_STATE_ALARM;
        } else if (s->fullSpeed) {
            state = "full speed", look = QUORN_STATE_WARNING;
        }
        SetTableCell(panel, STATUS_FANS, i, 3, state);
        SetTableRowState(panel, STATUS_FANS, i, look);
    }
}

static void showSensors(int panel, const ChassisStatus *s)
{
    char text[STATUS_TEXT_SIZE + 64];
    int32_t i = 0;
    SetTableRows(panel, STATUS_TEMPERATURES, s->sensorCount);
    for (i = 0; i < s->sensorCount; ++i) {
        const SensorReading *r = &s->sensors[i];
        const char *state = "ok";
        int look = QUORN_STATE_NORMAL;
        SetTableCell(panel, STATUS_TEMPERATURES, i, 0, r->name);
        snprintf(text, sizeof text,
                 "%.1f \xC2\xB0"
                 "C",
                 r->celsius);
        SetTableCell(panel, STATUS_TEMPERATURES, i, 1, text);
        snprintf(text, sizeof text,
                 "%.1f to %.1f \xC2\xB0"
                 "C",
                 r->lower, r->upper);
        SetTableCell(panel, STATUS_TEMPERATURES, i, 2, text);
        if (r->celsius > r->upper)
            state = "past its upper limit", look = QUORN_STATE_ALARM;
        else if (r->celsius < r->lower)
            state = "below its lower limit", look = QUORN_STATE_WARNING;
        SetTableCell(panel, STATUS_TEMPERATURES, i, 3, state);
        SetTableRowState(panel, STATUS_TEMPERATURES, i, look);
    }
}

/* A failed read keeps the tables' rows (the window does not jump) but no
 * reading that might look current. */
static void greyTables(int panel)
{
    static const int tables[] = {STATUS_FANS, STATUS_TEMPERATURES};
    int32_t rows[] = {now.fanCount, now.sensorCount};
    size_t t = 0;
    int32_t i = 0;
    for (t = 0; t < sizeof tables / sizeof tables[0]; ++t)
        for (i = 0; i < rows[t]; ++i) {
            SetTableCell(panel, tables[t], i, 1, "-");
            SetTableCell(panel, tables[t], i, 3, "no reading");
            SetTableRowState(panel, tables[t], i, QUORN_STATE_MUTED);
        }
}

static void plotStatus(int panel, const ChassisStatus *s)
{
    double lowestLimit = 0;
    int32_t i = 0;
    if (!plotNamed) {
        for (i = 0; i < s->fanCount && i < PLOTTED_FANS; ++i)
            SetPlotSeries(panel, STATUS_HISTORY, SERIES_FAN + i, s->fans[i].name, "RPM", QUORN_PLOT_TRACE);
        for (i = 0; i < s->sensorCount && i < PLOTTED_SENSORS; ++i)
            SetPlotSeries(panel, STATUS_HISTORY, SERIES_SENSOR + i, s->sensors[i].name,
                          "\xC2\xB0"
                          "C",
                          QUORN_PLOT_TRACE);
        SetPlotSeries(panel, STATUS_HISTORY, SERIES_SET_POINT, "User speed setting", "RPM", QUORN_PLOT_LEVEL);
        if (s->sensorCount > 0)
            SetPlotSeries(panel, STATUS_HISTORY, SERIES_LIMIT, "Upper limit",
                          "\xC2\xB0"
                          "C",
                          QUORN_PLOT_LEVEL);
        plotNamed = 1;
    }
    for (i = 0; i < s->fanCount && i < PLOTTED_FANS; ++i)
        AddPlotPoint(panel, STATUS_HISTORY, SERIES_FAN + i, (double)s->fans[i].rpm);
    for (i = 0; i < s->sensorCount && i < PLOTTED_SENSORS; ++i) {
        AddPlotPoint(panel, STATUS_HISTORY, SERIES_SENSOR + i, s->sensors[i].celsius);
        if (i == 0 || s->sensors[i].upper < lowestLimit)
            lowestLimit = s->sensors[i].upper;
    }
    AddPlotPoint(panel, STATUS_HISTORY, SERIES_SET_POINT, (double)s->userRpm);
    if (s->sensorCount > 0)
        AddPlotPoint(panel, STATUS_HISTORY, SERIES_LIMIT, lowestLimit);
}

/* Each alert is raised when its condition starts and ended when it ends;
 * the run-time tells only the changes. */
static void raiseAlerts(int panel, const ChassisStatus *s)
{
    char text[STATUS_TEXT_SIZE + 128];
    uint32_t expected = expectedRpm(s);
    int32_t i = 0;

    SetAlert(panel, ALERT_READ_FAILED, 0, "the chassis status can be read again");
    fullSpeedWords(s, text, sizeof text, "Fans at full speed: ", "Fans no longer at full speed");
    SetAlert(panel, ALERT_FULL_SPEED, s->fullSpeed != 0, text);

    for (i = 0; i < s->fanCount; ++i) {
        /* Full speed asks for the most a fan can turn. */
        uint32_t floor = s->fullSpeed ? s->maximumRpm : expected;
        stallCount[i] = s->fans[i].rpm * 2 < floor ? stallCount[i] + 1 : 0;
        if (stallCount[i] >= STALL_READS)
            snprintf(text, sizeof text, "%s has stalled: %u RPM where %u RPM or more is asked for", s->fans[i].name,
                     (unsigned)s->fans[i].rpm, (unsigned)floor);
        else
            snprintf(text, sizeof text, "%s turns again: %u RPM", s->fans[i].name, (unsigned)s->fans[i].rpm);
        SetAlert(panel, ALERT_STALLED + i, stallCount[i] >= STALL_READS, text);
    }
    for (i = 0; i < s->sensorCount; ++i) {
        const SensorReading *r = &s->sensors[i];
        int hot = r->celsius > r->upper;
        if (hot)
            snprintf(text, sizeof text,
                     "%s is past its upper limit: %.1f \xC2\xB0"
                     "C, limit %.1f \xC2\xB0"
                     "C",
                     r->name, r->celsius, r->upper);
        else
            snprintf(text, sizeof text,
                     "%s is back within its limits: %.1f \xC2\xB0"
                     "C",
                     r->name, r->celsius);
        SetAlert(panel, ALERT_HOT + i, hot, text);
    }
}

static void showStatus(int panel, const ChassisStatus *s)
{
    char text[STATUS_TEXT_SIZE + 128];
    size_t i = 0;

    SetCtrlVal(panel, STATUS_CHASSIS, s->resource);
    for (i = 0; i < sizeof statusTexts / sizeof statusTexts[0]; ++i)
        SetCtrlVal(panel, statusTexts[i].control, s->texts[i]);
    SetCtrlVal(panel, STATUS_SIMULATED, s->simulated ? "simulated chassis" : "");
    SetCtrlVal(panel, STATUS_FAN_MODE, modeName(s->fanMode));

    /* The setting, and why the fans may not follow it. */
    if (speedRefused)
        snprintf(text, sizeof text, "%u RPM: the chassis kept it and refused %u RPM", (unsigned)s->userRpm,
                 (unsigned)refusedSpeed);
    else if (s->fanMode != VelSysCfgPxiFanModesSafeManual)
        snprintf(text, sizeof text, "%u RPM: the user speed applies in Safe Manual only", (unsigned)s->userRpm);
    else
        snprintf(text, sizeof text, "%u RPM", (unsigned)s->userRpm);
    SetCtrlVal(panel, STATUS_USER_SPEED, text);
    SetCtrlState(panel, STATUS_USER_SPEED,
                 speedRefused                                   ? QUORN_STATE_WARNING
                 : s->fanMode != VelSysCfgPxiFanModesSafeManual ? QUORN_STATE_NOTICE
                                                                : QUORN_STATE_NORMAL);

    fullSpeedWords(s, text, sizeof text, "yes: ", "no");
    SetCtrlVal(panel, STATUS_FULL_SPEED, text);
    SetCtrlState(panel, STATUS_FULL_SPEED, s->fullSpeed ? QUORN_STATE_ALARM : QUORN_STATE_NORMAL);

    snprintf(text, sizeof text, "%u to %u RPM", (unsigned)s->minimumRpm, (unsigned)s->maximumRpm);
    SetCtrlVal(panel, STATUS_LIMITS, text);

    if (chassisCount > 1)
        snprintf(text, sizeof text, "%d chassis found: this panel shows %s; `velsyscfg list` shows all", chassisCount,
                 s->texts[1]);
    else
        text[0] = '\0';
    SetCtrlVal(panel, STATUS_OTHERS, text);
    SetCtrlState(panel, STATUS_OTHERS, chassisCount > 1 ? QUORN_STATE_NOTICE : QUORN_STATE_NORMAL);

    showFans(panel, s);
    showSensors(panel, s);
    tablesFilled = 1;
}

/* The operator's controls start from what the chassis holds, unless the
 * operator got to them first: an Apply then never undoes a saved setting. */
static void seedControls(int panel, const ChassisStatus *s)
{
    if (controlsSeeded)
        return;
    controlsSeeded = 1;
    if (GetCtrlOperatorChanged(panel, FAN_MODE_SELECTOR) == 0 &&
        (s->fanMode == VelSysCfgPxiFanModesAuto || s->fanMode == VelSysCfgPxiFanModesSafeManual))
        SetCtrlVal(panel, FAN_MODE_SELECTOR, s->fanMode == VelSysCfgPxiFanModesSafeManual ? 1 : 0);
    if (GetCtrlOperatorChanged(panel, FAN_SPEED_INPUT) == 0)
        SetCtrlVal(panel, FAN_SPEED_INPUT, s->userRpm);
}

static void showFailure(int panel)
{
    SetCtrlVal(panel, STATUS_MESSAGE, latestFailure);
    SetCtrlState(panel, STATUS_MESSAGE,
                 latestFailure[0] == '\0' ? QUORN_STATE_NORMAL
                 : latestFailureMuted     ? QUORN_STATE_MUTED
                                          : QUORN_STATE_ALARM);
}

int refreshStatus(int panel, int /*control*/, int event, void * /*callbackData*/, int /*eventData1*/,
                  int /*eventData2*/)
{
    char library[STATUS_TEXT_SIZE] = "";
    char text[MESSAGE_SIZE] = "";
    VelSysCfgStatus status = VelSysCfg_OK;
    size_t i = 0;

    if (event != EVENT_TIMER_TICK)
        return 0;

    countChassis();
    status = readStatus(&now);
    if (status < 0) {
        for (i = 0; i < sizeof statusControls / sizeof statusControls[0]; ++i) SetCtrlVal(panel, statusControls[i], "");
        if (tablesFilled)
            greyTables(panel);
        noteOutcome(OP_STATUS, status);
        snprintf(text, sizeof text, "%s", latestFailure);
        SetAlert(panel, ALERT_READ_FAILED, 1, text);
    } else {
        noteOutcome(OP_STATUS, VelSysCfg_OK);
        seedControls(panel, &now);
        raiseAlerts(panel, &now);
        showStatus(panel, &now);
        plotStatus(panel, &now);
    }
    showFailure(panel);

    if (velsyscfgLibraryPath(library, (int)sizeof library) == 1) {
        if (velsyscfgLibraryIsSimulator() == 1)
            appendNote(library, sizeof library, VANTELO_SIMULATOR_NOTE);
        SetCtrlVal(panel, STATUS_LIBRARY, library);
    }
    return 0;
}

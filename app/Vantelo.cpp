/*
 * Vantelo: one panel that shows and changes the fan mode and the user fan
 * speed of the first PXI chassis of the local system.
 *
 * Every service call goes through the binding layer's protected entry points
 * (_UP_...), which check the arguments and report failed calls to the
 * run-time; the program adds one line on standard output per failed step.
 */
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "Vantelo.h"
#include "quornrte.h"
#include "velsyscfg_library.h"
#include "velsyscfg_protected.h"

int panelHandle = 0;
VelSysCfgResourceHandle chassis = NULL;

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

    status = _UP_VelSysCfgInitializeSession(NULL, NULL, NULL, VelSysCfgLocaleDefault, VelSysCfgBoolTrue, 1000,
                                            NULL, &session);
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

    status = _UP_VelSysCfgFindHardware(session, VelSysCfgFilterModeMatchValuesAll, filter, "vel-pxi",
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
    return true;
}

int panelCB(int /*panel*/, int event, void * /*callbackData*/, int /*eventData1*/, int /*eventData2*/)
{
    if (event == EVENT_CLOSE)
        QuitUserInterface(0);
    return 0;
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
    return 0;
}

/* ---- The status group ------------------------------------------------------
 * What the chassis is doing now, read again on every tick of STATUS_TIMER.
 * Nothing here prints: a failing read shows in STATUS_MESSAGE, and the
 * run-time's status line carries its library-error report. */

enum { STATUS_TEXT_SIZE = 256, STATUS_LIST_SIZE = 512, STATUS_MAX_SENSORS = 8 };

/* The text properties of the chassis that the group shows as they are. */
static const struct {
    int control;
    VelSysCfgResourceProperty property;
} statusTexts[] = {
    {STATUS_MODEL, VelSysCfgResourcePropertyProductName},
    {STATUS_SERIAL, VelSysCfgResourcePropertySerialNumber},
};

/* Every control the group fills, emptied when the status cannot be read so
 * that no old reading looks current. */
static const int statusControls[] = {STATUS_CHASSIS, STATUS_SIMULATED, STATUS_MODEL, STATUS_SERIAL,
                                     STATUS_FAN_MODE, STATUS_USER_SPEED, STATUS_FANS, STATUS_TEMPERATURES,
                                     STATUS_FULL_SPEED, STATUS_LIMITS};

/* Adds `note` to the text when it fits whole; a cut note would mislead. */
static void appendNote(char *text, size_t size, const char *note)
{
    size_t used = strlen(text);
    if (used + strlen(note) < size)
        memcpy(text + used, note, strlen(note) + 1);
}

static void appendText(char *list, size_t size, const char *text)
{
    size_t used = strlen(list);
    if (used < size - 1)
        snprintf(list + used, size - used, "%s%s", used > 0 ? ", " : "", text);
}

/* The chassis's indexed readings that the group lists, one entry a sensor:
 * "Fan 1 (left) 2200 RPM, ..." and "Intake 27.1 °C, ...". */
static const struct {
    int control;
    VelSysCfgResourceProperty count;
    VelSysCfgIndexedProperty name, reading;
    bool celsius; /* the reading is a double in °C; otherwise 32 bits of RPM */
} statusLists[] = {
    {STATUS_FANS, VelSysCfgResourcePropertyNumberOfFans, VelSysCfgIndexedPropertyFanName,
     VelSysCfgIndexedPropertyFanReading, false},
    {STATUS_TEMPERATURES, VelSysCfgResourcePropertyNumberOfTemperatureSensors, VelSysCfgIndexedPropertyTemperatureName,
     VelSysCfgIndexedPropertyTemperatureReading, true},
};

static VelSysCfgStatus readList(size_t which, char *list, size_t size)
{
    int32_t count = 0;
    VelSysCfgStatus status = _UP_VelSysCfgGetResourceProperty(chassis, statusLists[which].count, &count);
    list[0] = '\0';
    for (uint32_t i = 0; status >= 0 && i < (uint32_t)count && i < STATUS_MAX_SENSORS; ++i) {
        char name[STATUS_TEXT_SIZE] = "";
        char item[STATUS_TEXT_SIZE + 32];
        double celsius = 0.0;
        uint32_t rpm = 0;
        status = _UP_VelSysCfgGetResourceIndexedProperty(chassis, statusLists[which].name, i, name);
        if (status >= 0)
            status = _UP_VelSysCfgGetResourceIndexedProperty(chassis, statusLists[which].reading, i,
                                                             statusLists[which].celsius ? (void *)&celsius
                                                                                        : (void *)&rpm);
        if (status < 0)
            break;
        if (statusLists[which].celsius)
            snprintf(item, sizeof item, "%s %.1f \xC2\xB0" "C", name, celsius);
        else
            snprintf(item, sizeof item, "%s %u RPM", name, (unsigned)rpm);
        appendText(list, size, item);
    }
    return status;
}

/* Reads everything the group shows; the first failing read ends it. */
static VelSysCfgStatus readStatus(int panel)
{
    char text[STATUS_TEXT_SIZE] = "";
    char list[STATUS_LIST_SIZE] = "";
    int32_t simulated = 0, fanMode = 0, fullSpeed = 0;
    uint32_t userRpm = 0, minimumRpm = 0, maximumRpm = 0;
    VelSysCfgStatus status = VelSysCfg_OK;
    size_t i = 0;

    status = _UP_VelSysCfgGetResourceIndexedProperty(chassis, VelSysCfgIndexedPropertyExpertResourceName, 0, text);
    if (status < 0)
        return status;
    SetCtrlVal(panel, STATUS_CHASSIS, text);
    for (i = 0; i < sizeof statusTexts / sizeof statusTexts[0]; ++i) {
        text[0] = '\0';
        status = _UP_VelSysCfgGetResourceProperty(chassis, statusTexts[i].property, text);
        if (status < 0)
            return status;
        SetCtrlVal(panel, statusTexts[i].control, text);
    }
    status = _UP_VelSysCfgGetResourceProperty(chassis, VelSysCfgResourcePropertyIsSimulated, &simulated);
    if (status < 0)
        return status;
    SetCtrlVal(panel, STATUS_SIMULATED, simulated ? "simulated chassis" : "");

    status = _UP_VelSysCfgGetResourceProperty(chassis, VelSysCfgPxiPropertyFanMode, &fanMode);
    if (status < 0)
        return status;
    SetCtrlVal(panel, STATUS_FAN_MODE, fanMode == VelSysCfgPxiFanModesAuto         ? "Auto"
                                       : fanMode == VelSysCfgPxiFanModesSafeManual ? "Safe Manual"
                                                                                   : "unknown");
    status = _UP_VelSysCfgGetResourceProperty(chassis, VelSysCfgPxiPropertyFanUserRpm, &userRpm);
    if (status < 0)
        return status;
    snprintf(text, sizeof text, "%u RPM", (unsigned)userRpm);
    SetCtrlVal(panel, STATUS_USER_SPEED, text);

    for (i = 0; i < sizeof statusLists / sizeof statusLists[0]; ++i) {
        status = readList(i, list, sizeof list);
        if (status < 0)
            return status;
        SetCtrlVal(panel, statusLists[i].control, list);
    }

    status = _UP_VelSysCfgGetResourceProperty(chassis, VelSysCfgPxiPropertyFanFullSpeedActive, &fullSpeed);
    if (status < 0)
        return status;
    SetCtrlVal(panel, STATUS_FULL_SPEED, fullSpeed ? "yes: a sensor is past its upper limit" : "no");

    status = _UP_VelSysCfgGetResourceProperty(chassis, VelSysCfgPxiPropertyFanUserRpmMinimum, &minimumRpm);
    if (status >= 0)
        status = _UP_VelSysCfgGetResourceProperty(chassis, VelSysCfgPxiPropertyFanUserRpmMaximum, &maximumRpm);
    if (status < 0)
        return status;
    snprintf(text, sizeof text, "%u to %u RPM", (unsigned)minimumRpm, (unsigned)maximumRpm);
    SetCtrlVal(panel, STATUS_LIMITS, text);
    return VelSysCfg_OK;
}

int refreshStatus(int panel, int /*control*/, int event, void * /*callbackData*/, int /*eventData1*/,
                  int /*eventData2*/)
{
    char message[STATUS_TEXT_SIZE + 32] = "";
    char library[STATUS_TEXT_SIZE] = "";
    char *description = NULL;
    VelSysCfgStatus status = VelSysCfg_OK;
    size_t i = 0;

    if (event != EVENT_TIMER_TICK)
        return 0;

    status = readStatus(panel);
    if (status < 0) {
        for (i = 0; i < sizeof statusControls / sizeof statusControls[0]; ++i)
            SetCtrlVal(panel, statusControls[i], "");
        /* A description lookup makes no library-error report of its own. */
        if (_UP_VelSysCfgGetStatusDescription(NULL, status, &description) >= 0 && description != NULL &&
            description[0] != '\0')
            snprintf(message, sizeof message, "status unavailable: %s", description);
        else
            snprintf(message, sizeof message, "status unavailable: %d", status);
        if (description != NULL)
            _UP_VelSysCfgFreeDetailedString(description);
    }
    SetCtrlVal(panel, STATUS_MESSAGE, message);

    if (velsyscfgLibraryPath(library, (int)sizeof library) == 1) {
        if (velsyscfgLibraryIsSimulator() == 1)
            appendNote(library, sizeof library, VANTELO_SIMULATOR_NOTE);
        SetCtrlVal(panel, STATUS_LIBRARY, library);
    }
    return 0;
}

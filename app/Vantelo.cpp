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

#include "Vantelo.h"
#include "quornrte.h"
#include "velsyscfg_protected.h"

int panelHandle = 0;
VelSysCfgResourceHandle chassis = NULL;

/* The only functions of the program that the panel file may name. */
QUORN_CALLBACK(panelCB);
QUORN_CALLBACK(getFanMode);
QUORN_CALLBACK(setFanMode);
QUORN_CALLBACK(getFanSpeed);
QUORN_CALLBACK(setFanSpeed);

/* What `vantelo --version` shows after the run-time's own line. */
static int aboutVantelo(char *buffer, int size)
{
    return snprintf(buffer, (size_t)size, "Vantelo %s\n", VANTELO_VERSION);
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
     * the fan callbacks must never run against a null resource. */
    status = _UP_VelSysCfgNextResource(session, chassisHandles, &chassis);
    if (status != VelSysCfg_OK || chassis == NULL) {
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

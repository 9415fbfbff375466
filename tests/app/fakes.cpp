/*
 * Implements the service's entry points and the run-time's panel functions in memory, so the
 * application's calls land here. The logging fakes append one text line per call to a shared log
 * and answer from theService or theRuntime, which a test fills in beforehand. Handles are
 * addresses in a static array, which lets the log show them by name. Values written with
 * SetCtrlVal are kept and come back through GetCtrlVal, while writes to the service are logged
 * without changing what it later reports. All state is static and outlives a test, so reset() has
 * to run before each one.
 */
#include "fakes.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "Vantelo.h"
#include "quornrte.h"
#include "velsyscfg_library.h"
#include "velsyscfg_protected.h"

namespace fake {
namespace {

// Only the addresses matter: element i stands for HandleName i, and its content is never read.
// Every handle is therefore distinct and not null.
char handleStorage[kHandleCount];
// Indexed by HandleName, so the order must match the enum. A new enumerator without a name here
// would leave a null pointer for nameOf to turn into a string.
const char *const kHandleNames[kHandleCount] = {"session", "filter", "enum", "chassis1", "chassis2"};

Service theService;
Runtime theRuntime;
std::vector<std::string> theLog;
// Position in theService.resources of the next one to hand out. Only reset() rewinds it; another
// FindHardware does not.
size_t nextResourceIndex = 0;

// Looks the pointer up by comparing addresses and never dereferences it, so a foreign pointer
// simply logs as "unknown". The address of element 3, kChassis1, gives "chassis1".
std::string nameOf(const void *h) {
    if (h == nullptr) return "null";
    for (int i = 0; i < kHandleCount; ++i)
        if (h == &handleStorage[i]) return kHandleNames[i];
    return "unknown";
}

// A std::string must not be built from a null pointer, so null becomes the word "null" in the log.
std::string str(const char *s) { return s ? s : "null"; }

// Serves filter, resource and indexed properties alike, since their ids all convert to int32_t. An
// id without a case still logs distinctly, for example 42 as "property 42".
std::string propertyName(int32_t id) {
    switch (id) {
    case VelSysCfgPxiPropertyFanMode:
        return "FanMode";
    case VelSysCfgPxiPropertyFanUserRpm:
        return "FanUserRpm";
    case VelSysCfgFilterPropertyProvidesBusType:
        return "ProvidesBusType";
    default:
        return "property " + std::to_string(id);
    }
}

// The header's control list expands to one if per control, so a control added there gets its name
// here without an edit.
std::string controlName(int id) {
// clang-format off
#define VANTELO_CONTROL_NAME(name, value) \
    if (id == value)                      \
        return #name;
    // clang-format on
    VANTELO_MAIN_PANEL_CONTROLS(VANTELO_CONTROL_NAME)
#undef VANTELO_CONTROL_NAME
    return "control " + std::to_string(id);
}

// The fold appends the parts from left to right. Numbers have to go through std::to_string first:
// a bare int would compile but be appended as a single character.
template <typename... Parts>
void record(const Parts &...parts) {
    std::string line;
    ((line += parts), ...);
    theLog.push_back(line);
}

}  // namespace

VelSysCfgHandle handle(HandleName name) { return &handleStorage[name]; }

void reset() {
    // Assigned in place, so references obtained earlier from service() and runtime() stay valid
    // and see the defaults.
    theService = Service{};
    theRuntime = Runtime{};
    // Just the controls whose values are modelled. For any other id GetCtrlVal and SetCtrlVal
    // return -1.
    theRuntime.controls = {
        {FAN_SPEED_INPUT, {Control::UInt32, true, 2200, {}}},
        {FAN_SPEED_DISPLAY, {Control::UInt32, true, 0, {}}},
        {FAN_MODE_SELECTOR, {Control::Int32, true, 0, {}}},
        {FAN_MODE_TEXT, {Control::String, true, 0, "Fan Mode: not read yet"}},
    };
    theLog.clear();
    nextResourceIndex = 0;
    // These two are not part of the fakes' own state; without clearing them a handle or panel from
    // the previous test would carry over.
    chassis = nullptr;
    panelHandle = 0;
}

// The accessors return references, so a test can change an answer between two calls, even from
// inside the run-time's loop.
Service &service() { return theService; }
Runtime &runtime() { return theRuntime; }
std::vector<std::string> &log() { return theLog; }

std::string logText() {
    std::string text;
    for (const std::string &line : theLog) text += line + "\n";
    return text;
}

}  // namespace fake

using namespace fake;

// ---- The service's protected entry points ---------------------------------

extern "C" {

// The program's --version text loads the service; no test here runs it.
int velsyscfgLoadLibrary(void) { return VelSysCfg_SysConfigAPINotInstalled; }
// Gives back an empty path, and writes the terminator only if the buffer has room for it.
int velsyscfgLibraryPath(char *buffer, int size) {
    if (buffer != nullptr && size > 0) buffer[0] = '\0';
    return 0;
}
int velsyscfgLibraryIsSimulator(void) { return 0; }

VelSysCfgStatus _UP_VelSysCfgInitializeSession(const char *targetName, const char *username, const char *password,
                                               VelSysCfgLocale language, VelSysCfgBool forcePropertyRefresh,
                                               uint32_t connectTimeoutMsec, VelSysCfgEnumExpertHandle *expertEnumHandle,
                                               VelSysCfgSessionHandle *sessionHandle) {
    record("InitializeSession(", str(targetName), ", ", str(username), ", ", str(password), ", ",
           std::to_string(language), ", ", std::to_string(forcePropertyRefresh), ", ",
           std::to_string(connectTimeoutMsec), ", ", expertEnumHandle ? "experts" : "null", ")");
    // A status of zero or above counts as success, so a positive one still hands out the session.
    // With a negative one the caller's variable keeps its old content.
    if (theService.initializeSession >= 0) *sessionHandle = handle(kSession);
    return theService.initializeSession;
}

VelSysCfgStatus _UP_VelSysCfgCreateFilter(VelSysCfgSessionHandle sessionHandle, VelSysCfgFilterHandle *filterHandle) {
    record("CreateFilter(", nameOf(sessionHandle), ")");
    if (theService.createFilter >= 0) *filterHandle = handle(kFilter);
    return theService.createFilter;
}

VelSysCfgStatus _UP_VelSysCfgSetFilterProperty(VelSysCfgFilterHandle filterHandle, VelSysCfgFilterProperty propertyID,
                                               ...) {
    va_list args;
    va_start(args, propertyID);
    // va_arg cannot check the type, so the caller must pass a 32-bit integer as the one variadic
    // argument.
    int32_t value = va_arg(args, int32_t);
    va_end(args);
    record("SetFilterProperty(", nameOf(filterHandle), ", ", propertyName(propertyID), ", ", std::to_string(value),
           ")");
    return theService.setFilterProperty;
}

VelSysCfgStatus _UP_VelSysCfgFindHardware(VelSysCfgSessionHandle sessionHandle, VelSysCfgFilterMode filterMode,
                                          VelSysCfgFilterHandle filterHandle, const char *expertNames,
                                          VelSysCfgEnumResourceHandle *resourceEnumHandle) {
    record("FindHardware(", nameOf(sessionHandle), ", ", std::to_string(filterMode), ", ", nameOf(filterHandle), ", ",
           str(expertNames), ")");
    // Depends on findGivesEnum and not on the status, so a test can combine success without an
    // enumeration, or a failure with one.
    if (theService.findGivesEnum) *resourceEnumHandle = handle(kEnum);
    return theService.findHardware;
}

VelSysCfgStatus _UP_VelSysCfgNextResource(VelSysCfgSessionHandle sessionHandle,
                                          VelSysCfgEnumResourceHandle resourceEnumHandle,
                                          VelSysCfgResourceHandle *resourceHandle) {
    record("NextResource(", nameOf(sessionHandle), ", ", nameOf(resourceEnumHandle), ")");
    VelSysCfgStatus status = VelSysCfg_EndOfEnum;
    // With the default list {kChassis1}, the first call stores chassis1 and moves the index to 1;
    // the second finds 1 < 1 false, stores nothing and reports the end.
    if (nextResourceIndex < theService.resources.size()) {
        *resourceHandle = handle(theService.resources[nextResourceIndex++]);
        status = VelSysCfg_OK;
    }
    // The override replaces the status alone. By now the handle has been stored and the index
    // advanced, so a resource is used up even when a failure is returned.
    return theService.nextOverride ? theService.nextResource : status;
}

// Nothing is released or marked closed. The log is the only trace, so a handle closed twice shows
// as two lines and a null one as "CloseHandle(null)".
VelSysCfgStatus _UP_VelSysCfgCloseHandle(VelSysCfgHandle syscfgHandle) {
    record("CloseHandle(", nameOf(syscfgHandle), ")");
    return VelSysCfg_OK;
}

VelSysCfgStatus _UP_VelSysCfgGetResourceProperty(VelSysCfgResourceHandle resourceHandle,
                                                 VelSysCfgResourceProperty propertyID, void *value) {
    record("GetResourceProperty(", nameOf(resourceHandle), ", ", propertyName(propertyID), ")");
    // Every property other than the fan mode is answered from fanSpeed.
    const Read &read = propertyID == VelSysCfgPxiPropertyFanMode ? theService.fanMode : theService.fanSpeed;
    // Copies four bytes whatever the status is, so a failing read can still store. With stores
    // false the caller's variable is untouched.
    if (read.stores) std::memcpy(value, &read.value, sizeof read.value);
    return read.status;
}

// The status group's reads: not what these tests are about, so they fail
// plainly and are described in one word.
VelSysCfgStatus _UP_VelSysCfgGetResourceIndexedProperty(VelSysCfgResourceHandle resourceHandle,
                                                        VelSysCfgIndexedProperty propertyID, uint32_t index, void *) {
    record("GetResourceIndexedProperty(", nameOf(resourceHandle), ", ", propertyName(propertyID), ", ",
           std::to_string(index), ")");
    return VelSysCfg_NotImplemented;
}

VelSysCfgStatus _UP_VelSysCfgGetStatusDescription(VelSysCfgSessionHandle, VelSysCfgStatus status,
                                                  char **detailedDescription) {
    record("GetStatusDescription(", std::to_string(status), ")");
    // Static, so the pointer is still valid after the return, and an array because the caller
    // receives a non-const char *. There is nothing to free afterwards.
    static char text[] = "fake";
    *detailedDescription = text;
    return VelSysCfg_OK;
}

VelSysCfgStatus _UP_VelSysCfgFreeDetailedString(char *) {
    record("FreeDetailedString()");
    return VelSysCfg_OK;
}

// The value goes to the log only: fanMode and fanSpeed keep what the test set, so a later
// GetResourceProperty does not return what was written here.
VelSysCfgStatus _UP_VelSysCfgSetResourceProperty(VelSysCfgResourceHandle resourceHandle,
                                                 VelSysCfgResourceProperty propertyID, ...) {
    va_list args;
    va_start(args, propertyID);
    uint32_t value = va_arg(args, uint32_t);
    va_end(args);
    record("SetResourceProperty(", nameOf(resourceHandle), ", ", propertyName(propertyID), ", ", std::to_string(value),
           ")");
    return theService.setResourceProperty;
}

// Logs whether each out pointer was given, as that is the caller's choice. *detailedResult is not
// written, even with a failing status.
VelSysCfgStatus _UP_VelSysCfgSaveResourceChanges(VelSysCfgResourceHandle resourceHandle,
                                                 VelSysCfgBool *changesRequireRestart, char **detailedResult) {
    record("SaveResourceChanges(", nameOf(resourceHandle), ", ", changesRequireRestart ? "restart" : "null", ", ",
           detailedResult ? "detail" : "null", ")");
    if (changesRequireRestart) *changesRequireRestart = VelSysCfgBoolTrue;  // the program must not act on it
    return theService.saveResourceChanges;
}

// ---- The GUI run-time ----------------------------------------------------

int InitQuornRTEEx(void *module, char **argv, void *reserved) {
    // argv is tested before argv[0], so a null array and an empty one both log as "null".
    record("InitQuornRTEEx(", module ? "module" : "null", ", ", argv && argv[0] ? argv[0] : "null", ", ",
           reserved ? "reserved" : "0", ")");
    return theRuntime.init;
}

int LoadPanel(int parentPanel, const char *fileName, int panelResourceId) {
    record("LoadPanel(", std::to_string(parentPanel), ", ", str(fileName), ", ", std::to_string(panelResourceId), ")");
    return theRuntime.loadPanel;
}

int DisplayPanel(int panel) {
    record("DisplayPanel(", std::to_string(panel), ")");
    return theRuntime.displayPanel;
}

int DiscardPanel(int panel) {
    record("DiscardPanel(", std::to_string(panel), ")");
    return 0;
}

// A test's loop replaces the default entirely. Otherwise one close event goes to panelCB for the
// panel number LoadPanel gave, and the result is 0 if QuitUserInterface has been called since
// reset(), else -1. A close handler that does not quit thus shows as -1 instead of a hang.
int RunUserInterface(void) {
    record("RunUserInterface()");
    if (theRuntime.loop) return theRuntime.loop();
    panelCB(theRuntime.loadPanel, EVENT_CLOSE, nullptr, 0, 0);
    return theRuntime.quitCalled ? 0 : -1;
}

int QuitUserInterface(int returnCode) {
    record("QuitUserInterface(", std::to_string(returnCode), ")");
    theRuntime.quitCalled = true;
    return 0;
}

int GetCtrlVal(int panel, int control, void *value) {
    record("GetCtrlVal(", std::to_string(panel), ", ", controlName(control), ")");
    auto found = theRuntime.controls.find(control);
    // An unknown control and one with present false end alike: -1, with the caller's variable
    // untouched.
    if (found == theRuntime.controls.end() || !found->second.present) return -1;
    const Control &c = found->second;
    if (c.type == Control::String) {
        // No size is passed, so the caller's buffer must hold the text and its terminator; the
        // initial "Fan Mode: not read yet" takes 23 bytes.
        std::strcpy(static_cast<char *>(value), c.text.c_str());
    } else {
        // Narrowing to 32 bits first makes the copy independent of byte order. A stored -1 becomes
        // 0xFFFFFFFF, which an int32_t reads back as -1.
        uint32_t bits = static_cast<uint32_t>(c.number);
        std::memcpy(value, &bits, sizeof bits);
    }
    return 0;
}

int SetCtrlVal(int panel, int control, ...) {
    auto found = theRuntime.controls.find(control);
    va_list args;
    va_start(args, control);
    // Stays "?" for an unknown control: without a type the variadic argument cannot be read.
    std::string shown = "?";
    if (found != theRuntime.controls.end()) {
        Control &c = found->second;
        // The call does not say what type it passes, so the control's own type decides how to read
        // the argument. The number field is 64 bits wide to hold both ranges: the bits 0xFFFFFFFF
        // are -1 for Int32 and 4294967295 for UInt32.
        switch (c.type) {
        case Control::String:
            // Copies the characters, so the caller may reuse its buffer after the call.
            c.text = va_arg(args, const char *);
            shown = c.text;
            break;
        case Control::Int32:
            c.number = va_arg(args, int32_t);
            shown = std::to_string(c.number);
            break;
        case Control::UInt32:
            c.number = va_arg(args, uint32_t);
            shown = std::to_string(c.number);
            break;
        }
    }
    va_end(args);
    record("SetCtrlVal(", std::to_string(panel), ", ", controlName(control), ", ", shown, ")");
    return found == theRuntime.controls.end() ? -1 : 0;
}

// The run-time's presentation calls: not in the log, which holds what the
// program's steps and callbacks do to the service and the panel's values.
int SetCtrlState(int, int, int) { return 0; }
int GetCtrlOperatorChanged(int, int) { return 0; }
int SetTableRows(int, int, int) { return 0; }
int SetTableCell(int, int, int, int, const char *) { return 0; }
int SetTableRowState(int, int, int, int) { return 0; }
int SetPlotSeries(int, int, int, const char *, const char *, int) { return 0; }
int AddPlotPoint(int, int, int, double) { return 0; }
int SetAlert(int, int, int, const char *) { return 0; }
int GetLibraryErrorText(int, char *buffer, int size) {
    if (size > 0) buffer[0] = '\0';
    return 0;
}
int ResetTimerNow(int, int) { return 0; }

}  // extern "C"

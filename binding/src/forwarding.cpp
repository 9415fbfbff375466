// The forwarding entry points: one per export, of the export's name and
// signature, plus the three variadic property setters.  Each makes sure the
// library is loaded, calls the export through its pointer and reports to the
// run-time's resource tracking what the service handed out or took back.
#include <cstdarg>

#include "loader.h"
#include "property_setters.h"

namespace velsyscfg {
namespace {

const char *const VelSyscfgHandleType = "System Configuration library";
const char *const VelSyscfgMemoryType = "Memory";

// An out-parameter is reported whenever it and the value behind it are
// non-null after the call, whatever the status: a failed call that still
// hands out a handle or a string has handed it out.
inline void report_handle(void *const *out, const char *typeName) {
    if (out != nullptr && *out != nullptr) AcquireQuornResource(*out, VelSyscfgHandleType, typeName);
}

inline void report_memory(char *const *out) {
    if (out != nullptr && *out != nullptr)
        AcquireQuornResource(*out, VelSyscfgMemoryType, "Detailed result 0x%p", static_cast<void *>(*out));
}

// A failed close or free keeps the object, so only a success is reported.
inline void report_release(VelSysCfgStatus status, void *given) {
    if (status >= 0 && given != nullptr) ReleaseQuornResource(given);
}

}  // namespace
}  // namespace velsyscfg

using namespace velsyscfg;

// Reports of each entry point, made after the call in parameter order:
//   HANDLE(out-handle, its type)  acquire report in the handle category
//   MEMORY(out-text)              acquire report of a string in "Memory"
//   RELEASE(argument)             release report after a success
// An entry with no row element reports nothing.  Out-parameters left out
// here (value outputs, character buffers, the firmware operations' strings)
// are passed on and never reported.
#define HANDLE(out, Type) (void)sizeof(Type), report_handle(out, #Type);
#define MEMORY(out)       report_memory(out);
#define RELEASE(argument) report_release(result, argument);

// clang-format off
#define REPORTS_VelSysCfgInitializeSession HANDLE(expertEnumHandle, VelSysCfgEnumExpertHandle) HANDLE(sessionHandle, VelSysCfgSessionHandle)
#define REPORTS_VelSysCfgCloseHandle RELEASE(syscfgHandle)
#define REPORTS_VelSysCfgGetSystemExperts HANDLE(expertEnumHandle, VelSysCfgEnumExpertHandle)
#define REPORTS_VelSysCfgSetRemoteTimeout
#define REPORTS_VelSysCfgFindHardware HANDLE(resourceEnumHandle, VelSysCfgEnumResourceHandle)
#define REPORTS_VelSysCfgFindSystems HANDLE(systemEnumHandle, VelSysCfgEnumSystemHandle)
#define REPORTS_VelSysCfgSelfTestHardware MEMORY(detailedResult)
#define REPORTS_VelSysCfgSelfCalibrateHardware MEMORY(detailedResult)
#define REPORTS_VelSysCfgResetHardware
#define REPORTS_VelSysCfgRenameResource HANDLE(overwrittenResourceHandle, VelSysCfgResourceHandle)
#define REPORTS_VelSysCfgDeleteResource MEMORY(detailedResult)
#define REPORTS_VelSysCfgGetResourceProperty
#define REPORTS_VelSysCfgSetResourcePropertyV
#define REPORTS_VelSysCfgGetResourceIndexedProperty
#define REPORTS_VelSysCfgSaveResourceChanges MEMORY(detailedResult)
#define REPORTS_VelSysCfgGetSystemProperty
#define REPORTS_VelSysCfgSetSystemPropertyV
#define REPORTS_VelSysCfgSaveSystemChanges MEMORY(detailedResult)
#define REPORTS_VelSysCfgCreateFilter HANDLE(filterHandle, VelSysCfgFilterHandle)
#define REPORTS_VelSysCfgSetFilterPropertyV
#define REPORTS_VelSysCfgFormat
#define REPORTS_VelSysCfgRestart
#define REPORTS_VelSysCfgGetAvailableSoftwareComponents HANDLE(componentEnumHandle, VelSysCfgEnumSoftwareComponentHandle)
#define REPORTS_VelSysCfgGetAvailableSoftwareSets HANDLE(setEnumHandle, VelSysCfgEnumSoftwareSetHandle)
#define REPORTS_VelSysCfgGetFilteredSoftwareComponents HANDLE(componentEnumHandle, VelSysCfgEnumSoftwareComponentHandle)
#define REPORTS_VelSysCfgGetFilteredSoftwareSets HANDLE(setEnumHandle, VelSysCfgEnumSoftwareSetHandle)
#define REPORTS_VelSysCfgGetInstalledSoftwareComponents HANDLE(componentEnumHandle, VelSysCfgEnumSoftwareComponentHandle)
#define REPORTS_VelSysCfgGetInstalledSoftwareSet HANDLE(setHandle, VelSysCfgSoftwareSetHandle)
#define REPORTS_VelSysCfgGetSystemImageAsFolder
#define REPORTS_VelSysCfgGetSystemImageAsFolder2
#define REPORTS_VelSysCfgCreateSystemImageAsFolder
#define REPORTS_VelSysCfgSetSystemImageFromFolder
#define REPORTS_VelSysCfgSetSystemImageFromFolder2
#define REPORTS_VelSysCfgInstallAll HANDLE(installedComponentEnumHandle, VelSysCfgEnumSoftwareComponentHandle) HANDLE(brokenDependencyEnumHandle, VelSysCfgEnumDependencyHandle)
#define REPORTS_VelSysCfgInstallUninstallComponents HANDLE(brokenDependencyEnumHandle, VelSysCfgEnumDependencyHandle)
#define REPORTS_VelSysCfgInstallSoftwareSet HANDLE(brokenDependencyEnumHandle, VelSysCfgEnumDependencyHandle)
#define REPORTS_VelSysCfgUninstallAll
#define REPORTS_VelSysCfgExportConfiguration
#define REPORTS_VelSysCfgImportConfiguration MEMORY(detailedResult)
#define REPORTS_VelSysCfgGenerateOrbReport
#define REPORTS_VelSysCfgCreateComponentsEnum HANDLE(componentEnumHandle, VelSysCfgEnumSoftwareComponentHandle)
#define REPORTS_VelSysCfgAddComponentToEnum
#define REPORTS_VelSysCfgFreeDetailedString RELEASE(str)
#define REPORTS_VelSysCfgNextResource HANDLE(resourceHandle, VelSysCfgResourceHandle)
#define REPORTS_VelSysCfgNextSystemInfo
#define REPORTS_VelSysCfgNextExpertInfo
#define REPORTS_VelSysCfgNextComponentInfo MEMORY(detailedDescription)
#define REPORTS_VelSysCfgNextSoftwareSet HANDLE(setHandle, VelSysCfgSoftwareSetHandle)
#define REPORTS_VelSysCfgGetSoftwareSetInfo MEMORY(detailedDescription) HANDLE(addOnEnumHandle, VelSysCfgEnumSoftwareComponentHandle) HANDLE(itemEnumHandle, VelSysCfgEnumSoftwareComponentHandle)
#define REPORTS_VelSysCfgNextDependencyInfo MEMORY(dependerDetailedDescription) MEMORY(dependeeDetailedDescription)
#define REPORTS_VelSysCfgGetStatusDescription MEMORY(detailedDescription)
#define REPORTS_VelSysCfgTimestampFromValues
#define REPORTS_VelSysCfgValuesFromTimestamp
#define REPORTS_VelSysCfgResetEnumeratorGetCount
#define REPORTS_VelSysCfgUpgradeFirmwareFromFile
#define REPORTS_VelSysCfgUpgradeFirmwareVersion
#define REPORTS_VelSysCfgEraseFirmware
#define REPORTS_VelSysCfgCheckFirmwareStatus
#define REPORTS_VelSysCfgInstallStartup HANDLE(installedComponentEnumHandle, VelSysCfgEnumSoftwareComponentHandle) HANDLE(uninstalledComponentEnumHandle, VelSysCfgEnumSoftwareComponentHandle) HANDLE(brokenDependencyEnumHandle, VelSysCfgEnumDependencyHandle)
// clang-format on

// An optional export may be missing from a library that loaded; only its
// own entry point then answers, without calling anything.
// clang-format off
#define NEEDS_TEST_MANDATORY(name)
#define NEEDS_TEST_OPTIONAL(name) \
    if (exports.name##_Ptr == nullptr) return VelSysCfg_NotImplemented;
// clang-format on

// clang-format off
#define VELSYSCFG_DEFINE_FORWARDING(name, need, form, params, args) \
    extern "C" VelSysCfgStatus name params {                        \
        VelSysCfgStatus result = LoadDLLIfNeeded();                 \
        if (result < 0) return result;                              \
        NEEDS_TEST_##need(name)                                     \
        result = exports.name##_Ptr args;                           \
        REPORTS_##name                                              \
        return result;                                              \
    }
// clang-format on
VELSYSCFG_EXPORTS(VELSYSCFG_DEFINE_FORWARDING)

// The variadic setters hand their value on unread as a va_list, straight to
// the export's pointer, so the loader is asked once per call.
// clang-format off
#define VELSYSCFG_DEFINE_VARIADIC(name, Handle, handle, Property, lookup, session) \
    extern "C" VelSysCfgStatus name(Handle handle, Property propertyID, ...) {      \
        VelSysCfgStatus status = LoadDLLIfNeeded();                                  \
        if (status < 0) return status;                                               \
        va_list args;                                                                \
        va_start(args, propertyID);                                                  \
        status = exports.name##V_Ptr(handle, propertyID, args);                      \
        va_end(args);                                                                \
        return status;                                                               \
    }
// clang-format on
VELSYSCFG_PROPERTY_SETTERS(VELSYSCFG_DEFINE_VARIADIC)

// The protected entry points of the fixed-parameter exports: each checks its
// pointer and text arguments through the GUI run-time, calls the forwarding
// entry point of its name, and reports a negative status as a library error.
#include "reporting.h"
#include "velsyscfg_protected.h"

using namespace velsyscfg;

// Checks of one entry, in the order they are made; a check never stops the
// call.  POSITION is the argument's 1-based place in the parameter list.
//   STRING(position, text)                 a text that must not be null
//   SIZE(position, pointer, size, count)   a pointer to count elements of size bytes, not null
//   ..._OR_NULL                            the same, null allowed
// clang-format off
#define STRING(position, text) _UPLibChkString(text, 0, position, self);
// Differs from STRING only in the second argument, 1 in place of 0, which lets null through. The
// macro ends in its own semicolon, so checks can stand side by side in a row, and it uses the
// local variable self of the generated function.
#define STRING_OR_NULL(position, text) _UPLibChkString(text, 1, position, self);
// The count is cast to int because some rows pass a count parameter of the entry instead of the
// literal 1. A handle passed in is checked as one element of 1 byte, a place that receives a
// handle as one of 4 bytes.
#define SIZE(position, pointer, size, count) _UPLibChkSize(pointer, size, static_cast<int>(count), 0, position, self);
#define SIZE_OR_NULL(position, pointer, size, count) _UPLibChkSize(pointer, size, static_cast<int>(count), 1, position, self);
// clang-format on

// One row per entry: ROW(session for the description of a failure, checks).
// The session is the entry's session parameter, no_session, or
// never_reported for the one entry whose failures are not reported.
// clang-format off
#define PROTECTED_VelSysCfgInitializeSession(ROW) ROW(no_session, STRING_OR_NULL(1, targetName) STRING_OR_NULL(2, username) STRING_OR_NULL(3, password) SIZE_OR_NULL(7, expertEnumHandle, 4, 1) SIZE(8, sessionHandle, 4, 1))
// The handle passed in is the one this call closes, so a failure is described without a session.
// Null passes the check and is left to the forwarding entry to answer.
#define PROTECTED_VelSysCfgCloseHandle(ROW) ROW(no_session, SIZE_OR_NULL(1, syscfgHandle, 1, 1))
// The words in a row are resolved inside the generated function, so sessionHandle and the others
// must match the parameter names given in VELSYSCFG_EXPORTS exactly.
#define PROTECTED_VelSysCfgGetSystemExperts(ROW) ROW(sessionHandle, SIZE(1, sessionHandle, 1, 1) STRING_OR_NULL(2, expertNames) SIZE(3, expertEnumHandle, 4, 1))
#define PROTECTED_VelSysCfgSetRemoteTimeout(ROW) ROW(sessionHandle, SIZE(1, sessionHandle, 1, 1))
// Positions count parameters, not checks: parameter 2 has no check, so the numbers go from 1 to 3.
// Renumbering them in sequence would blame the wrong argument.
#define PROTECTED_VelSysCfgFindHardware(ROW) ROW(sessionHandle, SIZE(1, sessionHandle, 1, 1) SIZE_OR_NULL(3, filterHandle, 1, 1) STRING_OR_NULL(4, expertNames) SIZE(5, resourceEnumHandle, 4, 1))
// The session may be null here. The failure is then described with a null session, exactly as in a
// no_session row.
#define PROTECTED_VelSysCfgFindSystems(ROW) ROW(sessionHandle, SIZE_OR_NULL(1, sessionHandle, 1, 1) STRING_OR_NULL(2, deviceClass) SIZE(8, systemEnumHandle, 4, 1))
// The entry has a resource handle but no session parameter, so there is no session to pass on for
// the description.
#define PROTECTED_VelSysCfgSelfTestHardware(ROW) ROW(no_session, SIZE(1, resourceHandle, 1, 1) SIZE_OR_NULL(3, detailedResult, 4, 1))
#define PROTECTED_VelSysCfgSelfCalibrateHardware(ROW) ROW(no_session, SIZE(1, resourceHandle, 1, 1) SIZE_OR_NULL(2, detailedResult, 4, 1))
#define PROTECTED_VelSysCfgResetHardware(ROW) ROW(no_session, SIZE(1, resourceHandle, 1, 1))
#define PROTECTED_VelSysCfgRenameResource(ROW) ROW(no_session, SIZE(1, resourceHandle, 1, 1) STRING(2, newName) SIZE_OR_NULL(5, nameAlreadyExisted, 4, 1) SIZE_OR_NULL(6, overwrittenResourceHandle, 4, 1))
#define PROTECTED_VelSysCfgDeleteResource(ROW) ROW(no_session, SIZE(1, resourceHandle, 1, 1) SIZE_OR_NULL(3, otherItemsDeleted, 4, 1) SIZE_OR_NULL(4, detailedResult, 4, 1))
// Only one byte of value is checked, whatever the property's type. The row does not consult the
// type tables, so providing enough room stays the caller's duty.
#define PROTECTED_VelSysCfgGetResourceProperty(ROW) ROW(no_session, SIZE(1, resourceHandle, 1, 1) SIZE(3, value, 1, 1))
#define PROTECTED_VelSysCfgGetResourceIndexedProperty(ROW) ROW(no_session, SIZE(1, resourceHandle, 1, 1) SIZE(4, value, 1, 1))
// Position 3 is checked before position 2. Checks run as written, so with both arguments bad the
// complaint about detailedResult comes first.
#define PROTECTED_VelSysCfgSaveResourceChanges(ROW) ROW(no_session, SIZE(1, resourceHandle, 1, 1) SIZE_OR_NULL(3, detailedResult, 4, 1) SIZE(2, changesRequireRestart, 4, 1))
#define PROTECTED_VelSysCfgGetSystemProperty(ROW) ROW(sessionHandle, SIZE(1, sessionHandle, 1, 1) SIZE(3, value, 1, 1))
#define PROTECTED_VelSysCfgSaveSystemChanges(ROW) ROW(sessionHandle, SIZE(1, sessionHandle, 1, 1) SIZE_OR_NULL(3, detailedResult, 4, 1) SIZE(2, changesRequireRestart, 4, 1))
#define PROTECTED_VelSysCfgCreateFilter(ROW) ROW(sessionHandle, SIZE(1, sessionHandle, 1, 1) SIZE(2, filterHandle, 4, 1))
#define PROTECTED_VelSysCfgUpgradeFirmwareFromFile(ROW) ROW(no_session, SIZE(1, resourceHandle, 1, 1) STRING(2, firmwareFile) SIZE(6, firmwareStatus, 4, 1) SIZE_OR_NULL(7, detailedResult, 4, 1))
#define PROTECTED_VelSysCfgUpgradeFirmwareVersion(ROW) ROW(no_session, SIZE(1, resourceHandle, 1, 1) STRING(2, firmwareVersion) SIZE(6, firmwareStatus, 4, 1) SIZE_OR_NULL(7, detailedResult, 4, 1))
#define PROTECTED_VelSysCfgEraseFirmware(ROW) ROW(no_session, SIZE(1, resourceHandle, 1, 1) SIZE(3, firmwareStatus, 4, 1) SIZE_OR_NULL(4, detailedResult, 4, 1))
// Only the status output is required; a caller not interested in progress or details passes null
// for those two.
#define PROTECTED_VelSysCfgCheckFirmwareStatus(ROW) ROW(no_session, SIZE(1, resourceHandle, 1, 1) SIZE_OR_NULL(2, percentComplete, 4, 1) SIZE(3, firmwareStatus, 4, 1) SIZE_OR_NULL(4, detailedResult, 4, 1))
#define PROTECTED_VelSysCfgFormat(ROW) ROW(sessionHandle, SIZE(1, sessionHandle, 1, 1))
#define PROTECTED_VelSysCfgRestart(ROW) ROW(sessionHandle, SIZE(1, sessionHandle, 1, 1) SIZE_OR_NULL(6, newIpAddress, 1, 1))
#define PROTECTED_VelSysCfgGetAvailableSoftwareComponents(ROW) ROW(sessionHandle, SIZE(1, sessionHandle, 1, 1) SIZE(3, componentEnumHandle, 4, 1))
#define PROTECTED_VelSysCfgGetAvailableSoftwareSets(ROW) ROW(sessionHandle, SIZE(1, sessionHandle, 1, 1) SIZE(2, setEnumHandle, 4, 1))
// There is no session parameter, and all three texts may be null; the place for the enumeration is
// the only required pointer.
#define PROTECTED_VelSysCfgGetFilteredSoftwareComponents(ROW) ROW(no_session, STRING_OR_NULL(1, repositoryPath) STRING_OR_NULL(2, deviceClass) STRING_OR_NULL(3, operatingSystem) SIZE(6, componentEnumHandle, 4, 1))
#define PROTECTED_VelSysCfgGetFilteredSoftwareSets(ROW) ROW(no_session, STRING_OR_NULL(1, repositoryPath) STRING_OR_NULL(2, deviceClass) STRING_OR_NULL(3, operatingSystem) SIZE(5, setEnumHandle, 4, 1))
#define PROTECTED_VelSysCfgGetInstalledSoftwareComponents(ROW) ROW(sessionHandle, SIZE(1, sessionHandle, 1, 1) SIZE(4, componentEnumHandle, 4, 1))
#define PROTECTED_VelSysCfgGetInstalledSoftwareSet(ROW) ROW(sessionHandle, SIZE(1, sessionHandle, 1, 1) SIZE(3, setHandle, 4, 1))
#define PROTECTED_VelSysCfgGetSystemImageAsFolder(ROW) ROW(sessionHandle, SIZE(1, sessionHandle, 1, 1) STRING(2, destinationFolder) STRING_OR_NULL(3, encryptionPassphrase))
// The list is checked twice at the same position: for one element, then for the full count. With 3
// entries that is 4 bytes, then 12. A null list passes both checks, but a non-null one must hold
// an element even when the count is 0.
#define PROTECTED_VelSysCfgGetSystemImageAsFolder2(ROW) ROW(sessionHandle, SIZE(1, sessionHandle, 1, 1) STRING(3, destinationFolder) STRING_OR_NULL(4, encryptionPassphrase) SIZE_OR_NULL(6, blacklistFilesDirectories, 4, 1) SIZE_OR_NULL(6, blacklistFilesDirectories, 4, numBlacklistEntries))
#define PROTECTED_VelSysCfgCreateSystemImageAsFolder(ROW) ROW(sessionHandle, SIZE(1, sessionHandle, 1, 1) STRING_OR_NULL(2, imageTitle) STRING_OR_NULL(3, imageID) STRING_OR_NULL(4, imageVersion) STRING_OR_NULL(5, imageDescription) STRING(7, destinationFolder) STRING_OR_NULL(8, encryptionPassphrase) SIZE_OR_NULL(10, blacklistFilesDirectories, 4, 1) SIZE_OR_NULL(10, blacklistFilesDirectories, 4, numBlacklistEntries))
#define PROTECTED_VelSysCfgSetSystemImageFromFolder(ROW) ROW(sessionHandle, SIZE(1, sessionHandle, 1, 1) STRING(2, sourceFolder) STRING_OR_NULL(3, encryptionPassphrase))
#define PROTECTED_VelSysCfgSetSystemImageFromFolder2(ROW) ROW(sessionHandle, SIZE(1, sessionHandle, 1, 1) STRING(3, sourceFolder) STRING_OR_NULL(4, encryptionPassphrase) SIZE_OR_NULL(6, blacklistFilesDirectories, 4, 1) SIZE_OR_NULL(6, blacklistFilesDirectories, 4, numBlacklistEntries))
#define PROTECTED_VelSysCfgInstallAll(ROW) ROW(sessionHandle, SIZE(1, sessionHandle, 1, 1) SIZE(4, installedComponentEnumHandle, 4, 1) SIZE_OR_NULL(5, brokenDependencyEnumHandle, 4, 1))
// Parameter 4 is an enumeration handed in, hence 1 byte, while parameter 7 receives one, hence 4.
// The ID list gets the double check: for 5 IDs, 4 bytes and then 20.
#define PROTECTED_VelSysCfgInstallUninstallComponents(ROW) ROW(sessionHandle, SIZE(1, sessionHandle, 1, 1) SIZE_OR_NULL(4, componentToInstallEnumHandle, 1, 1) SIZE_OR_NULL(6, componentIDsToUninstall, 4, 1) SIZE_OR_NULL(6, componentIDsToUninstall, 4, numComponentsToUninstall) SIZE_OR_NULL(7, brokenDependencyEnumHandle, 4, 1))
#define PROTECTED_VelSysCfgInstallSoftwareSet(ROW) ROW(sessionHandle, SIZE(1, sessionHandle, 1, 1) STRING(3, softwareSetID) STRING_OR_NULL(4, version) SIZE_OR_NULL(5, addonEnumHandle, 1, 1) SIZE_OR_NULL(6, brokenDependencyEnumHandle, 4, 1))
// The startup enumeration is required input; the three enumerations handed back are optional, each
// checked only if the caller gives a place for it.
#define PROTECTED_VelSysCfgInstallStartup(ROW) ROW(sessionHandle, SIZE(1, sessionHandle, 1, 1) SIZE(3, startupEnumHandle, 1, 1) SIZE_OR_NULL(5, installedComponentEnumHandle, 4, 1) SIZE_OR_NULL(6, uninstalledComponentEnumHandle, 4, 1) SIZE_OR_NULL(7, brokenDependencyEnumHandle, 4, 1))
#define PROTECTED_VelSysCfgUninstallAll(ROW) ROW(sessionHandle, SIZE(1, sessionHandle, 1, 1))
#define PROTECTED_VelSysCfgExportConfiguration(ROW) ROW(sessionHandle, SIZE(1, sessionHandle, 1, 1) STRING(2, destinationFile) STRING_OR_NULL(3, expertNames))
#define PROTECTED_VelSysCfgImportConfiguration(ROW) ROW(sessionHandle, SIZE(1, sessionHandle, 1, 1) STRING(2, sourceFile) STRING_OR_NULL(3, expertNames) SIZE_OR_NULL(5, detailedResult, 4, 1))
#define PROTECTED_VelSysCfgGenerateOrbReport(ROW) ROW(sessionHandle, SIZE(1, sessionHandle, 1, 1) STRING(2, outputFilename))
#define PROTECTED_VelSysCfgCreateComponentsEnum(ROW) ROW(no_session, SIZE(1, componentEnumHandle, 4, 1))
// Here componentEnumHandle is the handle itself, checked for 1 byte; in the row above the same
// name is the place that receives it, checked for 4.
#define PROTECTED_VelSysCfgAddComponentToEnum(ROW) ROW(no_session, SIZE(1, componentEnumHandle, 1, 1) STRING(2, ID) STRING_OR_NULL(3, version))
// The text is checked before the forwarding entry frees it. Null is accepted.
#define PROTECTED_VelSysCfgFreeDetailedString(ROW) ROW(no_session, STRING_OR_NULL(1, str))
#define PROTECTED_VelSysCfgNextResource(ROW) ROW(sessionHandle, SIZE(1, sessionHandle, 1, 1) SIZE(2, resourceEnumHandle, 1, 1) SIZE(3, resourceHandle, 4, 1))
#define PROTECTED_VelSysCfgNextSystemInfo(ROW) ROW(no_session, SIZE(1, systemEnumHandle, 1, 1) SIZE(2, system, 1, 1))
// The three texts get the size check, not the string check, so they are not required to hold a
// text on entry. One byte each is all that is asked for, and null skips a field.
#define PROTECTED_VelSysCfgNextExpertInfo(ROW) ROW(no_session, SIZE(1, expertEnumHandle, 1, 1) SIZE_OR_NULL(2, expertName, 1, 1) SIZE_OR_NULL(3, displayName, 1, 1) SIZE_OR_NULL(4, version, 1, 1))
#define PROTECTED_VelSysCfgNextComponentInfo(ROW) ROW(no_session, SIZE(1, componentEnumHandle, 1, 1) SIZE_OR_NULL(2, ID, 1, 1) SIZE_OR_NULL(3, version, 1, 1) SIZE_OR_NULL(4, title, 1, 1) SIZE_OR_NULL(6, detailedDescription, 4, 1))
#define PROTECTED_VelSysCfgNextSoftwareSet(ROW) ROW(no_session, SIZE(1, setEnumHandle, 1, 1) SIZE(2, setHandle, 4, 1))
// Everything but the set handle may be null, so a caller can ask for a single field. Parameters 2
// and 3 have no check, which is why the numbers go from 1 to 4.
#define PROTECTED_VelSysCfgGetSoftwareSetInfo(ROW) ROW(no_session, SIZE(1, setHandle, 1, 1) SIZE_OR_NULL(4, ID, 1, 1) SIZE_OR_NULL(5, version, 1, 1) SIZE_OR_NULL(6, title, 1, 1) SIZE_OR_NULL(7, setType, 4, 1) SIZE_OR_NULL(8, detailedDescription, 4, 1) SIZE_OR_NULL(9, addOnEnumHandle, 4, 1) SIZE_OR_NULL(10, itemEnumHandle, 4, 1))
#define PROTECTED_VelSysCfgNextDependencyInfo(ROW) ROW(no_session, SIZE(1, dependencyEnumHandle, 1, 1) SIZE_OR_NULL(2, dependerID, 1, 1) SIZE_OR_NULL(3, dependerVersion, 1, 1) SIZE_OR_NULL(4, dependerTitle, 1, 1) SIZE_OR_NULL(5, dependerDetailedDescription, 4, 1) SIZE_OR_NULL(6, dependeeID, 1, 1) SIZE_OR_NULL(7, dependeeVersion, 1, 1) SIZE_OR_NULL(8, dependeeTitle, 1, 1) SIZE_OR_NULL(9, dependeeDetailedDescription, 4, 1))
#define PROTECTED_VelSysCfgResetEnumeratorGetCount(ROW) ROW(no_session, SIZE(1, enumHandle, 1, 1) SIZE_OR_NULL(2, count, 4, 1))
// never_reported selects the report_failure overload with an empty body. The arguments are still
// checked, and a negative status goes back to the caller only as the return value; reporting it
// would mean asking for yet another description.
#define PROTECTED_VelSysCfgGetStatusDescription(ROW) ROW(never_reported, SIZE_OR_NULL(1, sessionHandle, 1, 1) SIZE(3, detailedDescription, 4, 1))
#define PROTECTED_VelSysCfgTimestampFromValues(ROW) ROW(no_session, SIZE(3, timestamp, 16, 1))
// The time stamp is read as one element of 16 bytes, and the two results are written as 8 bytes
// each; none of the three may be null.
#define PROTECTED_VelSysCfgValuesFromTimestamp(ROW) ROW(no_session, SIZE(1, timestamp, 16, 1) SIZE(2, secondsSinceEpoch1970, 8, 1) SIZE(3, fractionalSeconds, 8, 1))
// clang-format on

#define ROW_CHECKS(session, checks)  checks
// Passing ROW_CHECKS or ROW_SESSION to a row picks out one half of it. The commas inside the
// checks are shielded by their own parentheses, so a row always has exactly two arguments, however
// many checks it lists.
#define ROW_SESSION(session, checks) session

// The fixed-parameter exports get a protected entry point each; the ones
// taking a va_list are reached through the protected variadic setters.
// clang-format off
#define VELSYSCFG_DEFINE_PROTECTED_VALIST(name, params, args)
// The checks must come first, while the arguments are as the caller passed them, and
// _UPLibClearArgs follows before the forwarding call. Only a negative result is reported: -5 is
// reported and returned, while 0 or 5 is just returned. The row is expanded twice, once for its
// checks and once for its session.
#define VELSYSCFG_DEFINE_PROTECTED_FIXED(name, params, args)                          \
    extern "C" VelSysCfgStatus _UP_##name params {                                    \
        void *const self = identity(&_UP_##name);                                     \
        PROTECTED_##name(ROW_CHECKS)                                                  \
        _UPLibClearArgs();                                                            \
        VelSysCfgStatus result = name args;                                           \
        if (result < 0) report_failure(result, PROTECTED_##name(ROW_SESSION), identity(&name)); \
        return result;                                                                \
    }
// The form column is pasted into the macro name, so a FIXED row gives a function and a VALIST row
// gives nothing. A new FIXED export also needs its PROTECTED_ row above; without one the build
// fails on the unknown name.
#define VELSYSCFG_DEFINE_PROTECTED(name, need, form, params, args) VELSYSCFG_DEFINE_PROTECTED_##form(name, params, args)
// clang-format on
VELSYSCFG_EXPORTS(VELSYSCFG_DEFINE_PROTECTED)

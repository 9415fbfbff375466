/*
 * The exports of the system-configuration service, in the order in which
 * the binding layer resolves them.  This is the only place that spells the
 * export names and their parameter lists: the service's declarations, the
 * binding layer's pointer table, forwarding and protected entry points, and
 * the test fakes are all expanded from this list.
 *
 * Each row is X(name, need, form, (parameters), (argument names)):
 *   need  MANDATORY  a library without it fails to load
 *         OPTIONAL   may be missing; only its own entry point then answers
 *                    VelSysCfg_NotImplemented
 *   form  FIXED      an ordinary fixed parameter list
 *         VALIST     takes the value of a property setter as a va_list; the
 *                    variadic setter of the same name without the trailing V
 *                    is the binding layer's, not an export
 *
 * The 56 mandatory exports come first, then the 3 optional ones.
 */
#ifndef VELSYSCFG_EXPORTS_H
#define VELSYSCFG_EXPORTS_H

// clang-format off
#define VELSYSCFG_EXPORTS(X) \
  X(VelSysCfgInitializeSession, MANDATORY, FIXED, \
    (const char *targetName, const char *username, const char *password, VelSysCfgLocale language, \
     VelSysCfgBool forcePropertyRefresh, uint32_t connectTimeoutMsec, \
     VelSysCfgEnumExpertHandle *expertEnumHandle, VelSysCfgSessionHandle *sessionHandle), \
    (targetName, username, password, language, forcePropertyRefresh, connectTimeoutMsec, expertEnumHandle, sessionHandle)) \
  X(VelSysCfgCloseHandle, MANDATORY, FIXED, \
    (VelSysCfgHandle syscfgHandle), \
    (syscfgHandle)) \
  X(VelSysCfgSetRemoteTimeout, MANDATORY, FIXED, \
    (VelSysCfgSessionHandle sessionHandle, uint32_t remoteTimeoutMsec), \
    (sessionHandle, remoteTimeoutMsec)) \
  X(VelSysCfgFindHardware, MANDATORY, FIXED, \
    (VelSysCfgSessionHandle sessionHandle, VelSysCfgFilterMode filterMode, VelSysCfgFilterHandle filterHandle, \
     const char *expertNames, VelSysCfgEnumResourceHandle *resourceEnumHandle), \
    (sessionHandle, filterMode, filterHandle, expertNames, resourceEnumHandle)) \
  X(VelSysCfgFindSystems, MANDATORY, FIXED, \
    (VelSysCfgSessionHandle sessionHandle, const char *deviceClass, VelSysCfgBool detectOnlineSystems, \
     VelSysCfgIncludeCachedResults cacheMode, VelSysCfgSystemNameFormat findOutputMode, uint32_t timeoutMsec, \
     VelSysCfgBool onlyInstallableSystems, VelSysCfgEnumSystemHandle *systemEnumHandle), \
    (sessionHandle, deviceClass, detectOnlineSystems, cacheMode, findOutputMode, timeoutMsec, onlyInstallableSystems, \
     systemEnumHandle)) \
  X(VelSysCfgSelfTestHardware, MANDATORY, FIXED, \
    (VelSysCfgResourceHandle resourceHandle, uint32_t mode, char **detailedResult), \
    (resourceHandle, mode, detailedResult)) \
  X(VelSysCfgSelfCalibrateHardware, MANDATORY, FIXED, \
    (VelSysCfgResourceHandle resourceHandle, char **detailedResult), \
    (resourceHandle, detailedResult)) \
  X(VelSysCfgResetHardware, MANDATORY, FIXED, \
    (VelSysCfgResourceHandle resourceHandle, uint32_t mode), \
    (resourceHandle, mode)) \
  X(VelSysCfgRenameResource, MANDATORY, FIXED, \
    (VelSysCfgResourceHandle resourceHandle, const char *newName, VelSysCfgBool overwriteIfExists, \
     VelSysCfgBool updateDependencies, VelSysCfgBool *nameAlreadyExisted, \
     VelSysCfgResourceHandle *overwrittenResourceHandle), \
    (resourceHandle, newName, overwriteIfExists, updateDependencies, nameAlreadyExisted, overwrittenResourceHandle)) \
  X(VelSysCfgGetResourceProperty, MANDATORY, FIXED, \
    (VelSysCfgResourceHandle resourceHandle, VelSysCfgResourceProperty propertyID, void *value), \
    (resourceHandle, propertyID, value)) \
  X(VelSysCfgSetResourcePropertyV, MANDATORY, VALIST, \
    (VelSysCfgResourceHandle resourceHandle, VelSysCfgResourceProperty propertyID, va_list args), \
    (resourceHandle, propertyID, args)) \
  X(VelSysCfgGetResourceIndexedProperty, MANDATORY, FIXED, \
    (VelSysCfgResourceHandle resourceHandle, VelSysCfgIndexedProperty propertyID, uint32_t index, void *value), \
    (resourceHandle, propertyID, index, value)) \
  X(VelSysCfgSaveResourceChanges, MANDATORY, FIXED, \
    (VelSysCfgResourceHandle resourceHandle, VelSysCfgBool *changesRequireRestart, char **detailedResult), \
    (resourceHandle, changesRequireRestart, detailedResult)) \
  X(VelSysCfgGetSystemProperty, MANDATORY, FIXED, \
    (VelSysCfgSessionHandle sessionHandle, VelSysCfgSystemProperty propertyID, void *value), \
    (sessionHandle, propertyID, value)) \
  X(VelSysCfgSetSystemPropertyV, MANDATORY, VALIST, \
    (VelSysCfgSessionHandle sessionHandle, VelSysCfgSystemProperty propertyID, va_list args), \
    (sessionHandle, propertyID, args)) \
  X(VelSysCfgSaveSystemChanges, MANDATORY, FIXED, \
    (VelSysCfgSessionHandle sessionHandle, VelSysCfgBool *changesRequireRestart, char **detailedResult), \
    (sessionHandle, changesRequireRestart, detailedResult)) \
  X(VelSysCfgCreateFilter, MANDATORY, FIXED, \
    (VelSysCfgSessionHandle sessionHandle, VelSysCfgFilterHandle *filterHandle), \
    (sessionHandle, filterHandle)) \
  X(VelSysCfgSetFilterPropertyV, MANDATORY, VALIST, \
    (VelSysCfgFilterHandle filterHandle, VelSysCfgFilterProperty propertyID, va_list args), \
    (filterHandle, propertyID, args)) \
  X(VelSysCfgFormat, MANDATORY, FIXED, \
    (VelSysCfgSessionHandle sessionHandle, VelSysCfgBool forceSafeMode, VelSysCfgBool restartAfterFormat, \
     VelSysCfgFileSystemMode fileSystem, VelSysCfgNetworkInterfaceSettings networkSettings, uint32_t timeoutMsec), \
    (sessionHandle, forceSafeMode, restartAfterFormat, fileSystem, networkSettings, timeoutMsec)) \
  X(VelSysCfgRestart, MANDATORY, FIXED, \
    (VelSysCfgSessionHandle sessionHandle, VelSysCfgBool waitForRestartToFinish, VelSysCfgBool installMode, \
     VelSysCfgBool flushDNS, uint32_t timeoutMsec, char *newIpAddress), \
    (sessionHandle, waitForRestartToFinish, installMode, flushDNS, timeoutMsec, newIpAddress)) \
  X(VelSysCfgGetAvailableSoftwareComponents, MANDATORY, FIXED, \
    (VelSysCfgSessionHandle sessionHandle, VelSysCfgIncludeComponentTypes itemTypes, \
     VelSysCfgEnumSoftwareComponentHandle *componentEnumHandle), \
    (sessionHandle, itemTypes, componentEnumHandle)) \
  X(VelSysCfgGetAvailableSoftwareSets, MANDATORY, FIXED, \
    (VelSysCfgSessionHandle sessionHandle, VelSysCfgEnumSoftwareSetHandle *setEnumHandle), \
    (sessionHandle, setEnumHandle)) \
  X(VelSysCfgGetFilteredSoftwareComponents, MANDATORY, FIXED, \
    (const char *repositoryPath, const char *deviceClass, const char *operatingSystem, uint32_t productID, \
     VelSysCfgIncludeComponentTypes itemTypes, VelSysCfgEnumSoftwareComponentHandle *componentEnumHandle), \
    (repositoryPath, deviceClass, operatingSystem, productID, itemTypes, componentEnumHandle)) \
  X(VelSysCfgGetFilteredSoftwareSets, MANDATORY, FIXED, \
    (const char *repositoryPath, const char *deviceClass, const char *operatingSystem, uint32_t productID, \
     VelSysCfgEnumSoftwareSetHandle *setEnumHandle), \
    (repositoryPath, deviceClass, operatingSystem, productID, setEnumHandle)) \
  X(VelSysCfgGetInstalledSoftwareComponents, MANDATORY, FIXED, \
    (VelSysCfgSessionHandle sessionHandle, VelSysCfgIncludeComponentTypes itemTypes, VelSysCfgBool cached, \
     VelSysCfgEnumSoftwareComponentHandle *componentEnumHandle), \
    (sessionHandle, itemTypes, cached, componentEnumHandle)) \
  X(VelSysCfgGetInstalledSoftwareSet, MANDATORY, FIXED, \
    (VelSysCfgSessionHandle sessionHandle, VelSysCfgBool cached, VelSysCfgSoftwareSetHandle *setHandle), \
    (sessionHandle, cached, setHandle)) \
  X(VelSysCfgGetSystemImageAsFolder, MANDATORY, FIXED, \
    (VelSysCfgSessionHandle sessionHandle, const char *destinationFolder, const char *encryptionPassphrase, \
     VelSysCfgBool overwriteDestination, VelSysCfgBool installedSoftwareOnly, VelSysCfgBool autoRestart), \
    (sessionHandle, destinationFolder, encryptionPassphrase, overwriteDestination, installedSoftwareOnly, autoRestart)) \
  X(VelSysCfgGetSystemImageAsFolder2, MANDATORY, FIXED, \
    (VelSysCfgSessionHandle sessionHandle, VelSysCfgBool autoRestart, const char *destinationFolder, \
     const char *encryptionPassphrase, uint32_t numBlacklistEntries, const char **blacklistFilesDirectories, \
     VelSysCfgBool overwriteDestination, VelSysCfgBool installedSoftwareOnly), \
    (sessionHandle, autoRestart, destinationFolder, encryptionPassphrase, numBlacklistEntries, \
     blacklistFilesDirectories, overwriteDestination, installedSoftwareOnly)) \
  X(VelSysCfgSetSystemImageFromFolder, MANDATORY, FIXED, \
    (VelSysCfgSessionHandle sessionHandle, const char *sourceFolder, const char *encryptionPassphrase, \
     VelSysCfgBool autoRestart, VelSysCfgBool originalSystemOnly), \
    (sessionHandle, sourceFolder, encryptionPassphrase, autoRestart, originalSystemOnly)) \
  X(VelSysCfgSetSystemImageFromFolder2, MANDATORY, FIXED, \
    (VelSysCfgSessionHandle sessionHandle, VelSysCfgBool autoRestart, const char *sourceFolder, \
     const char *encryptionPassphrase, uint32_t numBlacklistEntries, const char **blacklistFilesDirectories, \
     VelSysCfgBool originalSystemOnly, VelSysCfgNetworkInterfaceSettings networkSettings), \
    (sessionHandle, autoRestart, sourceFolder, encryptionPassphrase, numBlacklistEntries, blacklistFilesDirectories, \
     originalSystemOnly, networkSettings)) \
  X(VelSysCfgInstallAll, MANDATORY, FIXED, \
    (VelSysCfgSessionHandle sessionHandle, VelSysCfgBool autoRestart, VelSysCfgBool deselectConflicts, \
     VelSysCfgEnumSoftwareComponentHandle *installedComponentEnumHandle, \
     VelSysCfgEnumDependencyHandle *brokenDependencyEnumHandle), \
    (sessionHandle, autoRestart, deselectConflicts, installedComponentEnumHandle, brokenDependencyEnumHandle)) \
  X(VelSysCfgInstallUninstallComponents, MANDATORY, FIXED, \
    (VelSysCfgSessionHandle sessionHandle, VelSysCfgBool autoRestart, VelSysCfgBool autoSelectDependencies, \
     VelSysCfgEnumSoftwareComponentHandle componentToInstallEnumHandle, uint32_t numComponentsToUninstall, \
     const char **componentIDsToUninstall, VelSysCfgEnumDependencyHandle *brokenDependencyEnumHandle), \
    (sessionHandle, autoRestart, autoSelectDependencies, componentToInstallEnumHandle, numComponentsToUninstall, \
     componentIDsToUninstall, brokenDependencyEnumHandle)) \
  X(VelSysCfgInstallSoftwareSet, MANDATORY, FIXED, \
    (VelSysCfgSessionHandle sessionHandle, VelSysCfgBool autoRestart, const char *softwareSetID, \
     const char *version, VelSysCfgEnumSoftwareComponentHandle addonEnumHandle, \
     VelSysCfgEnumDependencyHandle *brokenDependencyEnumHandle), \
    (sessionHandle, autoRestart, softwareSetID, version, addonEnumHandle, brokenDependencyEnumHandle)) \
  X(VelSysCfgUninstallAll, MANDATORY, FIXED, \
    (VelSysCfgSessionHandle sessionHandle, VelSysCfgBool autoRestart), \
    (sessionHandle, autoRestart)) \
  X(VelSysCfgExportConfiguration, MANDATORY, FIXED, \
    (VelSysCfgSessionHandle sessionHandle, const char *destinationFile, const char *expertNames, \
     VelSysCfgBool overwriteIfExists), \
    (sessionHandle, destinationFile, expertNames, overwriteIfExists)) \
  X(VelSysCfgImportConfiguration, MANDATORY, FIXED, \
    (VelSysCfgSessionHandle sessionHandle, const char *sourceFile, const char *expertNames, \
     VelSysCfgImportMode importMode, char **detailedResult), \
    (sessionHandle, sourceFile, expertNames, importMode, detailedResult)) \
  X(VelSysCfgGenerateOrbReport, MANDATORY, FIXED, \
    (VelSysCfgSessionHandle sessionHandle, const char *outputFilename, VelSysCfgReportType reportType, \
     VelSysCfgBool overwrite), \
    (sessionHandle, outputFilename, reportType, overwrite)) \
  X(VelSysCfgCreateComponentsEnum, MANDATORY, FIXED, \
    (VelSysCfgEnumSoftwareComponentHandle *componentEnumHandle), \
    (componentEnumHandle)) \
  X(VelSysCfgAddComponentToEnum, MANDATORY, FIXED, \
    (VelSysCfgEnumSoftwareComponentHandle componentEnumHandle, const char *ID, const char *version, \
     VelSysCfgVersionSelectionMode mode), \
    (componentEnumHandle, ID, version, mode)) \
  X(VelSysCfgFreeDetailedString, MANDATORY, FIXED, \
    (char *str), \
    (str)) \
  X(VelSysCfgNextResource, MANDATORY, FIXED, \
    (VelSysCfgSessionHandle sessionHandle, VelSysCfgEnumResourceHandle resourceEnumHandle, \
     VelSysCfgResourceHandle *resourceHandle), \
    (sessionHandle, resourceEnumHandle, resourceHandle)) \
  X(VelSysCfgNextSystemInfo, MANDATORY, FIXED, \
    (VelSysCfgEnumSystemHandle systemEnumHandle, char *system), \
    (systemEnumHandle, system)) \
  X(VelSysCfgNextExpertInfo, MANDATORY, FIXED, \
    (VelSysCfgEnumExpertHandle expertEnumHandle, char *expertName, char *displayName, char *version), \
    (expertEnumHandle, expertName, displayName, version)) \
  X(VelSysCfgNextComponentInfo, MANDATORY, FIXED, \
    (VelSysCfgEnumSoftwareComponentHandle componentEnumHandle, char *ID, char *version, char *title, \
     VelSysCfgComponentType *itemType, char **detailedDescription), \
    (componentEnumHandle, ID, version, title, itemType, detailedDescription)) \
  X(VelSysCfgNextSoftwareSet, MANDATORY, FIXED, \
    (VelSysCfgEnumSoftwareSetHandle setEnumHandle, VelSysCfgSoftwareSetHandle *setHandle), \
    (setEnumHandle, setHandle)) \
  X(VelSysCfgGetSoftwareSetInfo, MANDATORY, FIXED, \
    (VelSysCfgSoftwareSetHandle setHandle, VelSysCfgIncludeComponentTypes itemTypes, VelSysCfgBool includeAddOnDeps, \
     char *ID, char *version, char *title, VelSysCfgComponentType *setType, char **detailedDescription, \
     VelSysCfgEnumSoftwareComponentHandle *addOnEnumHandle, VelSysCfgEnumSoftwareComponentHandle *itemEnumHandle), \
    (setHandle, itemTypes, includeAddOnDeps, ID, version, title, setType, detailedDescription, addOnEnumHandle, \
     itemEnumHandle)) \
  X(VelSysCfgNextDependencyInfo, MANDATORY, FIXED, \
    (VelSysCfgEnumDependencyHandle dependencyEnumHandle, char *dependerID, char *dependerVersion, \
     char *dependerTitle, char **dependerDetailedDescription, char *dependeeID, char *dependeeVersion, \
     char *dependeeTitle, char **dependeeDetailedDescription), \
    (dependencyEnumHandle, dependerID, dependerVersion, dependerTitle, dependerDetailedDescription, dependeeID, \
     dependeeVersion, dependeeTitle, dependeeDetailedDescription)) \
  X(VelSysCfgGetStatusDescription, MANDATORY, FIXED, \
    (VelSysCfgSessionHandle sessionHandle, VelSysCfgStatus status, char **detailedDescription), \
    (sessionHandle, status, detailedDescription)) \
  X(VelSysCfgTimestampFromValues, MANDATORY, FIXED, \
    (uint64_t secondsSinceEpoch1970, double fractionalSeconds, VelSysCfgTimestampUTC *timestamp), \
    (secondsSinceEpoch1970, fractionalSeconds, timestamp)) \
  X(VelSysCfgValuesFromTimestamp, MANDATORY, FIXED, \
    (const VelSysCfgTimestampUTC *timestamp, uint64_t *secondsSinceEpoch1970, double *fractionalSeconds), \
    (timestamp, secondsSinceEpoch1970, fractionalSeconds)) \
  X(VelSysCfgResetEnumeratorGetCount, MANDATORY, FIXED, \
    (VelSysCfgHandle enumHandle, uint32_t *count), \
    (enumHandle, count)) \
  X(VelSysCfgUpgradeFirmwareFromFile, MANDATORY, FIXED, \
    (VelSysCfgResourceHandle resourceHandle, const char *firmwareFile, VelSysCfgBool autoStopTasks, \
     VelSysCfgBool alwaysOverwrite, VelSysCfgBool waitForOperationToFinish, VelSysCfgFirmwareStatus *firmwareStatus, \
     char **detailedResult), \
    (resourceHandle, firmwareFile, autoStopTasks, alwaysOverwrite, waitForOperationToFinish, firmwareStatus, \
     detailedResult)) \
  X(VelSysCfgUpgradeFirmwareVersion, MANDATORY, FIXED, \
    (VelSysCfgResourceHandle resourceHandle, const char *firmwareVersion, VelSysCfgBool autoStopTasks, \
     VelSysCfgBool alwaysOverwrite, VelSysCfgBool waitForOperationToFinish, VelSysCfgFirmwareStatus *firmwareStatus, \
     char **detailedResult), \
    (resourceHandle, firmwareVersion, autoStopTasks, alwaysOverwrite, waitForOperationToFinish, firmwareStatus, \
     detailedResult)) \
  X(VelSysCfgEraseFirmware, MANDATORY, FIXED, \
    (VelSysCfgResourceHandle resourceHandle, VelSysCfgBool autoStopTasks, VelSysCfgFirmwareStatus *firmwareStatus, \
     char **detailedResult), \
    (resourceHandle, autoStopTasks, firmwareStatus, detailedResult)) \
  X(VelSysCfgCheckFirmwareStatus, MANDATORY, FIXED, \
    (VelSysCfgResourceHandle resourceHandle, int32_t *percentComplete, VelSysCfgFirmwareStatus *firmwareStatus, \
     char **detailedResult), \
    (resourceHandle, percentComplete, firmwareStatus, detailedResult)) \
  X(VelSysCfgInstallStartup, MANDATORY, FIXED, \
    (VelSysCfgSessionHandle sessionHandle, VelSysCfgBool autoRestart, \
     VelSysCfgEnumSoftwareComponentHandle startupEnumHandle, VelSysCfgBool uninstallConflicts, \
     VelSysCfgEnumSoftwareComponentHandle *installedComponentEnumHandle, \
     VelSysCfgEnumSoftwareComponentHandle *uninstalledComponentEnumHandle, \
     VelSysCfgEnumDependencyHandle *brokenDependencyEnumHandle), \
    (sessionHandle, autoRestart, startupEnumHandle, uninstallConflicts, installedComponentEnumHandle, \
     uninstalledComponentEnumHandle, brokenDependencyEnumHandle)) \
  X(VelSysCfgGetSystemExperts, OPTIONAL, FIXED, \
    (VelSysCfgSessionHandle sessionHandle, const char *expertNames, VelSysCfgEnumExpertHandle *expertEnumHandle), \
    (sessionHandle, expertNames, expertEnumHandle)) \
  X(VelSysCfgCreateSystemImageAsFolder, OPTIONAL, FIXED, \
    (VelSysCfgSessionHandle sessionHandle, const char *imageTitle, const char *imageID, const char *imageVersion, \
     const char *imageDescription, VelSysCfgBool autoRestart, const char *destinationFolder, \
     const char *encryptionPassphrase, uint32_t numBlacklistEntries, const char **blacklistFilesDirectories, \
     VelSysCfgBool overwriteDestination), \
    (sessionHandle, imageTitle, imageID, imageVersion, imageDescription, autoRestart, destinationFolder, \
     encryptionPassphrase, numBlacklistEntries, blacklistFilesDirectories, overwriteDestination)) \
  X(VelSysCfgDeleteResource, OPTIONAL, FIXED, \
    (VelSysCfgResourceHandle resourceHandle, VelSysCfgDeleteValidationMode mode, VelSysCfgBool *otherItemsDeleted, \
     char **detailedResult), \
    (resourceHandle, mode, otherItemsDeleted, detailedResult))
// clang-format on

/* Counts, for tables sized by the list: computed from its rows, so a row
 * added or removed changes them too.  Each is an integer constant
 * expression. */
#define VELSYSCFG_EXPORT_ONE_(name, need, form, params, args)       +1
// VELSYSCFG_EXPORT_MANDATORY_ builds this name by pasting a row's need word between
// VELSYSCFG_EXPORT_IS_ and the closing underscore, so the spelling here has to match the word in
// the rows letter for letter. The value is the row's weight in the mandatory count: a MANDATORY
// row adds 1. A new need word in the list needs a weight of its own beside these two. Without one
// the pasted name stays an undefined identifier, which breaks an array bound at compile time but
// counts silently as 0 in an #if.
#define VELSYSCFG_EXPORT_IS_MANDATORY_                              1
// Weight 0 keeps an OPTIONAL row in the sum as a harmless +0, so the same expansion can run over
// the whole list without having to skip rows. The three rows at the end of the list
// (VelSysCfgGetSystemExperts, VelSysCfgCreateSystemImageAsFolder and VelSysCfgDeleteResource) take
// this value. Changing a row from OPTIONAL to MANDATORY is enough to raise the mandatory count by
// one; the total count stays as it is.
#define VELSYSCFG_EXPORT_IS_OPTIONAL_                               0
// The form words have weights too, in the same naming scheme as the need words, but these are read
// by VELSYSCFG_EXPORT_VALIST_ alone. A row therefore carries two independent weights:
// VelSysCfgCloseHandle, being MANDATORY and FIXED, adds 1 to the mandatory count and 0 to the
// va_list count.
#define VELSYSCFG_EXPORT_IS_FIXED_                                  0
// A VALIST row adds 1 to the va_list count. Three rows do so: VelSysCfgSetResourcePropertyV,
// VelSysCfgSetSystemPropertyV and VelSysCfgSetFilterPropertyV. The weight goes by the form word
// alone. Neither the trailing V of the name nor the va_list in the parameters is looked at, so a
// row for a new setter that is marked FIXED by mistake would still compile here and leave the
// count one too low.
#define VELSYSCFG_EXPORT_IS_VALIST_                                 1
// Turns one row into + and its need weight: VelSysCfgCloseHandle gives
// +VELSYSCFG_EXPORT_IS_MANDATORY_, which is then expanded to +1. Because need is an operand of ##,
// the preprocessor pastes the word as it is spelled and does not expand it first. That matters for
// OPTIONAL, which Windows headers define as an empty macro: passed through one more macro before
// the pasting, the word would vanish and the name would come out wrong. The parameter and argument
// lists hold commas, but their own parentheses make each of them a single macro argument.
#define VELSYSCFG_EXPORT_MANDATORY_(name, need, form, params, args) +VELSYSCFG_EXPORT_IS_##need##_
// The same pasting for the form word: VelSysCfgSetFilterPropertyV gives
// +VELSYSCFG_EXPORT_IS_VALIST_ and so +1, a FIXED row +0. Like the other row macros it has to
// accept all five columns, used or not, since the list passes all five to whatever X is. A column
// added to the list must be added to these macros as well, or every count stops compiling.
#define VELSYSCFG_EXPORT_VALIST_(name, need, form, params, args)    +VELSYSCFG_EXPORT_IS_##form##_
// The list puts nothing between its rows, so each row brings its own plus sign and the leading 0
// gives the first one a left operand: the text becomes (0 +1 +1 ... +1), 59 for the 56 mandatory
// and 3 optional rows, and a list without rows would still give 0. The outer parentheses keep the
// sum whole inside a larger expression; without them, twice the count written as
// VELSYSCFG_EXPORT_COUNT * 2 would double the last 1 alone and give 60 instead of 118. With no
// cast or sizeof in it, the sum also works in an #if.
#define VELSYSCFG_EXPORT_COUNT                                      (0 VELSYSCFG_EXPORTS(VELSYSCFG_EXPORT_ONE_))
// Adds the need weights over the same rows: 56 ones and 3 zeros give 56. The sum itself does not
// depend on the order of the rows, but using it as a boundary does. In a table expanded from the
// list, indexes 0 to 55 are the mandatory exports and 56 to 58 the optional ones just as long as
// every MANDATORY row stands before the first OPTIONAL one. A mandatory row appended at the very
// end would raise this to 57 and put an optional export below the boundary, with nothing here to
// report it. Like the other counts it is expanded where it is used, so the list and the helper
// macros must still be defined there.
#define VELSYSCFG_MANDATORY_EXPORT_COUNT                            (0 VELSYSCFG_EXPORTS(VELSYSCFG_EXPORT_MANDATORY_))
/* Exports taking a va_list: each has a variadic setter in the binding layer. */
#define VELSYSCFG_VALIST_EXPORT_COUNT (0 VELSYSCFG_EXPORTS(VELSYSCFG_EXPORT_VALIST_))

#endif

// The service's operations, one file per area (ops_*.cpp), and the helpers
// they share.  Each operation has the name and parameters of its export in
// the shared export list; exports.cpp forwards every export to it, behind one
// barrier that keeps exceptions inside the library.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "handles.h"
#include "velsyscfg.h"

namespace velsyscfg {

// ---- Helpers shared by the operations ----------------------------------------

template <class T>
void setOut(T *out, T value) {
    if (out) *out = value;
}

// Hands a text to the caller, who gives it back with VelSysCfgFreeDetailedString.
void giveString(char **out, std::string_view text);

VelSysCfgStatus nullArgument(const char *name);

template <class T>
Ref<T> lookup(void *handle, Kind kind) {
    return registry().find<T>(handle, kind);
}

// A text argument the service keeps: present, not too long, no control
// characters.
VelSysCfgStatus checkText(const char *text, const char *name, bool mayBeEmpty = false);

// The status to return for an injected fault, or nullopt to carry on.  A
// fault that does not let the operation take effect ends it at once.
struct FaultOutcome {
    std::optional<FaultSpec> fault;
    bool stop() const { return fault && !fault->performs; }
    // The operation's own status, unless the fault replaces it.
    VelSysCfgStatus result(VelSysCfgStatus own) const { return fault && own >= 0 ? fault->status : own; }
};
FaultOutcome injectedFault(System &sys, const char *operation, const Device *d, std::optional<int32_t> property);
// Asked by nearly every call: a description with no faults, the usual one,
// costs a test here and nothing else.
inline FaultOutcome faultFor(System &sys, const char *operation, const Device *d = nullptr,
                             std::optional<int32_t> property = std::nullopt) {
    if (sys.spec.faults.empty()) return {};
    return injectedFault(sys, operation, d, property);
}

bool matchesFilter(System &sys, Device &d, VelSysCfgFilterMode mode, const std::map<int32_t, Value> &props);

// A comma-separated list of expert names; null or empty means every expert.
VelSysCfgStatus parseExperts(const System &sys, const char *names, std::vector<std::string> &out);
bool expertWanted(const std::vector<std::string> &experts, const std::string &name);
std::shared_ptr<TextEnum> expertEnum(const System &sys, const std::vector<std::string> &wanted);

// Writable resource properties and the check each staged value must pass
// before anything is committed.
VelSysCfgStatus validateStaged(const Device &d, int32_t id, const Value &v);
bool isWritable(const Device &d, int32_t id);
const char *stateKeyOf(int32_t id);

inline constexpr const char *kSystemKey = "system";

// Next row of a text enumeration into the caller's buffers (any may be null).
VelSysCfgStatus nextRow(void *handle, Kind kind, std::initializer_list<char *> buffers,
                        std::vector<std::string> *row = nullptr);

// ---- The operations ------------------------------------------------------------
// Those a simulated system cannot carry out are in exports.cpp, as one table.

namespace impl {

// Sessions and handles (ops_sessions.cpp)
VelSysCfgStatus VelSysCfgInitializeSession(const char *targetName, const char *, const char *, VelSysCfgLocale,
                                           VelSysCfgBool, uint32_t, VelSysCfgEnumExpertHandle *expertEnumHandle,
                                           VelSysCfgSessionHandle *sessionHandle);
VelSysCfgStatus VelSysCfgCloseHandle(VelSysCfgHandle syscfgHandle);
VelSysCfgStatus VelSysCfgSetRemoteTimeout(VelSysCfgSessionHandle sessionHandle, uint32_t remoteTimeoutMsec);
VelSysCfgStatus VelSysCfgGetStatusDescription(VelSysCfgSessionHandle sessionHandle, VelSysCfgStatus status,
                                              char **detailedDescription);
VelSysCfgStatus VelSysCfgFreeDetailedString(char *str);

// Finding hardware (ops_hardware.cpp)
VelSysCfgStatus VelSysCfgCreateFilter(VelSysCfgSessionHandle sessionHandle, VelSysCfgFilterHandle *filterHandle);
VelSysCfgStatus VelSysCfgSetFilterPropertyV(VelSysCfgFilterHandle filterHandle, VelSysCfgFilterProperty propertyID,
                                            va_list args);
VelSysCfgStatus VelSysCfgFindHardware(VelSysCfgSessionHandle sessionHandle, VelSysCfgFilterMode filterMode,
                                      VelSysCfgFilterHandle filterHandle, const char *expertNames,
                                      VelSysCfgEnumResourceHandle *resourceEnumHandle);
VelSysCfgStatus VelSysCfgNextResource(VelSysCfgSessionHandle sessionHandle,
                                      VelSysCfgEnumResourceHandle resourceEnumHandle,
                                      VelSysCfgResourceHandle *resourceHandle);
VelSysCfgStatus VelSysCfgResetEnumeratorGetCount(VelSysCfgHandle enumHandle, uint32_t *count);
VelSysCfgStatus VelSysCfgGetSystemExperts(VelSysCfgSessionHandle sessionHandle, const char *expertNames,
                                          VelSysCfgEnumExpertHandle *expertEnumHandle);
VelSysCfgStatus VelSysCfgFindSystems(VelSysCfgSessionHandle sessionHandle, const char *, VelSysCfgBool,
                                     VelSysCfgIncludeCachedResults, VelSysCfgSystemNameFormat findOutputMode, uint32_t,
                                     VelSysCfgBool onlyInstallableSystems, VelSysCfgEnumSystemHandle *systemEnumHandle);
VelSysCfgStatus VelSysCfgNextSystemInfo(VelSysCfgEnumSystemHandle systemEnumHandle, char *system);
VelSysCfgStatus VelSysCfgNextExpertInfo(VelSysCfgEnumExpertHandle expertEnumHandle, char *expertName, char *displayName,
                                        char *version);

// Software components (ops_software.cpp)
VelSysCfgStatus VelSysCfgGetInstalledSoftwareComponents(VelSysCfgSessionHandle sessionHandle,
                                                        VelSysCfgIncludeComponentTypes, VelSysCfgBool,
                                                        VelSysCfgEnumSoftwareComponentHandle *componentEnumHandle);
VelSysCfgStatus VelSysCfgCreateComponentsEnum(VelSysCfgEnumSoftwareComponentHandle *componentEnumHandle);
VelSysCfgStatus VelSysCfgAddComponentToEnum(VelSysCfgEnumSoftwareComponentHandle componentEnumHandle, const char *ID,
                                            const char *version, VelSysCfgVersionSelectionMode mode);
VelSysCfgStatus VelSysCfgNextComponentInfo(VelSysCfgEnumSoftwareComponentHandle componentEnumHandle, char *ID,
                                           char *version, char *title, VelSysCfgComponentType *itemType,
                                           char **detailedDescription);

// Resource properties (ops_resources.cpp)
VelSysCfgStatus VelSysCfgGetResourceProperty(VelSysCfgResourceHandle resourceHandle,
                                             VelSysCfgResourceProperty propertyID, void *value);
VelSysCfgStatus VelSysCfgGetResourceIndexedProperty(VelSysCfgResourceHandle resourceHandle,
                                                    VelSysCfgIndexedProperty propertyID, uint32_t index, void *value);
VelSysCfgStatus VelSysCfgSetResourcePropertyV(VelSysCfgResourceHandle resourceHandle,
                                              VelSysCfgResourceProperty propertyID, va_list args);
VelSysCfgStatus VelSysCfgSaveResourceChanges(VelSysCfgResourceHandle resourceHandle,
                                             VelSysCfgBool *changesRequireRestart, char **detailedResult);

// Resource operations (ops_resources.cpp)
VelSysCfgStatus VelSysCfgSelfTestHardware(VelSysCfgResourceHandle resourceHandle, uint32_t, char **detailedResult);
VelSysCfgStatus VelSysCfgResetHardware(VelSysCfgResourceHandle resourceHandle, uint32_t);
VelSysCfgStatus VelSysCfgRenameResource(VelSysCfgResourceHandle resourceHandle, const char *newName, VelSysCfgBool,
                                        VelSysCfgBool, VelSysCfgBool *nameAlreadyExisted,
                                        VelSysCfgResourceHandle *overwrittenResourceHandle);

// System properties (ops_system.cpp)
VelSysCfgStatus VelSysCfgGetSystemProperty(VelSysCfgSessionHandle sessionHandle, VelSysCfgSystemProperty propertyID,
                                           void *value);
VelSysCfgStatus VelSysCfgSetSystemPropertyV(VelSysCfgSessionHandle sessionHandle, VelSysCfgSystemProperty propertyID,
                                            va_list args);
VelSysCfgStatus VelSysCfgSaveSystemChanges(VelSysCfgSessionHandle sessionHandle, VelSysCfgBool *changesRequireRestart,
                                           char **detailedResult);

// Time stamps (ops_system.cpp)
VelSysCfgStatus VelSysCfgTimestampFromValues(uint64_t secondsSinceEpoch1970, double fractionalSeconds,
                                             VelSysCfgTimestampUTC *timestamp);
VelSysCfgStatus VelSysCfgValuesFromTimestamp(const VelSysCfgTimestampUTC *timestamp, uint64_t *secondsSinceEpoch1970,
                                             double *fractionalSeconds);

// Configuration files and reports (ops_files.cpp)
VelSysCfgStatus VelSysCfgExportConfiguration(VelSysCfgSessionHandle sessionHandle, const char *destinationFile,
                                             const char *expertNames, VelSysCfgBool overwriteIfExists);
VelSysCfgStatus VelSysCfgImportConfiguration(VelSysCfgSessionHandle sessionHandle, const char *sourceFile,
                                             const char *expertNames, VelSysCfgImportMode importMode,
                                             char **detailedResult);
VelSysCfgStatus VelSysCfgGenerateOrbReport(VelSysCfgSessionHandle sessionHandle, const char *outputFilename,
                                           VelSysCfgReportType reportType, VelSysCfgBool overwrite);

}  // namespace impl

}  // namespace velsyscfg

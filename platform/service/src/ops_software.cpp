// Software components: the installed list and enumerations a caller builds.
#include <algorithm>
#include <cstring>

#include "operations.h"
#include "status.h"

namespace velsyscfg::impl {

// ---- Software components ---------------------------------------------------------
// Rows: ID, version, title, detailed description.

VelSysCfgStatus VelSysCfgGetInstalledSoftwareComponents(VelSysCfgSessionHandle sessionHandle,
                                                        VelSysCfgIncludeComponentTypes, VelSysCfgBool,
                                                        VelSysCfgEnumSoftwareComponentHandle *componentEnumHandle) {
    if (!componentEnumHandle) return nullArgument("componentEnumHandle");
    *componentEnumHandle = nullptr;
    // The session only has to be valid; the list is fixed and does not depend on which system the
    // session is for.
    if (!lookup<Session>(sessionHandle, Kind::Session)) return VelSysCfg_InvalidHandle;
    auto e = std::make_shared<TextEnum>(Kind::EnumComponent);
    e->rows.push_back({"velsyscfg", "1.0.0", "System Configuration service",
                       "The system-configuration service with its simulated PXI chassis."});
    *componentEnumHandle = registry().add(e);
    return VelSysCfg_OK;
}

// Starts an empty list that needs no session; VelSysCfgAddComponentToEnum fills it.
VelSysCfgStatus VelSysCfgCreateComponentsEnum(VelSysCfgEnumSoftwareComponentHandle *componentEnumHandle) {
    if (!componentEnumHandle) return nullArgument("componentEnumHandle");
    *componentEnumHandle = registry().add(std::make_shared<TextEnum>(Kind::EnumComponent));
    return VelSysCfg_OK;
}

// All arguments are checked before the lock is taken, so a refused component leaves the
// enumeration as it was.
VelSysCfgStatus VelSysCfgAddComponentToEnum(VelSysCfgEnumSoftwareComponentHandle componentEnumHandle, const char *ID,
                                            const char *version, VelSysCfgVersionSelectionMode mode) {
    auto e = lookup<TextEnum>(componentEnumHandle, Kind::EnumComponent);
    if (!e) return VelSysCfg_InvalidHandle;
    if (VelSysCfgStatus st = checkText(ID, "ID"); st < 0) return st;
    // A null version counts as an empty one, which the last argument allows here; the ID has no
    // such leave.
    if (VelSysCfgStatus st = checkText(version ? version : "", "version", true); st < 0) return st;
    // A C caller can pass any number as the enum, so the value itself is checked.
    if (mode != VelSysCfgVersionSelectionHighest && mode != VelSysCfgVersionSelectionExact)
        return fail(VelSysCfg_InvalidArgument, "mode " + std::to_string(mode) + " is not a version selection mode");
    // Null and "" are both refused for an exact selection, while for the highest version either
    // will do.
    if (mode == VelSysCfgVersionSelectionExact && (!version || !*version))
        return fail(VelSysCfg_InvalidArgument, "an exact version selection needs a version");
    std::lock_guard lock(e->m);
    // Title and description stay empty but are still stored, which keeps the four columns that
    // VelSysCfgNextComponentInfo expects. The mode is only checked, not kept in the row.
    e->rows.push_back({ID, version ? version : "", "", ""});
    return VelSysCfg_OK;
}

// `nextRow` fills the three text buffers from the first columns and also returns the whole row,
// from which the description is taken. No buffer sizes are passed, so the caller must provide
// enough room.
VelSysCfgStatus VelSysCfgNextComponentInfo(VelSysCfgEnumSoftwareComponentHandle componentEnumHandle, char *ID,
                                           char *version, char *title, VelSysCfgComponentType *itemType,
                                           char **detailedDescription) {
    setOut<char *>(detailedDescription, nullptr);
    std::vector<std::string> row;
    VelSysCfgStatus st = nextRow(componentEnumHandle, Kind::EnumComponent, {ID, version, title}, &row);
    // Compares with OK rather than testing for a negative status, so that any other outcome also
    // returns before the type and description are set.
    if (st != VelSysCfg_OK) return st;
    setOut<VelSysCfgComponentType>(itemType, VelSysCfgComponentTypeStandard);
    // A row without a description leaves the caller's pointer null, so there is no text to free.
    if (row.size() > 3 && !row[3].empty()) giveString(detailedDescription, row[3]);
    return VelSysCfg_OK;
}

}  // namespace velsyscfg::impl

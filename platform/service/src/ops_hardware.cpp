// Finding hardware: filters, resource enumerations, experts and systems.
#include <algorithm>
#include <cstring>

#include "host.h"
#include "operations.h"
#include "remote/station.h"
#include "status.h"

namespace velsyscfg::impl {

// ---- Finding hardware -----------------------------------------------------------

VelSysCfgStatus VelSysCfgCreateFilter(VelSysCfgSessionHandle sessionHandle, VelSysCfgFilterHandle *filterHandle) {
    // The output pointer is checked first and then cleared, so every later failure leaves the
    // caller with a null handle.
    if (!filterHandle) return nullArgument("filterHandle");
    *filterHandle = nullptr;
    auto s = lookup<Session>(sessionHandle, Kind::Session);
    if (!s) return VelSysCfg_InvalidHandle;
    // __func__ is the name by which faults are looked up, so renaming this function changes which
    // injected faults reach it.
    auto f = faultFor(*s->system, __func__);
    if (f.stop()) return f.fault->status;
    *filterHandle = registry().add(std::make_shared<Filter>());
    // A fault that lets the operation take effect gets this far: the caller then holds a real
    // filter handle along with the fault's status.
    return f.result(VelSysCfg_OK);
}

VelSysCfgStatus VelSysCfgSetFilterPropertyV(VelSysCfgFilterHandle filterHandle, VelSysCfgFilterProperty propertyID,
                                            va_list args) {
    auto filter = lookup<Filter>(filterHandle, Kind::Filter);
    if (!filter) return VelSysCfg_InvalidHandle;
    // The property's declared type has to be known before the argument list is touched, because it
    // decides how the argument is read.
    const PropertyInfo *info = findProperty(propertyID, kFilter);
    if (!info)
        return fail(VelSysCfg_PropertyNotFound, "no filter property has the number " + std::to_string(propertyID));
    Value v;
    // Read before the lock is taken and stored only on success, so a bad argument leaves the
    // filter unchanged.
    if (VelSysCfgStatus st = readVaValue(info->type, args, v); st < 0) return st;
    std::lock_guard lock(filter->m);
    // A filter holds one value for each property; setting it again replaces the earlier one.
    filter->props[propertyID] = std::move(v);
    return VelSysCfg_OK;
}

VelSysCfgStatus VelSysCfgFindHardware(VelSysCfgSessionHandle sessionHandle, VelSysCfgFilterMode filterMode,
                                      VelSysCfgFilterHandle filterHandle, const char *expertNames,
                                      VelSysCfgEnumResourceHandle *resourceEnumHandle) {
    if (!resourceEnumHandle) return nullArgument("resourceEnumHandle");
    *resourceEnumHandle = nullptr;
    auto s = lookup<Session>(sessionHandle, Kind::Session);
    if (!s) return VelSysCfg_InvalidHandle;
    // Without this test an unknown mode would reach the default branch of matchesFilter and act as
    // AllPropertiesExist.
    if (filterMode < VelSysCfgFilterModeMatchValuesAll || filterMode > VelSysCfgFilterModeAllPropertiesExist)
        return fail(VelSysCfg_InvalidArgument, "filterMode " + std::to_string(filterMode) + " is not a filter mode");
    std::map<int32_t, Value> props;
    // A null filter leaves props empty, which matches in every mode, so the search returns all
    // resources of the wanted experts.
    if (filterHandle) {
        auto filter = lookup<Filter>(filterHandle, Kind::Filter);
        if (!filter) return VelSysCfg_InvalidHandle;
        std::lock_guard lock(filter->m);
        // Works on a copy, so the filter's lock is released before any device is locked, and later
        // changes to the filter do not affect this search.
        props = filter->props;
    }
    System &sys = *s->system;
    std::vector<std::string> experts;
    if (VelSysCfgStatus st = parseExperts(sys, expertNames, experts); st < 0) return st;
    auto f = faultFor(sys, __func__);
    if (f.stop()) return f.fault->status;

    // The enumeration carries the session handle and the system: VelSysCfgNextResource checks the
    // first and builds its resources from the second.
    auto result = std::make_shared<ResourceEnum>(sessionHandle, s->system);
    result->items.reserve(sys.devices.size());
    for (const auto &d : sys.devices) {
        // Held across the refresh and the comparison, so that no other holder of this lock changes
        // the device between the two.
        std::lock_guard lock(d->m);
        // A resource whose saved settings cannot be read is still found: its
        // own reads say what is wrong, and the others are not held up.
        bool described = true;
        // Refreshing is needed only when some filter property is not answered by the description.
        // With no filter properties described stays true and no device is refreshed.
        for (const auto &entry : props) described = described && sys.answeredByDescription(*d, entry.first);
        if (!described) (void)sys.refresh(*d);
        // The expert test comes first, so property values are not looked up for devices that are
        // unwanted anyway.
        if (expertWanted(experts, d->spec.expert()) && matchesFilter(sys, *d, filterMode, props))
            result->items.push_back(d.get());
    }
    // Nothing found is not an error: the enumeration is then null.
    if (!result->items.empty()) *resourceEnumHandle = registry().add(result);
    return f.result(VelSysCfg_OK);
}

VelSysCfgStatus VelSysCfgNextResource(VelSysCfgSessionHandle sessionHandle,
                                      VelSysCfgEnumResourceHandle resourceEnumHandle,
                                      VelSysCfgResourceHandle *resourceHandle) {
    if (!resourceHandle) return nullArgument("resourceHandle");
    *resourceHandle = nullptr;
    auto s = lookup<Session>(sessionHandle, Kind::Session);
    auto e = lookup<ResourceEnum>(resourceEnumHandle, Kind::EnumResource);
    if (!s || !e) return VelSysCfg_InvalidHandle;
    // Both handles are valid here, yet an enumeration may be walked only with the session that
    // created it.
    if (e->session != sessionHandle)
        return fail(VelSysCfg_InvalidArgument, "the enumeration belongs to another session");
    std::lock_guard lock(e->m);
    if (e->position >= e->items.size()) return VelSysCfg_EndOfEnum;
    Device *device = e->items[e->position];
    // Asked with the device about to be handed out, so a fault can concern a single resource.
    auto f = faultFor(*e->system, __func__, device);
    if (f.stop()) return f.fault->status;
    // Advances only after the stop test. If a fault stops the call at position 2, the position
    // stays 2 and the next call tries the same device again.
    ++e->position;
    *resourceHandle = registry().add(std::make_shared<Resource>(e->system, device));
    return f.result(VelSysCfg_OK);
}

VelSysCfgStatus VelSysCfgResetEnumeratorGetCount(VelSysCfgHandle enumHandle, uint32_t *count) {
    if (!count) return nullArgument("count");
    // The cast to the common base accepts every kind of enumeration, while a handle of another
    // kind, such as a filter, becomes null and is refused.
    auto e = std::dynamic_pointer_cast<Enumerator>(registry().find(enumHandle));
    if (!e) return VelSysCfg_InvalidHandle;
    std::lock_guard lock(e->m);
    // Asking for the count always rewinds too: a caller halfway through the rows starts over from
    // the first.
    e->position = 0;
    *count = static_cast<uint32_t>(e->count());
    return VelSysCfg_OK;
}

VelSysCfgStatus VelSysCfgGetSystemExperts(VelSysCfgSessionHandle sessionHandle, const char *expertNames,
                                          VelSysCfgEnumExpertHandle *expertEnumHandle) {
    if (!expertEnumHandle) return nullArgument("expertEnumHandle");
    *expertEnumHandle = nullptr;
    auto s = lookup<Session>(sessionHandle, Kind::Session);
    if (!s) return VelSysCfg_InvalidHandle;
    std::vector<std::string> experts;
    // The names are checked before the enumeration is made, so a single unknown name fails the
    // call and no handle is given.
    if (VelSysCfgStatus st = parseExperts(*s->system, expertNames, experts); st < 0) return st;
    *expertEnumHandle = registry().add(expertEnum(*s->system, experts));
    return VelSysCfg_OK;
}

VelSysCfgStatus VelSysCfgFindSystems(VelSysCfgSessionHandle sessionHandle, const char *, VelSysCfgBool,
                                     VelSysCfgIncludeCachedResults, VelSysCfgSystemNameFormat findOutputMode,
                                     uint32_t timeoutMsec, VelSysCfgBool onlyInstallableSystems,
                                     VelSysCfgEnumSystemHandle *systemEnumHandle) {
    if (!systemEnumHandle) return nullArgument("systemEnumHandle");
    *systemEnumHandle = nullptr;
    // A null session is accepted here, but a handle that is given must be a live session.
    if (sessionHandle && !lookup<Session>(sessionHandle, Kind::Session)) return VelSysCfg_InvalidHandle;
    if (findOutputMode != VelSysCfgSystemNameFormatHostname && findOutputMode != VelSysCfgSystemNameFormatIp)
        return fail(VelSysCfg_InvalidArgument,
                    "findOutputMode " + std::to_string(findOutputMode) + " is not a name format");
    // Software cannot be installed on any system the service finds, so an
    // installable-only search finds nothing.
    if (onlyInstallableSystems) return VelSysCfg_OK;
    // One choice of format serves both this machine's row and the names of the stations found.
    bool asIp = findOutputMode == VelSysCfgSystemNameFormatIp;
    auto e = std::make_shared<TextEnum>(Kind::EnumSystem);
    // This machine is always the first row, so the enumeration is not empty even when no station
    // answers.
    e->rows.push_back({asIp ? primaryIpv4() : hostName()});
    std::vector<std::string> stations;
    // A failed station search fails the whole call: the row already added is dropped and the
    // caller's handle stays null.
    if (VelSysCfgStatus st = remote::findStations(timeoutMsec, asIp, stations); st < 0) return st;
    for (auto &name : stations) e->rows.push_back({std::move(name)});
    *systemEnumHandle = registry().add(e);
    return VelSysCfg_OK;
}

VelSysCfgStatus VelSysCfgNextSystemInfo(VelSysCfgEnumSystemHandle systemEnumHandle, char *system) {
    // This is the only column, so a null buffer would move past a system without telling the
    // caller its name.
    if (!system) return nullArgument("system");
    return nextRow(systemEnumHandle, Kind::EnumSystem, {system});
}

VelSysCfgStatus VelSysCfgNextExpertInfo(VelSysCfgEnumExpertHandle expertEnumHandle, char *expertName, char *displayName,
                                        char *version) {
    // The buffers must stand in the order in which expertEnum fills its columns. Here each may be
    // null, since a caller may want just some of them.
    return nextRow(expertEnumHandle, Kind::EnumExpert, {expertName, displayName, version});
}

}  // namespace velsyscfg::impl

// The service's operations and its C exports.  Every export is generated
// from the shared export list and forwards to the operation of the same name
// in namespace impl, behind one barrier that keeps exceptions inside the
// library.  Operations a simulated system cannot carry out share one table.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "files.h"
#include "host.h"
#include "os.h"
#include "remote/redfish.h"
#include "remote/station.h"
#include "service.h"

namespace velsyscfg {
namespace {

// ---- Helpers shared by the operations ----------------------------------------

template <class T> void setOut(T *out, T value) {
    if (out) *out = value;
}

// Hands a text to the caller, who gives it back with VelSysCfgFreeDetailedString.
void giveString(char **out, std::string_view text) {
    if (out) *out = registry().newString(text);
}

VelSysCfgStatus nullArgument(const char *name) {
    return fail(VelSysCfg_InvalidArgument, std::string(name) + " is a null pointer");
}

template <class T> Ref<T> lookup(void *handle, Kind kind) { return registry().find<T>(handle, kind); }

// A text argument the service keeps: present, not too long, no control
// characters.
VelSysCfgStatus checkText(const char *text, const char *name, bool mayBeEmpty = false) {
    if (!text) return nullArgument(name);
    size_t n = strnlen(text, kMaxText + 1);
    if (n > kMaxText) return fail(VelSysCfg_InvalidArgument, std::string(name) + " is longer than 255 characters");
    if (n == 0 && !mayBeEmpty) return fail(VelSysCfg_InvalidArgument, std::string(name) + " is empty");
    for (size_t i = 0; i < n; ++i)
        if (static_cast<unsigned char>(text[i]) < 0x20)
            return fail(VelSysCfg_InvalidArgument, std::string(name) + " holds a control character");
    return VelSysCfg_OK;
}

// The status to return for an injected fault, or nullopt to carry on.  A
// fault that does not let the operation take effect ends it at once.
struct FaultOutcome {
    std::optional<FaultSpec> fault;
    bool stop() const { return fault && !fault->performs; }
    // The operation's own status, unless the fault replaces it.
    VelSysCfgStatus result(VelSysCfgStatus own) const { return fault && own >= 0 ? fault->status : own; }
};
FaultOutcome faultFor(System &sys, const char *operation, const Device *d = nullptr,
                      std::optional<int32_t> property = std::nullopt) {
    FaultOutcome out{sys.fault(operation, d, property)};
    if (out.fault)
        setStatusDetail(out.fault->status, std::string("the system description injects this result into ") + operation);
    return out;
}

bool matchesFilter(System &sys, Device &d, VelSysCfgFilterMode mode, const std::map<int32_t, Value> &props) {
    size_t present = 0, equal = 0;
    for (const auto &[id, want] : props) {
        bool has = false, same = false;
        if (auto v = liveScalar(sys, d, id)) has = true, same = *v == want;
        if (auto list = liveIndexed(sys, d, id))
            for (const auto &v : *list) has = true, same = same || v == want;
        present += has;
        equal += same;
    }
    switch (mode) {
    case VelSysCfgFilterModeMatchValuesAll: return equal == props.size();
    case VelSysCfgFilterModeMatchValuesAny: return props.empty() || equal > 0;
    case VelSysCfgFilterModeMatchValuesNone: return equal == 0;
    default: return present == props.size();
    }
}

// A comma-separated list of expert names; null or empty means every expert.
VelSysCfgStatus parseExperts(const System &sys, const char *names, std::vector<std::string> &out) {
    out.clear();
    if (!names) return VelSysCfg_OK;
    if (strnlen(names, 4096) >= 4096) return fail(VelSysCfg_InvalidArgument, "expertNames is too long");
    std::string all(names);
    size_t pos = 0;
    while (pos <= all.size()) {
        size_t comma = all.find(',', pos);
        std::string item = all.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
        item.erase(0, item.find_first_not_of(" \t"));
        item.erase(item.find_last_not_of(" \t") + 1);
        if (!item.empty()) {
            bool known = false;
            for (const auto &e : sys.spec.experts) known = known || e.name == item;
            if (!known) return fail(VelSysCfg_ExpertNotFound, "no expert is named \"" + item + "\"");
            out.push_back(item);
        }
        if (comma == std::string::npos) break;
        pos = comma + 1;
    }
    return VelSysCfg_OK;
}

bool expertWanted(const std::vector<std::string> &experts, const std::string &name) {
    return experts.empty() || std::find(experts.begin(), experts.end(), name) != experts.end();
}

std::shared_ptr<TextEnum> expertEnum(const System &sys, const std::vector<std::string> &wanted) {
    auto e = std::make_shared<TextEnum>(Kind::EnumExpert);
    for (const auto &x : sys.spec.experts)
        if (expertWanted(wanted, x.name)) e->rows.push_back({x.name, x.displayName, x.version});
    return e;
}

// Writable resource properties and the check each staged value must pass
// before anything is committed.
VelSysCfgStatus validateStaged(const Device &d, int32_t id, const Value &v) {
    if (id == VelSysCfgPxiPropertyFanMode) {
        int32_t m = std::get<int32_t>(v);
        if (m != VelSysCfgPxiFanModesAuto && m != VelSysCfgPxiFanModesSafeManual)
            return fail(VelSysCfg_ValueOutOfRange, "FanMode " + std::to_string(m) +
                                                       " is neither 1 (Auto) nor 2 (Safe Manual); nothing was saved");
        return VelSysCfg_OK;
    }
    uint32_t rpm = std::get<uint32_t>(v);
    if (rpm < d.spec.fans.minUserRpm || rpm > d.spec.fans.maxUserRpm)
        return fail(VelSysCfg_ValueOutOfRange,
                    "FanUserRpm " + std::to_string(rpm) + " is outside " + std::to_string(d.spec.fans.minUserRpm) +
                        " to " + std::to_string(d.spec.fans.maxUserRpm) + " RPM; nothing was saved");
    return VelSysCfg_OK;
}

bool isWritable(const Device &d, int32_t id) {
    return d.spec.isChassis && (id == VelSysCfgPxiPropertyFanMode || id == VelSysCfgPxiPropertyFanUserRpm);
}

const char *stateKeyOf(int32_t id) {
    return id == VelSysCfgPxiPropertyFanMode ? "fan_mode" : "fan_user_rpm";
}

constexpr const char *kSystemKey = "system";

// Next row of a text enumeration into the caller's buffers (any may be null).
VelSysCfgStatus nextRow(void *handle, Kind kind, std::initializer_list<char *> buffers,
                        std::vector<std::string> *row = nullptr) {
    auto e = lookup<TextEnum>(handle, kind);
    if (!e) return VelSysCfg_InvalidHandle;
    std::lock_guard lock(e->m);
    if (e->position >= e->rows.size()) {
        for (char *b : buffers)
            if (b) *b = '\0';
        return VelSysCfg_EndOfEnum;
    }
    const auto &r = e->rows[e->position++];
    size_t i = 0;
    for (char *b : buffers) {
        if (b) copyToBuffer(i < r.size() ? r[i] : "", b);
        ++i;
    }
    if (row) *row = r;
    return VelSysCfg_OK;
}

// ---- Operations a simulated system cannot carry out ------------------------

template <class T> void clearOut(T) {}
void clearOut(void **p) { setOut<void *>(p, nullptr); }
void clearOut(char **p) { setOut<char *>(p, nullptr); }

template <class... Rest>
VelSysCfgStatus notSupported(Kind kind, void *handle, const char *what, Rest... rest) {
    (clearOut(rest), ...);
    auto object = registry().find(handle);
    if (!object || object->kind != kind) return VelSysCfg_InvalidHandle;
    return fail(VelSysCfg_NotSupported, std::string(what) + " is not supported on a simulated system");
}

}  // namespace

namespace impl {

#define VELSYSCFG_NOT_SUPPORTED(name, kind, what) \
    VelSysCfgStatus name(void *handle, auto... rest) { return notSupported(Kind::kind, handle, what, rest...); }
// The first argument of these is a repository path, not a handle.
#define VELSYSCFG_NO_REPOSITORY(name) \
    VelSysCfgStatus name(const char *, auto... rest) { \
        (clearOut(rest), ...); \
        return fail(VelSysCfg_NotSupported, "the simulated system has no software repository"); \
    }

VELSYSCFG_NOT_SUPPORTED(VelSysCfgFormat, Session, "formatting the system disk")
VELSYSCFG_NOT_SUPPORTED(VelSysCfgRestart, Session, "restarting the system")
VELSYSCFG_NOT_SUPPORTED(VelSysCfgGetAvailableSoftwareComponents, Session, "listing a software repository")
VELSYSCFG_NOT_SUPPORTED(VelSysCfgGetAvailableSoftwareSets, Session, "listing a software repository")
VELSYSCFG_NO_REPOSITORY(VelSysCfgGetFilteredSoftwareComponents)
VELSYSCFG_NO_REPOSITORY(VelSysCfgGetFilteredSoftwareSets)
VELSYSCFG_NOT_SUPPORTED(VelSysCfgGetInstalledSoftwareSet, Session, "reading the installed software set")
VELSYSCFG_NOT_SUPPORTED(VelSysCfgGetSystemImageAsFolder, Session, "taking a system image")
VELSYSCFG_NOT_SUPPORTED(VelSysCfgGetSystemImageAsFolder2, Session, "taking a system image")
VELSYSCFG_NOT_SUPPORTED(VelSysCfgCreateSystemImageAsFolder, Session, "taking a system image")
VELSYSCFG_NOT_SUPPORTED(VelSysCfgSetSystemImageFromFolder, Session, "applying a system image")
VELSYSCFG_NOT_SUPPORTED(VelSysCfgSetSystemImageFromFolder2, Session, "applying a system image")
VELSYSCFG_NOT_SUPPORTED(VelSysCfgInstallAll, Session, "installing software")
VELSYSCFG_NOT_SUPPORTED(VelSysCfgInstallUninstallComponents, Session, "installing software")
VELSYSCFG_NOT_SUPPORTED(VelSysCfgInstallSoftwareSet, Session, "installing software")
VELSYSCFG_NOT_SUPPORTED(VelSysCfgInstallStartup, Session, "installing start-up software")
VELSYSCFG_NOT_SUPPORTED(VelSysCfgUninstallAll, Session, "uninstalling software")
VELSYSCFG_NOT_SUPPORTED(VelSysCfgUpgradeFirmwareFromFile, Resource, "updating firmware")
VELSYSCFG_NOT_SUPPORTED(VelSysCfgUpgradeFirmwareVersion, Resource, "updating firmware")
VELSYSCFG_NOT_SUPPORTED(VelSysCfgEraseFirmware, Resource, "erasing firmware")
VELSYSCFG_NOT_SUPPORTED(VelSysCfgCheckFirmwareStatus, Resource, "updating firmware")
VELSYSCFG_NOT_SUPPORTED(VelSysCfgSelfCalibrateHardware, Resource, "calibrating the hardware")
VELSYSCFG_NOT_SUPPORTED(VelSysCfgDeleteResource, Resource, "deleting a hardware resource")
// The service hands out no software sets or dependency lists, so no handle
// of these kinds can be valid.
VELSYSCFG_NOT_SUPPORTED(VelSysCfgNextSoftwareSet, EnumSoftwareSet, "listing software sets")
VELSYSCFG_NOT_SUPPORTED(VelSysCfgGetSoftwareSetInfo, SoftwareSet, "reading a software set")
VELSYSCFG_NOT_SUPPORTED(VelSysCfgNextDependencyInfo, EnumDependency, "listing software dependencies")

#undef VELSYSCFG_NOT_SUPPORTED
#undef VELSYSCFG_NO_REPOSITORY

// ---- Sessions and handles -----------------------------------------------------

VelSysCfgStatus VelSysCfgInitializeSession(const char *targetName, const char *username, const char *password,
                                           VelSysCfgLocale, VelSysCfgBool, uint32_t connectTimeoutMsec,
                                           VelSysCfgEnumExpertHandle *expertEnumHandle,
                                           VelSysCfgSessionHandle *sessionHandle) {
    // The user name and password are not needed on the local computer; they
    // are not looked at, kept or written anywhere.  A remote station gets
    // them over TLS only, after its certificate was checked.
    setOut<void *>(expertEnumHandle, nullptr);
    if (!sessionHandle) return nullArgument("sessionHandle");
    *sessionHandle = nullptr;
    if (remote::isRemoteTarget(targetName)) {
        if (username && strnlen(username, kMaxText + 1) > kMaxText)
            return fail(VelSysCfg_InvalidArgument, "username is longer than 255 characters");
        std::shared_ptr<System> sys;
        if (VelSysCfgStatus st = remote::openStation(targetName, username, password, connectTimeoutMsec, sys); st < 0)
            return st;
        void *session = registry().add(std::make_shared<Session>(sys));
        if (expertEnumHandle) *expertEnumHandle = registry().add(expertEnum(*sys, {}));
        *sessionHandle = session;
        return VelSysCfg_OK;
    }

    SystemSpec spec;
    std::string description = os::environment("VELSYSCFG_SYSTEM");
    if (!description.empty()) {
        if (VelSysCfgStatus st = loadSystemDescription(description, spec); st < 0) return st;
    } else {
        spec = defaultSystem();
    }
    auto sys = std::make_shared<System>(std::move(spec), defaultStateDir());
    auto f = faultFor(*sys, __func__);
    if (f.stop()) return f.fault->status;

    void *session = registry().add(std::make_shared<Session>(sys));
    if (expertEnumHandle) *expertEnumHandle = registry().add(expertEnum(*sys, {}));
    *sessionHandle = session;
    return f.result(VelSysCfg_OK);
}

VelSysCfgStatus VelSysCfgCloseHandle(VelSysCfgHandle syscfgHandle) {
    return registry().remove(syscfgHandle) ? VelSysCfg_OK : VelSysCfg_InvalidHandle;
}

VelSysCfgStatus VelSysCfgSetRemoteTimeout(VelSysCfgSessionHandle sessionHandle, uint32_t remoteTimeoutMsec) {
    auto s = lookup<Session>(sessionHandle, Kind::Session);
    if (!s) return VelSysCfg_InvalidHandle;
    std::lock_guard lock(s->m);
    s->remoteTimeoutMsec = remoteTimeoutMsec;  // a local session keeps it only to be honest about it
    if (s->system->store.backend) s->system->store.backend->setTimeout(remoteTimeoutMsec);
    return VelSysCfg_OK;
}

VelSysCfgStatus VelSysCfgGetStatusDescription(VelSysCfgSessionHandle sessionHandle, VelSysCfgStatus status,
                                              char **detailedDescription) {
    if (!detailedDescription) return nullArgument("detailedDescription");
    *detailedDescription = nullptr;
    // Descriptions do not depend on the session, and the session is never
    // looked at: a caller describing the failure of a call made with a
    // closed or bad session passes that same session here, and must still
    // get the text.
    (void)sessionHandle;
    giveString(detailedDescription, describeStatus(status));
    return VelSysCfg_OK;
}

VelSysCfgStatus VelSysCfgFreeDetailedString(char *str) {
    if (!str) return VelSysCfg_OK;
    if (!registry().freeString(str))
        return fail(VelSysCfg_InvalidArgument, "the text was not handed out by this service, or was already freed");
    return VelSysCfg_OK;
}

// ---- Finding hardware -----------------------------------------------------------

VelSysCfgStatus VelSysCfgCreateFilter(VelSysCfgSessionHandle sessionHandle, VelSysCfgFilterHandle *filterHandle) {
    if (!filterHandle) return nullArgument("filterHandle");
    *filterHandle = nullptr;
    auto s = lookup<Session>(sessionHandle, Kind::Session);
    if (!s) return VelSysCfg_InvalidHandle;
    auto f = faultFor(*s->system, __func__);
    if (f.stop()) return f.fault->status;
    *filterHandle = registry().add(std::make_shared<Filter>());
    return f.result(VelSysCfg_OK);
}

VelSysCfgStatus VelSysCfgSetFilterPropertyV(VelSysCfgFilterHandle filterHandle, VelSysCfgFilterProperty propertyID,
                                            va_list args) {
    auto filter = lookup<Filter>(filterHandle, Kind::Filter);
    if (!filter) return VelSysCfg_InvalidHandle;
    const PropertyInfo *info = findProperty(propertyID, kFilter);
    if (!info) return fail(VelSysCfg_PropertyNotFound, "no filter property has the number " + std::to_string(propertyID));
    Value v;
    if (VelSysCfgStatus st = readVaValue(info->type, args, v); st < 0) return st;
    std::lock_guard lock(filter->m);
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
    if (filterMode < VelSysCfgFilterModeMatchValuesAll || filterMode > VelSysCfgFilterModeAllPropertiesExist)
        return fail(VelSysCfg_InvalidArgument, "filterMode " + std::to_string(filterMode) + " is not a filter mode");
    std::map<int32_t, Value> props;
    if (filterHandle) {
        auto filter = lookup<Filter>(filterHandle, Kind::Filter);
        if (!filter) return VelSysCfg_InvalidHandle;
        std::lock_guard lock(filter->m);
        props = filter->props;
    }
    System &sys = *s->system;
    std::vector<std::string> experts;
    if (VelSysCfgStatus st = parseExperts(sys, expertNames, experts); st < 0) return st;
    auto f = faultFor(sys, __func__);
    if (f.stop()) return f.fault->status;

    auto result = std::make_shared<ResourceEnum>(sessionHandle, s->system);
    for (const auto &d : sys.devices) {
        std::lock_guard lock(d->m);
        if (VelSysCfgStatus st = sys.refresh(*d); st < 0) return st;
        if (expertWanted(experts, d->spec.expert) && matchesFilter(sys, *d, filterMode, props))
            result->items.push_back(d);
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
    if (e->session != sessionHandle)
        return fail(VelSysCfg_InvalidArgument, "the enumeration belongs to another session");
    std::lock_guard lock(e->m);
    if (e->position >= e->items.size()) return VelSysCfg_EndOfEnum;
    auto device = e->items[e->position];
    auto f = faultFor(*e->system, __func__, device.get());
    if (f.stop()) return f.fault->status;
    ++e->position;
    *resourceHandle = registry().add(std::make_shared<Resource>(e->system, device));
    return f.result(VelSysCfg_OK);
}

VelSysCfgStatus VelSysCfgResetEnumeratorGetCount(VelSysCfgHandle enumHandle, uint32_t *count) {
    if (!count) return nullArgument("count");
    auto e = std::dynamic_pointer_cast<Enumerator>(registry().find(enumHandle));
    if (!e) return VelSysCfg_InvalidHandle;
    std::lock_guard lock(e->m);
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
    if (sessionHandle && !lookup<Session>(sessionHandle, Kind::Session)) return VelSysCfg_InvalidHandle;
    if (findOutputMode != VelSysCfgSystemNameFormatHostname && findOutputMode != VelSysCfgSystemNameFormatIp)
        return fail(VelSysCfg_InvalidArgument, "findOutputMode " + std::to_string(findOutputMode) + " is not a name format");
    // Software cannot be installed on any system the service finds, so an
    // installable-only search finds nothing.
    if (onlyInstallableSystems) return VelSysCfg_OK;
    bool asIp = findOutputMode == VelSysCfgSystemNameFormatIp;
    auto e = std::make_shared<TextEnum>(Kind::EnumSystem);
    e->rows.push_back({asIp ? primaryIpv4() : hostName()});
    std::vector<std::string> stations;
    if (VelSysCfgStatus st = remote::findStations(timeoutMsec, asIp, stations); st < 0) return st;
    for (auto &name : stations) e->rows.push_back({std::move(name)});
    *systemEnumHandle = registry().add(e);
    return VelSysCfg_OK;
}

VelSysCfgStatus VelSysCfgNextSystemInfo(VelSysCfgEnumSystemHandle systemEnumHandle, char *system) {
    if (!system) return nullArgument("system");
    return nextRow(systemEnumHandle, Kind::EnumSystem, {system});
}

VelSysCfgStatus VelSysCfgNextExpertInfo(VelSysCfgEnumExpertHandle expertEnumHandle, char *expertName,
                                        char *displayName, char *version) {
    return nextRow(expertEnumHandle, Kind::EnumExpert, {expertName, displayName, version});
}

// ---- Software components ---------------------------------------------------------
// Rows: ID, version, title, detailed description.

VelSysCfgStatus VelSysCfgGetInstalledSoftwareComponents(VelSysCfgSessionHandle sessionHandle,
                                                        VelSysCfgIncludeComponentTypes, VelSysCfgBool,
                                                        VelSysCfgEnumSoftwareComponentHandle *componentEnumHandle) {
    if (!componentEnumHandle) return nullArgument("componentEnumHandle");
    *componentEnumHandle = nullptr;
    if (!lookup<Session>(sessionHandle, Kind::Session)) return VelSysCfg_InvalidHandle;
    auto e = std::make_shared<TextEnum>(Kind::EnumComponent);
    e->rows.push_back({"velsyscfg", "1.0.0", "System Configuration service",
                       "The system-configuration service with its simulated PXI chassis."});
    *componentEnumHandle = registry().add(e);
    return VelSysCfg_OK;
}

VelSysCfgStatus VelSysCfgCreateComponentsEnum(VelSysCfgEnumSoftwareComponentHandle *componentEnumHandle) {
    if (!componentEnumHandle) return nullArgument("componentEnumHandle");
    *componentEnumHandle = registry().add(std::make_shared<TextEnum>(Kind::EnumComponent));
    return VelSysCfg_OK;
}

VelSysCfgStatus VelSysCfgAddComponentToEnum(VelSysCfgEnumSoftwareComponentHandle componentEnumHandle, const char *ID,
                                            const char *version, VelSysCfgVersionSelectionMode mode) {
    auto e = lookup<TextEnum>(componentEnumHandle, Kind::EnumComponent);
    if (!e) return VelSysCfg_InvalidHandle;
    if (VelSysCfgStatus st = checkText(ID, "ID"); st < 0) return st;
    if (VelSysCfgStatus st = checkText(version ? version : "", "version", true); st < 0) return st;
    if (mode != VelSysCfgVersionSelectionHighest && mode != VelSysCfgVersionSelectionExact)
        return fail(VelSysCfg_InvalidArgument, "mode " + std::to_string(mode) + " is not a version selection mode");
    if (mode == VelSysCfgVersionSelectionExact && (!version || !*version))
        return fail(VelSysCfg_InvalidArgument, "an exact version selection needs a version");
    std::lock_guard lock(e->m);
    e->rows.push_back({ID, version ? version : "", "", ""});
    return VelSysCfg_OK;
}

VelSysCfgStatus VelSysCfgNextComponentInfo(VelSysCfgEnumSoftwareComponentHandle componentEnumHandle, char *ID,
                                           char *version, char *title, VelSysCfgComponentType *itemType,
                                           char **detailedDescription) {
    setOut<char *>(detailedDescription, nullptr);
    std::vector<std::string> row;
    VelSysCfgStatus st = nextRow(componentEnumHandle, Kind::EnumComponent, {ID, version, title}, &row);
    if (st != VelSysCfg_OK) return st;
    setOut<VelSysCfgComponentType>(itemType, VelSysCfgComponentTypeStandard);
    if (row.size() > 3 && !row[3].empty()) giveString(detailedDescription, row[3]);
    return VelSysCfg_OK;
}

// ---- Resource properties --------------------------------------------------------------

// The shared path of the two getters: a valid handle and value address, the
// fault check and up-to-date settings, then `get` under the device's lock.
template <class Get>
VelSysCfgStatus readResource(void *handle, const char *operation, int32_t propertyID, void *value, Get &&get) {
    auto r = lookup<Resource>(handle, Kind::Resource);
    if (!r) return VelSysCfg_InvalidHandle;
    if (!value) return nullArgument("value");
    Device &d = *r->device;
    auto f = faultFor(*r->system, operation, &d, propertyID);
    if (f.stop()) return f.fault->status;
    std::lock_guard lock(d.m);
    if (VelSysCfgStatus st = r->system->refresh(d); st < 0) return st;
    return f.result(get(*r->system, d));
}

VelSysCfgStatus VelSysCfgGetResourceProperty(VelSysCfgResourceHandle resourceHandle,
                                             VelSysCfgResourceProperty propertyID, void *value) {
    return readResource(resourceHandle, __func__, propertyID, value, [&](System &sys, Device &d) {
        auto v = liveScalar(sys, d, propertyID);
        if (!v && findProperty(propertyID, kIndexed))
            return fail(VelSysCfg_PropertyNotFound, "property " + std::to_string(propertyID) +
                                                        " is indexed: read it with VelSysCfgGetResourceIndexedProperty");
        if (!v) return fail(VelSysCfg_PropertyNotFound, d.name + " has no property " + std::to_string(propertyID));
        storeValue(*v, value);
        return VelSysCfg_OK;
    });
}

VelSysCfgStatus VelSysCfgGetResourceIndexedProperty(VelSysCfgResourceHandle resourceHandle,
                                                    VelSysCfgIndexedProperty propertyID, uint32_t index, void *value) {
    return readResource(resourceHandle, __func__, propertyID, value, [&](System &sys, Device &d) {
        auto list = liveIndexed(sys, d, propertyID);
        if (!list)
            return fail(VelSysCfg_PropertyNotFound, d.name + " has no indexed property " + std::to_string(propertyID));
        if (index >= list->size())
            return fail(VelSysCfg_IndexOutOfRange, "index " + std::to_string(index) + " is past the last of " +
                                                       std::to_string(list->size()) + " values");
        storeValue((*list)[index], value);
        return VelSysCfg_OK;
    });
}

VelSysCfgStatus VelSysCfgSetResourcePropertyV(VelSysCfgResourceHandle resourceHandle,
                                              VelSysCfgResourceProperty propertyID, va_list args) {
    auto r = lookup<Resource>(resourceHandle, Kind::Resource);
    if (!r) return VelSysCfg_InvalidHandle;
    Device &d = *r->device;
    const PropertyInfo *info = findProperty(propertyID, kResource);
    if (!info) return fail(VelSysCfg_PropertyNotFound, "no resource property has the number " + std::to_string(propertyID));
    if (!d.spec.fanSettingsUnsupported.empty() &&
        (propertyID == VelSysCfgPxiPropertyFanMode || propertyID == VelSysCfgPxiPropertyFanUserRpm))
        return fail(VelSysCfg_NotSupported, d.spec.fanSettingsUnsupported);
    if (!isWritable(d, propertyID)) {
        std::lock_guard lock(d.m);
        if (liveScalar(*r->system, d, propertyID))
            return fail(VelSysCfg_PropertyReadOnly, std::string(info->name) + " is read-only");
        return fail(VelSysCfg_PropertyNotFound, d.name + " has no property " + info->name);
    }
    Value v;
    if (VelSysCfgStatus st = readVaValue(info->type, args, v); st < 0) return st;
    auto f = faultFor(*r->system, __func__, &d, propertyID);
    if (f.stop()) return f.fault->status;
    std::lock_guard lock(r->m);
    r->staged[propertyID] = std::move(v);
    return f.result(VelSysCfg_OK);
}

VelSysCfgStatus VelSysCfgSaveResourceChanges(VelSysCfgResourceHandle resourceHandle,
                                             VelSysCfgBool *changesRequireRestart, char **detailedResult) {
    // Fan settings take effect at once, so no save ever needs a restart.
    setOut<VelSysCfgBool>(changesRequireRestart, VelSysCfgBoolFalse);
    setOut<char *>(detailedResult, nullptr);
    auto r = lookup<Resource>(resourceHandle, Kind::Resource);
    if (!r) return VelSysCfg_InvalidHandle;
    Device &d = *r->device;
    System &sys = *r->system;

    // Whatever happens below, the staged values are used up: a refused value
    // must not make every later save fail too.
    std::map<int32_t, Value> staged;
    {
        std::lock_guard lock(r->m);
        staged.swap(r->staged);
    }
    auto f = faultFor(sys, __func__, &d);
    if (f.stop()) return f.fault->status;
    if (staged.empty()) return f.result(VelSysCfg_OK);
    for (const auto &[id, v] : staged) {
        if (VelSysCfgStatus st = validateStaged(d, id, v); st < 0) {
            giveString(detailedResult, describeStatus(st));
            return st;
        }
    }
    std::lock_guard lock(d.m);
    StateMap committed;
    VelSysCfgStatus st = sys.store.update(d.spec.stateKey, [&](StateMap &values) {
        for (const auto &[id, v] : staged)
            values[stateKeyOf(id)] = id == VelSysCfgPxiPropertyFanMode ? int64_t{std::get<int32_t>(v)}
                                                                        : int64_t{std::get<uint32_t>(v)};
        committed = values;
    });
    if (st < 0) {
        giveString(detailedResult, describeStatus(st));
        return st;
    }
    sys.apply(d, committed);
    return f.result(VelSysCfg_OK);
}

// ---- Resource operations ----------------------------------------------------------------

VelSysCfgStatus VelSysCfgSelfTestHardware(VelSysCfgResourceHandle resourceHandle, uint32_t, char **detailedResult) {
    setOut<char *>(detailedResult, nullptr);
    auto r = lookup<Resource>(resourceHandle, Kind::Resource);
    if (!r) return VelSysCfg_InvalidHandle;
    Device &d = *r->device;
    auto f = faultFor(*r->system, __func__, &d);
    if (f.stop()) return f.fault->status;
    std::lock_guard lock(d.m);
    if (VelSysCfgStatus st = r->system->refresh(d); st < 0) return st;
    std::string report;
    bool passed = true;
    if (d.spec.isChassis) {
        for (uint32_t i = 0; i < d.spec.fans.count; ++i) {
            uint32_t rpm = fanRpmNow(*r->system, d, i);
            report += std::get<std::string>(d.spec.indexed[VelSysCfgIndexedPropertyFanName][i]) + ": " +
                      std::to_string(rpm) + " RPM" + (rpm == 0 ? " (stopped)" : "") + "\n";
            passed = passed && rpm > 0;
        }
        for (const auto &s : d.spec.sensors) {
            double t = temperatureNow(*r->system, s);
            bool ok = t >= s.lowerCritical && t <= s.upperCritical;
            char line[320];
            std::snprintf(line, sizeof line, "%s: %.1f C (limits %.1f to %.1f C)%s\n", s.name.c_str(), t,
                          s.lowerCritical, s.upperCritical, ok ? "" : " (out of limits)");
            report += line;
            passed = passed && ok;
        }
    }
    report = d.name + (passed ? ": self-test passed\n" : ": self-test FAILED\n") + report;
    giveString(detailedResult, report);
    return f.result(passed ? VelSysCfg_OK : VelSysCfg_SelfTestFailed);
}

VelSysCfgStatus VelSysCfgResetHardware(VelSysCfgResourceHandle resourceHandle, uint32_t) {
    auto r = lookup<Resource>(resourceHandle, Kind::Resource);
    if (!r) return VelSysCfg_InvalidHandle;
    auto f = faultFor(*r->system, __func__, r->device.get());
    if (f.stop()) return f.fault->status;
    // A reset drops what this handle staged; committed settings survive it,
    // as they survive a power cycle of a real chassis.
    std::lock_guard lock(r->m);
    r->staged.clear();
    return f.result(VelSysCfg_OK);
}

VelSysCfgStatus VelSysCfgRenameResource(VelSysCfgResourceHandle resourceHandle, const char *newName,
                                        VelSysCfgBool, VelSysCfgBool, VelSysCfgBool *nameAlreadyExisted,
                                        VelSysCfgResourceHandle *overwrittenResourceHandle) {
    setOut<VelSysCfgBool>(nameAlreadyExisted, VelSysCfgBoolFalse);
    setOut<void *>(overwrittenResourceHandle, nullptr);
    auto r = lookup<Resource>(resourceHandle, Kind::Resource);
    if (!r) return VelSysCfg_InvalidHandle;
    if (VelSysCfgStatus st = checkText(newName, "newName"); st < 0) return st;
    System &sys = *r->system;
    Device &d = *r->device;
    // Taking a name away from another resource would leave that one without
    // a name, so an existing name is refused even when overwriting is asked.
    for (const auto &other : sys.devices) {
        if (other.get() == &d) continue;
        std::lock_guard lock(other->m);
        if (VelSysCfgStatus st = sys.refresh(*other); st < 0) return st;
        if (other->name == newName) {
            setOut<VelSysCfgBool>(nameAlreadyExisted, VelSysCfgBoolTrue);
            return fail(VelSysCfg_NameAlreadyExists, "another resource is already named \"" + std::string(newName) + "\"");
        }
    }
    auto f = faultFor(sys, __func__, &d);
    if (f.stop()) return f.fault->status;
    std::lock_guard lock(d.m);
    StateMap committed;
    VelSysCfgStatus st = sys.store.update(d.spec.stateKey, [&](StateMap &values) {
        values["name"] = std::string(newName);
        committed = values;
    });
    if (st < 0) return st;
    sys.apply(d, committed);
    return f.result(VelSysCfg_OK);
}

// ---- System properties ---------------------------------------------------------------------

VelSysCfgStatus VelSysCfgGetSystemProperty(VelSysCfgSessionHandle sessionHandle, VelSysCfgSystemProperty propertyID,
                                           void *value) {
    auto s = lookup<Session>(sessionHandle, Kind::Session);
    if (!s) return VelSysCfg_InvalidHandle;
    if (!value) return nullArgument("value");
    const PropertyInfo *info = findProperty(propertyID, kSystem);
    if (!info) return fail(VelSysCfg_PropertyNotFound, "no system property has the number " + std::to_string(propertyID));
    std::optional<Value> v;
    if (propertyID == VelSysCfgSystemPropertySystemComment) {
        StateMap values;
        bool changed;
        if (VelSysCfgStatus st = s->system->store.read(kSystemKey, values, changed); st < 0) return st;
        auto it = values.find("comment");
        auto *text = it == values.end() ? nullptr : std::get_if<std::string>(&it->second);
        v = text ? *text : std::string();
    } else if (auto &remote = s->system->store.backend) {
        v = remote->systemProperty(propertyID);
        if (!v) return fail(VelSysCfg_PropertyNotFound, remote->where() + " does not report " + info->name);
    } else {
        v = hostProperty(propertyID);
    }
    if (!v) return fail(VelSysCfg_PropertyNotFound, std::string("the local system does not report ") + info->name);
    storeValue(*v, value);
    return VelSysCfg_OK;
}

VelSysCfgStatus VelSysCfgSetSystemPropertyV(VelSysCfgSessionHandle sessionHandle, VelSysCfgSystemProperty propertyID,
                                            va_list args) {
    auto s = lookup<Session>(sessionHandle, Kind::Session);
    if (!s) return VelSysCfg_InvalidHandle;
    const PropertyInfo *info = findProperty(propertyID, kSystem);
    if (!info) return fail(VelSysCfg_PropertyNotFound, "no system property has the number " + std::to_string(propertyID));
    // The comment is the service's own; everything else belongs to the
    // machine, which the service does not reconfigure.
    if (propertyID != VelSysCfgSystemPropertySystemComment)
        return fail(VelSysCfg_PropertyReadOnly, std::string(info->name) + " is read-only");
    Value v;
    if (VelSysCfgStatus st = readVaValue(info->type, args, v); st < 0) return st;
    std::lock_guard lock(s->m);
    s->staged[propertyID] = std::move(v);
    return VelSysCfg_OK;
}

VelSysCfgStatus VelSysCfgSaveSystemChanges(VelSysCfgSessionHandle sessionHandle, VelSysCfgBool *changesRequireRestart,
                                           char **detailedResult) {
    setOut<VelSysCfgBool>(changesRequireRestart, VelSysCfgBoolFalse);
    setOut<char *>(detailedResult, nullptr);
    auto s = lookup<Session>(sessionHandle, Kind::Session);
    if (!s) return VelSysCfg_InvalidHandle;
    std::map<int32_t, Value> staged;
    {
        std::lock_guard lock(s->m);
        staged.swap(s->staged);
    }
    if (staged.empty()) return VelSysCfg_OK;
    VelSysCfgStatus st = s->system->store.update(kSystemKey, [&](StateMap &values) {
        values["comment"] = std::get<std::string>(staged[VelSysCfgSystemPropertySystemComment]);
    });
    if (st < 0) giveString(detailedResult, describeStatus(st));
    return st;
}

// ---- Time stamps ------------------------------------------------------------------------------

VelSysCfgStatus VelSysCfgTimestampFromValues(uint64_t secondsSinceEpoch1970, double fractionalSeconds,
                                             VelSysCfgTimestampUTC *timestamp) {
    if (!timestamp) return nullArgument("timestamp");
    if (secondsSinceEpoch1970 > uint64_t{INT64_MAX})
        return fail(VelSysCfg_InvalidArgument, "secondsSinceEpoch1970 is past the last time a time stamp can hold");
    if (!(fractionalSeconds >= 0.0 && fractionalSeconds < 1.0))
        return fail(VelSysCfg_InvalidArgument, "fractionalSeconds must lie in [0, 1)");
    long double scaled = std::ldexp(static_cast<long double>(fractionalSeconds), 64);
    timestamp->seconds = static_cast<int64_t>(secondsSinceEpoch1970);
    timestamp->fraction = scaled >= 18446744073709551615.0L ? UINT64_MAX : static_cast<uint64_t>(scaled);
    return VelSysCfg_OK;
}

VelSysCfgStatus VelSysCfgValuesFromTimestamp(const VelSysCfgTimestampUTC *timestamp, uint64_t *secondsSinceEpoch1970,
                                             double *fractionalSeconds) {
    if (!timestamp) return nullArgument("timestamp");
    if (!secondsSinceEpoch1970) return nullArgument("secondsSinceEpoch1970");
    if (!fractionalSeconds) return nullArgument("fractionalSeconds");
    if (timestamp->seconds < 0)
        return fail(VelSysCfg_InvalidArgument, "the time stamp lies before 1970, which the seconds cannot hold");
    *secondsSinceEpoch1970 = static_cast<uint64_t>(timestamp->seconds);
    *fractionalSeconds = std::ldexp(static_cast<double>(timestamp->fraction), -64);
    if (*fractionalSeconds >= 1.0) *fractionalSeconds = std::nextafter(1.0, 0.0);
    return VelSysCfg_OK;
}

// ---- Configuration files and reports --------------------------------------------------------

VelSysCfgStatus VelSysCfgExportConfiguration(VelSysCfgSessionHandle sessionHandle, const char *destinationFile,
                                             const char *expertNames, VelSysCfgBool overwriteIfExists) {
    auto s = lookup<Session>(sessionHandle, Kind::Session);
    if (!s) return VelSysCfg_InvalidHandle;
    if (!destinationFile || !*destinationFile) return nullArgument("destinationFile");
    std::vector<std::string> experts;
    if (VelSysCfgStatus st = parseExperts(*s->system, expertNames, experts); st < 0) return st;
    std::string text;
    if (VelSysCfgStatus st = exportConfiguration(*s->system, experts, text); st < 0) return st;
    return writeFileAtomically(destinationFile, text, overwriteIfExists != VelSysCfgBoolFalse);
}

VelSysCfgStatus VelSysCfgImportConfiguration(VelSysCfgSessionHandle sessionHandle, const char *sourceFile,
                                             const char *expertNames, VelSysCfgImportMode importMode,
                                             char **detailedResult) {
    setOut<char *>(detailedResult, nullptr);
    auto s = lookup<Session>(sessionHandle, Kind::Session);
    if (!s) return VelSysCfg_InvalidHandle;
    if (!sourceFile || !*sourceFile) return nullArgument("sourceFile");
    if (importMode != VelSysCfgImportMerge && importMode != VelSysCfgImportReplace)
        return fail(VelSysCfg_InvalidArgument, "importMode " + std::to_string(importMode) + " is not an import mode");
    std::vector<std::string> experts;
    if (VelSysCfgStatus st = parseExperts(*s->system, expertNames, experts); st < 0) return st;
    std::string summary;
    VelSysCfgStatus st = importConfiguration(*s->system, sourceFile, experts, importMode == VelSysCfgImportReplace, summary);
    giveString(detailedResult, st < 0 ? describeStatus(st) : summary);
    return st;
}

VelSysCfgStatus VelSysCfgGenerateOrbReport(VelSysCfgSessionHandle sessionHandle, const char *outputFilename,
                                           VelSysCfgReportType reportType, VelSysCfgBool overwrite) {
    auto s = lookup<Session>(sessionHandle, Kind::Session);
    if (!s) return VelSysCfg_InvalidHandle;
    if (!outputFilename || !*outputFilename) return nullArgument("outputFilename");
    if (reportType != VelSysCfgReportText && reportType != VelSysCfgReportToml)
        return fail(VelSysCfg_InvalidArgument, "reportType " + std::to_string(reportType) + " is not a report type");
    std::string text;
    if (VelSysCfgStatus st = hardwareReport(*s->system, reportType == VelSysCfgReportToml, text); st < 0) return st;
    return writeFileAtomically(outputFilename, text, overwrite != VelSysCfgBoolFalse);
}

}  // namespace impl


}  // namespace velsyscfg

// ---- The exports ----------------------------------------------------------------------

#define VELSYSCFG_DEFINE_EXPORT(name, need, form, params, args) \
    extern "C" VELSYSCFG_API VelSysCfgStatus name params { \
        try { \
            return velsyscfg::impl::name args; \
        } catch (const std::bad_alloc &) { \
            return VelSysCfg_OutOfMemory; \
        } catch (...) { \
            return VelSysCfg_InternalError; \
        } \
    }
VELSYSCFG_EXPORTS(VELSYSCFG_DEFINE_EXPORT)
#undef VELSYSCFG_DEFINE_EXPORT

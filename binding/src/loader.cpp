// Loading the service library at the first call, resolving its exports and
// finding the run-time's resource-tracking hooks.
#include "loader.h"

#include "library_names.h"

namespace velsyscfg {

ExportTable exports{};
AcquireHook AcquireQuornResource = nullptr;
ReleaseHook ReleaseQuornResource = nullptr;
std::atomic<os::Module> VelsyscfgDllHandle{nullptr};
os::Module QuornrteDllHandle = nullptr;
bool VelsyscfgIsSimulator = false;
std::atomic<bool> RuntimeWanted{true};

int InternalAcquireResource(void *, const char *, const char *, ...) { return 0; }
int InternalReleaseResource(void *) { return 0; }

namespace {

template <typename Function>
bool resolve(os::Module module, const char *name, Function &pointer) {
    pointer = reinterpret_cast<Function>(os::find_export(module, name));
    return pointer != nullptr;
}

constexpr bool isMandatory_MANDATORY = true;
constexpr bool isMandatory_OPTIONAL = false;

// Resolves the exports in the order of the list, storing each pointer as it
// arrives.  A missing mandatory export stops the resolution there; a missing
// optional one leaves its pointer null.  The list puts every mandatory
// export before the optional ones, so no optional export is looked up in a
// library that lacks a mandatory one.
bool resolve_exports(os::Module module) {
#define VELSYSCFG_RESOLVE(name, need, form, params, args)                                                              \
    if (!resolve(module, #name, exports.name##_Ptr) && isMandatory_##need) return false;
    VELSYSCFG_EXPORTS(VELSYSCFG_RESOLVE)
#undef VELSYSCFG_RESOLVE
    return true;
}

// Both hooks come from the same module or both are the defaults: an acquire
// entry without its release entry, or the reverse, would record resources
// that are never given back.  The fallback module is tried only when the
// first one cannot be loaded at all.
void find_tracking_hooks() {
    QuornrteDllHandle = nullptr;
    if (RuntimeWanted.load(std::memory_order_acquire)) {
        QuornrteDllHandle = os::load_module(names::runtime);
        if (QuornrteDllHandle == nullptr) QuornrteDllHandle = os::load_module(names::runtime_fallback);
    }
    AcquireQuornResource = nullptr;
    ReleaseQuornResource = nullptr;
    if (QuornrteDllHandle != nullptr) {
        AcquireQuornResource = reinterpret_cast<AcquireHook>(os::find_export(QuornrteDllHandle, names::acquire_hook));
        ReleaseQuornResource = reinterpret_cast<ReleaseHook>(os::find_export(QuornrteDllHandle, names::release_hook));
    }
    if (AcquireQuornResource == nullptr || ReleaseQuornResource == nullptr) {
        AcquireQuornResource = InternalAcquireResource;
        ReleaseQuornResource = InternalReleaseResource;
    }
}

VelSysCfgStatus load_under_lock() {
    // Another thread may have finished the load while this one waited.
    if (VelsyscfgDllHandle.load(std::memory_order_acquire) != nullptr) return VelSysCfg_OK;

    // A service library the system provides answers, wherever the system's
    // loader finds it; the simulator that comes with the program stands in
    // only when there is none.  A system library that lacks an export is
    // refused below and the simulator is not taken in its place: the
    // station has a service of its own, and a simulated chassis would hide
    // that it is broken.
    bool simulator = false;
    os::Module module = os::load_module(names::service);
    if (module == nullptr) {
        std::string simulatorFile = os::simulator_path();
        if (!simulatorFile.empty()) module = os::load_module_file(simulatorFile);
        simulator = module != nullptr;
    }
    if (module == nullptr) return VelSysCfg_SysConfigAPINotInstalled;
    if (!resolve_exports(module)) {
        // Nothing reads the pointers stored so far while the handle is
        // null, and the next successful load overwrites all of them.
        os::release_module(module);
        return VelSysCfg_NotImplemented;
    }
    find_tracking_hooks();
    VelsyscfgIsSimulator = simulator;
    // The last store of the load: publishes every pointer and both hooks.
    VelsyscfgDllHandle.store(module, std::memory_order_release);
    return VelSysCfg_OK;
}

}  // namespace

bool use_no_runtime() {
    if (!os::lock_loader()) return false;
    bool before = VelsyscfgDllHandle.load(std::memory_order_acquire) == nullptr;
    if (before) RuntimeWanted.store(false, std::memory_order_release);
    os::unlock_loader();
    return before;
}

// Failures are not remembered: the next call runs this again.
VelSysCfgStatus LoadDLLSlowPath() {
    if (!os::lock_loader()) return VelSysCfg_Unexpected;
    VelSysCfgStatus status = load_under_lock();
    os::unlock_loader();
    return status;
}

}  // namespace velsyscfg

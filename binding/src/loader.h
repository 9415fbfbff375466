// The loader's state: the service library's module handle, one function
// pointer per export, and the two resource-tracking hooks.
//
// Everything here is written only by the slow path of LoadDLLIfNeeded, under
// the loader lock, and VelsyscfgDllHandle last of all with a release store.
// A reader that sees a non-null handle through an acquire load therefore sees
// every pointer and both hooks complete; after that nothing is written again.
#ifndef VELSYSCFG_BINDING_LOADER_H
#define VELSYSCFG_BINDING_LOADER_H

#include <atomic>

#include "os.h"
#include "velsyscfg.h"

namespace velsyscfg {

// One pointer per export, in the resolution order of the export list, each
// named after its export with _Ptr behind it and of the export's signature.
struct ExportTable {
#define VELSYSCFG_POINTER(name, need, form, params, args) VelSysCfgStatus(*name##_Ptr) params;
    VELSYSCFG_EXPORTS(VELSYSCFG_POINTER)
#undef VELSYSCFG_POINTER
};

// The run-time's tracking entries; their results are ignored.
using AcquireHook = int (*)(void *resource, const char *category, const char *description, ...);
using ReleaseHook = int (*)(void *resource);

VELSYSCFG_INTERNAL extern ExportTable exports;
VELSYSCFG_INTERNAL extern AcquireHook AcquireQuornResource;
VELSYSCFG_INTERNAL extern ReleaseHook ReleaseQuornResource;
VELSYSCFG_INTERNAL extern std::atomic<os::Module> VelsyscfgDllHandle;
// The run-time module the hooks were looked up in; null when none loaded.
VELSYSCFG_INTERNAL extern os::Module QuornrteDllHandle;
// Whether the loaded service library is the program's own simulator, taken
// because the system's loader found no other; written before the handle.
VELSYSCFG_INTERNAL extern bool VelsyscfgIsSimulator;

// The do-nothing hooks used whenever the run-time does not offer both
// entries.  They have the hooks' own signatures, so every call through the
// hook pointers is a call of the function's real type.
VELSYSCFG_INTERNAL int InternalAcquireResource(void *resource, const char *category, const char *description, ...);
VELSYSCFG_INTERNAL int InternalReleaseResource(void *resource);

VELSYSCFG_INTERNAL VelSysCfgStatus LoadDLLSlowPath();

// Loads the service library at the first call.  Once a load has succeeded
// this is one acquire load and one comparison, inlined into every entry.
inline VelSysCfgStatus LoadDLLIfNeeded() {
    if (VelsyscfgDllHandle.load(std::memory_order_acquire) != nullptr) [[likely]]
        return VelSysCfg_OK;
    return LoadDLLSlowPath();
}

}  // namespace velsyscfg

#endif

// The text of a library-error report.
#include <cstdio>
#include <cstring>

#include "library_names.h"
#include "reporting.h"
#include "velsyscfg_library.h"

namespace velsyscfg {

// Looked up afresh every time, so a run-time loaded later is used from then
// on; find_loaded_module never loads it, and its reference is given back.
char *GetQuornThreadLocalErrorStringBufferIfAvailable() {
    // Per thread: entry points may be called from several threads, and one
    // shared unguarded buffer would let two descriptions overwrite each other.
    static thread_local char buffer[errorStringBufferSize];
    char *chosen = nullptr;
    if (os::Module runtime = os::find_loaded_module(names::runtime)) {
        using BufferFunction = char *(*)();
        auto runtimeBuffer = reinterpret_cast<BufferFunction>(os::find_export(runtime, names::error_string_buffer));
        if (runtimeBuffer != nullptr) chosen = runtimeBuffer();
        os::release_loaded_module(runtime);
    }
    // A run-time that offers the entry but no buffer gets ours instead.
    return chosen != nullptr ? chosen : buffer;
}

char *VelSysCfgGetStatusDescription_Quorn(VelSysCfgSessionHandle sessionHandle, VelSysCfgStatus status) {
    char *buffer = GetQuornThreadLocalErrorStringBufferIfAvailable();
    char *detailedDescription = nullptr;
    if (VelSysCfgGetStatusDescription(sessionHandle, status, &detailedDescription) >= 0 &&
        detailedDescription != nullptr) {
        std::strncpy(buffer, detailedDescription, errorStringBufferSize - 1);
        buffer[errorStringBufferSize - 1] = '\0';
        (void)VelSysCfgFreeDetailedString(detailedDescription);
    } else {
        // A failed lookup must not let the last report's description pass
        // for this one's; a service library that is not there cannot
        // describe its own absence, so that one is said here.
        buffer[0] = '\0';
        if (status == VelSysCfg_SysConfigAPINotInstalled)
            std::snprintf(buffer, errorStringBufferSize,
                          "the system-configuration service library %s is not installed (" VELSYSCFG_SIMULATOR_HINT ")",
                          names::service);
    }
    return buffer;
}

}  // namespace velsyscfg

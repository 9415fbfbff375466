// The text of a library-error report.
#include <cstdio>
#include <cstring>

#include "library_names.h"
#include "loader.h"
#include "reporting.h"

namespace velsyscfg {

// Looked up afresh every time, so a run-time loaded later is used from then
// on; find_loaded_module never loads it, and its reference is given back.
char *GetQuornThreadLocalErrorStringBufferIfAvailable() {
    // Per thread: entry points may be called from several threads, and one
    // shared unguarded buffer would let two descriptions overwrite each other.
    static thread_local char buffer[errorStringBufferSize];
    char *chosen = nullptr;
    if (!RuntimeWanted.load(std::memory_order_acquire)) return buffer;
    if (os::Module runtime = os::find_loaded_module(names::runtime)) {
        using BufferFunction = char *(*)();
        auto runtimeBuffer = reinterpret_cast<BufferFunction>(os::find_export(runtime, names::error_string_buffer));
        if (runtimeBuffer != nullptr) chosen = runtimeBuffer();
        os::release_loaded_module(runtime);
    }
    // A run-time that offers the entry but no buffer gets ours instead.
    return chosen != nullptr ? chosen : buffer;
}

namespace {

// What this layer says of the statuses it answers by itself, for when no
// service library is there to describe them.
struct OwnWords {
    VelSysCfgStatus status;
    const char *format;  // %s: the service library's file name
};
constexpr OwnWords ownWords[] = {
    {VelSysCfg_SysConfigAPINotInstalled, "the system-configuration service library %s is not installed"},
    {VelSysCfg_NotImplemented, "the system-configuration service library %s lacks an operation this program needs"},
    {VelSysCfg_Unexpected, "the system-configuration service library %s could not be loaded: an unexpected failure"},
    {VelSysCfg_NullPointer, "a required handle or pointer argument is null"},
};

}  // namespace

std::string status_text(VelSysCfgSessionHandle sessionHandle, VelSysCfgStatus status) {
    std::string text;
    char *detailedDescription = nullptr;
    if (VelSysCfgGetStatusDescription(sessionHandle, status, &detailedDescription) >= 0 &&
        detailedDescription != nullptr) {
        text = detailedDescription;
        (void)VelSysCfgFreeDetailedString(detailedDescription);
        return text;
    }
    if (detailedDescription != nullptr) (void)VelSysCfgFreeDetailedString(detailedDescription);
    for (const OwnWords &own : ownWords)
        if (own.status == status) {
            std::string words = own.format;
            if (size_t at = words.find("%s"); at != std::string::npos) words.replace(at, 2, names::service);
            return words;
        }
    return text;
}

char *VelSysCfgGetStatusDescription_Quorn(VelSysCfgSessionHandle sessionHandle, VelSysCfgStatus status) {
    char *buffer = GetQuornThreadLocalErrorStringBufferIfAvailable();
    // A failed lookup must not let the last report's description pass for
    // this one's: the buffer then holds this layer's words or nothing.
    std::string text;
    try {
        text = status_text(sessionHandle, status);
    } catch (...) {
    }
    std::strncpy(buffer, text.c_str(), errorStringBufferSize - 1);
    buffer[errorStringBufferSize - 1] = '\0';
    return buffer;
}

}  // namespace velsyscfg

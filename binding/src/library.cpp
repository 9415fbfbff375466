// Which service library the loader loaded, for the programs' version texts.
#include "velsyscfg_library.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "loader.h"
#include "reporting.h"

using namespace velsyscfg;

extern "C" int velsyscfgLoadLibrary(void) { return LoadDLLIfNeeded(); }

extern "C" int velsyscfgLibraryPath(char *buffer, int size) {
    if (buffer == nullptr || size <= 0) return -1;
    buffer[0] = '\0';
    os::Module module = VelsyscfgDllHandle.load(std::memory_order_acquire);
    if (module == nullptr) return 0;
    std::string path = os::module_path(module);
    if (path.empty()) return 0;
    if (path.size() >= static_cast<std::string::size_type>(size)) return -1;
    std::memcpy(buffer, path.c_str(), path.size() + 1);
    return 1;
}

extern "C" int velsyscfgLibraryIsSimulator(void) {
    return VelsyscfgDllHandle.load(std::memory_order_acquire) != nullptr && VelsyscfgIsSimulator ? 1 : 0;
}

extern "C" int velsyscfgStatusText(void *session, int status, char *buffer, int size) {
    if (buffer == nullptr || size <= 0) return -1;
    std::string text = status_text(static_cast<VelSysCfgSessionHandle>(session), status);
    std::string::size_type n = std::min(text.size(), static_cast<std::string::size_type>(size - 1));
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
    return text.empty() ? 0 : 1;
}

extern "C" int velsyscfgWithoutRuntime(void) { return use_no_runtime() ? 0 : -1; }

// Which service library the loader loaded, for the programs' version texts.
#include "velsyscfg_library.h"

#include <cstring>
#include <string>

#include "loader.h"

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

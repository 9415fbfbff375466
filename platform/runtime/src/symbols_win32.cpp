// The program's functions by name, and names of functions, through the
// modules' export tables.
#include <windows.h>

#include <cstdio>
#include <cstring>

#include "quornrte.h"
#include "symbols.hpp"

namespace quornrte {

namespace {

HMODULE moduleOf(const void *address) {
    HMODULE module = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            static_cast<LPCWSTR>(address), &module))
        return nullptr;
    return module;
}

std::filesystem::path moduleFile(HMODULE module) {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        DWORD n = GetModuleFileNameW(module, path.data(), static_cast<DWORD>(path.size()));
        if (n == 0) return {};
        if (n < path.size()) {
            path.resize(n);
            return std::filesystem::path(path);
        }
        if (path.size() > 32768) return {};
        path.resize(path.size() * 2);
    }
}

// The name under which `module` exports the code at `address`, or null.
const char *exportedName(HMODULE module, const void *address) {
    auto base = reinterpret_cast<const unsigned char *>(module);
    auto dos = reinterpret_cast<const IMAGE_DOS_HEADER *>(base);
    if (dos->e_magic != IMAGE_DOS_SIGNATURE) return nullptr;
    auto nt = reinterpret_cast<const IMAGE_NT_HEADERS *>(base + dos->e_lfanew);
    if (nt->Signature != IMAGE_NT_SIGNATURE) return nullptr;
    const IMAGE_DATA_DIRECTORY &dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
    if (dir.VirtualAddress == 0 || dir.Size == 0) return nullptr;
    auto exports = reinterpret_cast<const IMAGE_EXPORT_DIRECTORY *>(base + dir.VirtualAddress);
    auto functions = reinterpret_cast<const DWORD *>(base + exports->AddressOfFunctions);
    auto names = reinterpret_cast<const DWORD *>(base + exports->AddressOfNames);
    auto ordinals = reinterpret_cast<const WORD *>(base + exports->AddressOfNameOrdinals);
    auto rva = static_cast<DWORD>(reinterpret_cast<const unsigned char *>(address) - base);
    for (DWORD i = 0; i < exports->NumberOfNames; ++i) {
        if (ordinals[i] < exports->NumberOfFunctions && functions[ordinals[i]] == rva)
            return reinterpret_cast<const char *>(base + names[i]);
    }
    return nullptr;
}

}  // namespace

// Only a marked function can be bound: the program exports the constant
// QuornCallback_<name> for it (QUORN_CALLBACK), and the lookup is made in
// the executable's own export table, never in a DLL's.
void *findProgramFunction(const std::string &name, std::string &why) {
    HMODULE program = GetModuleHandleW(nullptr);
    const std::string marker = "QuornCallback_" + name;
    FARPROC entry = program ? GetProcAddress(program, marker.c_str()) : nullptr;
    if (!entry) {
        why = "the program marks no callback of that name (QUORN_CALLBACK(" + name + "))";
        return nullptr;
    }
    auto address = reinterpret_cast<void *>(*reinterpret_cast<const QuornCallbackAddress *>(entry));
    if (!address || moduleOf(address) != program) {
        why = "it is not a function of the program";
        return nullptr;
    }
    return address;
}

std::string describeFunction(const void *address) {
    if (!address) return "(unknown function)";
    if (HMODULE module = moduleOf(address))
        if (const char *name = exportedName(module, address)) return name;
    char hex[32];
    std::snprintf(hex, sizeof hex, "%p", address);
    return hex;
}

std::string engineDirectory() {
    HMODULE engine = moduleOf(reinterpret_cast<const void *>(&engineDirectory));
    std::filesystem::path file = engine ? moduleFile(engine) : std::filesystem::path();
    if (file.empty()) return {};
    auto text = file.parent_path().u8string();
    return std::string(text.begin(), text.end());
}

// The program's own directory and the system's: never the current
// directory, nor the directories of PATH, which any program may add to.
void protectLibrarySearch() { SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_DEFAULT_DIRS); }

std::filesystem::path programPath() { return moduleFile(nullptr); }

std::filesystem::path programDataName(const std::filesystem::path &program) { return program.stem(); }

}  // namespace quornrte

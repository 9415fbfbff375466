// The program's own module through the PE images in memory: callback marks
// looked up in the executable's export table, code addresses checked
// against its executable sections, functions named from export tables.
#include <windows.h>
#include <tlhelp32.h>

#include <shellapi.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "symbols.hpp"

namespace quornrte {
namespace {

HMODULE programModule() { return GetModuleHandleW(nullptr); }

HMODULE moduleOf(const void *address) {
    HMODULE module = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            static_cast<LPCWSTR>(address), &module))
        return nullptr;
    return module;
}

std::string utf8(const std::filesystem::path &path) {
    auto text = path.u8string();
    return std::string(text.begin(), text.end());
}

std::filesystem::path moduleFile(HMODULE module) {
    std::wstring path(MAX_PATH, L'\0');
    while (path.size() <= 32768) {
        DWORD n = GetModuleFileNameW(module, path.data(), static_cast<DWORD>(path.size()));
        if (n == 0) return {};
        if (n < path.size()) {
            path.resize(n);
            return std::filesystem::path(path);
        }
        path.resize(path.size() * 2);
    }
    return {};
}

const IMAGE_NT_HEADERS *headersOf(HMODULE module) {
    auto base = reinterpret_cast<const unsigned char *>(module);
    auto dos = reinterpret_cast<const IMAGE_DOS_HEADER *>(base);
    if (dos->e_magic != IMAGE_DOS_SIGNATURE) return nullptr;
    auto nt = reinterpret_cast<const IMAGE_NT_HEADERS *>(base + dos->e_lfanew);
    return nt->Signature == IMAGE_NT_SIGNATURE ? nt : nullptr;
}

// The section of `module` that holds `address`, or null.
const IMAGE_SECTION_HEADER *sectionOf(HMODULE module, const void *address) {
    const IMAGE_NT_HEADERS *nt = headersOf(module);
    if (!nt) return nullptr;
    auto rva = static_cast<DWORD>(reinterpret_cast<const unsigned char *>(address) -
                                  reinterpret_cast<const unsigned char *>(module));
    const IMAGE_SECTION_HEADER *section = IMAGE_FIRST_SECTION(nt);
    for (WORD i = 0; i < nt->FileHeader.NumberOfSections; ++i, ++section) {
        DWORD size = section->Misc.VirtualSize ? section->Misc.VirtualSize : section->SizeOfRawData;
        if (rva >= section->VirtualAddress && rva < section->VirtualAddress + size) return section;
    }
    return nullptr;
}

// The name under which `module` exports `address`, or null.
const char *exportedName(HMODULE module, const void *address) {
    const IMAGE_NT_HEADERS *nt = headersOf(module);
    if (!nt) return nullptr;
    auto base = reinterpret_cast<const unsigned char *>(module);
    const IMAGE_DATA_DIRECTORY &dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
    if (dir.VirtualAddress == 0 || dir.Size == 0) return nullptr;
    auto exports = reinterpret_cast<const IMAGE_EXPORT_DIRECTORY *>(base + dir.VirtualAddress);
    auto functions = reinterpret_cast<const DWORD *>(base + exports->AddressOfFunctions);
    auto names = reinterpret_cast<const DWORD *>(base + exports->AddressOfNames);
    auto ordinals = reinterpret_cast<const WORD *>(base + exports->AddressOfNameOrdinals);
    auto rva = static_cast<DWORD>(reinterpret_cast<const unsigned char *>(address) - base);
    for (DWORD i = 0; i < exports->NumberOfNames; ++i)
        if (ordinals[i] < exports->NumberOfFunctions && functions[ordinals[i]] == rva)
            return reinterpret_cast<const char *>(base + names[i]);
    return nullptr;
}

// A loaded library, not the program, that exports `symbol`: its file.
std::string libraryExporting(const std::string &symbol) {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, GetCurrentProcessId());
    if (snapshot == INVALID_HANDLE_VALUE) return {};
    std::string found;
    MODULEENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Module32FirstW(snapshot, &entry); more && found.empty(); more = Module32NextW(snapshot, &entry))
        if (entry.hModule != programModule() && GetProcAddress(entry.hModule, symbol.c_str()))
            found = utf8(std::filesystem::path(entry.szExePath));
    CloseHandle(snapshot);
    return found;
}

}  // namespace

MarkerLookup findProgramMarker(const std::string &symbol, const void *&value, std::string &owner) {
    // Only the executable's own export table: no library can hand a panel
    // file a function.
    HMODULE program = programModule();
    auto address = reinterpret_cast<const void *>(GetProcAddress(program, symbol.c_str()));
    if (!address) {
        owner = libraryExporting(symbol);
        return owner.empty() ? MarkerLookup::Missing : MarkerLookup::Elsewhere;
    }
    const IMAGE_SECTION_HEADER *section = sectionOf(program, address);
    if (!section || (section->Characteristics & IMAGE_SCN_MEM_EXECUTE) ||
        !(section->Characteristics & IMAGE_SCN_MEM_READ))
        return MarkerLookup::NotAConstant;
    std::memcpy(&value, address, sizeof value);
    return MarkerLookup::Found;
}

bool isProgramCode(const void *address) {
    HMODULE program = programModule();
    if (!address || moduleOf(address) != program) return false;
    const IMAGE_SECTION_HEADER *section = sectionOf(program, address);
    return section && (section->Characteristics & IMAGE_SCN_MEM_EXECUTE);
}

// The executable's export table: a static library such as the binding
// layer is part of the program's module there.
void *findProgramEntry(const char *name) { return reinterpret_cast<void *>(GetProcAddress(programModule(), name)); }

std::string describeFunction(const void *address) {
    if (!address) return "(unknown function)";
    if (HMODULE module = moduleOf(address))
        if (const char *name = exportedName(module, address)) return name;
    char hex[32];
    std::snprintf(hex, sizeof hex, "%p", address);
    return hex;
}

std::string enginePath() {
    HMODULE engine = moduleOf(reinterpret_cast<const void *>(&enginePath));
    return engine ? utf8(moduleFile(engine)) : std::string();
}

std::string engineDirectory() {
    HMODULE engine = moduleOf(reinterpret_cast<const void *>(&enginePath));
    std::filesystem::path file = engine ? moduleFile(engine) : std::filesystem::path();
    return file.empty() ? std::string() : utf8(file.parent_path());
}

std::filesystem::path programPath() { return moduleFile(nullptr); }

std::filesystem::path programDataName(const std::filesystem::path &program) { return program.stem(); }

char **utf8Arguments(char **argv) {
    if (!argv) return argv;
    int given = 0;
    while (argv[given]) ++given;
    int count = 0;
    wchar_t **wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!wide) return argv;
    char **out = argv;
    if (count == given) {
        try {
            // Kept for the process's life: options point into them.
            auto *texts = new std::vector<std::string>;
            for (int i = 0; i < count; ++i) texts->push_back(utf8(std::filesystem::path(wide[i])));
            auto *pointers = new std::vector<char *>;
            for (std::string &t : *texts) pointers->push_back(t.data());
            pointers->push_back(nullptr);
            out = pointers->data();
        } catch (const std::bad_alloc &) {
            out = argv;
        }
    }
    LocalFree(wide);
    return out;
}

const char *utf8Environment(const char *name) {
    static std::mutex *lock = new std::mutex;
    // Every text given out, never freed: a caller may still hold one given
    // before the variable changed.
    static auto *texts = new std::set<std::string>;
    const wchar_t *value = _wgetenv(std::filesystem::path(name).c_str());
    if (!value) return nullptr;
    std::lock_guard guard(*lock);
    return texts->insert(utf8(std::filesystem::path(value))).first->c_str();
}

// The program's own directory and the system's: never the current
// directory, nor the directories of PATH, which any program may add to.
void protectLibrarySearch() { SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_DEFAULT_DIRS); }

}  // namespace quornrte

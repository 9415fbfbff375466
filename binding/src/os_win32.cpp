// Win32 implementation of the binding layer's operating-system interface.
#include "os.h"
#include "os_win32.h"

#include "library_names.h"

#include <new>
#include <string>

#include "vantelo/win32_text.hpp"

namespace velsyscfg::os {

namespace win32 {
Calls calls{::CreateMutexA, ::LoadLibraryA, ::GetProcAddress};
}

namespace {
// This call's handle to the named mutex, written only by the thread that
// holds the mutex, so it needs no lock of its own.
HANDLE heldMutex = nullptr;

// Neither the loader nor its callers look at GetLastError; leave the
// program's own value as it found it.
class KeepLastError {
  public:
    KeepLastError() : saved_(GetLastError()) {}
    ~KeepLastError() { SetLastError(saved_); }
    KeepLastError(const KeepLastError &) = delete;
    KeepLastError &operator=(const KeepLastError &) = delete;

  private:
    DWORD saved_;
};
}  // namespace

Module load_module(const char *fileName) {
    KeepLastError keep;
    return reinterpret_cast<Module>(win32::calls.loadLibrary(fileName));
}

Module load_module_file(const std::string &path) {
    KeepLastError keep;
    try {
        std::wstring wide = vantelo::win32::wide(path);
        if (wide.empty()) return nullptr;
        // Its own dependencies are looked for beside it, then in the
        // system's folders: never the current directory or PATH, as for
        // every other DLL of the process (the run-time's search order).
        return reinterpret_cast<Module>(
            LoadLibraryExW(wide.c_str(), nullptr, LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS));
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}

// The simulator is kept in a folder of its own beside the program, so the
// DLL search, which looks beside the program first, never takes it for the
// system's library.
std::string simulator_path() {
    std::string program = module_path(GetModuleHandleW(nullptr));
    std::string::size_type slash = program.find_last_of("\\/");
    if (slash == std::string::npos) return {};
    try {
        return program.substr(0, slash + 1) + "simulator\\" + names::service;
    } catch (const std::bad_alloc &) {
        return {};
    }
}

Module find_loaded_module(const char *fileName) {
    KeepLastError keep;
    return reinterpret_cast<Module>(GetModuleHandleA(fileName));
}

// GetModuleHandleA took no reference.
void release_loaded_module(Module) {}

void release_module(Module module) {
    if (module != nullptr) (void)FreeLibrary(static_cast<HMODULE>(module));
}

void *find_export(Module module, const char *name) {
    KeepLastError keep;
    return reinterpret_cast<void *>(win32::calls.getProcAddress(static_cast<HMODULE>(module), name));
}

// GetModuleFileNameW gives the full name the search found; a name that does
// not fit is cut short and fills the buffer, so the buffer grows until it
// holds the whole name (the system's longest is 32767 characters).
std::string module_path(Module module) {
    if (module == nullptr) return {};
    KeepLastError keep;
    try {
        std::wstring name(MAX_PATH, L'\0');
        for (;;) {
            DWORD n = GetModuleFileNameW(static_cast<HMODULE>(module), name.data(), static_cast<DWORD>(name.size()));
            if (n == 0) return {};
            if (n < name.size()) {
                name.resize(n);
                return vantelo::win32::utf8(name.c_str());
            }
            if (name.size() >= 32768) return {};
            name.resize(name.size() * 2);
        }
    } catch (const std::bad_alloc &) {
        return {};
    }
}

// A mutex named after the process: it serialises the process's threads and
// is never shared with another process.  Each slow-path call opens its own
// handle and closes it again.
bool lock_loader() {
    KeepLastError keep;
    char mutexName[64];
    wsprintfA(mutexName, "Quorn SCS API %d", static_cast<int>(GetCurrentProcessId()));
    HANDLE mutex = win32::calls.createMutex(nullptr, FALSE, mutexName);
    if (mutex == nullptr) return false;
    // An abandoned mutex counts as acquired: its result is not examined.
    (void)WaitForSingleObject(mutex, INFINITE);
    heldMutex = mutex;
    return true;
}

void unlock_loader() {
    KeepLastError keep;
    HANDLE mutex = heldMutex;
    heldMutex = nullptr;
    (void)ReleaseMutex(mutex);
    (void)CloseHandle(mutex);
}

}  // namespace velsyscfg::os

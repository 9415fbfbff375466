// Win32 implementation of the binding layer's operating-system interface.
#include "os.h"
#include "os_win32.h"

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

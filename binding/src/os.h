// The few operating-system services the binding layer needs: opening a
// library by file name, finding an export, and one process-wide lock for
// the first load.  os_posix.cpp implements them with dlopen and a pthread
// mutex; os_win32.cpp with LoadLibraryA, GetProcAddress, GetModuleHandleA,
// GetModuleFileNameW and a named mutex per process.
//
// None of these functions reports the system's own error: a caller gets a
// null module or a false lock, and the system's error state is cleared.
#ifndef VELSYSCFG_BINDING_OS_H
#define VELSYSCFG_BINDING_OS_H

#include <string>

#if defined(_WIN32)
// A DLL or executable exports only what is marked, so nothing is needed.
#define VELSYSCFG_INTERNAL
#else
#define VELSYSCFG_INTERNAL __attribute__((visibility("hidden")))
#endif

namespace velsyscfg::os {

using Module = void *;

// Loads a library through the system's search order, resolving everything
// now and keeping its symbols out of the global scope; null when it cannot.
VELSYSCFG_INTERNAL Module load_module(const char *fileName);

// Loads the library in the file `path` (UTF-8) itself, not through the
// search order; as load_module otherwise.
VELSYSCFG_INTERNAL Module load_module_file(const std::string &path);

// The file of the simulated service library that comes with the program,
// relative to the program's own file as it is installed (and as the build
// tree lays it out); empty when the program's place cannot be told.  The
// file need not exist.  Never throws.
VELSYSCFG_INTERNAL std::string simulator_path();

// The library if it is already loaded in the process, without loading it;
// a non-null result is given back with release_loaded_module (on POSIX it
// holds a reference, on Windows it holds none).
VELSYSCFG_INTERNAL Module find_loaded_module(const char *fileName);
VELSYSCFG_INTERNAL void release_loaded_module(Module module);

// Gives back a module of load_module or load_module_file.
VELSYSCFG_INTERNAL void release_module(Module module);

// The address of an export, or null when the module has none of that name.
VELSYSCFG_INTERNAL void *find_export(Module module, const char *name);

// The absolute file name of a loaded module in UTF-8, as the system found
// it through its search order; empty when the system cannot say.  Never
// throws.
VELSYSCFG_INTERNAL std::string module_path(Module module);

// The lock that serialises the first load among the process's threads.
// lock_loader returns false when the lock cannot be taken; only after true
// may unlock_loader be called.
VELSYSCFG_INTERNAL bool lock_loader();
VELSYSCFG_INTERNAL void unlock_loader();

}  // namespace velsyscfg::os

#endif

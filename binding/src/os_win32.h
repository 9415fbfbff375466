// The Win32 calls of the loader, reached through one table so that a test
// can count them or make CreateMutexA fail; the binding layer itself never
// changes the table.  Only the slow path of the first load goes through it.
#ifndef VELSYSCFG_BINDING_OS_WIN32_H
#define VELSYSCFG_BINDING_OS_WIN32_H

#include <windows.h>

namespace velsyscfg::os::win32 {

struct Calls {
    decltype(&::CreateMutexA) createMutex;
    decltype(&::LoadLibraryA) loadLibrary;
    decltype(&::GetProcAddress) getProcAddress;
};

extern Calls calls;

}  // namespace velsyscfg::os::win32

#endif

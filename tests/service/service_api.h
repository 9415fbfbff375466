// The service's exports reached the way the binding layer reaches them: the
// library opened with dlopen (LoadLibrary), every name looked up with dlsym
// (GetProcAddress).
#pragma once

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "velsyscfg.h"

struct ServiceApi {
#define VELSYSCFG_API_POINTER(name, need, form, params, args) decltype(&::name) name = nullptr;
    VELSYSCFG_EXPORTS(VELSYSCFG_API_POINTER)
#undef VELSYSCFG_API_POINTER

    // Loads the library once per process; exits with a message if it cannot.
    static ServiceApi &get() {
        static ServiceApi api = load();
        return api;
    }

    // The variadic setters the binding layer offers, forwarding to the V exports.
    template <class T>
    VelSysCfgStatus setResource(void *h, int32_t id, T value) {
        return callV(VelSysCfgSetResourcePropertyV, h, id, value);
    }
    template <class T>
    VelSysCfgStatus setFilter(void *h, int32_t id, T value) {
        return callV(VelSysCfgSetFilterPropertyV, h, id, value);
    }
    template <class T>
    VelSysCfgStatus setSystem(void *h, int32_t id, T value) {
        return callV(VelSysCfgSetSystemPropertyV, h, id, value);
    }
    template <class SetV>
    static VelSysCfgStatus callV(SetV setV, void *h, int32_t id, ...) {
        va_list a;
        va_start(a, id);
        VelSysCfgStatus st = setV(h, id, a);
        va_end(a);
        return st;
    }

    // The text of a status, freed again.
    std::string describe(VelSysCfgStatus status) {
        char *text = nullptr;
        if (VelSysCfgGetStatusDescription(nullptr, status, &text) != VelSysCfg_OK || !text) return "";
        std::string s = text;
        VelSysCfgFreeDetailedString(text);
        return s;
    }

  private:
    static ServiceApi load() {
        ServiceApi api;
#if defined(_WIN32)
        HMODULE lib = LoadLibraryA(VELSYSCFG_LIBRARY_PATH);
        if (!lib) {
            std::fprintf(stderr, "cannot load %s: error %lu\n", VELSYSCFG_LIBRARY_PATH, GetLastError());
            std::exit(2);
        }
        auto find = [lib](const char *name) { return reinterpret_cast<void *>(GetProcAddress(lib, name)); };
#else
        void *lib = dlopen(VELSYSCFG_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
        if (!lib) {
            std::fprintf(stderr, "cannot load %s: %s\n", VELSYSCFG_LIBRARY_PATH, dlerror());
            std::exit(2);
        }
        auto find = [lib](const char *name) { return dlsym(lib, name); };
#endif
// clang-format off
#define VELSYSCFG_API_RESOLVE(name, need, form, params, args) \
    api.name = reinterpret_cast<decltype(&::name)>(find(#name)); \
    if (!api.name) { \
        std::fprintf(stderr, "%s is missing\n", #name); \
        std::exit(2); \
    }
        // clang-format on
        VELSYSCFG_EXPORTS(VELSYSCFG_API_RESOLVE)
#undef VELSYSCFG_API_RESOLVE
        return api;
    }
};

// The program's discovery: a local session, a filter for hardware that
// provides the PCI/PXI bus, the PXI expert's matches.  Returns the find
// status; the filter is closed again.
inline VelSysCfgStatus discoverChassis(ServiceApi &api, VelSysCfgSessionHandle &session,
                                       VelSysCfgEnumResourceHandle &chassisEnum) {
    session = chassisEnum = nullptr;
    VelSysCfgStatus st = api.VelSysCfgInitializeSession(nullptr, nullptr, nullptr, 0, 1, 1000, nullptr, &session);
    if (st != VelSysCfg_OK) return st;
    VelSysCfgFilterHandle filter = nullptr;
    if ((st = api.VelSysCfgCreateFilter(session, &filter)) != VelSysCfg_OK) return st;
    st = api.setFilter(filter, VelSysCfgFilterPropertyProvidesBusType, int{VelSysCfgBusTypePciPxi});
    if (st == VelSysCfg_OK)
        st = api.VelSysCfgFindHardware(session, VelSysCfgFilterModeMatchValuesAll, filter, VelSysCfgExpertPxi,
                                       &chassisEnum);
    api.VelSysCfgCloseHandle(filter);
    return st;
}

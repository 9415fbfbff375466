// A remote session from a separate program, the same on every system: for
// the Windows build, run under wine against a velsyscfgd on loopback.
//   remote_probe TARGET USER [RPM]   trusts the station's certificate, prints
//                                    the first chassis's "NAME MODE RPM", and
//                                    with RPM saves Safe Manual at that speed
// The password comes from VELSYSCFG_PASSWORD.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "service_api.h"
#include "velsyscfg_remote.h"

#if defined(_WIN32)
// GetModuleHandleA finds a module that is already loaded and loads nothing itself, so the library
// has to be in the process before this is called.
static void *remoteExport(const char *name) {
    return reinterpret_cast<void *>(GetProcAddress(GetModuleHandleA("velsyscfg.dll"), name));
}
#else
// Opening a library that is already loaded gives the same one again. The handle is not closed,
// which keeps the returned function pointer valid until the program ends.
static void *remoteExport(const char *name) {
    return dlsym(dlopen(VELSYSCFG_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL), name);
}
#endif

// Returns 1 so that callers can pass the result straight on as the exit code. Exit code 2 is kept
// for missing arguments.
static int failed(const char *what, VelSysCfgStatus st) {
    std::fprintf(stderr, "%s: status %d: %s\n", what, st, ServiceApi::get().describe(st).c_str());
    return 1;
}

int main(int argc, char **argv) {
    if (argc < 3) return 2;
    ServiceApi &api = ServiceApi::get();
    // decltype takes just the type from the declaration, so the program needs no link-time
    // reference to the export. The function itself is looked up by name while running.
    auto peer =
        reinterpret_cast<decltype(&VelSysCfgRemotePeerCertificate)>(remoteExport("VelSysCfgRemotePeerCertificate"));
    auto pin =
        reinterpret_cast<decltype(&VelSysCfgRemoteTrustCertificate)>(remoteExport("VelSysCfgRemoteTrustCertificate"));
    if (!peer || !pin) return failed("the trust exports", VelSysCfg_NotImplemented);
    char *presented = nullptr, *trusted = nullptr;
    VelSysCfgStatus st = peer(argv[1], 5000, &presented, &trusted);
    if (st < 0) return failed("certificate", st);
    std::printf("certificate %s\n", presented);
    // The fingerprint just presented is handed back as the one to trust, so `presented` must not
    // be freed before this call.
    st = pin(argv[1], presented, 5000);
    api.VelSysCfgFreeDetailedString(presented);
    api.VelSysCfgFreeDetailedString(trusted);
    if (st < 0) return failed("trust", st);
    const char *password = std::getenv("VELSYSCFG_PASSWORD");
    VelSysCfgSessionHandle session = nullptr;
    st = api.VelSysCfgInitializeSession(argv[1], argv[2], password, 0, 1, 5000, nullptr, &session);
    if (st < 0) return failed("session", st);
    VelSysCfgEnumResourceHandle found = nullptr;
    VelSysCfgResourceHandle chassis = nullptr;
    if ((st = api.VelSysCfgFindHardware(session, VelSysCfgFilterModeMatchValuesAll, nullptr, VelSysCfgExpertPxi,
                                        &found)) < 0)
        return failed("find", st);
    // Compared with VelSysCfg_OK and not with zero, so that an enumeration with nothing to give
    // also stops the program, even if its status is not negative.
    if ((st = api.VelSysCfgNextResource(session, found, &chassis)) != VelSysCfg_OK) return failed("next", st);
    // Mode and speed are set on the handle first and leave in one save. The values printed below
    // are read afterwards, so they show the outcome of that save.
    if (argc > 3) {
        api.setResource(chassis, VelSysCfgPxiPropertyFanMode, int32_t{VelSysCfgPxiFanModesSafeManual});
        api.setResource(chassis, VelSysCfgPxiPropertyFanUserRpm, static_cast<uint32_t>(std::atoi(argv[3])));
        if ((st = api.VelSysCfgSaveResourceChanges(chassis, nullptr, nullptr)) < 0) return failed("save", st);
    }
    char name[256] = {0};
    int32_t mode = 0;
    uint32_t rpm = 0;
    // The chain stops at the first read that fails, so `st` holds the status of that read when it
    // is reported.
    if ((st = api.VelSysCfgGetResourceIndexedProperty(chassis, VelSysCfgIndexedPropertyExpertResourceName, 0, name)) <
            0 ||
        (st = api.VelSysCfgGetResourceProperty(chassis, VelSysCfgPxiPropertyFanMode, &mode)) < 0 ||
        (st = api.VelSysCfgGetResourceProperty(chassis, VelSysCfgPxiPropertyFanUserRpm, &rpm)) < 0)
        return failed("read", st);
    std::printf("%s %d %u\n", name, mode, rpm);
    // Closed from the inside out: the resource, the enumeration it came from, then the session.
    api.VelSysCfgCloseHandle(chassis);
    api.VelSysCfgCloseHandle(found);
    api.VelSysCfgCloseHandle(session);
    return 0;
}

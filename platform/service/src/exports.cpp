// The service's C exports.  Every export is generated from the shared export
// list and forwards to the operation of the same name in namespace impl
// (operations.h), behind one barrier that keeps exceptions inside the
// library.  Operations a simulated system cannot carry out share one table,
// here.
#include <cstring>
#include <new>

#include "operations.h"
#include "status.h"

namespace velsyscfg {
namespace {

// ---- Operations a simulated system cannot carry out ------------------------

template <class T>
void clearOut(T) {}
void clearOut(void **p) { setOut<void *>(p, nullptr); }
void clearOut(char **p) { setOut<char *>(p, nullptr); }

template <class... Rest>
VelSysCfgStatus notSupported(Kind kind, void *handle, const char *what, Rest... rest) {
    (clearOut(rest), ...);
    auto object = registry().find(handle);
    if (!object || object->kind != kind) return VelSysCfg_InvalidHandle;
    return fail(VelSysCfg_NotSupported, std::string(what) + " is not supported on a simulated system");
}

}  // namespace

namespace impl {

#define VELSYSCFG_NOT_SUPPORTED(name, kind, what)                                                                      \
    VelSysCfgStatus name(void *handle, auto... rest) { return notSupported(Kind::kind, handle, what, rest...); }
// The first argument of these is a repository path, not a handle.
// clang-format off
#define VELSYSCFG_NO_REPOSITORY(name) \
    VelSysCfgStatus name(const char *, auto... rest) { \
        (clearOut(rest), ...); \
        return fail(VelSysCfg_NotSupported, "the simulated system has no software repository"); \
    }
// clang-format on

VELSYSCFG_NOT_SUPPORTED(VelSysCfgFormat, Session, "formatting the system disk")
VELSYSCFG_NOT_SUPPORTED(VelSysCfgRestart, Session, "restarting the system")
VELSYSCFG_NOT_SUPPORTED(VelSysCfgGetAvailableSoftwareComponents, Session, "listing a software repository")
VELSYSCFG_NOT_SUPPORTED(VelSysCfgGetAvailableSoftwareSets, Session, "listing a software repository")
VELSYSCFG_NO_REPOSITORY(VelSysCfgGetFilteredSoftwareComponents)
VELSYSCFG_NO_REPOSITORY(VelSysCfgGetFilteredSoftwareSets)
VELSYSCFG_NOT_SUPPORTED(VelSysCfgGetInstalledSoftwareSet, Session, "reading the installed software set")
VELSYSCFG_NOT_SUPPORTED(VelSysCfgGetSystemImageAsFolder, Session, "taking a system image")
VELSYSCFG_NOT_SUPPORTED(VelSysCfgGetSystemImageAsFolder2, Session, "taking a system image")
VELSYSCFG_NOT_SUPPORTED(VelSysCfgCreateSystemImageAsFolder, Session, "taking a system image")
VELSYSCFG_NOT_SUPPORTED(VelSysCfgSetSystemImageFromFolder, Session, "applying a system image")
VELSYSCFG_NOT_SUPPORTED(VelSysCfgSetSystemImageFromFolder2, Session, "applying a system image")
VELSYSCFG_NOT_SUPPORTED(VelSysCfgInstallAll, Session, "installing software")
VELSYSCFG_NOT_SUPPORTED(VelSysCfgInstallUninstallComponents, Session, "installing software")
VELSYSCFG_NOT_SUPPORTED(VelSysCfgInstallSoftwareSet, Session, "installing software")
VELSYSCFG_NOT_SUPPORTED(VelSysCfgInstallStartup, Session, "installing start-up software")
VELSYSCFG_NOT_SUPPORTED(VelSysCfgUninstallAll, Session, "uninstalling software")
VELSYSCFG_NOT_SUPPORTED(VelSysCfgUpgradeFirmwareFromFile, Resource, "updating firmware")
VELSYSCFG_NOT_SUPPORTED(VelSysCfgUpgradeFirmwareVersion, Resource, "updating firmware")
VELSYSCFG_NOT_SUPPORTED(VelSysCfgEraseFirmware, Resource, "erasing firmware")
VELSYSCFG_NOT_SUPPORTED(VelSysCfgCheckFirmwareStatus, Resource, "updating firmware")
VELSYSCFG_NOT_SUPPORTED(VelSysCfgSelfCalibrateHardware, Resource, "calibrating the hardware")
VELSYSCFG_NOT_SUPPORTED(VelSysCfgDeleteResource, Resource, "deleting a hardware resource")
// The service hands out no software sets or dependency lists, so no handle
// of these kinds can be valid.
VELSYSCFG_NOT_SUPPORTED(VelSysCfgNextSoftwareSet, EnumSoftwareSet, "listing software sets")
VELSYSCFG_NOT_SUPPORTED(VelSysCfgGetSoftwareSetInfo, SoftwareSet, "reading a software set")
VELSYSCFG_NOT_SUPPORTED(VelSysCfgNextDependencyInfo, EnumDependency, "listing software dependencies")

#undef VELSYSCFG_NOT_SUPPORTED
#undef VELSYSCFG_NO_REPOSITORY

}  // namespace impl
}  // namespace velsyscfg

// ---- The exports ----------------------------------------------------------------------

// clang-format off
#define VELSYSCFG_DEFINE_EXPORT(name, need, form, params, args) \
    extern "C" VELSYSCFG_API VelSysCfgStatus name params { \
        try { \
            return velsyscfg::impl::name args; \
        } catch (const std::bad_alloc &) { \
            return VelSysCfg_OutOfMemory; \
        } catch (...) { \
            return VelSysCfg_InternalError; \
        } \
    }
// clang-format on
VELSYSCFG_EXPORTS(VELSYSCFG_DEFINE_EXPORT)
#undef VELSYSCFG_DEFINE_EXPORT

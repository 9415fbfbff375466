// Sessions and handles: opening a session on the local system, closing
// handles, status descriptions and the texts handed to callers.
#include <algorithm>
#include <cstring>

#include "host.h"
#include "operations.h"
#include "remote/redfish.h"
#include "remote/station.h"
#include "status.h"

// The built-in system; another build of the library may name another.
#ifndef VELSYSCFG_BUILTIN_CHASSIS
#define VELSYSCFG_BUILTIN_CHASSIS   "PXIChassis1"
#define VELSYSCFG_BUILTIN_SERIAL    "SIM8C-0001"
#define VELSYSCFG_BUILTIN_SIMULATED 1
#endif

namespace velsyscfg::impl {

// ---- Sessions and handles -----------------------------------------------------

VelSysCfgStatus VelSysCfgInitializeSession(const char *targetName, const char *username, const char *password,
                                           VelSysCfgLocale, VelSysCfgBool, uint32_t connectTimeoutMsec,
                                           VelSysCfgEnumExpertHandle *expertEnumHandle,
                                           VelSysCfgSessionHandle *sessionHandle) {
    // The user name and password are not needed on the local computer; they
    // are not looked at, kept or written anywhere.  A remote station gets
    // them over TLS only, after its certificate was checked.
    setOut<void *>(expertEnumHandle, nullptr);
    if (!sessionHandle) return nullArgument("sessionHandle");
    *sessionHandle = nullptr;
    if (remote::isRemoteTarget(targetName)) {
        if (username && strnlen(username, kMaxText + 1) > kMaxText)
            return fail(VelSysCfg_InvalidArgument, "username is longer than 255 characters");
        std::shared_ptr<System> sys;
        if (VelSysCfgStatus st = remote::openStation(targetName, username, password, connectTimeoutMsec, sys); st < 0)
            return st;
        void *session = registry().add(std::make_shared<Session>(sys));
        if (expertEnumHandle) *expertEnumHandle = registry().add(expertEnum(*sys, {}));
        *sessionHandle = session;
        return VelSysCfg_OK;
    }

    SystemSpec spec;
    std::string description = os::environment("VELSYSCFG_SYSTEM");
    if (!description.empty()) {
        if (VelSysCfgStatus st = loadSystemDescription(description, spec); st < 0) return st;
    } else {
        spec = defaultSystem(VELSYSCFG_BUILTIN_CHASSIS, VELSYSCFG_BUILTIN_SERIAL, VELSYSCFG_BUILTIN_SIMULATED != 0);
    }
    auto sys = std::make_shared<System>(std::move(spec), defaultStateDir());
    auto f = faultFor(*sys, __func__);
    if (f.stop()) return f.fault->status;

    void *session = registry().add(std::make_shared<Session>(sys));
    if (expertEnumHandle) *expertEnumHandle = registry().add(expertEnum(*sys, {}));
    *sessionHandle = session;
    return f.result(VelSysCfg_OK);
}

VelSysCfgStatus VelSysCfgCloseHandle(VelSysCfgHandle syscfgHandle) {
    return registry().remove(syscfgHandle) ? VelSysCfg_OK : VelSysCfg_InvalidHandle;
}

VelSysCfgStatus VelSysCfgSetRemoteTimeout(VelSysCfgSessionHandle sessionHandle, uint32_t remoteTimeoutMsec) {
    auto s = lookup<Session>(sessionHandle, Kind::Session);
    if (!s) return VelSysCfg_InvalidHandle;
    std::lock_guard lock(s->m);
    s->remoteTimeoutMsec = remoteTimeoutMsec;  // a local session keeps it only to be honest about it
    if (s->system->store.backend) s->system->store.backend->setTimeout(remoteTimeoutMsec);
    return VelSysCfg_OK;
}

VelSysCfgStatus VelSysCfgGetStatusDescription(VelSysCfgSessionHandle sessionHandle, VelSysCfgStatus status,
                                              char **detailedDescription) {
    if (!detailedDescription) return nullArgument("detailedDescription");
    *detailedDescription = nullptr;
    // Descriptions do not depend on the session, and the session is never
    // looked at: a caller describing the failure of a call made with a
    // closed or bad session passes that same session here, and must still
    // get the text.
    (void)sessionHandle;
    giveString(detailedDescription, describeStatus(status));
    return VelSysCfg_OK;
}

VelSysCfgStatus VelSysCfgFreeDetailedString(char *str) {
    if (!str) return VelSysCfg_OK;
    if (!registry().freeString(str))
        return fail(VelSysCfg_InvalidArgument, "the text was not handed out by this service, or was already freed");
    return VelSysCfg_OK;
}

}  // namespace velsyscfg::impl

// The exports for the trust of remote stations (velsyscfg_remote.h).
#include "velsyscfg_remote.h"

#include "remote/redfish.h"
#include "remote/trust.h"
#include "service.h"

namespace velsyscfg::remote {
namespace {

// Lets a user look at the certificate a station presents and then pin it, in two separate calls.
// Both go from a target name through parseTarget to a fresh connection by presentedCertificate;
// the first returns the fingerprint beside the stored pin, the second stores a pin only if the
// certificate is still the one named. Exceptions are turned into statuses in the exported
// wrappers, because they must not cross the C interface.
VelSysCfgStatus targetOf(const char *targetName, Target &t) {
    if (!targetName || !*targetName) return fail(VelSysCfg_InvalidArgument, "targetName names no station");
    return parseTarget(targetName, t);
}

VelSysCfgStatus peerCertificate(const char *targetName, uint32_t timeoutMsec, char **presented, char **trusted) {
    // The first output is required, the second may be null. Both are set to null before anything
    // can fail, so a caller never reads an old pointer after an error.
    if (!presented) return fail(VelSysCfg_InvalidArgument, "presentedFingerprint is a null pointer");
    *presented = nullptr;
    if (trusted) *trusted = nullptr;
    Target t;
    if (VelSysCfgStatus st = targetOf(targetName, t); st < 0) return st;
    std::optional<Pin> pin;
    if (VelSysCfgStatus st = findPin(t.hostPort(), pin); st < 0) return st;
    std::string sha256, pem;
    if (VelSysCfgStatus st = presentedCertificate(t, timeoutMsec ? timeoutMsec : kDefaultConnectMsec, sha256, pem);
        st < 0)
        return st;
    *presented = registry().newString("SHA256:" + displayFingerprint(sha256));
    // An empty string, not null, says that no pin is stored, which keeps that case apart from a
    // failed call.
    if (trusted) *trusted = registry().newString(pin ? "SHA256:" + displayFingerprint(pin->sha256) : std::string());
    return VelSysCfg_OK;
}

VelSysCfgStatus trustCertificate(const char *targetName, const char *fingerprint, uint32_t timeoutMsec) {
    Target t;
    if (VelSysCfgStatus st = targetOf(targetName, t); st < 0) return st;
    // A null fingerprint is treated like an unreadable one. This is checked before connecting, so
    // a typing mistake costs no network wait.
    std::string wanted = normalFingerprint(fingerprint ? fingerprint : "");
    if (wanted.empty()) return fail(VelSysCfg_InvalidArgument, "the fingerprint is not a SHA-256 fingerprint");
    std::string sha256, pem;
    if (VelSysCfgStatus st = presentedCertificate(t, timeoutMsec ? timeoutMsec : kDefaultConnectMsec, sha256, pem);
        st < 0)
        return st;
    // The station is asked again because its certificate may differ from the one the user looked
    // at. Storing without this comparison would pin whatever answers at this moment.
    if (sha256 != wanted)
        return fail(VelSysCfg_CertificateChanged, t.hostPort() + " now presents SHA256:" + displayFingerprint(sha256) +
                                                      ", not the certificate to be trusted; nothing was trusted");
    return storePin(t.hostPort(), sha256, pem);
}

}  // namespace
}  // namespace velsyscfg::remote

// clang-format off
#define VELSYSCFG_DEFINE_REMOTE_EXPORT(name, params, args) \
    extern "C" VELSYSCFG_API VelSysCfgStatus name params { \
        try { \
            return velsyscfg::remote::impl_##name args; \
        } catch (const std::bad_alloc &) { \
            return VelSysCfg_OutOfMemory; \
        } catch (...) { \
            return VelSysCfg_InternalError; \
        } \
    }
// clang-format on
namespace velsyscfg::remote {
// The export macro joins impl_ to the exported name, so this function must keep that exact name
// and stand before the expansion below.
inline VelSysCfgStatus impl_VelSysCfgRemotePeerCertificate(const char *a, uint32_t b, char **c, char **d) {
    return peerCertificate(a, b, c, d);
}
inline VelSysCfgStatus impl_VelSysCfgRemoteTrustCertificate(const char *a, const char *b, uint32_t c) {
    return trustCertificate(a, b, c);
}
}  // namespace velsyscfg::remote
// The list hands the macro the name, parameters and arguments of each export. An entry without a
// matching impl_ function fails to compile.
VELSYSCFG_REMOTE_EXPORTS(VELSYSCFG_DEFINE_REMOTE_EXPORT)
#undef VELSYSCFG_DEFINE_REMOTE_EXPORT

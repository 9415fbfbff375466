// The entries for the trust of remote stations: not of the service's export
// list, so each is looked up in the loaded library at its first call, and a
// library without it answers VelSysCfg_NotImplemented.
#include <atomic>

#include "loader.h"
#include "velsyscfg_remote.h"

namespace velsyscfg {
namespace {

// The export's address, looked up once the library is loaded; a lookup that
// found nothing is not cached, so that the answer follows the library.
template <class Fn>
Fn remoteExport(std::atomic<Fn> &cache, const char *name) {
    if (Fn f = cache.load(std::memory_order_acquire)) return f;
    if (LoadDLLIfNeeded() < 0) return nullptr;
    Fn f = reinterpret_cast<Fn>(os::find_export(VelsyscfgDllHandle.load(std::memory_order_acquire), name));
    if (f) cache.store(f, std::memory_order_release);
    return f;
}

// Texts the service hands out are reported like those of the other entries,
// so that freeing them balances the run-time's tracking.
void reportText(char *const *out) {
    if (out != nullptr && *out != nullptr)
        AcquireQuornResource(*out, "Memory", "Detailed result 0x%p", static_cast<void *>(*out));
}

}  // namespace
}  // namespace velsyscfg

using namespace velsyscfg;

extern "C" VelSysCfgStatus VelSysCfgRemotePeerCertificate(const char *targetName, uint32_t timeoutMsec,
                                                          char **presentedFingerprint, char **trustedFingerprint) {
    static std::atomic<decltype(&::VelSysCfgRemotePeerCertificate)> cache{nullptr};
    if (presentedFingerprint) *presentedFingerprint = nullptr;
    if (trustedFingerprint) *trustedFingerprint = nullptr;
    VelSysCfgStatus loaded = LoadDLLIfNeeded();
    if (loaded < 0) return loaded;
    auto f = remoteExport(cache, "VelSysCfgRemotePeerCertificate");
    if (!f) return VelSysCfg_NotImplemented;
    VelSysCfgStatus result = f(targetName, timeoutMsec, presentedFingerprint, trustedFingerprint);
    reportText(presentedFingerprint);
    reportText(trustedFingerprint);
    return result;
}

extern "C" VelSysCfgStatus VelSysCfgRemoteTrustCertificate(const char *targetName, const char *fingerprint,
                                                           uint32_t timeoutMsec) {
    static std::atomic<decltype(&::VelSysCfgRemoteTrustCertificate)> cache{nullptr};
    VelSysCfgStatus loaded = LoadDLLIfNeeded();
    if (loaded < 0) return loaded;
    auto f = remoteExport(cache, "VelSysCfgRemoteTrustCertificate");
    if (!f) return VelSysCfg_NotImplemented;
    return f(targetName, fingerprint, timeoutMsec);
}

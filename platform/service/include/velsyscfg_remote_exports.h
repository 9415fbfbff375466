/* The list of the exports for remote stations, each row X(name,
 * (parameters), (argument names)); described in velsyscfg_remote.h. */
#ifndef VELSYSCFG_REMOTE_EXPORTS_H
#define VELSYSCFG_REMOTE_EXPORTS_H

// clang-format off
#define VELSYSCFG_REMOTE_EXPORTS(X) \
  X(VelSysCfgRemotePeerCertificate, \
    (const char *targetName, uint32_t timeoutMsec, char **presentedFingerprint, char **trustedFingerprint), \
    (targetName, timeoutMsec, presentedFingerprint, trustedFingerprint)) \
  X(VelSysCfgRemoteTrustCertificate, \
    (const char *targetName, const char *fingerprint, uint32_t timeoutMsec), \
    (targetName, fingerprint, timeoutMsec))
// clang-format on

#endif

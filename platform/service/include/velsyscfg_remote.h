/*
 * velsyscfg_remote.h: the service's exports for the trust of remote
 * stations, beside the export list of velsyscfg_exports.h and outside it.
 * A program reaches them through the binding layer, which looks them up
 * when first called and answers VelSysCfg_NotImplemented when the loaded
 * service library has none (an older one, or another maker's).
 *
 * Each row is X(name, (parameters), (argument names)).
 *
 * VelSysCfgRemotePeerCertificate connects to targetName (as
 * VelSysCfgInitializeSession takes it) without sending anything, and gives
 * the SHA-256 fingerprint of the certificate the station presents and the
 * one trusted for it in known_hosts (an empty text when none), each to be
 * freed with VelSysCfgFreeDetailedString.
 *
 * VelSysCfgRemoteTrustCertificate pins the certificate with that
 * fingerprint for targetName in known_hosts; it connects again first, and
 * answers VelSysCfg_CertificateChanged, pinning nothing, when the station
 * now presents another one.
 */
#ifndef VELSYSCFG_REMOTE_H
#define VELSYSCFG_REMOTE_H

#include "velsyscfg.h"

#include "velsyscfg_remote_exports.h"

#ifdef __cplusplus
extern "C" {
#endif

#define VELSYSCFG_DECLARE_REMOTE_EXPORT(name, params, args) VELSYSCFG_API VelSysCfgStatus name params;
VELSYSCFG_REMOTE_EXPORTS(VELSYSCFG_DECLARE_REMOTE_EXPORT)
#undef VELSYSCFG_DECLARE_REMOTE_EXPORT

#ifdef __cplusplus
}
#endif

#endif

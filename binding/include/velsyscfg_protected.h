/*
 * velsyscfg_protected.h: the binding layer's protected entry points, the
 * ones the application calls.  Each checks its arguments through the GUI
 * run-time, calls the forwarding entry point of the same name without the
 * _UP_ prefix, and reports a negative status to the run-time as a
 * library-error; the status comes back unchanged.
 */
#ifndef VELSYSCFG_PROTECTED_H
#define VELSYSCFG_PROTECTED_H

#include "velsyscfg.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One protected entry point per fixed-parameter export; the exports that take
 * a va_list are reached through the variadic setters below instead. */
#define VELSYSCFG_PROTECTED_FIXED(name, params) VelSysCfgStatus _UP_##name params;
#define VELSYSCFG_PROTECTED_VALIST(name, params)
#define VELSYSCFG_DECLARE_PROTECTED(name, need, form, params, args) VELSYSCFG_PROTECTED_##form(name, params)
VELSYSCFG_EXPORTS(VELSYSCFG_DECLARE_PROTECTED)
#undef VELSYSCFG_DECLARE_PROTECTED
#undef VELSYSCFG_PROTECTED_VALIST
#undef VELSYSCFG_PROTECTED_FIXED

VelSysCfgStatus _UP_VelSysCfgSetResourceProperty(VelSysCfgResourceHandle resourceHandle,
                                                 VelSysCfgResourceProperty propertyID, ...);
VelSysCfgStatus _UP_VelSysCfgSetFilterProperty(VelSysCfgFilterHandle filterHandle, VelSysCfgFilterProperty propertyID,
                                               ...);
VelSysCfgStatus _UP_VelSysCfgSetSystemProperty(VelSysCfgSessionHandle sessionHandle, VelSysCfgSystemProperty propertyID,
                                               ...);

#ifdef __cplusplus
}
#endif

#endif

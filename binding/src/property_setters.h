// The three variadic property setters: the value of the property follows
// propertyID.  Each is forwarded to the export of the same name ending in V;
// the protected setter checks the value against the type that the named
// lookup gives for propertyID and describes a failure with the named session.
#ifndef VELSYSCFG_BINDING_PROPERTY_SETTERS_H
#define VELSYSCFG_BINDING_PROPERTY_SETTERS_H

//      setter                        handle type              handle          property type              type lookup
//      session for the description
// clang-format off
#define VELSYSCFG_PROPERTY_SETTERS(S) \
    S(VelSysCfgSetResourceProperty, VelSysCfgResourceHandle, resourceHandle, VelSysCfgResourceProperty, GetUPTypeFromPropertyIdForResourceOrFilter, no_session) \
    S(VelSysCfgSetFilterProperty,   VelSysCfgFilterHandle,   filterHandle,   VelSysCfgFilterProperty,   GetUPTypeFromPropertyIdForResourceOrFilter, no_session) \
    S(VelSysCfgSetSystemProperty,   VelSysCfgSessionHandle,  sessionHandle,  VelSysCfgSystemProperty,   GetUPTypeFromPropertyIdForSystem,           sessionHandle)
// clang-format on

#endif

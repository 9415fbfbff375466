// A service whose every export returns 0 at once, so that a benchmark
// measures the binding layer's own cost around the call.
#include "velsyscfg.h"

#define NULL_SERVICE_EXPORT(name, need, form, params, args)                                                            \
    extern "C" VelSysCfgStatus name params { return VelSysCfg_OK; }
#if defined(__GNUC__)
#pragma GCC diagnostic ignored "-Wunused-parameter"
#endif
VELSYSCFG_EXPORTS(NULL_SERVICE_EXPORT)

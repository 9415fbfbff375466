// Library-error reports of the protected entry points: the text that
// describes a failed status, and the report itself.
#ifndef VELSYSCFG_BINDING_REPORTING_H
#define VELSYSCFG_BINDING_REPORTING_H

#include <string>

#include "os.h"
#include "quornrte.h"
#include "velsyscfg.h"

// The run-time's status-line hook (quornrte.h, QUORN_OPERATION_WORDS): the
// service's operations in the operator's words.
extern "C" int QuornOperationWords(const char *function, char *words, int size);

namespace velsyscfg {

inline constexpr int errorStringBufferSize = 256;

// The buffer a description is written into: the calling thread's buffer of
// the GUI run-time when the run-time is loaded and offers one, else a
// fallback buffer of this layer, also one per thread.
VELSYSCFG_INTERNAL char *GetQuornThreadLocalErrorStringBufferIfAvailable();

// Fills the buffer with the service's description of status (at most 255
// characters) and returns it; when no description can be had the buffer
// keeps what it held.  Uses forwarding entry points only, so describing a
// failure never leads to checks or reports of its own.
VELSYSCFG_INTERNAL char *VelSysCfgGetStatusDescription_Quorn(VelSysCfgSessionHandle sessionHandle,
                                                             VelSysCfgStatus status);

// The text of a status: the service's description, or, where no service
// library is there to give one, this layer's own words for the statuses it
// answers by itself; empty when neither knows it.  Calls forwarding entry
// points only (the lookup loads the library if no call has yet).
VELSYSCFG_INTERNAL std::string status_text(VelSysCfgSessionHandle sessionHandle, VelSysCfgStatus status);

// Who describes a failure: a session, no session, or nobody.
inline constexpr VelSysCfgSessionHandle no_session = nullptr;
struct NeverReported {};
inline constexpr NeverReported never_reported{};

inline void report_failure(VelSysCfgStatus status, VelSysCfgSessionHandle session, void *function) {
    _UPLibBreakpointWithElab(0, status, VelSysCfgGetStatusDescription_Quorn(session, status), function);
}
inline void report_failure(VelSysCfgStatus, NeverReported, void *) {}

template <typename Function>
void *identity(Function *function) {
    return reinterpret_cast<void *>(function);
}

}  // namespace velsyscfg

#endif

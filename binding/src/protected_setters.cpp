// The protected variadic property setters.  The value's type cannot come
// from a declaration, so it comes from the property's row in the type
// tables; the run-time checks the value against it before the call.
#include <cstdarg>

#include "property_setters.h"
#include "property_types.h"
#include "reporting.h"
#include "velsyscfg_protected.h"

namespace velsyscfg {
namespace {

using Lookup = int (*)(int32_t propertyID);
using SetV = VelSysCfgStatus (*)(void *handle, int32_t propertyID, va_list args);

// A null handle is refused here, before anything is checked or forwarded;
// the failure is still reported like any other.
VelSysCfgStatus set_property(void *self, void *handle, int32_t propertyID, Lookup lookup, SetV forward, va_list args) {
    if (handle == nullptr) return VelSysCfg_NullPointer;
    int code = lookup(propertyID);
    if (code >= 0) {
        // The checker gets a list of its own, so whatever it reads, the
        // service still receives the value from the start.
        va_list checked;
        va_copy(checked, args);
        _UPLibChkVaArg(&checked, code, 1, 3, self);
        va_end(checked);
        _UPLibClearArgs();
    }
    return forward(handle, propertyID, args);
}

}  // namespace
}  // namespace velsyscfg

using namespace velsyscfg;

// clang-format off
#define VELSYSCFG_DEFINE_PROTECTED_SETTER(name, Handle, handle, Property, lookup, session)                 \
    extern "C" VelSysCfgStatus _UP_##name(Handle handle, Property propertyID, ...) {                       \
        void *const self = identity(&_UP_##name);                                                         \
        va_list args;                                                                                     \
        va_start(args, propertyID);                                                                       \
        VelSysCfgStatus status = set_property(self, handle, propertyID, lookup, &name##V, args); \
        va_end(args);                                                                                     \
        if (status < 0) report_failure(status, session, self);                                           \
        return status;                                                                                    \
    }
// clang-format on
VELSYSCFG_PROPERTY_SETTERS(VELSYSCFG_DEFINE_PROTECTED_SETTER)

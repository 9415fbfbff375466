// A recording system-configuration service: every export logs its name and
// arguments, stores the scripted out-values through its out-handle and
// out-text parameters, and returns the scripted status.  Built into one
// libvelsyscfg.so.1 with every export and one per export left out.
#include <cstdarg>

#include "test_log.h"
#include "velsyscfg.h"

namespace {

using namespace binding_test;

template <typename T>
void store_out(T, int) {}
void store_out(void **out, int position) {
    if (out != nullptr) *out = null_outs() ? nullptr : out_cell(position);
}
void store_out(char **out, int position) {
    if (out != nullptr) *out = null_outs() ? nullptr : out_cell(position);
}

template <typename... Args>
VelSysCfgStatus fake_call(const char *name, Args... args) {
    record(show_all("call", name, args...));
    int position = 0;
    (store_out(args, ++position), ...);
    return scripted_status_of(name);
}

// The setters' value: the tests pass an int.
VelSysCfgStatus fake_call_v(const char *name, void *handle, int32_t propertyID, va_list args) {
    record(show_all("call", name, handle, propertyID) + " value=" + std::to_string(va_arg(args, int)));
    return scripted_status_of(name);
}

__attribute__((constructor)) void loaded() { count_service_load(); }

}  // namespace

// clang-format off
#define FAKE_UNPACK(...) __VA_ARGS__
#define FAKE_BODY_FIXED(name, args) return fake_call(#name, FAKE_UNPACK args);
#define FAKE_BODY_VALIST(name, args) return fake_call_v(#name, FAKE_UNPACK args);
#define FAKE_EXPORT(name, need, form, params, args) \
    extern "C" VelSysCfgStatus name params { FAKE_BODY_##form(name, args) }
// clang-format on
VELSYSCFG_EXPORTS(FAKE_EXPORT)

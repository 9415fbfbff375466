// The record shared by the binding layer's test doubles and drivers: one
// process-wide log of calls, checks and reports, names for the addresses
// that tests pass, and the script that the recording service follows.
#ifndef BINDING_TEST_LOG_H
#define BINDING_TEST_LOG_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <type_traits>
#include <vector>

#if defined(_WIN32) && defined(BINDING_TEST_LOG_BUILDING)
#define BINDING_TEST_API __declspec(dllexport)
#elif defined(_WIN32)
#define BINDING_TEST_API __declspec(dllimport)
#else
#define BINDING_TEST_API __attribute__((visibility("default")))
#endif

namespace binding_test {

// The log, in the order things happened, from every thread.
BINDING_TEST_API void record(const std::string &line);
BINDING_TEST_API std::vector<std::string> take_log();

// Addresses are logged by the name given to them; "null" for null, hex for
// an address without a name.
BINDING_TEST_API void name_address(const void *address, const std::string &name);
BINDING_TEST_API std::string label(const void *address);

// The recording service's script: the status every export returns, and
// what it stores through out-handle and out-text parameters (the cell of
// the parameter's position, "out<position>", or null).
BINDING_TEST_API void set_status(int32_t status);
BINDING_TEST_API int32_t scripted_status();
// The status of the two exports that describe a status and free its text,
// when it should differ from the rest (so that a failure can be described).
BINDING_TEST_API void set_description_status(int32_t status);
BINDING_TEST_API int32_t scripted_status_of(const char *exportName);
BINDING_TEST_API void set_null_outs(bool nullOuts);
BINDING_TEST_API bool null_outs();
BINDING_TEST_API char *out_cell(int position);
BINDING_TEST_API void set_out_text(int position, const std::string &text);

// How often a recording service library has been loaded in this process.
BINDING_TEST_API void count_service_load();
BINDING_TEST_API int service_loads();

// One argument as the log shows it.
template <typename T>
std::string show(T value) {
    if constexpr (std::is_pointer_v<T>) {
        return label(reinterpret_cast<const void *>(value));
    } else if constexpr (std::is_floating_point_v<T>) {
        char text[40];
        std::snprintf(text, sizeof text, "%.17g", static_cast<double>(value));
        return text;
    } else {
        return std::to_string(value);
    }
}

template <typename... Args>
std::string show_all(const char *head, const char *name, Args... args) {
    std::string line = std::string(head) + " " + name;
    ((line += " " + show(args)), ...);
    return line;
}

}  // namespace binding_test

#endif

// A recording GUI run-time: logs every argument check, clear and
// library-error report, and, in the variants that have them, the
// resource-tracking reports and the per-thread error-string buffer.
//   FAKE_ACQUIRE, FAKE_RELEASE, FAKE_ERROR_BUFFER  which entries exist
//   FAKE_TAG                                      names this module in hook lines
#include <cstdarg>
#include <cstring>

#include "test_log.h"

using binding_test::label;
using binding_test::record;
using std::to_string;

#if defined(_WIN32)
#define FAKE_API extern "C" __declspec(dllexport)
#else
#define FAKE_API extern "C" __attribute__((visibility("default")))
#endif

#ifdef FAKE_ERROR_BUFFER
FAKE_API char *GetThreadLocalErrorStringBuffer() {
    static thread_local char buffer[256];
    return buffer;
}
#endif

static std::string which_buffer(const char *description) {
#ifdef FAKE_ERROR_BUFFER
    if (description == GetThreadLocalErrorStringBuffer()) return "runtime";
#endif
    char text[48];
    std::snprintf(text, sizeof text, "fallback:%p", static_cast<const void *>(description));
    return text;
}

FAKE_API int _UPLibChkString(const char *text, int mayBeNull, int position, void *function) {
    record("check_string " + label(text) + " " + to_string(mayBeNull) + " " + to_string(position) + " " +
           label(function));
    return 1;
}

FAKE_API int _UPLibChkSize(const void *pointer, int elementSize, int elementCount, int mayBeNull, int position,
                           void *function) {
    record("check_size " + label(pointer) + " " + to_string(elementSize) + " " + to_string(elementCount) + " " +
           to_string(mayBeNull) + " " + to_string(position) + " " + label(function));
    return 1;
}

// Reads the value from a copy, as a checker must, so the caller's list is
// still at the value afterwards.
FAKE_API int _UPLibChkVaArg(void *argList, int typeCode, int count, int position, void *function) {
    va_list copy;
    va_copy(copy, *static_cast<va_list *>(argList));
    int value = va_arg(copy, int);
    va_end(copy);
    record("check_va " + to_string(typeCode) + " " + to_string(count) + " " + to_string(position) + " " +
           label(function) + " value=" + to_string(value));
    return 1;
}

FAKE_API int _UPLibClearArgs() {
    record("clear");
    return 0;
}

FAKE_API int _UPLibBreakpointWithElab(int reserved, int status, const char *description, void *function) {
    record("report " + to_string(reserved) + " " + to_string(status) + " \"" + description + "\" " + label(function) +
           " buffer=" + which_buffer(description));
    return 0;
}

#ifdef FAKE_ACQUIRE
FAKE_API int __Quorn_Resource_Acquire(void *resource, const char *category, const char *description, ...) {
    std::string line =
        std::string(FAKE_TAG) + "acquire " + label(resource) + " \"" + category + "\" \"" + description + "\"";
    if (std::strstr(description, "%p") != nullptr) {
        va_list args;
        va_start(args, description);
        line += " " + label(va_arg(args, void *));
        va_end(args);
    }
    record(line);
    return 0;
}
#endif

#ifdef FAKE_RELEASE
FAKE_API int __Quorn_Resource_Release(void *resource) {
    record(std::string(FAKE_TAG) + "release " + label(resource));
    return 0;
}
#endif

// Argument checks and library-error reports.  A check can only see whether
// a pointer is null: nothing else is verified and nothing more is claimed.
// The text of a checked argument is never read, since it may be a password.
#include <cstdarg>
#include <string>

#include "library_errors.hpp"
#include "quornrte.h"
#include "reports.hpp"
#include "symbols.hpp"

namespace quornrte {

std::string oneLine(std::string_view text) {
    std::string s(text);
    for (char &c : s)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
    return s;
}

namespace {

int nullArgument(int position, const void *function) noexcept {
    try {
        reportProblem(describeFunction(function) + ": argument " + std::to_string(position) + " must not be null");
    } catch (...) {
    }
    return QUORN_ERR_CHECK_FAILED;
}

}  // namespace
}  // namespace quornrte

using namespace quornrte;

extern "C" {

QUORNRTE_API char *GetThreadLocalErrorStringBuffer(void) {
    thread_local char buffer[1024] = {};
    return buffer;
}

QUORNRTE_API int _UPLibChkString(const char *text, int mayBeNull, int position, void *function) {
    if (!text && !mayBeNull) return nullArgument(position, function);
    return 0;
}

QUORNRTE_API int _UPLibChkSize(const void *pointer, int /*elementSize*/, int /*elementCount*/, int mayBeNull,
                               int position, void *function) {
    if (!pointer && !mayBeNull) return nullArgument(position, function);
    return 0;
}

QUORNRTE_API int _UPLibChkVaArg(void *argList, int typeCode, int count, int position, void *function) {
    try {
        if (!argList) {
            reportProblem(describeFunction(function) + ": argument " + std::to_string(position) +
                          ": no argument list to check");
            return QUORN_ERR_CHECK_FAILED;
        }
        // Walk a copy, so that the caller's list still starts at the value.
        va_list values;
        va_copy(values, *static_cast<va_list *>(argList));
        int result = 0;
        for (int i = 0; i < count && result == 0; ++i) {
            switch (typeCode) {
            case _UPLibIntType:
                (void)va_arg(values, int);
                break;
            case _UPLibUIntType:
                (void)va_arg(values, unsigned int);
                break;
            case _UPLibDoubleType:
                (void)va_arg(values, double);
                break;
            case _UPLibVoidPtrType:
                (void)va_arg(values, void *);
                break;
            case _UPLibStringType:
                if (!va_arg(values, const char *)) result = nullArgument(position + i, function);
                break;
            default:
                reportProblem(describeFunction(function) + ": argument " + std::to_string(position) +
                              ": unknown value type code " + std::to_string(typeCode));
                result = QUORN_ERR_CHECK_FAILED;
            }
        }
        va_end(values);
        return result;
    } catch (...) {
        return QUORN_ERR_OUT_OF_MEMORY;
    }
}

QUORNRTE_API int _UPLibClearArgs(void) { return 0; }

QUORNRTE_API int _UPLibBreakpointWithElab(int /*reserved*/, int status, const char *description, void *function) {
    try {
        std::string symbol = describeFunction(function);
        std::string text = description && *description ? oneLine(description) : std::string();
        noteLibraryError(status, text);
        if (text.empty()) text = "(no description)";
        // Standard error keeps the symbol for whoever reads the log; the
        // status line names the operation as the operator knows it.
        reportProblem(symbol + " returned " + std::to_string(status) + ": " + text,
                      operationWords(symbol) + " failed: " + text + " (" + std::to_string(status) + ")");
        return 0;
    } catch (...) {
        return QUORN_ERR_OUT_OF_MEMORY;
    }
}

}  // extern "C"

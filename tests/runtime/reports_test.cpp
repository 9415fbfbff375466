// What the binding layer calls: argument checks, library-error reports,
// the per-thread error buffer and resource tracking, on the real library.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>
#include <vector>

#include "resources_report.hpp"
#include "quornrte.h"

// Calls the engine's reporting entry points directly and compares return codes and the exact text
// they leave on standard error or in the resources report. The check and library-error tests run
// their rows through captured(), passing a function address that the engine prints as a name, or
// as a bare address when it has none. Tests that change signals or need the report written at
// process exit make those calls in a child process. Expected resource lines are built in the
// parent, so the addresses in them must be the same in the child.
extern "C" int reportedFunction(void) { return 0; }  // exported, so it has a name

namespace {

int unnamedFunction(void) { return 1; }  // internal: known only by its address

void *fn() { return reinterpret_cast<void *>(&reportedFunction); }

// Runs one call with standard error redirected and returns what was written. The call's own result
// goes out through rc; callers that compare just the text leave rc null.
std::string captured(const std::function<int()> &call, int *rc = nullptr) {
    ::testing::internal::CaptureStderr();
    int r = call();
    if (rc) *rc = r;
    return ::testing::internal::GetCapturedStderr();
}

TEST(Checks, OnlyANullWhereNoneIsAllowedFailsAndTheTextIsNeverShown) {
    int value = 0;
    struct Case {
        const char *name;
        std::function<int()> call;
        const char *line;  // "" when the check passes silently
    } cases[] = {
        {"null string", [] { return _UPLibChkString(nullptr, 0, 3, fn()); },
         "quornrte: reportedFunction: argument 3 must not be null\n"},
        {"null string allowed", [] { return _UPLibChkString(nullptr, 1, 3, fn()); }, ""},
        {"a password", [] { return _UPLibChkString("hunter2", 0, 3, fn()); }, ""},
        {"null pointer", [] { return _UPLibChkSize(nullptr, 4, 1, 0, 5, fn()); },
         "quornrte: reportedFunction: argument 5 must not be null\n"},
        {"null pointer allowed", [] { return _UPLibChkSize(nullptr, 4, 1, 1, 5, fn()); }, ""},
        {"a pointer", [&] { return _UPLibChkSize(&value, 4, 1, 0, 5, fn()); }, ""},
        {"zero elements", [&] { return _UPLibChkSize(&value, 4, 0, 0, 6, fn()); }, ""},
        {"end of the call", [] { return _UPLibClearArgs(); }, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        int rc = 0;
        std::string err = captured(c.call, &rc);
        EXPECT_EQ(err, c.line);
        // The expected code follows from the expected text: a row whose line has a first character
        // wants QUORN_ERR_CHECK_FAILED, while "" has '\0' there and wants 0.
        EXPECT_EQ(rc, *c.line ? QUORN_ERR_CHECK_FAILED : 0);
    }
}

// Checks the value after `type` the way the binding's property setters do,
// then reads it itself: the check must leave the list where it was.
int checkThenRead(int type, ...) {
    va_list args;
    va_start(args, type);
    // The list is handed over by address, so a check that read from it directly would move it, and
    // the va_arg below would fetch the wrong value.
    int rc = _UPLibChkVaArg(&args, type, 1, 3, fn());
    if (type == _UPLibStringType) {
        const char *s = va_arg(args, const char *);
        // 1000 is a code no row expects, so a moved list shows up as a wrong rc. A null string
        // skips the comparison and keeps the check's own result.
        if (s && std::strcmp(s, "kept") != 0) rc = 1000;
    } else if (type == _UPLibDoubleType) {
        if (va_arg(args, double) != 2.5) rc = 1000;
    } else if (va_arg(args, int) != 77) {
        // This branch also serves the unsigned row, since 77 fits both types, and the unknown code
        // 3, so the list must stay put even when the check fails.
        rc = 1000;
    }
    va_end(args);
    return rc;
}

// The row without a list calls the engine itself, because checkThenRead always has a list of its
// own to pass.
TEST(Checks, AVariadicValueIsCheckedOnACopyOfTheList) {
    struct Case {
        const char *name;
        std::function<int()> call;
        int rc;
        const char *line;
    } cases[] = {
        {"null string", [] { return checkThenRead(_UPLibStringType, static_cast<const char *>(nullptr)); },
         QUORN_ERR_CHECK_FAILED, "quornrte: reportedFunction: argument 3 must not be null\n"},
        {"string", [] { return checkThenRead(_UPLibStringType, "kept"); }, 0, ""},
        {"int", [] { return checkThenRead(_UPLibIntType, 77); }, 0, ""},
        {"unsigned", [] { return checkThenRead(_UPLibUIntType, 77u); }, 0, ""},
        {"double", [] { return checkThenRead(_UPLibDoubleType, 2.5); }, 0, ""},
        {"unknown type", [] { return checkThenRead(3, 77); }, QUORN_ERR_CHECK_FAILED,
         "quornrte: reportedFunction: argument 3: unknown value type code 3\n"},
        {"no list", [] { return _UPLibChkVaArg(nullptr, _UPLibIntType, 1, 3, fn()); }, QUORN_ERR_CHECK_FAILED,
         "quornrte: reportedFunction: argument 3: no argument list to check\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        int rc = 0;
        EXPECT_EQ(captured(c.call, &rc), c.line);
        EXPECT_EQ(rc, c.rc);
    }
}

TEST(LibraryErrors, OneLineNamingTheFunctionAndTheStatus) {
    char hex[32];
    std::snprintf(hex, sizeof hex, "%p", reinterpret_cast<void *>(&unnamedFunction));
    // The newline inside the first row's description must come out as a space, which keeps the
    // report to one line.
    struct Case {
        const char *name;
        std::function<int()> call;
        std::string line;
    } cases[] = {
        {"named", [] { return _UPLibBreakpointWithElab(0, -2147220616, "The library\nis missing.", fn()); },
         "quornrte: reportedFunction returned -2147220616: The library is missing.\n"},
        {"no description", [] { return _UPLibBreakpointWithElab(0, -1, nullptr, fn()); },
         "quornrte: reportedFunction returned -1: (no description)\n"},
        {"by address", [] { return _UPLibBreakpointWithElab(0, -5, "x", reinterpret_cast<void *>(&unnamedFunction)); },
         std::string("quornrte: ") + hex + " returned -5: x\n"},
        {"no function", [] { return _UPLibBreakpointWithElab(0, -5, "x", nullptr); },
         "quornrte: (unknown function) returned -5: x\n"},
    };
    for (const auto &c : cases) EXPECT_EQ(captured(c.call), c.line) << c.name;
}

// Whatever the view: a report or failed check that cannot be written,
// because standard error is a pipe whose reader is gone, is dropped, and
// the caller goes on with SIGPIPE neither delivered nor left pending.  A
// SIGPIPE that was pending before is the program's and stays.
TEST(LibraryErrors, AClosedStandardErrorDropsTheReportAndTheProgramGoesOn) {
    for (bool pendingBefore : {false, true}) {
        SCOPED_TRACE(pendingBefore ? "a SIGPIPE pending before" : "none pending before");
        test_support::Outcome o = test_support::runInChild([&] {
            // With the default action, a delivered SIGPIPE ends the child, and the parent sees
            // that in o.signal.
            signal(SIGPIPE, SIG_DFL);
            int gone[2];
            if (pipe(gone) != 0) _exit(10);
            // Once the read end is closed, a write to the pipe fails with EPIPE and raises
            // SIGPIPE.
            close(gone[0]);
            dup2(gone[1], 2);
            sigset_t pipeSignal, pending;
            sigemptyset(&pipeSignal);
            sigaddset(&pipeSignal, SIGPIPE);
            if (pendingBefore) {
                // Blocking comes first: an unblocked SIGPIPE would be delivered at once and end
                // the child before the calls under test.
                pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
                pthread_kill(pthread_self(), SIGPIPE);
            }
            _UPLibBreakpointWithElab(0, -5, "the service failed", fn());
            _UPLibChkString(nullptr, 0, 1, fn());
            sigpending(&pending);
            // sigismember gives 1 or 0, so the state afterwards must equal the one set up: 1 if a
            // signal was pending before, 0 if not. The error flag of stderr must be clear too.
            // Code 11 means one of these did not hold, and 10 that the pipe could not be made.
            _exit(sigismember(&pending, SIGPIPE) == (pendingBefore ? 1 : 0) && !ferror(stderr) ? 0 : 11);
            // Not reached, but it gives the lambda its int return type.
            return 11;
        });
        EXPECT_EQ(o.signal, 0) << "ended by signal " << o.signal;
        EXPECT_EQ(o.exitCode, 0);
    }
}

TEST(Resources, WhatIsStillRecordedAtTheEndIsWritten) {
    static int session, enumeration, text;
    char expected[64];
    // glibc's %p writes its own 0x, so there the text reads 0x0x and then the digits, in the
    // report as well as here.
    std::snprintf(expected, sizeof expected, "%p\tMemory\tDetailed result 0x%p", static_cast<void *>(&text),
                  static_cast<void *>(&text));
    auto lines = runtime_test::reportOfChild([] {
        __Quorn_Resource_Acquire(&session, "System Configuration library", "VelSysCfgSessionHandle");
        __Quorn_Resource_Acquire(&enumeration, "System Configuration library", "VelSysCfgEnumResourceHandle");
        __Quorn_Resource_Acquire(&text, "Memory", "Detailed result 0x%p", &text);
        __Quorn_Resource_Release(&enumeration);
    });
    // Three acquired less one released leaves two records, plus the heading line. An assertion, so
    // that the indexing below stays in range.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "# 2 resources still recorded");
    EXPECT_THAT(lines[1], ::testing::EndsWith("\tSystem Configuration library\tVelSysCfgSessionHandle"));
    EXPECT_EQ(lines[2], expected);

    EXPECT_EQ(__Quorn_Resource_Acquire(nullptr, "Memory", "x"), QUORN_ERR_NULL_ARGUMENT);
    EXPECT_EQ(__Quorn_Resource_Release(nullptr), QUORN_ERR_NULL_ARGUMENT);
    // The acquisitions above took place in the child, so this process has no record of session
    // until the next line makes one.
    EXPECT_EQ(__Quorn_Resource_Release(&session), QUORN_ERR_UNKNOWN_RESOURCE);
    EXPECT_EQ(__Quorn_Resource_Acquire(&session, nullptr, nullptr), 0);
    EXPECT_EQ(__Quorn_Resource_Release(&session), 0);
}

// The record's order and text through every way a record is kept: the
// order of acquisition across threads that follow one another, a second
// acquire that moves a record to the end, and texts short and long, plain
// and formatted.
TEST(Resources, TheReportKeepsTheOrderOfAcquisitionAndEveryText) {
    static char r[6];
    const std::string longCategory(150, 'c'), longText(300, 'd');
    // r[0] to r[4] are first recorded in index order. Acquiring r[1] and then r[0] again moves
    // them to the end, and r[5] is released, which leaves r[2], r[3], r[4], r[1], r[0].
    auto lines = runtime_test::reportOfChild([&] {
        __Quorn_Resource_Acquire(&r[0], "System Configuration library", "VelSysCfgSessionHandle");
        // The thread is joined at once, so its acquire is complete before the next one starts and
        // the order is fixed.
        std::thread([&] { __Quorn_Resource_Acquire(&r[1], longCategory.c_str(), "%s", longText.c_str()); }).join();
        __Quorn_Resource_Acquire(&r[2], "Memory", "100%% sure, %d of %s", 3, "them");
        std::thread([] { __Quorn_Resource_Acquire(&r[3], "Memory", "plain text with no directive"); }).join();
        __Quorn_Resource_Acquire(&r[4], "", "");
        // Acquired again: now the newest, with its new text, short after
        // long and long after short.
        __Quorn_Resource_Acquire(&r[1], "Memory", "short again");
        __Quorn_Resource_Acquire(&r[0], longCategory.c_str(), "%s", longText.c_str());
        __Quorn_Resource_Acquire(&r[5], "Memory", "released");
        __Quorn_Resource_Release(&r[5]);
    });
    auto line = [](const char *at, const std::string &category, const std::string &text) {
        char address[32];
        std::snprintf(address, sizeof address, "%p", static_cast<const void *>(at));
        return std::string(address) + "\t" + category + "\t" + text;
    };
    EXPECT_THAT(lines,
                ::testing::ElementsAre("# 5 resources still recorded", line(&r[2], "Memory", "100% sure, 3 of them"),
                                       line(&r[3], "Memory", "plain text with no directive"), line(&r[4], "", ""),
                                       line(&r[1], "Memory", "short again"), line(&r[0], longCategory, longText)));
}

}  // namespace

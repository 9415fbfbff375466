// The tool's operating-system mechanism on Windows (os.h).  Paths are
// UTF-8 and go through the wide API.
#include "os.h"

#include <windows.h>

#include <algorithm>
#include <atomic>

#include "configuration.h"
#include "service.h"
#include "vantelo/bounded_input.hpp"
#include "vantelo/win32_text.hpp"

namespace cli::os {

using vantelo::win32::systemText;
using vantelo::win32::utf8;

std::string make_private_directory() {
    // The user's own temporary folder: a new directory inherits its
    // access, which is this user's alone.
    wchar_t base[MAX_PATH + 1];
    DWORD n = GetTempPathW(MAX_PATH + 1, base);
    if (n == 0 || n > MAX_PATH)
        throw ToolError{ExitServiceFailed, "cannot make a temporary directory: " + systemText(GetLastError())};
    static std::atomic<unsigned> made{0};
    for (int attempt = 0; attempt < 100; ++attempt) {
        LARGE_INTEGER now{};
        QueryPerformanceCounter(&now);
        wchar_t name[64];
        swprintf(name, 64, L"velsyscfg-%lx-%llx-%x", GetCurrentProcessId(),
                 static_cast<unsigned long long>(now.QuadPart), made++);
        std::wstring path = std::wstring(base) + name;
        if (CreateDirectoryW(path.c_str(), nullptr)) return utf8(path.c_str());
        DWORD code = GetLastError();
        if (code != ERROR_ALREADY_EXISTS)
            throw ToolError{ExitServiceFailed, "cannot make a temporary directory: " + systemText(code)};
    }
    throw ToolError{ExitServiceFailed, "cannot make a temporary directory: every name tried exists"};
}

// Whatever standard input is — a pipe, a file, the console — it is read to
// its end with ReadFile, bounded; a pipe whose writer closed it has ended.
std::string read_standard_input(const std::string &shownAs) {
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    if (in == nullptr || in == INVALID_HANDLE_VALUE)
        throw ToolError{ExitServiceFailed, "cannot read " + shownAs + ": there is no standard input"};
    std::string text;
    char block[65536];
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(in, block, sizeof block, &got, nullptr)) {
            DWORD code = GetLastError();
            if (code == ERROR_BROKEN_PIPE) break;
            throw ToolError{ExitServiceFailed, "cannot read " + shownAs + ": " + systemText(code)};
        }
        if (got == 0) break;
        text.append(block, got);
        if (text.size() > maxConfigurationBytes)
            throw ToolError{ExitRefused, shownAs + " holds more than 16 MiB, more than a configuration file may"};
    }
    return text;
}

// Only a disk file is read: a pipe or device is refused before a read
// could wait on it.
std::string read_file(const std::string &file) {
    std::string text, error;
    switch (vantelo::readBoundedFile(file, maxConfigurationBytes, text, error)) {
    case vantelo::ReadStatus::Ok:
        return text;
    case vantelo::ReadStatus::TooLarge:
        throw ToolError{ExitRefused, file + " holds more than 16 MiB, more than a configuration file may"};
    default:
        throw ToolError{ExitServiceFailed, error};
    }
}

// The loader looks in the program's directory first, where the run-time is
// installed beside it.
void load_runtime_beside_program() {}

void keep_freed_memory() {}

// A console that takes the terminal sequences the live table is drawn with;
// one that cannot gets rows, as a pipe does.
bool output_is_terminal() {
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    if (out == nullptr || out == INVALID_HANDLE_VALUE || !GetConsoleMode(out, &mode)) return false;
    return (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0 ||
           SetConsoleMode(out, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

bool ask_on_terminal(const std::string &question, bool echo, size_t maxLength, std::string &answer) {
    // The console itself, whatever standard input and output are.
    HANDLE in = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, 0, nullptr);
    if (in == INVALID_HANDLE_VALUE) return false;
    HANDLE out = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_EXISTING, 0, nullptr);
    if (out == INVALID_HANDLE_VALUE) {
        CloseHandle(in);
        return false;
    }
    DWORD saved = 0;
    bool quieted = !echo && GetConsoleMode(in, &saved);
    if (quieted) SetConsoleMode(in, saved & ~static_cast<DWORD>(ENABLE_ECHO_INPUT));
    std::wstring asked = vantelo::win32::wide(question);
    DWORD written = 0;
    WriteConsoleW(out, asked.c_str(), static_cast<DWORD>(asked.size()), &written, nullptr);
    std::wstring line;
    wchar_t c = 0;
    DWORD got = 0;
    while (ReadConsoleW(in, &c, 1, &got, nullptr) && got == 1 && c != L'\n' && line.size() < maxLength)
        if (c != L'\r') line += c;
    if (quieted) {
        SetConsoleMode(in, saved);
        WriteConsoleW(out, L"\r\n", 2, &written, nullptr);
    }
    CloseHandle(out);
    CloseHandle(in);
    answer = vantelo::win32::utf8(line.c_str());
    return true;
}

std::tm utc(std::time_t seconds) {
    std::tm tm{};
    gmtime_s(&tm, &seconds);
    return tm;
}

// The console's control handler runs on a thread of its own: it only sets
// an event, which the wait between readings waits on.  The events live as
// long as the process, so a handler still running when the watch ends never
// touches a closed handle.
namespace {

HANDLE stopped = CreateEventW(nullptr, TRUE, FALSE, nullptr);
HANDLE watchEnded = CreateEventW(nullptr, TRUE, FALSE, nullptr);

BOOL WINAPI on_console_control(DWORD type) {
    switch (type) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
        SetEvent(stopped);
        return TRUE;
    case CTRL_CLOSE_EVENT:
        // The process ends when this returns: the watch gets a little
        // of the time Windows allows to finish its rows.
        SetEvent(stopped);
        WaitForSingleObject(watchEnded, 3000);
        return TRUE;
    default:
        return FALSE;
    }
}

}  // namespace

struct StopRequests::State {};

StopRequests::StopRequests() : state_(std::make_unique<State>()) {
    ResetEvent(stopped);
    ResetEvent(watchEnded);
    SetConsoleCtrlHandler(on_console_control, TRUE);
}

StopRequests::~StopRequests() {
    SetConsoleCtrlHandler(on_console_control, FALSE);
    SetEvent(watchEnded);
}

bool StopRequests::wait_until(std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        auto left = deadline - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero())
            return WaitForSingleObject(stopped, 0) != WAIT_OBJECT_0;
        // Rounded up: a wait that ends a little early would only wait again.
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(left + std::chrono::milliseconds(1) -
                                                                        std::chrono::nanoseconds(1))
                      .count();
        DWORD result = WaitForSingleObject(stopped, static_cast<DWORD>(std::min<long long>(ms, INFINITE - 1)));
        if (result == WAIT_OBJECT_0) return false;
        if (result == WAIT_FAILED) return true;
    }
}

}  // namespace cli::os

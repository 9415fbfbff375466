// Starting a driver on Windows: CreateProcess with PATH naming the variants'
// directories.  The drivers sit in a directory of their own, which Windows
// searches first, so only the variants named here are found.
#include <windows.h>

#include "win32_command_line.h"

#include "driver_run.h"

namespace binding_test {

namespace {

using test_support::quoted;
using test_support::wide;

// The environment of this process with PATH replaced.
std::wstring environment_with_path(const std::wstring &path) {
    // The block is a run of NUL-terminated NAME=value strings, closed by one more NUL that marks
    // its end.
    std::wstring block;
    wchar_t *own = GetEnvironmentStringsW();
    // The comparison ignores case because Windows variable names do, and the inherited one is
    // often spelled Path.
    for (const wchar_t *entry = own; *entry; entry += wcslen(entry) + 1)
        if (_wcsnicmp(entry, L"PATH=", 5) != 0) block.append(entry).push_back(L'\0');
    FreeEnvironmentStringsW(own);
    block.append(L"PATH=" + path).push_back(L'\0');
    block.push_back(L'\0');
    return block;
}

}  // namespace

DriverRun run_driver(const std::string &driver, const std::vector<std::string> &libraryDirs,
                     const std::vector<std::string> &arguments) {
    std::wstring path = wide(BINDING_SUPPORT_DIR);
    for (const std::string &dir : libraryDirs) path += L";" + wide(dir);
    wchar_t system[MAX_PATH];
    // The system directory goes last, so the variants are found before it. A result of 0 means
    // failure, and one of MAX_PATH or more means the buffer was too small; either way it is left
    // out.
    if (UINT n = GetSystemDirectoryW(system, MAX_PATH); n > 0 && n < MAX_PATH) path += L";" + std::wstring(system);

    std::wstring commandLine = quoted(wide(driver));
    for (const std::string &a : arguments) commandLine += L" " + quoted(wide(a));
    std::wstring environment = environment_with_path(path);

    DriverRun run;
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE readEnd = nullptr, writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0)) return run;
    // Both pipe ends were created inheritable, but the driver needs just the write end.
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    HANDLE nul = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0,
                             nullptr);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nul;
    startup.hStdOutput = writeEnd;
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION child{};
    // CreateProcessW may write to its command line, hence the mutable buffer. The flag is needed
    // because the environment block is UTF-16.
    BOOL started = CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, CREATE_UNICODE_ENVIRONMENT,
                                  environment.data(), nullptr, &startup, &child);
    // The driver has its own copy by now; keeping this one open would stop ReadFile from ever
    // reporting the end of the output.
    CloseHandle(writeEnd);
    if (nul != INVALID_HANDLE_VALUE) CloseHandle(nul);
    std::string output;
    if (started) {
        char chunk[4096];
        DWORD got = 0;
        while (ReadFile(readEnd, chunk, sizeof chunk, &got, nullptr) && got > 0) output.append(chunk, got);
        // Output can end before the process does, and asking for the exit code too early would
        // give STILL_ACTIVE (259). If the driver never started, exitCode stays -1.
        WaitForSingleObject(child.hProcess, INFINITE);
        DWORD code = 0;
        if (GetExitCodeProcess(child.hProcess, &code)) run.exitCode = static_cast<int>(code);
        CloseHandle(child.hThread);
        CloseHandle(child.hProcess);
    }
    CloseHandle(readEnd);
    run.lines = split_lines(output);
    return run;
}

}  // namespace binding_test

// The probe as a child process on Windows: CreateProcess and a pipe; the
// kill is TerminateProcess, which ends the process wherever it is.
#include <windows.h>

#include "probe_process.h"
#include "win32_command_line.h"

namespace {
HANDLE win(intptr_t h) { return reinterpret_cast<HANDLE>(h); }
}  // namespace

Child spawnProbe(std::vector<std::string> args) {
    args.insert(args.begin(), VELSYSCFG_PROBE_PATH);
    std::wstring commandLine;
    // Windows passes one command line, not an array, so each argument is quoted before joining, or
    // a path with a space would split in two.
    for (const std::string &a : args) commandLine += (commandLine.empty() ? L"" : L" ") + test_support::quoted(test_support::wide(a));
    Child c;
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE readEnd = nullptr, writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0)) return c;
    // CreatePipe made both ends inheritable through the security attributes; the child is to get
    // the write end and not this one.
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = writeEnd;
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION child{};
    // The environment is this process's, as _putenv_s left it.
    if (CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &child)) {
        // The thread handle has no further use; the process handle stays open for killNow and
        // finish, which closes it.
        CloseHandle(child.hThread);
        c.process = reinterpret_cast<intptr_t>(child.hProcess);
    }
    // With this copy open, ReadFile in finish would wait on after the child has ended instead of
    // failing on a broken pipe.
    CloseHandle(writeEnd);
    c.out = reinterpret_cast<intptr_t>(readEnd);
    return c;
}

bool waitForOutput(Child &c) {
    char ready[8];
    DWORD got = 0;
    return ReadFile(win(c.out), ready, sizeof ready, &got, nullptr) && got > 0;
}

void killNow(Child &c) { TerminateProcess(win(c.process), 9); }

std::pair<int, std::string> finish(Child c) {
    std::string out;
    char buf[256];
    DWORD got = 0;
    while (ReadFile(win(c.out), buf, sizeof buf, &got, nullptr) && got > 0) out.append(buf, got);
    CloseHandle(win(c.out));
    // Stays -1 when no child was started, the same value as the cast to int gives back at the end.
    DWORD code = static_cast<DWORD>(-1);
    if (c.started()) {
        WaitForSingleObject(win(c.process), INFINITE);
        GetExitCodeProcess(win(c.process), &code);
        CloseHandle(win(c.process));
    }
    // The probe writes text-mode line ends.
    std::string plain;
    // A carriage return is dropped only right before a newline: "2 1500\r\n" becomes "2 1500\n",
    // so callers compare one text on both platforms.
    for (size_t i = 0; i < out.size(); ++i)
        if (!(out[i] == '\r' && i + 1 < out.size() && out[i + 1] == '\n')) plain += out[i];
    return {static_cast<int>(code), plain};
}

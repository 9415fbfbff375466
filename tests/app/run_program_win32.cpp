// Starting the program on Windows: CreateProcess in a job object, so that a
// hang can be ended with everything it started; its standard output and
// error go to files in the work directory.  The program writes text-mode
// line ends, which the result gives back as plain "\n".
#include <windows.h>

#include "win32_command_line.h"

#include <cwchar>

#include "run_program.h"

namespace apptest {
namespace {

using test_support::quoted;
using test_support::wide;

// Variables that would let the program reach a real display, the user's own
// state or settings, or libraries other than the ones under test.
bool inherited(const wchar_t *entry) {
    // Matched without regard to case, as Windows treats variable names, so "Home=" is dropped as
    // well.
    static const wchar_t *const dropped[] = {L"DISPLAY=", L"WAYLAND_DISPLAY=", L"HOME=", L"XDG_", L"QUORN_",
                                             L"VELSYSCFG_", L"LOCALAPPDATA=", L"QT_QPA_PLATFORM="};
    for (const wchar_t *prefix : dropped)
        if (_wcsnicmp(entry, prefix, wcslen(prefix)) == 0) return false;
    return true;
}

// The TRUE in the security attributes makes the handle inheritable; without it the child could not
// use it as a standard stream. CREATE_ALWAYS empties a file left by an earlier run in the same
// directory.
HANDLE openForChild(const std::wstring &path, bool write) {
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    return CreateFileW(path.c_str(), write ? GENERIC_WRITE : GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                       &inherit, write ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Removes a "\r" only directly before "\n", so a lone one the program wrote survives: "a\r\nb\rc"
// becomes "a\nb\rc".
std::string withoutCarriageReturns(std::string text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i)
        if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) out += text[i];
    return out;
}

}  // namespace

Result run(const std::string &program, const std::vector<std::string> &args, const std::vector<std::string> &env,
           const std::string &workDir, int seconds) {
    std::wstring block;
    wchar_t *own = GetEnvironmentStringsW();
    // The block is a row of null-terminated strings ended by an empty one. From "A=1" the step is
    // 3 + 1 characters, which lands on the next entry.
    for (const wchar_t *entry = own; *entry; entry += wcslen(entry) + 1)
        if (inherited(entry)) block.append(entry).push_back(L'\0');
    FreeEnvironmentStringsW(own);
    std::vector<std::string> added = {"HOME=" + workDir, "LOCALAPPDATA=" + workDir};
    added.insert(added.end(), env.begin(), env.end());
    for (const std::string &e : added) block.append(wide(e)).push_back(L'\0');
    // The second null in a row marks the end of the block.
    block.push_back(L'\0');

    // Windows passes one command line instead of an argument array, so each argument is quoted to
    // arrive as one piece. The program comes first because CreateProcessW gets no separate
    // application name.
    std::wstring commandLine = quoted(wide(program));
    for (const std::string &a : args) commandLine += L" " + quoted(wide(a));

    const std::string outPath = workDir + "/stdout.txt", errPath = workDir + "/stderr.txt";
    HANDLE in = openForChild(L"NUL", false), out = openForChild(wide(outPath), true),
           err = openForChild(wide(errPath), true);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in;
    startup.hStdOutput = out;
    startup.hStdError = err;
    HANDLE job = CreateJobObjectW(nullptr, nullptr);
    PROCESS_INFORMATION child{};
    std::wstring directory = wide(workDir);
    // CreateProcessW may write to the command line, so it needs the string's own buffer. The child
    // starts suspended so that it is in the job before it runs any code.
    BOOL started = CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE,
                                  CREATE_UNICODE_ENVIRONMENT | CREATE_SUSPENDED, block.data(), directory.c_str(),
                                  &startup, &child);
    // The child has its own inherited copies, so these are closed whether or not it started.
    for (HANDLE h : {in, out, err})
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);

    Result result;
    if (!started) {
        result.err = "cannot start " + program + ": error " + std::to_string(GetLastError());
        if (job) CloseHandle(job);
        return result;
    }
    // Must come before ResumeThread: a process started by the child before this point would be
    // outside the job and survive a timeout.
    if (job) AssignProcessToJobObject(job, child.hProcess);
    ResumeThread(child.hThread);
    if (WaitForSingleObject(child.hProcess, static_cast<DWORD>(seconds) * 1000) == WAIT_TIMEOUT) {
        if (job) TerminateJobObject(job, 1);
        // Ends the child directly too, which covers the case that no job could be created.
        TerminateProcess(child.hProcess, 1);
        // Termination is asynchronous, so wait for it to complete before reading the output files.
        WaitForSingleObject(child.hProcess, INFINITE);
        result.timedOut = true;
    } else {
        DWORD code = 0;
        if (GetExitCodeProcess(child.hProcess, &code)) result.exitCode = static_cast<int>(code);
    }
    CloseHandle(child.hThread);
    CloseHandle(child.hProcess);
    if (job) CloseHandle(job);
    // Read once the program has ended, so the files hold all that it wrote.
    result.out = withoutCarriageReturns(readFile(outPath));
    result.err = withoutCarriageReturns(readFile(errPath));
    return result;
}

}  // namespace apptest

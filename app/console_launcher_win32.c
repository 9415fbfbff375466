/* vantelo.com: the console face of the window program vantelo.exe.
 *
 * vantelo.exe is a window program, so starting it from the Start menu opens
 * no console, and a console closed by mistake cannot take the panel with
 * it.  A window program started from a console, though, gets none of it:
 * the console does not wait for it, and its output and exit status are
 * lost.  This launcher lies beside vantelo.exe under the same name; a
 * console prefers it (.COM comes before .EXE in PATHEXT), so `vantelo
 * --script=...` runs it.  It starts vantelo.exe with the console's own
 * standard handles, waits for it and ends with its exit status.  The
 * program is in a job that ends with the launcher, so Ctrl-C or closing
 * the console ends the program too, as for any console command. */
#include <windows.h>

#include <stdio.h>
#include <wchar.h>

#include "vantelo/win32_arguments.h"

static void make_inheritable(DWORD which)
{
    HANDLE h = GetStdHandle(which);
    if (h && h != INVALID_HANDLE_VALUE)
        SetHandleInformation(h, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
}

int main(void)
{
    /* The program's full name can be longer than MAX_PATH. */
    static wchar_t program[32768];
    DWORD n = GetModuleFileNameW(NULL, program, (DWORD)(sizeof program / sizeof program[0]));
    if (n == 0 || n >= sizeof program / sizeof program[0] - 1) {
        fprintf(stderr, "vantelo: the launcher cannot find its own file name\n");
        return 1;
    }
    wchar_t *dot = wcsrchr(program, L'.');
    wchar_t *slash = wcsrchr(program, L'\\');
    if (!dot || (slash && dot < slash) || (size_t)(dot - program) + 5 > sizeof program / sizeof program[0]) {
        fprintf(stderr, "vantelo: the launcher's file name has no extension\n");
        return 1;
    }
    wcscpy(dot, L".exe");

    const wchar_t *args = vantelo_arguments_after_program(GetCommandLineW());
    size_t length = wcslen(program) + wcslen(args) + 3;
    wchar_t *command = (wchar_t *)HeapAlloc(GetProcessHeap(), 0, (length + 1) * sizeof(wchar_t));
    if (!command) {
        fprintf(stderr, "vantelo: out of memory\n");
        return 1;
    }
    _snwprintf(command, length + 1, L"\"%ls\"%ls", program, args);
    command[length] = L'\0';

    make_inheritable(STD_INPUT_HANDLE);
    make_inheritable(STD_OUTPUT_HANDLE);
    make_inheritable(STD_ERROR_HANDLE);
    STARTUPINFOW start;
    ZeroMemory(&start, sizeof start);
    start.cb = sizeof start;
    start.dwFlags = STARTF_USESTDHANDLES;
    start.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    start.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    start.hStdError = GetStdHandle(STD_ERROR_HANDLE);

    /* Without a job (a system that refuses it) the program still runs; it
     * just outlives a launcher that is ended. */
    HANDLE job = CreateJobObjectW(NULL, NULL);
    if (job) {
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits;
        ZeroMemory(&limits, sizeof limits);
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
    }

    PROCESS_INFORMATION child;
    if (!CreateProcessW(program, command, NULL, NULL, TRUE, CREATE_SUSPENDED, NULL, NULL, &start, &child)) {
        DWORD code = GetLastError();
        fwprintf(stderr, L"vantelo: %ls cannot be started (error %lu)\n", program, (unsigned long)code);
        return 1;
    }
    if (job)
        AssignProcessToJobObject(job, child.hProcess);
    ResumeThread(child.hThread);
    CloseHandle(child.hThread);

    DWORD status = 1;
    WaitForSingleObject(child.hProcess, INFINITE);
    if (!GetExitCodeProcess(child.hProcess, &status))
        status = 1;
    CloseHandle(child.hProcess);
    HeapFree(GetProcessHeap(), 0, command);
    return (int)status;
}

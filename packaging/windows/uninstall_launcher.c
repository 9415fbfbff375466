/* Uninstall.exe: runs the installer's uninstaller and ends with its result.
 *
 * An uninstaller cannot remove the file it runs from, so the one the
 * installer writes (uninstall\vantelo-uninstall.exe) is run from a copy in
 * a temporary folder, told where the installation is.  Waiting for that
 * copy here is what gives `Uninstall.exe /S` its exit status: non-zero when
 * Vantelo is running and nothing was removed.  Then this file, the last one
 * of the installation, is removed with its folder by a copy of itself in the
 * temporary folder once this process has ended.
 *
 *   Uninstall.exe [uninstaller options]     (/S: silently)
 *   <temporary copy> --remove-after PID FOLDER */
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

#include "vantelo/win32_arguments.h"

#define BIG 32768

/* A new, empty folder of this run under the user's temporary folder. */
static int make_temporary_folder(wchar_t *folder) {
    wchar_t base[MAX_PATH + 1];
    DWORD n = GetTempPathW(MAX_PATH + 1, base);
    if (n == 0 || n > MAX_PATH) return 0;
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        _snwprintf(folder, BIG, L"%lsvantelo-uninstall-%lu-%u", base, (unsigned long)GetCurrentProcessId(), attempt);
        folder[BIG - 1] = L'\0';
        if (CreateDirectoryW(folder, NULL)) return 1;
    }
    return 0;
}

static int run_and_wait(wchar_t *command, DWORD *status) {
    STARTUPINFOW start;
    PROCESS_INFORMATION child;
    ZeroMemory(&start, sizeof start);
    start.cb = sizeof start;
    if (!CreateProcessW(NULL, command, NULL, NULL, FALSE, 0, NULL, NULL, &start, &child)) return 0;
    CloseHandle(child.hThread);
    WaitForSingleObject(child.hProcess, INFINITE);
    if (!GetExitCodeProcess(child.hProcess, status)) *status = 1;
    CloseHandle(child.hProcess);
    return 1;
}

/* The temporary copy's part: once the launcher has ended, its file and the
 * installation's folder (empty by then) go; the copy itself is removed at
 * the next start of the system, as temporary files are. */
static int remove_after(DWORD pid, const wchar_t *folder) {
    HANDLE launcher = OpenProcess(SYNCHRONIZE, FALSE, pid);
    if (launcher) {
        WaitForSingleObject(launcher, 60000);
        CloseHandle(launcher);
    }
    static wchar_t file[BIG];
    _snwprintf(file, BIG, L"%ls\\Uninstall.exe", folder);
    file[BIG - 1] = L'\0';
    for (int i = 0; i < 50 && !DeleteFileW(file) && GetLastError() != ERROR_FILE_NOT_FOUND; ++i) Sleep(100);
    RemoveDirectoryW(folder);
    static wchar_t self[BIG];
    if (GetModuleFileNameW(NULL, self, BIG)) {
        MoveFileExW(self, NULL, MOVEFILE_DELAY_UNTIL_REBOOT);
        wchar_t *slash = wcsrchr(self, L'\\');
        if (slash) {
            *slash = L'\0';
            MoveFileExW(self, NULL, MOVEFILE_DELAY_UNTIL_REBOOT);
        }
    }
    return 0;
}

int main(void) {
    int argc = 0;
    wchar_t **argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (argv && argc == 4 && wcscmp(argv[1], L"--remove-after") == 0)
        return remove_after((DWORD)wcstoul(argv[2], NULL, 10), argv[3]);

    static wchar_t folder[BIG], uninstaller[BIG], temporary[BIG], copy[BIG], command[BIG];
    DWORD n = GetModuleFileNameW(NULL, folder, BIG);
    wchar_t *slash = n && n < BIG ? wcsrchr(folder, L'\\') : NULL;
    if (!slash) {
        MessageBoxW(NULL, L"The uninstaller cannot find its own folder.", L"Uninstall Vantelo", MB_ICONERROR);
        return 1;
    }
    *slash = L'\0';
    _snwprintf(uninstaller, BIG, L"%ls\\uninstall\\vantelo-uninstall.exe", folder);
    uninstaller[BIG - 1] = L'\0';
    if (GetFileAttributesW(uninstaller) == INVALID_FILE_ATTRIBUTES) {
        MessageBoxW(NULL, L"This installation of Vantelo has no uninstaller (uninstall\\vantelo-uninstall.exe).",
                    L"Uninstall Vantelo", MB_ICONERROR);
        return 1;
    }
    if (!make_temporary_folder(temporary)) return 1;
    _snwprintf(copy, BIG, L"%ls\\vantelo-uninstall.exe", temporary);
    copy[BIG - 1] = L'\0';
    if (!CopyFileW(uninstaller, copy, FALSE)) {
        RemoveDirectoryW(temporary);
        return 1;
    }
    /* _?= must come last and unquoted: it is the uninstaller's folder. */
    _snwprintf(command, BIG, L"\"%ls\"%ls _?=%ls", copy, vantelo_arguments_after_program(GetCommandLineW()), folder);
    command[BIG - 1] = L'\0';
    DWORD status = 1;
    if (!run_and_wait(command, &status)) status = 1;
    DeleteFileW(copy);

    /* Removed: this file and the folder are all that is left. */
    if (status == 0 && GetFileAttributesW(uninstaller) == INVALID_FILE_ATTRIBUTES) {
        static wchar_t self[BIG];
        _snwprintf(self, BIG, L"%ls\\Uninstall.exe", folder);
        self[BIG - 1] = L'\0';
        _snwprintf(copy, BIG, L"%ls\\remove.exe", temporary);
        copy[BIG - 1] = L'\0';
        if (CopyFileW(self, copy, FALSE)) {
            _snwprintf(command, BIG, L"\"%ls\" --remove-after %lu \"%ls\"", copy, (unsigned long)GetCurrentProcessId(),
                       folder);
            command[BIG - 1] = L'\0';
            STARTUPINFOW start;
            PROCESS_INFORMATION child;
            ZeroMemory(&start, sizeof start);
            start.cb = sizeof start;
            if (CreateProcessW(NULL, command, NULL, NULL, FALSE, DETACHED_PROCESS, NULL, NULL, &start, &child)) {
                CloseHandle(child.hThread);
                CloseHandle(child.hProcess);
            }
        }
    } else {
        RemoveDirectoryW(temporary);
    }
    return (int)status;
}

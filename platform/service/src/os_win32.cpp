// The service's operating-system services on Windows.  Every path goes
// through the wide API, converted from UTF-8, so a state directory under a
// user name with non-ASCII letters works.  Saves are made durable with
// FlushFileBuffers and MoveFileExW(MOVEFILE_REPLACE_EXISTING |
// MOVEFILE_WRITE_THROUGH); LockFileEx is the lock among processes.
//
// Between calls the service holds no file of the state directory open, as
// Windows would refuse to replace, delete or move a file that is open:
//   - the state directory is its final path, resolved when it was opened
//     and checked, and a name "in" it is opened by that path;
//   - a file kept to vouch for its identity is a snapshot of the identity
//     (the file number of NTFS carries a sequence number, so no later file
//     is given the same identity);
//   - a lock file is its path, opened by lockExclusive and closed by unlock.
#include <windows.h>

#include <atomic>
#include <cstdlib>

#include "os.h"
#include "vantelo/win32_text.hpp"

namespace velsyscfg::os {
namespace {

using vantelo::win32::utf8;
using vantelo::win32::wide;
std::string systemText(DWORD code = GetLastError()) { return vantelo::win32::systemText(code); }

HANDLE win(Handle h) { return reinterpret_cast<HANDLE>(h); }
Handle ours(HANDLE h) { return h == INVALID_HANDLE_VALUE ? kNoHandle : reinterpret_cast<Handle>(h); }

// What stands for a directory, a kept file or a lock file: its Handle is
// its address with the low bit set, which no kernel handle has (they are
// multiples of four).
struct Token {
    std::wstring path;                     // a directory or a lock file
    FileIdentity id;                       // a kept file
    HANDLE locked = INVALID_HANDLE_VALUE;  // a lock file while it is locked
};
bool isToken(Handle h) { return h != kNoHandle && (h & 1) != 0; }
Token *tokenOf(Handle h) { return reinterpret_cast<Token *>(h & ~Handle{1}); }
Handle token(Token t) { return reinterpret_cast<Handle>(new Token(std::move(t))) | 1; }
Handle snapshot(const FileIdentity &id) { return token(Token{{}, id}); }

// Readers and the lock share every access, so a save can replace a file
// that someone is reading.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The path of an open file or directory as the system resolved it.
std::wstring finalPath(HANDLE h) {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        DWORD n = GetFinalPathNameByHandleW(h, path.data(), static_cast<DWORD>(path.size()),
                                            FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (n == 0) return {};
        if (n < path.size()) {
            path.resize(n);
            return path;
        }
        path.resize(n + 1);
    }
}

std::wstring pathAt(Handle dir, const std::string &name) { return tokenOf(dir)->path + L"\\" + wide(name); }

FileIdentity identityFrom(const BY_HANDLE_FILE_INFORMATION &info) {
    ULARGE_INTEGER written{};
    written.LowPart = info.ftLastWriteTime.dwLowDateTime;
    written.HighPart = info.ftLastWriteTime.dwHighDateTime;
    return {info.dwVolumeSerialNumber, (uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow,
            (uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow, static_cast<int64_t>(written.QuadPart) * 100};
}

bool writeAll(HANDLE file, std::string_view data) {
    size_t done = 0;
    while (done < data.size()) {
        DWORD chunk = static_cast<DWORD>(std::min<size_t>(data.size() - done, 1u << 30)), written = 0;
        if (!WriteFile(file, data.data() + done, chunk, &written, nullptr) || written == 0) return false;
        done += written;
    }
    return true;
}

// Opens `path` itself, never what a link there points to.
HANDLE openNoFollow(const std::wstring &path, DWORD access, DWORD disposition) {
    return CreateFileW(path.c_str(), access, kShareAll, nullptr, disposition,
                       FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

bool isRegular(HANDLE file) {
    BY_HANDLE_FILE_INFORMATION info{};
    return GetFileType(file) == FILE_TYPE_DISK && GetFileInformationByHandle(file, &info) &&
           !(info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT));
}

std::string wideEnvironment(const wchar_t *name) { return utf8(_wgetenv(name)); }

bool isSeparator(char c) { return c == '/' || c == '\\'; }

// A move that replaces the target in one step and reaches the disk before
// it returns.  A reader of another program that opened the file without
// sharing delete access holds it for a moment only: wait for it a little.
bool replaceFile(const std::wstring &from, const std::wstring &to, DWORD &code) {
    for (int attempt = 0;; ++attempt) {
        if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return true;
        code = GetLastError();
        if ((code != ERROR_ACCESS_DENIED && code != ERROR_SHARING_VIOLATION) || attempt == 50) return false;
        Sleep(10);
    }
}

}  // namespace

void closeHandle(Handle h) {
    if (!isToken(h)) {
        CloseHandle(win(h));
        return;
    }
    Token *t = tokenOf(h);
    if (t->locked != INVALID_HANDLE_VALUE) CloseHandle(t->locked);  // closing gives the lock back
    delete t;
}

std::string environment(const char *name) { return wideEnvironment(wide(name).c_str()); }

std::string defaultStateDir() {
    if (std::string d = wideEnvironment(L"VELSYSCFG_STATE_DIR"); !d.empty()) return d;
    std::string base = wideEnvironment(L"LOCALAPPDATA");
    if (base.empty()) {
        std::string profile = wideEnvironment(L"USERPROFILE");
        if (profile.empty()) return {};
        base = profile + "\\AppData\\Local";
    }
    return base + "\\velsyscfg";
}

// The user's own profile directories are private to the user already, and
// new levels inherit that; no further check is made of their ACLs.
DirStatus openStateDir(const std::string &path, bool create, File &dir, std::string &error) {
    auto open = [&] {
        return CreateFileW(wide(path).c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    };
    HANDLE h = open();
    if (h == INVALID_HANDLE_VALUE &&
        (GetLastError() == ERROR_FILE_NOT_FOUND || GetLastError() == ERROR_PATH_NOT_FOUND)) {
        if (!create) return DirStatus::Missing;
        for (size_t pos = 1; pos <= path.size(); ++pos) {
            if (pos != path.size() && !isSeparator(path[pos])) continue;
            std::string part = path.substr(0, pos);
            if (part.size() == 2 && part[1] == ':') continue;  // a drive
            if (!CreateDirectoryW(wide(part).c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
                error = "cannot create the state directory " + part + ": " + systemText();
                return DirStatus::Refused;
            }
        }
        h = open();
    }
    if (h == INVALID_HANDLE_VALUE) {
        error = "cannot open the state directory " + path + ": " + systemText();
        return DirStatus::Refused;
    }
    File d(ours(h));
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(h, &info)) {
        error = "cannot examine the state directory " + path + ": " + systemText();
        return DirStatus::Refused;
    }
    if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        error = "the state directory " + path + " is not a directory";
        return DirStatus::Refused;
    }
    std::wstring resolved = finalPath(h);
    if (resolved.empty()) {
        error = "cannot examine the state directory " + path + ": " + systemText();
        return DirStatus::Refused;
    }
    dir.reset(token(Token{resolved, {}}));
    return DirStatus::Ok;
}

bool identityAt(Handle dir, const std::string &name, FileIdentity &id, bool &exists, std::string &error) {
    exists = false;
    HANDLE h = openNoFollow(pathAt(dir, name), FILE_READ_ATTRIBUTES, OPEN_EXISTING);
    if (h == INVALID_HANDLE_VALUE) {
        DWORD code = GetLastError();
        if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return true;
        error = "cannot examine " + name + ": " + systemText(code);
        return false;
    }
    File f(ours(h));
    exists = true;
    if (!identityOf(f.get(), id)) {
        error = "cannot examine " + name + ": " + systemText();
        return false;
    }
    return true;
}

// Every name is looked up on its own here.
bool entriesStamped(Handle) { return false; }
bool dirStamp(Handle, DirStamp &) { return false; }
bool stampSettled(const DirStamp &) { return false; }
bool dirNames(Handle, std::vector<std::string> &names) {
    names.clear();
    return false;
}

bool identityOf(Handle file, FileIdentity &id) {
    if (isToken(file)) {
        id = tokenOf(file)->id;
        return true;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(win(file), &info)) return false;
    id = identityFrom(info);
    return true;
}

vantelo::ReadStatus readAt(Handle dir, const std::string &name, std::size_t limit, std::string &text,
                           std::string &error, File &kept, FileIdentity &id) {
    text.clear();
    HANDLE h = openNoFollow(pathAt(dir, name), GENERIC_READ, OPEN_EXISTING);
    if (h == INVALID_HANDLE_VALUE) {
        DWORD code = GetLastError();
        if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND)
            return error = "the file does not exist", vantelo::ReadStatus::NotFound;
        if (code == ERROR_ACCESS_DENIED && (GetFileAttributesW(pathAt(dir, name).c_str()) & FILE_ATTRIBUTE_DIRECTORY))
            return error = "the file is not a regular file", vantelo::ReadStatus::NotRegular;
        error = "cannot open the file: " + systemText(code);
        return vantelo::ReadStatus::Failed;
    }
    File f(ours(h));
    vantelo::ReadStatus st = vantelo::readBoundedHandle(h, "the file", limit, text, error);
    if (st != vantelo::ReadStatus::Ok) return st;
    if (!identityOf(f.get(), id)) {
        error = "cannot examine the file: " + systemText();
        return vantelo::ReadStatus::Failed;
    }
    kept.reset(snapshot(id));
    return st;
}

namespace {
HANDLE openLock(const std::wstring &path, std::string &error) {
    HANDLE h = openNoFollow(path, GENERIC_READ | GENERIC_WRITE, OPEN_ALWAYS);
    if (h == INVALID_HANDLE_VALUE) {
        error = "cannot open the lock file: " + systemText();
        return h;
    }
    if (!isRegular(h)) {
        CloseHandle(h);
        error = "the lock file is not a regular file";
        return INVALID_HANDLE_VALUE;
    }
    return h;
}
}  // namespace

LockStatus lockAt(Handle dir, const std::string &name, File &lock, LockMode mode, int waitMs, std::string &holder,
                  std::string &error) {
    holder.clear();
    if (!lock.isOpen()) lock.reset(token(Token{pathAt(dir, name), {}}));
    Token *t = tokenOf(lock.get());
    if (t->locked == INVALID_HANDLE_VALUE) t->locked = openLock(t->path, error);
    if (t->locked == INVALID_HANDLE_VALUE) return LockStatus::Failed;
    DWORD flags = LOCKFILE_FAIL_IMMEDIATELY | (mode == LockMode::Exclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0);
    ULONGLONG start = GetTickCount64();
    DWORD pause = 1;
    for (;;) {
        OVERLAPPED at{};
        if (LockFileEx(t->locked, flags, 0, 1, 0, &at)) return LockStatus::Ok;
        DWORD code = GetLastError();
        if (code != ERROR_LOCK_VIOLATION && code != ERROR_IO_PENDING) {
            error = "cannot lock " + name + ": " + systemText(code);
            break;
        }
        if (GetTickCount64() - start >= static_cast<ULONGLONG>(waitMs)) {
            error = name + " stayed locked for " + std::to_string(waitMs) + " ms";
            CloseHandle(t->locked);
            t->locked = INVALID_HANDLE_VALUE;
            return LockStatus::Busy;
        }
        Sleep(pause);
        pause = pause < 20 ? pause * 2 : 20;
    }
    CloseHandle(t->locked);
    t->locked = INVALID_HANDLE_VALUE;
    return LockStatus::Failed;
}

void unlock(Handle lock) {
    Token *t = tokenOf(lock);
    if (t->locked == INVALID_HANDLE_VALUE) return;
    OVERLAPPED at{};
    UnlockFileEx(t->locked, 0, 1, 0, &at);
    CloseHandle(t->locked);
    t->locked = INVALID_HANDLE_VALUE;
}

namespace {

// Commits running now; a console's Ctrl-C or close waits for them before
// the default handler ends the process.
std::atomic<int> gCommits{0};

BOOL WINAPI waitForCommits(DWORD) {
    for (int i = 0; i < 1000 && gCommits.load() > 0; ++i) Sleep(10);
    return FALSE;
}

}  // namespace

CommitSignalsHeld::CommitSignalsHeld() {
    static std::atomic<bool> installed{false};
    if (!installed.exchange(true)) SetConsoleCtrlHandler(waitForCommits, TRUE);
    ++gCommits;
    saved_[0] = 0;
}

CommitSignalsHeld::~CommitSignalsHeld() { --gCommits; }

bool writeSyncedAt(Handle dir, const std::string &name, std::string_view text, File &out, std::string &error) {
    // CREATE_ALWAYS: a file of this name can only be what a killed writer
    // left, since the caller holds the lock that every writer takes.
    std::wstring path = pathAt(dir, name);
    HANDLE h = openNoFollow(path, GENERIC_WRITE, CREATE_ALWAYS);
    if (h == INVALID_HANDLE_VALUE) {
        error = "cannot write " + name + ": " + systemText();
        return false;
    }
    File f(ours(h));
    FileIdentity id;
    if (!writeAll(h, text) || !FlushFileBuffers(h) || !identityOf(f.get(), id)) {
        error = "cannot write " + name + ": " + systemText();
        f.reset();
        DeleteFileW(path.c_str());
        return false;
    }
    // A rename keeps the file's number, size and time: the snapshot stays true.
    out.reset(snapshot(id));
    return true;
}

bool renameAt(Handle dir, const std::string &from, const std::string &to, std::string &error) {
    DWORD code = 0;
    if (replaceFile(pathAt(dir, from), pathAt(dir, to), code)) return true;
    error = "cannot replace " + to + ": " + systemText(code);
    return false;
}

void removeAt(Handle dir, const std::string &name) { DeleteFileW(pathAt(dir, name).c_str()); }

// MOVEFILE_WRITE_THROUGH has made every move durable already.
bool syncDir(Handle, std::string &) { return true; }

bool moveAsideAt(Handle dir, const std::string &name, const std::string &base, std::string &chosen,
                 std::string &error) {
    std::wstring from = pathAt(dir, name);
    chosen = base;
    DWORD code = 0;
    for (int n = 1; n <= 1000; chosen = base + "-" + std::to_string(n++)) {
        // Without MOVEFILE_REPLACE_EXISTING the move never replaces a file,
        // so an earlier copy is never lost; directories move as well.
        if (MoveFileExW(from.c_str(), pathAt(dir, chosen).c_str(), MOVEFILE_WRITE_THROUGH)) return true;
        code = GetLastError();
        if (code != ERROR_ALREADY_EXISTS && code != ERROR_FILE_EXISTS) break;
    }
    error = systemText(code);
    return false;
}

void appendAt(Handle dir, const std::string &name, std::string_view text) {
    HANDLE h = openNoFollow(pathAt(dir, name), FILE_APPEND_DATA, OPEN_ALWAYS);
    if (h == INVALID_HANDLE_VALUE) return;
    File f(ours(h));
    // One write per line, so lines of two processes never interleave.
    if (isRegular(h)) (void)writeAll(h, text);
}

PlaceStatus writeFileAtomically(const std::string &path, std::string_view text, bool overwrite, std::string &error) {
    std::wstring target = wide(path);
    DWORD attributes = GetFileAttributesW(target.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        if (!overwrite) return error = path + " already exists", PlaceStatus::Exists;
        if (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE))
            return error = path + " exists and is not a regular file", PlaceStatus::NotRegular;
    }
    static std::atomic<unsigned> counter{0};
    std::wstring tmp = target + L".tmp-" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(counter++);
    HANDLE h = CreateFileW(tmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return error = "cannot create a file beside " + path + ": " + systemText(), PlaceStatus::Failed;
    bool ok = writeAll(h, text) && FlushFileBuffers(h);
    DWORD code = GetLastError();
    CloseHandle(h);
    if (!ok) {
        DeleteFileW(tmp.c_str());
        return error = "cannot write " + path + ": " + systemText(code), PlaceStatus::Failed;
    }
    // Without overwrite the move fails on an existing name, which makes that
    // case race-free; with it the move replaces in one step.
    bool placed = overwrite ? replaceFile(tmp, target, code)
                            : MoveFileExW(tmp.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH) != 0;
    if (!placed && !overwrite) code = GetLastError();
    if (!placed) {
        DeleteFileW(tmp.c_str());
        if (code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS)
            return error = path + " already exists", PlaceStatus::Exists;
        return error = "cannot create " + path + ": " + systemText(code), PlaceStatus::Failed;
    }
    return PlaceStatus::Ok;
}

int processId() { return static_cast<int>(GetCurrentProcessId()); }

std::tm utcNow() {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    gmtime_s(&tm, &now);
    return tm;
}

}  // namespace velsyscfg::os

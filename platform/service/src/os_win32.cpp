// Win32 implementation of the service's operating-system interface.  Every
// path goes through the wide API, converted from UTF-8, so a state
// directory under a user name with non-ASCII letters works.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>
#include <windows.h>

#include <cstdlib>
#include <cwchar>

#include "os.h"

namespace velsyscfg::os {
namespace {

std::wstring wide(const std::string &text) {
    if (text.empty()) return {};
    int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
    return out;
}

std::string utf8(const wchar_t *text) {
    if (!text || !*text) return {};
    int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(n > 0 ? n - 1 : 0), '\0');
    if (n > 1) WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
    return out;
}

std::string errorText(DWORD code = GetLastError()) {
    wchar_t *message = nullptr;
    DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                             nullptr, code, 0, reinterpret_cast<wchar_t *>(&message), 0, nullptr);
    std::string text = n ? utf8(message) : "error " + std::to_string(code);
    if (message) LocalFree(message);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
    return text;
}

struct Handle {
    HANDLE h;
    explicit Handle(HANDLE handle) : h(handle) {}
    Handle(const Handle &) = delete;
    Handle &operator=(const Handle &) = delete;
    ~Handle() {
        if (ok()) CloseHandle(h);
    }
    bool ok() const { return h != INVALID_HANDLE_VALUE && h != nullptr; }
};

// Readers share delete access, so a save can replace the file they hold.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

FileId idOf(HANDLE file) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(file, &info)) return {};
    ULARGE_INTEGER written{};
    written.LowPart = info.ftLastWriteTime.dwLowDateTime;
    written.HighPart = info.ftLastWriteTime.dwHighDateTime;
    return {info.dwVolumeSerialNumber, (uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow,
            (uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow, static_cast<int64_t>(written.QuadPart) * 100};
}

bool writeAll(HANDLE file, const std::string &data) {
    size_t done = 0;
    while (done < data.size()) {
        DWORD chunk = static_cast<DWORD>(std::min<size_t>(data.size() - done, 1u << 30)), written = 0;
        if (!WriteFile(file, data.data() + done, chunk, &written, nullptr) || written == 0) return false;
        done += written;
    }
    return true;
}

bool isSeparator(char c) { return c == '/' || c == '\\'; }

std::string wideEnvironment(const wchar_t *name) { return utf8(_wgetenv(name)); }

}  // namespace

int processId() { return static_cast<int>(GetCurrentProcessId()); }

std::tm utcTime(std::time_t when) {
    std::tm tm{};
    gmtime_s(&tm, &when);
    return tm;
}

std::tm localTime(std::time_t when) {
    std::tm tm{};
    localtime_s(&tm, &when);
    return tm;
}

FileId fileId(const std::string &path) {
    Handle file(CreateFileW(wide(path).c_str(), 0, kShareAll, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    return file.ok() ? idOf(file.h) : FileId{};
}

bool makeDirectories(const std::string &path, std::string &error) {
    for (size_t pos = 1; pos <= path.size(); ++pos) {
        if (pos != path.size() && !isSeparator(path[pos])) continue;
        std::string part = path.substr(0, pos);
        if (part.size() == 2 && part[1] == ':') continue;  // a drive
        if (!CreateDirectoryW(wide(part).c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
            error = "cannot create " + part + ": " + errorText();
            return false;
        }
    }
    DWORD attributes = GetFileAttributesW(wide(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        error = path + " is not a directory";
        return false;
    }
    return true;
}

bool readFile(const std::string &path, size_t limit, std::string &text, FileId &id, bool &absent,
              std::string &error) {
    text.clear();
    id = {};
    absent = false;
    Handle file(CreateFileW(wide(path).c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.ok()) {
        DWORD code = GetLastError();
        absent = code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND;
        error = "cannot open " + path + ": " + errorText(code);
        return absent;
    }
    char buf[4096];
    for (;;) {
        DWORD n = 0;
        if (!ReadFile(file.h, buf, sizeof buf, &n, nullptr)) {
            error = "cannot read " + path + ": " + errorText();
            return false;
        }
        if (n == 0) break;
        text.append(buf, n);
        if (text.size() > limit) break;
    }
    id = idOf(file.h);
    return true;
}

bool writeFileSynced(const std::string &path, const std::string &text, bool exclusive, bool /*privateToUser*/,
                     std::string &error) {
    // The user's own directories are private to the user already.
    std::wstring name = wide(path);
    Handle file(CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, exclusive ? CREATE_NEW : CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.ok()) {
        error = "cannot create " + path + ": " + errorText();
        return false;
    }
    if (!writeAll(file.h, text) || !FlushFileBuffers(file.h)) {
        error = "cannot write " + path + ": " + errorText();
        CloseHandle(file.h);
        file.h = INVALID_HANDLE_VALUE;
        DeleteFileW(name.c_str());
        return false;
    }
    return true;
}

bool replaceFile(const std::string &from, const std::string &to, std::string &error) {
    std::wstring source = wide(from), target = wide(to);
    // A reader of another program that opened the file without sharing
    // delete access holds it for a moment only: wait for it a little.
    for (int attempt = 0;; ++attempt) {
        if (MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
            return true;
        DWORD code = GetLastError();
        if ((code != ERROR_ACCESS_DENIED && code != ERROR_SHARING_VIOLATION) || attempt == 50) {
            error = "cannot replace " + to + ": " + errorText(code);
            return false;
        }
        Sleep(10);
    }
}

bool moveNoReplace(const std::string &from, const std::string &to, bool &exists, std::string &error) {
    exists = false;
    if (MoveFileExW(wide(from).c_str(), wide(to).c_str(), MOVEFILE_WRITE_THROUGH)) return true;
    DWORD code = GetLastError();
    exists = code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS;
    error = "cannot create " + to + ": " + errorText(code);
    return false;
}

// MOVEFILE_WRITE_THROUGH has made the move durable already.
bool syncDirectory(const std::string &) { return true; }

void removeFile(const std::string &path) { DeleteFileW(wide(path).c_str()); }

void removeFilesStartingWith(const std::string &dir, const std::string &prefix) {
    std::wstring base = wide(dir) + L"\\";
    WIN32_FIND_DATAW found{};
    HANDLE search = FindFirstFileW((base + wide(prefix) + L"*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return;
    do {
        if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) DeleteFileW((base + found.cFileName).c_str());
    } while (FindNextFileW(search, &found));
    FindClose(search);
}

void appendLine(const std::string &path, const std::string &line) {
    Handle file(CreateFileW(wide(path).c_str(), FILE_APPEND_DATA, kShareAll, nullptr, OPEN_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file.ok()) (void)writeAll(file.h, line);
}

FileLock::~FileLock() {
    if (handle_ != -1) CloseHandle(reinterpret_cast<HANDLE>(handle_));  // closing gives the lock back
}

bool FileLock::lock(const std::string &path, std::string &error) {
    HANDLE file = CreateFileW(wide(path).c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        error = "cannot open the lock file " + path + ": " + errorText();
        return false;
    }
    handle_ = reinterpret_cast<intptr_t>(file);
    OVERLAPPED at{};
    if (!LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &at)) {
        error = "cannot lock " + path + ": " + errorText();
        return false;
    }
    return true;
}

std::string stateDirectoryOverride() { return wideEnvironment(L"VELSYSCFG_STATE_DIR"); }

std::string defaultStateDirectory() {
    std::string base = wideEnvironment(L"LOCALAPPDATA");
    if (base.empty()) {
        std::string profile = wideEnvironment(L"USERPROFILE");
        if (profile.empty()) return {};
        base = profile + "\\AppData\\Local";
    }
    return base + "\\velsyscfg";
}

std::string hostName() {
    wchar_t name[256] = {};
    DWORD size = 255;
    if (!GetComputerNameExW(ComputerNameDnsHostname, name, &size) || size == 0) return "localhost";
    return utf8(name);
}

std::string primaryIpv4() {
    std::string found = "127.0.0.1";
    ULONG size = 16 * 1024;
    for (int attempt = 0; attempt < 3; ++attempt) {
        std::string buffer(size, '\0');
        auto *list = reinterpret_cast<IP_ADAPTER_ADDRESSES *>(buffer.data());
        ULONG rc = GetAdaptersAddresses(AF_INET, GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER,
                                        nullptr, list, &size);
        if (rc == ERROR_BUFFER_OVERFLOW) continue;
        if (rc != NO_ERROR) return found;
        for (auto *a = list; a; a = a->Next) {
            if (a->OperStatus != IfOperStatusUp || a->IfType == IF_TYPE_SOFTWARE_LOOPBACK) continue;
            for (auto *u = a->FirstUnicastAddress; u; u = u->Next) {
                auto *in = reinterpret_cast<sockaddr_in *>(u->Address.lpSockaddr);
                if (in->sin_family != AF_INET) continue;
                const unsigned char *b = reinterpret_cast<const unsigned char *>(&in->sin_addr);
                return std::to_string(b[0]) + "." + std::to_string(b[1]) + "." + std::to_string(b[2]) + "." +
                       std::to_string(b[3]);
            }
        }
        return found;
    }
    return found;
}

namespace {
// The true version: GetVersionEx answers what the program's manifest claims.
std::optional<OSVERSIONINFOW> systemVersion() {
    using RtlGetVersionFn = LONG(WINAPI *)(OSVERSIONINFOW *);
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    auto get = ntdll ? reinterpret_cast<RtlGetVersionFn>(
                           reinterpret_cast<void *>(GetProcAddress(ntdll, "RtlGetVersion")))
                     : nullptr;
    OSVERSIONINFOW info{};
    info.dwOSVersionInfoSize = sizeof info;
    if (!get || get(&info) != 0) return std::nullopt;
    return info;
}
}  // namespace

std::optional<std::string> systemRelease() {
    auto v = systemVersion();
    if (!v) return std::nullopt;
    return std::to_string(v->dwMajorVersion) + "." + std::to_string(v->dwMinorVersion) + "." +
           std::to_string(v->dwBuildNumber);
}

std::optional<std::string> systemDescription() {
    auto release = systemRelease();
    if (!release) return std::nullopt;
    return "Windows " + *release + " x86_64";
}

std::optional<double> primaryDiskBytes(bool freeOnly) {
    std::wstring drive = _wgetenv(L"SystemDrive") ? std::wstring(_wgetenv(L"SystemDrive")) + L"\\" : L"C:\\";
    ULARGE_INTEGER available{}, total{}, free{};
    if (!GetDiskFreeSpaceExW(drive.c_str(), &available, &total, &free)) return std::nullopt;
    return static_cast<double>(freeOnly ? available.QuadPart : total.QuadPart);
}

std::optional<Memory> memory() {
    MEMORYSTATUSEX s{};
    s.dwLength = sizeof s;
    if (!GlobalMemoryStatusEx(&s)) return std::nullopt;
    return Memory{double(s.ullTotalPhys), double(s.ullAvailPhys), double(s.ullTotalPageFile),
                  double(s.ullAvailPageFile)};
}

}  // namespace velsyscfg::os

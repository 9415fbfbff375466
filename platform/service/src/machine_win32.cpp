// The machine's facts on Windows.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>
#include <windows.h>

#include <cwchar>

#include "machine.h"
#include "vantelo/win32_text.hpp"

namespace velsyscfg::machine {

using vantelo::win32::utf8;

std::tm localTime(std::time_t when) {
    std::tm tm{};
    // The Windows localtime_s takes the result first and the time second, the reverse of the C
    // standard's order.
    localtime_s(&tm, &when);
    return tm;
}

std::string hostName() {
    wchar_t name[256] = {};
    // Goes in as the room in characters, one less than the zeroed array, and comes back as the
    // length of the name.
    DWORD size = 255;
    if (!GetComputerNameExW(ComputerNameDnsHostname, name, &size) || size == 0) return "localhost";
    return utf8(name);
}

std::string primaryIpv4() {
    std::string found = "127.0.0.1";
    ULONG size = 16 * 1024;
    // On ERROR_BUFFER_OVERFLOW the call has written the size it needs into size, and the next
    // round allocates that much. The need can grow again between two calls when an adapter
    // appears, hence a few rounds; after the third the loopback address is the answer.
    for (int attempt = 0; attempt < 3; ++attempt) {
        std::string buffer(size, '\0');
        // The list and everything it links to lie inside buffer, which dies with this round, so
        // the address is turned into text before leaving it.
        auto *list = reinterpret_cast<IP_ADAPTER_ADDRESSES *>(buffer.data());
        ULONG rc = GetAdaptersAddresses(
            AF_INET, GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER, nullptr, list, &size);
        if (rc == ERROR_BUFFER_OVERFLOW) continue;
        if (rc != NO_ERROR) return found;
        for (auto *a = list; a; a = a->Next) {
            if (a->OperStatus != IfOperStatusUp || a->IfType == IF_TYPE_SOFTWARE_LOOPBACK) continue;
            for (auto *u = a->FirstUnicastAddress; u; u = u->Next) {
                auto *in = reinterpret_cast<sockaddr_in *>(u->Address.lpSockaddr);
                if (in->sin_family != AF_INET) continue;
                // The address is stored in network order, so its bytes are already in dotted
                // order: C0 A8 01 05 reads as 192.168.1.5.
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
    // GetModuleHandleW adds no reference to the library, so there is nothing to release
    // afterwards.
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    auto get = ntdll
                   ? reinterpret_cast<RtlGetVersionFn>(reinterpret_cast<void *>(GetProcAddress(ntdll, "RtlGetVersion")))
                   : nullptr;
    OSVERSIONINFOW info{};
    // The size has to be set before the call, since it tells the system which structure it is
    // filling.
    info.dwOSVersionInfoSize = sizeof info;
    if (!get || get(&info) != 0) return std::nullopt;
    return info;
}
}  // namespace

std::optional<std::string> systemRelease() {
    auto v = systemVersion();
    if (!v) return std::nullopt;
    // Major 10, minor 0 and build 19045 give "10.0.19045".
    return std::to_string(v->dwMajorVersion) + "." + std::to_string(v->dwMinorVersion) + "." +
           std::to_string(v->dwBuildNumber);
}

std::optional<std::string> systemDescription() {
    auto release = systemRelease();
    if (!release) return std::nullopt;
    return "Windows " + *release + " x86_64";
}

std::optional<double> primaryDiskBytes(bool freeOnly) {
    // SystemDrive holds a drive such as "C:" with no backslash; adding one names the root
    // directory instead of the current directory on that drive.
    std::wstring drive = _wgetenv(L"SystemDrive") ? std::wstring(_wgetenv(L"SystemDrive")) + L"\\" : L"C:\\";
    ULARGE_INTEGER available{}, total{}, free{};
    if (!GetDiskFreeSpaceExW(drive.c_str(), &available, &total, &free)) return std::nullopt;
    // The available figure respects the caller's disk quota, so it can be lower than the free
    // space of the whole volume.
    return static_cast<double>(freeOnly ? available.QuadPart : total.QuadPart);
}

std::optional<Memory> memory() {
    MEMORYSTATUSEX s{};
    // GlobalMemoryStatusEx fails unless dwLength is set first.
    s.dwLength = sizeof s;
    if (!GlobalMemoryStatusEx(&s)) return std::nullopt;
    // The page file figures are commit limits that include physical memory, so they stand for RAM
    // and swap together, as on POSIX.
    return Memory{double(s.ullTotalPhys), double(s.ullAvailPhys), double(s.ullTotalPageFile),
                  double(s.ullAvailPageFile)};
}

}  // namespace velsyscfg::machine

// System properties read from the real machine the service runs on.
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/statvfs.h>
#include <sys/sysinfo.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cctype>
#include <ctime>

#include "host.h"

namespace velsyscfg {

std::string hostName() {
    char buf[256] = {};
    if (gethostname(buf, sizeof buf - 1) != 0) return "localhost";
    return buf;
}

std::string primaryIpv4() {
    std::string found = "127.0.0.1";
    ifaddrs *list = nullptr;
    if (getifaddrs(&list) != 0) return found;
    for (ifaddrs *a = list; a; a = a->ifa_next) {
        if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET || (a->ifa_flags & IFF_LOOPBACK)) continue;
        if (!(a->ifa_flags & IFF_UP)) continue;
        char text[INET_ADDRSTRLEN];
        auto *in = reinterpret_cast<sockaddr_in *>(a->ifa_addr);
        if (inet_ntop(AF_INET, &in->sin_addr, text, sizeof text)) {
            found = text;
            break;
        }
    }
    freeifaddrs(list);
    return found;
}

bool isLocalTarget(const char *target) {
    if (!target || !*target) return true;
    std::string t;
    for (const char *p = target; *p; ++p) t += static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
    if (t == "localhost" || t == "127.0.0.1" || t == "::1") return true;
    std::string own = hostName();
    for (auto &c : own) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return t == own;
}

std::optional<Value> hostProperty(int32_t id) {
    switch (id) {
    case VelSysCfgSystemPropertyHostname: return hostName();
    case VelSysCfgSystemPropertyIpAddress: return primaryIpv4();
    case VelSysCfgSystemPropertyInstalledApiVersion: return std::string("1.0.0");
    case VelSysCfgSystemPropertyIsDst: {
        std::time_t now = std::time(nullptr);
        std::tm tm{};
        localtime_r(&now, &tm);
        return int32_t{tm.tm_isdst > 0};
    }
    case VelSysCfgSystemPropertyOperatingSystemVersion:
    case VelSysCfgSystemPropertyOperatingSystemDescription: {
        utsname u{};
        if (uname(&u) != 0) return std::nullopt;
        if (id == VelSysCfgSystemPropertyOperatingSystemVersion) return std::string(u.release);
        return (std::string(u.sysname) + " " + u.release + " " + u.version + " " + u.machine).substr(0, kMaxText);
    }
    case VelSysCfgSystemPropertyPrimaryDiskTotal:
    case VelSysCfgSystemPropertyPrimaryDiskFree: {
        struct statvfs v {};
        if (statvfs("/", &v) != 0) return std::nullopt;
        double blocks = id == VelSysCfgSystemPropertyPrimaryDiskTotal ? double(v.f_blocks) : double(v.f_bavail);
        return blocks * double(v.f_frsize);
    }
    case VelSysCfgSystemPropertyMemoryPhysTotal:
    case VelSysCfgSystemPropertyMemoryPhysFree:
    case VelSysCfgSystemPropertyMemoryLargestBlock:
    case VelSysCfgSystemPropertyMemoryVirtTotal:
    case VelSysCfgSystemPropertyMemoryVirtFree: {
        struct sysinfo s {};
        if (sysinfo(&s) != 0) return std::nullopt;
        double unit = s.mem_unit;
        switch (id) {
        case VelSysCfgSystemPropertyMemoryPhysTotal: return double(s.totalram) * unit;
        case VelSysCfgSystemPropertyMemoryPhysFree:
        case VelSysCfgSystemPropertyMemoryLargestBlock: return double(s.freeram) * unit;
        case VelSysCfgSystemPropertyMemoryVirtTotal: return double(s.totalram + s.totalswap) * unit;
        default: return double(s.freeram + s.freeswap) * unit;
        }
    }
    default: return std::nullopt;
    }
}

}  // namespace velsyscfg

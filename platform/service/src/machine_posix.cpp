// The machine's facts on POSIX systems.
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/statvfs.h>
#include <sys/sysinfo.h>
#include <sys/utsname.h>
#include <unistd.h>

#include "machine.h"

namespace velsyscfg::machine {

std::tm localTime(std::time_t when) {
    std::tm tm{};
    localtime_r(&when, &tm);
    return tm;
}

std::string hostName() {
    char buf[256] = {};
    // gethostname may leave a truncated name without a terminator; the zeroed buffer and the byte
    // held back keep the text terminated.
    if (gethostname(buf, sizeof buf - 1) != 0) return "localhost";
    return buf;
}

std::string primaryIpv4() {
    std::string found = "127.0.0.1";
    ifaddrs *list = nullptr;
    if (getifaddrs(&list) != 0) return found;
    for (ifaddrs *a = list; a; a = a->ifa_next) {
        // An interface without an address has a null ifa_addr, so that test must come before the
        // family is read.
        if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET || (a->ifa_flags & IFF_LOOPBACK)) continue;
        if (!(a->ifa_flags & IFF_UP)) continue;
        char text[INET_ADDRSTRLEN];
        auto *in = reinterpret_cast<sockaddr_in *>(a->ifa_addr);
        if (inet_ntop(AF_INET, &in->sin_addr, text, sizeof text)) {
            found = text;
            // Leaves by break, not return, so that the list is still freed below.
            break;
        }
    }
    freeifaddrs(list);
    return found;
}

std::optional<std::string> systemRelease() {
    utsname u{};
    if (uname(&u) != 0) return std::nullopt;
    return std::string(u.release);
}

std::optional<std::string> systemDescription() {
    utsname u{};
    if (uname(&u) != 0) return std::nullopt;
    return std::string(u.sysname) + " " + u.release + " " + u.version + " " + u.machine;
}

std::optional<double> primaryDiskBytes(bool freeOnly) {
    struct statvfs v {};
    if (statvfs("/", &v) != 0) return std::nullopt;
    // Blocks are counted in units of f_frsize: 1000 blocks of 4096 bytes give 4096000. Converting
    // before multiplying avoids integer overflow.
    return (freeOnly ? double(v.f_bavail) : double(v.f_blocks)) * double(v.f_frsize);
}

std::optional<Memory> memory() {
    struct sysinfo s {};
    if (sysinfo(&s) != 0) return std::nullopt;
    // sysinfo counts memory in units of mem_unit bytes, so each sum is scaled by it. The virtual
    // figures are RAM plus swap.
    double unit = s.mem_unit;
    return Memory{double(s.totalram) * unit, double(s.freeram) * unit, double(s.totalram + s.totalswap) * unit,
                  double(s.freeram + s.freeswap) * unit};
}

}  // namespace velsyscfg::machine

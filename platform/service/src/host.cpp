// System properties read from the real machine the service runs on.
#include <cctype>
#include <ctime>

#include "host.h"
#include "machine.h"

namespace velsyscfg {

// Answers system property reads from the live machine and decides whether a target name means this
// machine. hostProperty picks a machine query by property number and wraps the answer as a Value.
// A failed query and a number it does not handle both come back as nullopt, so a caller cannot
// tell them apart. Nothing is cached here, so two reads in a row may differ.
std::string hostName() { return machine::hostName(); }

std::string primaryIpv4() { return machine::primaryIpv4(); }

// Whole strings are compared in lower case: "LocalHost" matches, but this machine's own IPv4
// address from primaryIpv4 is not looked at.
bool isLocalTarget(const char *target) {
    if (!target || !*target) return true;
    std::string t;
    // The cast to unsigned char matters: tolower is undefined for the negative values that bytes
    // above 127 have where char is signed.
    for (const char *p = target; *p; ++p) t += static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
    if (t == "localhost" || t == "127.0.0.1" || t == "::1") return true;
    std::string own = hostName();
    for (auto &c : own) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return t == own;
}

std::optional<Value> hostProperty(int32_t id) {
    switch (id) {
    case VelSysCfgSystemPropertyHostname:
        return hostName();
    case VelSysCfgSystemPropertyIpAddress:
        return primaryIpv4();
    case VelSysCfgSystemPropertyInstalledApiVersion:
        return std::string("1.0.0");
    case VelSysCfgSystemPropertyIsDst:
        // tm_isdst is negative when the state is unknown; the test for above zero reports that as
        // 0, like standard time.
        return int32_t{machine::localTime(std::time(nullptr)).tm_isdst > 0};
    case VelSysCfgSystemPropertyOperatingSystemVersion:
        if (auto release = machine::systemRelease()) return *release;
        return std::nullopt;
    case VelSysCfgSystemPropertyOperatingSystemDescription:
        if (auto description = machine::systemDescription()) return description->substr(0, kMaxText);
        return std::nullopt;
    case VelSysCfgSystemPropertyPrimaryDiskTotal:
    case VelSysCfgSystemPropertyPrimaryDiskFree:
        if (auto bytes = machine::primaryDiskBytes(id == VelSysCfgSystemPropertyPrimaryDiskFree)) return *bytes;
        return std::nullopt;
    case VelSysCfgSystemPropertyMemoryPhysTotal:
    case VelSysCfgSystemPropertyMemoryPhysFree:
    case VelSysCfgSystemPropertyMemoryLargestBlock:
    case VelSysCfgSystemPropertyMemoryVirtTotal:
    case VelSysCfgSystemPropertyMemoryVirtFree: {
        auto m = machine::memory();
        if (!m) return std::nullopt;
        switch (id) {
        case VelSysCfgSystemPropertyMemoryPhysTotal:
            return m->physTotal;
        case VelSysCfgSystemPropertyMemoryPhysFree:
        case VelSysCfgSystemPropertyMemoryLargestBlock:
            // The largest block has no query of its own and is answered with the free physical
            // memory.
            return m->physFree;
        case VelSysCfgSystemPropertyMemoryVirtTotal:
            return m->virtTotal;
        // Only MemoryVirtFree can arrive here, because the outer case labels let in just these
        // five numbers.
        default:
            return m->virtFree;
        }
    }
    default:
        return std::nullopt;
    }
}

}  // namespace velsyscfg

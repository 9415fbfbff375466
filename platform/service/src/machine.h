// The facts of the machine the service runs on, for the system properties
// that the machine itself answers (host.cpp).  machine_posix.cpp and
// machine_win32.cpp ask the operating system.
#pragma once

#include <ctime>
#include <optional>
#include <string>

namespace velsyscfg::machine {

std::string hostName();
// The first IPv4 address of an interface that is up and not a loopback;
// 127.0.0.1 when there is none.
std::string primaryIpv4();
std::tm localTime(std::time_t when);
std::optional<std::string> systemRelease();
std::optional<std::string> systemDescription();
std::optional<double> primaryDiskBytes(bool freeOnly);
struct Memory {
    double physTotal = 0, physFree = 0, virtTotal = 0, virtFree = 0;
};
std::optional<Memory> memory();

}  // namespace velsyscfg::machine

// The real machine behind the simulated system.
#pragma once

#include <optional>
#include <string>

#include "value.h"

namespace velsyscfg {

std::string hostName();
std::string primaryIpv4();
// A null or empty target, "localhost", a loopback address or this machine's
// own host name.
bool isLocalTarget(const char *target);
// The system properties that the machine itself answers; nullopt for the
// others.  Sizes are in bytes.
std::optional<Value> hostProperty(int32_t id);

}  // namespace velsyscfg

// A remote station as a system of the service: its chassis become the
// system's resources, and its Redfish service keeps their settings in place
// of the local state directory.
#pragma once

#include <memory>
#include <string>

#include "service.h"

namespace velsyscfg::remote {

// Opens a session's system on the station named by `target`.
VelSysCfgStatus openStation(const char *target, const char *user, const char *password, uint32_t connectMsec,
                            std::shared_ptr<System> &out);

// The stations discovery finds: SSDP answers within `waitMsec`, then the
// hosts file; each named once, in the format asked for.
VelSysCfgStatus findStations(uint32_t waitMsec, bool asIp, std::vector<std::string> &names);

}  // namespace velsyscfg::remote

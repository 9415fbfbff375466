// Statuses: their descriptions and the detail of the latest failure.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "velsyscfg.h"

namespace velsyscfg {

std::string describeStatus(VelSysCfgStatus status);
std::optional<VelSysCfgStatus> statusByName(std::string_view name);
// The detail of the latest failure of this kind on this thread (or, when the
// thread has none, in the process): a file name and line, a refused value.
void setStatusDetail(VelSysCfgStatus status, std::string detail);
// Records the detail and returns the status, for `return fail(...)`.
VelSysCfgStatus fail(VelSysCfgStatus status, std::string detail);

}  // namespace velsyscfg

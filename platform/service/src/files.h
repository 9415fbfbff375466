// Files that the service writes or reads on a caller's request: exported
// configurations and hardware reports.
#pragma once

#include <string>
#include <vector>

#include "system.h"

namespace velsyscfg {

// Writes a whole file or nothing: a temporary file in the same directory,
// synced, then moved into place.  Without `overwrite` an existing file is
// left alone and VelSysCfg_FileAlreadyExists comes back.
VelSysCfgStatus writeFileAtomically(const std::string &path, const std::string &text, bool overwrite);

// The committed settings of the resources of the given experts (all when the
// list is empty).
VelSysCfgStatus exportConfiguration(System &sys, const std::vector<std::string> &experts, std::string &text);
// Checks the whole file first and changes nothing unless every entry can be
// applied.  `replace` resets the settings a resource's entry leaves out.
VelSysCfgStatus importConfiguration(System &sys, const std::string &path, const std::vector<std::string> &experts,
                                    bool replace, std::string &summary);
bool parseConfiguration(std::string_view text, const std::string &source, std::vector<StateMap> &entries,
                        std::string &error);

VelSysCfgStatus hardwareReport(System &sys, bool asToml, std::string &text);

}  // namespace velsyscfg

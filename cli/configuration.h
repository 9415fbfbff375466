// Export and import beyond the service's own files: standard output and
// input ("-"), and one chassis's settings applied to another chassis or to
// every chassis of its model.
#ifndef VELSYSCFG_CLI_CONFIGURATION_H
#define VELSYSCFG_CLI_CONFIGURATION_H

#include <string>

#include "service.h"

namespace cli {

// An export or import file is read from standard input up to this size, the
// largest the service reads.
inline constexpr size_t maxConfigurationBytes = 16u << 20;

void export_configuration(Service &service, const std::string &file, bool overwrite);

struct ImportRequest {
    std::string file;  // "-" for standard input
    bool replace = false;
    std::string to;        // the chassis to apply one entry to, or empty
    bool byModel = false;  // apply one entry to every chassis of its model
    std::string from;      // the entry (name or serial) when the file holds several
};
void import_configuration(Service &service, const ImportRequest &request);

}  // namespace cli

#endif

// Opening the file that the resources report is written to at exit.
#pragma once

#include <cstdio>
#include <string>

namespace quornrte {

// `target` opened for writing, created or emptied; null with `why` saying
// why when it cannot be.  Never blocks on a reader that is not there.
std::FILE *openReportFile(const char *target, std::string &why);

}  // namespace quornrte

// The run-time's command line: GNU-style long options read from the
// program's argv, each standing in for an environment variable.
#pragma once

#include <functional>
#include <string>

namespace quornrte {

struct Setting {
    std::string value;
    std::string origin;  // "--view=qt" or "QUORN_VIEW=qt": what the messages quote
};

struct Settings {
    Setting view, script, resources;
    bool help = false, version = false;
};

using Environment = std::function<const char *(const char *name)>;

// Reads the variables, then the options of argv (argv[0] is the program),
// which win over them.  Arguments that are not options are the program's
// and left alone; "--" ends the options.  false with one line in `error`
// naming the option or variable at fault.
bool parseOptions(char **argv, const Environment &environment, Settings &settings, std::string &error);

// Whether the run is meant to be driven by a script, read without parsing
// so that settings which do not parse can still tell: a --script option in
// any form (an empty or missing value too), a QUORN_SCRIPT that is set, or
// the script view asked for by option or variable.
bool asksForScript(char **argv, const Environment &environment);

// The text of --help, for the program `program`.
std::string usageText(const std::string &program);

}  // namespace quornrte

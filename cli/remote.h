// velsyscfg's remote stations: --target, --user and the password for every
// command, and the commands trust and systems.
#ifndef VELSYSCFG_CLI_REMOTE_H
#define VELSYSCFG_CLI_REMOTE_H

#include <string>

namespace CLI {
class App;
}

namespace cli {

// Adds --target, --user and --password-file to the program, for every command.
void add_station_options(CLI::App &app);
// Adds the commands trust and systems; run_station_command runs the one that
// was given, returning -1 when neither was.
void add_station_commands(CLI::App &app);
int run_station_command();
// After parsing: checks the options and finds the password (from
// VELSYSCFG_PASSWORD, the file or a prompt).  Throws ToolError.
void resolve_station();

}  // namespace cli

#endif

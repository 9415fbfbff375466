// What the tool needs of the operating system, one file per system
// (os_posix.cpp, os_win32.cpp): the commands' logic stays in the shared
// files and a twin holds only its system's mechanism.
#ifndef VELSYSCFG_CLI_OS_H
#define VELSYSCFG_CLI_OS_H

#include <chrono>
#include <ctime>
#include <memory>
#include <string>

namespace cli::os {

// A new directory that only this user can enter, for the files handed to
// the service; its path in UTF-8.  ToolError when none can be made.
std::string make_private_directory();

// The whole of standard input or of a file, at most maxConfigurationBytes
// (ExitRefused beyond), so that a device or an endless pipe is refused
// instead of filling the memory.  A FIFO without a writer does not hold the
// file's open.  ToolError naming `shownAs` or the file on failure.
std::string read_standard_input(const std::string &shownAs);
std::string read_file(const std::string &file);

// Whether standard output is a terminal that a table can be redrawn on in
// place.
bool output_is_terminal();

// Asks `question` on the user's terminal (the controlling terminal, the
// console on Windows), whatever standard input and output are, and reads one
// line of at most `maxLength` bytes; echo off for a password.  False when
// there is no terminal to ask on.
bool ask_on_terminal(const std::string &question, bool echo, size_t maxLength, std::string &answer);

// Loads the GUI run-time (for its resource report) from the directories
// that hold the programs' own libraries, after any that LD_LIBRARY_PATH
// names, so that the binding layer's load of it by name finds it already
// there; the system's loader search follows when none has it.  The tool has
// no RUNPATH of its own: one would have the loader search those directories
// for libc and libm, and for the service, at every start.
void load_runtime_beside_program();

// Memory the process frees stays with it for its next allocations instead
// of going back to the system, large blocks included: a run builds a large
// system's parsed description, lets it go and then fills as much again, and
// every page handed back would be faulted in anew.  Where the C library
// offers no such setting, nothing changes.
void keep_freed_memory();

// The calendar time of `seconds` in UTC.
std::tm utc(std::time_t seconds);

// Ctrl-C and the system's other requests to stop (SIGTERM; on Windows
// Ctrl-Break and closing the console) stay held while a reading is made
// and end the wait between readings: the last rows are always whole.
class StopRequests {
  public:
    StopRequests();
    ~StopRequests();
    StopRequests(const StopRequests &) = delete;
    StopRequests &operator=(const StopRequests &) = delete;

    // Waits until `deadline`; false when a stop request came first, or
    // came during the reading before.
    bool wait_until(std::chrono::steady_clock::time_point deadline);

  private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace cli::os

#endif

// The probe program as a child process: started with this process's
// environment and its standard output in a pipe, read, killed, waited for.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

struct Child {
    intptr_t process = -1;  // a pid, or a process HANDLE
    intptr_t out = -1;      // the pipe's end: a descriptor, or a HANDLE
    bool started() const { return process != -1; }
};

Child spawnProbe(std::vector<std::string> args);
// Blocks until the child has written something; false at end of file.
bool waitForOutput(Child &c);
// Ends it at once, in the middle of whatever it does (SIGKILL, TerminateProcess).
void killNow(Child &c);
// Waits for the child and returns its exit code and what it printed.
std::pair<int, std::string> finish(Child c);

inline std::pair<int, std::string> runProbe(std::vector<std::string> args) { return finish(spawnProbe(std::move(args))); }

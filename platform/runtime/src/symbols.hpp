// Looking up the program's functions by name, and naming functions by address.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace quornrte {

bool isCIdentifier(std::string_view name);

// The address of the function `name` if the main executable itself defines
// and exports it; otherwise null with the reason in `why`.  Names reserved
// for the implementation (leading underscore) and `main` are refused too.
void *resolveProgramFunction(const std::string &name, std::string &why);

// The platform's part (symbols_posix.cpp, symbols_win32.cpp): the function
// `name` of the executable itself, without the name rules above.
void *findProgramFunction(const std::string &name, std::string &why);

// The exported name of the function at `address`, or the address in hex.
std::string describeFunction(const void *address);

// The directory that holds the engine library itself.
std::string engineDirectory();

// Takes the current directory out of the search for libraries loaded by
// plain name, so that a library lying where the program was started from is
// never loaded in place of the program's own (the binding layer loads the
// service by name).  POSIX never searches it: nothing to do there.
void protectLibrarySearch();

// The running program's executable; empty when it cannot be found.
std::filesystem::path programPath();

// The directory under share/ that holds the program's data: its file name
// on POSIX, without ".exe" on Windows.
std::filesystem::path programDataName(const std::filesystem::path &program);

}  // namespace quornrte

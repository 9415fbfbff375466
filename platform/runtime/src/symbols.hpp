// Looking up the program's callbacks by name, and naming functions by address.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace quornrte {

bool isCIdentifier(std::string_view name);

// The address of the callback `name` if the program's own module marks it
// with QUORN_CALLBACK (quornrte.h) and the mark holds a function of the
// program; otherwise null with the reason in `why`.  Names reserved for the
// implementation (leading underscore) and `main` are refused too.
void *resolveProgramFunction(const std::string &name, std::string &why);

// The exported name of the function at `address`, or the address in hex.
std::string describeFunction(const void *address);

// The engine library's own file, and the directory that holds it.
std::string enginePath();
std::string engineDirectory();

// What the operating system's part (symbols_posix.cpp, symbols_win32.cpp)
// offers the portable rules in symbols.cpp.
enum class MarkerLookup {
    Found,         // `value` holds the marker's contents
    Missing,       // no module exports that name
    Elsewhere,     // a library exports it, not the program; `owner` names it
    NotAConstant,  // the program exports the name, but not as a pointer constant
};
MarkerLookup findProgramMarker(const std::string &symbol, const void *&value, std::string &owner);

// A function the program (or a library it links) exports by that name, for
// the optional hooks a program offers the run-time; null when none does.
void *findProgramEntry(const char *name);

// Whether `address` lies in the code of the program's own module.
bool isProgramCode(const void *address);

// The running program's executable; empty when it cannot be found.
std::filesystem::path programPath();

// The directory under share/ that holds the program's data: its file name
// on POSIX, without ".exe" on Windows.
std::filesystem::path programDataName(const std::filesystem::path &program);

// The program's arguments and environment variables in UTF-8, as the
// engine reads its options and file names.  POSIX: `argv` and getenv as
// they are.  Windows: the narrow forms hold the ANSI code page, which has no
// room for most letters, so the wide command line is taken instead where it
// has as many arguments as `argv` (the program passed its main's), and the
// wide environment.  Both results live as long as the process.
char **utf8Arguments(char **argv);
const char *utf8Environment(const char *name);

// Takes the current directory out of the search for libraries loaded by
// plain name, so that a library lying where the program was started from is
// never loaded in place of the program's own (the binding layer loads the
// service by name).  POSIX never searches it: nothing to do there.
void protectLibrarySearch();

}  // namespace quornrte

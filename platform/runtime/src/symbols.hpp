// Looking up the program's functions by name, and naming functions by address.
#pragma once

#include <string>
#include <string_view>

namespace quornrte {

bool isCIdentifier(std::string_view name);

// The address of the function `name` if the main executable itself defines
// and exports it; otherwise null with the reason in `why`.  Names reserved
// for the implementation (leading underscore) and `main` are refused too.
void *resolveProgramFunction(const std::string &name, std::string &why);

// The exported name of the function at `address`, or the address in hex.
std::string describeFunction(const void *address);

// The directory that holds the engine library itself.
std::string engineDirectory();

}  // namespace quornrte

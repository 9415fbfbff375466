// Which names a panel file may bind: the portable rules.  The lookups
// themselves are the operating system's (symbols_posix.cpp).
#include "symbols.hpp"

namespace quornrte {

bool isCIdentifier(std::string_view name) {
    if (name.empty() || name.size() > 255) return false;
    auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
    if (!letter(name[0])) return false;
    for (char c : name)
        if (!letter(c) && !(c >= '0' && c <= '9')) return false;
    return true;
}

void *resolveProgramFunction(const std::string &name, std::string &why) {
    if (!isCIdentifier(name)) {
        why = "not a C identifier";
        return nullptr;
    }
    if (name[0] == '_' || name == "main") {
        why = "the name is reserved for the implementation";
        return nullptr;
    }
    // Being exported is not enough: a program exports the binding layer's
    // entry points too, and those must never be reachable from a file.
    const void *value = nullptr;
    std::string owner;
    switch (findProgramMarker("QuornCallback_" + name, value, owner)) {
    case MarkerLookup::Found:
        break;
    case MarkerLookup::Missing:
        why = "the program does not mark it as a callback (QUORN_CALLBACK(" + name +
              ") in the program, built with its symbols exported)";
        return nullptr;
    case MarkerLookup::Elsewhere:
        why = "its callback mark belongs to " + (owner.empty() ? std::string("a library") : owner) +
              ", not to the program";
        return nullptr;
    case MarkerLookup::NotAConstant:
        why = "QuornCallback_" + name + " is not a callback mark";
        return nullptr;
    }
    if (!value || !isProgramCode(value)) {
        why = "its callback mark does not hold a function of the program";
        return nullptr;
    }
    return const_cast<void *>(value);
}

}  // namespace quornrte

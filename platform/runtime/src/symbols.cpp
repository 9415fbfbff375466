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
    return findProgramFunction(name, why);
}

}  // namespace quornrte

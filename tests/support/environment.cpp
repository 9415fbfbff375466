/*
 * Builds the environment handed to a child process as a list of "NAME=value" strings. It starts
 * from this process's own variables, drops those that are to be unset or are given anew, then
 * appends the new settings. Entries are compared by name alone, under the platform's rule for
 * case. Separately, in sanitized builds, a program's neighbouring library directory can be added
 * to such a list before it is used.
 */
#include "environment.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>

#ifdef _WIN32
#include <windows.h>

#include "win32_command_line.h"
#else
// POSIX leaves it to the program to declare this.
extern char **environ;
#endif

namespace test_support {
namespace {

// Windows ignores case in variable names, so "Path" and "PATH" are one there. The casts matter
// because `toupper` is undefined for negative values.
bool sameName(const std::string &a, const std::string &b) {
#ifdef _WIN32
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::toupper(static_cast<unsigned char>(x)) == std::toupper(static_cast<unsigned char>(y));
           });
#else
    return a == b;
#endif
}

// Cuts at the first '=', so "A=b=c" gives "A"; without one the whole string is the name.
std::string nameOf(const std::string &entry) { return entry.substr(0, entry.find('=')); }

std::vector<std::string> ownEnvironment() {
    std::vector<std::string> entries;
#ifdef _WIN32
    wchar_t *own = GetEnvironmentStringsW();
    // The block is a run of null-terminated strings closed by an empty one, so each step skips the
    // text and its null.
    for (const wchar_t *entry = own; *entry; entry += wcslen(entry) + 1)
        // Entries such as "=C:=C:\..." are the shell's, with no name.
        if (*entry != L'=') entries.push_back(vantelo::win32::utf8(entry));
    FreeEnvironmentStringsW(own);
#else
    for (char **e = environ; *e; ++e) entries.emplace_back(*e);
#endif
    return entries;
}

}  // namespace

bool matches(const std::string &entry, const std::vector<std::string> &patterns) {
    const std::string name = nameOf(entry);
    for (const std::string &p : patterns) {
        // "XDG_*" matches every name starting with "XDG_", and a lone "*" matches everything.
        if (!p.empty() && p.back() == '*') {
            std::string prefix = p.substr(0, p.size() - 1);
            if (name.size() >= prefix.size() && sameName(name.substr(0, prefix.size()), prefix)) return true;
        } else if (sameName(name, p)) {
            return true;
        }
    }
    return false;
}

std::vector<std::string> environmentWith(const std::vector<std::string> &set, const std::vector<std::string> &unset) {
    // Runs parallel to `set`: `names[i]` belongs to `set[i]`, which the loop below relies on.
    std::vector<std::string> names;
    for (const std::string &s : set) names.push_back(nameOf(s));
    std::vector<std::string> out;
    for (std::string &entry : ownEnvironment())
        if (!matches(entry, unset) && !matches(entry, names)) out.push_back(std::move(entry));
    // A later setting of a name wins over an earlier one.
    for (size_t i = 0; i < set.size(); ++i) {
        // A=1, B=2, A=3 gives B=2, A=3: the first A is dropped because index 2 has the same name.
        bool later = false;
        for (size_t j = i + 1; j < set.size(); ++j) later = later || sameName(names[i], names[j]);
        if (!later) out.push_back(set[i]);
    }
    return out;
}

std::string programLibraryDir([[maybe_unused]] const std::string &program) {
#ifdef VANTELO_SANITIZED
    // For "/opt/x/bin/tool" this is "/opt/x/lib".
    return (std::filesystem::path(program).parent_path().parent_path() / "lib").string();
#else
    return {};
#endif
}

void addProgramLibraryDir(std::vector<std::string> &env, const std::string &program) {
    const std::string lib = programLibraryDir(program);
    if (lib.empty()) return;
    // An existing value is extended at its end, so directories already listed are searched first.
    auto named =
        std::find_if(env.begin(), env.end(), [](const std::string &e) { return e.rfind("LD_LIBRARY_PATH=", 0) == 0; });
    if (named != env.end())
        *named += ":" + lib;
    else
        env.push_back("LD_LIBRARY_PATH=" + lib);
}

}  // namespace test_support

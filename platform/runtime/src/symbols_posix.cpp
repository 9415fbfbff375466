// The program's functions by name, and names of functions, through the
// dynamic linker.
#include <dlfcn.h>
#include <elf.h>
#include <link.h>

#include <cstdio>

#include "symbols.hpp"

namespace quornrte {

namespace {

link_map *mainProgramMap() {
    static link_map *map = [] {
        link_map *m = nullptr;
        if (void *self = dlopen(nullptr, RTLD_LAZY | RTLD_NOLOAD)) {
            dlinfo(self, RTLD_DI_LINKMAP, &m);
            dlclose(self);
        }
        return m;
    }();
    return map;
}

}  // namespace

void *findProgramFunction(const std::string &name, std::string &why) {
    void *address = dlsym(RTLD_DEFAULT, name.c_str());
    if (!address) {
        why = "the program exports no function of that name (is it built with its symbols exported?)";
        return nullptr;
    }
    // dlsym searches every loaded library too: make sure the symbol found is
    // a function that the executable itself defines.
    Dl_info info{};
    link_map *owner = nullptr;
    ElfW(Sym) *symbol = nullptr;
    if (!dladdr1(address, &info, reinterpret_cast<void **>(&owner), RTLD_DL_LINKMAP) || !owner ||
        owner != mainProgramMap()) {
        why = std::string("it belongs to ") + (info.dli_fname && *info.dli_fname ? info.dli_fname : "a library") +
              ", not to the program";
        return nullptr;
    }
    if (!dladdr1(address, &info, reinterpret_cast<void **>(&symbol), RTLD_DL_SYMENT) || !symbol ||
        ELF64_ST_TYPE(symbol->st_info) != STT_FUNC || info.dli_saddr != address || !info.dli_sname ||
        name != info.dli_sname) {
        why = "it is not a function of the program";
        return nullptr;
    }
    return address;
}

std::string describeFunction(const void *address) {
    if (!address) return "(unknown function)";
    Dl_info info{};
    if (dladdr(address, &info) && info.dli_sname && info.dli_saddr == address) return info.dli_sname;
    char hex[32];
    std::snprintf(hex, sizeof hex, "%p", address);
    return hex;
}

std::string engineDirectory() {
    Dl_info info{};
    if (!dladdr(reinterpret_cast<const void *>(&engineDirectory), &info) || !info.dli_fname) return {};
    std::string path = info.dli_fname;
    auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

void protectLibrarySearch() {}

std::filesystem::path programDataName(const std::filesystem::path &program) { return program.filename(); }

std::filesystem::path programPath() {
    std::error_code ec;
    return std::filesystem::read_symlink("/proc/self/exe", ec);
}

}  // namespace quornrte

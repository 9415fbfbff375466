// The program's own module through the dynamic linker: callback marks
// looked up by name, code addresses checked, functions named by address.
#include <dlfcn.h>
#include <elf.h>
#include <link.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "symbols.hpp"

namespace quornrte {
namespace {

// Settles what an address belongs to by asking the dynamic linker which loaded object holds it.
// The program's own link map, fetched once and cached, is the yardstick: the marker lookup and the
// code check both compare an address's owner with it and turn down other objects. The code check
// then reads the program headers, since ownership alone does not tell code from data.
link_map *mainProgramMap() {
    static link_map *map = [] {
        link_map *m = nullptr;
        if (void *self = dlopen(nullptr, RTLD_LAZY | RTLD_NOLOAD)) {
            dlinfo(self, RTLD_DI_LINKMAP, &m);
            // Drops only the reference taken above; the main program is never unloaded, so the map
            // stays valid.
            dlclose(self);
        }
        return m;
    }();
    return map;
}

link_map *ownerOf(const void *address, Dl_info &info) {
    link_map *owner = nullptr;
    if (!dladdr1(address, &info, reinterpret_cast<void **>(&owner), RTLD_DL_LINKMAP)) return nullptr;
    return owner;
}

// Carries the query into the dl_iterate_phdr callback and the answer back, as that passes only one
// void pointer.
struct CodeSearch {
    ElfW(Addr) base;
    ElfW(Addr) address;
    bool found = false;
};

}  // namespace

MarkerLookup findProgramMarker(const std::string &symbol, const void *&value, std::string &owner) {
    // dlsym searches every loaded library too: the object found must be the
    // program's, so that no library can hand a panel file a function.
    void *address = dlsym(RTLD_DEFAULT, symbol.c_str());
    if (!address) return MarkerLookup::Missing;
    Dl_info info{};
    link_map *map = ownerOf(address, info);
    if (!map || map != mainProgramMap()) {
        owner = info.dli_fname ? info.dli_fname : "";
        return MarkerLookup::Elsewhere;
    }
    // At least a pointer: a sanitizer's build pads every global after it.
    ElfW(Sym) *entry = nullptr;
    // A second query, since dladdr1 returns either the link map or the symbol entry per call. The
    // address must be the symbol's exact start.
    if (!dladdr1(address, &info, reinterpret_cast<void **>(&entry), RTLD_DL_SYMENT) || !entry ||
        ELF64_ST_TYPE(entry->st_info) != STT_OBJECT || entry->st_size < sizeof(void *) || info.dli_saddr != address)
        return MarkerLookup::NotAConstant;
    // Copies the pointer stored in the marker, not the marker's own address.
    std::memcpy(&value, address, sizeof value);
    return MarkerLookup::Found;
}

bool isProgramCode(const void *address) {
    link_map *program = mainProgramMap();
    Dl_info info{};
    if (!program || ownerOf(address, info) != program) return false;
    CodeSearch search{program->l_addr, reinterpret_cast<ElfW(Addr)>(address)};
    dl_iterate_phdr(
        [](dl_phdr_info *object, size_t, void *data) {
            auto *s = static_cast<CodeSearch *>(data);
            // Zero moves on to the next object; the 1 below ends the walk once the program's has
            // been scanned.
            if (object->dlpi_addr != s->base) return 0;
            for (ElfW(Half) i = 0; i < object->dlpi_phnum; ++i) {
                const ElfW(Phdr) &segment = object->dlpi_phdr[i];
                ElfW(Addr) start = object->dlpi_addr + segment.p_vaddr;
                // The end is exclusive: a segment at 0x1000 of size 0x200 holds 0x11ff but not
                // 0x1200.
                if (segment.p_type == PT_LOAD && (segment.p_flags & PF_X) && s->address >= start &&
                    s->address < start + segment.p_memsz)
                    s->found = true;
            }
            return 1;
        },
        &search);
    return search.found;
}

void *findProgramEntry(const char *name) { return dlsym(RTLD_DEFAULT, name); }

std::string describeFunction(const void *address) {
    if (!address) return "(unknown function)";
    Dl_info info{};
    // dladdr settles for the nearest symbol below, so without the exact match a static function
    // could get its neighbour's name.
    if (dladdr(address, &info) && info.dli_sname && info.dli_saddr == address) return info.dli_sname;
    char hex[32];
    std::snprintf(hex, sizeof hex, "%p", address);
    return hex;
}

std::filesystem::path programPath() {
    std::error_code ec;
    // With the error code, a failed read gives an empty path instead of throwing.
    return std::filesystem::read_symlink("/proc/self/exe", ec);
}

std::filesystem::path programDataName(const std::filesystem::path &program) { return program.filename(); }

char **utf8Arguments(char **argv) { return argv; }

const char *utf8Environment(const char *name) { return std::getenv(name); }

void protectLibrarySearch() {}

std::string enginePath() {
    Dl_info info{};
    // This function's own address leads to the file of the module it is linked into.
    if (!dladdr(reinterpret_cast<const void *>(&enginePath), &info) || !info.dli_fname) return {};
    return info.dli_fname;
}

std::string engineDirectory() {
    std::string path = enginePath();
    if (path.empty()) return {};
    auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

}  // namespace quornrte

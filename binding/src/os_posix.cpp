// POSIX implementation of the binding layer's operating-system interface.
#include "os.h"

#include "library_names.h"

#include <dlfcn.h>
#include <link.h>
#include <pthread.h>
#include <stdlib.h>
#include <unistd.h>

#include <new>

namespace velsyscfg::os {

namespace {
// Statically initialised, so it exists before any thread can reach the
// loader and needs no creation step that could fail or race.
pthread_mutex_t loaderLock = PTHREAD_MUTEX_INITIALIZER;

// dlerror keeps the last failure per thread; clear ours so that it never
// shows up in a later, unrelated dlerror() of the program.
void forget_error() { (void)dlerror(); }
}  // namespace

Module load_module(const char *fileName) {
    Module module = dlopen(fileName, RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) forget_error();
    return module;
}

Module load_module_file(const std::string &path) {
    // A name with a slash is opened as it is, never searched for.
    if (path.find('/') == std::string::npos) return nullptr;
    return load_module(path.c_str());
}

std::string simulator_path() {
    // The object that holds the binding layer: the program, or a library
    // that links the binding layer in.  The main program's link map has an
    // empty name, so its file comes from /proc/self/exe.
    try {
        Dl_info info{};
        struct link_map *map = nullptr;
        static const char marker = 0;
        std::string object;
        if (dladdr1(&marker, &info, reinterpret_cast<void **>(&map), RTLD_DL_LINKMAP) != 0 && map != nullptr &&
            map->l_name != nullptr && map->l_name[0] == '/') {
            object = map->l_name;
        } else {
            char buffer[4096];
            ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer);
            if (n <= 0 || static_cast<size_t>(n) >= sizeof buffer) return {};
            object.assign(buffer, static_cast<size_t>(n));
        }
        std::string::size_type slash = object.rfind('/');
        if (slash == std::string::npos) return {};
        return object.substr(0, slash + 1) + VELSYSCFG_SIMULATOR_DIR "/" + names::service;
    } catch (const std::bad_alloc &) {
        return {};
    }
}

Module find_loaded_module(const char *fileName) {
    Module module = dlopen(fileName, RTLD_NOW | RTLD_NOLOAD);
    if (module == nullptr) forget_error();
    return module;
}

void release_module(Module module) {
    if (module != nullptr && dlclose(module) != 0) forget_error();
}

void release_loaded_module(Module module) { release_module(module); }

void *find_export(Module module, const char *name) {
    void *address = dlsym(module, name);
    if (address == nullptr) forget_error();
    return address;
}

std::string module_path(Module module) {
    if (module == nullptr) return {};
    struct link_map *map = nullptr;
    if (dlinfo(module, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr || map->l_name == nullptr ||
        map->l_name[0] == '\0') {
        forget_error();
        return {};
    }
    // The loader keeps the name as the search produced it: a relative
    // LD_LIBRARY_PATH entry or "$ORIGIN/../lib" leaves a relative or
    // dotted directory.  Only the directory is made canonical, so the file
    // name stays the one that was asked for and not a symbolic link's
    // target.
    try {
        std::string name = map->l_name;
        std::string::size_type slash = name.rfind('/');
        std::string directory = slash == std::string::npos ? "." : slash == 0 ? "/" : name.substr(0, slash);
        std::string file = slash == std::string::npos ? name : name.substr(slash + 1);
        char *resolved = realpath(directory.c_str(), nullptr);
        if (resolved == nullptr) return name[0] == '/' ? name : std::string();
        std::string path = resolved;
        free(resolved);
        if (path.back() != '/') path += '/';
        return path + file;
    } catch (const std::bad_alloc &) {
        return {};
    }
}

bool lock_loader() { return pthread_mutex_lock(&loaderLock) == 0; }

void unlock_loader() { (void)pthread_mutex_unlock(&loaderLock); }

}  // namespace velsyscfg::os

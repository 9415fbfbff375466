// POSIX implementation of the binding layer's operating-system interface.
#include "os.h"

#include <dlfcn.h>
#include <pthread.h>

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

bool lock_loader() { return pthread_mutex_lock(&loaderLock) == 0; }

void unlock_loader() { (void)pthread_mutex_unlock(&loaderLock); }

}  // namespace velsyscfg::os

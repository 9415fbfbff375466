// A process that runs one scenario against the binding layer and prints
// what happened: the statuses, and the log of the recording service and
// run-time.  The test runs it once per case with the library search path
// naming the service and run-time variants, since the loader's state is per
// process.
//
//   driver [--status N] [--description-status N] [--null-outs] [--out-text POSITION TEXT] SCENARIO ...
//   entries [nulls]                 every forwarding entry point, in turn
//   protected [nulls]               every protected entry point, in turn
//   load                            one entry twice, with system-call counts
//   late-install LIBRARY DIRECTORY  one call, then LIBRARY linked into DIRECTORY, then another
//   race THREADS                    the first call from THREADS threads at once
//   mutex, mutex-fails              (Windows) two calls, with the loader's named mutex or a failing one
//   set SETTER HANDLE PROPERTY VALUE  one protected setter; HANDLE is a1 or null
//   describe-threads                two failures on this thread, one on another
#if defined(_WIN32)
#include <windows.h>

#include "os_win32.h"
#else
#include <dlfcn.h>
#include <unistd.h>
#endif

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "test_log.h"
#include "velsyscfg.h"
#include "velsyscfg_library.h"
#ifdef DRIVER_PROTECTED
#include "velsyscfg_protected.h"
#endif

using namespace binding_test;

#if defined(_WIN32)
// Every LoadLibraryA and GetProcAddress of the loader is counted: the
// binding layer is linked into this program, and its Win32 calls go through
// a table that main points at these.
namespace {
std::atomic<int> serviceOpens{0}, otherOpens{0}, symbolLookups{0}, mutexCreations{0};
// The simulator is opened by its wide path, not through the counted call.
int simulator_opens() { return 0; }
std::mutex mutexNameLock;  // racing first calls create the mutex together
std::string mutexName;

HMODULE WINAPI counted_load(LPCSTR file) {
    if (file != nullptr && std::strcmp(file, BINDING_SERVICE_FILE) == 0)
        ++serviceOpens;
    else
        ++otherOpens;
    return LoadLibraryA(file);
}
FARPROC WINAPI counted_lookup(HMODULE module, LPCSTR name) {
    ++symbolLookups;
    return GetProcAddress(module, name);
}
HANDLE WINAPI recorded_create_mutex(LPSECURITY_ATTRIBUTES security, BOOL owned, LPCSTR name) {
    ++mutexCreations;
    {
        std::lock_guard hold(mutexNameLock);
        mutexName = name != nullptr ? name : "(null)";
    }
    return CreateMutexA(security, owned, name);
}
HANDLE WINAPI failing_create_mutex(LPSECURITY_ATTRIBUTES, BOOL, LPCSTR) {
    ++mutexCreations;
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
}

void count_system_calls() {
    velsyscfg::os::win32::calls.loadLibrary = counted_load;
    velsyscfg::os::win32::calls.getProcAddress = counted_lookup;
    velsyscfg::os::win32::calls.createMutex = recorded_create_mutex;
}

bool service_loaded() { return GetModuleHandleA(BINDING_SERVICE_FILE) != nullptr; }

bool install_library(const char *library, const std::string &target) {
    if (CopyFileA(library, target.c_str(), TRUE)) return true;
    std::fprintf(stderr, "cannot copy %s to %s: error %lu\n", library, target.c_str(), GetLastError());
    return false;
}
}  // namespace
#else
// Every dlopen and dlsym of the process is counted: the binding layer is
// linked into this program, so its calls come through here (-Wl,--wrap).
namespace {
std::atomic<int> serviceOpens{0}, otherOpens{0}, symbolLookups{0}, simulatorOpens{0};

// The simulator's file, opened by its path after the search found nothing.
bool is_simulator_file(const char *file) {
    const char *slash = std::strrchr(file, '/');
    return slash != nullptr && std::strcmp(slash + 1, BINDING_SERVICE_FILE) == 0;
}
int simulator_opens() { return simulatorOpens.load(); }
}  // namespace
// A sanitizer run-time linked into the program resolves what it intercepts
// through dlsym while it starts, before it can run instrumented code.
#if defined(__has_attribute)
#if __has_attribute(disable_sanitizer_instrumentation)
#define UNINSTRUMENTED __attribute__((disable_sanitizer_instrumentation))
#endif
#endif
#ifndef UNINSTRUMENTED
#define UNINSTRUMENTED
#endif
extern "C" void *__real_dlopen(const char *file, int mode);
extern "C" void *__real_dlsym(void *module, const char *name);
extern "C" UNINSTRUMENTED void *__wrap_dlopen(const char *file, int mode) {
    if ((mode & RTLD_NOLOAD) == 0) {
        if (file != nullptr && std::strcmp(file, BINDING_SERVICE_FILE) == 0)
            ++serviceOpens;
        else if (file != nullptr && is_simulator_file(file))
            ++simulatorOpens;
        else
            ++otherOpens;
    }
    return __real_dlopen(file, mode);
}
extern "C" UNINSTRUMENTED void *__wrap_dlsym(void *module, const char *name) {
    // The sanitizer run-time's own lookups use RTLD_NEXT; the binding layer
    // only looks inside modules it opened.
    if (module != RTLD_NEXT && module != RTLD_DEFAULT) ++symbolLookups;
    return __real_dlsym(module, name);
}

namespace {
void count_system_calls() {}

bool service_loaded() {
    void *module = dlopen(BINDING_SERVICE_FILE, RTLD_NOW | RTLD_NOLOAD);
    if (module != nullptr) dlclose(module);
    return module != nullptr;
}

bool install_library(const char *library, const std::string &target) {
    if (symlink(library, target.c_str()) == 0) return true;
    std::perror("symlink");
    return false;
}
}  // namespace
#endif

namespace {

constexpr int valueArgument = 4242;
alignas(16) char argumentCells[16][64];

void flush_log() {
    for (const std::string &line : take_log()) std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

void print_status(VelSysCfgStatus status) {
    flush_log();
    std::printf("status %d\n", status);
}

// Argument POSITION of an entry: its cell "a<position>" for a pointer,
// a number derived from the position otherwise.
template <typename T>
T make_argument(int position, bool nullPointers) {
    if constexpr (std::is_pointer_v<T>)
        return nullPointers ? nullptr : reinterpret_cast<T>(argumentCells[position]);
    else if constexpr (std::is_same_v<T, uint64_t>)
        return (uint64_t{1} << 40) + static_cast<uint64_t>(position);
    else if constexpr (std::is_floating_point_v<T>)
        return position + 0.25;
    else
        return static_cast<T>(100 + position);
}

template <typename... Args, size_t... I>
VelSysCfgStatus call_with(VelSysCfgStatus (*entry)(Args...), const char *name, bool nullPointers,
                          std::index_sequence<I...>) {
    std::tuple<Args...> arguments{make_argument<Args>(static_cast<int>(I) + 1, nullPointers)...};
    record(std::apply([&](auto... a) { return show_all("passed", name, a...); }, arguments));
    return std::apply(entry, arguments);
}

template <typename... Args>
VelSysCfgStatus call(VelSysCfgStatus (*entry)(Args...), const char *name, bool nullPointers) {
    return call_with(entry, name, nullPointers, std::index_sequence_for<Args...>{});
}

VelSysCfgStatus call_list(VelSysCfgStatus (*entry)(void *, int32_t, va_list), void *handle, int32_t id, ...) {
    va_list args;
    va_start(args, id);
    VelSysCfgStatus status = entry(handle, id, args);
    va_end(args);
    return status;
}

// A V export is given its value through a list of our own.
VelSysCfgStatus call_v(VelSysCfgStatus (*entry)(void *, int32_t, va_list), const char *name, bool nullPointers) {
    void *handle = make_argument<void *>(1, nullPointers);
    record(show_all("passed", name, handle, 102) + " value=" + std::to_string(valueArgument));
    return call_list(entry, handle, 102, valueArgument);
}

template <typename Setter>
VelSysCfgStatus call_setter(Setter setter, const char *name, bool nullPointers) {
    void *handle = make_argument<void *>(1, nullPointers);
    int32_t id = VelSysCfgResourcePropertyProvidesBusType;
    if (std::strstr(name, "System") != nullptr) id = VelSysCfgSystemPropertyIpAddressMode;
    record(show_all("passed", name, handle, id) + " value=" + std::to_string(valueArgument));
    return setter(handle, id, valueArgument);
}

struct Entry {
    const char *name;
    VelSysCfgStatus (*run)(bool nullPointers);
};

#define ENTRY_FIXED(name)                                {#name, [](bool n) { return call(&name, #name, n); }},
#define ENTRY_VALIST(name)                               {#name, [](bool n) { return call_v(&name, #name, n); }},
#define FORWARDING_ENTRY(name, need, form, params, args) ENTRY_##form(name)
#define SETTER_ENTRY(name)                               {#name, [](bool n) { return call_setter(&name, #name, n); }},
const Entry forwardingEntries[] = {VELSYSCFG_EXPORTS(FORWARDING_ENTRY) SETTER_ENTRY(
    VelSysCfgSetResourceProperty) SETTER_ENTRY(VelSysCfgSetFilterProperty) SETTER_ENTRY(VelSysCfgSetSystemProperty)};

#ifdef DRIVER_PROTECTED
#define PROTECTED_FIXED(name) {"_UP_" #name, [](bool n) { return call(&_UP_##name, "_UP_" #name, n); }},
#define PROTECTED_VALIST(name)
#define PROTECTED_ENTRY(name, need, form, params, args) PROTECTED_##form(name)
const Entry protectedEntries[] = {VELSYSCFG_EXPORTS(PROTECTED_ENTRY) SETTER_ENTRY(_UP_VelSysCfgSetResourceProperty)
                                      SETTER_ENTRY(_UP_VelSysCfgSetFilterProperty)
                                          SETTER_ENTRY(_UP_VelSysCfgSetSystemProperty)};
#endif

void name_everything() {
    for (int i = 0; i < 16; ++i) name_address(argumentCells[i], "a" + std::to_string(i));
#define NAME_FORWARDING(name, need, form, params, args) name_address(reinterpret_cast<void *>(&name), #name);
    VELSYSCFG_EXPORTS(NAME_FORWARDING)
#ifdef DRIVER_PROTECTED
#define NAME_PROTECTED_FIXED(name) name_address(reinterpret_cast<void *>(&_UP_##name), "_UP_" #name);
#define NAME_PROTECTED_VALIST(name)
#define NAME_PROTECTED(name, need, form, params, args) NAME_PROTECTED_##form(name)
    VELSYSCFG_EXPORTS(NAME_PROTECTED)
    name_address(reinterpret_cast<void *>(&_UP_VelSysCfgSetResourceProperty), "_UP_VelSysCfgSetResourceProperty");
    name_address(reinterpret_cast<void *>(&_UP_VelSysCfgSetFilterProperty), "_UP_VelSysCfgSetFilterProperty");
    name_address(reinterpret_cast<void *>(&_UP_VelSysCfgSetSystemProperty), "_UP_VelSysCfgSetSystemProperty");
#endif
}

template <size_t N>
void run_all(const Entry (&entries)[N], bool nullPointers) {
    for (const Entry &entry : entries) {
        std::printf("entry %s\n", entry.name);
        print_status(entry.run(nullPointers));
    }
}

void print_counts() {
    std::printf("counts service-opens=%d other-opens=%d lookups=%d loads=%d loaded=%s simulator-opens=%d\n",
                serviceOpens.load(), otherOpens.load(), symbolLookups.load(), service_loads(),
                service_loaded() ? "yes" : "no", simulator_opens());
}

// What the library path says before the first load, after it, and into a
// buffer too small for it.
void library_path() {
    char path[4096];
    int before = velsyscfgLibraryPath(path, sizeof path);
    std::printf("library %d [%s]\n", before, path);
    std::printf("load %d\n", velsyscfgLoadLibrary());
    int after = velsyscfgLibraryPath(path, sizeof path);
    std::printf("library %d [%s]\n", after, path);
    char small[4] = "xyz";
    int tight = velsyscfgLibraryPath(small, sizeof small);
    std::printf("small %d [%s]\n", tight, small);
    std::printf("none %d\n", velsyscfgLibraryPath(nullptr, 10));
}

VelSysCfgStatus one_call() { return VelSysCfgSetRemoteTimeout(nullptr, 5); }

int late_install(const char *library, const char *directory) {
    print_status(one_call());
    if (!install_library(library, std::string(directory) + "/" + BINDING_SERVICE_FILE)) return 1;
    print_status(one_call());
    print_counts();
    return 0;
}

// The threads spin at the start line rather than wait on a std::latch:
// the atomic waits of MinGW's run-time now and then miss a wake-up under
// wine, which would hang the race before it starts.
void race(int threads) {
    std::atomic<int> arrived{0};
    std::vector<VelSysCfgStatus> statuses(static_cast<size_t>(threads));
    std::vector<std::thread> pool;
    for (int i = 0; i < threads; ++i)
        pool.emplace_back([&, i] {
            arrived.fetch_add(1);
            while (arrived.load() < threads) std::this_thread::yield();
            statuses[static_cast<size_t>(i)] = one_call();
        });
    for (std::thread &thread : pool) thread.join();
    take_log();
    for (VelSysCfgStatus status : statuses) std::printf("status %d\n", status);
    print_counts();
}

#ifdef DRIVER_PROTECTED
void set(const std::string &setter, const std::string &handleName, int32_t id, int value) {
    void *handle = handleName == "null" ? nullptr : argumentCells[1];
    VelSysCfgStatus status = VelSysCfg_OK;
    if (setter == "resource") status = _UP_VelSysCfgSetResourceProperty(handle, id, value);
    if (setter == "filter") status = _UP_VelSysCfgSetFilterProperty(handle, id, value);
    if (setter == "system") status = _UP_VelSysCfgSetSystemProperty(handle, id, value);
    print_status(status);
}

void describe_threads() {
    VelSysCfgResourceHandle resource = argumentCells[1];
    print_status(_UP_VelSysCfgResetHardware(resource, 0));
    print_status(_UP_VelSysCfgResetHardware(resource, 1));
    std::thread other([&] { print_status(_UP_VelSysCfgResetHardware(resource, 2)); });
    other.join();
}
#endif

}  // namespace

#if defined(_WIN32)
// The loader's named mutex: its name, and a CreateMutexA that fails.
void mutex_scenario(bool failing) {
    if (failing) velsyscfg::os::win32::calls.createMutex = failing_create_mutex;
    print_status(one_call());
    print_status(one_call());
    print_counts();
    std::printf("mutexes %d name \"%s\" pid %lu\n", mutexCreations.load(), mutexName.c_str(), GetCurrentProcessId());
}
#endif

int main(int argc, char **argv) {
    count_system_calls();
    name_everything();
    int i = 1;
    for (; i < argc && std::strncmp(argv[i], "--", 2) == 0; ++i) {
        std::string option = argv[i];
        if (option == "--status" && i + 1 < argc) {
            set_status(static_cast<int32_t>(std::stol(argv[++i])));
        } else if (option == "--description-status" && i + 1 < argc) {
            set_description_status(static_cast<int32_t>(std::stol(argv[++i])));
        } else if (option == "--null-outs") {
            set_null_outs(true);
        } else if (option == "--out-text" && i + 2 < argc) {
            int position = std::stoi(argv[i + 1]);
            set_out_text(position, argv[i + 2]);
            i += 2;
        } else {
            std::fprintf(stderr, "unknown option %s\n", argv[i]);
            return 2;
        }
    }
    if (i >= argc) {
        std::fprintf(stderr, "no scenario\n");
        return 2;
    }
    std::string scenario = argv[i];
    bool nulls = i + 1 < argc && std::strcmp(argv[i + 1], "nulls") == 0;
    if (scenario == "entries") {
        run_all(forwardingEntries, nulls);
    } else if (scenario == "load") {
        print_status(one_call());
        print_counts();
        print_status(one_call());
        print_counts();
    } else if (scenario == "library-path") {
        library_path();
    } else if (scenario == "late-install" && i + 2 < argc) {
        return late_install(argv[i + 1], argv[i + 2]);
    } else if (scenario == "race" && i + 1 < argc) {
        race(std::stoi(argv[i + 1]));
#if defined(_WIN32)
    } else if (scenario == "mutex" || scenario == "mutex-fails") {
        mutex_scenario(scenario == "mutex-fails");
#endif
#ifdef DRIVER_PROTECTED
    } else if (scenario == "protected") {
        run_all(protectedEntries, nulls);
    } else if (scenario == "set" && i + 4 < argc) {
        set(argv[i + 1], argv[i + 2], static_cast<int32_t>(std::stol(argv[i + 3], nullptr, 0)), std::stoi(argv[i + 4]));
    } else if (scenario == "describe-threads") {
        describe_threads();
#endif
    } else {
        std::fprintf(stderr, "unknown scenario %s\n", scenario.c_str());
        return 2;
    }
    std::fflush(stdout);
    return 0;
}

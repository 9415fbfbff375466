// toml++'s implementation, compiled here once for the whole project, and the
// parse on a stack of known depth.
#define TOML_IMPLEMENTATION
#include "vantelo/toml_input.hpp"

#include <pthread.h>
#if defined(__linux__)
#include <sys/auxv.h>
#include <sys/resource.h>
#include <unistd.h>
#endif

#include <cstring>

#include <exception>
#include <optional>

namespace vantelo {
namespace {

// The parser recurses a few frames per level of nesting; this is far more
// than kMaxTomlDepth levels take even in a sanitizer build.
constexpr std::size_t kParseStack = std::size_t{16} << 20;
// Less than this left on the calling thread's stack: parse elsewhere.
constexpr std::size_t kEnoughLeft = std::size_t{2} << 20;

#if defined(__linux__)
// A thread's stack does not move once it runs: its bounds are asked for
// once per thread.
struct StackBounds {
    bool known = false;
    std::uintptr_t low = 0;
    std::size_t size = 0;
};

StackBounds askStackBounds() {
    StackBounds bounds;
    // The main thread's stack ends above the program's file name (the
    // kernel puts it first, at the top) and may grow to the soft limit:
    // known without the loader's map that glibc reads for it.  Without a
    // limit, the mappings below decide, which only glibc's way sees.
    struct rlimit limit {};
    const char *execName = reinterpret_cast<const char *>(getauxval(AT_EXECFN));
    if (gettid() == getpid() && execName != nullptr && getrlimit(RLIMIT_STACK, &limit) == 0 &&
        limit.rlim_cur != RLIM_INFINITY) {
        std::uintptr_t top = reinterpret_cast<std::uintptr_t>(execName) + std::strlen(execName) + 1;
        if (limit.rlim_cur < top) {
            bounds.known = true;
            bounds.low = top - limit.rlim_cur;
            bounds.size = limit.rlim_cur;
            return bounds;
        }
    }
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) != 0) return bounds;
    void *low = nullptr;
    bounds.known = pthread_attr_getstack(&attr, &low, &bounds.size) == 0;
    bounds.low = reinterpret_cast<std::uintptr_t>(low);
    pthread_attr_destroy(&attr);
    return bounds;
}
#endif

bool enoughStackLeft() {
#if defined(__linux__)
    thread_local const StackBounds bounds = askStackBounds();
    char here;
    // Off the known stack (a context of its own): the distance means
    // nothing, so the parse goes to a thread of known depth.
    auto left = reinterpret_cast<std::uintptr_t>(&here) - bounds.low;
    return bounds.known && left >= kEnoughLeft && left <= bounds.size;
#else
    return false;  // not known here: always the thread of known depth
#endif
}

struct Job {
    std::string_view text, source;
    std::optional<toml::table> result;
    std::exception_ptr failure;
};

void *parseJob(void *arg) {
    auto *job = static_cast<Job *>(arg);
    try {
        job->result = toml::parse(job->text, job->source);
    } catch (...) {
        job->failure = std::current_exception();
    }
    return nullptr;
}

}  // namespace

toml::table parseTomlOnKnownStack(std::string_view text, std::string_view source) {
    if (enoughStackLeft()) return toml::parse(text, source);
    Job job{text, source, std::nullopt, nullptr};
    pthread_attr_t attr;
    pthread_t thread;
    bool started = pthread_attr_init(&attr) == 0 && pthread_attr_setstacksize(&attr, kParseStack) == 0 &&
                   pthread_create(&thread, &attr, parseJob, &job) == 0;
    pthread_attr_destroy(&attr);
    if (!started) throw std::bad_alloc();  // no memory for the stack
    pthread_join(thread, nullptr);
    if (job.failure) std::rethrow_exception(job.failure);
    return std::move(*job.result);
}

bool parseOutsideToml(std::string_view text, std::string_view source, toml::table &out, std::string &error) {
    text = withoutByteOrderMark(text);
    if (!checkTomlNesting(text, error)) return false;
    out = parseTomlOnKnownStack(text, source);
    return true;
}

}  // namespace vantelo

// SIGPIPE is blocked in the writing thread for the length of the write; the
// one that the write raised is then taken off the thread's pending set, so
// the program never sees it.  A SIGPIPE that was pending before is left.
#include <pthread.h>
#include <signal.h>
#include <time.h>

#include "closed_pipes.hpp"

namespace quornrte {

void withClosedPipesQuiet(std::FILE *stream, const std::function<void()> &write) {
    sigset_t pipe, old, pending;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, &old);
    sigpending(&pending);
    const bool pendingBefore = sigismember(&pending, SIGPIPE) == 1;
    const bool errorBefore = std::ferror(stream) != 0;
    write();
    if (!pendingBefore && sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1) {
        timespec now{};
        sigtimedwait(&pipe, nullptr, &now);
    }
    // The failure was the run-time's, not the program's.
    if (!errorBefore) std::clearerr(stream);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

void ignoreClosedPipes() {
    struct sigaction current {};
    if (sigaction(SIGPIPE, nullptr, &current) == 0 && !(current.sa_flags & SA_SIGINFO) && current.sa_handler == SIG_DFL)
        signal(SIGPIPE, SIG_IGN);
}

}  // namespace quornrte

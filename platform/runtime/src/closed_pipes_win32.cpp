// Windows has no SIGPIPE: a write to a pipe without a reader fails with an
// error, which is all the run-time needs.  The error is the run-time's, not
// the program's, so the stream's error flag is put back as it was.
#include "closed_pipes.hpp"

namespace quornrte {

void withClosedPipesQuiet(std::FILE *stream, const std::function<void()> &write) {
    const bool errorBefore = std::ferror(stream) != 0;
    write();
    if (!errorBefore) std::clearerr(stream);
}

void ignoreClosedPipes() {}

}  // namespace quornrte
